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
-- A DIIS history beyond memory is refused before the first iteration instead of filling it.
expectError("Error in Tobrek.AtomicHartreeFock: N_DIIS = 4294967295 keeps a history of Fock matrices (1 of 97 x 97 " ..
            "per iteration) that would need 646582 GB, more than the", Tobrek.AtomicHartreeFock, "He",
            {{"N_DIIS", 4294967295}, {"Grid_R", 30}})
-- Grids whose matrices cannot fit in any memory are refused before the knots are laid: Grid_m = 12
-- (53642 B-splines) had the run ended by the system, Grid_m = 30 asked for a list of 4e10 knots.
for _, c in ipairs({
  {{{"Grid_m", 20}}, "Grid_m = 20, Grid_hMax = 0.375 and Grid_R = 30 holds about 2.49e+07 B-splines"},
  {{{"Grid_m", 30}}, "Grid_m = 30, Grid_hMax = 0.375 and Grid_R = 30 holds about 3.99e+10 B-splines"},
  {{{"Grid_hMax", 3e-5}}, "Grid_m = 3, Grid_hMax = 3e-05 and Grid_R = 30 holds about 9.83e+05 B-splines"},
  {{{"Grid_R", 3.5e5}}, "Grid_m = 3, Grid_hMax = 0.375 and Grid_R = 350000 holds about 9.33e+05 B-splines"},
}) do
  expectError("Error in Tobrek.AtomicHartreeFock: the grid of " .. c[2] .. ", whose matrices would need",
              Tobrek.AtomicHartreeFock, "He", c[1])
  expectError("GB of memory of this machine: take a smaller Grid_m, a larger Grid_hMax or a smaller Grid_R",
              Tobrek.AtomicHartreeFock, "He", c[1])
end
expectError("Grid_hMax", Tobrek.AtomicHartreeFock, "He", {{"Grid_hMax", 0}})
expectError("Grid_hMax", Tobrek.AtomicHartreeFock, "He", {{"Grid_scale", -1}})
expectError("Grid_m", Tobrek.AtomicHartreeFock, "He", {{"Grid_m", -1}})
expectError("too few B-splines", Tobrek.AtomicHartreeFock, "Be",
  {{"BSpline_degree", 1}, {"Grid_R", 1}, {"Grid_hMax", 1}, {"Grid_m", 0}, {"Grid_scale", 1}})

-- A box the script sets is the box solved. Hydrogen in a hard sphere of radius 2 bohr has its 2s
-- of the free atom (node at r = 2) as ground state: -1/8 Hartree exactly. A box inside the growing
-- first knots (which reach 3.3 bohr at the default steps) used to be solved as that larger
-- box: -0.451 for radius 2, 14.75 (the 0.5-bohr box) for radius 0.1. The growing steps now end at
-- their first knot at or beyond the box, less than one Grid_hMax beyond it: a larger sphere has the
-- lower energy, so the energy lies between those of the spheres of R and R + Grid_hMax.
local function groundState(options)
  table.insert(options, {"Precision", 1e-10})
  local _, e = Tobrek.AtomicHartreeFock("H", options)
  return e[1][1]
end
local eBox = groundState({{"Grid_R", 2}, {"Grid_hMax", 0.05}})
assert(math.abs(eBox + 0.125) < 1e-9, eBox)
local eWider = groundState({{"Grid_R", 2.375}, {"Grid_hMax", 0.05}})
for _, c in ipairs({
  {{{"Grid_R", 2}}, eWider, -0.125},                                  -- growing steps to 3.3 bohr
  {{{"Grid_R", 1}, {"Grid_m", 6}, {"Grid_hMax", 0.05}}, 1.5, 2.4},    -- E(1 bohr) = 2.374
  {{{"Grid_R", 0.1}, {"Grid_m", 6}, {"Grid_hMax", 0.01}}, 300, math.pi ^ 2 / (2 * 0.1 ^ 2)},
  {{{"Grid_R", 0.1}, {"Grid_m", 7}, {"Grid_hMax", 0.0007}}, 400, math.pi ^ 2 / (2 * 0.1 ^ 2)},
  {{{"Grid_R", 15}, {"Grid_hMax", 2}}, -0.5 - 1e-9, -0.5 + 1e-9},     -- coarse steps, the free atom
}) do
  local e = groundState(c[1])
  assert(e > c[2] and e < c[3], string.format("Grid_R = %g: %.12g not in (%.12g, %.12g)", c[1][1][2], e, c[2], c[3]))
end
-- Only a box inside the first equal steps of 2^-Grid_m, longer than Grid_hMax, cannot end there:
-- the advice names the Grid_m that fits (0.1 bohr: 7 steps of 1/64 end at 0.109).
expectError("Error in Tobrek.AtomicHartreeFock: Grid_R = 0.1 lies inside the first knots of the grid, which already "
            .. "reach 0.125 (steps of 2^-Grid_m = 0.125, longer than Grid_hMax = 0.01): take Grid_m = 6 or a larger "
            .. "Grid_R", Tobrek.AtomicHartreeFock, "H", {{"Grid_R", 0.1}, {"Grid_hMax", 0.01}})
expectError("Grid_R = 1e-09 lies inside the first knots of the grid, which already reach 0.125 (steps of 2^-Grid_m = " ..
            "0.125, longer than Grid_hMax = 1e-12): take a larger Grid_R", Tobrek.AtomicHartreeFock, "H",
            {{"Grid_R", 1e-9}, {"Grid_hMax", 1e-12}})
-- The constant steps end at the first knot at or beyond Grid_R: less than one Grid_hMax more.
local _, eBox4 = Tobrek.AtomicHartreeFock("H", {{"Grid_R", 4}})
assert(eBox4[1][1] > -0.5 and eBox4[1][1] < -0.48, eBox4[1][1])

-- The default box is widened where its wall would cost more than the precision allows, and the
-- diffuse 4s of Ca reaches beyond 15 bohr: its orbital energies come to the Hartree-Fock limit (of
-- runs widened to 1e-12 of the total energy; on the plain 15-bohr box they lay up to 1.7e-4 above
-- it). Coarse outer steps keep it fast and move no energy by 1e-7.
local oCa, eCa = Tobrek.AtomicHartreeFock("Ca", {{"Grid_hMax", 8}, {"lMax", 1}, {"Precision", 1e-10}})
local caLimits = {{1, 1, -149.363725918}, {1, 2, -16.822744231}, {1, 3, -2.245375936}, {1, 4, -0.195529626},
                  {2, 1, -13.629269163}, {2, 2, -1.340706873}}
for _, c in ipairs(caLimits) do
  assert(math.abs(eCa[c[1]][c[2]] - c[3]) < 3e-7, string.format("Ca orbital %d of l = %d: %.9f", c[2], c[1] - 1,
    eCa[c[1]][c[2]]))
end
local tail = oCa[1][4](20)
assert(tail == tail and math.abs(tail) > 1e-4, tail)
-- A box the script sets is kept: Li's 2s then stays 1e-5 above its limit.
local _, eLi = Tobrek.AtomicHartreeFock("Li", {{"Grid_R", 45}, {"Precision", 1e-10}})
local _, eLiWide = Tobrek.AtomicHartreeFock("Li", {{"Precision", 1e-10}})
assert(math.abs(eLiWide[1][2] + 0.196322797) < 1e-8, eLiWide[1][2])
assert(eLi[1][2] > eLiWide[1][2] + 5e-6, eLi[1][2])
