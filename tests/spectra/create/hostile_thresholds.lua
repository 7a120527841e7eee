-- Hostile numeric options of the solvers and spectrum functions: NaN and infinities are refused by
-- the options reader with the function and the option named, before anything is computed; the one
-- option whose infinity means something (SparseMatrixMemory: no bound) still takes it. Two poles
-- whose energies differ by rounding make one pole for the automatic window of CreateSpectra.
local testing = require "testing"
local check, near = testing.check, testing.near

Verbosity(0)

local function n(nf, k) return NewOperator("Number", nf, k, k) end
local function hop(nf, i, j) return NewOperator(nf, 0, {{i, -j, 1}, {j, -i, 1}}) end

local H = n(3, 0) + 2 * n(3, 1) + 0.5 * n(3, 2)
local T = hop(3, 0, 1) + 0.5 * hop(3, 0, 2)
local psi = NewWavefunction(3, 0, {{"100", 1}})
local M = Matrix.New({{1.0, 0.3, 0.0, 0.2}, {0.3, -0.5, 0.4, 0.0}, {0.0, 0.4, 2.0, -0.1}, {0.2, 0.0, -0.1, 0.6}})
local G = ResponseFunction.New({{0.1, -0.5, 0.7}, {0.4, 0.6}, type = "ListOfPoles", mu = 0})

local nan, inf = 0 / 0, 1 / 0
local function text(x) return x ~= x and "nan" or (x > 0 and "inf" or "-inf") end

-- {function name as raised, option, call with the option value v}
local calls = {
  {"CreateSpectra", "Epsilon", function(v) return CreateSpectra(H, T, psi, {{"Epsilon", v}, {"NTri", 4}}) end},
  {"CreateSpectra", "Epsilon", function(v)
    return CreateSpectra(H, {T}, {psi}, {{"Tensor", true}, {"Epsilon", v}, {"NTri", 4}})
  end},
  {"CreateSpectra", "Gamma", function(v) return CreateSpectra(H, T, psi, {{"Gamma", v}}) end},
  {"CreateSpectra", "E0", function(v) return CreateSpectra(H, T, psi, {{"E0", v}}) end},
  {"CreateSpectra", "Emax", function(v) return CreateSpectra(H, T, psi, {{"Emax", v}}) end},
  {"CreateFluorescenceYield", "Epsilon", function(v)
    return CreateFluorescenceYield(H, T, T, psi, {{"Epsilon", v}, {"NTri", 4}})
  end},
  {"CreateFluorescenceYield", "Gamma", function(v) return CreateFluorescenceYield(H, T, T, psi, {{"Gamma", v}}) end},
  {"CreateResonantSpectra", "Epsilon", function(v)
    return CreateResonantSpectra(H, H, T, T, psi, {{"Epsilon", v}, {"NTri1", 4}, {"NTri2", 4}})
  end},
  {"CreateResonantSpectra", "Emin2", function(v) return CreateResonantSpectra(H, H, T, T, psi, {{"Emin2", v}}) end},
  {"CreateResonantSpectra", "Gamma1", function(v) return CreateResonantSpectra(H, H, T, T, psi, {{"Gamma1", v}}) end},
  {"BlockBandDiagonalize", "SingularValue", function(v) return BlockBandDiagonalize(M, 2, {{"SingularValue", v}}) end},
  {"Eigensystem", "Zero", function(v) return Eigensystem(H, {3, 0, {"111", 1, 1}}, 1, {{"Zero", v}}) end},
  {"ChangeType", "SingularValue", function(v) return ResponseFunction.ChangeType(G, "Tri", {{"SingularValue", v}}) end},
  {"ChangeType", "EffectivekBT", function(v) return ResponseFunction.ChangeType(G, "Nat", {{"EffectivekBT", v}}) end},
  {"ToSpectra", "GammaL", function(v) return ResponseFunction.ToSpectra(G, {{"GammaL", v}}) end},
  {"Orthonormalize", "SingularValue", function(v)
    return Orthonormalize({psi, psi}, {{"SingularValue", v}})
  end},
}
for _, call in ipairs(calls) do
  for _, v in ipairs({nan, inf, -inf}) do
    local ok, message = pcall(call[3], v)
    local expected = string.format("Error in %s: option %s should be a finite number, got %s", call[1], call[2],
                                   text(v))
    check(not ok and string.find(tostring(message), expected, 1, true),
          "%s with %s = %s: %s", call[1], call[2], text(v), tostring(message))
  end
