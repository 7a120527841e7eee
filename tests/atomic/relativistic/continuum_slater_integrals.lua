-- Tobrek.CreateContinuumSlaterIntegrals: the argument forms, the kappas they use, the shape of the
-- result and the refusals.
local T = require "testing"
local IF = InterpolatingFunction

local r, y = {}, {s = {}, p = {}, zero = {}, c1 = {}, c2 = {}}
for j = 0, 299 do
  local x = (j + 0.5) * 0.05
  r[#r + 1] = x
  y.s[#r] = 2 * x * math.exp(-x)
  y.p[#r] = x * x * math.exp(-x / 2) / (2 * math.sqrt(6))
  y.zero[#r] = 0
  y.c1[#r] = math.sin(0.9 * x) * math.exp(-0.05 * x)
  y.c2[#r] = math.sin(1.4 * x) * math.exp(-0.05 * x)
end
local S, P, Z, C1, C2 = IF.Spline(r, y.s), IF.Spline(r, y.p), IF.Spline(r, y.zero), IF.Spline(r, y.c1),
  IF.Spline(r, y.c2)

-- l = {0, 1} and l_c = 2 are the kappas (-1, -2) and -3: the continuum tuples of (-1, -2, -3)
-- hold the one record (2, 0, 1, 1) with k = 1 only, and the relativistic form with those kappas
-- and zero small components gives the same number.
local ls = {0, 1}
local nonrel = Tobrek.CreateContinuumSlaterIntegrals({S, P}, ls, {C1, C2}, 2)
T.check(ls[1] == 0 and ls[2] == 1 and #ls == 2, "the l list comes back unchanged")
T.check(#nonrel == 2, "one entry per continuum function")
local kappas = {-1, -2}
local rel = Tobrek.CreateContinuumSlaterIntegrals({S, P}, {Z, Z}, kappas, {C1, C2}, {Z, Z}, -3)
T.check(kappas[1] == -1 and kappas[2] == -2 and #kappas == 2, "the kappa list comes back unchanged")
for o = 1, 2 do
  T.check(#nonrel[o] == 1 and #nonrel[o][1] == 1, "entry %d: one record of one multipole", o)
  T.check(#rel[o] == 1 and #rel[o][1] == 1, "relativistic entry %d: one record of one multipole", o)
  local v = rel[o][1][1]
  T.check(math.abs(v) > 1e-4, "entry %d is not trivially zero", o)
  T.near(nonrel[o][1][1], v, 1e-13 * math.abs(v), "non-relativistic = relativistic, entry " .. o)
end
T.check(math.abs(rel[1][1][1] - rel[2][1][1]) > 1e-6, "the entries follow their continuum functions")
-- Small components of the continuum wave and of bound shell 1 (its partner m) change the number.
local withSmall = Tobrek.CreateContinuumSlaterIntegrals({S, P}, {Z, S}, kappas, {C1}, {C2}, -3)
T.check(#withSmall == 1 and math.abs(withSmall[1][1][1] - rel[1][1][1]) > 1e-8, "small components take part")

-- A single bound shell admits no tuple (i < j impossible): every entry is an empty list.
local single = Tobrek.CreateContinuumSlaterIntegrals({S}, {0}, {C1, C2}, 0)
T.check(#single == 2 and #single[1] == 0 and #single[2] == 0, "one bound shell: empty entries")

-- Refusals.
local name = "Error in LuaCreateContinuumSlaterIntegrals: "
-- The argument count keeps its fixed text; the other checks name the script function.
local script = "Error in Tobrek.CreateContinuumSlaterIntegrals: "
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S}, {0}, {C1}, 0, 1) end,
  name .. "4 or 6 arguments expected; got 5")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S}, {0}, {C1}) end,
  name .. "4 or 6 arguments expected; got 3")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {0}, {C1}, 0) end,
  script .. "1 kappas for 2 bound functions")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {Z}, {-1, -2}, {C1}, {Z}, -1) end,
  script .. "1 small components for 2 large components of the bound shells")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {Z, Z}, {-1, -2}, {C1, C2}, {Z}, -1) end,
  script .. "1 small components for 2 large components of the continuum functions")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {0, -1}, {C1}, 0) end,
  script .. "the angular momentum l = -1 of bound shell 2 is not from 0 to 32766")
T.fails(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {Z, Z}, {-1, 0}, {C1}, {Z}, -1) end,
  script .. "the kappa of bound shell 2 is 0")
T.failsWith(function() return Tobrek.CreateContinuumSlaterIntegrals({S, 3}, {0, 1}, {C1}, 0) end,
  "element 2 of the radial-function list is no InterpolatingFunction_Type")
local short = IF.Spline({0.025, 0.075, 0.125}, {0, 1, 0})
T.failsWith(function() return Tobrek.CreateContinuumSlaterIntegrals({S, P}, {0, 1}, {short}, 0) end,
  "continuum function 1 does not cover the grid")
