-- Radial functions from tables with NaN or infinite numbers, repeated radii or a grid out of order:
-- each is refused with an error naming the function instead of giving a function that is NaN
-- everywhere. The same points in another order still give the same spline. Counts that cannot fit
-- in memory are refused before anything is allocated.
local T = require "testing"
local IF, G = InterpolatingFunction, GaussianRadialFunction
local nan, inf = 0 / 0, math.huge

local cases = {
  {IF.Spline, {{0, nan, 2}, {0, 1, 2}}, "Error in SplineInterpolate: the points must be finite numbers, got x = nan, y = 1"},
  {IF.Spline, {{0, 1, 2}, {0, nan, 2}}, "Error in SplineInterpolate: the points must be finite numbers, got x = 1, y = nan"},
  {IF.Spline, {{0, 1, inf}, {0, 1, 2}}, "Error in SplineInterpolate: the points must be finite numbers, got x = inf, y = 2"},
  {IF.Spline, {{0, 1, 1, 2}, {0, 1, 1, 2}}, "Error in SplineInterpolate: the points need distinct x values, x = 1 appears twice"},
  {IF.Spline, {{0, 1, 2}, {0, 1, 2}, nan, 1}, "Error in SplineInterpolate: the end derivatives must be finite, got nan and 1"},
  {IF.HermiteCSpline, {{0, 2, 2}, {0, 1, 2}}, "Error in HermiteCSpline: the points need distinct x values, x = 2 appears twice"},
  {IF.HermiteCSpline, {{0, 1}, {0, 1}, {0, -inf}},
   "Error in HermiteCSpline: the points must be finite numbers, got x = 1, y = 1, slope -inf"},
  {IF.BSpline, {{0, 1, nan, 3}, {0, 1, 2, 3}, 1},
   "Error in InterpolatingFunction.BSpline: the points must be finite numbers, got x = nan, y = 2"},
  {IF.BSpline, {{0, 1, 2, 3}, {0, 1, 2}, 1},
   "Error in InterpolatingFunction.BSpline: the tables of x values (4) and y values (3) need one length"},
  {G.NewGaussianRadialFunction, {0, {1, nan}, {1, 2}},
   "Error in NewGaussianRadialFunction: amplitude nan and width 2 of primitive 2 must be finite"},
  {G.NewGaussianRadialFunction, {0, {1}, {inf}},
   "Error in NewGaussianRadialFunction: amplitude 1 and width inf of primitive 1 must be finite"},
  {Tobrek.BSpline, {{0, 1, nan, 3, 4}}, "Error in Tobrek.BSpline: point 3 is nan, not a finite number"},
  {Tobrek.BSpline, {{0, 2, 1, 3, 4}}, "Error in Tobrek.BSpline: the points must not decrease, point 3 (1) lies below point 2 (2)"},
}
for _, case in ipairs(cases) do T.fails(case[1], case[3], table.unpack(case[2])) end

local g = G.NewGaussianRadialFunction(0, {1, 0.2}, {0.5, 0.5})
-- Every way into a Gaussian radial function is checked as the constructor is: NaN or infinite
-- amplitudes and widths (from an index, the amplitude or width lists, a factor) made it NaN at every
-- radius, and a negative width w made exp(-w r^2) grow without bound. The function is left as it was.
local negative = "the widths are the exponents w of exp(-w r^2), at least 0"
for _, c in ipairs({
  {function() return G.NewGaussianRadialFunction(0, {1, 2}, {0.5, -0.5}) end,
   "Error in NewGaussianRadialFunction: the width -0.5 of primitive 2 is negative; " .. negative},
  {function() g[1] = {1, -2} end, "Error in GaussianRadialFunction: the width -2 of primitive 1 is negative; " .. negative},
  {function() g[3] = {nan, 1} end, "Error in GaussianRadialFunction: amplitude nan and width 1 of primitive 3 must be finite"},
  {function() g.widths = {1, -1} end,
   "Error in GaussianRadialFunction: the width -1 of primitive 2 is negative; " .. negative},
  {function() g.widths = {1, inf} end,
   "Error in GaussianRadialFunction: amplitude 0.2 and width inf of primitive 2 must be finite"},
  {function() g.amplitudes = {1, nan} end,
   "Error in GaussianRadialFunction: amplitude nan and width 0.5 of primitive 2 must be finite"},
  {function() return g * nan end, "Error in GaussianRadialFunction * x: amplitude nan and width 0.5 of primitive 1 must be finite"},
  {function() return inf * g end, "Error in GaussianRadialFunction * x: amplitude inf and width 0.5 of primitive 1 must be finite"},
  {function() return g / 0 end, "Error in GaussianRadialFunction / x: amplitude inf and width 0.5 of primitive 1 must be finite"},
}) do
  T.fails(c[1], c[2])
