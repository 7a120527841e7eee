-- Orthonormalize on wave functions and on matrices: orthonormal results spanning the inputs'
-- space, Loewdin's symmetric form, dependent members removed or zeroed, inputs left alone, and
-- the refusals.
local testing = require "testing"
local fails, near, parts = testing.fails, testing.near, testing.parts
Verbosity(0)

local function abs(z)
  if type(z) == "number" then return math.abs(z) end
  return math.sqrt(Complex.Re(z) ^ 2 + Complex.Im(z) ^ 2)
end
local function orthonormal(list, tol)
  for i = 1, #list do
    for j = 1, #list do near(list[i] * list[j], i == j and 1 or 0, tol, "overlap " .. i .. " " .. j) end
  end
end
-- Every input lies in the span of the results: its projection keeps its whole norm.
local function spans(results, inputs, tol)
  for k, psi in ipairs(inputs) do
    local s = 0
    for _, phi in ipairs(results) do s = s + abs(phi * psi) ^ 2 end
    near(s, abs(psi * psi), tol, "projection of input " .. k)
  end
end

-- Eigenstates of the two-site Hubbard model (six determinants) and functions built from them.
local function n(NF, i) return NewOperator("n", NF, i, i) end
local T = NewOperator(4, 0, {{0, -2, -1}, {2, -0, -1}, {1, -3, -1}, {3, -1, -1}})
local H = T + 4 * (n(4, 0) * n(4, 1) + n(4, 2) * n(4, 3))
local d = Eigensystem(H, {4, 0, {"1111", 2, 2}}, 6)
local a = d[1] + 0.5 * d[2]
local b = d[2] - 2 * d[3] + 0.25 * d[4]
local c = a + b
local normA, sizeA = a * a, a.N

