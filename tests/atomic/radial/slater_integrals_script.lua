-- GetSlaterIntegrals: the four routes on hydrogenic radial functions, the keys of the table, the
-- options table, and the argument errors.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

-- Hydrogenic P = r R on r = 0, 0.1, ..., 30.
local r, y, S1s, S2s, S2p, Szero = H.grid(300, 0.1)

-- One list of cubic splines: the kernel scheme on 3 Gauss points per interval.
local F = GetSlaterIntegrals({"1s", "2p"}, {S1s, S2p})
T.near(F["1s 1s 1s 1s"][0], 5 / 8, 1e-4 * 5 / 8, "F0(1s,1s) closed form")
T.near(F["2p 2p 2p 2p"][2], 45 / 512, 1e-4 * 45 / 512, "F2(2p,2p) closed form")
T.near(F["1s 1s 1s 1s"][0], 0.6250154086, 1e-9, "F0(1s,1s) of the rule")
T.near(F["2p 2p 2p 2p"][2], 0.0878962132, 1e-9, "F2(2p,2p) of the rule")
T.check(F["2p 2p 2p 2p"][1] == nil, "inner tables are keyed by k")
-- G1(1s, 2p) under all eight keys of its class
local G = F["1s 2p 2p 1s"][1]
T.check(G ~= nil and G > 0, "exchange integral")
for _, key in ipairs({"2p 2p 1s 1s", "1s 1s 2p 2p", "2p 1s 1s 2p"}) do
  T.check(F[key][1] == G, "key " .. key)
end
-- The options table is not counted; Nweights does not change cubic splines.
local W = GetSlaterIntegrals({"1s", "2p"}, {S1s, S2p}, {{"Nweights", 30}})
T.check(W["1s 2p 1s 2p"][0] == F["1s 2p 1s 2p"][0], "Nweights leaves cubic splines alone")

-- Keys of a two-s-function record: (0, 1, 0, 1) gives 1s 2s 1s 2s and 2s 1s 2s 1s.
local S = GetSlaterIntegrals({"1s", "2s"}, {S1s, S2s})
local direct = S["1s 2s 1s 2s"]
T.check(direct[0] ~= nil and next(direct, next(direct)) == nil, "only k = 0")
T.check(S["2s 1s 2s 1s"][0] == direct[0], "coordinates exchanged")
S["1s 2s 1s 2s"][0] = 99
T.check(S["2s 1s 2s 1s"][0] ~= 99, "each key holds a table of its own")
local keys = 0
for _ in pairs(S) do keys = keys + 1 end
T.check(keys == 16, "1s and 2s give all sixteen keys, got %d", keys)

-- Two lists of cubic splines with zero small components: tabulated on the grid of the first
-- large component with the cell weights (a midpoint rule on every second point).
local R = GetSlaterIntegrals({"1s"}, {S1s}, {Szero})
T.near(R["1s 1s 1s 1s"][0], 0.6268692547, 1e-9, "F0(1s,1s) of the tabulated route")

-- The same functions as cubic B-splines: the pair tables of the B-spline basis.
local B1s, B2p, Bzero = IF.BSpline(r, y.s1, 3), IF.BSpline(r, y.p2, 3), IF.BSpline(r, y.zero, 3)
local BF = GetSlaterIntegrals({"1s", "2p"}, {B1s, B2p}, {{"Nweights", 20}})
T.near(BF["1s 1s 1s 1s"][0], 5 / 8, 2e-5, "F0(1s,1s) of B-splines")
T.near(BF["2p 2p 2p 2p"][0], 93 / 512, 2e-5, "F0(2p,2p) of B-splines")
T.near(BF["2p 2p 2p 2p"][2], 45 / 512, 2e-5, "F2(2p,2p) of B-splines")
local BR = GetSlaterIntegrals({"1s", "2p"}, {B1s, B2p}, {Bzero, Bzero})
for key, values in pairs(BF) do
  for k, v in pairs(values) do
    T.near(BR[key][k], v, 1e-12 * math.abs(v) + 1e-15, "two-list B-spline route, " .. key .. " k = " .. k)
  end
