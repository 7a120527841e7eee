-- ForceDenseMethod on a space no machine holds densely: nine electrons added to on twenty modes
-- reach all 184756 determinants of ten, whose matrix and eigenvectors would need 546 GB. The
-- request is refused by size before the matrix is allocated (it was handed to the allocator, which
-- on a machine that commits lazily may take the machine down), plain and Tensor alike.
local testing = require "testing"
local failsWith = testing.failsWith

Verbosity(0)

local NF = 20
local terms = {}
for i = 0, NF - 1 do
  for j = 0, NF - 1 do
    if i ~= j and math.abs(i - j) <= 4 then terms[#terms + 1] = {i, -j, -1} end
  end
end
local H = NewOperator(NF, 0, terms)
local psi = NewWavefunction(NF, 0, {{"11111111100000000000", 1}})
local T = NewOperator("Cr", NF, 12)
local need = "Error CreateSpectra: the dense matrix of H on 184756 determinants and its eigenvectors would need 546 GB"
failsWith(function() return CreateSpectra(H, T, psi, {{"ForceDenseMethod", 1}, {"NE", 10}}) end, need)
failsWith(function() return CreateSpectra(H, {T, T}, psi, {{"ForceDenseMethod", 1}, {"NE", 10}, {"Tensor", true}}) end, need)
print("dense_memory done")
