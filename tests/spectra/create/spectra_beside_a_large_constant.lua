-- A constant term c of H shifts the initial state's energy and every excited level by c alike and
-- changes no state, so the spectra, measured from the initial energy, are those of H without it,
-- however large c is. Kept in the products, the constant's rounding (2e-16 c) swamped the levels:
-- CreateSpectra of an interacting ring was off by 1e-5 .. 1e-3 of its maximum at c = 1e9 .. 1e12,
-- and CreateResonantSpectra's intermediate chain, whose error estimate took c for the rounding of
-- its levels, was cut after a few levels (spectra off by their own size). The spectra with c must
-- equal those without within 1e-6 of their maximum, on the grid the call chooses as well.
local T = require "testing"

Verbosity(0)

local NF = 8
local R = require "phase_ring"
local one = NewOperator(NF, 0, {{1}})
local constants = {1e6, -1e9, 1e9, 1e12}

-- Spinless fermions on a ring with a site energy or two and a nearest-neighbour repulsion, three
-- electrons in their ground state.
local function model(phase)
  local H = R.ring(NF, phase, {{2, -2, 0.35}, {5, -5, -0.2}})
  for i = 0, NF - 1 do
    local j = (i + 1) % NF
    H = H + NewOperator(NF, 0, {{i, j, -j, -i, 0.8}})
  end
  return H, Eigensystem(H, {NF, 0, {"11111111", 3, 3}}, 1)
end

local function largest(points)
  local m = 0
  for _, p in ipairs(points) do
    local re, im = T.parts(p[2])
    m = math.max(m, math.abs(re), math.abs(im))
  end
  return m
end

-- Every point of every spectrum as {energy, value}, in order.
local function points(S)
  local all = {}
  for _, spectrum in ipairs(Spectra.ToTable(S)) do
    for _, p in ipairs(spectrum) do all[#all + 1] = p end
  end
  return all
end

-- shifted against plain: the same grid, the same values within 1e-6 of the largest value.
local function compare(what, plain, shifted)
  T.check(#shifted == #plain, "%s: %d points, not %d", what, #shifted, #plain)
  local scale = largest(plain)
  T.check(scale > 1e-3, "%s: the spectra hold %g at most", what, scale)
  local span = math.abs(plain[#plain][1] - plain[1][1])
  local worstValue, worstEnergy = 0, 0
  for i = 1, #plain do
    local re, im = T.parts(shifted[i][2] - plain[i][2])
    worstValue = math.max(worstValue, math.abs(re), math.abs(im))
    worstEnergy = math.max(worstEnergy, math.abs(shifted[i][1] - plain[i][1]))
  end
  T.check(worstValue <= 1e-6 * scale, "%s: off by %.3g of the maximum %.3g", what, worstValue / scale, scale)
  T.check(worstEnergy <= 1e-9 * span, "%s: grid points moved by %.3g", what, worstEnergy)
end

local models = {{"real hops", 0}, {"hops with a phase", 0.3}}

-- CreateSpectra: an electron added on site 0 or removed from site 3; one chain each or one block
-- chain of both (Tensor), by Lanczos or on the dense space; the grid given or chosen from the poles.
local starts = {NewOperator("Cr", NF, 0), NewOperator("An", NF, 3)}
local paths = {{"Lanczos", 0}, {"dense", 100000}}
for _, m in ipairs(models) do
  local H, psi = model(m[2])
  for _, path in ipairs(paths) do
    for _, tensor in ipairs({false, true}) do
      for _, given in ipairs({true, false}) do
        local options = {{"DenseBorder", path[2]}, {"NTri", 200}, {"NE", 800}, {"Gamma", 0.15}, {"Tensor", tensor}}
        if given then
          options[#options + 1] = {"Emin", -8}
          options[#options + 1] = {"Emax", 8}
        end
        local plain = points((CreateSpectra(H, starts, psi, options)))
        for _, c in ipairs(constants) do
          local what = string.format("CreateSpectra, %s, %s%s, grid %s, constant %g", m[1], path[1],
                                     tensor and ", Tensor" or "", given and "given" or "chosen", c)
          compare(what, plain, points((CreateSpectra(H + c * one, starts, psi, options))))
        end
      end
    end
  end
end

-- CreateResonantSpectra: one electron moved on the way in and on the way out; the constant in the
-- intermediate H1, in the final H2 or in both. CreateFluorescenceYield: the intermediate chain alone.
local T1 = NewOperator(NF, 0, {{3, -0, 1}, {5, -1, 0.5}})
local T2 = ConjugateTranspose(NewOperator(NF, 0, {{4, -0, 1}, {6, -2, 0.7}}))
local placed = {{"H1", true, false}, {"H2", false, true}, {"H1 and H2", true, true}}
for _, m in ipairs(models) do
  local H, psi = model(m[2])
  for _, path in ipairs(paths) do
    for _, given in ipairs({true, false}) do
      local options = {{"DenseBorder", path[2]}, {"NTri1", 200}, {"NTri2", 200}, {"NE1", 6}, {"NE2", 900},
                       {"Gamma1", 0.3}, {"Gamma2", 0.15}}
      if given then
        for _, o in ipairs({{"Emin1", -4}, {"Emax1", 4}, {"Emin2", -6}, {"Emax2", 12}}) do options[#options + 1] = o end
      end
      local plain = points(CreateResonantSpectra(H, H, T1, T2, psi, options))
      for _, p in ipairs(placed) do
        for _, c in ipairs(constants) do
          local what = string.format("CreateResonantSpectra, %s, %s, grids %s, constant %g in %s", m[1], path[1],
                                     given and "given" or "chosen", c, p[1])
          local H1 = p[2] and H + c * one or H
          local H2 = p[3] and H + c * one or H
          compare(what, plain, points(CreateResonantSpectra(H1, H2, T1, T2, psi, options)))
        end
      end
    end
  end
  local options = {{"NTri", 200}, {"NE", 200}, {"Emin", -4}, {"Emax", 4}, {"Gamma", 0.3}}
  local plain = points(CreateFluorescenceYield(H, T1, T2, psi, options))
  for _, c in ipairs(constants) do
    compare(string.format("CreateFluorescenceYield, %s, constant %g", m[1], c), plain,
            points(CreateFluorescenceYield(H + c * one, T1, T2, psi, options)))
  end
end
print("spectra beside a large constant checked")
