-- Tobrek.AtomicHartreeFock: shapes of the results, hydrogen, and the settings it refuses.
local function expectError(pattern, f, ...)
  local ok, msg = pcall(f, ...)
  if ok then error("no error, expected " .. pattern) end
  if not string.find(tostring(msg), pattern, 1, true) then error("wrong error: " .. tostring(msg)) end
end

local orbitals, energies = Tobrek.AtomicHartreeFock("He")
assert(#orbitals == 1 and #energies == 1)
assert(#orbitals[1] == 97 and #energies[1] == 97)
for i = 2, 97 do assert(energies[1][i] >= energies[1][i - 1]) end
assert(math.abs(energies[1][1] + 0.91795) < 1e-4, energies[1][1])
local s = orbitals[1][1]
assert(s(0) == 0)

local oH, eH = Tobrek.AtomicHartreeFock("H", {{"Precision", 1e-10}})
assert(math.abs(eH[1][1] + 0.5) < 1e-8, eH[1][1])

local oHe3 = Tobrek.AtomicHartreeFock("He", {{"lMax", 2}, {"Precision", 1e-4}})
assert(#oHe3 == 3 and #oHe3[3] == 97)

expectError("Atom not found", Tobrek.AtomicHartreeFock, "ne")
-- The message names the atoms there are.
for _, symbol in ipairs({"ne", "Ni", "", "Sc"}) do
  local ok, message = pcall(Tobrek.AtomicHartreeFock, symbol)
  assert(not ok and message == "Error in Tobrek.AtomicHartreeFock: Atom not found (\"" .. symbol .. "\"): the " ..
         "atoms are H to Ca, named by their symbols (case-sensitive): H, He, Li, Be, B, C, N, O, F, Ne, Na, Mg, Al, " ..
         "Si, P, S, Cl, Ar, K and Ca", message)
end
expectError("Error in Tobrek.AtomicHartreeFock", Tobrek.AtomicHartreeFock, "ne")
expectError("lMax", Tobrek.AtomicHartreeFock, "B", {{"lMax", 0}})
expectError("N_DIIS", Tobrek.AtomicHartreeFock, "He", {{"N_DIIS", 0}})
expectError("Grid_hMax", Tobrek.AtomicHartreeFock, "He", {{"Grid_hMax", 0}})
expectError("Grid_hMax", Tobrek.AtomicHartreeFock, "He", {{"Grid_scale", -1}})
expectError("Grid_m", Tobrek.AtomicHartreeFock, "He", {{"Grid_m", -1}})
expectError("too few B-splines", Tobrek.AtomicHartreeFock, "Be",
  {{"BSpline_degree", 1}, {"Grid_R", 1}, {"Grid_hMax", 1}, {"Grid_m", 0}, {"Grid_scale", 1}})
