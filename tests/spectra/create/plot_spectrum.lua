-- Tobrek.PlotSpectrum: the Green's function of an eigen-decomposition on a grid, its argument
-- forms (nine, ten and eleven arguments, matrices as values and as tables) and its refusals.
local T = require "testing"
local near, check = T.near, T.check
local P = Tobrek.PlotSpectrum

local function G(E, poles, residues, Gamma, shift, sigma)
  local z = Complex.New(E - shift, Gamma / 2)
  local sum = 0
  for j = 1, #poles do sum = sum + residues[j] / (z - poles[j] - ((sigma and sigma[j]) or 0)) end
  return sum
end

-- One pole p with residue r: -2i r/Gamma at E = p; values are Complex_Type at every point.
local g = P(0, 1, 0.25, 0, 0.1, 0.5, 0.5, {{1}}, 0)
check(#g == 5, "five points")
for i = 1, 5 do
  check(type(g[i][2]) == "userdata", "complex values")
  near(g[i][1], (i - 1) * 0.25, 1e-15, "energy")
  near(g[i][2], G(g[i][1], {0.5}, {0.25}, 0.1, 0), 1e-13, "one pole")
end
near(g[3][2], Complex.New(0, -5), 1e-12, "value at the pole")
check(#P(0, 1, 0.3, 0, 0.1, 0.5, 0.5, {{1}}, 0) == 4, "0 to 1 by 0.3 has four points")

-- A pole at the last grid energy contributes nothing; the shift moves the grid, not the cut.
local U = Matrix.New({{1, 0}, {0, 1}})
g = P(0, 1, 0.25, 0, 0.2, {0.5, 1.0}, {0.5, 1}, U, -0.3)
for i = 1, #g do near(g[i][2], G(g[i][1], {0.5}, {0.25}, 0.2, -0.3), 1e-13, "cut pole") end
check(type(U) == "userdata" and Matrix.ToTable(U)[2][2] == 1, "the matrix value stays the script's")

-- Eigenvectors stored complex give the residues of the same vectors stored real.
local t = 0.4
local Ureal = {{math.cos(t), math.sin(t)}, {-math.sin(t), math.cos(t)}}
local Ucomplex = {{Complex.New(math.cos(t), 0), math.sin(t)}, {-math.sin(t), Complex.New(math.cos(t), 1e-300)}}
local a = P(-2, 2, 0.5, 0, 0.3, {-1, 1}, {0.6, 0.8}, Ureal, 0)
local b = P(-2, 2, 0.5, 0, 0.3, {-1, 1}, {0.6, 0.8}, Ucomplex, 0)
for i = 1, #a do near(a[i][2], b[i][2], 1e-14, "real and complex U") end

-- Threshold: residue 0 of the first pole drops it, and the self-energy of each point is indexed
-- by the surviving poles. Ten arguments choose the self-energy form, eleven the plain one.
local poles, v, I3 = {-1, 0, 0.5}, {0, 1, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}
local sigma = {}
for i = 1, 5 do sigma[i] = {Complex.New(0.1 * i, -0.2), Complex.New(0, -0.1 * i)} end
g = P(-1, 1, 0.5, 0, 0.1, poles, v, I3, 0, sigma)
for i = 1, 5 do near(g[i][2], G(g[i][1], {0, 0.5}, {1, 1}, 0.1, 0, sigma[i]), 1e-13, "self-energy") end
g = P(-1, 1, 0.5, 0, 0.1, poles, v, I3, 0, sigma, "ignored")
for i = 1, 5 do near(g[i][2], G(g[i][1], {0, 0.5}, {1, 1}, 0.1, 0), 1e-13, "eleven arguments") end
-- A list too short for the selected poles gives 0 at that point only.
sigma[2] = {0}
g = P(-1, 1, 0.5, 0, 0.1, poles, v, I3, 0, sigma)
near(g[2][2], 0, 0, "short list")
near(g[3][2], G(g[3][1], {0, 0.5}, {1, 1}, 0.1, 0, sigma[3]), 1e-13, "other points")
-- A negative threshold keeps the zero residue: (-1 has residue 0) the sum is unchanged.
g = P(-1, 1, 0.5, -1, 0.1, poles, v, I3, 0)
near(g[1][2], G(-1, {0, 0.5}, {1, 1}, 0.1, 0), 1e-13, "negative threshold")

-- Refusals before any evaluation.
T.fails(P, "Error in PlotSpectrum: the self-energy holds 2 lists, one is needed for each of the 5 grid points",
        -1, 1, 0.5, 0, 0.1, poles, v, I3, 0, {{0, 0}, {0, 0}})
T.fails(P, "Error in PlotSpectrum: Emax must not lie below Emin (Emin = 1, Emax = 0, dE = 0.1)",
        1, 0, 0.1, 0, 0.1, poles, v, I3, 0)
T.fails(P, "Error in PlotSpectrum: the step dE must not be 0 (Emin = 0, Emax = 1, dE = 0)",
        0, 1, 0, 0, 0.1, poles, v, I3, 0)
T.fails(P, "Error in PlotSpectrum: the grid holds no point (Emin = 0, Emax = 1, dE = -0.5)",
        0, 1, -0.5, 0, 0.1, poles, v, I3, 0)
T.fails(P, "Error in PlotSpectrum: the eigenvector matrix is 2 x 2, but 3 poles lie on the grid and v has 3 components",
        -1, 2, 0.5, 0, 0.1, poles, v, {{1, 0}, {0, 1}}, 0)
T.fails(P, "Error in PlotSpectrum: the eigenvector matrix is 3 x 3, but 3 poles lie on the grid and v has 4 components",
        -1, 2, 0.5, 0, 0.1, poles, {1, 2, 3, 4}, I3, 0)
-- A width that is NaN, infinite, negative (the imaginary part would change its sign) or too small
-- to square, and a shift that is no finite number, would give no spectrum of a line.
for _, c in ipairs({{0 / 0, "nan"}, {math.huge, "inf"}, {-0.1, "-0.1"}, {1e-200, "1e-200"}}) do
  T.fails(P, "Error in PlotSpectrum: Gamma should be 0 or a finite width from 1e-150 on, not " .. c[2],
          -1, 1, 0.5, 0, c[1], poles, v, I3, 0)
end
T.fails(P, "Error in PlotSpectrum: the shift should be a finite number, not -inf", -1, 1, 0.5, 0, 0.1, poles, v, I3,
        -math.huge)
T.fails(P, "Error in PlotSpectrum: the threshold should be a number, not nan", -1, 1, 0.5, 0 / 0, 0.1, poles, v, I3, 0)
-- A pole, a component of v or an element of U that is no finite number gave a spectrum of zeros
-- (a NaN pole ended the count of the poles on the grid, a NaN residue fell below the threshold).
local nan = 0 / 0
for _, c in ipairs({{{-1, nan, 0.5}, v, I3, "pole 2 should be a finite number, not nan"},
                    {{-1, 0, math.huge}, v, I3, "pole 3 should be a finite number, not inf"},
                    {poles, {0, nan, 1}, I3, "component 2 of v should be a finite number, not nan"},
                    {poles, v, {{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}, "element (2, 2) of the eigenvector matrix U is not a finite number\n"}}) do
  T.fails(P, "Error in PlotSpectrum: " .. c[4], -1, 1, 0.5, 0, 0.1, c[1], c[2], c[3], 0)
end
-- The narrowest width: the peak -2i r/Gamma on a pole.
g = P(-1, 1, 0.5, 0, 1e-150, {0}, {1}, {{1}}, 0)
near(g[3][2], Complex.New(0, -2e150), 1e136, "narrowest line on its pole")
-- Only the poles below the last grid energy need eigenvectors.
g = P(-2, -0.5, 0.5, 0, 0.1, poles, {1}, {{1}}, 0)
near(g[1][2], G(-2, {-1}, {1}, 0.1, 0), 1e-13, "poles on the grid only")
T.failsWith(P, "number expected", 0, 1, 0.5, "x", 0.1, poles, v, I3, 0)
T.failsWith(P, "bad argument #8", 0, 1, 0.5, 0, 0.1, poles, v, 5, 0)
T.failsWith(P, "Dimensions of rows not constant", 0, 1, 0.5, 0, 0.1, poles, v, {{1, 2}, {1}}, 0)
