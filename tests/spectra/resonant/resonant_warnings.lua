-- The warnings of CreateResonantSpectra and CreateFluorescenceYield on standard error, one line
-- per kind and call: weight of the (final-state) spectra outside Emin2 .. Emax2, by the dense and
-- the Lanczos method; an intermediate chain ended at NTri1 or final chains ended at NTri2 while
-- their spectra still changed; the yield's chain ended at NTri likewise. None where the result
-- is what was asked for; standard output does not carry them.
local testing = require "testing"
local check = testing.check

-- A Hubbard ring: an electron added to orbital 0 and taken out of it again. The final states
-- include the ground state (the elastic line at 0) and excitations above it.
local prelude = [[
local rings = require "hubbard_ring"
local L = 6
local H = rings.ring(L, 4.0, 0)
local psi = Eigensystem(H, rings.sector(L, L / 2, L / 2), 1)
local add, remove = NewOperator("Cr", 2 * L, 0), NewOperator("An", 2 * L, 0)
local resonance = {{"Emin1", 0}, {"Emax1", 8}, {"NE1", 3}, {"Gamma1", 1}, {"NE2", 200}}
local function case(name, options)
  io.stderr:write("case " .. name .. "\n")
  local all = {}
  for _, o in ipairs(resonance) do all[#all + 1] = o end
  for _, o in ipairs(options) do all[#all + 1] = o end
  local S = CreateResonantSpectra(H, H, add, remove, psi, all)
  print(name, S.N)
end
-- Tobrek.ResonantSpectrum with the constant self-energy -i/2 (as Gamma1 = 1): rows for more
-- intermediate eigenstates than the chain can have, one value per resonance energy.
local function selfEnergy(name, options)
  io.stderr:write("case " .. name .. "\n")
  local all = {}
  for _, o in ipairs(resonance) do all[#all + 1] = o end
  for _, o in ipairs(options) do all[#all + 1] = o end
  local sigma = {}
  for r = 1, 500 do sigma[r] = {} for w = 1, 4 do sigma[r][w] = Complex.New(0, -0.5) end end
  local S = Tobrek.ResonantSpectrum(H, H, add, remove, psi, sigma, all)
  print(name, S.N)
end
-- The three functions on a state of norm 0.
local function zeroState(name, state)
  io.stderr:write("case " .. name .. "\n")
  local sigma = {}
  for r = 1, 500 do sigma[r] = {} for w = 1, 4 do sigma[r][w] = Complex.New(0, -0.5) end end
  local all = {{"DenseBorder", 0}}
  for _, o in ipairs(resonance) do all[#all + 1] = o end
  local S = CreateResonantSpectra(H, H, add, remove, state, all)
  local R = Tobrek.ResonantSpectrum(H, H, add, remove, state, sigma, resonance)
  local Y = CreateFluorescenceYield(H, add, {remove}, state, {{"NE", 200}})
  print(name, S.N, R.N, Y.N, S.Integral[1], R.Integral[1], Y.Integral[1])
end
local function yield(name, options)
  io.stderr:write("case " .. name .. "\n")
  local Y = CreateFluorescenceYield(H, add, {remove, NewOperator("An", 2 * L, 2)}, psi, options)
  print(name, Y.N)
end
]]

local function cases(code)
  return testing.standardErrorByCase(prelude .. code)
end

local warnings = cases([[
case("lanczos", {{"DenseBorder", 0}})
case("dense", {})
case("ntri1", {{"DenseBorder", 0}, {"NTri1", 3}})
case("ntri2", {{"DenseBorder", 0}, {"NTri2", 3}})
case("ntriDense", {{"NTri1", 3}, {"NTri2", 3}})
case("cutLanczos", {{"DenseBorder", 0}, {"Emin2", 1}, {"Emax2", 40}, {"Gamma2", 0.2}, {"NTri2", 400}})
case("cutDense", {{"Emin2", 1}, {"Emax2", 40}, {"Gamma2", 0.2}, {"NTri2", 400}})
case("wideLanczos", {{"DenseBorder", 0}, {"Emin2", -5}, {"Emax2", 60}})
case("wideDense", {{"Emin2", -5}, {"Emax2", 60}})
yield("yield", {{"NE", 200}})
selfEnergy("se", {})
selfEnergy("seNTri2", {{"NTri2", 3}})
selfEnergy("seCut", {{"Emin2", 1}, {"Emax2", 40}, {"Gamma2", 0.2}, {"NTri2", 400}})
yield("yieldNTri", {{"NE", 200}, {"NTri", 3}})
yield("yieldCut", {{"NE", 200}, {"Emin", 0}, {"Emax", 1}})
zeroState("zero", {psi, 0 * psi})
]])
-- A window of the resonance energies inside the edge, and a yield on part of its range, are
-- what such calls ask for: nothing said.
for _, name in ipairs({"lanczos", "dense", "ntriDense", "wideLanczos", "wideDense", "yield", "yieldCut", "se"}) do
  check(warnings[name] == "", "%s: %q", name, tostring(warnings[name]))
end

local number = "[-+%d.e]+"
local position = "warning: [^\n]-:%d+: "
for _, fn in ipairs({"CreateResonantSpectra", "ResonantSpectrum", "CreateFluorescenceYield"}) do
  check(warnings.zero:find(position .. fn .. ": wave function 2 has norm 0 %(all its coefficients are 0%); its " ..
                           "spectra are zero\n"), "%s: %q", fn, warnings.zero)
end
-- One intermediate chain (one psi, one T1); four final chains (the resonance energies).
check(warnings.ntri1:match("^" .. position .. "CreateResonantSpectra: the chain ended at NTri1 = 3 while its spectrum " ..
                           "still changed by " .. number .. " of its maximum between the last two levels; a larger " ..
                           "NTri1 gives the converged spectrum\n"), "%q", warnings.ntri1)
check(not warnings.ntri1:find("NTri2"), "%q", warnings.ntri1)
check(warnings.ntri2:match("^" .. position .. "CreateResonantSpectra: %d of the 4 chains ended at NTri2 = 3 while " ..
                           "their spectra still changed by up to " .. number .. " of their maximum %(chain %d%) " ..
                           "between the last two levels; a larger NTri2 gives the converged spectra\n$"),
      "%q", warnings.ntri2)
check(warnings.yieldNTri:match("^" .. position .. "CreateFluorescenceYield: the chain ended at NTri = 3 while its " ..
                               "spectrum still changed by " .. number .. " of its maximum between the last two " ..
                               "levels; a larger NTri gives the converged spectrum\n$"), "%q", warnings.yieldNTri)

-- The self-energy form judges its final chains as CreateResonantSpectra does.
check(warnings.seNTri2:match("^" .. position .. "ResonantSpectrum: %d of the 4 chains ended at NTri2 = 3 while " ..
                             "their spectra still changed by up to " .. number .. " of their maximum %(chain %d%) " ..
                             "between the last two levels; a larger NTri2 gives the converged spectra\n$"),
      "%q", warnings.seNTri2)

-- The elastic line at 0 lies below Emin2 = 1 in all four spectra.
local windows = {}
for _, name in ipairs({"cutLanczos", "cutDense", "seCut"}) do
  local fn = name == "seCut" and "ResonantSpectrum" or "CreateResonantSpectra"
  local share, lo, hi = warnings[name]:match("^" .. position .. fn .. ": (" .. number .. ")%% of the " ..
                                             "spectral weight lies outside Emin .. Emax = 1 .. 40 %(spectrum %d, " ..
                                             "and 3 more of the 4 spectra%); Emin = (" .. number .. ") and Emax = (" ..
                                             number .. ") would hold it\n$")
  check(share, "%s: %q", name, warnings[name])
  check(tonumber(share) > 0.1 and tonumber(lo) < 0 and tonumber(hi) == 40, "%s: %s %s %s", name, share, lo, hi)
  windows[name] = {lo, hi}
end
local again = cases(string.format([[
case("cutLanczos", {{"DenseBorder", 0}, {"Emin2", %s}, {"Emax2", %s}, {"Gamma2", 0.2}, {"NTri2", 400}})
case("cutDense", {{"Emin2", %s}, {"Emax2", %s}, {"Gamma2", 0.2}, {"NTri2", 400}})
selfEnergy("seCut", {{"Emin2", %s}, {"Emax2", %s}, {"Gamma2", 0.2}, {"NTri2", 400}})
]], windows.cutLanczos[1], windows.cutLanczos[2], windows.cutDense[1], windows.cutDense[2], windows.seCut[1],
   windows.seCut[2]))
check(again.cutLanczos == "" and again.cutDense == "" and again.seCut == "", "%q %q %q", again.cutLanczos,
      again.cutDense, again.seCut)
print("resonant_warnings done")
