-- d^3 with the Coulomb interaction alone, the degenerate model of the eigen-solver's script tests:
--   local D = require "d3_coulomb"
-- D.NF, D.up, D.dn: ten spin-orbitals (up even, down odd); D.U the interaction with F^2 = 6, F^4 = 4
-- (F0 = 0); D.L2, D.S2 the total L^2 and S^2; D.E4F, D.E4P the energies of the ground term 4F (28
-- states) at -15 F2 - 72 F4 and of 4P (12 states) at -147 F4 next (F2 = F^2/49, F4 = F^4/441).
local D = {}
D.NF, D.up, D.dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
local Fk2, Fk4 = 6.0, 4.0
local F2, F4 = Fk2 / 49, Fk4 / 441
D.U = NewOperator("U", D.NF, D.up, D.dn, {0, Fk2, Fk4})
D.L2, D.S2 = NewOperator("Lsqr", D.NF, D.up, D.dn), NewOperator("Ssqr", D.NF, D.up, D.dn)
D.E4F, D.E4P = -15 * F2 - 72 * F4, -147 * F4
return D
