-- Eigensystem from scripts: the forms of its arguments, the spectra of models with closed-form
-- energies, dense and iterative paths, shift schemes, Hermiticity test and repair, and the checks
-- of arguments and options.
local testing = require "testing"
local failsWith, near, sameOperator = testing.failsWith, testing.near, testing.sameOperator
Verbosity(0)

local function energy(H, psi) return psi * (H * psi) end
local function variance(H, psi)
  local h = H * psi
  return h * h - (psi * h) ^ 2
end
local function orthonormal(list, tol)
  for i = 1, #list do
    for j = 1, #list do
      near(list[i] * list[j], i == j and 1 or 0, tol, "overlap " .. i .. " " .. j)
    end
  end
end

-- ---- two-site Hubbard model, t = 1, U = 4: the whole two-electron spectrum ---------------------
local function n(NF, i) return NewOperator("n", NF, i, i) end
local T = NewOperator(4, 0, {{0, -2, -1}, {2, -0, -1}, {1, -3, -1}, {3, -1, -1}})
local U = n(4, 0) * n(4, 1) + n(4, 2) * n(4, 3)
local H = T + 4 * U
local R = {4, 0, {"1111", 2, 2}}
local exact = {-0.8284271247461903, 0, 0, 0, 4, 4.82842712474619}

