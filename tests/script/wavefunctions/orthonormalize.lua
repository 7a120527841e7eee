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
  orthonormal({r[1], r[2]}, 1e-12)
  near(r[3] * r[3], 0, 1e-24, "zeroed member")
  if method == "Lowdin" then
    -- the kept members are the Loewdin functions of {a, b} alone
    local ab = Orthonormalize({a, b})
    near(r[1] * ab[1], 1, 1e-12, "kept Loewdin member")
    near(r[2] * ab[2], 1, 1e-12, "kept Loewdin member")
  end
  spans(r, {a, b, c}, 1e-12)
end
-- Without reduction every method returns the members in their places: those that add no direction
-- to the members before them (in the given order) as zero functions, the others orthonormal and
-- spanning the inputs; Loewdin's are the symmetric functions of the kept members alone.
local function zeroCase(name, list, zero, tol)
  for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
    local res = Orthonormalize(list, {{"Method", method}, {"ReduceDimension", false}})
    assert(#res == #list, name .. " " .. method .. ": " .. #res .. " members")
    local kept, keptInputs = {}, {}
    for k = 1, #list do
      if zero[k] then
        near(res[k] * res[k], 0, 1e-24, name .. " " .. method .. " zero member " .. k)
      else
        kept[#kept + 1], keptInputs[#keptInputs + 1] = res[k], list[k]
      end
    end
    orthonormal(kept, tol)
    spans(kept, list, tol)
    if method == "Lowdin" then
      local alone = Orthonormalize(keptInputs)
      for k = 1, #kept do near(abs(kept[k] * alone[k]), 1, tol, name .. " symmetric member " .. k) end
    end
  end
end
local zeroCases = {
  {"{a, 2a}", {a, 2 * a}, {false, true}},
  {"{a, b, a+b}", {a, b, c}, {false, false, true}},
  {"{a, a, b}", {a, a, b}, {false, true, false}},
  {"{0, a, b}", {0 * a, a, b}, {true, false, false}},
  {"{a, b, a+b, d3, b-d3}", {a, b, c, d[3], b - d[3]}, {false, false, true, false, true}},
  {"{a, b, d3} (full rank)", {a, b, d[3]}, {false, false, false}},
}
for _, case in ipairs(zeroCases) do zeroCase(case[1], case[2], case[3], 1e-12) end
-- A full-rank list: the same results with and without reduction.
do
  local plain, kept = Orthonormalize({a, b, d[3]}), Orthonormalize({a, b, d[3]}, {{"ReduceDimension", false}})
  for k = 1, 3 do near(plain[k] * kept[k], 1, 1e-12, "full rank member " .. k) end
end
-- The issue's case: one function and its double.
do
  local e = NewWavefunction(3, 0, {{"100", 1}})
  local res = Orthonormalize({e, 2 * e}, {{"ReduceDimension", false}})
  near(res[1] * res[1], 1, 1e-14, "{e, 2e} first")
  near(res[2] * res[2], 0, 1e-28, "{e, 2e} second")
  near(res[1] * e, 1, 1e-14, "{e, 2e} first is e")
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
-- A complex multiple adds no direction either.
zeroCase("{p, ip, q}", {p, i * p, q}, {false, true, false}, 1e-12)
zeroCase("{d2, p, a, b}", {d[2], p, a, b}, {false, false, false, true}, 1e-12)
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
-- Without reduction Loewdin keeps a dependent row as zeros in its place, Gram-Schmidt packs the
-- accepted rows at the front and zeros the last ones (in either order); the others come out
-- orthonormal, spanning the input rows; Loewdin's are the rows of the kept rows alone.
local function rowsOf(M, columns)
  if not columns then return M end
  local t = {}
  for k = 1, #M[1] do
    t[k] = {}
    for r = 1, #M do t[k][r] = M[r][k] end
  end
  return t
end
local function dot(x, y)
  local re, im = 0, 0
  for k = 1, #x do
    local xr, xi = parts(x[k])
    local yr, yi = parts(y[k])
    re, im = re + xr * yr + xi * yi, im + xr * yi - xi * yr
  end
  return re, im
end
local matrixCases = {
  {"{(1,0), (2,0)}", {{1, 0}, {2, 0}}, {false, true}},
  {"3 x 3 of rank 2", {{1, 2, 0}, {0, 1, 1}, {1, 3, 1}}, {false, false, true}},
  {"3 x 3 with a repeated first row", {{1, 2, 0}, {1, 2, 0}, {0, 1, 1}}, {false, true, false}},
  {"zero first row", {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {true, false, false}},
  {"more rows than columns", {{1, 0}, {1, 1}, {0, 1}}, {false, false, true}},
  {"complex multiple", {{1, i}, {i, -1}, {1, 0}}, {false, true, false}},
  {"full rank", {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}}, {false, false, false}},
}
for _, case in ipairs(matrixCases) do
  local name, rows, zero = case[1], case[2], case[3]
  for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
    for _, columns in ipairs({false, true}) do
      local label = name .. " " .. method .. (columns and " columns" or " rows")
      local given = rowsOf(rows, columns)
      local R = rowsOf(Orthonormalize(given, {{"Method", method}, {"Order", columns and "Column" or "Row"},
                                              {"ReduceDimension", false}}), columns)
      assert(#R == #rows and #R[1] == #rows[1], label .. ": shape")
      local kept, keptRows, dropped = {}, {}, 0
      for k = 1, #rows do dropped = dropped + (zero[k] and 1 or 0) end
      for k = 1, #rows do
        if method == "Lowdin" and zero[k] or method == "GramSchmidt" and k > #rows - dropped then
          near(dot(R[k], R[k]), 0, 1e-28, label .. " zero row " .. k)
        else
          kept[#kept + 1] = R[k]
        end
        if not zero[k] then keptRows[#keptRows + 1] = rows[k] end
      end
      for x = 1, #kept do
        for y = 1, #kept do
          local re, im = dot(kept[x], kept[y])
          near(re, x == y and 1 or 0, 1e-14, label .. " rows " .. x .. " " .. y)
          near(im, 0, 1e-14, label .. " rows " .. x .. " " .. y)
        end
      end
      for k = 1, #rows do  -- every input row lies in the span of the kept rows
        local s = 0
        for _, q in ipairs(kept) do
          local re, im = dot(q, rows[k])
          s = s + re * re + im * im
        end
        near(s, (dot(rows[k], rows[k])), 1e-13, label .. " projection of row " .. k)
      end
      if method == "Lowdin" and not columns then
        local alone = Orthonormalize(keptRows)
        for x = 1, #kept do
          for l = 1, #kept[x] do
            local ar, ai = parts(alone[x][l])
            local kr, ki = parts(kept[x][l])
            near(kr, ar, 1e-14, label .. " symmetric row " .. x)
            near(ki, ai, 1e-14, label .. " symmetric row " .. x)
          end
        end
      end
    end
  end
end
-- A full-rank matrix: the same rows with and without reduction.
M = Orthonormalize({{1, 1, 0}, {1, 0, 1}}, {{"ReduceDimension", false}})
for r = 1, 2 do for k = 1, 3 do near(M[r][k], expected[r][k], 1e-14, "full rank without reduction") end end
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
-- Functions of different mode counts are refused by both methods (7 and 8 modes share a
-- determinant byte, which must not make the second one dependent on the first).
local on7, on8 = NewWavefunction(7, 0, {{"1000000", 1}}), NewWavefunction(8, 0, {{"10000000", 1}})
for _, method in ipairs({"GramSchmidt", "Lowdin"}) do
  for _, reduce in ipairs({true, false}) do
    fails(Orthonormalize, "Failure in Orthogonalize Sorry\n", {on7, on8}, {{"Method", method}, {"ReduceDimension", reduce}})
  end
end

-- Members within eps of the span of the members before them (a, a + eps (b + c), b with a, b, c
-- orthonormal): Gram-Schmidt keeps all three above the threshold and they come out orthonormal to
-- rounding. One pass of projections left the second 1.3e-7 (eps 1e-9) and 3e-6 (eps 1e-11) from
-- orthogonal, on wave functions and on the rows of a matrix alike. Loewdin keeps the three while
-- the overlap's smallest eigenvalue, about eps^2 / 2, passes its threshold: S^-1/2 alone left them
-- 4e-10 (eps 1e-3) and 1e-6 (eps 1e-5) from orthonormal.
do
  local u = NewWavefunction(3, 0, {{"100", 0.6}, {"010", 0.8}})
  local v = NewWavefunction(3, 0, {{"001", 1}})
  local w = NewWavefunction(3, 0, {{"100", -0.8}, {"010", 0.6}})
  for _, eps in ipairs({1e-3, 1e-9, 1e-11}) do
    for _, phase in ipairs({1, Complex.New(0.6, 0.8)}) do
      local inputs = {u, u + eps * phase * (v + w), v}
      local r = Orthonormalize(inputs, {{"Method", "GramSchmidt"}})
      assert(#r == 3, "three members kept at eps " .. eps)
      orthonormal(r, 1e-14)
      spans(r, inputs, 1e-14)
    end
  end
  for _, eps in ipairs({1e-3, 1e-5}) do
    for _, phase in ipairs({1, Complex.New(0.6, 0.8)}) do
      for _, reduce in ipairs({true, false}) do
        local inputs = {u, u + eps * phase * (v + w), v}
        local r = Orthonormalize(inputs, {{"Method", "Lowdin"}, {"ReduceDimension", reduce}})
        assert(#r == 3, "three members kept by Lowdin at eps " .. eps)
        orthonormal(r, 1e-14)
        spans(r, inputs, 1e-14)
      end
    end
  end
  for _, eps in ipairs({1e-3, 1e-9, 1e-11}) do
    local rows = {{0.6, 0.8, 0}, {0.6 - 0.8 * eps, 0.8 + 0.6 * eps, eps}, {0, 0, 1}}
    local M = Orthonormalize(rows, {{"Method", "GramSchmidt"}})
    assert(#M == 3, "three rows kept at eps " .. eps)
    for i = 1, 3 do
      for j = 1, 3 do
        local s = 0
        for k = 1, 3 do s = s + M[i][k] * M[j][k] end
        near(s, i == j and 1 or 0, 1e-14, string.format("rows %d %d at eps %g", i, j, eps))
      end
    end
  end
end

-- Members whose squared norm leaves the double range (coefficients of 1e155 and more): their
-- overlaps are infinite, and Loewdin dropped them while Gram-Schmidt returned the zero function.
-- They span the directions their coefficients give, whatever the scale.
do
  local s = 1 / math.sqrt(2)
  local even = NewWavefunction(2, 0, {{"10", s}, {"01", s}})
  local odd = NewWavefunction(2, 0, {{"10", s}, {"01", -s}})
  for _, c in ipairs({1e150, 1e154, 1e155, 1e200, 1e300}) do
    local q = NewWavefunction(2, 0, {{"10", c}, {"01", c}})
    local p = NewWavefunction(2, 0, {{"10", c}, {"01", -c}})
    for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
      local what = string.format("%s at %g", method, c)
      local one = Orthonormalize({q}, {{"Method", method}})
      assert(#one == 1, what .. ": one member, " .. #one .. " returned")
      near(math.abs(one[1] * even), 1, 1e-14, what .. ": the direction of the member")
      local two = Orthonormalize({q, p}, {{"Method", method}})
      assert(#two == 2, what .. ": two members, " .. #two .. " returned")
      for i = 1, 2 do for j = 1, 2 do near(math.abs(two[i] * two[j]), i == j and 1 or 0, 1e-14, what .. ": overlaps") end end
      -- their span is that of even and odd
      for i = 1, 2 do near(math.abs(two[i] * even) ^ 2 + math.abs(two[i] * odd) ^ 2, 1, 1e-14, what .. ": span") end
    end
    assert(q.PrefactorDet(1) == c, "the input stays as it is")
  end
end

-- A NaN or an infinity in one member made every overlap NaN: Loewdin returned no member at all
-- (the good ones lost with it), Gram-Schmidt an empty or a missing member. Both refuse it, for
-- functions (real and complex) and for matrices (by rows and by columns).
do
  local good = NewWavefunction(3, 0, {{"100", 1}, {"001", 2}})
  local nan, inf = 0 / 0, 1 / 0
  local list = "Error in Orthonormalize: function %d of the list has a coefficient that is not a finite number\n"
  local matrix = "Error in Orthonormalize: the matrix holds an element that is not a finite number\n"
  local cases = {
    {{NewWavefunction(3, 0, {{"100", nan}}), good}, list:format(1)},
    {{good, NewWavefunction(3, 0, {{"100", 1}, {"010", inf}})}, list:format(2)},
    {{good, good, NewWavefunction(3, 0, {{"010", -inf * I}})}, list:format(3)},
    {{good, NewWavefunction(3, 0, {{"010", Complex.New(1, nan)}})}, list:format(2)},
    {{{1, 2}, {nan, 1}}, matrix},
    {{{1, inf}, {0, 1}}, matrix},
    {{{1, 0}, {0, Complex.New(1, nan)}}, matrix},
  }
  for k, case in ipairs(cases) do
    for _, options in ipairs({{}, {{"Method", "GramSchmidt"}}, {{"Method", "Lowdin"}, {"ReduceDimension", false}},
                              {{"Order", "Column"}}}) do
      fails(Orthonormalize, case[2], case[1], options)
    end
  end
  -- tiny and zero elements are finite: still taken
  local kept = Orthonormalize({NewWavefunction(3, 0, {{"100", 1}, {"010", 1e-300}}), good})
  assert(#kept == 2, "a member with a coefficient of 1e-300: " .. #kept .. " members")
  orthonormal(kept, 1e-14)
end
