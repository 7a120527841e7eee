-- M4,5-edge X-ray absorption of Ce3+ (4f1): 3d10 4f1 -> 3d9 4f2.
--
-- The ion is modelled by its 3d and 4f shells (24 spin orbitals) without a crystal field. The
-- 4f1 ground level is 2F5/2: the 4f spin-orbit coupling zeta_4f l.s splits the 4f1 states into
-- J = 5/2 (l.s = -2, six states) and J = 7/2 (l.s = 3/2, eight states), 7/2 zeta_4f apart. A
-- photon absorbed by the dipole operators T_q = sum <4f m'|C^1_q|3d m> f^+_{m'} d_m (q = -1, 0, 1)
-- leaves a 3d hole: the M5 edge (3d5/2 hole) and, 5/2 zeta_3d higher, the M4 edge (3d3/2 hole).
-- The final states 3d9 4f2 are split by the 4f-4f and 3d-4f Coulomb interactions and both
-- spin-orbit couplings; from J = 5/2 the dipole rule reaches the levels of J = 3/2, 5/2 and 7/2.
--
-- Checks printed (and asserted by the test):
--  * the 4f1 levels: J = 5/2 and 7/2, 7/2 zeta_4f apart;
--  * the integrated absorption <psi|T^+ T|psi> = 3/7 per 4f hole summed over q, 13 * 3/7 = 39/7;
--  * the number of lines equals the number of levels of 3d9 4f2 with J = 3/2, 5/2, 7/2, counted
--    from the determinants (the levels of J are the states of M_J = J less those of M_J = J + 1);
--  * the branching ratio M5/(M4 + M5); with the Coulomb interactions off (only spin-orbit) it is
--    the jj limit 25/39 = 20.833/32.5 = 0.641.
--
-- Run: korvan examples/Ce_M45_XAS.lua [output directory]   (default .)
-- Writes Ce_M45_XAS.dat: columns excitation energy E_final - E0 (eV; the model holds no 3d binding
-- energy and the average interactions are 0, so the edges lie around 0), the isotropic XAS and the
-- XAS of the jj limit (interactions off), both broadened, -Im G / pi, averaged over the six
-- ground states and the three polarisations.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"