local dense = Eigensystem(H, R, 6)
assert(type(dense) == "table" and #dense == 6)
for i = 1, 6 do near(energy(H, dense[i]), exact[i], 1e-12, "dense state " .. i) end
orthonormal(dense, 1e-12)

-- The iterative path (every basis above the dense border) and both shift schemes agree.
for _, opts in ipairs({{{"DenseBorder", 1}}, {{"DenseBorder", 1}, {"ShiftScheme", "None"}},
                       {{"DenseBorder", 1}, {"ShiftScheme", "Automatic"}}, {{"shiftscheme", "None"}}}) do
  local states = Eigensystem(H, R, 6, opts)
  for i = 1, 6 do near(energy(H, states[i]), exact[i], 1e-10, "iterative state " .. i) end
  orthonormal(states, 1e-10)
end

-- One state: a value, not a table; normalised; its variance vanishes.
local g = Eigensystem(H, R, 1)
assert(type(g) == "userdata")
near(g * g, 1, 1e-12, "norm")
near(energy(H, g), exact[1], 1e-12, "ground state")
assert(math.abs(variance(H, g)) < 1e-12)

-- ---- start functions: replaced in place, nothing returned ---------------------------------------
-- A start block of exact eigenstates passes the variance test at once and comes back unchanged.
local exactStart = Eigensystem(H, R, 2)[2]
Eigensystem(H, exactStart)
near(energy(H, exactStart), exact[2], 1e-12, "exact start function kept")
local a, b = dense[5] + dense[1], dense[2] + 0.5 * dense[6]
local results = {Eigensystem(H, a)}
assert(#results == 0)
near(energy(H, a), exact[1], 1e-10, "start function replaced by the ground state")
near(a * a, 1, 1e-12, "replaced start function normalised")
local list = {dense[1] + dense[2], dense[3] - dense[5]}
assert(select("#", Eigensystem(H, list, {{"DenseBorder", 1}})) == 0)
near(energy(H, list[1]), exact[1], 1e-10, "list member 1")
near(energy(H, list[2]), exact[2], 1e-10, "list member 2")
orthonormal(list, 1e-10)
-- The third argument of the start-function forms is not read.
local c = dense[2] + 0.5 * dense[1]
Eigensystem(H, c, "ignored", {{"Zero", 1e-10}})
near(energy(H, c), exact[1], 1e-10, "four-argument start form")

-- ---- spinless ring of six sites with three particles: E0 = -4 on the dense path -----------------
local ring = NewOperator(6, 0, {})
for i = 0, 5 do
  local j = (i + 1) % 6
  ring = ring + NewOperator(6, 0, {{i, -j, -1}, {j, -i, -1}})
end
local r0 = Eigensystem(ring, {6, 0, {"111111", 3, 3}}, 1)
near(energy(ring, r0), -4, 1e-12, "ring ground state")
-- The variance bounds the distance to the exact eigenvalue.
local rough = Eigensystem(ring, {6, 0, {"111000", 2, 2}, {"000111", 1, 1}}, 1)
local e, v = energy(ring, rough), variance(ring, rough)
-- (rounding can leave the variance a hair below zero, where sqrt would be complex)
assert(e + 4 <= math.sqrt(math.max(v, 0)) + 1e-12 and e > -4 - 1e-12)
-- Without basis expansion the result stays within the given determinants and lies between the
-- exact ground state and the start energy.
local fixed = Eigensystem(ring, {6, 0, {"111000", 2, 2}, {"000111", 1, 1}}, 1)
local determinants = fixed.N
Eigensystem(ring, fixed, {{"ExpandBasis", false}})
assert(fixed.N == determinants)
near(energy(ring, fixed), e, 1e-10, "fixed-basis solve in the space of the start function")

-- ---- Hermiticity ------------------------------------------------------------------------------
-- A non-Hermitian term below Zero is repaired in place; the script sees the symmetrised operator.
local skew = H + NewOperator(4, 0, {{0, -2, 1e-8}})
Eigensystem(skew, R, 1)
assert(sameOperator(skew, H + NewOperator(4, 0, {{0, -2, 0.5e-8}, {2, -0, 0.5e-8}}), 1e-20))
local bad = H + NewOperator(4, 0, {{0, -2, 0.5}})
failsWith(Eigensystem, "Eigensystem called with an operator that is not Hermitian\n", bad, R, 1)
assert(sameOperator(bad, H + NewOperator(4, 0, {{0, -2, 0.5}})))

-- ---- argument and option checks ----------------------------------------------------------------
failsWith(Eigensystem, "Error Eigensystem called with 0 arguments, 1, 2, 3 or 4 expected\n")
failsWith(Eigensystem, "Error Eigensystem called with 5 arguments, 1, 2, 3 or 4 expected\n", H, a, 3, {}, 5)
failsWith(Eigensystem, "Need a thrid argument how many eigenstates should be calculated\n", H, R)
failsWith(Eigensystem, "Function with name \"" .. a.Name .. "\" is at position 1 and 3\n", H, {a, b, a})
failsWith(Eigensystem, "Wavefunction_Type", H, {a, 3})
failsWith(Eigensystem, "Operator_Type", 3, R, 1)
failsWith(Eigensystem, "Error Eigensystem called with a single argument", 3)
-- The state count reads as every integer of a script does.
for _, c in ipairs({{0, "0"}, {1.5, "1.5"}, {0 / 0, "nan"}, {math.huge, "inf"}, {2 ^ 20 + 1, "1048577"}}) do
  failsWith(Eigensystem, "Error in Eigensystem: the number of eigenstates should be an integer from 1 to 1048576, got "
            .. c[2], H, R, c[1])
end
failsWith(Eigensystem, "NKrylovStart (600) must not exceed NKrylovMax (500)", H, R, 1, {{"NKrylovStart", 600}})
failsWith(Eigensystem, "NBitsKey must lie between 1 and 30, 0 given", H, R, 1, {{"NBitsKey", 0}})
failsWith(Eigensystem, "NBitsKey must lie between 1 and 30, 40 given", H, R, 1, {{"NBitsKey", 40}})
failsWith(Eigensystem, "Zero must be a finite number", H, R, 1, {{"Zero", -1}})
-- Zero far above 1 let random start functions pass as eigenstates (energies between the levels).
for _, z in ipairs({1.5, 1e6}) do
  failsWith(Eigensystem, "Error Eigensystem: Zero must not exceed 1", H, R, 1, {{"Zero", z}})
  failsWith(Eigensystem, "Error Eigensystem: Zero must not exceed 1", H, R, 2, {{"Zero", z}, {"DenseBorder", 0}})
end
near(energy(H, Eigensystem(H, R, 1, {{"Zero", 1}})), exact[1], 1e-8, "Zero 1")
failsWith(Eigensystem, "Unrecognized option", H, R, 1, {{"Dense", 1}})
failsWith(Eigensystem, "an empty list of start functions", H, {})
failsWith(Eigensystem, "fermion and 0 boson modes", H, {6, 0, {"111111", 3, 3}}, 1)
-- A failed call leaves the start functions as they were.
local before = energy(H, b)
failsWith(Eigensystem, "NKrylovStart", H, {b}, {{"NKrylovStart", 600}})
near(energy(H, b), before, 0, "start function untouched by a refused call")
print("Eigensystem script checks passed")
