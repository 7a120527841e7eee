-- The warnings of CreateSpectra with the option Tensor, by the dense block pole list and by the
-- block chain: weight of a diagonal spectrum G_kk outside Emin .. Emax (numbered in the list of
-- all n^2 spectra), and a block chain that ends at NTri while its spectra still change. None
-- where the result is what was asked for; standard output does not carry them.
local testing = require "testing"
local check = testing.check

-- A Hubbard ring's electron addition (poles above the ground state) and removal (below) in one
-- block: G_11 is the addition spectrum, G_22 the removal one.
local prelude = [[
local rings = require "hubbard_ring"
local L = 6
local H = rings.ring(L, 4.0, 0)
local psi = Eigensystem(H, rings.sector(L, L / 2, L / 2), 1)
local T = {NewOperator("Cr", 2 * L, 0), NewOperator("An", 2 * L, 1)}
local function case(name, options)
  io.stderr:write("case " .. name .. "\n")
  options[#options + 1] = {"Tensor", true}
  local G = CreateSpectra(H, T, psi, options)
  print(name, #Spectra.ToTable(G))
end
]]

local function cases(code)
  return testing.standardErrorByCase(prelude .. code)
end

local warnings = cases([[
case("lanczos", {{"DenseBorder", 0}, {"NE", 400}})
case("dense", {{"NE", 400}})
case("ntri", {{"DenseBorder", 0}, {"NE", 400}, {"NTri", 3}})
case("ntriDense", {{"NE", 400}, {"NTri", 3}})
case("cutLanczos", {{"DenseBorder", 0}, {"Emin", 0}, {"Emax", 20}, {"Gamma", 0.4}})
case("cutDense", {{"Emin", 0}, {"Emax", 20}, {"Gamma", 0.4}})
case("wideLanczos", {{"DenseBorder", 0}, {"Emin", -30}, {"Emax", 30}})
case("wideDense", {{"Emin", -30}, {"Emax", 30}})
]])
for _, name in ipairs({"lanczos", "dense", "ntriDense", "wideLanczos", "wideDense"}) do
  check(warnings[name] == "", "%s: %q", name, tostring(warnings[name]))
end

local number = "[-+%d.e]+"
local position = "^warning: [^\n]-:%d+: "
check(warnings.ntri:match(position .. "CreateSpectra: the chain ended at NTri = 3 while its spectrum still changed by " ..
                          number .. " of its maximum between the last two levels; a larger NTri gives the converged " ..
                          "spectrum\n$"), "%q", warnings.ntri)

-- Half of the removal spectrum G_22 (spectrum 4 of the four) lies below 0; the addition one is inside.
local windows = {}
for _, name in ipairs({"cutLanczos", "cutDense"}) do
  local share, lo, hi = warnings[name]:match(position .. "CreateSpectra: (" .. number .. ")%% of the spectral weight " ..
                                             "lies outside Emin .. Emax = 0 .. 20 %(spectrum 4%); Emin = (" .. number ..
                                             ") and Emax = (" .. number .. ") would hold it\n$")
  check(share, "%s: %q", name, warnings[name])
  check(tonumber(share) > 10 and tonumber(lo) < 0 and tonumber(hi) == 20, "%s: %s %s %s", name, share, lo, hi)
  windows[name] = {lo, hi}
end

-- The window named holds the weight.
local again = cases(string.format([[
case("cutLanczos", {{"DenseBorder", 0}, {"Emin", %s}, {"Emax", %s}, {"Gamma", 0.4}})
case("cutDense", {{"Emin", %s}, {"Emax", %s}, {"Gamma", 0.4}})
]], windows.cutLanczos[1], windows.cutLanczos[2], windows.cutDense[1], windows.cutDense[2]))
check(again.cutLanczos == "" and again.cutDense == "", "%q %q", again.cutLanczos, again.cutDense)
print("create_spectra_tensor_warnings done")
