-- Tobrek.HF, Tobrek.Slater, Tobrek.HFSC and Tobrek.HFMatrix.
local function expectError(pattern, f, ...)
  local ok, msg = pcall(f, ...)
  if ok then error("no error, expected " .. pattern) end
  if not string.find(tostring(msg), pattern, 1, true) then error("wrong error: " .. tostring(msg)) end
end

local e, knots = Tobrek.HF(0, 1, 2, 0)
assert(math.abs(e[1] + 0.5) < 1e-10, e[1])
assert(math.abs(e[2] + 0.125) < 2e-5, e[2])
for i = 1, 8 do assert(knots[i] == 0) end
assert(#e == #knots - 10)
expectError("number expected", Tobrek.HF, "x", 1, 2, 0)

local orbitals = Tobrek.AtomicHartreeFock("He", {{"Precision", 1e-4}})
local s1, s2 = orbitals[1][1], orbitals[1][2]
local F0, G0 = Tobrek.Slater(s1, s1, 0)
assert(F0 == G0 and F0 > 1 and F0 < 2, F0)
local J, K = Tobrek.Slater(s1, s2, 0)
assert(J > K, J)
local li = Tobrek.AtomicHartreeFock("Li", {{"Precision", 1e-4}})[1][1]
expectError("different knots", Tobrek.Slater, s1, li, 0)
expectError("InterpolatingFunction_Type", Tobrek.Slater, s1, 3, 0)

local E, C = Tobrek.HFSC(2, 0, 2, 30, 0)
assert(#E == 3 and #C == 3 and #C[1] == #E[1] * #E[1])
expectError("Z must be at least 1", Tobrek.HFSC, 0, 0, 1, 30, 0)
expectError("R must be positive", Tobrek.HFSC, 2, 0, 1, -1, 0)

assert(Tobrek.HFMatrix(1, 2, 3) == 3)
assert(Tobrek.HFMatrix() == nil)

-- Tobrek.TestHF prints its report and hands back its last argument; it takes only two B-spline
-- functions on one knot vector.
local small = Tobrek.AtomicHartreeFock("He", {{"Grid_R", 16}, {"Grid_hMax", 2}, {"Precision", 1e-4}})
local a, b = small[1][1], small[1][2]
assert(Tobrek.TestHF(a, b) == b)
expectError("InterpolatingFunction_Type", Tobrek.TestHF, a, 3)
expectError("Error in Tobrek.TestHF: the two functions lie on different knots", Tobrek.TestHF, a, s1)
expectError("Error in Tobrek.TestHF: argument 1 is not a B-spline function", Tobrek.TestHF,
  InterpolatingFunction.Spline({0, 1, 2}, {0, 1, 4}), a)
