-- BlockBandDiagonalize: the matrix form against the matrix it reduces (T M T^T is the chain's
-- block tridiagonal matrix, T orthonormal), the operator form against the block chain of
-- CreateSpectra with Tensor, and the refused arguments with their exact messages.
local testing = require "testing"
local near, check, fails = testing.near, testing.check, testing.fails

-- The dense matrix of a block chain table (levels 1..N in slots of BlockSize rows).
local function Dense(chain, B)
  local N = #chain[1] - 1
  local D = {}
  for i = 1, N * B do
    D[i] = {}
    for j = 1, N * B do D[i][j] = 0 end
  end
  for l = 1, N do
    for r = 1, B do
      for c = 1, B do
        D[(l - 1) * B + r][(l - 1) * B + c] = chain[1][l + 1][r][c]
        if l < N then
          local x = chain[2][l + 1][r][c]
          D[(l - 1) * B + r][l * B + c] = x
          D[l * B + c][(l - 1) * B + r] = x
        end
      end
    end
  end
  return setmetatable(D, MatrixMeta)
end

local function SameMatrix(A, B, tol, what)
  check(#A == #B, "%s: %d rows, not %d", what, #A, #B)
  for i = 1, #A do
    for j = 1, #A[i] do near(A[i][j], B[i][j], tol, string.format("%s (%d, %d)", what, i, j)) end
  end
end

local function Identity(n)
  local I = {}
  for i = 1, n do
    I[i] = {}
    for j = 1, n do I[i][j] = i == j and 1 or 0 end
  end
  return I
end

-- ---- matrix form ---------------------------------------------------------------------------------
local M = setmetatable({{1.0, 0.3, -0.7, 0.2}, {0.3, -0.5, 0.4, 0.9}, {-0.7, 0.4, 2.0, -0.1}, {0.2, 0.9, -0.1, 0.6}},
                       MatrixMeta)
local values = Matrix.Eigensystem(M)
for _, form in ipairs({{"table", M}, {"userdata", Matrix.ToUserdata(M)}}) do
  local chain, T = BlockBandDiagonalize(form[2], 2)
  check(chain.type == "Tri" and #chain[1] == 3 and #chain[2] == 2, "%s: a chain of two levels", form[1])
  check(getmetatable(chain) == ResponseFunctionMeta and getmetatable(T) == MatrixMeta, "%s: metatables", form[1])
  SameMatrix(T * Matrix.Transpose(T), Identity(4), 1e-12, form[1] .. ": T T^T")
  SameMatrix(T * M * Matrix.Transpose(T), Dense(chain, 2), 1e-12, form[1] .. ": T M T^T")
  local chainValues = Matrix.Eigensystem(Dense(chain, 2))
  for k = 1, 4 do near(chainValues[k], values[k], 1e-12, form[1] .. ": eigenvalue " .. k) end
  SameMatrix(chain[2][1], Identity(2), 0, form[1] .. ": first coupling from the unit start vectors")
end

-- A complex Hermitian matrix, and one Hermitian only to the rounding of its largest element, are taken.
local C = {{2, Complex.New(0.5, -0.3)}, {Complex.New(0.5, 0.3), -1}}
local complexBand = BlockBandDiagonalize(C, 1)
near(Matrix.Eigensystem(Dense(complexBand, 1))[1], Matrix.Eigensystem(C)[1], 1e-12, "complex Hermitian matrix")
local R = {{1.0, 0.3 + 1e-16}, {0.3, 2.0}}
near(BlockBandDiagonalize(R, 1)[1][2][1][1], 1.0, 1e-14, "a matrix Hermitian to rounding")

-- Start vectors as rows; a block size is a whole number; the whole dimension is accepted.
local S = {{0.6, 0.8, 0, 0}, {0, 0, 1, 0}}
local fromRows, T = BlockBandDiagonalize(M, S)
SameMatrix(T * M * Matrix.Transpose(T), Dense(fromRows, 2), 1e-12, "start rows: T M T^T")
local okFraction, fractionMessage = pcall(BlockBandDiagonalize, M, 2.9)
check(not okFraction and fractionMessage:find("the block size should be an integer, got 2.9", 1, true),
      "a fractional block size is refused")
local whole = BlockBandDiagonalize(M, 4)
check(#whole[1] == 2, "block size 4: one level")
SameMatrix(whole[1][2], M, 1e-14, "block size 4: the level is M")
check(select("#", BlockBandDiagonalize(M, 2, {{"ReturnT", false}})) == 1, "ReturnT false gives one value")
check(select("#", BlockBandDiagonalize(M, 2, {})) == 2, "an empty options list keeps the defaults")
local capped = BlockBandDiagonalize(M, 1, {{"NTri", 50}, {"NOrtho", 2}, {"ReOrthogonalize", false}})
check(#capped[1] == 5, "NTri capped at the dimension: %d levels", #capped[1] - 1)

-- ---- operator form ---------------------------------------------------------------------------------
-- Spinless fermions on a ring of four sites with a nearest-neighbour repulsion and site energies.
local NF = 4
local H = NewOperator(NF, 0, {{1, -0, -1}, {0, -1, -1}, {2, -1, -1}, {1, -2, -1}, {3, -2, -1}, {2, -3, -1},
                             {0, -3, -0.7}, {3, -0, -0.7}})
for i = 0, NF - 1 do
  H = H + (0.3 * i) * NewOperator("n", NF, i, i) + 1.5 * NewOperator("n", NF, i, i) * NewOperator("n", NF, (i + 1) % NF, (i + 1) % NF)
end
local psi = NewWavefunction(NF, 0, {{"1100", 0.6}, {"0110", 0.8}})
local T1, T2 = NewOperator("Cr", NF, 2), NewOperator("Cr", NF, 3) + 0.5 * NewOperator("Cr", NF, 0)
local eps = 1e-10
local _, tensorChain = CreateSpectra(H, {T1, T2}, psi, {{"Tensor", true}, {"E0", 0}, {"Epsilon", eps}, {"NTri", 3},
                                                        {"DenseBorder", 0}})
local starts = {T1 * psi, T2 * psi}
local chain = BlockBandDiagonalize(H, starts, {{"SingularValue", eps}, {"NTri", 3}})
check(#chain[1] == #tensorChain[1] and #chain[2] == #tensorChain[2], "operator form: the chain of CreateSpectra")
for l = 1, #chain[1] do SameMatrix(chain[1][l], tensorChain[1][l], 1e-10, "A" .. (l - 1)) end
for l = 1, #chain[2] do SameMatrix(chain[2][l], tensorChain[2][l], 1e-10, "B" .. (l - 1)) end
for l = 1, #chain.BlockSize do check(chain.BlockSize[l] == tensorChain.BlockSize[l], "level size %d", l) end
check(select("#", BlockBandDiagonalize(H, starts[1], {{"ReturnT", true}})) == 1, "the operator form gives one value")
local single = BlockBandDiagonalize(H, starts[1], {{"NTri", 1}})
check(#single[1] == 2 and single.BlockSize[1] == 1, "one start function: block size 1")
-- Start functions on disjoint determinants keep their own coefficients on the union basis.
local a, b = NewWavefunction(NF, 0, {{"1000", 1}}), NewWavefunction(NF, 0, {{"0001", 1}})
local disjoint = BlockBandDiagonalize(H, {a, b}, {{"NTri", 2}})
SameMatrix(disjoint[2][1], Identity(2), 1e-14, "disjoint start functions: B0")
near(disjoint[1][2][1][1], 0.0, 1e-14, "<1000|H|1000>")
near(disjoint[1][2][2][2], 0.9, 1e-14, "<0001|H|0001>")
near(disjoint[1][2][1][2], -0.7, 1e-14, "<1000|H|0001>")
-- A complex start function makes the chain complex.
local c = NewWavefunction(NF, 0, {{"1000", 0.6}, {"0100", Complex.New(0, 0.8)}})
local complexChain = BlockBandDiagonalize(H, {a, c}, {{"NTri", 2}})
check(type(complexChain[2][2][1][2]) ~= "number", "a complex start function gives a complex chain")

-- ---- refused arguments -------------------------------------------------------------------------------
local hint = "If the matrix should be Hermitian, but only has a small deviation you can use "
  .. "Chop( (M + ConjugateTranspose(M) )/2 ) as input\n"
local cases = {
  {"BlockBandDiagonalize called with 1 arguments. Two or Three expected\n", M},
  {"BlockBandDiagonalize called with 4 arguments. Two or Three expected\n", M, 2, {}, {}},
  {"Third argument of BlockBandDiagonalize is optional but iff given should be a list of options.\n", M, 2, 3},
  {"Northo (1) should be an intereger of at least 2\n", "not examined", "either", {{"NOrtho", 1}}},
  {"BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix (table of tables)\n",
   psi, 2},
  {"BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix, current matrix is "
   .. "not square: dimensions are 1 by 2\n", {{1, 2}}, 1},
  {"BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix, current matrix is "
   .. "not hermitian\n" .. hint, {{1, 2}, {3, 1}}, 1},
  {"BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix, current matrix is "
   .. "not hermitian\n" .. hint,
   {{1, 0}, {0, Complex.New(1, 1)}}, 1},
  {"BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix, current matrix is "
   .. "not hermitian\n" .. hint,
   {{1, Complex.New(0, 1)}, {Complex.New(0, 1), 1}}, 1},
  {"Block size (5) should be smaller than dimension of matrix (4)\n", M, 5},
  {"Error in BlockBandDiagonalize: the block size should be at least 1, got 0\n", M, 0},
  {"Error in BlockBandDiagonalize: the block size should be at least 1, got 0.5\n", M, 0.5},
  {"Error in BlockBandDiagonalize: the block size should be at least 1, got -inf\n", M, -1 / 0},
  {"Block size (3) should be smaller than dimension of matrix (2)", M, {{1, 0}, {0, 1}, {1, 1}}},
  {"Length of starting vector (3) should be equivalent to dimension of matrix (4).\n", M, {{1, 0, 0}}},
  -- a start vector that is not finite made an empty chain without a word
  {"Error in BlockBandDiagonalize: element (1, 2) of the start vectors is not a finite number\n", M, {{1, 0 / 0, 0, 0}}},
  {"Error in BlockBandDiagonalize: element (2, 4) of the start vectors is not a finite number\n", M,
   {{1, 0, 0, 0}, {0, 0, 0, 1 / 0}}},
  {"BlockBandDiatonalize for matrices expects either a number or a vector of numbers on second position\n", M, "2"},
  {"BlockBandDiatonalize for matrices expects either a number or a vector of numbers on second position\n", M,
   Matrix.ToUserdata(M)},
  {"Error in BlockBandDiagonalize: the list of start functions is empty\n", H, {}},
  {"Error in BlockBandDiagonalize: NTri should be at least 1\n", H, psi, {{"NTri", 0}}},
  {"Error in BlockBandDiagonalize: no storage for a block chain of 4294967295 levels of block size 1\n", H, psi,
   {{"NTri", 4294967295}}},
  {"Error in BlockBandDiagonalize: Wave-function 2 has a different number of Fermions (6) than Wave-function 1 (4)\n",
   H, {psi, NewWavefunction(6, 0, {{"110000", 1}})}},
  {"Error in BlockBandDiagonalize: Wave-functions have different number of Fermions (6) than the Hamilton operator (4)\n",
   H, NewWavefunction(6, 0, {{"110000", 1}})},
}
for _, case in ipairs(cases) do fails(BlockBandDiagonalize, case[1], table.unpack(case, 2)) end
testing.failsWith(BlockBandDiagonalize, "Wavefunction_Type", H, 3)
testing.failsWith(BlockBandDiagonalize, "Wavefunction_Type", H, {psi, 3})
