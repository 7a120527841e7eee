-- L2,3-edge X-ray absorption of Ni2+ (3d8) in an octahedral crystal field, as in NiO.
--
-- The ion is modelled by its 2p and 3d shells (16 spin orbitals): Coulomb repulsion within the
-- 3d shell and between the 2p core hole and the 3d electrons from Slater integrals, spin-orbit
-- coupling of both shells and the Oh crystal field 10Dq. The ground state (3A2g) comes from
-- Eigensystem; the dipole operators for x, y and z polarisation excite a 2p electron into the 3d
-- shell. The isotropic spectrum is broadened and written as a text table.
--
-- Run: korvan examples/NiO_L23_XAS.lua [output file, or directory ending in /]   (default NiO_L23_XAS.dat)
-- All energies in eV.

Verbosity(0)

-- ---- orbitals: 2p (modes 0-5) and 3d (modes 6-15), spin up on even and spin down on odd modes --
local NF, NB = 16, 0
local p_up, p_dn = {0, 2, 4}, {1, 3, 5}
local d_up, d_dn = {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}

-- ---- parameters (Hartree-Fock Slater integrals scaled to 80 %) ---------------------------------
local Udd, F2dd, F4dd = 7.3, 0.8 * 12.234, 0.8 * 7.598
local Upd, F2pd, G1pd, G3pd = 8.5, 0.8 * 7.721, 0.8 * 5.787, 0.8 * 3.291
local zeta_3d, zeta_2p = 0.083, 11.507
local tenDq = 1.1
-- F0 chosen so that U is the average interaction of the multiplets.
local F0dd = Udd + (F2dd + F4dd) * 2 / 63
local F0pd = Upd + G1pd / 15 + G3pd * 3 / 70

-- ---- operators ---------------------------------------------------------------------------------
local Hdd = NewOperator("U", NF, d_up, d_dn, {F0dd, F2dd, F4dd})
local Hpd = NewOperator("U", NF, p_up, p_dn, d_up, d_dn, {F0pd, F2pd}, {G1pd, G3pd})
local Hso = zeta_3d * NewOperator("ldots", NF, d_up, d_dn) + zeta_2p * NewOperator("ldots", NF, p_up, p_dn)
-- Oh: e_g at +6 Dq, t_2g at -4 Dq.
local Hcf = NewOperator("CF", NF, d_up, d_dn, PotentialExpandedOnClm("Oh", 2, {0.6 * tenDq, -0.4 * tenDq}))

local H_initial = Hdd + Hpd + Hso + Hcf
local H_final = H_initial

-- Dipole operators d^+ p for polarisation x, y and z (bra 3d, ket 2p, the harmonics C^1_q).
local s = 1 / math.sqrt(2)
local I = Complex.New(0, 1)
local Tx = NewOperator("CF", NF, d_up, d_dn, p_up, p_dn, {{1, -1, s}, {1, 1, -s}})
local Ty = NewOperator("CF", NF, d_up, d_dn, p_up, p_dn, {{1, -1, s * I}, {1, 1, s * I}})
local Tz = NewOperator("CF", NF, d_up, d_dn, p_up, p_dn, {{1, 0, 1}})

-- ---- ground state: 2p6 3d8, the three states of 3A2g ------------------------------------------
local restrictions = {NF, NB, {"1111110000000000", 6, 6}, {"0000001111111111", 8, 8}}
local psiList = Eigensystem(H_initial, restrictions, 3)
local psi = psiList[1]
local E0 = psi * (H_initial * psi)
print(string.format("ground state energy %.6f eV", E0))
for k, state in ipairs(psiList) do
  -- Rounding leaves differences of 1e-13 eV, which "%.6f" would print as -0.000000.
  local dE = state * (H_initial * state) - E0
  print(string.format("state %d: E - E0 = %.6f eV", k, math.abs(dE) < 5e-7 and 0 or dE))
end

-- ---- spectrum ----------------------------------------------------------------------------------
-- One spectrum per polarisation on the excitation energy E - E0; the window follows the poles
-- (L3 and L2 edges), Gamma is the lifetime width the poles are evaluated with.
local NE, Gamma = 4000, 0.1
local XAS = CreateSpectra(H_final, {Tx, Ty, Tz}, psi, {{"NE", NE}, {"Gamma", Gamma}})
-- The isotropic spectrum, then a Gaussian instrumental width and a further Lorentzian core-hole
-- width (an absorption spectrum is -Im G / pi).
local XASiso = Spectra.Sum(XAS, {1 / 3, 1 / 3, 1 / 3})
XASiso = Spectra.Broaden(XASiso, 0.3, 0.3)
XASiso = -1 / math.pi * XASiso

local file = (args and args[1]) or "NiO_L23_XAS.dat"
-- A directory (ending in "/") as the other examples take it.
if file:sub(-1) == "/" then file = file .. "NiO_L23_XAS.dat" end
XASiso.Print({{"file", file}})
print("spectrum written to " .. file)

-- Results for scripts that run this one.
NiO = {E0 = E0, psi = psi, XAS = XAS, XASiso = XASiso, H = H_final, T = {Tx, Ty, Tz},
       zeta_2p = zeta_2p, d_up = d_up, d_dn = d_dn}
