-- The warnings of CreateSpectra on standard error, one per call, where the spectrum is not what the
-- call suggests: weight outside the window Emin .. Emax (the window named holds it), and a chain
-- that ends at NTri while its spectrum still changes. None where the result is what was asked
-- for; standard output is the same with or without them.
local testing = require "testing"
local check = testing.check

-- A Hubbard ring's electron addition and removal: the addition spectrum lies at positive energies
-- relative to the ground state, the removal one at negative.
local prelude = [[
local rings = require "hubbard_ring"
local L = 6
local H = rings.ring(L, 4.0, 0)
local psi = Eigensystem(H, rings.sector(L, L / 2, L / 2), 1)
local add, remove = NewOperator("Cr", 2 * L, 0), NewOperator("An", 2 * L, 1)
local function case(name, ...)
  io.stderr:write("case " .. name .. "\n")
  local G = CreateSpectra(H, ...)
  local t = Spectra.ToTable(G)[1]
  print(name, #t)
end
]]

-- The standard error of each case, by name.
local function cases(code)
  return testing.standardErrorByCase(prelude .. code)
end

local warnings = cases([[
case("lanczos", add, psi, {{"DenseBorder", 0}, {"NE", 400}})
case("dense", add, psi, {{"NE", 400}})
case("ntri", add, psi, {{"DenseBorder", 0}, {"NE", 400}, {"NTri", 6}})
case("ntriDense", add, psi, {{"NE", 400}, {"NTri", 6}})
case("exhausted", NewOperator("Number", 2 * L, 0, 0), psi, {{"DenseBorder", 0}, {"NTri", 400}})
case("cutLanczos", add, psi, {{"DenseBorder", 0}, {"Emin", -10}, {"Emax", 2}, {"Gamma", 0.4}})
case("cutDense", add, psi, {{"Emin", -10}, {"Emax", 2}, {"Gamma", 0.4}})
case("two", {add, remove}, psi, {{"DenseBorder", 0}, {"Emin", 0}, {"Emax", 20}, {"NTri", 5}})
case("wide", {add, remove}, psi, {{"DenseBorder", 0}, {"Emin", -30}, {"Emax", 30}})
case("edgeLanczos", NewOperator("Number", 2 * L, 0, 0), psi, {{"DenseBorder", 0}, {"Emin", 0}, {"Emax", 20}})
case("edgeDense", NewOperator("Number", 2 * L, 0, 0), psi, {{"Emin", 0}, {"Emax", 20}})
case("zeroLanczos", add, 0 * psi, {{"DenseBorder", 0}, {"NE", 40}})
case("emptyDense", add, NewWavefunction(2 * L, 0, {}), {{"NE", 40}})
case("zeroInList", add, {psi, 0 * psi}, {{"DenseBorder", 0}, {"NE", 400}})
case("annihilated", NewOperator("An", 2 * L, 0) * NewOperator("An", 2 * L, 0), psi, {{"NE", 40}})
]])
-- Converged chains on a window that holds the spectrum, and the dense method, say nothing; so does a
-- window that starts at the elastic pole (half the weight of the density's spectrum lies at 0,
-- its energy a difference of two equal energies).
for _, name in ipairs({"lanczos", "dense", "ntriDense", "exhausted", "wide", "edgeLanczos", "edgeDense"}) do
  check(warnings[name] == "", "%s: %q", name, tostring(warnings[name]))
end

local number = "[-+%d.e]+"
local position = "^warning: [^\n]-:%d+: "
-- A state of norm 0 gives zero spectra that look like a forbidden transition: said, naming the
-- state; an operator that annihilates a state is physics (a forbidden transition) and says nothing.
check(warnings.annihilated == "", "%q", warnings.annihilated)
for name, text in pairs({zeroLanczos = "wave function 1 has norm 0 %(all its coefficients are 0%)",
                         emptyDense = "wave function 1 has norm 0 %(it holds no determinant%)",
                         zeroInList = "wave function 2 has norm 0 %(all its coefficients are 0%)"}) do
  check(warnings[name]:match(position .. "CreateSpectra: " .. text .. "; its spectra are zero\n$"), "%s: %q", name,
        warnings[name])
end
check(warnings.ntri:match(position .. "CreateSpectra: the chain ended at NTri = 6 while its spectrum still changed by " ..
                          number .. " of its maximum between the last two levels; a larger NTri gives the converged " ..
                          "spectrum\n$"), "%q", warnings.ntri)

local windows = {}
for _, name in ipairs({"cutLanczos", "cutDense"}) do
  local share, lo, hi = warnings[name]:match(position .. "CreateSpectra: (" .. number .. ")%% of the spectral weight " ..
                                             "lies outside Emin .. Emax = %-10 .. 2; Emin = (" .. number ..
                                             ") and Emax = (" .. number .. ") would hold it\n$")
  check(share, "%s: %q", name, warnings[name])
  -- The whole addition spectrum lies above 2 (the charge gap of the ring at U = 4 is larger).
  check(tonumber(share) > 99 and tonumber(lo) == -10 and tonumber(hi) > 2, "%s: %s %s %s", name, share, lo, hi)
  windows[name] = {lo, hi}
end

-- Two chains: one warning for the call, naming how many of them and the worst.
check(warnings.two:match(position .. "CreateSpectra: %d+%.?%d*%% of the spectral weight lies outside Emin .. Emax = 0 .. " ..
                         "20 %(spectrum 2%); Emin = " .. number .. " and Emax = 20 would hold it\n"), "%q", warnings.two)
check(warnings.two:match("\nwarning: [^\n]-:%d+: CreateSpectra: 2 of the 2 chains ended at NTri = 5 while their " ..
                         "spectra still changed by up to " .. number .. " of their maximum %(chain %d%) between the " ..
                         "last two levels; a larger NTri gives the converged spectra\n$"), "%q", warnings.two)

-- The window the warning names holds the weight: the same call on it says nothing, and prints
-- what the call on the cut window printed (standard output does not carry the warnings).
local again, out = cases(string.format([[
case("cutLanczos", add, psi, {{"DenseBorder", 0}, {"Emin", %s}, {"Emax", %s}, {"Gamma", 0.4}})
case("cutDense", add, psi, {{"Emin", %s}, {"Emax", %s}, {"Gamma", 0.4}})
]], windows.cutLanczos[1], windows.cutLanczos[2], windows.cutDense[1], windows.cutDense[2]))
check(again.cutLanczos == "" and again.cutDense == "", "%q %q", again.cutLanczos, again.cutDense)
print("create_spectra_warnings done")
