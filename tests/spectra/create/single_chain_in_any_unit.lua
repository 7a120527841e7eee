-- The single Lanczos chain of CreateSpectra does not depend on the unit of energy: a ring of ten
-- sites (one electron in its k = 0 state, an electron added on site 0 or removed from site 3) in
-- units s gives the unit-1 spectra times 1/s on the unit-1 grid times s. The chain's error
-- estimate took Epsilon (1.5e-10) as an absolute width: in units of 1e-12 and below it was wider
-- than the whole spectrum, the chain was cut after a few levels, and the spectrum at E = 0 was off
-- by up to three times the maximum (30 times its value) without a word. Real and complex hops,
-- the width given or left to its default, the grid given or from the poles, plain and restricted
-- chains; each at one and at three threads.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local child = os.tmpname() .. ".lua"
testing.writeFile(child, [[
local T = require "testing"
Verbosity(0)
local NF = 10
local R = require "phase_ring"
-- a site energy breaks the ring's symmetry, so that the chains hold several levels
local function ring(phase) return R.ring(NF, phase, {{2, -2, 0.35}, {7, -7, -0.2}}) end
local psi = R.uniform(NF)
local starts = {NewOperator("Cr", NF, 0), NewOperator("An", NF, 3)}
-- every determinant of up to two electrons is allowed: the restricted chain is the plain one
local anything = {NF, 0, {string.rep("1", NF), 0, 2}}

-- the spectra's energies over s and values times s, with the grid's width over s
local function spectra(H, s, case)
  local options = {{"DenseBorder", 0}, {"NE", 400}}
  if case.grid then
    options[#options + 1] = {"Emin", -3 * s}
    options[#options + 1] = {"Emax", 3 * s}
  end
  if case.gamma then options[#options + 1] = {"Gamma", case.gamma * s} end
  if case.restricted then options[#options + 1] = {"Restrictions", anything} end
  local all = {}
  for k, spectrum in ipairs(Spectra.ToTable((CreateSpectra(s * H, starts, psi, options)))) do
    local v = {gamma = spectrum.Gamma / s}
    for i, point in ipairs(spectrum) do v[i] = {point[1] / s, point[2] * s} end
    all[k] = v
  end
  return all
end

local cases = {
  {"width and grid given", grid = true, gamma = 0.1},
  {"a narrow width", grid = true, gamma = 0.01},
  {"width and grid from the poles"},
  {"grid given, width from it", grid = true},
  {"restricted chains", grid = true, gamma = 0.1, restricted = true},
}
for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
  local H = ring(model[2])
  for _, case in ipairs(cases) do
    local one = spectra(H, 1, case)
    local largest = 0
    for _, spectrum in ipairs(one) do
      for _, point in ipairs(spectrum) do
        local re, im = T.parts(point[2])
        largest = math.max(largest, math.abs(re), math.abs(im))
      end
    end
    for _, s in ipairs({1e-140, 1e-30, 1e-12, 1e-9, 1e6}) do
      local what = string.format("%s, %s in units of %g", model[1], case[1], s)
      local all = spectra(H, s, case)
      T.check(#all == #one, "%s: %d spectra, not %d", what, #all, #one)
      for k = 1, #one do
        T.check(#all[k] == #one[k], "%s, spectrum %d: %d points, not %d", what, k, #all[k], #one[k])
        T.near(all[k].gamma, one[k].gamma, 1e-12 * one[k].gamma, what .. ", width")
        for i = 1, #one[k] do
          T.near(all[k][i][1], one[k][i][1], 1e-12, string.format("%s, spectrum %d, energy %d", what, k, i))
          T.near(all[k][i][2], one[k][i][2], 1e-10 * largest, string.format("%s, spectrum %d, value %d", what, k, i))
        end
      end
    end
  end
end
print("single chains checked")
]])

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
for _, threads in ipairs({1, math.min(3, processors)}) do
  -- (the child finds the helpers on the LUA_PATH this script was given)
  local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' 2>&1; echo \"exit $?\"", threads, korvan, child))
  check(out:match("single chains checked\nexit 0\n$") ~= nil, "at %d threads: %s", threads, out:sub(-600))
end
os.remove(child)
