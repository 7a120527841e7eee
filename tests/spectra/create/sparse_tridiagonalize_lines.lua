-- The lines of the sparse tridiagonalisations: the size of the matrix, complete deflation on a
-- diagonal map, and the refused zero starts (which do no step).
Verbosity(0)
local NF = 3
local H = 1.0 * NewOperator("n", NF, 0, 0) + 2.0 * NewOperator("n", NF, 1, 1) + 4.0 * NewOperator("n", NF, 2, 2)
local ref = NewWavefunction(NF, 0, {{"100", 1}, {"010", 1}, {"001", 1}})
local Id = NewOperator("Identity", NF)
local e1 = NewWavefunction(NF, 0, {{"100", 1}})
-- A diagonal map from a unit vector: a0 = 1, then the residual is exactly 0.
local chain = Tobrek.SparseTri(H, e1, ref, 3)
print(#chain[1] - 1, chain[1][2], chain[2][1])
local block = Tobrek.SparseBlockTri(H, {e1}, Id, 3, ref)
print(#block[1] - 1, block[1][2][1][1], block[2][1][1][1])
local C = Tobrek.OperatorToCSRMatrix(H, ref)
print(#Tobrek.CSRTridiagonalize(C, e1, Id, 2, ref)[1] - 1)
Tobrek.SparseTri(H, NewWavefunction(NF, 0, {{"100", 0}}), ref, 2)
Tobrek.SparseBlockTri(H, NewWavefunction(NF, 0, {{"100", 0}}), Id, 2, ref)
