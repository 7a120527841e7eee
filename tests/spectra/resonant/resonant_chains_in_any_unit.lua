-- The final chains of CreateResonantSpectra do not depend on the unit of energy: on a ring of ten
-- sites (one electron in its k = 0 state, moved from one site to another on the way in and on the
-- way out) in units s, the Lanczos method gives the unit-1 intensities times 1/s^3 and integrals
-- times 1/s^2. Their error estimate took Gamma2 + 2^-26 as its width, with 2^-26 (1.5e-8) an
-- absolute energy: in units of 1e-9 and below it was wider than the whole spectrum, every final
-- chain was cut after a few levels, and the intensities were 0.3 .. 1.5 times their maximum off.
-- Real and complex hops, the final width given or left to its default.
local T = require "testing"

Verbosity(0)

local NF = 10
local R = require "phase_ring"
-- a site energy breaks the ring's symmetry, so that the chains hold several levels
local function ring(phase) return R.ring(NF, phase, {{2, -2, 0.35}, {7, -7, -0.2}}) end
local psi = R.uniform(NF)
local T1 = NewOperator(NF, 0, {{3, -0, 1}, {5, -1, 0.5}})
local T2 = ConjugateTranspose(NewOperator(NF, 0, {{4, -0, 1}, {6, -2, 0.7}}))

local function run(H, s, case)
  local options = {{"DenseBorder", 0}, {"NE1", 6}, {"NE2", 300}, {"Emin1", -3 * s}, {"Emax1", 3 * s},
                   {"Emin2", -5 * s}, {"Emax2", 5 * s}, {"Gamma1", 0.2 * s}}
  if case.gamma2 then options[#options + 1] = {"Gamma2", case.gamma2 * s} end
  local S = CreateResonantSpectra(s * H, s * H, T1, T2, psi, options)
  local values, integrals = {}, {}
  for k, spectrum in ipairs(Spectra.ToTable(S)) do
    integrals[k] = S.Integral[k] * s * s
    for _, point in ipairs(spectrum) do values[#values + 1] = point[2] * s * s * s end
  end
  return values, integrals
end

for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
  local H = ring(model[2])
  for _, case in ipairs({{"final width given", gamma2 = 0.1}, {"final width from the grid"}}) do
    local one, oneIntegrals = run(H, 1, case)
    local largest = 0
    for _, x in ipairs(one) do
      local re, im = T.parts(x)
      largest = math.max(largest, math.abs(re), math.abs(im))
    end
    for _, s in ipairs({1e-90, 1e-30, 1e-12, 1e-9, 1e6}) do
      local what = string.format("%s, %s in units of %g", model[1], case[1], s)
      local values, integrals = run(H, s, case)
      T.check(#values == #one, "%s: %d values, not %d", what, #values, #one)
      for i = 1, #one do T.near(values[i], one[i], 1e-10 * largest, string.format("%s, value %d", what, i)) end
      for k = 1, #oneIntegrals do
        T.near(integrals[k], oneIntegrals[k], 1e-10 * math.abs(oneIntegrals[k]), string.format("%s, integral %d", what, k))
      end
    end
  end
end
