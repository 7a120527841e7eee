-- Tobrek.ContinuumBase, OrthonormalizeContinuum, Metric and Test: continuum functions orthonormal
-- and orthogonal to a kappa group in the dual overlap, the eigen-differential energies, and the
-- refusals of bad input.
local T = require "testing"
local IF = InterpolatingFunction
local c = 137

local x = {}
for k = 1, 400 do x[k] = 0.1 * k end
local n = #x

-- Metric of one row against another.
local function dot(a, b) return Tobrek.Metric({a}, {b}, x)[1] end
-- Gram-Schmidt in the dual overlap, in place.
local function orthonormalize(rows)
  for k = 1, #rows do
    for _ = 1, 2 do
      for m = 1, k - 1 do
        local s = dot(rows[k], rows[m])
        for i = 1, #rows[k] do rows[k][i] = rows[k][i] - s * rows[m][i] end
      end
    end
    local norm = math.sqrt(dot(rows[k], rows[k]))
    for i = 1, #rows[k] do rows[k][i] = rows[k][i] / norm end
  end
end
local function copyRows(rows)
  local out = {}
  for k, row in ipairs(rows) do
    out[k] = {}
    for i, v in ipairs(row) do out[k][i] = v end
  end
  return out
end

-- Two-component bound-like functions and their derivatives (kappa = -1).
local function boundRows(count)
  local P, dP = {}, {}
  for k = 1, count do
    local a = 0.8 + 0.5 * k
    P[k], dP[k] = {}, {}
    for i, r in ipairs(x) do
      local e = math.exp(-a * r)
      P[k][i] = r * (1 + 0.2 * k * r) * e
      dP[k][i] = ((1 - a * r) * (1 + 0.2 * k * r) + 0.2 * k * r) * e
      P[k][n + i] = -0.003 * r * r * e
      dP[k][n + i] = -0.003 * (2 * r - a * r * r) * e
    end
  end
  return P, dP
end

