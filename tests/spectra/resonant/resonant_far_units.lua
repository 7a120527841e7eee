-- CreateResonantSpectra in far units: with H in units s the intensities are those of s = 1 times
-- 1/s^3 (two resolvents and a Lorentzian) and the integrals times 1/s^2, for the dense and the
-- Lanczos method, as long as they are numbers. The dense method divided each final state's weight
-- (1/s^2) by its Lorentzian's denominator (s^2) first: from s = 1e77 on that quotient fell below
-- the normal range and every point read 0, while the points themselves (1e-231 at 1e77, 4e-302
-- at 1e100) are numbers. In small units the same quotient overflowed: from s = 1e-77 down every
-- dense point read inf, while the points (1e234 at 1e-78, 1e300 at 1e-100) are numbers.
local T = require "testing"

Verbosity(0)

local psi = NewWavefunction(3, 0, {{"100", 1}})
local Tz, Tx = NewOperator(3, 0, {{1, -0, 1}}), NewOperator(3, 0, {{2, -0, 1}})
local Tout = {ConjugateTranspose(Tx), ConjugateTranspose(Tz)}
local function run(s, denseBorder)
  local H = s * NewOperator(3, 0, {{0, -0, -5}, {2, -2, 1}, {1, -2, 0.3}, {2, -1, 0.3}})
  local S = CreateResonantSpectra(H, H, Tz, Tout, psi, {{"DenseBorder", denseBorder}, {"Emin1", 4 * s}, {"Emax1", 7 * s},
                                  {"NE1", 4}, {"Gamma1", 0.6 * s}, {"Emin2", -1 * s}, {"Emax2", 2 * s}, {"NE2", 30},
                                  {"Gamma2", 0.3 * s}})
  local values, integrals = {}, {}
  for k, spectrum in ipairs(Spectra.ToTable(S)) do
    integrals[k] = S.Integral[k] * s * s
    for _, point in ipairs(spectrum) do values[#values + 1] = point[2] * s * s * s end
  end
  return values, integrals
end

for _, method in ipairs({{"dense", 1513}, {"Lanczos", 0}}) do
  local one, oneIntegrals = run(1, method[2])
  local largest = 0
  for _, x in ipairs(one) do
    local re, im = T.parts(x)
    largest = math.max(largest, math.abs(re), math.abs(im))
  end
  for _, s in ipairs({1e10, 1e60, 1e77, 1e80, 1e100, 1e-30, 1e-60, 1e-77, 1e-78, 1e-80, 1e-100}) do
    local values, integrals = run(s, method[2])
    T.check(#values == #one, "%s in units of %g: %d values", method[1], s, #values)
    for i = 1, #one do
      T.near(values[i], one[i], 1e-12 * largest, string.format("%s in units of %g, value %d", method[1], s, i))
    end
    for k = 1, #oneIntegrals do
      T.near(integrals[k], oneIntegrals[k], 1e-12 * oneIntegrals[k], string.format("%s in units of %g, integral %d", method[1], s, k))
    end
  end
end
