-- A block Lanczos chain does not depend on the unit of energy: the Tensor spectra of a ring of ten
-- sites (one electron in the k = 0 state, the two start functions c+_0 psi and c+_5 psi, which
-- share a direction the chain must drop in its second block) in units s are the unit-1 spectra
-- times 1/s at every unit up to 1e100. The residual's overlap eigenvalues are rounded at about
-- 2^-52 of the largest; in units of 1e13 (real hops) and 1e6 .. 1e100 (the complex twin, hops
-- with a phase) such a rounding came out positive and above the absolute threshold, and was kept
-- as a direction of the chain: the spectra moved by 1e-9 .. 1e-7 of their maximum.
local T = require "testing"

Verbosity(0)

local NF = 10
local R = require "phase_ring"
local function ring(phase) return R.ring(NF, phase) end
local psi = R.uniform(NF)
local starts = {NewOperator("Cr", NF, 0), NewOperator("Cr", NF, 5)}

local function values(H, s)
  local S = CreateSpectra(s * H, starts, psi, {{"Tensor", true}, {"DenseBorder", 0}, {"Emin", -3 * s},
                                               {"Emax", 3 * s}, {"NE", 600}, {"Gamma", 0.1 * s}})
  local v = {}
  for _, spectrum in ipairs(Spectra.ToTable(S)) do
    for _, point in ipairs(spectrum) do v[#v + 1] = point[2] * s end
  end
  return v
end

for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
  local H = ring(model[2])
  local one = values(H, 1)
  local largest = 0
  for _, x in ipairs(one) do largest = math.max(largest, math.abs(T.parts(x)), math.abs(select(2, T.parts(x)))) end
  for _, s in ipairs({1e6, 1e10, 1e12, 1e13, 1e14, 1e16, 1e20, 1e100, 2^-20}) do
    local v = values(H, s)
    T.check(#v == #one, "%s in units of %g: %d values, not %d", model[1], s, #v, #one)
    for i = 1, #one do T.near(v[i], one[i], 1e-12 * largest, string.format("%s in units of %g, value %d", model[1], s, i)) end
  end
end

-- A second start that is an eigenstate but for a faint admixture a of one site (the k = 0 state of
-- the ring): its residual is a times that of the first start, an overlap eigenvalue a^2 of the
-- largest. In units of 1e3 and more such a direction lies above the absolute threshold; below the
-- overlap's rounding (a of 1e-8 and less) it was kept as noise, and just above it (a of 1e-7 ..
-- 5e-8) one Loewdin pass left it 1e-4 off its norm: either way even the first start's own
-- spectrum, which does not depend on the second start at all, moved (by 0.1 % .. 50 % of its
-- maximum). That spectrum is the one of the first start alone, in every unit, to within a few a
-- (the chain may drop the faint direction, as it does in units of 1).
do
  local vacuum = NewWavefunction(NF, 0, {{string.rep("0", NF), 1}})
  local k0 = NewOperator(NF, 0, {})
  for j = 0, NF - 1 do k0 = k0 + (1 / math.sqrt(NF)) * NewOperator("Cr", NF, j) end
  local function first(H, s, list)
    local S = CreateSpectra(s * H, list, vacuum, {{"Tensor", true}, {"DenseBorder", 0}, {"Emin", -3 * s},
                                                  {"Emax", 3 * s}, {"NE", 600}, {"Gamma", 0.1 * s}})
    local v = {}
    for _, point in ipairs(Spectra.ToTable(S)[1]) do v[#v + 1] = point[2] * s end
    return v
  end
  for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
    local H = ring(model[2])
    local alone = first(H, 1, {NewOperator("Cr", NF, 0)})
    local largest = 0
    for _, x in ipairs(alone) do largest = math.max(largest, math.abs(T.parts(x)), math.abs(select(2, T.parts(x)))) end
    for _, a in ipairs({1e-7, 5e-8, 1e-8, 1e-9}) do
      local list = {NewOperator("Cr", NF, 0), k0 + a * NewOperator("Cr", NF, 3)}
      for _, s in ipairs({1, 1e3, 1e6, 1e10}) do
        local v = first(H, s, list)
        T.check(#v == #alone, "%s, admixture %g in units of %g: %d values, not %d", model[1], a, s, #v, #alone)
        for i = 1, #alone do
          T.near(v[i], alone[i], 4 * a * largest,
                 string.format("%s, admixture %g in units of %g, value %d", model[1], a, s, i))
        end
      end
    end
  end
end

-- Degenerate starts in every unit: two equal starts, a zero start (second or first), and starts
-- that differ by 1e-15 of one site. The chain keeps one direction of the start block and drops the
-- other as rounding, in small units as in large ones: the four spectra of the pair are the
-- spectrum of the one start alone (equal and nearly equal starts) or that spectrum beside zeros (a
-- zero start). Each unit is compared with its own single start.
do
  local c0 = NewOperator("Cr", NF, 0)
  local function spectra(H, s, list)
    local S = CreateSpectra(s * H, list, psi, {{"Tensor", true}, {"DenseBorder", 0}, {"Emin", -3 * s},
                                               {"Emax", 3 * s}, {"NE", 300}, {"Gamma", 0.1 * s}})
    local all = {}
    for k, spectrum in ipairs(Spectra.ToTable(S)) do
      all[k] = {}
      for _, point in ipairs(spectrum) do all[k][#all[k] + 1] = point[2] * s end
    end
    return all
  end
  local cases = {
    {"equal starts", {c0, c0}, {1, 1, 1, 1}},
    {"a zero second start", {c0, 0 * c0}, {1, 0, 0, 0}},
    {"a zero first start", {0 * c0, c0}, {0, 0, 0, 1}},
    {"starts 1e-15 apart", {c0, c0 + 1e-15 * NewOperator("Cr", NF, 3)}, {1, 1, 1, 1}},
  }
  for _, model in ipairs({{"real hops", 0}, {"hops with a phase", 0.3}}) do
    local H = ring(model[2])
    for _, s in ipairs({1e-50, 1e-20, 1, 1e6, 1e13, 1e100}) do
      local alone = spectra(H, s, {c0})[1]
      local largest = 0
      for _, x in ipairs(alone) do largest = math.max(largest, math.abs(T.parts(x)), math.abs(select(2, T.parts(x)))) end
      for _, case in ipairs(cases) do
        local all = spectra(H, s, case[2])
        T.check(#all == 4, "%s, %s in units of %g: %d spectra", model[1], case[1], s, #all)
        for k = 1, 4 do
          for i = 1, #alone do
            T.near(all[k][i], case[3][k] * alone[i], 1e-10 * largest,
                   string.format("%s, %s in units of %g, spectrum %d, value %d", model[1], case[1], s, k, i))
          end
        end
      end
    end
  end
end
