-- Tobrek.BSpline and Tobrek.CreateEigenDifferentials.
local T = require "testing"

local m = Tobrek.BSpline({0, 1, 2, 3})
T.check(#m == 16, "16 entries")
T.check(m[1] == 1 and m[5] == 0 and m[9] == 0 and m[13] == 0, "point 0")
T.near(m[2], 8 / 27, 1e-15, "point 1, B0")
T.near(m[6], 4 / 9, 1e-15, "point 1, B1")
T.near(m[10], 2 / 9, 1e-15, "point 1, B2")
T.near(m[14], 1 / 27, 1e-15, "point 1, B3")
T.check(m[4] == 0 and m[8] == 0 and m[12] == 0 and m[16] == 1, "the last knot")
for p = 1, 4 do T.near(m[p] + m[p + 4] + m[p + 8] + m[p + 12], 1, 1e-15, "partition of unity") end
T.check(#Tobrek.BSpline({0, 1, 2}) == 0, "too few points give an empty table")

local r = {}
for j = 0, 40 do r[#r + 1] = 0.05 * j end
local ed = Tobrek.CreateEigenDifferentials(0.5, 1.5, 3, 0, r)
T.check(#ed == 3, "three bins")
-- The first bin is [1, 2]: r ED(r) = sqrt(2/pi) (cos r - cos 2r) / (r sqrt(1)) for l = 0.
for _, x in ipairs({0.25, 0.5, 1.0}) do
  local exact = math.sqrt(2 / math.pi) * (math.cos(x) - math.cos(2 * x)) / x
  T.near(ed[1](x), exact, 1e-6 * math.abs(exact), "first bin at " .. x)
end
T.check(#Tobrek.CreateEigenDifferentials(0.5, 1.5, 0, 0, r) == 0, "no bins")
local large, small = Tobrek.CreateEigenDifferentials(0.5, 1.5, 2, -1, r, 1)
T.check(#large == 2 and #small == 2, "relativistic components")
T.check(math.abs(small[1](1)) < 0.02 * math.abs(large[1](1)), "small component is small")
local plain, none = Tobrek.CreateEigenDifferentials(0.5, 1.5, 2, 0, r, 0)
T.check(#plain == 2 and none == nil, "argument 6 equal to 0")

T.fails(function() return Tobrek.CreateEigenDifferentials(0.5, 1.5, -1, 0, r) end,
  "Error in CreateEigenDifferentials: the number of bins n must be an integer from 0 to 2147483647, got -1")
T.fails(function() return Tobrek.CreateEigenDifferentials(0.5, 0, 2, 0, r) end,
  "Error in CreateEigenDifferentials: the bin width dE must be positive, got 0")
T.fails(function() return Tobrek.CreateEigenDifferentials(-1, 1, 2, 0, r) end,
  "Error in CreateEigenDifferentials: the lowest energy E0 must not be negative, got -1")
T.fails(function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2, 0, {0, 1}) end,
  "Error in CreateEigenDifferentials: the radial grid needs at least 3 points, got 2")
T.fails(function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2, -1, r) end,
  "Error in CreateEigenDifferentials: l must not be negative, got -1")
-- A grid with a NaN radius or out of order gave two functions NaN or wrong everywhere; two
-- billion bins ended in "not enough memory" without the function's name.
for _, c in ipairs({{{0, 0.1, 0 / 0, 0.3}, "radius 3 of the grid is not a finite number %(%-?nan%)"},
                    {{0, 0.1, 1 / 0}, "radius 3 of the grid is not a finite number %(inf%)"},
                    {{0, 0.2, 0.1, 0.3}, "the radial grid must increase, radius 3 %(0.1%) does not lie beyond radius 2 %(0.2%)"},
                    {{0, 0.1, 0.1, 0.3}, "the radial grid must increase, radius 3 %(0.1%) does not lie beyond radius 2 %(0.1%)"}}) do
  local ok, message = pcall(Tobrek.CreateEigenDifferentials, 0.5, 1, 2, 0, c[1])
  T.check(not ok and tostring(message):find("Error in CreateEigenDifferentials: " .. c[2]), tostring(message))
end
T.failsWith(function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2000000000, 0, r) end,
  "Error in CreateEigenDifferentials: 2e+09 bins on a grid of 41 points would need 1968 GB, more than the")
T.fails(function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2, 0, r, 1) end,
  "Error in CreateEigenDifferentials: kappa must not be 0")
T.failsWith(function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2) end, "bad argument #4")
