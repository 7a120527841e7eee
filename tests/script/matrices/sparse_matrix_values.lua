-- Sparse matrices against dense ones: conversions, every operator on integer matrices compared
-- exactly with the dense results, traces, the text form and the refused operations.
local T = require "testing"
local z = Complex.New
local toSparse, toDense = Dovan.MatrixToSparseMatrix, Dovan.SparseMatrixToMatrix

-- Dense arithmetic on tables of numbers and complex values, written out.
local function re(x) return (T.parts(x)) end
local function im(x) return select(2, T.parts(x)) end
local function map2(A, B, f)
  local R = {}
  for i = 1, #A do
    R[i] = {}
    for j = 1, #A[1] do R[i][j] = f(A[i][j], B and B[i][j]) end
  end
  return R
end
local function cmul(a, b)
  local ar, ai, br, bi = re(a), im(a), re(b), im(b)
  return z(ar * br - ai * bi, ar * bi + ai * br)
end
local function product(A, B)
  local R = {}
  for i = 1, #A do
    R[i] = {}
    for j = 1, #B[1] do
      local s = z(0, 0)
      for k = 1, #B do s = s + cmul(A[i][k], B[k][j]) end
      R[i][j] = s
    end
  end
  return R
end

-- Exact equality of every element, parts compared separately.
local function same(S, D, what)
  local M = toDense(S)
  T.check(type(M) == "table" and #M == #D and #M[1] == #D[1], "%s: shape", what)
  for i = 1, #D do
    for j = 1, #D[1] do
      T.check(re(M[i][j]) == re(D[i][j]) and im(M[i][j]) == im(D[i][j]), "%s (%d, %d): %s, not %s", what, i, j,
              tostring(M[i][j]), tostring(D[i][j]))
    end
  end
end

local A = {{1, 0, -2}, {0, 3, 0}, {4, 0, 5}}
local B = {{0, 2, 0}, {-1, 0, 6}, {0, 7, 1}}
local SA, SB = toSparse(A), toSparse(B)
same(SA, A, "round trip")
same(SA + SB, map2(A, B, function(a, b) return a + b end), "sum")
same(SA - SB, map2(A, B, function(a, b) return a - b end), "difference")
same(SA * SB, product(A, B), "product")
same(SB * SA, product(B, A), "reverse product")
same(-SA, map2(A, nil, function(a) return -a end), "negation")
for _, x in ipairs({3, -0.5, "2"}) do
  local scaled = map2(A, nil, function(a) return a * x end)
  same(x * SA, scaled, "x * S")
  same(SA * x, scaled, "S * x")
  -- Division multiplies by 1/x.
  same(SA / x, map2(A, nil, function(a) return a * (1 / x) end), "S / x")
end
for _, w in ipairs({z(0, 1), z(2, -3), z(0.5, 0)}) do
  local scaled = map2(A, nil, function(a) return cmul(a, w) end)
  same(w * SA, scaled, "z * S")
  same(SA * w, scaled, "S * z")
end
-- S / z is S times 1/z: exact for z = i and z = 2.
same(SA / z(0, 1), map2(A, nil, function(a) return cmul(a, z(0, -1)) end), "S / i")
same(SA / z(2, 0), map2(A, nil, function(a) return a / 2 end), "S / 2")
-- A real plus a complex matrix is complex.
local C = {{z(1, 1), 0, 0}, {0, 0, z(0, -2)}, {3, 0, 0}}
local SC = toSparse(C)
same(SA + SC, map2(A, C, function(a, b) return z(re(a) + re(b), im(b)) end), "real + complex")
same(SC - SA, map2(C, A, function(c, a) return z(re(c) - re(a), im(c)) end), "complex - real")
same(SC * SA, product(C, A), "complex product")
-- Operands are left alone.
same(SA, A, "A after the operators")

-- Traces: the stored diagonal elements; tr(S T) = tr(T S).
T.check(Dovan.MatrixTrace(SA) == 9, "trace")
T.check(Dovan.MatrixTrace(SA * SB) == Dovan.MatrixTrace(SB * SA), "trace of products")
T.near(Dovan.MatrixTrace(SC * SA), Dovan.MatrixTrace(SA * SC), 0, "complex trace of products")
T.check(Dovan.MatrixTrace(toSparse({{1, 2}, {3, 4}}) * z(0, 1)) ~= 5, "complex trace")

-- The text form: stored elements in storage order, counted from 1.
T.check(tostring(toSparse({{1, 2}})) == "Sparse Matrix print:\nElement 1,1 = 1\nElement 1,2 = 2\n", "text")
T.check(tostring(toSparse({{z(1, -2), 0}, {0, z(0.5, 3)}})) ==
        "Sparse Matrix print:\nElement 1,1 = 1 -2 i\nElement 2,2 = 0.5 +3 i\n", "complex text")
-- S - S stores every position once, each with 0.
T.check(tostring(SA - SA) ==
        "Sparse Matrix print:\nElement 1,1 = 0\nElement 1,3 = 0\nElement 2,2 = 0\nElement 3,1 = 0\nElement 3,3 = 0\n",
        "S - S:\n%s", tostring(SA - SA))
-- Elements at or below 2.220446049250313e-15 are not stored; the dense form is always a table.
local tiny = {{1, 0}, {0, 1e-16}}
for _, M in ipairs({tiny, Matrix.ToUserdata(tiny)}) do
  local S = toSparse(M)
  T.check(tostring(S) == "Sparse Matrix print:\nElement 1,1 = 1\n", "threshold")
  local D = toDense(S)
  T.check(type(D) == "table" and D[1][1] == 1 and D[2][2] == 0 and D[1][2] == 0, "threshold round trip")
end
-- A matrix without elements.
local empty = toSparse(Matrix.ToUserdata(Matrix.Zero(0)))
T.check(tostring(empty) == "Sparse Matrix print:\n" and Dovan.MatrixTrace(empty) == 0, "0 x 0 matrix")

-- Refusals.
local wide = toSparse({{1, 2, 3}})
local cases = {
  {function() return SA + wide end, "Error: dimensions of matrix A (3 3) and B (1 3) in A+B not equivalent\n"},
  {function() return SA - wide end, "Error: dimensions of matrix A (3 3) and B (1 3) in A+B not equivalent\n"},
  -- After the two lines of the product routine.
  {function() return SA * wide end,
   "Error: Sparse Matrix Multiplication of A (3 3) and B (1 3) whose inner dimensions differ\n"},
  {function() return SA * "x" end, "Error: Sparse Matrix Multiplication called with an unknown type!"},
  {function() return SA * {} end, "Error: Sparse Matrix Multiplication called with an unknown type!"},
  {function() return SA / "x" end, "Error: Sparse Matrix Division called with an unknown type!"},
  {function() return SA / SB end, "Error: Sparse Matrix Division called with an unknown type!"},
  -- Not provided: an answer of nil would make equal matrices unequal.
  {function() return SA ^ 2 end, "Error: the power S^x is not available for sparse matrices\n"},
  {function() return SA == toSparse(A) end, "Error: the comparison S == T is not available for sparse matrices\n"},
  {function() return #SA end, "Error: the length #S is not available for sparse matrices\n"},
  {function() return SA[1] end, "Error: indexing S[k] is not available for sparse matrices\n"},
  {function() return toSparse() end, "MatrixToSparseMatrix called with 0 arguments, only 1 expected."},
  {function() return toSparse(A, A) end, "MatrixToSparseMatrix called with 2 arguments, only 1 expected."},
  {function() return toSparse(1) end, "MatrixToSparseMatrix called with an argument that is not a matrix."},
  {function() return toSparse({{1, 2}, {3}}) end, "MatrixToSparseMatrix called with an argument that is not a matrix."},
  {function() return toDense(SA, SA) end, "SparseMatrixToMatrix called with 2 arguments, only 1 expected."},
  {function() return toDense(A) end, "SparseMatrixToMatrix called with an argument that is not a sparse matrix."},
  {function() return Dovan.MatrixTrace(wide) end, "Error: Matrix.Trace called with a non-quadratic matrix."},
}
for _, c in ipairs(cases) do T.fails(c[1], c[2]) end
T.check(SA == SA, "a value equals itself")
T.failsWith(function() return SA + 1 end, "SparseMatrix_Type expected")
T.failsWith(function() return 1 - SA end, "SparseMatrix_Type expected")
T.failsWith(function() return 2 / SA end, "SparseMatrix_Type expected")

-- A value released by its own __gc is refused afterwards, and a second release does nothing.
local G = toSparse({{1}})
getmetatable(G).__gc(G)
getmetatable(G).__gc(G)
T.fails(function() return tostring(G) end, "Error: the sparse matrix has been released\n")
T.fails(function() return G * 2 end, "Error: the sparse matrix has been released\n")
T.fails(function() return Dovan.MatrixTrace(G) end, "Error: the sparse matrix has been released\n")
