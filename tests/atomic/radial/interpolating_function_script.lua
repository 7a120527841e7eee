-- InterpolatingFunction_Type: constructors, evaluation, arithmetic, text form, keys and errors.
local T = require "testing"
local IF = InterpolatingFunction

-- Construction sorts the points; the clamped spline reproduces x^3.
local cube = IF.Spline({4, 0, 2, 1, 3}, {64, 0, 8, 1, 27}, 0, 48)
T.near(cube(2.5), 15.625, 1e-12, "value")
T.near(cube(2.5, 1), 18.75, 1e-12, "slope")
T.near(cube(2.5, 2), 15, 1e-12, "second derivative")
T.near(cube(2.5, 1, 0), 15.625, 1e-12, "four values received give the value")
T.near(IF.Integrate(cube), 64, 1e-12, "integral")
T.near(IF.Integrate(cube, 3, 1), -20, 1e-12, "reversed limits")
T.check(IF.Integrate(cube, 2, 2) == 0, "equal limits")
local d = cube({0.5, 1.5}, 1)
T.near(d[1], 0.75, 1e-12, "list derivative 1")
T.near(d[2], 6.75, 1e-12, "list derivative 2")
T.near(IF.Integrate(IF.Spline({0, 1, 2}, {0, 1, 4})), 2.75, 1e-14, "natural spline integral")

local hermite = IF.HermiteCSpline({0, 1, 2, 3, 4}, {0, 1, 8, 27, 64}, {0, 3, 12, 27, 48}, "ignored")
T.near(hermite(2.5, 3), 6, 1e-12, "Hermite third derivative")
T.near(hermite(2.5), 15.625, 1e-12, "Hermite value")

-- Keys give copies.
local x1, x2 = cube.x, cube.X
T.check(x1 ~= x2 and #x1 == 5 and x1[1] == 0 and x1[5] == 4, "grid copies")
x1[1] = 99
T.check(cube.x[1] == 0, "copy is independent")
T.check(cube.y[3] == 8, "values")

-- Arithmetic: exact negation, sums on merged grids, products, composition.
local f = IF.Spline({0, 1, 2, 3}, {0, 1, 4, 9})
local g = IF.Spline({0, 1.5, 3}, {1, 2, 0.5})
T.near((f + g)(1.5), f(1.5) + g(1.5), 1e-14, "sum")
T.near((f - g)(2), f(2) - g(2), 1e-14, "difference")
T.near((f * g)(1.5), f(1.5) * g(1.5), 1e-14, "product at a grid point")
T.near((f / g)(1), f(1) / g(1), 1e-14, "quotient")
T.near((f ^ 2)(2), 16, 1e-14, "power")
T.near((f .. g)(1), f(g(1)), 1e-14, "composition")
T.check(-(-f) == f, "double negation")
T.check(IF.Spline({0, 1, 2}, {0, 1, 4}) == IF.Spline({0, 1, 2}, {0, 1, 4}), "equal splines")
T.check(not (IF.Spline({0, 1, 2}, {0, 1, 4}) == IF.HermiteCSpline({0, 1, 2}, {0, 1, 4})), "classes differ")
T.check((hermite + f).x ~= nil, "Hermite sum")

-- B-splines: interpolation, no arithmetic from the left.
local b = IF.BSpline({0, 1, 2, 3, 4}, {0, 1, 8, 27, 64}, 3)
T.near(b(2.5), 15.625, 1e-12, "B-spline value")
T.check(tostring(b) == "Interpolating Function", "B-spline text")
T.check((f + b) ~= nil, "a B-spline is evaluated as second operand")
T.check((-b) == nil and (b + f) == nil and (b .. f) == nil, "B-spline arithmetic yields nil")
T.check(not (f < g), "lesser comparison is false")

-- Errors.
T.fails(function() return IF.Spline({1, 2}) end, "Error in SplineInterpolate expected at least two arguments, not (1)")
T.fails(function() return IF.Spline({1, 2}, {1, 2}, 3) end, "expected 2 or 4 arguments and not (3)")
T.fails(function() return IF.Spline({1, 2, 3}, {1, 2}) end,
  "Error, the length of the first table with x values (3) needs to be the same as the length of the second table with y values (2)")
T.fails(function() return IF.HermiteCSpline({1, 2}, {1, 2}, {1}) end,
  "Error, the length of the first table with x values (2) needs to be the same as the length of the third table with m values (1)")
T.fails(function() return IF.Spline({1}, {1}) end, "Error in SplineInterpolate: a spline needs at least 2 points, got 1")
T.fails(function() return IF.HermiteCSpline({}, {}) end, "Error in HermiteCSpline: a spline needs at least 2 points, got 0")
T.fails(function() return IF.BSpline({0, 1, 2}, {0, 1, 2}, 3) end,
  "Error in InterpolatingFunction.BSpline: a B-spline of degree 3 needs at least 4 points, got 3")
T.fails(function() return IF.BSpline({0, 1, 2}, {0, 1, 2}, 0) end,
  "Error in InterpolatingFunction.BSpline: the degree must be at least 1")
T.fails(function() return IF.BSpline({0, 1, 1, 2}, {0, 1, 2, 3}, 3) end,
  "Error in InterpolatingFunction.BSpline: the interpolating B-spline could not be built")
T.fails(function() return IF.Integrate(f, 1) end, "error in InterpolatingFunction.Integrate, expected 1 or 3 arguments, got 2\n")
T.fails(function() return IF.Integrate(f, -1, 2) end,
  "error in InterpolatingFunction.Integrate, integration limits out of interpolation range\n")
T.fails(function() return IF.Integrate(f, 5, 5) end,
  "error in InterpolatingFunction.Integrate, integration limits out of interpolation range\n")
T.fails(function() return f.z end, 'Error: Interpolation function indexed with unrecognised string "z"')
T.fails(function() return f[1] end, 'Error: Interpolation function indexed with unrecognised string "1"')
T.fails(function() return f[true] end, "Error: Interpolation function indexed with unrecognised type!")
T.failsWith(function() return f + 1 end, "InterpolatingFunction_Type expected, got number")
T.failsWith(function() return 1 + f end, "bad argument #1")
T.failsWith(function() return f ^ g end, "bad argument #2")
T.failsWith(function() return 2 ^ f end, "bad argument #1")

-- A value released twice by a script stays harmless.
local dead = IF.Spline({0, 1}, {0, 1})
getmetatable(dead).__gc(dead)
getmetatable(dead).__gc(dead)
print(tostring(IF.Spline({0, 1}, {0, 1})))
print(tostring(IF.HermiteCSpline({1, 0}, {2, 0}, {0.1, 1e6})))
print(f < g, f <= g)
print(-b)