-- ---- orbitals: 3d (modes 0-9) and 4f (modes 10-23), spin up on even and spin down on odd modes --
local NF, NB = 24, 0
local d_up, d_dn, f_up, f_dn = {}, {}, {}, {}
for m = 0, 4 do d_up[#d_up + 1] = 2 * m; d_dn[#d_dn + 1] = 2 * m + 1 end
for m = 0, 6 do f_up[#f_up + 1] = 10 + 2 * m; f_dn[#f_dn + 1] = 11 + 2 * m end

-- ---- parameters (eV, of the size of the atomic values) -----------------------------------------
local F2ff, F4ff, F6ff = 10.0, 6.3, 4.5
local F2df, F4df, G1df, G3df, G5df = 5.9, 2.7, 4.2, 2.5, 1.8
local zeta_4f, zeta_3d = 0.087, 7.44
-- F0 chosen so that the average interactions (U_ff, U_df) are 0: they only shift the spectrum.
local F0ff = (4 / 195) * F2ff + (2 / 143) * F4ff + (100 / 5577) * F6ff
local F0df = (3 / 70) * G1df + (2 / 105) * G3df + (5 / 231) * G5df

-- ---- operators ---------------------------------------------------------------------------------
local Hff = NewOperator("U", NF, f_up, f_dn, {F0ff, F2ff, F4ff, F6ff})
local Hdf = NewOperator("U", NF, d_up, d_dn, f_up, f_dn, {F0df, F2df, F4df}, {G1df, G3df, G5df})
local Hso = zeta_4f * NewOperator("ldots", NF, f_up, f_dn) + zeta_3d * NewOperator("ldots", NF, d_up, d_dn)
local H = Hff + Hdf + Hso
local Hjj = Hso
local J2 = NewOperator("Jsqr", NF, f_up, f_dn)

local T = {}
for k, q in ipairs({-1, 0, 1}) do T[k] = NewOperator("CF", NF, f_up, f_dn, d_up, d_dn, {{1, q, 1}}) end

-- ---- the 4f1 levels ----------------------------------------------------------------------------
local restrictions = {NF, NB, {"111111111100000000000000", 10, 10}, {"000000000011111111111111", 1, 1}}
local states = Eigensystem(H, restrictions, 14)
local levels = {}
for k, psi in ipairs(states) do levels[k] = {E = psi * (H * psi), J2 = psi * (J2 * psi)} end
local splitting = levels[7].E - levels[6].E
print(string.format("4f1: J(J+1) = %.6f (x6) and %.6f (x8), splitting %.10f eV = %.6f zeta_4f",
                    levels[1].J2, levels[14].J2, splitting, splitting / zeta_4f))
local ground = {}
for k = 1, 6 do ground[k] = states[k] end

-- ---- the levels of 3d9 4f2 reached from J = 5/2, counted from the determinants -------------------
-- M_J of a spin orbital: m_l + m_s (spin up on even modes); the states of 3d9 4f2 by 2 M_J.
local twoM = {}
for i = 0, NF - 1 do
  local l, first = (i < 10) and 2 or 3, (i < 10) and 0 or 10
  local m = math.floor((i - first) / 2) - l
  twoM[i] = 2 * m + (((i - first) % 2 == 0) and 1 or -1)
end
local count = {}
for hole = 0, 9 do
  for a = 10, NF - 1 do
    for b = a + 1, NF - 1 do
      local M = twoM[a] + twoM[b]
      for i = 0, 9 do if i ~= hole then M = M + twoM[i] end end
      count[M] = (count[M] or 0) + 1
    end
  end
end
local function levelsOfJ(twoJ) return (count[twoJ] or 0) - (count[twoJ + 2] or 0) end
local reachable = levelsOfJ(3) + levelsOfJ(5) + levelsOfJ(7)
print(string.format("levels of 3d9 4f2 with J = 3/2, 5/2, 7/2: %d, %d, %d", levelsOfJ(3), levelsOfJ(5), levelsOfJ(7)))

-- ---- spectra -----------------------------------------------------------------------------------
-- Lines and edges from the poles of every (T, psi) pair: distinct energies with weight, and the
-- weight below and above the largest gap (between M5 and M4).
local function analyse(S, G)
  local poles = {}
  for k = 1, #G do
    local P = ResponseFunction.ToTable(ResponseFunction.ChangeType(G[k], "ListOfPoles"))
    for i = 2, #P[1] do poles[#poles + 1] = {e = P[1][i], w = P[2][i - 1]} end
  end
  table.sort(poles, function(a, b) return a.e < b.e end)
  local lines, last = 0, -math.huge
  local cut, gap = nil, 0
  for i, p in ipairs(poles) do
    if p.w > 1e-10 then
      if p.e - last > 1e-6 then lines = lines + 1 end
      last = p.e
    end
    if i > 1 and p.e - poles[i - 1].e > gap then gap, cut = p.e - poles[i - 1].e, 0.5 * (p.e + poles[i - 1].e) end
  end
  local M5, total = 0, 0
  for _, p in ipairs(poles) do
    total = total + p.w
    if p.e < cut then M5 = M5 + p.w end
  end
  return {lines = lines, branching = M5 / total, total = total / #ground, cut = cut}
end

local NE, Gamma = 3000, 0.3
local XAS, G = CreateSpectra(H, T, ground, {{"NE", NE}, {"Gamma", Gamma}})
local R = analyse(XAS, G)
print(string.format("integrated absorption per ground state %.10f (39/7 = %.10f)", R.total, 39 / 7))
print(string.format("lines %d, levels reached by the dipole rule %d", R.lines, reachable))
print(string.format("branching M5/(M4+M5) = %.6f", R.branching))

local window = {{"NE", NE}, {"Gamma", Gamma}, {"Emin", XAS.Emin[1]}, {"Emax", XAS.Emax[1]}}
local XASjj, Gjj = CreateSpectra(Hjj, T, ground, window)
local Rjj = analyse(XASjj, Gjj)
print(string.format("interactions off: branching %.10f, jj limit 25/39 = %.10f", Rjj.branching, 25 / 39))

-- ---- table -------------------------------------------------------------------------------------
local weights = {}
for k = 1, #T * #ground do weights[k] = 1 / (#T * #ground) end
local iso = Spectra.ToTable(-1 / math.pi * Spectra.Broaden(Spectra.Sum(XAS, weights), 0.2, 0))[1]
local isojj = Spectra.ToTable(-1 / math.pi * Spectra.Broaden(Spectra.Sum(XASjj, weights), 0.2, 0))[1]
local file = dir .. "/Ce_M45_XAS.dat"
local f = assert(io.open(file, "w"))
f:write("# energy_eV XAS XAS_jj\n")
for i, p in ipairs(iso) do
  f:write(string.format("%12.6f %14.8e %14.8e\n", p[1], Complex.Im(p[2]), Complex.Im(isojj[i][2])))
end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
CeM45 = {levels = levels, splitting = splitting, zeta_4f = zeta_4f, zeta_3d = zeta_3d,
         reachable = reachable, levelsOfJ = levelsOfJ, R = R, Rjj = Rjj, XAS = XAS, XASjj = XASjj,
         file = file, NE = NE}
