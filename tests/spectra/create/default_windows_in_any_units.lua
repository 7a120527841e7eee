-- The default windows do not depend on the unit of energy: H scaled by s (1e-12, 1e-6, 1e6) gives
-- the windows and widths of s = 1 times s, and the spectra scaled as 1/s (CreateSpectra) and 1/s^2
-- (the intensities of CreateResonantSpectra, the fluorescence yield). The models have a single
-- weighted pole away from zero, whose window -p/8 .. 17p/8 (or 17p/8 .. -p/8) scales with p: a pole
-- of 1e-12 in a model of that size is no rounding of zero. Two poles (0.3 and 1) keep the window of
-- their span, 0.2125 .. 1.0875, in every unit: in units of 1e-12 they are no rounding of one pole.
local testing = require "testing"
local near, check = testing.near, testing.check

Verbosity(0)

local NF = 4
local function n(i) return NewOperator(NF, 0, {{i, -i, 1}}) end
local function hop(i, j, t) return NewOperator(NF, 0, {{i, -j, t}, {j, -i, t}}) end
local scales = {1e-12, 1e-6, 1e6}

-- grid, width and values of a spectrum; the values times `factor`
local function shape(S, factor)
  local t = Spectra.ToTable(S)
  local out = {}
  for k, s in ipairs(t) do
    local values = {}
    for i, point in ipairs(s) do values[i] = point[2] * factor end
    out[k] = {Emin = s[1][1], Emax = s[#s][1], Gamma = s.Gamma, values = values}
  end
  return out
end
local function same(A, B, s, what)
  check(#A == #B, "%s: %d spectra, not %d", what, #B, #A)
  for k = 1, #A do
    local a, b = A[k], B[k]
    near(b.Emin, s * a.Emin, 1e-9 * math.abs(s * a.Emin), what .. ": Emin")
    near(b.Emax, s * a.Emax, 1e-9 * math.abs(s * a.Emax), what .. ": Emax")
    near(b.Gamma, s * a.Gamma, 1e-9 * s * a.Gamma, what .. ": Gamma")
    local largest, deviation = 0, 0
    for i = 1, #a.values do
      largest = math.max(largest, math.abs(a.values[i]))
      deviation = math.max(deviation, math.abs(b.values[i] - a.values[i]))
    end
    check(largest > 0 and deviation <= 1e-9 * largest, "%s: the scaled spectrum is %g (of %g) from the unscaled one",
          what, deviation, largest)
  end
end

-- CreateSpectra: one particle added in the k = 0 combination of a ring (one pole at -2, E0 = 0; the
-- levels 0, 0, 2 carry no weight), and one added to mode 0 of a state of energy 1 (a pole at 0.7).
local ring = hop(0, 1, -1) + hop(1, 2, -1) + hop(2, 3, -1) + hop(3, 0, -1)
local level = 0.7 * n(0) + n(1) + hop(2, 3, 0.4)
local createCases = {
  {"ring k = 0", ring, NewWavefunction(NF, 0, {{"0000", 1}}), NewOperator("Cr", NF, {0, 1, 2, 3}, {0.5, 0.5, 0.5, 0.5})},
  {"pole 0.7 above E0 = 1", level, NewWavefunction(NF, 0, {{"0100", 1}}), NewOperator("Cr", NF, 0)},
  {"poles 0.3 and 1", 0.3 * n(0) + n(1), NewWavefunction(NF, 0, {{"0000", 1}}), NewOperator("Cr", NF, {0, 1}, {1, 1})},
}
local methods = {{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}},
                 {"Tensor dense", {{"Tensor", true}}}, {"Tensor Lanczos", {{"Tensor", true}, {"DenseBorder", 0}}}}
for _, case in ipairs(createCases) do
  local name, H, psi, T = table.unpack(case)
  for _, method in ipairs(methods) do
    local what = name .. ", " .. method[1]
    local one = shape(CreateSpectra(H, T, psi, method[2]), 1)
    check(one[1].Emax - one[1].Emin > 1 or
          (name == "poles 0.3 and 1" and math.abs(one[1].Emin - 0.2125) < 1e-12 and
           math.abs(one[1].Emax - 1.0875) < 1e-12),
          "%s: the unscaled window %g .. %g", what, one[1].Emin, one[1].Emax)
    -- In units of 1e-6 and 1e-12 the block chain of the two poles keeps its second level (its residual
    -- is not rounding however small its unit): two lines, not one at their middle.
    for _, s in ipairs(scales) do
      same(one, shape(CreateSpectra(s * H, T, psi, method[2]), s), s, what .. " in units of " .. s)
    end
  end
end

-- CreateResonantSpectra and the fluorescence yield: a core level at -5 and T1 into the even
-- combination of two equal valence levels (one intermediate level at 6.2, the odd one unreached);
-- the elastic line keeps its window -1 .. 1 of a pole at zero in every unit.
local core = NewOperator(NF, 0, {{0, -0, -5}, {1, -1, 3}, {2, -2, 0.5}, {3, -3, 0.5}, {2, -3, 0.7}, {3, -2, 0.7}})
local T1 = NewOperator(NF, 0, {{2, -0, 1}, {3, -0, 1}})
local psi = NewWavefunction(NF, 0, {{"1000", 1}})
local function resonant(s, method)
  local opts = {{"NE1", 8}, {"NE2", 50}}
  for _, o in ipairs(method) do opts[#opts + 1] = o end
  local S = CreateResonantSpectra(s * core, s * core, T1, ConjugateTranspose(T1), psi, opts)
  local t = Spectra.ToTable(S)
  local out = {Emin1 = S.ResonantEnergy[1], Emax1 = S.ResonantEnergy[S.N], Emin2 = t[1][1][1], Emax2 = t[1][#t[1]][1],
               Integral = {}}
  for k = 1, S.N do out.Integral[k] = S.Integral[k] * s * s end
  return out
end
for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
  local one = resonant(1, method[2])
  near(one.Emin1, -6.2 / 8, 1e-9, "resonant, " .. method[1] .. ": Emin1 of the single level")
  near(one.Emax1, 2.125 * 6.2, 1e-9, "resonant, " .. method[1] .. ": Emax1 of the single level")
  for _, s in ipairs(scales) do
    local what = "resonant, " .. method[1] .. " in units of " .. s
    local r = resonant(s, method[2])
    near(r.Emin1, s * one.Emin1, 1e-9 * math.abs(s * one.Emin1), what .. ": Emin1")
    near(r.Emax1, s * one.Emax1, 1e-9 * s * one.Emax1, what .. ": Emax1")
    near(r.Emin2, -1, 1e-12, what .. ": Emin2 of the elastic line")
    near(r.Emax2, 1, 1e-12, what .. ": Emax2 of the elastic line")
    for k = 1, #one.Integral do
      near(r.Integral[k], one.Integral[k], 1e-9 * one.Integral[k], what .. ": the intensity at point " .. k)
    end
  end
end
do
  local one = shape(CreateFluorescenceYield(core, T1, ConjugateTranspose(T1), psi), 1)
  near(one[1].Emin, -6.2 / 8, 1e-9, "yield: Emin of the single level")
  for _, s in ipairs(scales) do
    same(one, shape(CreateFluorescenceYield(s * core, T1, ConjugateTranspose(T1), psi), s * s), s, "yield in units of " .. s)
  end
end

-- T = z 1 on a state from Eigensystem has its one pole within rounding of zero on the Tensor paths as
-- on the plain ones: the window of a pole at zero, -1 .. 1. Also where E0 itself is zero up to
-- rounding (0.9 - 1.3 + 0.4 = 2.8e-17): the rounding is that of the terms of H, not of E0.
local zeroCases = {
  {"a chain", hop(0, 1, -1) + hop(1, 2, -1) + hop(2, 3, -1) + 0.3 * n(0) * n(1) - 2 * n(2)},
  {"E0 zero by cancellation", hop(0, 1, -1.3) + 0.9 * (n(0) + n(1)) + 0.4 * n(2) + 7 * n(3)},
}
for _, case in ipairs(zeroCases) do
  local ground = Eigensystem(case[2], {NF, 0, {"1111", 2, 2}}, 1)
  local z = Complex.New(0.3, 0.4) * NewOperator("Identity", NF)
  for _, method in ipairs(methods) do
    local what = "z 1, " .. case[1] .. ", " .. method[1]
    local t = shape(CreateSpectra(case[2], z, ground, method[2]), 1)[1]
    near(t.Emin, -1, 1e-12, what .. ": Emin")
    near(t.Emax, 1, 1e-12, what .. ": Emax")
  end
end

-- The same on the resonant paths: the elastic line (loss -3e-17 on the Lanczos method) and the
-- fluorescence yield of z 1 on a state whose energy is zero by cancellation (0.4 + 0.9 - 1.3).
do
  local H = 0.4 * n(0) + hop(1, 2, -1.3) + 0.9 * (n(1) + n(2)) + 3 * n(3)
  local ground = Eigensystem(H, {NF, 0, {"1111", 2, 2}}, 1)
  local T = NewOperator(NF, 0, {{3, -0, 1}})
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local opts = {{"NE1", 4}, {"NE2", 100}}
    for _, o in ipairs(method[2]) do opts[#opts + 1] = o end
    local t = shape(CreateResonantSpectra(H, H, T, ConjugateTranspose(T), ground, opts), 1)
    for k = 1, #t do
      near(t[k].Emin, -1, 1e-12, "elastic line at E0 = 0, " .. method[1] .. ": Emin2")
      near(t[k].Emax, 1, 1e-12, "elastic line at E0 = 0, " .. method[1] .. ": Emax2")
    end
  end
  local z = Complex.New(0.3, 0.4) * NewOperator("Identity", NF)
  local t = shape(CreateFluorescenceYield(H, z, NewOperator("Identity", NF), ground), 1)[1]
  near(t.Emin, -1, 1e-12, "yield of z 1 at E0 = 0: Emin")
  near(t.Emax, 1, 1e-12, "yield of z 1 at E0 = 0: Emax")
end