-- ---- wave functions ---------------------------------------------------------------------------
for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
  local opts = {{"Method", method}}
  local r = Orthonormalize({a, b}, opts)
  assert(#r == 2)
  orthonormal(r, 1e-12)
  spans(r, {a, b}, 1e-12)
  -- the third member is the sum of the first two: removed by default, a zero function otherwise
  r = Orthonormalize({a, b, c}, opts)
  assert(#r == 2, method .. " kept " .. #r)
  orthonormal(r, 1e-12)
  spans(r, {a, b, c}, 1e-12)
  r = Orthonormalize({a, b, c}, {{"Method", method}, {"ReduceDimension", false}})
  assert(#r == 3)
  if method == "GramSchmidt" then
    orthonormal({r[1], r[2]}, 1e-12)
    near(r[3] * r[3], 0, 1e-24, "zeroed member")
  else
    -- Loewdin keeps three members spanning the plane: their overlaps form the projector onto the
    -- kept directions (idempotent, trace 2).
    local trace = 0
    for i = 1, 3 do
      trace = trace + r[i] * r[i]
      for j = 1, 3 do
        local g2 = 0
        for k = 1, 3 do g2 = g2 + (r[i] * r[k]) * (r[k] * r[j]) end
        near(g2, r[i] * r[j], 1e-12, "projector")
      end
    end
    near(trace, 2, 1e-12, "rank")
  end
  spans(r, {a, b, c}, 1e-12)
end
-- The default method is Loewdin's: the results stay next to the inputs, <phi_i|psi_j> is the
-- symmetric square root of the overlap matrix (here checked for symmetry and positivity).
local r = Orthonormalize({a, b})
near(r[1] * b, r[2] * a, 1e-12, "symmetric overlap root")
assert(r[1] * a > 0 and r[2] * b > 0)
-- Gram-Schmidt keeps the direction of the first member.
r = Orthonormalize({a, b}, {{"Method", "GramSchmidt"}})
near(r[1] * a, math.sqrt(normA), 1e-12, "first Gram-Schmidt member")
-- The inputs are not changed.
near(a * a, normA, 1e-15, "input norm")
assert(a.N == sizeA)

-- Functions on different bases (one particle moved from mode 2 to mode 0 on part of them).
local x = NewOperator("Cr", 4, 0) * NewOperator("An", 4, 2) * d[1]
local y = d[3] + x
for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
  r = Orthonormalize({d[1], x, y}, {{"Method", method}})
  assert(#r == 3)
  orthonormal(r, 1e-12)
  spans(r, {d[1], x, y}, 1e-12)
end
-- Disjoint supports (three particles and two): Loewdin returns each function normalised.
local w = NewOperator("Cr", 4, 0) * d[1]
r = Orthonormalize({w, d[1]})
near(r[1] * w, math.sqrt(w * w), 1e-12, "disjoint first")
near(r[2] * d[1], 1, 1e-12, "disjoint second")

-- Complex functions (alone and mixed with real ones).
local i = Complex.New(0, 1)
local p, q = a + i * b, i * d[5] + d[1]
for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
  r = Orthonormalize({p, q, d[2]}, {{"Method", method}})
  assert(#r == 3)
  orthonormal(r, 1e-12)
  spans(r, {p, q, d[2]}, 1e-12)
end
assert(d[2].Complex == false)
-- A complex list whose members are real up to a phase common to all of them still spans right.
r = Orthonormalize({i * a, i * b})
orthonormal(r, 1e-12)
spans(r, {a, b}, 1e-12)
-- A single function is normalised (an empty table is refused below: it cannot tell its form).
r = Orthonormalize({3 * d[4]})
assert(#r == 1)
near(r[1] * d[4], 1, 1e-12, "single function")

-- ---- matrices ---------------------------------------------------------------------------------
local function rowsOrthonormal(M, tol)
  for i = 1, #M do
    for j = 1, #M do
      local s = 0
      for k = 1, #M[1] do s = s + M[i][k] * M[j][k] end
      near(s, i == j and 1 or 0, tol, "rows " .. i .. " " .. j)
    end
  end
end
local A = {{1, 1, 0}, {1, 0, 1}}
for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
  local M = Orthonormalize(A, {{"Method", method}})
  assert(#M == 2 and #M[1] == 3)
  rowsOrthonormal(M, 1e-14)
end
-- Loewdin of these two rows in closed form: S = [[2, 1], [1, 2]] (eigenvalues 3 and 1), the result
-- S^-1/2 A with S^-1/2 = [[u, v], [v, u]], u = (1/sqrt(3) + 1) / 2, v = (1/sqrt(3) - 1) / 2.
local u = (1 / math.sqrt(3) + 1) / 2
local v = (1 / math.sqrt(3) - 1) / 2
local M = Orthonormalize(A)
local expected = {{u + v, u, v}, {u + v, v, u}}
for i = 1, 2 do for k = 1, 3 do near(M[i][k], expected[i][k], 1e-14, "Loewdin element") end end
-- Gram-Schmidt: the first row is the first input row normalised.
M = Orthonormalize(A, {{"Method", "GramSchmidt"}})
near(M[1][1], 1 / math.sqrt(2), 1e-15, "Gram-Schmidt first row")
near(M[1][3], 0, 1e-15, "Gram-Schmidt first row")
-- Columns: the transpose of the row result.
local At = {{1, 1}, {1, 0}, {0, 1}}
M = Orthonormalize(At, {{"Order", "Column"}})
assert(#M == 3 and #M[1] == 2)
for i = 1, 3 do for k = 1, 2 do near(M[i][k], expected[k][i], 1e-14, "column form") end end
M = Orthonormalize(At, {{"Order", "Column"}, {"Method", "GramSchmidt"}})
near(M[1][1], 1 / math.sqrt(2), 1e-15, "Gram-Schmidt first column")
near(M[3][1], 0, 1e-15, "Gram-Schmidt first column")
-- A dependent row goes, or stays as zeros.
M = Orthonormalize({{1, 2}, {2, 4}}, {{"Method", "GramSchmidt"}})
assert(#M == 1)
M = Orthonormalize({{1, 2}, {2, 4}}, {{"Method", "GramSchmidt"}, {"ReduceDimension", false}})
assert(#M == 2 and M[2][1] == 0 and M[2][2] == 0)
-- A complex matrix.
M = Orthonormalize({{1, i}, {1, 1}})
-- (rows mix numbers and complex values)
for k = 1, 2 do
  for l = 1, 2 do
    local re, im = 0, 0
    for m = 1, 2 do
      local xr, xi = parts(M[k][m])
      local yr, yi = parts(M[l][m])
      re, im = re + xr * yr + xi * yi, im + xr * yi - xi * yr
    end
    near(re, k == l and 1 or 0, 1e-14, "complex rows")
    near(im, 0, 1e-14, "complex rows")
  end
end
-- The input table is not changed.
assert(A[1][1] == 1 and A[1][2] == 1 and A[2][3] == 1)

-- ---- refusals -----------------------------------------------------------------------------------
fails(Orthonormalize, "Orthogonalize called with 3 arguments. One or Two expected\n", A, {}, {})
fails(Orthonormalize, "Second argument of Orthogonalize is optional but iff given should be a list of options.\n", A, 5)
fails(Orthonormalize, "Error Orthogonalize Option \"Method\" should either be \"Lowdin\" (standard) or \"GramSchmidt\" and " ..
      "not\"lowdin\"\n", A, {{"Method", "lowdin"}})
fails(Orthonormalize, "Error Orthogonalize Option \"Order\" should either be \"Row\" (standard) or \"Column\" and not\"row\"\n", A, {{"order", "row"}})
local firstArgument = "First argument of Orthogonalize should either be a table of wave-functions or a " ..
                      "rectangular matrix (table of tables of equal lenght).\n"
fails(Orthonormalize, firstArgument, {})
fails(Orthonormalize, firstArgument, {5, 6})
fails(Orthonormalize, "bad argument #1 to 'Orthonormalize' (table expected, got number)", 5)
assert(not pcall(Orthonormalize, {a, 5}))
assert(not pcall(Orthonormalize, {{1, 2}, {3}}))
