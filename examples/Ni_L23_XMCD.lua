-- L2,3-edge XMCD of Ni2+ (3d8) in an octahedral crystal field with a small exchange field, and
-- both XMCD sum rules.
--
-- The ion of NiO_L23_XAS.lua (2p and 3d shells, 3d-3d and 2p-3d Coulomb, spin-orbit, 10Dq) with
-- an exchange field Bex Sz on the 3d spin: Bex > 0 selects the state of 3A2g with <Sz> near -1, a
-- spin moment -2 <Sz> mu_B along +z. The dipole operator of helicity q is
--   T_q = sum <3d m'|C^1_q|2p m> d^+_{m'} p_m      (NewOperator "CF", k = 1, q = +1, -1, 0):
-- it raises m by q, so q = +1 is the light that carries +1 of angular momentum along +z (positive
-- helicity for light travelling along +z) and q = 0 is linear polarisation along z. The spectra
-- mu_+, mu_- and mu_z are the absorption of T_{+1}, T_{-1} and T_0; the XMCD is mu_+ - mu_-.
--
-- Sum rules (n_h = number of 3d holes, the integrals over both edges unless an edge is named):
--   orbital:  int (mu_+ - mu_-) / int (mu_+ + mu_- + mu_z) = -<Lz> / (2 n_h)
--   spin:     [int_L3 (mu_+ - mu_-) - 2 int_L2 (mu_+ - mu_-)] / int (mu_+ + mu_- + mu_z)
--             = -(2 <Sz> + 7 <Tz>) / (3 n_h)
-- with <Lz>, <Sz>, <Tz> of the 3d electrons in the ground state (Tz the magnetic dipole operator
-- s - 3 r(r.s)). The integral of each spectrum is <psi|T^+ T|psi> whatever the final states are
-- (2/5 per 3d hole summed over the three q), so the orbital rule holds exactly in this model.
-- The spin rule needs the L3 edge to be pure 2p3/2 and the L2 edge pure 2p1/2; the 2p-3d Coulomb
-- interaction of the final states mixes the two, and the effective spin moment the rule gives
-- differs from 2 <Sz> + 7 <Tz> by a correction of some per cent for Ni. The spectra are computed
-- once more with the 2p-3d interaction off in the final states, where the rule is exact.
--
-- Run: korvan examples/Ni_L23_XMCD.lua [output directory]   (default .)
-- Writes Ni_L23_XMCD.dat: columns energy above the ground state (eV), mu_+, mu_-, mu_z, the
-- isotropic XAS (mu_+ + mu_- + mu_z)/3 and the XMCD mu_+ - mu_- (broadened, -Im G / pi).

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"

-- ---- orbitals: 2p (modes 0-5) and 3d (modes 6-15), spin up on even and spin down on odd modes --
local NF, NB = 16, 0
local p_up, p_dn = {0, 2, 4}, {1, 3, 5}
local d_up, d_dn = {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}

-- ---- parameters (eV; Hartree-Fock Slater integrals scaled to 80 %, as NiO_L23_XAS.lua) ----------
local Udd, F2dd, F4dd = 7.3, 0.8 * 12.234, 0.8 * 7.598
local Upd, F2pd, G1pd, G3pd = 8.5, 0.8 * 7.721, 0.8 * 5.787, 0.8 * 3.291
local zeta_3d, zeta_2p = 0.083, 11.507
local tenDq, Bex = 1.1, 0.05
local F0dd = Udd + (F2dd + F4dd) * 2 / 63
local F0pd = Upd + G1pd / 15 + G3pd * 3 / 70

-- ---- operators ---------------------------------------------------------------------------------
local Hdd = NewOperator("U", NF, d_up, d_dn, {F0dd, F2dd, F4dd})
local Hpd = NewOperator("U", NF, p_up, p_dn, d_up, d_dn, {F0pd, F2pd}, {G1pd, G3pd})
local Hso = zeta_3d * NewOperator("ldots", NF, d_up, d_dn) + zeta_2p * NewOperator("ldots", NF, p_up, p_dn)
local Hcf = NewOperator("CF", NF, d_up, d_dn, PotentialExpandedOnClm("Oh", 2, {0.6 * tenDq, -0.4 * tenDq}))
local Sz = NewOperator("Sz", NF, d_up, d_dn)
local Lz = NewOperator("Lz", NF, d_up, d_dn)
local Tz = NewOperator("Tz", NF, d_up, d_dn)
local Nd = NewOperator("Number", NF, d_up, d_up, {1, 1, 1, 1, 1}) + NewOperator("Number", NF, d_dn, d_dn, {1, 1, 1, 1, 1})
local H = Hdd + Hpd + Hso + Hcf + Bex * Sz

-- Dipole operators of helicity +1, -1 and of linear z (bra 3d, ket 2p).
local T = {}
for k, q in ipairs({1, -1, 0}) do T[k] = NewOperator("CF", NF, d_up, d_dn, p_up, p_dn, {{1, q, 1}}) end

