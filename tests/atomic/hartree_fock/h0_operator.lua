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

-- One spline standing alone is the list of that spline; index lists must be tables.
local T = require "testing"
T.check(T.sameOperator(NewOperator("H0", 2, 2, {{0}, {1}}, s), H0), "single spline")
expectError("index list 2 is a number, a list of mode numbers expected", NewOperator, "H0", 2, 2, {{0}, 1}, {s})
-- The checks name what the script called (they named the native LuaOperatorNewAtomicH0).
T.fails(function() return NewOperator("H0", 4, 2, {{0}, {1}, {2}, {3}}, {s}) end,
  'Error in NewOperator("H0",...): 1 radial functions for 2 shells')
T.fails(function() return NewOperator("H0", 2, 2, {{0}, {5}}, {s}) end,
  'Error in NewOperator("H0",...): mode numbers must lie in 0 .. 1')
-- A mode named twice doubled its elements ({{0}, {0}} gave 2 e(1s) on mode 0).
for _, c in ipairs({{2, {{0}, {0}}, {s}, 0, 1, 2}, {4, {{0}, {1}, {2}, {1}}, {s, s}, 1, 2, 4},
                    {6, {{0, 1, 2}, {3, 4, 5}, {5}, {0}}, {s, s}, 5, 2, 3}, {2, {{1, 1, 1}, {0, 0, 0}}, {s}, 1, 1, 1}}) do
  T.fails(function() return NewOperator("H0", c[1], 2, c[2], c[3]) end, string.format('Error in NewOperator("H0",...): '
    .. 'mode %d appears twice in the index lists (lists %d and %d)', c[4], c[5], c[6]))
end

-- Two s shells on one knot sequence: both hops X -> Y and Y -> X carry the same element, for each spin.
local li = Tobrek.AtomicHartreeFock("Li")[1]
local Hli = NewOperator("H0", 4, 3, {{0}, {1}, {2}, {3}}, {li[1], li[2]})
local function det(bits) return NewWavefunction(4, 0, {{bits, 1}}) end
local forward, backward = det("1000") * Hli * det("0010"), det("0010") * Hli * det("1000")
T.check(math.abs(forward) > 1e-3, "1s-2s element %g", forward)
T.near(forward, backward, 1e-12 * math.abs(forward), "both orders")
T.near(det("0100") * Hli * det("0001"), forward, 1e-12 * math.abs(forward), "spin up")
T.near(det("1000") * Hli * det("0001"), 0, 1e-14, "no spin flip")

-- Shells of l = 0 and l = 2 only (the l = 1 group is empty): the s shell keeps its element, the
-- five sub-states of each spin of the d shell share one element, above the s one by the
-- centrifugal barrier.
local Hsd = NewOperator("H0", 12, 2, {{0}, {1}, {2, 3, 4, 5, 6}, {7, 8, 9, 10, 11}}, {s, s})
local function one(k) local bits = {} for i = 0, 11 do bits[i + 1] = i == k and "1" or "0" end return NewWavefunction(12, 0, {{table.concat(bits), 1}}) end
local hs = one(0) * Hsd * one(0)
T.near(hs, NewWavefunction(2, 0, {{"10", 1}}) * H0 * NewWavefunction(2, 0, {{"10", 1}}), 1e-12, "s element")
local hd = one(2) * Hsd * one(2)
T.check(hd > hs, "d element %g above s element %g", hd, hs)
for k = 3, 11 do T.near(one(k) * Hsd * one(k), hd, 1e-12 * math.abs(hd), "d sub-state") end
T.near(one(0) * Hsd * one(2), 0, 1e-14, "no s-d element")
print("ok")
