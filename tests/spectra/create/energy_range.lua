-- CreateSpectra at the top of the energy range. The chains' norms and the poles' denominators
-- square the energies: with terms of 1e154 and more they overflowed, and the spectra came out NaN
-- (a single chain), 0 (a block chain) or wrong by 10 % (the dense method) without a word. A
-- Hamiltonian with a term beyond 2^500 is refused on every path; up to there the spectra are the
-- unit-1 spectra times 1/s.
local T = require "testing"

Verbosity(0)

local NF = 10
local function ring(s)
  local H = NewOperator(NF, 0, {})
  for i = 0, NF - 1 do
    local j, t = (i + 1) % NF, s * (-1 - 0.1 * i)
    H = H + NewOperator(NF, 0, {{i, -j, t}, {j, -i, t}})
  end
  return H
end
local dets = {}
for i = 0, NF - 1 do dets[#dets + 1] = {string.rep("0", i) .. "1" .. string.rep("0", NF - 1 - i), 1 / math.sqrt(NF)} end
local psi = NewWavefunction(NF, 0, dets)
local starts = {NewOperator("Cr", NF, 0), NewOperator("Cr", NF, 5)}

local paths = {
  {"one chain", starts[1], {{"DenseBorder", 0}}},
  {"dense", starts[1], {}},
  {"block chain", starts, {{"Tensor", true}, {"DenseBorder", 0}}},
  {"dense tensor", starts, {{"Tensor", true}}},
}
local function spectrum(path, s)
  local options = {{"Emin", -9 * s}, {"Emax", 9 * s}, {"NE", 90}, {"Gamma", 0.1 * s}}
  for _, o in ipairs(path[3]) do options[#options + 1] = o end
  local v = {}
  for _, sp in ipairs(Spectra.ToTable((CreateSpectra(ring(s), path[2], psi, options)))) do
    for _, point in ipairs(sp) do v[#v + 1] = point[2] * s end
  end
  return v
end

for _, path in ipairs(paths) do
  local one = spectrum(path, 1)
  local largest = 0
  for _, x in ipairs(one) do
    local re, im = T.parts(x)
    largest = math.max(largest, math.abs(re), math.abs(im))
  end
  for _, s in ipairs({1e100, 1.5e150}) do
    local v = spectrum(path, s)
    T.check(#v == #one, "%s in units of %g: %d values", path[1], s, #v)
    for i = 1, #one do T.near(v[i], one[i], 1e-12 * largest, string.format("%s in units of %g, value %d", path[1], s, i)) end
  end
  for _, s in ipairs({2e150, 1e154, 1e160, 1e300}) do
    T.failsWith(function() return spectrum(path, s) end,
                string.format("Error CreateSpectra: the Hamiltonian has a term of %g, beyond 3.27339e+150, where the "
                              .. "squares of its energies overflow the range of double numbers", 1.9 * s))
  end
end
