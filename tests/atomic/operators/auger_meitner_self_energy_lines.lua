-- The progress lines of Tobrek.AMSel in their order: the operators, the block of the O_j psi
-- (first U_0 alone, then on the common basis), its eigensystem and the self-energy.
local F = require "auger_meitner_fixture"
local S = Tobrek.AMSel(F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, 0, 0.5, F.energies, 0, 40, 10)
print(#S, S[1][1], S[5][1])