end

-- SparseMatrixMemory bounds the matrix of H in bytes: an infinite bound means "no bound"; NaN means
-- nothing.
local free = CreateSpectra(H, T, psi, {{"NTri", 4}, {"Emin", -1}, {"Emax", 4}, {"NE", 50}})
local unbounded = CreateSpectra(H, T, psi, {{"NTri", 4}, {"Emin", -1}, {"Emax", 4}, {"NE", 50}, {"SparseMatrixMemory", inf}})
local a, b = Spectra.ToTable(free)[1], Spectra.ToTable(unbounded)[1]
for k = 1, #a do near(b[k][2], a[k][2], 1e-12 * math.abs(a[k][2]) + 1e-14, "unbounded budget, point " .. k) end
for _, f in ipairs({
  function() return CreateSpectra(H, T, psi, {{"SparseMatrixMemory", nan}}) end,
  function() return Eigensystem(H, {3, 0, {"111", 1, 1}}, 1, {{"SparseMatrixMemory", nan}}) end,
}) do
  local ok, message = pcall(f)
  check(not ok and string.find(message, "option SparseMatrixMemory should be a number, got nan", 1, true),
        "SparseMatrixMemory nan: %s", tostring(message))
end

-- Two poles 1.7e-15 apart (two degenerate levels reached through two hoppings whose energies come
-- out of the Lanczos chain with a rounding difference) are one pole: the automatic window is the
-- one of a single pole at E, not a window of rounding width with Gamma ~1e-17.
do
  local E = 1.3
  local H2 = E * n(3, 1) + (E + 1.7e-15) * n(3, 2)
  local S = CreateSpectra(H2, hop(3, 0, 1) + hop(3, 0, 2), psi, {{"NTri", 4}})
  local t = Spectra.ToTable(S)[1]
  local Emin, Emax = t[1][1], t[#t][1]
  near(Emin, -0.125 * E, 1e-9, "window starts an eighth of the pole below zero")
  near(Emax, 2.125 * E, 1e-9, "window ends at 2.125 times the pole")
  -- Every value is finite and of the size of a Lorentzian of the automatic width (weight 2).
  local gamma = 10 * (Emax - Emin) / (#t - 1)
  for k = 1, #t do
    local y = t[k][2]
    check(y == y and math.abs(y) <= 2 / (gamma / 2) * 1.01, "point %d: %s", k, tostring(y))
  end
end

-- A number of steps is a whole number: a fraction is refused, not cut.
do
  local ok, message = pcall(ResponseFunction.ToSpectra, G, {{"NE", 2.5}})
  check(not ok and string.find(message, "Error in ToSpectra: NE should be a number of steps from 1 to", 1, true)
        and string.find(message, "not 2.5", 1, true), "ToSpectra NE 2.5: %s", tostring(message))
  check(ResponseFunction.ToSpectra(G, {{"NE", 3}}).NE[1] == 3, "an integral NE still works")
end

-- The chains drop the coefficients below Epsilon of functions of norm 1: from 1 on that is every
-- coefficient, and the spectra would be a single pole or zero without a word. Such a threshold is
-- refused by every spectrum function, and so is a negative one (a sign slip that read as 0); from
-- 0 to below 1 the two-level closed form stays (one particle added to modes of energy 0.2 and 1.1
-- coupled by 0.4).
do
  local H2 = NewOperator(2, 0, {{0, -0, 0.2}, {1, -1, 1.1}, {0, -1, 0.4}, {1, -0, 0.4}})
  local T2 = {NewOperator("Cr", 2, 0), NewOperator("Cr", 2, 1)}
  local vac = NewWavefunction(2, 0, {{"00", 1}})
  local core = NewOperator(3, 0, {{0, -0, -5}, {2, -2, 1}, {1, -2, 0.3}, {2, -1, 0.3}})
  local c0 = NewWavefunction(3, 0, {{"100", 1}})
  local Tz = NewOperator(3, 0, {{1, -0, 1}})
  local sigma = {{Complex.New(0, -0.1), Complex.New(0, -0.1)}, {Complex.New(0, -0.1), Complex.New(0, -0.1)}}
  local lanczos = {{"DenseBorder", 0}, {"Emin", -1}, {"Emax", 2}, {"NE", 60}, {"Gamma", 0.1}}
  local function with(v, o)
    local t = {{"Epsilon", v}}
    for _, p in ipairs(o) do t[#t + 1] = p end
    return t
  end
  local spectra = {
    {"CreateSpectra", function(v) return CreateSpectra(H2, T2[1], vac, with(v, lanczos)) end},
    {"CreateSpectra", function(v) return CreateSpectra(H2, T2, vac, with(v, {{"Tensor", true}, table.unpack(lanczos)})) end},
    {"CreateFluorescenceYield", function(v)
      return CreateFluorescenceYield(core, Tz, ConjugateTranspose(Tz), c0, with(v, {{"Emin", 4}, {"Emax", 7}, {"NE", 30}, {"Gamma", 0.6}}))
    end},
    {"CreateResonantSpectra", function(v)
      return CreateResonantSpectra(core, core, Tz, ConjugateTranspose(Tz), c0,
        with(v, {{"DenseBorder", 0}, {"NE1", 2}, {"NE2", 10}, {"Emin1", 4}, {"Emax1", 7}, {"Emin2", -1}, {"Emax2", 1}}))
    end},
    {"ResonantSpectrum", function(v)
      return Tobrek.ResonantSpectrum(core, core, Tz, ConjugateTranspose(Tz), c0, sigma,
        with(v, {{"NE1", 1}, {"NE2", 10}, {"Emin1", 4}, {"Emax1", 7}, {"Emin2", -1}, {"Emax2", 1}, {"Gamma2", 0.1}}))
    end},
  }
  for _, s in ipairs(spectra) do
    for _, v in ipairs({1, 2.5, 1e300}) do
      local ok, message = pcall(s[2], v)
      local expected = string.format("Error in %s: option Epsilon should be below 1", s[1])
      check(not ok and string.find(tostring(message), expected, 1, true), "%s with Epsilon = %g: %s", s[1], v,
            tostring(message))
    end
    for _, v in ipairs({-1, -1e-8}) do
      local ok, message = pcall(s[2], v)
      local expected = string.format("Error in %s: option Epsilon should be at least 0, got %.14g\n", s[1], v)
      check(not ok and testing.strip(message) == expected, "%s with Epsilon = %g: %s", s[1], v, tostring(message))
    end
    -- from 0 to below 1 the call is made; the same spectra as with no truncation at all
    local base = s[2](0)
    for _, v in ipairs({0.5}) do
      local S = s[2](v)
      local a, b = Spectra.ToTable(base), Spectra.ToTable(S)
      for k = 1, #a do
        for j = 1, #a[k] do near(b[k][j][2], a[k][j][2], 1e-12, s[1] .. " Epsilon " .. v .. " point " .. j) end
      end
    end
  end
  -- The chain itself with Epsilon 0.5: the poles and weights of the 2 x 2 problem.
  local mean, half = 0.65, math.sqrt(0.45 ^ 2 + 0.16)
  local c2 = 0.5 * (1 - 0.45 / half)
  local S = CreateSpectra(H2, T2[1], vac, with(0.5, lanczos))
  for _, p in ipairs(Spectra.ToTable(S)[1]) do
    local z = (1 - c2) / (p[1] - (mean - half) + I * 0.05) + c2 / (p[1] - (mean + half) + I * 0.05)
    near(p[2], z, 1e-12, "two-level spectrum at " .. p[1])
  end
end
