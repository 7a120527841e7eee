-- Dovan.RealspaceDensity: argument forms, grid order and domain, closed-form densities of s and p
-- shells with u(r) = r, and the refusals; Dovan.test.
local T = require "testing"

local u = InterpolatingFunction.Spline({0, 5, 10}, {0, 5, 10})
local fourPi = 4 * math.pi

local function zero(n)
  local M = {}
  for i = 1, n do
    M[i] = {}
    for j = 1, n do M[i][j] = 0 end
  end
  return M
end
local function identity(n)
  local M = zero(n)
  for i = 1, n do M[i][i] = 1 end
  return M
end
-- Entry of grid point (i, j, k), counted from 0, on a grid of n points per axis.
local function at(grid, n, i, j, k) return grid[i * n * n + j * n + k + 1] end

-- s shell at the origin, rho = 1: 2 / (4 pi) wherever r <= 10, the centre included (R = u/r = 1
-- there too), 0 beyond 10. n = 5 on an edge of 24: coordinates -12, -6, 0, 6, 12.
local g = Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"gridpoints", 5}, {"domain", 24}})
T.check(#g == 125, "n^3 entries")
T.check(#g[1] == 2 and #g[1][1] == 3, "entries are {point, value}")
local first, second, last = g[1][1], g[2][1], g[125][1]
T.check(first[1] == -12 and first[2] == -12 and first[3] == -12, "first point")
T.check(second[1] == -12 and second[2] == -12 and second[3] == -6, "z varies fastest")
T.check(last[1] == 12 and last[2] == 12 and last[3] == 12, "last point")
T.check(at(g, 5, 3, 2, 2)[1][1] == 6 and at(g, 5, 3, 2, 2)[1][2] == 0, "x varies slowest")
T.near(at(g, 5, 3, 2, 2)[2], 2 / fourPi, 1e-15, "s density at (6, 0, 0)")
T.near(at(g, 5, 2, 3, 3)[2], 2 / fourPi, 1e-15, "s density at (0, 6, 6), r = 8.49")
T.check(at(g, 5, 3, 3, 3)[2] == 0, "r = 10.4 lies beyond the grid of u")
T.check(at(g, 5, 4, 2, 2)[2] == 0, "r = 12 lies beyond the grid of u")
T.near(at(g, 5, 2, 2, 2)[2], 2 / fourPi, 1e-15, "s density at the centre")

-- Hydrogen 1s, u = 2 r e^-r on a grid of step 0.02, one spin: e^(-2r) / pi, largest at the
-- nucleus (1 / pi), on a grid through the nucleus.
local radii, values = {}, {}
for i = 0, 1000 do radii[i + 1] = 0.02 * i; values[i + 1] = 2 * radii[i + 1] * math.exp(-radii[i + 1]) end
local P1s = InterpolatingFunction.Spline(radii, values)
local hydrogen = Dovan.RealspaceDensity({{1, 0}, {0, 0}}, P1s, {"1s"}, {{"gridpoints", 11}, {"domain", 4}})
T.near(at(hydrogen, 11, 5, 5, 5)[2], 1 / math.pi, 1e-8 / math.pi, "hydrogen 1s at the nucleus")
for _, ijk in ipairs({{5, 5, 6}, {6, 6, 5}, {3, 5, 5}}) do
  local point = at(hydrogen, 11, ijk[1], ijk[2], ijk[3])
  local r = math.sqrt(point[1][1] ^ 2 + point[1][2] ^ 2 + point[1][3] ^ 2)
  T.near(point[2], math.exp(-2 * r) / math.pi, 1e-6, "hydrogen 1s at r = " .. r)
end
-- A shifted centre: the s shell's density there is its limit, the d shell's within half a step
-- of its own centre (0.1, 0, 0) its own, 2 spins x 5 / (4 pi) (sum rule of the harmonics, R = 1).
local sd = Dovan.RealspaceDensity(identity(12), {u, u}, {"1s", "3d"}, {{0, 0, 0}, {0.1, 0, 0}},
  {{"gridpoints", 5}, {"domain", 2}})
T.near(at(sd, 5, 2, 2, 2)[2], 2 / fourPi + 10 / fourPi, 1e-15, "an s centre beside a d shell")

-- Close to a nucleus, on and off the grid of the radial functions and within half a cube step
-- h = 0.073 of the centre, the densities of hydrogen's 1s (one spin: e^(-2r) / pi), of its 2p
-- filled (r^2 e^(-r) / (16 pi)) and of its 2p m = 0 alone (3 / (4 pi) cos^2(theta) R21^2, R21 =
-- r e^(-r/2) / (2 sqrt 6)). Within half a step they once were u(r) / h without the angular factor
-- (1s at r = 1e-4: 4e-6 for 0.318), and the spline's u(r) / r near the centre was off by its end
-- condition (1e-3 one step out).
do
  local step, radii, u1s, u2p = 0.01, {}, {}, {}
  for i = 0, 3000 do
    local r = step * i
    radii[i + 1], u1s[i + 1], u2p[i + 1] = r, 2 * r * math.exp(-r), r * r * math.exp(-r / 2) / (2 * math.sqrt(6))
  end
  local P1s, P2p = InterpolatingFunction.Spline(radii, u1s), InterpolatingFunction.Spline(radii, u2p)
  local oneSpin, filled, m0 = zero(2), identity(6), zero(6)
  oneSpin[1][1], m0[3][3] = 1, 1
  local h = 0.073
  local cases = {
    {"1s", P1s, oneSpin, function(r) return math.exp(-2 * r) / math.pi end},
    {"2p", P2p, filled, function(r) return r * r * math.exp(-r) / (16 * math.pi) end},
    {"2p", P2p, m0, function(r, c) return 3 / (4 * math.pi) * c * c * r * r * math.exp(-r) / 24 end},
  }
  -- The centre sits at -r e from the middle point of a grid of 3 points per axis on an edge 2h.
  for _, e in ipairs({{1 / 3, 2 / 3, 2 / 3}, {0, 0, -1}, {0.6, 0.8, 0}}) do
    for _, r in ipairs({1e-4, 1e-3, 0.5 * h, h, 2 * h, 0.055, 0.2}) do
      for _, c in ipairs(cases) do
        local g = Dovan.RealspaceDensity(c[3], c[2], {c[1]}, {{-r * e[1], -r * e[2], -r * e[3]}},
          {{"gridpoints", 3}, {"domain", 2 * h}})
        local exact = c[4](r, e[3])
        local value = at(g, 3, 1, 1, 1)[2]
        if exact == 0 then
          T.near(value, 0, 1e-20, string.format("%s at r = %g, e = (%g, %g, %g)", c[1], r, e[1], e[2], e[3]))
        else
          T.near(value / exact, 1, 1e-6, string.format("%s at r = %g, e = (%g, %g, %g): %.12g for %.12g", c[1], r,
            e[1], e[2], e[3], value, exact))
        end
      end
    end
  end
end

-- A radial grid that starts above 0 (logarithmic from 1e-4, as atomic codes write them): about the
-- centre and at it R comes from the polynomial through u/r at its first points, as on a grid from 0.
-- Its spline below the first point extrapolates u to some u(0) != 0, and u(r) / r grew without
-- bound: hydrogen's 1s read 7e9 at r = 1e-12 and 80 at 1e-8 for 0.318, and 8.8e-14 at the centre;
-- a p shell's density at its centre is 0.
do
  local radii, u1s, u2p = {}, {}, {}
  for i = 0, 400 do
    local r = 1e-4 * math.exp(0.03 * i)
    radii[i + 1], u1s[i + 1], u2p[i + 1] = r, 2 * r * math.exp(-r), r * r * math.exp(-r / 2) / (2 * math.sqrt(6))
  end
  local P1s, P2p = InterpolatingFunction.Spline(radii, u1s), InterpolatingFunction.Spline(radii, u2p)
  local oneSpin, filled = zero(2), identity(6)
  oneSpin[1][1] = 1
  -- {shell, radial function, density matrix, density, its largest value}
  local cases = {
    {"1s", P1s, oneSpin, function(r) return math.exp(-2 * r) / math.pi end, 1 / math.pi},
    {"2p", P2p, filled, function(r) return r * r * math.exp(-r) / (16 * math.pi) end, 4 * math.exp(-2) / (16 * math.pi)},
  }
  for _, r in ipairs({0, 1e-12, 1e-8, 1e-5, 5e-5, 1e-4, 1.2e-4, 2e-4, 1e-3, 0.3}) do
    for _, c in ipairs(cases) do
      -- the middle point of a grid of 3 points per axis lies r from the centre
      local g = Dovan.RealspaceDensity(c[3], c[2], {c[1]}, {{r, 0, 0}}, {{"gridpoints", 3}, {"domain", 2}})
      local exact, value = c[4](r), at(g, 3, 1, 1, 1)[2]
      local what = string.format("%s on a grid from 1e-4 at r = %g: %.12g for %.12g", c[1], r, value, exact)
      if r == 0 and c[1] == "2p" then T.check(value == 0, what) else T.near(value, exact, 1e-8 * c[5], what) end
    end
  end
end

-- Three arguments: automatic domain 2 (0 + 10) = 20; with n = 3 the points are -10, 0, 10.
local auto = Dovan.RealspaceDensity(identity(2), {u}, "1s", {{"gridpoints", 3}})
T.check(auto[1][1][1] == -10 and auto[27][1][3] == 10, "automatic domain 20")
T.near(at(auto, 3, 0, 1, 1)[2], 2 / fourPi, 1e-15, "(-10, 0, 0) at r = 10 is inside")

-- p shell, rho = 1: 2 * 3 / (4 pi) everywhere (sum rule of the harmonics).
local p = Dovan.RealspaceDensity(identity(6), u, {"2p"}, {{0, 0, 0}}, {{"gridpoints", 4}, {"domain", 3}})
for index, entry in ipairs(p) do T.near(entry[2], 0.477464829275686, 1e-14, "p density " .. index) end

-- Spin-orbital 4 (m = +1, spin down) alone: 3/(8 pi) sin^2(theta).
local rho = zero(6)
rho[5][5] = 1
local p1 = Dovan.RealspaceDensity(rho, u, {"2p"}, {{"gridpoints", 3}, {"domain", 4}})
T.near(at(p1, 3, 2, 1, 1)[2], 0.1193662073189215, 1e-15, "|Y11|^2 at (2, 0, 0)")
T.near(at(p1, 3, 1, 1, 2)[2], 0, 1e-16, "|Y11|^2 at (0, 0, 2)")
T.near(at(p1, 3, 2, 2, 1)[2], 0.1193662073189215, 1e-15, "|Y11|^2 at (2, 2, 0)")

-- Two s shells at (0, 0, +-1): 2 * 2/(4 pi) at the origin.
local two = Dovan.RealspaceDensity(identity(4), {u, u}, {"1s", "2s"}, {{0, 0, 1}, {0, 0, -1}},
  {{"gridpoints", 3}, {"domain", 2}})
T.near(at(two, 3, 1, 1, 1)[2], 0.3183098861837907, 1e-15, "two centres at the origin")
-- With h = 2 the origin lies exactly h/2 from both centres: the same 4 / (4 pi), not u(1)/h halved
-- (1/4 in all).
local halved = Dovan.RealspaceDensity(identity(4), {u, u}, {"1s", "2s"}, {{0, 0, 1}, {0, 0, -1}},
  {{"gridpoints", 3}, {"domain", 4}})
T.near(at(halved, 3, 1, 1, 1)[2], 0.3183098861837907, 1e-15, "exactly half a step from both centres")

-- Counts: 3d 10, 4p 6, X_6a 6, d5/2 6 make 28 spin-orbitals.
local big = Dovan.RealspaceDensity(identity(28), {u, u, u, u}, {"3d", "4p", "X_6a", "d5/2"}, {{"gridpoints", 2}})
T.check(#big == 8, "28 spin-orbitals accepted")

-- Refusals.
local E = "Error in calculating RealspaceDensity: "
T.fails(Dovan.RealspaceDensity, "Error in RealspaceDensity: Expected 3, 4 or 5 arguments, density matrix, radial "
  .. "functions, orbitals, optional atom positions, and options.", identity(2), u)
T.fails(Dovan.RealspaceDensity, "Kind of expected a list of options as last argument of RealspaceDensity.\n",
  identity(2), u, {"1s"}, 7)
T.fails(Dovan.RealspaceDensity, "Kind of expected a list of options as last argument of RealspaceDensity.\n",
  identity(2), u, {"1s"}, {{0, 0, 0}}, {{0, 0, 0}})
local rect = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}
T.fails(Dovan.RealspaceDensity, E .. "Rho needs to be a quadratic matrix, but is of size 4x5.", rect, u, {"1s"})
T.fails(Dovan.RealspaceDensity, E .. "List of functions (1), list of orbitals (2) and list of atom positions (2) need "
  .. "to be of the same size.", identity(4), u, {"1s", "2s"})
T.fails(Dovan.RealspaceDensity, E .. "Number of fermionic states obtained from orbitals (-1) is unequal to size of "
  .. "density matrix (2).", identity(2), u, {"X_0a"})
T.fails(Dovan.RealspaceDensity, E .. "Number of fermionic states obtained from orbitals (2) is unequal to size of "
  .. "density matrix (6).", identity(6), u, {"1s"})
for _, case in ipairs({{"X_4a", 4}, {"X_3a", 3}, {"p3/2", 4}, {"f7/2", 8}}) do
  T.fails(Dovan.RealspaceDensity, E .. "Orbital " .. case[1] .. " has " .. case[2]
    .. " states; a shell needs 2(2l+1).", identity(case[2]), u, {case[1]})
end
T.fails(Dovan.RealspaceDensity, E .. "Need at least 2 gridpoints. 1 is just not enough.", identity(2), u, {"1s"},
  {{"gridpoints", 1}})
T.fails(Dovan.RealspaceDensity, E .. "1626 gridpoints per axis give more points (4298942376) than a list can hold.",
  identity(2), u, {"1s"}, {{"gridpoints", 1626}})
T.fails(Dovan.RealspaceDensity, E .. "Domain needs to be positive.", identity(2), u, {"1s"}, {{"domain", -1}})
T.fails(Dovan.RealspaceDensity, E .. "Atom position 1 needs 3 coordinates, but has 2.", identity(2), u, {"1s"},
  {{0, 0}})
-- A NaN or infinite element of the density matrix or of a position used to fill the whole grid
-- with NaN.
for _, bad in ipairs({0 / 0, 1 / 0}) do
  local rhoBad = identity(2)
  rhoBad[2][1] = bad
  T.failsWith(Dovan.RealspaceDensity, "Error in RealspaceDensity: element (2, 1) of the density matrix is not a finite "
    .. "number", rhoBad, u, {"1s"}, {{"gridpoints", 3}})
  T.failsWith(Dovan.IsosurfaceFixedVal, "Error in RealspaceDensity: element (2, 1) of the density matrix is not a "
    .. "finite number", rhoBad, u, {"1s"}, 0.1, {{"gridpoints", 2}})
  T.fails(Dovan.RealspaceDensity, E .. string.format("Atom position 1 has a coordinate that is not a finite number "
    .. "(%g).", bad), identity(2), u, {"1s"}, {{0, bad, 0}}, {{"gridpoints", 3}})
end

-- Dovan.test does nothing and returns nothing.
T.check(select("#", Dovan.test(1, "x")) == 0, "Dovan.test returns nothing")
print("realspace density checks passed")
