-- Tobrek.NewDirac and NewOperator("Dirac"): the Dirac element of the hydrogen-like 1s function
-- over its norm is its energy c^2 (sqrt(1 - Z^2/c^2) - 1), on tabulated functions exactly (any
-- grid) and on splines to the grid's accuracy.
local T = require "testing"
local c = 137

local function hydrogen1s(Z, x)
  local g = math.sqrt(1 - Z * Z / (c * c))
  local a = -Z / (c * (1 + g))
  local G, F, dG, dF = {}, {}, {}, {}
  for k, r in ipairs(x) do
    G[k] = r ^ g * math.exp(-Z * r)
    F[k] = a * G[k]
    dG[k] = (g / r - Z) * G[k]
    dF[k] = a * dG[k]
  end
  return G, F, dG, dF, c * c * (g - 1)
end
local function concat(a, b)
  local t = {}
  for _, v in ipairs(a) do t[#t + 1] = v end
  for _, v in ipairs(b) do t[#t + 1] = v end
  return t
end

local Z = 20
local x = {}
for k = 1, 300 do x[k] = 1e-4 * math.exp(0.04 * (k - 1)) end
local G, F, dG, dF, E = hydrogen1s(Z, x)
local P, Q = {concat(G, F)}, {concat(dG, dF)}
local H = Tobrek.NewDirac(2, P, Q, x, {{-1, {0}}}, Z, {{0, 1}})
-- Both sub-states of the s1/2 function carry the same element.
local up = NewWavefunction(2, 0, {{"10", 1}})
local dn = NewWavefunction(2, 0, {{"01", 1}})
local h = up * H * up
T.near(h, dn * H * dn, 1e-12 * math.abs(h), "both sub-states")
-- One function times two: the element scales with the norm, the ratio of two scalings is 4.
local P2 = {concat(G, F), {}}
for k, v in ipairs(P[1]) do P2[2][k] = 2 * v end
local Q2 = {Q[1], {}}
for k, v in ipairs(Q[1]) do Q2[2][k] = 2 * v end
local H2 = Tobrek.NewDirac(4, P2, Q2, x, {{-1, {0, 1}}}, Z, {{0, 1}, {2, 3}})
local s1 = NewWavefunction(4, 0, {{"1000", 1}})
local s2 = NewWavefunction(4, 0, {{"0010", 1}})
T.near(s2 * H2 * s2, 4 * h, 1e-10 * math.abs(h), "scaled function")
T.near(s1 * H2 * s2, 2 * h, 1e-10 * math.abs(h), "hop between the functions")
-- h / E is the norm of the function in the dual overlap: positive, and the integral of G^2 + F^2
-- (1 / (2 Z)^(2g+1) Gamma(2g+1) (1 + a^2)) to the rule's accuracy.
do
  local g = math.sqrt(1 - Z * Z / (c * c))
  local a = -Z / (c * (1 + g))
  -- Gamma(2g + 1) from the Stirling series at 2g + 6.
  local s = 2 * g + 1
  local u = s + 5
  local lg = (u - 0.5) * math.log(u) - u + 0.5 * math.log(2 * math.pi) + 1 / (12 * u) - 1 / (360 * u ^ 3)
  local gamma = math.exp(lg) / (s * (s + 1) * (s + 2) * (s + 3) * (s + 4))
  local norm = gamma / (2 * Z) ^ (2 * g + 1) * (1 + a * a)
  T.near(h / E, norm, 2e-3 * norm, "norm")
end

-- Splines through the same points: the element over the same norm approaches E.
local IF = InterpolatingFunction
local large = {IF.Spline(x, G)}
local small = {IF.Spline(x, F)}
local indices = {{0, 1}, kappas = {-1}}
local Hs = NewOperator("Dirac", 2, Z, indices, large, small)
T.near(up * Hs * up, h, 1e-3 * math.abs(h), "spline element")

-- More functions than index entries: a warning, and only the listed function reaches the operator.
local Hw = NewOperator("Dirac", 2, Z, indices, {large[1], large[1]}, {small[1], small[1]})
T.near(up * Hw * up, up * Hs * up, 1e-12 * math.abs(h), "listed functions only")

-- Refused input.
T.fails(function() return NewOperator("Dirac", 2, Z, {{0, 1}}, large, small) end,
        "Error: NewOperator Dirac: indices have noc field kappa\n")
T.fails(function() return NewOperator("Dirac", 2, Z, indices, {large[1], large[1]}, small) end,
        "Error in AtomicDirac: number of functions small part (1) != large part (2)\n")
T.fails(function() return NewOperator("Dirac", 4, Z, {{0, 1}, {2, 3}, kappas = {-1, -1}}, large, small) end,
        "Errorr: in AtomicDirac number of basis funs (1) < number of indices (2)\n")
T.failsWith(function() return NewOperator("Dirac", 2, Z, {{0}, kappas = {-1}}, large, small) end,
            "has 1 modes, 2|kappa| = 2 needed")
T.failsWith(function() return Tobrek.NewDirac(2, P, Q, x, {{-1, {1}}}, Z, {{0, 1}}) end,
            "position 1 of the group of kappa -1 is not below the 1 functions")
T.failsWith(function() return Tobrek.NewDirac(2, P, {{1, 2}}, x, {{-1, {0}}}, Z, {{0, 1}}) end,
            "derivative values, 2N = 600 needed")
T.failsWith(function() return Tobrek.NewDirac(2, P, Q, x, {{0, {0}}}, Z, {{0, 1}}) end,
            "the kappa of group 1 should be a non-zero integer")
T.failsWith(function() return Tobrek.NewDirac(2, P, Q, x, {{-1, {0}}}, Z, {{0, 2}}) end,
            "mode numbers must lie in 0 .. 1")
T.failsWith(function() return Tobrek.NewDirac(2, P, Q, x, {{-2, {0}}}, Z, {{0, 1}}) end,
            "needs a mode list of 4 modes")
T.failsWith(function() return Tobrek.NewDirac(2, P, Q, x, {{-1, {0}}}, Z) end, "6 arguments, 7 expected")
-- A one-shell table may give its kappa as one integer; single functions stand for lists of one.
T.check(T.sameOperator(NewOperator("Dirac", 2, Z, {{0, 1}, kappas = -1}, large, small), Hs), "kappas as one integer")
T.check(T.sameOperator(NewOperator("Dirac", 2, Z, indices, large[1], small[1]), Hs), "single functions")
T.fails(function() return NewOperator("Dirac", 4, Z, {{0, 1}, {2, 3}, kappas = {-1, -1}}, large[1], small[1]) end,
        "Errorr: in AtomicDirac number of basis funs (1) < number of indices (2)\n")
-- A function that does not reach the end of the grid of the first large component is refused (its
-- values there would be no numbers).
do
  local xs, Fs = {}, {}
  for k = 1, 100 do xs[k], Fs[k] = x[k], F[k] end
  T.failsWith(function() return NewOperator("Dirac", 2, Z, indices, large, {IF.Spline(xs, Fs)}) end,
              "the small-component radial function of shell 0 is defined on")
  T.failsWith(function() return NewOperator("Dirac", 4, Z, indices, {large[1], IF.Spline(xs, Fs)}, {small[1], small[1]}) end,
              "the large-component radial function of shell 1 is defined on")
end
-- Entries of Tobrek.NewDirac that are no numbers or no tables.
do
  local badGrid = {table.unpack(x)}
  badGrid[3] = "x"
  local badRow = concat(G, F)
  badRow[2] = "x"
  local cases = {
    {{2, P, Q, x, {{-1, {-1}}}, Z, {{0, 1}}}, "position 1 of group 1 should be an integer from 0 on, got -1"},
    {{2, P, Q, x, {{-1, {0.5}}}, Z, {{0, 1}}}, "position 1 of group 1 should be an integer from 0 on, got 0.5"},
    {{2, P, Q, x, {{-1, {0, "a"}}}, Z, {{0, 1}}}, "entry 2 of the positions of group 1 is not a number"},
    {{2, P, Q, badGrid, {{-1, {0}}}, Z, {{0, 1}}}, "entry 3 of the grid is not a number"},
    {{2, {5}, Q, x, {{-1, {0}}}, Z, {{0, 1}}}, "row 1 of P is not a table of numbers"},
    {{2, P, {badRow}, x, {{-1, {0}}}, Z, {{0, 1}}}, "entry 2 of row 1 of Q is not a number"},
    {{2, P, Q, x, {{-1, {0}}}, Z, {5}}, "mode list 1 is a number, a list of mode numbers expected"},
    {{2, P, Q, x, {{-1, {0}}}, -1, {{0, 1}}}, "Z must be an integer in 0 .. 32768"},
  }
  for _, case in ipairs(cases) do
    T.failsWith(function() return Tobrek.NewDirac(table.unpack(case[1], 1, 7)) end, "Error in Tobrek.NewDirac: " .. case[2])
  end
end
print("ok")
