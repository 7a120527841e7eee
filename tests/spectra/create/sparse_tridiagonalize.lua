-- Tobrek.SparseTri, Tobrek.SparseBlockTri and Tobrek.CSRTridiagonalize: the sparse chains against
-- the block chains of BlockBandDiagonalize on the same start functions, deflation and kept level
-- sizes, and the refused arguments.
local testing = require "testing"
local near, check, fails = testing.near, testing.check, testing.fails
Verbosity(0)

local function SameMatrix(A, B, tol, what)
  check(#A == #B, "%s: %d rows, not %d", what, #A, #B)
  for i = 1, #A do
    for j = 1, #A[i] do near(A[i][j], B[i][j], tol, string.format("%s (%d, %d)", what, i, j)) end
  end
end

local function SameChain(x, y, tol, what)
  check(#x[1] == #y[1] and #x[2] == #y[2], "%s: %d and %d levels", what, #x[1] - 1, #y[1] - 1)
  for l = 1, #x[1] do SameMatrix(x[1][l], y[1][l], tol, what .. ": A" .. (l - 1)) end
  for l = 1, #x[2] do SameMatrix(x[2][l], y[2][l], tol, what .. ": B" .. (l - 1)) end
end

-- Spinless fermions on a ring of four sites with a nearest-neighbour repulsion and site energies;
-- the two-particle sector has six determinants.
local NF = 4
local H = NewOperator(NF, 0, {{1, -0, -1}, {0, -1, -1}, {2, -1, -1}, {1, -2, -1}, {3, -2, -1}, {2, -3, -1},
                             {0, -3, -0.7}, {3, -0, -0.7}})
for i = 0, NF - 1 do
  H = H + (0.3 * i) * NewOperator("n", NF, i, i) + 1.5 * NewOperator("n", NF, i, i) * NewOperator("n", NF, (i + 1) % NF, (i + 1) % NF)
end
local ref = NewWavefunction(NF, 0, {{"1100", 1}, {"1010", 1}, {"1001", 1}, {"0110", 1}, {"0101", 1}, {"0011", 1}})
local Id = NewOperator("Identity", NF)
local psi1 = NewWavefunction(NF, 0, {{"1100", 0.6}, {"0110", 0.8}})
local psi2 = NewWavefunction(NF, 0, {{"1010", 0.5}, {"0011", -0.5}, {"1001", 0.7}})
local eps = 2.220446049250313e-14

-- Block form with O the identity against the operator form: three levels of two exhaust the space.
local block = Tobrek.SparseBlockTri(H, {psi1, psi2}, Id, 3, ref)
local operatorChain = BlockBandDiagonalize(H, {psi1, psi2}, {{"SingularValue", eps}, {"NTri", 3}})
SameChain(block, operatorChain, 1e-10, "SparseBlockTri")
check(getmetatable(block) == ResponseFunctionMeta and block.type == "Tri", "a block chain table")
for l = 1, 4 do check(block.BlockSize[l] == 2, "level %d keeps two directions", l - 1) end
-- The same through a CSR matrix made beforehand.
local C = Tobrek.OperatorToCSRMatrix(H, ref)
SameChain(Tobrek.CSRTridiagonalize(C, {psi1, psi2}, Id, 3, ref), block, 1e-13, "CSRTridiagonalize")
-- A transition operator: the start block is O|psi> on the reference basis.
local O = NewOperator("Cr", NF, 0) * NewOperator("An", NF, 2) + NewOperator("Cr", NF, 3) * NewOperator("An", NF, 1)
SameChain(Tobrek.SparseBlockTri(H, {psi1, psi2}, O, 2, ref),
          BlockBandDiagonalize(H, {O * psi1, O * psi2}, {{"SingularValue", eps}, {"NTri", 2}}), 1e-10, "O |psi>")

-- A restricted transition operator keeps O|psi> within its restriction (one particle in modes 0, 1).
local restrictedId = NewOperator(NF, 0, {{1}}, {{"Restrictions", {NF, 0, {"1100", 1, 1}}}})
SameChain(Tobrek.SparseBlockTri(H, psi1, restrictedId, 3, ref),
          Tobrek.SparseBlockTri(H, NewWavefunction(NF, 0, {{"0110", 0.8}}), Id, 3, ref), 1e-13, "restricted O")

-- One start function: block size 1; the scalar chain of SparseTri has the same levels.
local one = Tobrek.SparseBlockTri(H, psi1, Id, 4, ref)
check(#one[1][1] == 1 and #one[1] == 5, "one start function: block size 1, four levels")
local scalar = Tobrek.SparseTri(H, psi1, ref, 4)
check(scalar.type == "Tri" and #scalar[1] == 5 and #scalar[2] == 4, "the scalar chain of four steps")
near(scalar[2][1], 1.0, 1e-14, "b0 is the norm of the start function")
for l = 1, 4 do near(scalar[1][l + 1], one[1][l + 1][1][1], 1e-10, "a" .. l) end
for l = 2, 4 do near(math.abs(scalar[2][l]), math.abs(one[2][l][1][1]), 1e-10, "b" .. (l - 1)) end

-- Linearly dependent transformed start functions: one direction, one non-zero column of B0; the
-- space is exhausted after six steps.
local twice = Tobrek.SparseBlockTri(H, {psi1, 2 * psi1}, Id, 8, ref)
check(#twice[1] == 7, "complete deflation after six steps: %d levels", #twice[1] - 1)
-- Every level is listed at the block size of two; the deflated levels' second direction is the
-- zero second row and column of their blocks.
check(#twice.BlockSize == 7, "a block size for every level: %d", #twice.BlockSize)
for l = 1, 7 do check(twice.BlockSize[l] == 2, "level %d listed at block size 2, not %s", l - 1, twice.BlockSize[l]) end
local single = Tobrek.SparseBlockTri(H, psi1, Id, 8, ref)
for l = 2, 7 do
  local A = twice[1][l]
  check(A[1][2] == 0 and A[2][1] == 0 and A[2][2] == 0, "level %d: A has only its (1, 1) element", l - 1)
  near(A[1][1], single[1][l][1][1], 1e-10, "level " .. (l - 1) .. " as the chain of the one function")
end
for l = 2, 6 do
  local B = twice[2][l]
  check(B[1][2] == 0 and B[2][1] == 0 and B[2][2] == 0, "coupling %d: only its (1, 1) element", l - 1)
end
near(twice[2][1][1][1], 1.0, 1e-13, "B0 (1, 1)")
near(twice[2][1][2][1], 2.0, 1e-13, "B0 (2, 1)")
check(twice[2][1][1][2] == 0 and twice[2][1][2][2] == 0, "the second column of B0 is empty")
-- A zero start block does no step.
local zero = Tobrek.SparseBlockTri(H, NewWavefunction(NF, 0, {{"1100", 0}}), Id, 3, ref)
check(#zero[1] == 1 and #zero[2] == 0, "a zero start block gives an empty chain")
local zeroScalar = Tobrek.SparseTri(H, NewWavefunction(NF, 0, {{"1100", 0}}), ref, 3)
check(#zeroScalar[1] == 1 and #zeroScalar[2] == 0, "a zero start vector gives an empty chain")

-- ---- refused arguments -------------------------------------------------------------------------------
local complexH = H + NewOperator(NF, 0, {{0, -1, Complex.New(0, 0.1)}, {1, -0, Complex.New(0, -0.1)}})
local complexPsi = NewWavefunction(NF, 0, {{"1100", Complex.New(0, 1)}})
local small = NewWavefunction(NF, 0, {{"1100", 1}, {"0110", 1}})
local other = NewWavefunction(6, 0, {{"110000", 1}})
local cases = {
  {Tobrek.SparseTri, "Error in SparseTri: the number of steps should be at least 1 (and below 2^32), got 0\n", H, psi1,
   ref, 0},
  {Tobrek.SparseTri, "Error in SparseTri: the Hamilton operator is complex, but the sparse chain is real\n", complexH,
   psi1, ref, 2},
  {Tobrek.SparseTri, "Error in SparseTri: the start wave function is complex, but the sparse chain is real\n", H,
   complexPsi, ref, 2},
  {Tobrek.SparseTri, "Error in SparseTri: the start wave function has 6 Fermions and 0 Bosons, the reference wave "
   .. "function 4 and 0\n", H, other, ref, 2},
  {Tobrek.SparseBlockTri, "Error in SparseBlockTri: the number of steps should be at least 1 (and below 2^32), got "
   .. "0.5\n", H, psi1, Id, 0.5, ref},
  {Tobrek.SparseBlockTri, "Error in SparseBlockTri: the list of start functions is empty\n", H, {}, Id, 2, ref},
  {Tobrek.SparseBlockTri, "Error in SparseBlockTri: the transition operator is complex, but the sparse chain is real\n",
   H, psi1, NewOperator(NF, 0, {{0, -1, Complex.New(0, 1)}}), 2, ref},
  {Tobrek.SparseBlockTri, "Error in SparseBlockTri: the start wave function is complex, but the sparse chain is real\n",
   H, {psi1, complexPsi}, Id, 2, ref},
  {Tobrek.SparseBlockTri, "Error in SparseBlockTri: the Hamilton operator is complex, but the sparse chain is real\n",
   complexH, psi1, Id, 2, ref},
  {Tobrek.CSRTridiagonalize, "Error in CSRTridiagonalize: the matrix has 6 rows and 6 columns, but the reference wave "
   .. "function has 2 determinants\n", C, psi1, Id, 2, small},
  {Tobrek.CSRTridiagonalize, "Error in CSRTridiagonalize: the number of steps should be at least 1 (and below 2^32), "
   .. "got 0\n", C, psi1, Id, 0, ref},
}
for _, case in ipairs(cases) do fails(case[1], case[2], table.unpack(case, 3)) end
testing.failsWith(Tobrek.SparseTri, "Operator_Type", psi1, psi1, ref, 2)
testing.failsWith(Tobrek.SparseBlockTri, "Wavefunction_Type", H, 3, Id, 2, ref)
testing.failsWith(Tobrek.CSRTridiagonalize, "CSRMatrix_Type", H, psi1, Id, 2, ref)
testing.failsWith(Tobrek.SparseBlockTri, "Wavefunction_Type", H, psi1, Id, 2, nil)
testing.failsWith(Tobrek.SparseBlockTri, "number", H, psi1, Id, "x", ref)
