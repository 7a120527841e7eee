-- Dovan.IsosurfaceFixedVal and Dovan.IsosurfaceFixedInt: crossings on small grids, the enclosing
-- value, the argument forms, the point file and the refusals.
local T = require "testing"

-- A density list of n^3 points (i, j, k) with the values of f(i, j, k).
local function cube(n, f)
  local list = {}
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      for k = 0, n - 1 do list[#list + 1] = {{i, j, k}, f(i, j, k)} end
    end
  end
  return list
end
local function samePoints(got, expected, what)
  T.check(#got == #expected, "%s: %d points, %d expected", what, #got, #expected)
  for p = 1, #expected do
    for c = 1, 3 do T.near(got[p][c], expected[p][c], 1e-15, what .. " point " .. p) end
  end
end
local corner0 = cube(2, function(i, j, k) return (i + j + k == 0) and 0 or 1 end)
local corner1 = cube(2, function(i, j, k) return (i + j + k == 0) and 1 or 0 end)
local midpoints = {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}

samePoints(Dovan.IsosurfaceFixedVal(corner0, 0.5), midpoints, "corner 0")
samePoints(Dovan.IsosurfaceFixedVal(corner1, 0.5), midpoints, "corner 1")
samePoints(Dovan.IsosurfaceFixedVal(corner1, 1), {}, "value equal to a grid value")
samePoints(Dovan.IsosurfaceFixedVal({}, 0.5), {}, "empty list")
samePoints(Dovan.IsosurfaceFixedVal({{{0, 0, 0}, 0}}, 0.5), {}, "one point, no edges")
samePoints(Dovan.IsosurfaceFixedVal(corner0, 0.25, {}), {{0.25, 0, 0}, {0, 0.25, 0}, {0, 0, 0.25}}, "interpolation")

-- n = 3: 8 base points; the planes of index 2 hold no base points.
local ramp = cube(3, function(i, j, k) return i end)
samePoints(Dovan.IsosurfaceFixedVal(ramp, 0.5), {{0.5, 0, 0}, {0.5, 0, 1}, {0.5, 1, 0}, {0.5, 1, 1}}, "x ramp")

-- Fixed fraction: values 0.05, 0.15, 0.3, 0.5 (sum 1) and zeros, fraction 0.5: 0.01 added 30 times.
local values = {0.05, 0.15, 0.3, 0.5, 0, 0, 0, 0}
local list = {}
for q = 1, 8 do list[q] = {{math.floor((q - 1) / 4), math.floor((q - 1) / 2) % 2, (q - 1) % 2}, values[q]} end
local points, v = Dovan.IsosurfaceFixedInt(list, 0.5)
T.check(v == 0.3000000000000001, "enclosing value %.17g", v)
T.check(#points == 0, "no edge from the base point (0, 0, 0) crosses 0.3000000000000001")
local _, v2 = Dovan.IsosurfaceFixedInt(list, 0.5, {{"stepsize", 0.1}})
T.check(v2 == 0.30000000000000004, "enclosing value with step 0.1: %.17g", v2)
local none, v1 = Dovan.IsosurfaceFixedInt(corner0, 1)
T.check(v1 == 0 and #none == 0, "fraction 1: value 0, no crossings of positive values")

-- A density below the first step of the scan (values up to 0.004, the default step 0.01) gave the
-- value 0.01, no points and no word; the value stays (the scan is the same) and a warning on
-- standard error says that nothing is enclosed. Ordinary scans, fraction 1 and fraction 0 say
-- nothing.
local warnings = T.standardErrorByCase([[
local function list(scale)
  local values, l = {0.05, 0.15, 0.3, 0.5, 0, 0, 0, 0}, {}
  for q = 1, 8 do l[q] = {{math.floor((q - 1) / 4), math.floor((q - 1) / 2) % 2, (q - 1) % 2}, scale * values[q]} end
  return l
end
io.stderr:write("case small\n")
local points, v = Dovan.IsosurfaceFixedInt(list(0.008), 0.5)
assert(v == 0.01 and #points == 0, v)
io.stderr:write("case smallFinerStep\n")
local _, w = Dovan.IsosurfaceFixedInt(list(0.008), 0.5, {{"stepsize", 1e-4}})
assert(math.abs(w - 0.0024) < 1e-12, w)
io.stderr:write("case ordinary\n")
Dovan.IsosurfaceFixedInt(list(1), 0.5)
io.stderr:write("case whole\n")
Dovan.IsosurfaceFixedInt(list(0.008), 1)
io.stderr:write("case nothing\n")
Dovan.IsosurfaceFixedInt(list(0.008), 0)
]])
T.check(warnings.small:find("Dovan.IsosurfaceFixedInt: the value found (0.01) lies at or above every density value "
  .. "(the largest is 0.004), so the surface encloses none of the density instead of the fraction 0.5: take a "
  .. "stepsize below the largest value (the default is 0.01)", 1, true), "small density: %q", warnings.small)
for _, case in ipairs({"smallFinerStep", "ordinary", "whole", "nothing"}) do
  T.check(warnings[case] == "", "%s: %q", case, warnings[case])
end

-- Density matrix forms: s shell at the origin, u(r) = r; the density is 1/(2 pi) for r <= 10.
local u = InterpolatingFunction.Spline({0, 5, 10}, {0, 5, 10})
local rho = {{1, 0}, {0, 1}}
local options = {{"gridpoints", 5}, {"domain", 24}}
local inside = Dovan.IsosurfaceFixedVal(rho, u, {"1s"}, 0.1, options)
T.check(#inside > 0, "crossings where r passes 10")
for _, q in ipairs(inside) do
  local r = math.sqrt(q[1] ^ 2 + q[2] ^ 2 + q[3] ^ 2)
  T.check(r > 3 and r < 12.1, "crossing at r = %g", r)
end
-- Five arguments with a number text as the fifth: positions and value.
local shifted = Dovan.IsosurfaceFixedVal(rho, u, {"1s"}, {{0, 0, 0}}, "0.1")
T.check(#shifted > 0, "five arguments with the value last")
-- Value and options after the orbitals; with calcSpin the spin list follows the points.
local viaSpin, spins = Dovan.IsosurfaceFixedVal(rho, u, {"1s"}, 0.1, {{"gridpoints", 5}, {"domain", 24},
  {"calcSpin", true}})
T.check(#spins == #viaSpin, "one spin per point")
for _, s in ipairs(spins) do T.check(s[1] == 0 and s[2] == 0 and s[3] == 0, "unpolarised") end

-- Spin-down p electron (spin-orbital 4): S = (0, 0, -density/2) at every surface point.
local p = {}
for i = 1, 6 do
  p[i] = {}
  for j = 1, 6 do p[i][j] = 0 end
end
p[5][5] = 1
local level = 0.05
local pts, sp = Dovan.IsosurfaceFixedVal(p, u, {"2p"}, level, {{"gridpoints", 9}, {"domain", 4}, {"calcSpin", true}})
T.check(#pts > 0 and #sp == #pts, "p surface with spins")
for q = 1, #pts do
  local x, y, z = pts[q][1], pts[q][2], pts[q][3]
  local sin2 = (x * x + y * y) / (x * x + y * y + z * z)
  T.near(sp[q][3], -0.5 * 3 / (8 * math.pi) * sin2, 1e-14, "Sz at point " .. q)
  T.near(sp[q][1], 0, 1e-16, "Sx")
  T.near(sp[q][2], 0, 1e-16, "Sy")
end

-- Files: the header with spin titles and six tab-terminated numbers per line; FixedInt returns
-- only the value.
local path = os.tmpname()
T.check(select("#", Dovan.IsosurfaceFixedVal(corner0, 0.5, {{"file", path}})) == 0, "no results with a file")
local f = io.open(path)
local text = f:read("*a")
f:close()
T.check(text == "# x\t\t\ty\t\t\tz\t\t\t\n0.5\t0\t0\t\n0\t0.5\t0\t\n0\t0\t0.5\t\n", "file text %q", text)
local results = {Dovan.IsosurfaceFixedInt(p, u, {"2p"}, 0.5, {{"gridpoints", 5}, {"domain", 4}, {"calcSpin", true},
  {"file", path}})}
T.check(#results == 1 and type(results[1]) == "number", "FixedInt with a file returns the value")
f = io.open(path)
local header = f:read("*l")
T.check(header == "# x\t\t\ty\t\t\tz\t\t\t Sx\t\t\tSy\t\t\tSz\t\t\t", "spin header %q", header)
for line in f:lines() do
  local count = 0
  for _ in line:gmatch("[^\t]+\t") do count = count + 1 end
  T.check(count == 6 and line:sub(-1) == "\t", "six tab-terminated numbers: %q", line)
end
f:close()
os.remove(path)

-- Refusals.
T.fails(Dovan.IsosurfaceFixedVal,
  "Error in Isosurface: could not open /nonexistent-directory/iso.txt for writing (No such file or directory).",
  corner0, 0.5, {{"file", "/nonexistent-directory/iso.txt"}})
T.fails(Dovan.IsosurfaceFixedVal, "Error in Isosurface: writing /dev/full failed (No space left on device).",
  corner0, 0.5, {{"file", "/dev/full"}})
T.fails(Dovan.IsosurfaceFixedInt, "Error in Isosurface: stepsize must be positive, got 0.", corner0, 0.5,
  {{"stepsize", 0}})
T.fails(Dovan.IsosurfaceFixedInt, "Error in Isosurface: stepsize must be positive, got -0.01.", corner0, 0.5,
  {{"stepsize", -0.01}})
T.fails(Dovan.IsosurfaceFixedInt, "Error in Isosurface: the enclosed fraction must not be negative, got -0.5.",
  corner0, -0.5)
local negative = cube(2, function() return -1 end)
T.fails(Dovan.IsosurfaceFixedInt, "Error in Isosurface: the summed density (-8) is negative, no isosurface value "
  .. "encloses a fraction of it.", negative, 0.5)
-- A NaN fraction or a density that is no finite number passed every comparison and gave the
-- value 0 with no points.
T.fails(Dovan.IsosurfaceFixedInt, "Error in Isosurface: the enclosed fraction is no number (nan).", corner0, 0 / 0)
for _, bad in ipairs({0 / 0, 1 / 0, -1 / 0}) do
  local list = cube(2, function(i, j, k) return (i + j + k == 0) and bad or 1 end)
  T.fails(Dovan.IsosurfaceFixedInt, string.format("Error in Isosurface: the summed density (%g) is not a finite "
    .. "number, no isosurface value encloses a fraction of it.", bad + 7), list, 0.5)
end
local nine = cube(2, function() return 1 end)
nine[9] = {{2, 0, 0}, 1}
T.fails(Dovan.IsosurfaceFixedVal, "Error in Isosurface: the density list has 9 points, which is no cube of n^3 grid "
  .. "points.", nine, 0.5)
T.fails(Dovan.IsosurfaceFixedVal, "Error in Isosurface: point 1 of the density list has 2 coordinates, 3 expected.",
  {{{0, 0}, 1}}, 0.5)
T.fails(Dovan.IsosurfaceFixedVal, "Kind of expected a list of options as last argument of Isosurface.\n", corner0,
  0.5, 3)
T.failsWith(Dovan.IsosurfaceFixedVal, "Error in Isosurface: Expected something between 2 and 6 arguments: \n2: "
  .. "Realspace density and isosurface value or integral encapsulated by isosurface. \n3:", corner0)
T.failsWith(Dovan.IsosurfaceFixedVal, "number expected", corner0, "x")
T.fails(Dovan.IsosurfaceFixedVal, "Error in calculating RealspaceDensity: Orbital X_4a has 4 states; a shell needs "
  .. "2(2l+1).", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, u, {"X_4a"}, 0.1, {{"gridpoints", 2}})
-- calcSpin with a density list: a warning, and no spin list.
T.check(select("#", Dovan.IsosurfaceFixedVal(corner0, 0.5, {{"calcSpin", true}})) == 1, "no spins from a list")
-- Hydrogen 1s filled with both spins, 2 e^(-2r) / pi, on a grid through the nucleus: the surface
-- of the value 0.01 is the one sphere r = -ln(0.01 pi / 2) / 2 = 2.077 (to the linear
-- interpolation between points 0.4 apart); the nucleus, where the density is largest, adds none.
local radii, values = {}, {}
for i = 0, 1000 do radii[i + 1] = 0.02 * i; values[i + 1] = 2 * radii[i + 1] * math.exp(-radii[i + 1]) end
local hydrogen = Dovan.RealspaceDensity({{1, 0}, {0, 1}}, InterpolatingFunction.Spline(radii, values), {"1s"},
  {{"gridpoints", 21}, {"domain", 8}})
local sphere = Dovan.IsosurfaceFixedVal(hydrogen, 0.01)
local R = -math.log(0.01 * math.pi / 2) / 2
T.check(#sphere > 100, "the sphere has %d points", #sphere)
for _, q in ipairs(sphere) do
  local r = math.sqrt(q[1] ^ 2 + q[2] ^ 2 + q[3] ^ 2)
  T.check(math.abs(r - R) < 0.05, "a point of the 1s surface at r = %.17g, not %.17g", r, R)
end
print("isosurface checks passed")

