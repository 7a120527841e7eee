-- math.Dot and the three element-wise copies of the math library, against closed forms: rotation
-- matrices compose by adding angles, the Pauli matrices multiply as sigma_x sigma_y = i sigma_z,
-- a unitary matrix times its conjugate transpose is the identity, (A B)^T = B^T A^T.
local T = require "testing"

local sameMatrix = T.matricesNear

-- The first example of the entry: a row times a column.
local P = Dot({{1, 2}}, {{3}, {4}})
T.check(#P == 1 and #P[1] == 1 and P[1][1] == 11, "Dot({{1,2}}, {{3},{4}})")
T.check(getmetatable(P) == MatrixMeta, "the product carries the metatable of MatrixMeta")
T.check(rawequal(Dot, math.Dot), "the global Dot is math.Dot")

local function R(a) return {{math.cos(a), -math.sin(a)}, {math.sin(a), math.cos(a)}} end
for _, angles in ipairs({{0.3, 0.4}, {1.0, -2.5}, {math.pi / 2, math.pi / 2}}) do
  local a, b = angles[1], angles[2]
  sameMatrix(Dot(R(a), R(b)), R(a + b), 1e-15, "R(a) R(b)")
  sameMatrix(MatrixTranspose(R(a)), R(-a), 1e-15, "R(a)^T")
end

-- Non-square factors: (2 x 3)(3 x 2), and the transpose of a product.
local A = {{1, 2, 3}, {4, 5, 6}}
local B = {{7, 8}, {9, 10}, {11, 12}}
sameMatrix(Dot(A, B), {{58, 64}, {139, 154}}, 0, "A B")
sameMatrix(MatrixTranspose(Dot(A, B)), Dot(MatrixTranspose(B), MatrixTranspose(A)), 0, "(A B)^T")
sameMatrix(Dot(B, A), {{39, 54, 69}, {49, 68, 87}, {59, 82, 105}}, 0, "B A")

-- Complex factors: Pauli matrices, and a unitary U with U^+ U = 1.
local sx, sy, sz = {{0, 1}, {1, 0}}, {{0, -I}, {I, 0}}, {{1, 0}, {0, -1}}
sameMatrix(Dot(sx, sy), {{I, 0}, {0, -I}}, 0, "sigma_x sigma_y")
sameMatrix(Dot(sy, sy), {{1, 0}, {0, 1}}, 0, "sigma_y^2")
sameMatrix(MatrixConjugateTranspose(sy), sy, 0, "sigma_y^+")
sameMatrix(MatrixConjugate(sy), {{0, I}, {-I, 0}}, 0, "conjugate of sigma_y")
sameMatrix(MatrixTranspose(sy), {{0, I}, {-I, 0}}, 0, "transpose of sigma_y")
local s = 1 / math.sqrt(2)
local U = {{s, s * I}, {s * I, s}}
sameMatrix(Dot(MatrixConjugateTranspose(U), U), {{1, 0}, {0, 1}}, 1e-15, "U^+ U")
sameMatrix(Dot(sz, U), {{s, s * I}, {-s * I, -s}}, 1e-15, "sigma_z U")

-- The copies keep the form of their argument and leave it unchanged.
local M = Matrix.New({{1, 2}, {3, 4}})
local MT = MatrixTranspose(M)
T.check(type(MT) == "userdata" and type(MatrixTranspose(A)) == "table", "a userdata stays userdata, a table a table")
T.check(MT[1][2] == 3 and M[1][2] == 2 and A[1][2] == 2, "the argument is left as it was")
T.check(type(MatrixConjugate(M)) == "userdata" and type(MatrixConjugateTranspose(M)) == "userdata", "userdata copies")

-- Messages.
T.fails(function() return MatrixTranspose(M, M) end, "Matrix.Transpose called with 2 arguments, only one expected")
T.fails(function() return MatrixConjugate(A, 1) end, "Matrix.Conjugate called with 2 arguments, only one expected")
T.fails(function() return MatrixConjugateTranspose(A, A, A) end,
        "Matrix.ConjugateTranspose called with 3 arguments, only one expected")
T.failsWith(function() return MatrixTranspose() end, "table expected, got no value")
T.fails(function() return Dot({{1, 2}}, {{3, 4}}) end,
        "Error in Dot: the left matrix (1 x 2) has 2 columns, the right matrix (1 x 2) 1 rows; they must be equal\n")
T.failsWith(function() return Dot(M, A) end, "bad argument #1 to 'Dot' (table expected, got userdata)")
T.failsWith(function() return Dot(A, M) end, "bad argument #2 to 'Dot' (table expected, got userdata)")
T.failsWith(function() return Dot(A) end, "bad argument #2 to 'Dot' (table expected, got no value)")
print("math.Dot, MatrixTranspose, MatrixConjugateTranspose, MatrixConjugate")