end
for key in pairs(BR) do T.check(BF[key] ~= nil, "no extra key " .. key) end
-- Fewer quadrature points change the B-spline values a little.
local coarse = GetSlaterIntegrals({"1s"}, {B1s}, {{"Nweights", 2}})
T.check(coarse["1s 1s 1s 1s"][0] ~= BF["1s 1s 1s 1s"][0], "Nweights reaches the B-spline tables")

local Bshort = IF.BSpline({0, 1, 2, 3, 4, 5}, {0, 1, 2, 1, 0.5, 0}, 3)
-- More B-splines than names: only the named ones take part (one kappa each).
local firstOnly = GetSlaterIntegrals({"1s"}, {B1s, B2p, Bshort})
T.check(firstOnly["1s 1s 1s 1s"][0] == GetSlaterIntegrals({"1s"}, {B1s})["1s 1s 1s 1s"][0], "named B-splines only")
local relFirst = GetSlaterIntegrals({"1s"}, {B1s, B2p}, {Bzero, S1s})
T.near(relFirst["1s 1s 1s 1s"][0], BF["1s 1s 1s 1s"][0], 1e-12, "named relativistic B-splines only")

-- The B-spline routes take only B-splines of one degree and one knot vector.
T.fails(function() return GetSlaterIntegrals({"1s", "2p"}, {B1s, S2p}) end,
        "Error in LuaGetSlaterIntegrals: function 2 of the function list is a CubicSpline, but the first function is a "
          .. "BSpline; B-splines and other functions cannot be mixed")
T.fails(function() return GetSlaterIntegrals({"1s", "2p"}, {S1s, B2p}) end,
        "Error in LuaGetSlaterIntegrals: function 2 of the function list is a BSpline, but the first function is a "
          .. "CubicSpline; B-splines and other functions cannot be mixed")
T.fails(function() return GetSlaterIntegrals({"1s"}, {B1s}, {Szero}) end,
        "Error in LuaGetSlaterIntegrals: function 1 of the small-component list is a CubicSpline, but the first "
          .. "function is a BSpline; B-splines and other functions cannot be mixed")
T.fails(function() return GetSlaterIntegrals({"1s", "2p"}, {B1s, Bshort}) end,
        "Error in LuaGetSlaterIntegrals: B-spline 2 of the function list has another degree or knot vector than the "
          .. "first function; all B-splines must share them")
T.fails(function() return GetSlaterIntegrals({"1s"}, {B1s}, {{"Nweights", 0}}) end,
        "Error in LuaGetSlaterIntegrals: Nweights must be at least 1 for B-spline functions")

-- Three names and four functions: a warning, then the first three only.
local four = GetSlaterIntegrals({"1s", "2s", "2p"}, {S1s, S2s, S2p, S1s})
T.check(four["2p 2p 2p 2p"] ~= nil and four["1s 2s 1s 2s"][0] == S["2s 1s 2s 1s"][0], "first three functions")

-- Empty lists give an empty table (an empty last table is taken for an options table).
T.check(next(GetSlaterIntegrals({}, {}, {{"Nweights", 20}})) == nil, "empty names and functions")

-- Errors, word for word.
T.fails(function() return GetSlaterIntegrals({"1s"}) end, "Error in LuaGetSlaterIntegrals: 2 or 3 arguments expected; got 1")
T.fails(function() return GetSlaterIntegrals({"1s"}, {}) end, "Error in LuaGetSlaterIntegrals: 2 or 3 arguments expected; got 1")
T.fails(function() return GetSlaterIntegrals({"1s", "2s"}, {S1s}) end,
        "Errorr: LuaGetSlaterIntegrals number of basis funs (1) < number of indices (2)\n")
T.fails(function() return GetSlaterIntegrals({"1s"}, {S1s}, {S1s, S2s}) end,
        "Error in LuaGetSlaterIntegrals: number of functions small part (2) != large part (1)\n")
T.failsWith(function() return GetSlaterIntegrals({"1s"}, {3}) end, "InterpolatingFunction_Type expected")
T.failsWith(function() return GetSlaterIntegrals({"1s"}, 3) end, "table expected")
T.failsWith(function() return GetSlaterIntegrals({"1s"}, {S1s}, {{"Nweight", 3}}) end, "Nweight")
print("GetSlaterIntegrals fine")
