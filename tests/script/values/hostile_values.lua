-- Hostile values for matrices, sparse matrices, operators, wave functions and the math entries:
-- each case once ended in a silent wrong value (a truncated index, NaN read as 0, a refused
-- assignment that still changed the value, an "unrecognised type"); now each ends in the result the
-- mathematics gives or in an error naming the function, with the values the script holds unchanged.
local testing = require "testing"
local check, near, failsWith = testing.check, testing.near, testing.failsWith

Verbosity(0)

local nan, inf = 0 / 0, 1 / 0
local U = Matrix.New({{1, 2}, {3, 4}})

-- Refused calls: {call, text of the error}.
local refused = {
  -- Non-finite matrices: LAPACK would return finite eigenvalues beside NaN vectors.
  {function() return Matrix.Eigensystem(Matrix.New({{1, nan}, {nan, 2}})) end,
   "Error in Matrix.Eigensystem: element (1, 2) of the matrix is not a finite number"},
  {function() return Matrix.Eigensystem(Matrix.New({{1, 0}, {0, inf}})) end,
   "Error in Matrix.Eigensystem: element (2, 2) of the matrix is not a finite number"},
  {function() return Matrix.Eigensystem(Matrix.New({{1, 2}, {nan, 1}})) end,
   "Error in Matrix.Eigensystem: element (2, 1) of the matrix is not a finite number"},
  {function() return Matrix.Inverse(Matrix.New({{1, nan}, {0, 1}})) end,
   "Error in Matrix.Inverse: element (1, 2) of the matrix is not a finite number"},
  {function() return Inverse(Matrix.New({{inf, 0}, {0, 1}})) end,
   "Error in Inverse: element (1, 1) of the matrix is not a finite number"},
  {function() return Matrix.Exp(Matrix.New({{nan}})) end,
   "Error in Matrix.Exp: element (1, 1) of the matrix is not a finite number"},
  {function() return Matrix.Sqrt(Matrix.New({{nan}})) end,
   "Error in Matrix.Sqrt: element (1, 1) of the matrix is not a finite number"},
  {function() return GeneralEigensystem(Matrix.New({{1, 0}, {0, 1}}), Matrix.New({{1, 0}, {0, nan}})) end,
   "Error in GeneralEigensystem: element (2, 2) of the overlap matrix S is not a finite number"},
  {function() return U / Matrix.New({{nan, 0}, {0, 1}}) end,
   "Error in Matrix inversion: element (1, 1) of the matrix is not a finite number"},
  {function() return Matrix.New({{1, 0}, {0, nan}}) ^ -1 end,
   "Error in Matrix power: element (2, 2) of the matrix is not a finite number"},
  {function() return Matrix.Tridiagonalize(Matrix.New({{1, 0}, {0, nan}})) end,
   "Error in Matrix.TriDiagonalize: element (2, 2) of the matrix is not a finite number"},
  {function() return BlockBandDiagonalize(Matrix.New({{1, nan}, {nan, 1}}), 1) end,
   "Error in BlockBandDiagonalize: element (1, 2) of the matrix is not a finite number"},
  -- Fractions where an integer is expected.
  {function() return Matrix.Zero(2.5) end, "Error in Zero: argument #1 should be an integer from 0 to 4294967295, got 2.5"},
  {function() return U[1.9][1] end, "Error: Matrix indexed with 1.9, indices must be integers"},
  {function() return U[1][1.5] end, "Error: Matrix indexed with 1.5, indices must be integers"},
  {function() U[2.5] = {0, 0} end, "Error: Matrix indexed with 2.5, indices must be integers"},
  {function() return Factorial(3.5) end, "Error in Factorial: argument #1 should be an integer"},
  {function() return Binomial(5.5, 2) end, "Error in Binomial: argument #1 should be an integer"},
  {function() return Binomial(5, 2.5) end, "Error in Binomial: argument #2 should be an integer"},
  {function() return OperatorToHoles(NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}}), {1.5}) end,
   "Error in OperatorToHoles: element 1 of argument #2 should be an integer from 0 to 1, got 1.5"},
  -- A restriction string with a character that is no occupation.
  {function()
    return Eigensystem(NewOperator("Number", 2, 0, 0), {2, 0, {"1x", 1, 1}}, 1)
  end, "Error in Eigensystem: the determinant \"1x\" of restriction 1 has the character 'x' at position 2"},
}
for k, case in ipairs(refused) do
  failsWith(case[1], case[2])
end
check(U[1][1] == 1 and U[2][1] == 3 and U[2][2] == 4, "U unchanged by the refused assignment")

-- A / s is A * (1/s) elementwise, IEEE: a zero divisor gives signed infinities, not NaN.
do
  local A = Matrix.New({{1, -2}, {0.5, 3}})
  for _, s in ipairs({0, -0.0, 4, -0.25}) do
    local Q, P = A / s, A * (1 / s)
    for i = 1, 2 do for j = 1, 2 do
      check(Q[i][j] == P[i][j], "A/%g element (%d,%d): %s vs %s", s, i, j, tostring(Q[i][j]), tostring(P[i][j]))
    end end
  end
  local Q = A / 0
  check(Q[1][1] == inf and Q[1][2] == -inf, "A/0 gives the infinities of 1/0")
  local Z = Matrix.New({{0}}) / 0
  check(Z[1][1] ~= Z[1][1], "0/0 stays NaN")
end

-- A refused NB assignment changes nothing.
do
  local O = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
  local psi = NewWavefunction(2, 0, {{"10", 1}})
  failsWith(function() O.NB = 1 end, "Current version does not suport Bosons")
  failsWith(function() psi.NB = 1 end, "Current version does not suport Bosons")
  check(O.NB == 0 and O.NF == 2, "operator NB after refusal: %s", tostring(O.NB))
  check(psi.NB == 0 and psi.NF == 2 and psi.N == 1, "wave function NB after refusal: %s", tostring(psi.NB))
  near(Braket(psi, O, psi), 0, 1e-15, "operator still acts on two fermions")
end

-- Copy and Chop of a sparse matrix: the generic functions dispatch to it.
do
  local S = Dovan.MatrixToSparseMatrix(Matrix.New({{1, 0.25}, {0, -2}}))
  local C = Copy(S)
  check(getmetatable(C) == getmetatable(S) and not rawequal(C, S), "Copy gives a new sparse matrix")
  local copied = Dovan.SparseMatrixToMatrix(C)
  check(copied[1][1] == 1 and copied[1][2] == 0.25 and copied[2][2] == -2, "the copy holds the elements")
  local kept = Dovan.SparseMatrixToMatrix(Chop(S))
  check(kept[1][2] == 0.25, "Chop at the default threshold keeps 0.25")
  local chopped = Dovan.SparseMatrixToMatrix(Chop(S, 0.5))
  check(chopped[1][2] == 0 and chopped[1][1] == 1 and chopped[2][2] == -2, "Chop(S, 0.5) drops 0.25")
  check(Dovan.SparseMatrixToMatrix(S)[1][2] == 0.25, "Chop leaves its argument")
end

-- Spectrum element numbers are integers.
do
  local S = Spectra.FromTable({{{0, 1}, {1, 2}}, {{0, 3}, {1, 4}}})
  failsWith(function() return Spectra.Element(S, 1.5) end, "Error: spectrum element numbers are integers, got 1.5")
  check(Spectra.Element(S, 2).N == 1, "an integral element number still works")
end