end
T.check(g.N == 2 and g.amplitudes[2] == 0.2 and g.widths[2] == 0.5, "refused changes leave the function alone")
T.near(G.NewGaussianRadialFunction(0, {2}, {0})(3), 2, 0, "width 0: the constant")
T.fails(G.ToInterpolationTimesR, "Error in ToInterpolationTimesR: grid point 2 is nan, not a finite radius", g, {0, nan, 1})
T.fails(G.ToInterpolationTimesR,
        "Error in ToInterpolationTimesR: the grid must increase, point 3 (1) does not lie beyond point 2 (2)", g, {0, 2, 1})
-- R(r) = sum a_j exp(-w_j r^2); the spline holds r R(r) on the grid points.
local P = G.ToInterpolationTimesR(g, {0, 0.5, 1, 2})
T.near(P(1), 1.2 * math.exp(-0.5), 1e-14, "r R(r) at r = 1")

local P1s = IF.Spline({0, 1, 2, 3}, {0, 0.7, 0.5, 0.2})
T.fails(GetMultipoleBesselIntegral, "Error in GetMultipoleBesselIntegral: the momentum q must be finite, got nan", nan, 0, P1s, P1s)
T.fails(GetMultipoleBesselIntegral, "Error in GetMultipoleBesselIntegral: the momentum q must be finite, got inf", inf, 0, P1s, P1s)
-- j_0(0) = 1: the q = 0 Bessel integral is the plain overlap.
T.near(GetMultipoleBesselIntegral(0, 0, P1s, P1s), GetMultipoleIntegral(0, P1s, P1s), 1e-12, "j0 at q = 0")

-- The points are sorted by x before the fit: any order gives the same spline.
local a = IF.Spline({0, 1, 2, 3}, {0, 1, 4, 9})
local b = IF.Spline({2, 0, 3, 1}, {4, 0, 9, 1})
for _, x in ipairs({0.3, 1.5, 2.9}) do T.near(a(x), b(x), 1e-15, "spline at " .. x) end

-- The charge and the count of Tobrek.HF are integers, even though the fixed grid ignores them.
T.fails(Tobrek.HF, "Error in HF: argument #2 should be an integer from 0 to 4294967295, got 1.5", 0, 1.5, 2, 0)
T.fails(Tobrek.HF, "Error in HF: argument #3 should be an integer from 0 to 4294967295, got nan", 0, 1, nan, 0)

