-- Tobrek.ReduceOperator, Dovan.MatrixToOperator (also Matrix.ToOperator),
-- Dovan.PrepareOperatorForEmptyOrbitals, Tobrek.OperatorToCSRMatrix and
-- Dovan.OrthogonalizeWithNonOrthoBasis: the terms kept, the argument checks, the arguments left
-- unchanged, and orthonormality in the overlap metric.
local function fails(f, pattern)
  local ok, message = pcall(f)
  assert(not ok, "expected an error matching " .. pattern)
  assert(tostring(message):find(pattern, 1, true), tostring(message))
end
local function vanishes(O)
  local D = O * 1
  D.Chop(1e-12)
  return D == NewOperator(O.NF, O.NB, {})
end
local NF = 6
local function Cr(i) return NewOperator("Cr", NF, i) end
local function An(i) return NewOperator("An", NF, i) end

-- ReduceOperator keeps the terms that conserve the occupation of the listed modes.
local n3 = Cr(3) * An(3)
local pair = Cr(3) * Cr(5) * An(5) * An(3)
local hop = Cr(3) * An(5)
local O = n3 + 2 * pair + 3 * hop + 0.5 * Cr(1) * An(2)
local before = O * 1
local R3 = Tobrek.ReduceOperator(O, 3)
assert(R3 == Tobrek.ReduceOperator(O, {3}))
assert(vanishes(R3 - n3 - 2 * pair - 0.5 * Cr(1) * An(2)))
assert(vanishes(Tobrek.ReduceOperator(O, {3, 5}) - n3 - 2 * pair - 0.5 * Cr(1) * An(2)))
assert(vanishes(Tobrek.ReduceOperator(O, {1, 3}) - n3 - 2 * pair))
assert(R3.NF == NF and R3.Name == "Operator" and O == before)

-- MatrixToOperator: a+_k a_l with M(k, l), on as many modes as the matrix has rows.
local M = Dovan.MatrixToOperator({{1, 0}, {0, 2}})
assert(M.NF == 2 and M.NB == 0 and M.N[2] == 2)
assert(vanishes(M - NewOperator("Number", 2, 0, 0) - 2 * NewOperator("Number", 2, 1, 1)))
assert(Matrix.ToOperator == Dovan.MatrixToOperator)
local Hm = Matrix.ToUserdata({{0, Complex.New(0, 1)}, {Complex.New(0, -1), 1}})
local Ho = Dovan.MatrixToOperator(Hm)
local cr0, an1 = NewOperator("Cr", 2, 0), NewOperator("An", 2, 1)
local cr1, an0 = NewOperator("Cr", 2, 1), NewOperator("An", 2, 0)
assert(Ho.Complex and vanishes(Ho - Complex.New(0, 1) * cr0 * an1 + Complex.New(0, 1) * cr1 * an0 - cr1 * an1))
local Hdag = Ho * 1
Hdag.Dag()
assert(vanishes(Hdag - Ho))  -- a Hermitian matrix gives a Hermitian operator
fails(function() return Dovan.MatrixToOperator({{1, 0}, {0, 2}}, 1) end,
      "MatrixToOperator called with 2 arguments, only 1 expected.")
fails(function() return Dovan.MatrixToOperator() end, "MatrixToOperator called with 0 arguments, only 1 expected.")
fails(function() return Dovan.MatrixToOperator("x") end, "MatrixToOperator called with an argument that is not a matrix.")
fails(function() return Dovan.MatrixToOperator({{1, 2}, {3}}) end, "not a matrix")
fails(function() return Dovan.MatrixToOperator({{1, 2, 3}, {4, 5, 6}}) end, "a square matrix expected")

-- PrepareOperatorForEmptyOrbitals drops the terms that annihilate in a listed mode.
local P = 2 * Cr(2) * An(5) + 3 * Cr(5) * An(2) + Cr(4) * Cr(2) * An(5) * An(1) + 0.5
local E = Dovan.PrepareOperatorForEmptyOrbitals(P, {5})
assert(vanishes(E - 3 * Cr(5) * An(2) - 0.5))
assert(vanishes(Dovan.PrepareOperatorForEmptyOrbitals(P, 5) - E))
assert(vanishes(Dovan.PrepareOperatorForEmptyOrbitals(P, {5}, 4) - 2 * Cr(2) * An(5) - 3 * Cr(5) * An(2) - 0.5))
assert(vanishes(Dovan.PrepareOperatorForEmptyOrbitals(P, {"5"}, 0) - E))
assert(P.N[2] == 2 and P.N[4] == 1)
fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(P) end,
      "Error: PrepareOperatorForEmptyOrbitals called with 1 arguments, 2 or 3 expected, Operator, list of indices and optional minimal length!")
fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(1, {5}) end,
      "Error in PrepareOperatorForEmptyOrbitals: First argument should be an operator!")
for _, bad in ipairs({{}, {1, "x"}, "x", true}) do
  fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(P, bad) end,
        "Error in PrepareOperatorForEmptyOrbitals: Second argument should be an list of indices!")
end
fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(P, {5}, "x") end, "number expected")
fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(P, {5}, -1) end, "non-negative")

-- OperatorToCSRMatrix: a sparse real matrix value; a complex operator is refused.
local H2 = NewOperator("Cr", 2, 0) * NewOperator("An", 2, 1) + NewOperator("Cr", 2, 1) * NewOperator("An", 2, 0)
           + 2 * NewOperator("Number", 2, 1, 1)
local psi = NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})
local A = Tobrek.OperatorToCSRMatrix(H2, psi)
assert(type(A) == "userdata" and getmetatable(A) == debug.getregistry()["CSRMatrix_Type"])
getmetatable(A).__gc(A)
getmetatable(A).__gc(A)  -- a second release does nothing
fails(function() return Tobrek.OperatorToCSRMatrix(H2 * Complex.New(0, 1), psi) end,
      "Sparse Matrix is real but Operator is complex")
fails(function() return Tobrek.OperatorToCSRMatrix(psi, H2) end, "Operator_Type expected")
fails(function() return Tobrek.OperatorToCSRMatrix(H2, H2) end, "Wavefunction_Type expected")
-- SparseOperator returns the same matrix (its printed trial is checked in
-- tests/solvers/block_lanczos/sparse_operator_script_test.cpp).
local S = Tobrek.SparseOperator(H2, psi)
assert(getmetatable(S) == debug.getregistry()["CSRMatrix_Type"])
fails(function() return Tobrek.SparseOperator(H2 * Complex.New(0, 1), psi) end,
      "Error in SparseOperator: Sparse Matrix is real but Operator is complex\n")

-- OrthogonalizeWithNonOrthoBasis: Gram-Schmidt in the metric S.
local function near(a, b, tol) return math.abs(a - b) <= tol end
local Q = Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}, {0, 1}}, {{1, 0.5}, {0.5, 1}})
assert(getmetatable(Q) == MatrixMeta and #Q == 2)
assert(Q[1][1] == 1 and Q[1][2] == 0)
assert(near(Q[2][1], -0.5773502691896258, 1e-15) and near(Q[2][2], 1.1547005383792517, 1e-15))
local Q1 = Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}}, {{2, 0}, {0, 1}})
assert(near(Q1[1][1], 1 / math.sqrt(2), 1e-16) and Q1[1][2] == 0)
-- S = identity: plain Gram-Schmidt of the rows.
local V = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}}
local G = Dovan.OrthogonalizeWithNonOrthoBasis(V, Matrix.ToUserdata({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}))
local r2, r6, r3 = math.sqrt(2), math.sqrt(6), math.sqrt(3)
local expected = {{1 / r2, 1 / r2, 0}, {1 / r6, -1 / r6, 2 / r6}, {-1 / r3, 1 / r3, 1 / r3}}
for i = 1, 3 do for j = 1, 3 do assert(near(G[i][j], expected[i][j], 1e-15), i .. "," .. j) end end
assert(V[1][1] == 1 and V[2][2] == 0)
-- A random symmetric positive-definite S: Q S Q^T = 1.
math.randomseed(7)
local d, n = 6, 4
local B, Vr = {}, {}
for i = 1, d do B[i] = {} for j = 1, d do B[i][j] = math.random() - 0.5 end end
local S = {}
for i = 1, d do
  S[i] = {}
  for j = 1, d do
    local sum = (i == j) and 0.5 or 0
    for k = 1, d do sum = sum + B[i][k] * B[j][k] end
    S[i][j] = sum
  end
