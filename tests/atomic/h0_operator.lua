-- NewOperator("H0"): construction on Hartree-Fock orbitals and the inputs it refuses.
local function expectError(pattern, f, ...)
  local ok, msg = pcall(f, ...)
  if ok then error("no error, expected " .. pattern) end
  if not string.find(tostring(msg), pattern, 1, true) then error("wrong error: " .. tostring(msg)) end
end

local orbitals = Tobrek.AtomicHartreeFock("He")
local s = orbitals[1][1]
local H0 = NewOperator("H0", 2, 2, {{0}, {1}}, {s})
assert(type(H0) == "userdata")
-- <1s|h|1s> = E - e(1s) for helium: both electrons in 1s, E = 2 h + J, e = h + J.
local psi = NewWavefunction(2, 0, {{"11", 1}})
local h = psi * H0 * psi
assert(math.abs(h - 2 * (-2.8616800 + 0.9179556)) < 1e-4, h)

expectError("two mode lists per shell", NewOperator, "H0", 2, 2, {{0}, {1}, {0}}, {s})
expectError("same odd length", NewOperator, "H0", 4, 2, {{0, 1, 2}, {3}}, {s})
expectError("radial functions for", NewOperator, "H0", 4, 2, {{0}, {1}, {2}, {3}}, {s})
expectError("not a B-spline", NewOperator, "H0", 2, 2, {{0}, {1}}, {{}})
local other = Tobrek.AtomicHartreeFock("Li")[1][1]
expectError("other knots", NewOperator, "H0", 4, 2, {{0}, {1}, {2}, {3}}, {s, other})
