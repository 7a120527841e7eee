-- The default grids of CreateResonantSpectra on the dense and the Lanczos method, on models of one
-- core level (mode 0 at -5) and three valence levels whose answers are closed forms:
-- - the elastic line (T2 takes the electron back, the only final state is psi): its loss is 0 up to
--   rounding, and the final grid is the one of a pole at zero, -1 .. 1 with Gamma2 ten steps;
-- - T1 into the even combination of two equal levels: the odd level has no weight and does not
--   widen the incident window, which is the one of a single pole p, -p/8 .. 17p/8;
-- and the intensity at every incident energy is the Kramers-Heisenberg sum
-- |sum_n |<n|T1 psi>|^2 / (w + E0 - E_n + i Gamma1/2)|^2 over the levels of the one-particle matrix.
local testing = require "testing"
local near, check = testing.near, testing.check

Verbosity(0)

local NF = 4
local core = -5
local function model(valence)
  local terms = {{0, -0, core}}
  for i = 1, 3 do
    for j = 1, 3 do
      if valence[i][j] ~= 0 then terms[#terms + 1] = {i, -j, valence[i][j]} end
    end
  end
  return NewOperator(NF, 0, terms)
end
local psi = NewWavefunction(NF, 0, {{"1000", 1}})
local cases = {
  {"elastic line, three coupled levels", {{0.3, 0.2, 0.2}, {0.2, 0.5, 0.7}, {0.2, 0.7, 0.5}}, {1, 0, 0}},
  {"even combination of two equal levels", {{3, 0, 0}, {0, 0.5, 0.7}, {0, 0.7, 0.5}}, {0, 1, 1}},
}

for _, case in ipairs(cases) do
  local name, h, t = table.unpack(case)
  local H = model(h)
  local T1 = NewOperator(NF, 0, {{1, -0, t[1]}, {2, -0, t[2]}, {3, -0, t[3]}})
  local e, V = Matrix.Eigensystem(Matrix.New(h))
  -- the levels E_n - E0 = e_n - core and their weights |<n|T1 psi>|^2
  local levels, lo, hi = {}, math.huge, -math.huge
  for n = 1, 3 do
    local a = 0
    for i = 1, 3 do a = a + V[n][i] * t[i] end
    levels[n] = {e[n] - core, a * a}
    if a * a > 1e-12 then lo, hi = math.min(lo, e[n] - core), math.max(hi, e[n] - core) end
  end
  local Emin1, Emax1
  if hi - lo < 1e-9 then
    Emin1, Emax1 = -lo / 8, 2.125 * lo
  else
    Emin1, Emax1 = 1.1 * lo - 0.1 * hi, 1.1 * hi - 0.1 * lo
  end
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local what = name .. ", " .. method[1]
    local opts = {{"NE1", 8}}
    for _, o in ipairs(method[2]) do opts[#opts + 1] = o end
    local S = CreateResonantSpectra(H, H, T1, ConjugateTranspose(T1), psi, opts)
    check(S.N == 9, "%s: %d spectra", what, S.N)
    near(S.ResonantEnergy[1], Emin1, 1e-9, what .. ": Emin1")
    near(S.ResonantEnergy[9], Emax1, 1e-9, what .. ": Emax1")
    local Gamma1 = 5 * (Emax1 - Emin1) / 8
    local tab = Spectra.ToTable(S)
    for k = 1, 9 do
      local s = tab[k]
      near(s[1][1], -1, 1e-12, what .. ": Emin2 of the elastic line")
      near(s[#s][1], 1, 1e-12, what .. ": Emax2 of the elastic line")
      near(s.Gamma, 0.01, 1e-12, what .. ": Gamma2 of the elastic line")
      local w = S.ResonantEnergy[k]
      local amplitude = Complex.New(0, 0)
      for _, l in ipairs(levels) do amplitude = amplitude + l[2] / Complex.New(w - l[1], Gamma1 / 2) end
      local intensity = math.abs(amplitude) ^ 2
      near(S.Integral[k], intensity, 1e-10 * intensity, what .. ": the intensity at w = " .. w)
      -- the point at loss 0 (the middle of the grid) holds the line: intensity / (i Gamma2 / 2)
      near(s[501][2], Complex.New(0, -intensity / 0.005), 1e-6 * intensity / 0.005, what .. ": the line at loss 0")
    end
  end
end

-- The fluorescence yield of T1 = z (a multiple of the identity) on a state from Eigensystem: one
-- intermediate pole at E0 up to rounding, so the grid of a pole at zero, -1 .. 1 with Gamma ten
-- steps, and Y(w) = |z|^2 / (w^2 + Gamma^2/4).
do
  local H = model({{0.3, 0.2, 0.2}, {0.2, 0.5, 0.7}, {0.2, 0.7, 0.5}})
  local ground = Eigensystem(H, {NF, 0, {"1111", 2, 2}}, 1)
  local z = Complex.New(0.3, 0.4)
  local Y = CreateFluorescenceYield(H, z * NewOperator("Identity", NF), NewOperator("Identity", NF), ground)
  local t = Spectra.ToTable(Y)[1]
  near(t[1][1], -1, 1e-12, "yield of z 1: Emin")
  near(t[#t][1], 1, 1e-12, "yield of z 1: Emax")
  near(t.Gamma, 0.02, 1e-12, "yield of z 1: Gamma")
  for _, k in ipairs({1, 480, 501, 530, 1001}) do
    local w = t[k][1]
    local y = 0.25 / (w * w + 1e-4)
    near(t[k][2], y, 1e-9 * y, "yield of z 1 at w = " .. w)
  end
end

-- The loss window of a map whose final levels are reached with weights that fall smoothly to
-- 1e-20 (an electron in and another out of the half-filled six-site Hubbard ring with a flux):
-- the levels that set it are those weighted in some spectrum of the grid's incident energies, on
-- the dense method as in the final chains of the Lanczos method. With chains long enough to hold
-- every space (300 determinants) both give one map, grids and points alike.
do
  local ring = require "hubbard_ring"
  local L = 6
  local NF6 = 2 * L
  local H6 = ring.ring(L, 4, 0.3)
  local ground = Eigensystem(H6, ring.sector(L, 3, 3), 1)
  local T1 = NewOperator("Cr", NF6, 0)
  local T2 = {NewOperator("An", NF6, 2), NewOperator("An", NF6, 0)}
  local maps = {}
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local options = {{"NE1", 6}, {"NE2", 300}, {"NTri1", 300}, {"NTri2", 300}}
    for _, o in ipairs(method[2]) do options[#options + 1] = o end
    local S = CreateResonantSpectra(H6, H6, T1, T2, ground, options)
    maps[#maps + 1] = {method[1], S, Spectra.ToTable(S)}
  end
  local _, D, d = table.unpack(maps[1])
  local _, K, k = table.unpack(maps[2])
  check(D.N == 14 and K.N == 14, "2 T2 x 7 incident energies: %d and %d spectra", D.N, K.N)
  local top = 0
  for s = 1, D.N do
    for i = 1, #d[s] do top = math.max(top, math.abs(d[s][i][2])) end
  end
  for s = 1, D.N do
    near(K.ResonantEnergy[s], D.ResonantEnergy[s], 1e-9, "ring map: incident energy " .. s)
    near(k[s][1][1], d[s][1][1], 1e-9, "ring map: Emin2 of spectrum " .. s)
    near(k[s][#k[s]][1], d[s][#d[s]][1], 1e-9, "ring map: Emax2 of spectrum " .. s)
    near(k[s].Gamma, d[s].Gamma, 1e-11, "ring map: Gamma2 of spectrum " .. s)
    for i = 1, #d[s], 20 do near(k[s][i][2], d[s][i][2], 1e-9 * top, "ring map: spectrum " .. s .. " at " .. d[s][i][1]) end
  end
end