-- A quadrature beyond memory is refused by name instead of failing in the allocator.
local rs, ps = {}, {}
for i = 0, 20 do rs[#rs + 1] = 0.5 * i; ps[#ps + 1] = 2 * (0.5 * i) * math.exp(-0.5 * i) end
local B1s = IF.BSpline(rs, ps, 3)
T.near(GetSlaterIntegrals({"1s"}, {B1s}, {{"Nweights", 8}})["1s 1s 1s 1s"][0], 5 / 8, 0.05, "F0(1s,1s) of hydrogen")
-- A name without a shell letter used to drop its shell and return the rest (or an empty table).
for _, names in ipairs({{"1x"}, {"1s", "2y"}, {"X_6a", "1s"}, {""}}) do
  local bad = names[1]:find("[spdfg]") and 2 or 1
  local fs = {}
  for i = 1, #names do fs[i] = B1s end
  T.fails(GetSlaterIntegrals, string.format("Error in LuaGetSlaterIntegrals: orbital name %d (\"%s\") holds none of the "
          .. "shell letters s, p, d, f, g", bad, names[bad]), names, fs)
end
T.near(GetSlaterIntegrals({"Fe_3d", "2p_3/2"}, {B1s, B1s})["Fe_3d Fe_3d Fe_3d Fe_3d"][4], GetSlaterIntegrals({"3d"},
       {B1s})["3d 3d 3d 3d"][4], 1e-14, "prefixed and j names keep their shell letters")
T.failsWith(GetSlaterIntegrals, "Error in LuaGetSlaterIntegrals: a quadrature of 4000000000 points on each of 24 knot "
            .. "intervals would need", {"1s"}, {B1s}, {{"Nweights", 4000000000}})

-- Arithmetic fits a new spline through the samples of products, quotients, powers and
-- compositions: one sample that is no finite number made the whole function NaN (the product of
-- two hydrogen 1s functions on grids of 20 and 15 bohr had a NaN norm). Such samples are refused
-- by name; on grids of one extent the norm is 1.
local function hydrogen1s(step, count)
  local r, p = {}, {}
  for i = 0, count do r[#r + 1] = i * step; p[#p + 1] = 2 * (i * step) * math.exp(-i * step) end
  return IF.Spline(r, p)
end
local long, short, sameExtent = hydrogen1s(0.1, 200), hydrogen1s(0.15, 100), hydrogen1s(0.125, 160)
T.near(IF.Integrate(long * sameExtent), 1, 1e-3, "norm of 1s on two grids of one extent")
local ramp = IF.Spline({0, 1, 2, 3}, {0, 1, 4, 9})
local negative = IF.Spline({0, 1, 2}, {-1, -2, -1})
local tail = "is not a finite number (%s): a point outside the grid of an operand, a zero divisor or a negative base "
  .. "gives one, and the spline through it would be NaN everywhere"
for _, c in ipairs({
  {function() return long * short end, "__mul: the product at x = 15.1 " .. tail:format("nan")},
  {function() return short * long end, "__mul: the product at x = 15.1 " .. tail:format("nan")},
  {function() return ramp / ramp end, "__div: the quotient at x = 0 " .. tail:format("-nan")},
  {function() return ramp .. ramp end, "__concat: the composition at x = 2 " .. tail:format("nan")},
  {function() return negative ^ 0.5 end, "__pow: the power at x = 0 " .. tail:format("-nan")},
  {function() return ramp ^ -1 end, "__pow: the power at x = 0 " .. tail:format("inf")},
}) do
  local ok, message = pcall(c[1])
  T.check(not ok, "refused: %s", c[2])
  local text = tostring(message):gsub("^.-Error in InterpolatingFunction_Type ", "")
  T.check(text:gsub("%-nan", "nan") == c[2]:gsub("%-nan", "nan"), "'%s' is not '%s'", text, c[2])
end
-- A Hermite spline takes its slopes from the neighbouring samples: a sample that is no number
-- spoils the few intervals around it and nothing else, so its arithmetic keeps such samples and
-- stays right away from them (R = P / r of a Hermite P is NaN next to r = 0 alone).
local function hermite(step, count, f)
  local r, y = {}, {}
  for i = 0, count do r[#r + 1] = i * step; y[#y + 1] = f(i * step) end
  return IF.HermiteCSpline(r, y)
end
local h1s = function(r) return 2 * r * math.exp(-r) end
local hLong, hShort = hermite(0.1, 200, h1s), hermite(0.1, 150, h1s)
local hRamp, hNegative = hermite(0.1, 200, function(r) return r end), hermite(0.1, 30, function(r) return r - 1 end)
for _, c in ipairs({
  {"product on grids of 20 and 15 bohr", function() return hLong * hShort end, 1, h1s(1) ^ 2},
  {"quotient P / r", function() return hLong / hRamp end, 1, 2 * math.exp(-1)},
  {"power -1 of r", function() return hRamp ^ -1 end, 2, 0.5},
  {"power 0.5 of r - 1", function() return hNegative ^ 0.5 end, 2.5, math.sqrt(1.5)},
  {"composition leaving the grid", function() return hShort .. (hRamp * hRamp) end, 2, h1s(4)},
}) do
  local ok, f = pcall(c[2])
  T.check(ok, "Hermite %s refused: %s", c[1], tostring(f))
  if ok then T.near(f(c[3]), c[4], 1e-3 * math.abs(c[4]), "Hermite " .. c[1]) end
end
T.near(IF.Integrate(hLong * hShort, 0, 14), 1, 1e-3, "norm of a Hermite 1s product inside both grids")
-- Sums keep their samples point by point: NaN only beyond the shorter grid.
T.near((long + short)(1), long(1) + short(1), 1e-14, "sum inside both grids")
T.near((ramp .. IF.Spline({0, 3}, {0, 1.5}))(1), ramp(0.5), 1e-14, "composition inside the grid")
