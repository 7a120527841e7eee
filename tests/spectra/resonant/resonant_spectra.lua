-- Resonant two-step spectra and fluorescence yield on models with closed forms: a single path
-- (one intermediate and one final state), two interfering paths, and a small interacting model on
-- which the dense and the Lanczos methods must agree, and the yield tied to the resonant spectra.
local testing = require "testing"
local near, check, fails, failsWith = testing.near, testing.check, testing.fails, testing.failsWith

Verbosity(0)

local R = require "resonant_models"
local n, hop, with, tab, point, names = R.n, R.hop, R.with, R.tab, R.point, R.names
local methods = R.methods

-- ---- one path: S(w, e) = 1/((w - 2)^2 + G1^2/4) * 1/(e - 0.5 + i G2/2) ----------------------------
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local T1, T2 = hop(3, 1, 0), hop(3, 2, 1)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  local grid = {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4}, {"Gamma1", 0.4},
                {"Emin2", 0}, {"Emax2", 1}, {"NE2", 50}, {"Gamma2", 0.2}}
  for _, m in ipairs(methods) do
    local S = CreateResonantSpectra(H, H, T1, T2, psi, with(grid, m.opts))
    check(S.N == 5, "%s: 5 resonance energies, got %d", m.name, S.N)
    for i = 1, 5 do
      local w = 1 + 0.5 * (i - 1)
      local weight = 1 / ((w - 2) ^ 2 + 0.04)
      near(S.ResonantEnergy[i], w, 1e-14, m.name .. " resonance energy")
      near(S.Integral[i], weight, 1e-10 * weight, m.name .. " Integral at w = " .. w)
      for k = 1, 51, 5 do
        local e, v = point(S, i, k)
        local exact = weight / Complex.New(e - 0.5, 0.1)
        near(v, exact, 1e-9 * weight, m.name .. " S(w, e) at w = " .. w .. ", e = " .. e)
      end
    end
    local _, top = point(S, 3, 26)
    near(top, Complex.New(0, -250), 1e-8, m.name .. " -250i at w = 2, e = 0.5")
  end
  -- The yield is the same weight: |T2 (E - H + i G1/2)^-1 T1 psi|^2.
  local Y = CreateFluorescenceYield(H, T1, T2, psi, {{"Emin", 1}, {"Emax", 3}, {"NE", 8}, {"Gamma", 0.4}, {"NTri", 24}})
  check(Y.N == 1 and names(Y)[1] == "Spectrum 0/1", "one yield spectrum named Spectrum 0/1")
  for k = 1, 9 do
    local E, v = point(Y, 1, k)
    near(v, 1 / ((E - 2) ^ 2 + 0.04), 1e-10, "yield at E = " .. E)
  end
  near(select(2, point(Y, 1, 5)), 25, 1e-10, "yield 25 at E = 2")
end

-- ---- two interfering paths: A = 1/(w - 1 + i g) +- 1/(w - 3 + i g), final energy 0 ------------------
local H4 = n(4, 1) + 3 * n(4, 2)
local T1i = hop(4, 1, 0) + hop(4, 2, 0)
local psi4 = NewWavefunction(4, 0, {{"1000", 1}})
do
  local g = 0.2
  local cases = {
    {sign = 1, at2 = 4 * g ^ 2 / (g ^ 2 + 1) ^ 2},
    {sign = -1, at2 = 4 / (g ^ 2 + 1) ^ 2},
  }
  near(cases[1].at2, 0.147929, 1e-6, "closed form +")
  near(cases[2].at2, 3.698225, 1e-6, "closed form -")
  for _, c in ipairs(cases) do
    local T2 = hop(4, 3, 1) + c.sign * hop(4, 3, 2)
    for _, m in ipairs(methods) do
      local grid = {{"Emin1", 0}, {"Emax1", 4}, {"NE1", 8}, {"Gamma1", 2 * g},
                    {"Emin2", -1}, {"Emax2", 1}, {"NE2", 20}, {"Gamma2", 0.1}}
      local S = CreateResonantSpectra(H4, H4, T1i, T2, psi4, with(grid, m.opts))
      for i = 1, 9 do
        local w = S.ResonantEnergy[i]
        local A = 1 / Complex.New(w - 1, g) + c.sign / Complex.New(w - 3, g)
        local A2 = Complex.Re(A) ^ 2 + Complex.Im(A) ^ 2
        near(S.Integral[i], A2, 1e-10 * (1 + A2), m.name .. " |A|^2 at w = " .. w)
      end
      near(S.Integral[5], c.at2, 1e-10, m.name .. " interference at w = 2")
    end
    local Y = CreateFluorescenceYield(H4, T1i, T2, psi4, {{"Emin", 2}, {"Emax", 3}, {"NE", 1}, {"Gamma", 2 * g}, {"NTri", 24}})
    near(select(2, point(Y, 1, 1)), c.at2, 1e-10, "yield at E = 2 with interference")
  end
end

-- ---- a small interacting model: dense and Lanczos agree; yield = Integral of the resonant spectrum --
local Hm, psim, T1m, T2m = R.interacting()
do
  local grid = {{"Emin1", -2}, {"Emax1", 4}, {"NE1", 6}, {"Gamma1", 0.5},
                {"Emin2", -3}, {"Emax2", 3}, {"NE2", 60}, {"Gamma2", 0.3}}
  local D = CreateResonantSpectra(Hm, Hm, T1m, T2m, psim, grid)
  local K = CreateResonantSpectra(Hm, Hm, T1m, T2m, psim, with(grid, methods[2].opts))
  check(D.N == 2 * 2 * 7 and K.N == D.N, "2 T1 x 2 T2 x 7 resonance energies")
  local dn, kn = names(D), names(K)
  local largest = 0
  for s = 1, D.N do largest = math.max(largest, D.Integral[s]) end
  check(largest > 0.01, "the model has resonant intensity")
  for s = 1, D.N do
    check(dn[s] == kn[s], "same name %s / %s", dn[s], kn[s])
    near(D.ResonantEnergy[s], K.ResonantEnergy[s], 1e-14, "resonance energy")
    near(D.Integral[s], K.Integral[s], 1e-10 * largest, "Integral of " .. dn[s])
    local td, tk = tab(D)[s], tab(K)[s]
    for k = 1, #td, 3 do
      near(td[k][2], tk[k][2], 1e-10 * largest / 0.15, "dense and Lanczos " .. dn[s] .. " point " .. k)
      check(Complex.Im(td[k][2]) <= 1e-14, "no positive imaginary part")
    end
  end
  -- Yield at E = Integral of the resonant spectrum at resonance energy E (E0 and width alike).
  local Y = CreateFluorescenceYield(Hm, T1m, T2m, psim, {{"Emin", -2}, {"Emax", 4}, {"NE", 6}, {"Gamma", 0.5}, {"NTri", 24}})
  check(Y.N == 4, "2 T1 x 1 psi x 2 T2 yields")
  for a = 0, 1 do
    for b = 0, 1 do
      for i = 0, 6 do
        local E, y = point(Y, a * 2 + b + 1, i + 1)
        local s = (a * 2 + b) * 7 + i + 1
        near(E, D.ResonantEnergy[s], 1e-14, "same energy")
        near(y, D.Integral[s], 1e-10 * largest, "yield = Integral, T1 " .. a .. " T2 " .. b .. " w " .. E)
        check(Complex.Re(y) >= 0 and Complex.Im(y) == 0, "real, non-negative yield")
      end
    end
  end
end

print("resonant spectra: ok")
