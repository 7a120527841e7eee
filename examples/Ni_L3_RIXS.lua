-- Resonant inelastic X-ray scattering (RIXS) at the Ni L3 edge of NiO, with the fluorescence
-- yield, in the charge-transfer cluster of NiO_cluster.lua.
--
-- A photon of energy w excites a 2p electron into the 3d shell (absorption operator T_in, the
-- dipole operator d^+ p); the core hole decays by emission of a photon (operator T_out^+, which
-- fills the 2p hole from the 3d shell). CreateResonantSpectra takes the absorption operators and
-- the emission operators as they act, so the emission operator is passed as the adjoint of the
-- dipole operator: ConjugateTranspose(T). For every incident energy it gives the spectrum over the
-- energy loss E_final - E0: the d-d excitations of Ni2+ (3T2 near 10Dq ~ 1.1 eV, 3T1 and the
-- singlets near 1.7-3 eV) and the charge-transfer excitations further up.
--
-- The fluorescence yield Y(w) = sum_f |<f|T_out^+ G(w) T_in|psi>|^2 is the RIXS intensity
-- integrated over the energy loss; CreateFluorescenceYield takes (H, T_in, T_out^+, psi),
-- the Hamiltonian once (intermediate and final states share it here).
--
-- Polarisations: incoming and outgoing x, y and z, summed (an isotropic average up to a factor).
--
-- Run: korvan examples/Ni_L3_RIXS.lua [output directory]   (default .)
-- Writes Ni_L3_RIXS_map.dat (rows energy loss, columns incident energy; header: loss_eV, then one
-- column per incident energy) and Ni_L3_RIXS_yield.dat (columns incident_energy_eV, yield,
-- integrated_RIXS). All energies in eV.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"
local here = debug.getinfo(1, "S").source:gsub("^@", ""):gsub("[^/]*$", "")
local C = dofile(here .. "NiO_cluster.lua")

local psi = C.groundStates()[1]
local H = C.Hfinal
local Tin = {C.Tx, C.Ty, C.Tz}
local Tout = {ConjugateTranspose(C.Tx), ConjugateTranspose(C.Ty), ConjugateTranspose(C.Tz)}

-- Incident energies across the L3 edge (grid 1, Gamma1 the full width of the core hole) and
-- energy losses (grid 2, Gamma2 the resolution).
local w1, w2, NW, Gamma1 = 850, 858, 32, 0.6
local l1, l2, NL, Gamma2 = -1, 22, 920, 0.15
local RIXS = CreateResonantSpectra(H, H, Tin, Tout, psi,
                                   {{"Emin1", w1}, {"Emax1", w2}, {"NE1", NW}, {"Gamma1", Gamma1},
                                    {"Emin2", l1}, {"Emax2", l2}, {"NE2", NL}, {"Gamma2", Gamma2}})
-- Spectra in the order psi, T_in, T_out, incident energy (the last runs fastest).
local per = NW + 1
local function index(a, b, i) return ((a - 1) * #Tout + (b - 1)) * per + i end

local Y = CreateFluorescenceYield(H, Tin, Tout, psi, {{"Emin", w1}, {"Emax", w2}, {"NE", NW}, {"Gamma", Gamma1},
                                                     {"NTri", 400}})
-- Yields in the order T_in, psi, T_out.
local yieldTable = Spectra.ToTable(Y)

-- ---- the map: intensity -Im S / pi summed over the polarisations -------------------------------
local tables = Spectra.ToTable(RIXS)
local map = {}
for k = 1, NL + 1 do map[k] = {} for i = 1, per do map[k][i] = 0 end end
local yield, integrated, energies = {}, {}, {}
for i = 1, per do
  yield[i], integrated[i] = 0, 0
  for a = 1, #Tin do
    for b = 1, #Tout do
      local s = index(a, b, i)
      energies[i] = RIXS.ResonantEnergy[s]
      integrated[i] = integrated[i] + RIXS.Integral[s]
      yield[i] = yield[i] + Complex.Re(yieldTable[(a - 1) * #Tout + b][i][2])
      for k = 1, NL + 1 do map[k][i] = map[k][i] - Complex.Im(tables[s][k][2]) / math.pi end
    end
  end
end

local mapFile = dir .. "/Ni_L3_RIXS_map.dat"
local f = assert(io.open(mapFile, "w"))
f:write("# loss_eV")
for i = 1, per do f:write(string.format(" w=%.3f", energies[i])) end
f:write("\n")
for k = 1, NL + 1 do
  f:write(string.format("%10.5f", tables[1][k][1]))
  for i = 1, per do f:write(string.format(" %.6e", map[k][i])) end
  f:write("\n")
end
f:close()

local yieldFile = dir .. "/Ni_L3_RIXS_yield.dat"
f = assert(io.open(yieldFile, "w"))
f:write("# incident_energy_eV yield integrated_RIXS\n")
for i = 1, per do f:write(string.format("%10.5f %.10e %.10e\n", energies[i], yield[i], integrated[i])) end
f:close()
-- The check: at every incident energy the yield is the RIXS intensity integrated over the loss.
local top, worst = 1, 0
for i = 1, per do
  if yield[i] > yield[top] then top = i end
  worst = math.max(worst, math.abs(yield[i] - integrated[i]))
end
print(string.format("largest yield %.6f at the incident energy %.3f eV", yield[top], energies[top]))
print(string.format("yield - integrated RIXS: at most %.1e of the largest yield over the %d incident energies",
                    worst / yield[top], per))
print("tables written to " .. mapFile .. " and " .. yieldFile)

-- Results for scripts that run this one.
RIXSExample = {RIXS = RIXS, Y = Y, yield = yield, integrated = integrated, energies = energies, map = map,
               per = per, NL = NL, mapFile = mapFile, yieldFile = yieldFile}