-- Metric: a closed case. Grid (1, 2, 3) has the weights 2, 1, 0 in both components.
do
  local m = Tobrek.Metric({{1, 2, 3, 4, 5, 6}, {0, 1, 0, 0, 0, 1}}, {{1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}},
                          {1, "2", 3})
  T.check(#m == 4, "m * k values")
  T.near(m[1], 2 + 2 + 8 + 5, 1e-14, "<B1|A1>")
  T.near(m[2], 2, 1e-14, "<B2|A1>")
  T.near(m[3], 1, 1e-14, "<B1|A2>")
  T.near(m[4], 0, 1e-14, "<B2|A2>")
  T.fails(function() return Tobrek.Metric({{1, 2, 3}}, {{1, 1, 1, 1, 1, 1}}, {1, 2, 3}) end,
          "Error in Tobrek.Metric: row 1 of the first table has 3 values, 2n = 6 expected")
end

-- The radial Dirac element of the hydrogen-like 1s function over its dual norm is its energy.
do
  local Z = 26
  local g = math.sqrt(1 - Z * Z / (c * c))
  local a = -Z / (c * (1 + g))
  local r = {}
  for k = 1, 300 do r[k] = 1e-4 * math.exp(0.035 * (k - 1)) end
  local P, Q = {{}}, {{}}
  for k, v in ipairs(r) do
    local G = v ^ g * math.exp(-Z * v)
    local dG = (g / v - Z) * G
    P[1][k], P[1][#r + k] = G, a * G
    Q[1][k], Q[1][#r + k] = dG, a * dG
  end
  local H = Tobrek.NewDirac(2, P, Q, r, {{-1, {0}}}, Z, {{0, 1}})
  local up = NewWavefunction(2, 0, {{"10", 1}})
  local E = c * c * (g - 1)
  T.near((up * H * up) / Tobrek.Metric(P, P, r)[1], E, 1e-9 * math.abs(E), "1s energy")
end

-- Empty group: the trial functions come back unchanged with the eigen-differential energies.
local step = 1 / 27.2
local P, dP = boundRows(2)
local energies0, X0 = Tobrek.ContinuumBase(P, dP, x, {-1, {}}, step, step, 5)
T.check(#energies0 == 5 and #X0 == 5 and #X0[1] == 2 * n, "five functions of 2n values")
local expected = {0.054095754441, 0.091292766456, 0.128236539401}
for k, e in ipairs(expected) do T.near(energies0[k], e, 1e-12, "eigen-differential energy " .. k) end
local energies5, X5 = Tobrek.ContinuumBase(P, dP, x, {-1, {}}, X0)
for k = 1, 5 do
  T.near(energies5[k], energies0[k], 1e-15, "energies of the five-argument form")
  for i = 1, 2 * n, 37 do T.near(X5[k][i], X0[k][i], 1e-15, "unchanged trial function") end
end
T.check(getmetatable(X5) == MatrixMeta, "matrix in table form")

-- Bound functions and trial functions each orthonormal in the dual overlap: the new functions are
-- orthonormal and orthogonal to the group.
do
  local bound = copyRows(P)
  orthonormalize(bound)
  local trial = copyRows(X0)
  orthonormalize(trial)
  local energies, X = Tobrek.ContinuumBase(bound, dP, x, {-1, {1, 0}}, trial)
  T.check(#energies == 5, "five energies")
  for k = 2, 5 do T.check(energies[k - 1] <= energies[k], "ascending energies") end
  local S = Tobrek.Metric(X, X, x)
  for i = 1, 5 do
    for j = 1, 5 do T.near(S[(i - 1) * 5 + j], i == j and 1 or 0, 1e-12, "orthonormal new functions") end
  end
  local O = Tobrek.Metric(X, bound, x)
  for _, v in ipairs(O) do T.near(v, 0, 1e-12, "orthogonal to the group") end
end

-- Six arguments: Dirac-oscillator trial functions; the upper half of the spectrum comes back, so an
-- odd count of five gives floor(5/2) = 2 states.
do
  local trial = copyRows(X0)
  orthonormalize(trial)
  local e, f = Tobrek.ContinuumBase(P, dP, x, {-1, {}}, 0.01, trial)
  T.check(#e == 2 and #f == 2 and #f[1] == 2 * n, "floor(nC/2) states")
  T.check(e[1] <= e[2], "ascending energies")
  local e1, f1 = Tobrek.ContinuumBase(P, dP, x, {-1, {}}, 0.01, {trial[1]})
  T.check(#e1 == 0 and #f1 == 0, "one oscillator function: no state")
  T.fails(function() return Tobrek.ContinuumBase(P, dP, x, {-1, {}}, 0, trial) end,
          "Error in Tobrek.ContinuumBase: the oscillator frequency omega must be positive, got 0")
end

-- Argument counts and bad input.
local function countMessage(k)
  return "Error in LuaCreateBaseForContinuum: Wrong number of arguments. Expected 5, 6 or 7, but got " .. k .. "\n"
end
T.fails(function() return Tobrek.ContinuumBase(P, dP, x, {-1, {}}) end, countMessage(4))
T.fails(function() return Tobrek.ContinuumBase(P, dP, x, {-1, {}}, 1, 2, 3, 4) end, countMessage(8))
local short = copyRows(P)
short[2][2 * n] = nil
local cases = {
  {{P, dP, x, {-1, {0, 2}}, X0}, "group position 2 is not below the 2 rows of the bound functions"},
  {{P, dP, x, {0, {0}}, X0}, "kappa must not be 0"},
  {{short, short, x, {-1, {0}}, X0},
   "Error while reading matrix. Dimensions of rows not constant. 800 at first row 799 at row 1"},
  {{{P[1]}, {dP[1]}, x, {-1, {0}}, {{1, 2, 3}}}, "row 1 of the trial functions has 3 values, 2n = 800 expected"},
  {{{{1, 2, 3}}, {{1, 2, 3}}, x, {-1, {0}}, X0}, "row 1 of the bound functions has 3 values, 2n = 800 expected"},
  {{P, dP, x, {-1, {0}}, step, 0, 3}, "the energy step dE must be positive, got 0"},
  {{P, dP, x, {-1, {0}}, -0.1, step, 3}, "the first energy E0 must not be negative, got -0.1"},
  {{P, {dP[1]}, x, {-1, {0}}, X0}, "1 derivative rows for 2 bound functions"},
}
for _, case in ipairs(cases) do
  local message = case[2]
  if not message:find("^Error while") then message = "Error in Tobrek.ContinuumBase: " .. message end
  T.fails(function() return Tobrek.ContinuumBase(table.unpack(case[1])) end, message)
end
-- A trial function that is a bound function of the group: the metric is singular.
do
  local bound = copyRows(P)
  orthonormalize(bound)
  local twice = {}
  for i, v in ipairs(bound[1]) do twice[i] = 2 * v end
  T.failsWith(function() return Tobrek.ContinuumBase(bound, dP, x, {-1, {0}}, {X0[1], twice}) end,
              "Error in Tobrek.ContinuumBase: the metric of the bound and trial functions is not positive definite")
end

-- OrthonormalizeContinuum: hydrogen 1s (normalised in the dual overlap) and eigen-differentials.
do
  local u = {}
  for i, r in ipairs(x) do u[i] = 2 * r * math.exp(-r) end
  local padded = {}
  for i = 1, n do padded[i], padded[n + i] = u[i], 0 end
  local norm = math.sqrt(dot(padded, padded))
  for i = 1, n do u[i] = u[i] / norm end
  local bound = {IF.Spline(x, u)}
  local continuum = Tobrek.CreateEigenDifferentials(0.1, 0.2, 4, 0, x)
  local e0, f0 = Tobrek.OrthonormalizeContinuum(bound, continuum, -1, 0.1, 0.2)
  local e1, f1 = Tobrek.OrthonormalizeContinuum(bound, continuum, -1, 0.1, 0.2, 1)
  T.check(#e0 == 4 and #f0 == 4 and #e1 == 4 and #f1 == 4, "four energies and splines")
  T.check(math.abs(e1[1] - e0[1]) > 1e-6, "the nuclear charge enters the bound blocks")
  for _, f in ipairs({f0, f1}) do
    for k = 1, 4 do
      local values = f[k](x)
      local row = {}
      for i = 1, n do row[i], row[n + i] = values[i], 0 end
      local bu = {}
      for i = 1, n do bu[i], bu[n + i] = u[i], 0 end
      T.near(dot(row, bu), 0, 1e-12, "orthogonal to 1s")
    end
  end
  T.fails(function() return Tobrek.OrthonormalizeContinuum(bound, continuum, 0, 0.1, 0.2) end,
          "Error in Tobrek.OrthonormalizeContinuum: kappa must not be 0")
  T.fails(function() return Tobrek.OrthonormalizeContinuum({}, continuum, -1, 0.1, 0.2) end,
          "Error in Tobrek.OrthonormalizeContinuum: at least one bound function is needed")
end

-- Test prints a list as a matrix read by columns.
Tobrek.Test({1, 2, 3, 4, 5, 6}, {}, {}, 2, 3)
Tobrek.Test({1, 2, 3, 4, 5}, {}, {}, 2, 3)
