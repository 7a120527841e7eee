-- Matrix.Tridiagonalize: the chain of the first basis state against the resolvent of the matrix,
-- the transformation against the chain's tridiagonal matrix, the block path, and the refused
-- arguments with their exact messages.
local testing = require "testing"
local near, check, fails = testing.near, testing.check, testing.fails

local function SameMatrix(A, B, tol, what)
  check(#A == #B, "%s: %d rows, not %d", what, #A, #B)
  for i = 1, #A do
    for j = 1, #A[i] do near(A[i][j], B[i][j], tol, string.format("%s (%d, %d)", what, i, j)) end
  end
end

-- A fixed, generic Hermitian (complex) or symmetric (real) matrix.
local function Hermitian(n, complex)
  local M = {}
  for i = 1, n do M[i] = {} end
  for i = 1, n do
    M[i][i] = math.sin(3.1 * i)
    for j = i + 1, n do
      local re, im = math.cos(1.7 * i + 0.3 * j), complex and math.sin(0.9 * i * j) or 0
      M[i][j] = complex and Complex.New(re, im) or re
      M[j][i] = complex and Complex.New(re, -im) or re
    end
  end
  return setmetatable(M, MatrixMeta)
end

-- ---- scalar path -------------------------------------------------------------------------------------
local G, U = Matrix.Tridiagonalize({{1, 2}, {2, 3}})
check(type(G) == "userdata" and getmetatable(U) ~= nil, "a response-function value and a matrix value")
local t = ResponseFunction.ToTable(G)
check(t.type == "Tri", "a chain")
SameMatrix({t[1], t[2]}, {{0, 1, 3}, {1, 2}}, 0, "a and b")
SameMatrix(Matrix.ToTable(U), {{1, 0}, {0, 1}}, 0, "U")
check(select("#", Matrix.Tridiagonalize({{1, 2}, {2, 3}}, {{"ReturnU", false}})) == 1, "ReturnU false: one value")
check(select("#", Matrix.Tridiagonalize({{1, 2}, {2, 3}}, {})) == 2, "an empty options table keeps the defaults")
local empty = ResponseFunction.ToTable((Matrix.Tridiagonalize({})))
check(#empty[1] == 1 and #empty[2] == 0, "the 0 x 0 matrix gives a chain without levels")

-- The chain represents element (1, 1) of the resolvent.
local M = Hermitian(5, true)
local chain, V = Matrix.Tridiagonalize(M)
for _, z in ipairs({{0.3, 0.4}, {-1.2, 0.05}, {2.5, 1.0}}) do
  local R = Matrix.Inverse(Matrix.Identity(5) * Complex.New(z[1], z[2] / 2) - M)
  near(chain(z[1], z[2]), R[1][1], 1e-12, string.format("G(%g, %g)", z[1], z[2]))
end
SameMatrix(Matrix.ToTable(V) * Matrix.ConjugateTranspose(Matrix.ToTable(V)), Matrix.Identity(5), 1e-12, "U U^+")
-- For a real matrix U M U^T is the chain's tridiagonal matrix.
local Mr = Hermitian(5, false)
local realChain, W = Matrix.Tridiagonalize(Mr)
local r = ResponseFunction.ToTable(realChain)
local Tri = {}
for i = 1, 5 do
  Tri[i] = {}
  for j = 1, 5 do Tri[i][j] = 0 end
  Tri[i][i] = r[1][i + 1]
  if i > 1 then Tri[i][i - 1], Tri[i - 1][i] = r[2][i], r[2][i] end
end
W = Matrix.ToTable(W)
SameMatrix(W * Mr * Matrix.Transpose(W), Tri, 1e-12, "U M U^T")
SameMatrix({W[1]}, {{1, 0, 0, 0, 0}}, 0, "row 0 of U is the first basis state")

-- ---- block path ----------------------------------------------------------------------------------------
local M4 = setmetatable({{1.0, 0.3, -0.7, 0.2}, {0.3, -0.5, 0.4, 0.9}, {-0.7, 0.4, 2.0, -0.1},
                         {0.2, 0.9, -0.1, 0.6}}, MatrixMeta)
local block, Q = Matrix.Tridiagonalize(M4, {{"BlockSize", 2}})
local b = ResponseFunction.ToTable(block)
check(#b[1][1] == 2 and #b[1] == 3, "block size 2, two levels")
Q = Matrix.ToTable(Q)
check(#Q <= 4 and #Q[1] == 4, "at most four rows of four columns")
local D = {}
for i = 1, 4 do D[i] = {0, 0, 0, 0} end
for l = 1, 2 do
  for i = 1, 2 do
    for j = 1, 2 do
      D[2 * l - 2 + i][2 * l - 2 + j] = b[1][l + 1][i][j]
      if l == 1 then D[i][2 + j], D[2 + j][i] = b[2][2][i][j], b[2][2][i][j] end
    end
  end
end
SameMatrix(Q * M4 * Matrix.Transpose(Q), D, 1e-12, "block: Q M Q^T")
local short = ResponseFunction.ToTable(Matrix.Tridiagonalize(M4, {{"BlockSize", 2}, {"NTri", 1}, {"ReturnU", false}}))
check(#short[1] == 2, "NTri 1: one level")

-- ---- refused arguments -------------------------------------------------------------------------------
local advice = "Matrix.TriDiagonalize only works on Hermitian matrices\nIf the matrix should be Hermitian, but only has "
  .. "a small deviation you can use Chop( (M + ConjugateTranspose(M) )/2 ) as input\n"
local cases = {
  {"Matrix.TriDiagonalize called with 2 arguments, only one expected (with possible options on the second position)\n",
   M4, M4},
  {"Matrix.TriDiagonalize called with 0 arguments, only one expected (with possible options on the second position)\n"},
  {"Matrix.TriDiagonalize only works on square matrices\n", {{1, 2, 3}, {2, 3, 4}}},
  {advice, {{1, 2}, {3, 4}}},
  {advice, {{1, 1 + 1e-12}, {1, 2}}},
  {"Error in Matrix.TriDiagonalize: BlockSize should be at least 1\n", M4, {{"BlockSize", 0}}},
}
for _, case in ipairs(cases) do fails(Matrix.Tridiagonalize, case[1], table.unpack(case, 2)) end
Matrix.Tridiagonalize({{1, 1 + 4e-16}, {1, 2}})  -- within the allowance