end
for a = 1, n do Vr[a] = {} for j = 1, d do Vr[a][j] = math.random() - 0.5 end end
local Qr = Dovan.OrthogonalizeWithNonOrthoBasis(Vr, S)
local scale = 0
for i = 1, d do for j = 1, d do scale = math.max(scale, math.abs(S[i][j])) end end
for a = 1, n do
  for b = 1, n do
    local o = 0
    for i = 1, d do for j = 1, d do o = o + Qr[a][i] * S[i][j] * Qr[b][j] end end
    assert(near(o, a == b and 1 or 0, 1e-12 * scale * d), a .. "," .. b .. ": " .. o)
  end
end
fails(function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) end,
      "the overlap matrix is 3 x 3, but the vectors have 2 coefficients")
fails(function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}}, {{1, 0}}) end, "overlap matrix is 1 x 2")
fails(function() return Dovan.OrthogonalizeWithNonOrthoBasis({{Complex.New(1, 1), 0}}, {{1, 0}, {0, 1}}) end,
      "Function not implemented for Complex Vectors or Overlap Matrices!")
fails(function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}, {2, 0}}, {{1, 0}, {0, 1}}) end,
      "vector 2 has no positive norm")
fails(function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}}, {{-1, 0}, {0, 1}}) end,
      "vector 1 has no positive norm")

-- Mode indices a 16-bit code cannot hold are refused, not wrapped onto another mode.
for _, bad in ipairs({65539, -1, 2.5, {3, 70000}}) do
  fails(function() return Tobrek.ReduceOperator(O, bad) end, "Error in ReduceOperator: mode index")
end
-- A mode the operator lacks is valid: no term changes its occupation, so it removes nothing (a list
-- of modes written for a larger model reduces a smaller operator). Standard error names the first
-- such index, where a mode counted from 1 looks the same; a list within the operator is silent.
local T = require "testing"
local beyond, printed = T.standardErrorByCase([[
local O = NewOperator(6, 0, {{0, -0, 1}, {0, -4, 0.3}, {3, -5, 0.5}, {5, -3, 0.5}, {1, 2, -2, -1, 2}, {4, 0.25}})
local function same(A, B) local D = A - B; D.Chop(1e-14); return D == NewOperator(6, 0, {}) end
for _, case in ipairs({{"six", 6}, {"listed", {0, 6, 40}}, {"far", 40}, {"inside", {0, 5}}}) do
  io.stderr:write("case " .. case[1] .. "\n")
  local R = Tobrek.ReduceOperator(O, case[2])
  print(case[1], same(R, Tobrek.ReduceOperator(O, {})), same(R, Tobrek.ReduceOperator(O, {0})))
end
io.stderr:write("case none\n")
print("none", Tobrek.ReduceOperator(NewOperator(0, 0, {}), {0}).NF)
]])
for name, text in pairs({six = "mode index 6 lies beyond the operator's modes, 0 to 5: no term changes its occupation, "
                           .. "so it removes none (a mode counted from 1?)\n",
                         far = "mode index 40 lies beyond the operator's modes, 0 to 5: no term changes its "
                           .. "occupation, so it removes none (a mode counted from 1?)\n",
                         listed = "mode index 6 lies beyond the operator's modes, 0 to 5: no term changes its "
                           .. "occupation, so it removes none (a mode counted from 1?)\n",
                         none = "mode index 0 names no mode of the operator, which has none: it removes no term\n",
                         inside = ""}) do
  local said = (beyond[name] or "?"):gsub("warning: [^\n]*:%d+: ReduceOperator: ", "")
  T.check(said == text, "%s: %q", name, tostring(beyond[name]))
end
-- Beyond the operator the result is the operator itself; with mode 0 listed, {0, 6, 40} is {0}.
for _, line in ipairs({"six\ttrue\tfalse", "far\ttrue\tfalse", "listed\tfalse\ttrue", "inside\tfalse\tfalse",
                       "none\t0"}) do
  T.check(("\n" .. printed):find("\n" .. line .. "\n", 1, true) ~= nil, "%s not in %s", line, printed)
end
fails(function() return Dovan.PrepareOperatorForEmptyOrbitals(P, {32768 + 5}) end,
      "Error in PrepareOperatorForEmptyOrbitals: mode index 32773 is not an integer from 0 to 32767")