-- ---- ground state: 2p6 3d8 ---------------------------------------------------------------------
local restrictions = {NF, NB, {"1111110000000000", 6, 6}, {"0000001111111111", 8, 8}}
local psi = Eigensystem(H, restrictions, 1)
local ground = {E = psi * (H * psi), Lz = psi * (Lz * psi), Sz = psi * (Sz * psi), Tz = psi * (Tz * psi)}
ground.nh = 10 - psi * (Nd * psi)
print(string.format("ground state: <Lz> = %.6f  <Sz> = %.6f  <Tz> = %.6f  3d holes %.6f",
                    ground.Lz, ground.Sz, ground.Tz, ground.nh))

-- The integrals of the spectra over each edge, from their poles: the poles of all three spectra
-- split at the largest gap between neighbouring poles (between L3 and L2, 3/2 zeta_2p apart).
local function edgeIntegrals(G)
  local poles = {}
  for k = 1, #G do
    local P = ResponseFunction.ToTable(ResponseFunction.ChangeType(G[k], "ListOfPoles"))
    for i = 2, #P[1] do poles[#poles + 1] = {e = P[1][i], w = P[2][i - 1], k = k} end
  end
  table.sort(poles, function(a, b) return a.e < b.e end)
  local cut, gap = nil, 0
  for i = 2, #poles do
    if poles[i].e - poles[i - 1].e > gap then gap, cut = poles[i].e - poles[i - 1].e, 0.5 * (poles[i].e + poles[i - 1].e) end
  end
  local L3, L2 = {0, 0, 0}, {0, 0, 0}
  for _, p in ipairs(poles) do
    if p.e < cut then L3[p.k] = L3[p.k] + p.w else L2[p.k] = L2[p.k] + p.w end
  end
  return L3, L2, cut
end

-- The sum rules from the integrals of mu_+, mu_-, mu_z (entries 1, 2, 3).
local function sumRules(S, L3, L2, nh)
  local total = S.Integral[1] + S.Integral[2] + S.Integral[3]
  local xmcd3, xmcd2 = L3[1] - L3[2], L2[1] - L2[2]
  return {total = total,
          Lz = -2 * nh * (xmcd3 + xmcd2) / total,
          SzEff = -1.5 * nh * (xmcd3 - 2 * xmcd2) / total,
          branching = (L3[1] + L3[2] + L3[3]) / total}
end

-- ---- spectra -----------------------------------------------------------------------------------
local NE, Gamma = 3000, 0.2
local XAS, G = CreateSpectra(H, T, psi, {{"NE", NE}, {"Gamma", Gamma}})
local L3, L2, cut = edgeIntegrals(G)
local R = sumRules(XAS, L3, L2, ground.nh)
print(string.format("integral of mu_+ + mu_- + mu_z %.10f (2/5 per hole: %.10f)", R.total, 0.4 * ground.nh))
print(string.format("orbital sum rule: <Lz> = %.10f, computed directly %.10f", R.Lz, ground.Lz))
print(string.format("spin sum rule: <Sz> + 7/2 <Tz> = %.6f from the XMCD, %.6f computed directly (ratio %.4f)",
                    R.SzEff, ground.Sz + 3.5 * ground.Tz, R.SzEff / (ground.Sz + 3.5 * ground.Tz)))

-- The same spectra with the 2p-3d interaction off in the final states: the edges are pure j.
local Hjj = Hdd + Hso + Hcf + Bex * Sz
local XASjj, Gjj = CreateSpectra(Hjj, T, psi, {{"NE", NE}, {"Gamma", Gamma}, {"E0", ground.E}})
local L3jj, L2jj = edgeIntegrals(Gjj)
local Rjj = sumRules(XASjj, L3jj, L2jj, ground.nh)
print(string.format("without the 2p-3d interaction in the final states: <Sz> + 7/2 <Tz> = %.10f from the XMCD", Rjj.SzEff))

-- ---- table -------------------------------------------------------------------------------------
local curves = -1 / math.pi * Spectra.Broaden(XAS, 0.3, 0.3)
local rows = Spectra.ToTable(curves)
local file = dir .. "/Ni_L23_XMCD.dat"
local f = assert(io.open(file, "w"))
f:write("# energy_eV mu_plus mu_minus mu_z XAS XMCD\n")
for i, p in ipairs(rows[1]) do
  local a, b, c = Complex.Im(p[2]), Complex.Im(rows[2][i][2]), Complex.Im(rows[3][i][2])
  f:write(string.format("%12.6f %14.8e %14.8e %14.8e %14.8e %15.8e\n", p[1], a, b, c, (a + b + c) / 3, a - b))
end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
NiXMCD = {ground = ground, XAS = XAS, G = G, rules = R, rulesjj = Rjj, L3 = L3, L2 = L2, cut = cut,
          file = file, NE = NE, Gamma = Gamma}
