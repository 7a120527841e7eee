-- ResponseFunction.ToSpectra: default windows and grids, Lorentzian and Gaussian widths, block
-- element order, energy shifts, and the refused grids.
local T = require "testing"
local RF = ResponseFunction

local function points(S, k) return Spectra.ToTable(S)[k or 1] end

-- Default windows: (function, Emin, Emax).
local windows = {
  {{{0, 2}, {1}, type = "Tri", mu = 0}, 1, 3},
  {{{0, -2, 0.5, 3}, {0.2, 0.3, 0.5}, type = "ListOfPoles", mu = 0}, -2, 3},
  {{{0, 4}, {1}, type = "ListOfPoles", mu = 0}, 3, 5},
  {{{0}, {}, type = "ListOfPoles", mu = 0}, -1, 1},
  {{{0.5}, {}, type = "Tri", mu = 0}, -1, 1},
  {{{0, 0, 1, -1}, {1, 0.5, 0.25}, type = "And", mu = 0}, -1.5, 2},
}
for k, case in ipairs(windows) do
  local S = RF.ToSpectra(case[1])
  T.check(S.N == 1 and S.NE[1] == 600, "case %d: one spectrum of 600 steps", k)
  local p = points(S)
  T.check(#p == 601, "case %d: 601 points", k)
  T.near(p[1][1], case[2], 1e-12, "Emin of case " .. k)
  T.near(p[601][1], case[3], 1e-12, "Emax of case " .. k)
end

-- A single level far from 0 (also two that coincide, and a chain of two equal sites with a unit
-- hop, whose estimate is the level +- 1): one unit on each side up to 2^40, then 2^-40 of the
-- level (one unit beyond 2^53 is no width at all: the window collapsed and the call was refused).
-- The grid rises at every step.
for _, E in ipairs({2^40, 1e13, 2^53, -2^53, 1e16, 3e100, -1e300, 1.7e308}) do
  for _, form in ipairs({{{0, E}, {2}, type = "ListOfPoles", mu = 0}, {{0, E}, {1}, type = "Tri", mu = 0},
                         {{0, E, E}, {1, 1}, type = "ListOfPoles", mu = 0},
                         {{0, E, E}, {1, 1}, type = "Tri", mu = 0}}) do
    local p = points(RF.ToSpectra(form))
    local half = math.max(1, math.abs(E) * 2^-40)
    T.check(#p == 601, "%s at %g: %d points", form.type, E, #p)
    T.check(p[1][1] == E - half and p[601][1] == E + half, "%s at %g: window %.17g .. %.17g", form.type, E,
            p[1][1], p[601][1])
    for i = 2, #p do
      T.check(p[i][1] > p[i - 1][1], "%s at %g: point %d at %.17g after %.17g", form.type, E, i, p[i][1],
              p[i - 1][1])
    end
  end
end

-- With GammaL a list's spectrum is G(omega + i GammaL/2) at every point.
local poles = {{0.1, -0.5, 0.7}, {0.4, 0.6}, type = "ListOfPoles", mu = 0}
local G = RF.New(poles)
local p = points(RF.ToSpectra(G, {{"Emin", -1}, {"Emax", 1}, {"NE", 40}, {"GammaL", 0.2}}))
for i = 1, #p do T.near(p[i][2], G(p[i][1], 0.2), 1e-12, "Lorentzian point " .. i) end

-- EnergyShift d: the spectrum at omega shows G at omega + d, for every representation.
local chain = RF.ChangeType(G, "Tri")
local reps = {G, chain, RF.ChangeType(G, "And"), RF.ChangeType(G, "Nat")}
for k, R in ipairs(reps) do
  local q = points(RF.ToSpectra(R, {{"Emin", -1}, {"Emax", 1}, {"NE", 100}, {"GammaL", 0.1}, {"EnergyShift", 0.3}}))
  for i = 1, #q do T.near(q[i][2], G(q[i][1] + 0.3, 0.1), 1e-8, "shifted representation " .. k) end
end

-- A 2 x 2 function gives four spectra in row order; the block star with GammaL is evaluated point by point.
local I2 = {{1, 0}, {0, 1}}
local star = RF.New({{{{0, 0}, {0, 0}}, {{0.2, 0.1}, {0.1, -0.3}}, {{1, 0}, {0, -1}}},
                     {I2, {{0.4, 0.1}, {0.2, 0.3}}}, type = "And", mu = 0})
local blocks = {star, RF.ChangeType(star, "Tri"), RF.ChangeType(star, "ListOfPoles"), RF.ChangeType(star, "Nat")}
for k, B in ipairs(blocks) do
  local S = RF.ToSpectra(B, {{"Emin", -2}, {"Emax", 2}, {"NE", 40}, {"GammaL", 0.5}, {"EnergyShift", -0.25}})
  T.check(S.N == 4, "block case %d: four spectra", k)
  for e = 1, 4 do
    local r, c = math.floor((e - 1) / 2) + 1, (e - 1) % 2 + 1
    local q = points(S, e)
    for i = 1, #q, 4 do
      T.near(q[i][2], star(q[i][1] - 0.25, 0.5)[r][c], 1e-8, "block case " .. k .. " element " .. r .. c)
    end
  end
end

-- Gaussian width: computed on 281 points from -1.4 to 1.4 and returned on 201 from -1 to 1.
local S = RF.ToSpectra(G, {{"Emin", -1}, {"Emax", 1}, {"NE", 200}, {"GammaG", 0.1}})
T.check(S.NE[1] == 200, "Gaussian: 200 steps")
local g = points(S)
T.check(#g == 201, "Gaussian: 201 points")
T.near(g[1][1], -1, 1e-12, "Gaussian Emin")
T.near(g[201][1], 1, 1e-12, "Gaussian Emax")
T.check(S.EminPole[1] == -1.4 or math.abs(S.EminPole[1] + 1.4) < 1e-12, "computed from -1.4")
-- The Gaussian keeps the spectral weight inside the window: -Im integrates to about pi times the
-- weight of the poles well inside it.
local sum = 0
for i = 1, #g do sum = sum - Complex.Im(g[i][2]) * 0.01 end
T.near(sum / math.pi, 1, 0.02, "weight of the broadened spectrum")

-- A Gaussian far wider than the window (the grid widened to 13,535 points, of which 201 are kept):
-- the ends exactly as asked, and across the window the Voigt line of a Lorentzian (half width
-- gamma = 0.05, well resolved by the step 0.012) much narrower than the Gaussian, to first order
-- exp(-E^2 / 2 sigma^2) / (sigma sqrt(2 pi)) (1 - gamma sqrt(2 / pi) / sigma).
local one = RF.New({{0, 0}, {1}, type = "ListOfPoles", mu = 0})
local wide = points(RF.ToSpectra(one, {{"Emin", -1.2}, {"Emax", 1.2}, {"NE", 200}, {"GammaG", 20}, {"GammaL", 0.1}}))
T.check(#wide == 201 and wide[1][1] == -1.2 and wide[201][1] == 1.2, "wide Gaussian: 201 points from -1.2 to 1.2 exactly")
local sigma, gamma = 20 / (2 * math.sqrt(2 * math.log(2))), 0.05
for _, i in ipairs({1, 51, 101, 201}) do
  local E = wide[i][1]
  local voigt = math.exp(-E * E / (2 * sigma * sigma)) / (sigma * math.sqrt(2 * math.pi)) * (1 - gamma * math.sqrt(2 / math.pi) / sigma)
  T.near(-Complex.Im(wide[i][2]) / math.pi, voigt, 1e-3 * voigt, "wide Gaussian at " .. E)
end

-- Refused grids.
local refused = {
  {{{"NE", 0}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not 0\n"},
  {{{"NE", -5}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not -5\n"},
  {{{"NE", 10.5}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not 10.5\n"},
  {{{"NE", 1e10}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not 1e+10\n"},
  {{{"NE", 2147483647}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not 2.14748e+09\n"},
  {{{"ne", 2.5}, {"NE", 40}}, "Error in ToSpectra: NE should be a number of steps from 1 to 2147483646, not 2.5\n"},
  {{{"Emin", 1}, {"Emax", 1}}, "Error in ToSpectra: Emax (1) should lie above Emin (1)\n"},
  {{{"GammaG", -0.1}}, "Error in ToSpectra: GammaG should be a finite width of at least 0, not -0.1\n"},
  {{{"GammaL", -1}}, "Error in ToSpectra: GammaL should be a finite width of at least 0, not -1\n"},
}
for _, case in ipairs(refused) do T.fails(RF.ToSpectra, case[2], G, case[1]) end
-- NE is a count: the listing of the options shows its type, and any case of its name is read.
T.failsWith(RF.ToSpectra, "\nNE [uint32_t]\nGammaG [double]\n", G, {{"Steps", 40}})
T.failsWith(RF.ToSpectra, "should be an integer", G, {{"NE", 0 / 0}})
T.check(RF.ToSpectra(G, {{"ne", 7}}).NE[1] == 7, "NE in lower case")
-- A Gaussian width that widens the grid beyond the 32-bit point count is refused, not wrapped.
T.failsWith(RF.ToSpectra, "points, more than 2147483647", G, {{"NE", 2e9}, {"GammaG", 1e9}})
T.failsWith(RF.ToSpectra, "points, more than 2147483647", G, {{"NE", 1000}, {"GammaG", 1e7}})
T.check(tostring(G) == tostring(RF.ToTable(poles)), "argument unchanged")
