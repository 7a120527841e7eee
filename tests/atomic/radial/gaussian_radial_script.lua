-- GaussianRadialFunction_Type: creation, evaluation, arithmetic, keys, conversion and errors.
local T = require "testing"
local GRF = GaussianRadialFunction
local New = GRF.NewGaussianRadialFunction

local single = New(0, 1, 2)
T.check(single.N == 1, "single numbers are lists of one")
T.check(single(0) == 1, "value at 0")
T.near(single(1), math.exp(-2), 1e-15, "value at 1")
local p = New(1, {3}, {0.5})
T.check(p(0) == 0 and p.l == 1, "r^l factor")
local values = p({1, 2})
T.near(values[2], 2 * 3 * math.exp(-2), 1e-14, "list evaluation")

-- Equal widths merge only through addition.
local g = New(0, {1, 2}, {3, 3})
local s = g + g
T.check(s.N == 2 and s.amplitudes[1] == 4 and s.amplitudes[2] == 2 and s.widths[2] == 3, "g + g merges into the first width")
local distinct = New(0, {1, 2}, {1, 2})
local z = distinct - distinct
T.check(z.N == 2 and z.amplitudes[1] == 0 and z.amplitudes[2] == 0, "g - g keeps zero amplitudes")
local w = g - g
T.check(w.amplitudes[1] == -2 and w.amplitudes[2] == 2, "subtraction merges into the first width too")
local zero = 0 * g
T.check(zero.N == 0 and zero(0.3) == 0, "0 * g has no primitives")
T.check((g * 2).amplitudes[2] == 4 and (2 * g).amplitudes[2] == 4, "scaling from either side")
T.check((g / 2).amplitudes[1] == 0.5, "division")
T.check((-g).amplitudes[1] == -1, "negation")
T.check(tostring(g) == "Gaussian Radial Function", "text")

-- Keys.
local h = New(0, {1, 2}, {1, 2})
T.check(h[1][1] == 1 and h[1][2] == 1 and h["2"][2] == 2, "index keys, numeric strings included")
h[h.N + 1] = {5, 1}
T.check(h.N == 2 and h.amplitudes[1] == 6, "appending an equal width merges")
h[h.N + 1] = {7, 9}
T.check(h.N == 3 and h.widths[3] == 9, "appending a new width")
h[3] = {8, 9}
T.check(h.amplitudes[3] == 8, "replacing")
h.l = 3
T.check(h.l == 3, "setting l")
h.amplitudes = {1, 1, 1}
T.check(h.amplitudes[3] == 1, "replacing the amplitudes")

-- Conversion: r R(r) of e^(-r^2) + 0.5 e^(-r^2/4) integrates to 1/2 + 0.5 * 2 = 1.5.
local gauss = New(0, {1, 0.5}, {1, 0.25})
local spline = GRF.ToInterpolationTimesR(gauss)
local x = spline.x
T.check(#x == 200 and x[1] == 0 and x[3] == 8 * 2.5 / 1000000, "default grid")
T.near(x[200], 19.7014975, 1e-12, "end of the default grid")
T.near(InterpolatingFunction.Integrate(spline), 1.5, 1e-7, "integral of r R(r)")
T.check(spline(0) == 0, "r R(r) vanishes at 0")
local coarse = GRF.ToInterpolationTimesR(gauss, {0, 1, 2, 3})
T.near(coarse.y[2], 1 * (math.exp(-1) + 0.5 * math.exp(-0.25)), 1e-15, "given grid")

-- Errors.
T.fails(function() return g + New(1, 1, 1) end,
  "Error while adding two Gaussian Functions: l1 (0) and l2 (1) need to be the same.")
T.fails(function() return g - New(2, 1, 1) end,
  "Error while subtracting two Gaussian Functions: l1 (0) and l2 (2) need to be the same.")
T.fails(function() return g[3] end, "Error: Index 3 lies out of range (2) of entries of GaussianRadialFunction.")
T.fails(function() g[4] = {1, 1} end, "Error: Index 4 lies out of range (2) of entries of GaussianRadialFunction.")
T.fails(function() return g[0] end, 'Error: GaussianRadialFunctions have no property or method with name "".')
T.fails(function() return g[true] end, 'Error: GaussianRadialFunctions have no property or method with name "".')
T.fails(function() return g.q end, 'Error: GaussianRadialFunctions have no property or method with name "q".')
T.fails(function() g.q = 1 end, 'Error: GaussianRadialFunctions have no property of method with name "q".')
T.fails(function() g[1] = {1} end, "Error: Setting individual Gaussians needs the input format {amplitude, width}.")
T.fails(function() g.N = 4 end, "Error: The number of Gaussians N of a GaussianRadialFunction cannot be set.")
T.fails(function() g.amplitudes = {1, 2, 3} end,
  "Error in GaussianRadial: Size of amplitudes vector (3) needs to equal size of widths vector (2).")
T.check(g.amplitudes[1] == 1 and g.N == 2, "a refused assignment changes nothing")
T.fails(function() return New(0, {1, 2}, {1}) end,
  "Error in GaussianRadial: Size of amplitudes vector (2) needs to equal size of widths vector (1).")
T.fails(function() return GRF.ToInterpolationTimesR() end,
  "Error: GaussianRadialToCubicSpline called with 0 arguments. 1 or 2 expected, GaussianRadialFunction and optional grid.")
T.fails(function() return GRF.ToInterpolationTimesR(g, {1, 2}, 3) end,
  "Error: GaussianRadialToCubicSpline called with 3 arguments. 1 or 2 expected, GaussianRadialFunction and optional grid.")
T.fails(function() return GRF.ToInterpolationTimesR(g, {1}) end,
  "Error in ToInterpolationTimesR: a spline needs at least 2 grid points, got 1")
T.failsWith(function() return 2 / g end, "bad argument #1")
T.failsWith(function() return g * g end, "number expected")

print(g == New(0, {1, 2}, {3, 3}))
print(g < g, g ^ 2, g .. g)
