-- The NiO6 cluster shared by the charge-transfer examples (loaded with dofile, returns a table):
-- Ni 2p (modes 0-5), Ni 3d (6-15) and one shell of ligand 2p orbitals of eg and t2g symmetry
-- (16-25), spin up on even and spin down on odd modes, in the spherical-harmonics basis.
--
-- Parameters (eV) of a charge-transfer model of NiO: the charge-transfer energy Delta (the cost
-- of moving a ligand electron to the 3d shell, 3d8 -> 3d9 L), the 3d-3d and 2p-3d Coulomb
-- interactions Udd and Upd (monopole parts; multiplets from Hartree-Fock Slater integrals scaled
-- to 80 %), the hoppings Veg and Vt2g, the crystal fields 10Dq (3d) and 10DqL (ligands) and the
-- spin-orbit couplings.
local C = {NF = 26, NB = 0}
local NF = C.NF
C.p_up, C.p_dn = {0, 2, 4}, {1, 3, 5}
C.d_up, C.d_dn = {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}
C.L_up, C.L_dn = {16, 18, 20, 22, 24}, {17, 19, 21, 23, 25}

local Delta, Udd, Upd = 4.7, 7.3, 8.5
local Veg, Vt2g = 2.06, 1.21
local tenDq, tenDqL = 0.56, 1.44
local F2dd, F4dd = 0.8 * 12.234, 0.8 * 7.598
local F2pd, G1pd, G3pd = 0.8 * 7.721, 0.8 * 5.787, 0.8 * 3.291
local zeta_3d, zeta_2p = 0.081, 11.51
C.zeta_2p, C.Delta, C.Udd, C.Upd = zeta_2p, Delta, Udd, Upd

-- F0 chosen so that U is the average interaction of the multiplets.
local F0dd = Udd + (F2dd + F4dd) * 2 / 63
local F0pd = Upd + G1pd / 15 + G3pd * 3 / 70

-- Level energies that make Delta the energy of 3d9 L above 3d8 (nd = 8) with the 2p shell full:
-- E(3d^(n+1) L^9) - E(3d^n L^10) = ed + n Udd + 6 Upd - eL = Delta, and the average energy of
-- 3d8 L^10 at zero. In the core-hole state Delta becomes Delta + Udd - Upd by itself.
local nd = 8
local ed = (10 * Delta - nd * (19 + nd) * Udd / 2) / (10 + nd) - 6 * Upd
local eL = nd * ((1 + nd) * Udd / 2 - Delta) / (10 + nd)

local function numberOf(up, dn, e)
  local modes, values = {}, {}
  for k = 1, #up do
    modes[#modes + 1], values[#values + 1] = up[k], e
    modes[#modes + 1], values[#values + 1] = dn[k], e
  end
  return NewOperator("Number", NF, modes, modes, values)
end
C.Nd = numberOf(C.d_up, C.d_dn, 1)
C.NL = numberOf(C.L_up, C.L_dn, 1)
C.Np = numberOf(C.p_up, C.p_dn, 1)

local Hdd = NewOperator("U", NF, C.d_up, C.d_dn, {F0dd, F2dd, F4dd})
local Hpd = NewOperator("U", NF, C.p_up, C.p_dn, C.d_up, C.d_dn, {F0pd, F2pd}, {G1pd, G3pd})
local Hso = zeta_3d * NewOperator("ldots", NF, C.d_up, C.d_dn) + zeta_2p * NewOperator("ldots", NF, C.p_up, C.p_dn)
-- Oh: e_g at +6 Dq, t_2g at -4 Dq; the hopping has the eg and t2g values as a potential between shells.
local Hcf = NewOperator("CF", NF, C.d_up, C.d_dn, PotentialExpandedOnClm("Oh", 2, {0.6 * tenDq, -0.4 * tenDq}))
local HcfL = NewOperator("CF", NF, C.L_up, C.L_dn, PotentialExpandedOnClm("Oh", 2, {0.6 * tenDqL, -0.4 * tenDqL}))
local V = PotentialExpandedOnClm("Oh", 2, {Veg, Vt2g})
local Hhyb = NewOperator("CF", NF, C.d_up, C.d_dn, C.L_up, C.L_dn, V) + NewOperator("CF", NF, C.L_up, C.L_dn, C.d_up, C.d_dn, V)

-- The 2p level: placed so that the L3 edge lies near 853 eV, where it is measured. It is a
-- constant (6 ep) on the ground states, so the ground-state search leaves it out (C.H) and the
-- spectra add it (C.Hfinal = C.H + C.Hcore): the states would be the same with it, but the
-- energies printed by the search stay on the eV scale of the multiplets.
local ep = -916.7

C.H = Hdd + Hpd + Hso + Hcf + HcfL + Hhyb + ed * C.Nd + eL * C.NL
C.Hcore = ep * C.Np
C.Hfinal = C.H + C.Hcore

-- Dipole operators d^+ p for polarisation x, y and z (bra 3d, ket 2p, the harmonics C^1_q).
local s = 1 / math.sqrt(2)
local I = Complex.New(0, 1)
C.Tx = NewOperator("CF", NF, C.d_up, C.d_dn, C.p_up, C.p_dn, {{1, -1, s}, {1, 1, -s}})
C.Ty = NewOperator("CF", NF, C.d_up, C.d_dn, C.p_up, C.p_dn, {{1, -1, s * I}, {1, 1, s * I}})
C.Tz = NewOperator("CF", NF, C.d_up, C.d_dn, C.p_up, C.p_dn, {{1, 0, 1}})

-- Ground state: 2p6 and 18 electrons in 3d + ligands (3d8, 3d9 L, 3d10 L2); the three states of 3A2g.
C.restrictions = {NF, 0, {"11111100000000000000000000", 6, 6}, {"00000011111111111111111111", 18, 18}}
function C.groundStates()
  return Eigensystem(C.H, C.restrictions, 3)
end

return C
