-- A constant term shifts every level of a model alike and leaves its spectra as they are: the
-- chains' error estimate takes its width floor from the model's other terms. A ring of ten sites
-- in units of 1e-11 with a constant of 1e-3 (or -1e-3) beside it counted the constant as the
-- model's size, kept the absolute floor, and the spectra of CreateSpectra and of
-- CreateResonantSpectra's final chains were 1.1 .. 2.8 times their maximum off. The constant's
-- rounding of the energies (1e-16 of 1e-3 on levels 1e-11 apart) leaves some 1e-6 of the maximum.
local T = require "testing"

Verbosity(0)

local NF = 10
local R = require "phase_ring"
local psi = R.uniform(NF)
local constant = NewOperator(NF, 0, {{1}})
local s = 1e-11

local function largest(values)
  local m = 0
  for _, x in ipairs(values) do
    local re, im = T.parts(x)
    m = math.max(m, math.abs(re), math.abs(im))
  end
  return m
end

-- CreateSpectra: an electron added on site 0 or removed from site 3, the width given or from the grid.
local starts = {NewOperator("Cr", NF, 0), NewOperator("An", NF, 3)}
local function single(H, gamma)
  local options = {{"DenseBorder", 0}, {"NE", 400}, {"Emin", -3 * s}, {"Emax", 3 * s}}
  if gamma then options[#options + 1] = {"Gamma", gamma * s} end
  local values = {}
  for _, spectrum in ipairs(Spectra.ToTable((CreateSpectra(H, starts, psi, options)))) do
    for _, point in ipairs(spectrum) do values[#values + 1] = point[2] * s end
  end
  return values
end

-- CreateResonantSpectra: one electron moved on the way in and on the way out.
local T1 = NewOperator(NF, 0, {{3, -0, 1}, {5, -1, 0.5}})
local T2 = ConjugateTranspose(NewOperator(NF, 0, {{4, -0, 1}, {6, -2, 0.7}}))
local function resonant(H, gamma)
  local options = {{"DenseBorder", 0}, {"NE1", 6}, {"NE2", 300}, {"Emin1", -3 * s}, {"Emax1", 3 * s},
                   {"Emin2", -5 * s}, {"Emax2", 5 * s}, {"Gamma1", 0.2 * s}}
  if gamma then options[#options + 1] = {"Gamma2", gamma * s} end
  local values = {}
  for _, spectrum in ipairs(Spectra.ToTable(CreateResonantSpectra(H, H, T1, T2, psi, options))) do
    for _, point in ipairs(spectrum) do values[#values + 1] = point[2] * s * s * s end
  end
  return values
end

for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
  local H = s * R.ring(NF, model[2], {{2, -2, 0.35}, {7, -7, -0.2}})
  for _, kind in ipairs({{"CreateSpectra", single}, {"CreateResonantSpectra", resonant}}) do
    for _, gamma in ipairs({0.1, false}) do
      local plain = kind[2](H, gamma)
      local scale = largest(plain)
      T.check(scale > 0.05, "%s, %s: the spectra hold %g at most", kind[1], model[1], scale)
      for _, c in ipairs({1e-3, -1e-3}) do
        local what = string.format("%s, %s, width %s, constant %g", kind[1], model[1], tostring(gamma), c)
        local shifted = kind[2](H + c * constant, gamma)
        T.check(#shifted == #plain, "%s: %d values, not %d", what, #shifted, #plain)
        local worst = 0
        for i = 1, #plain do worst = math.max(worst, largest({shifted[i] - plain[i]})) end
        T.check(worst <= 1e-4 * scale, "%s: off by %.3g of the maximum %.3g", what, worst / scale, scale)
      end
    end
  end
end
print("chains beside a constant checked")
