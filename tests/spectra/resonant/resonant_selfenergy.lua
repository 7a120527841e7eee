-- Tobrek.ResonantSpectrum: resonant spectra whose intermediate eigenstates carry a self-energy
-- table. A constant -i G/2 is CreateResonantSpectra with Gamma1 = G, a real constant moves every
-- resonance, an energy-dependent self-energy on a one-path model has a closed form, and bad
-- arguments and tables are refused with their sizes.
local testing = require "testing"
local near, check, failsWith = testing.near, testing.check, testing.failsWith

Verbosity(0)

local R = require "resonant_models"
local n, hop, with, tab, point, names = R.n, R.hop, R.with, R.tab, R.point, R.names
local RS = Tobrek.ResonantSpectrum

-- rows x points table of one value
local function constant(rows, points, value)
  local t = {}
  for r = 1, rows do
    t[r] = {}
    for w = 1, points do t[r][w] = value end
  end
  return t
end

-- ---- the interacting model of the resonant-spectrum tests -----------------------------------------
local Hm, psim, T1m, T2m = R.interacting()
local grid = {{"Emin1", -2}, {"Emax1", 4}, {"NE1", 6}, {"Gamma1", 0.5},
              {"Emin2", -3}, {"Emax2", 3}, {"NE2", 60}, {"Gamma2", 0.3}, R.SHORT[1], R.SHORT[2]}

-- Two sets agree spectrum by spectrum (names, resonance energies, points).
local function same(A, B, tol, what, shift)
  shift = shift or 0
  local an, bn = names(A), names(B)
  for s = 1, B.N do
    local a = s - shift
    if a >= 1 and math.floor((a - 1) / 7) == math.floor((s - 1) / 7) then
      if shift == 0 then check(an[a] == bn[s], "%s: name %s / %s", what, an[a], bn[s]) end
      local ta, tb = tab(A)[a], tab(B)[s]
      for k = 1, #tb, 3 do near(ta[k][2], tb[k][2], tol, what .. " " .. bn[s] .. " point " .. k) end
    end
  end
end

do
  local G = 0.5
  local K = CreateResonantSpectra(Hm, Hm, T1m, T2m, psim, with(grid, {R.LANCZOS}))
  local S = RS(Hm, Hm, T1m, T2m, psim, constant(24, 7, Complex.New(0, -G / 2)), grid)
  check(S.N == K.N and S.N == 28, "2 T1 x 2 T2 x 7 resonance energies, got %d", S.N)
  local largest = 0
  for s = 1, K.N do largest = math.max(largest, K.Integral[s]) end
  check(largest > 0.01, "the model has resonant intensity")
  same(K, S, 1e-10 * largest / 0.15, "-i G/2 = Gamma1")
  for s = 1, S.N do near(S.ResonantEnergy[s], K.ResonantEnergy[s], 1e-14, "resonance energy") end
  -- Gamma1 does not enter beside a table.
  local S2 = RS(Hm, Hm, T1m, T2m, psim, constant(24, 7, Complex.New(0, -G / 2)), with(grid, {{"Gamma1", 3}}))
  same(S, S2, 1e-12 * largest, "Gamma1 ignored")
  -- A real constant delta: S_delta(w) = S_0(w - delta); the grid step is 1, so one point later.
  local D = RS(Hm, Hm, T1m, T2m, psim, constant(24, 7, Complex.New(1, -G / 2)), grid)
  same(S, D, 1e-10 * largest / 0.15, "delta = 1 moves the resonances", 1)
  -- The options of the building form change nothing.
  local O = RS(Hm, Hm, T1m, T2m, psim, constant(24, 7, Complex.New(0, -G / 2)),
               with(grid, {{"DenseBorder", 3}, {"ForceDenseMethod", 1}, {"NTriSE", 2}, {"GammaSE", 0.7}}))
  same(S, O, 0, "DenseBorder, ForceDenseMethod, NTriSE and GammaSE")
end

-- ---- one path with an energy-dependent self-energy: |1/(w - 2 - Sigma(w))|^2 / (e - 0.5 + i G2/2) -----
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local T1, T2 = hop(3, 1, 0), hop(3, 2, 1)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  local sigma = {}
  for i = 1, 5 do
    local w = 1 + 0.5 * (i - 1)
    sigma[i] = Complex.New(0.1 * w, -(0.1 + 0.05 * w))
  end
  local S = RS(H, H, T1, T2, psi, {sigma}, {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4},
                                            {"Emin2", 0}, {"Emax2", 1}, {"NE2", 50}, {"Gamma2", 0.2}})
  check(S.N == 5, "5 resonance energies")
  for i = 1, 5 do
    local w = 1 + 0.5 * (i - 1)
    local d = 1 / (Complex.New(w - 2, 0) - sigma[i])
    local weight = Complex.Re(d) ^ 2 + Complex.Im(d) ^ 2
    near(S.Integral[i], weight, 1e-10 * weight, "Integral at w = " .. w)
    for k = 1, 51, 10 do
      local e, v = point(S, i, k)
      near(v, weight / Complex.New(e - 0.5, 0.1), 1e-9 * weight, "S(w, e) at w = " .. w .. ", e = " .. e)
    end
  end
  -- Table sizes: rows count the eigenstates of the chain (one here), points NE1+1.
  failsWith(function() RS(H, H, T1, T2, psi, {{1, 2, 3, 4}}, {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4}}) end,
            "row 1 of the self-energy table has 4 values, the intermediate grid has 5 points (NE1+1)")
  failsWith(function() RS(H, H, T1, T2, psi, {{1, 2}}, {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4}}) end,
            "Error ResonantSpectrum failed for T1 1 and psi 1")
  -- The automatic NE1 of 1000 asks for 1001 values; a scalar is a table of one value.
  failsWith(function() RS(H, H, T1, T2, psi, Complex.New(0, -0.1)) end,
            "row 1 of the self-energy table has 1 values, the intermediate grid has 1001 points (NE1+1)")
  local ok = RS(H, H, T1, T2, psi, constant(1, 1001, Complex.New(0, -0.1)))
  check(ok.N == 1001, "default grid: 1001 spectra, got %d", ok.N)
  failsWith(function() RS(H, H, T1, T2, psi, {}, {{"NE1", 2}}) end,
            "the self-energy table has 0 rows, the intermediate chain has 1 eigenstates")
  -- Two levels in the chain need two rows.
  local H2 = n(4, 1) + 3 * n(4, 2)
  local psi4 = NewWavefunction(4, 0, {{"1000", 1}})
  failsWith(function() RS(H2, H2, hop(4, 1, 0) + hop(4, 2, 0), hop(4, 3, 1), psi4, constant(1, 3, 0), {{"NE1", 2}}) end,
            "the self-energy table has 1 rows, the intermediate chain has 2 eigenstates")
  -- A NaN or infinite value is refused by its place: NaN states would come out as zero spectra.
  for _, bad in ipairs({{0 / 0, "value 2 of row 1"}, {Complex.New(0, -math.huge), "value 3 of row 1"}}) do
    local SEbad = constant(1, 5, Complex.New(0, -0.1))
    SEbad[1][bad[2]:match("value (%d)") + 0] = bad[1]
    failsWith(function() RS(H, H, T1, T2, psi, SEbad, {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4}}) end,
              bad[2] .. " of the self-energy table is not a finite number")
  end
end

-- ---- arguments, order and names -----------------------------------------------------------------
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local T1, T2 = hop(3, 1, 0), hop(3, 2, 1)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  local SE = constant(1, 11, Complex.New(0, -0.1))
  local small = {{"NE1", 10}, {"NE2", 20}}
  failsWith(function() RS(H, H, T1, T2, psi) end,
            "Error LuaCreateResonantSpectra called with 5 arguments,6 or 7 expected (H1, H2, T1, T2^+, psi,Uk,Fk,EnergyContinuum, {options})")
  failsWith(function() RS(H, H, T1, T2, psi, SE, small, 1) end, "called with 8 arguments,6 or 7 expected")
  failsWith(function() RS(H, H, {}, T2, psi, SE) end,
            "Errof CreateResonantSpectra called with a table of transition operators (1) of length 0")
  failsWith(function() RS(H, H, T1, {}, psi, SE) end,
            "Errof CreateResonantSpectra called with a table of transition operators (2) of length 0")
  failsWith(function() RS(H, H, T1, T2, {}, SE) end,
            "Errof CreateResonantSpectra called with a table of wave functions of length 0")
  failsWith(function() RS(H, H, T1, T2, psi, SE, {{"Tensor", true}}) end,
            "Tensor form for Resonant spectra not yet available")
  failsWith(function() RS(H, H, T1, T2, psi, SE, {{"Nonsense", 1}}) end, "Nonsense")
  failsWith(function() RS(H + 0.1 * hop(3, 1, 2), H, T1, T2, psi, SE) end,
            "CreateResonantSpectra called with an operator (H1) that is not Hermitian")
  failsWith(function() RS(H, H + 0.1 * hop(3, 1, 2), T1, T2, psi, SE) end,
            "CreateResonantSpectra called with an operator (H2) that is not Hermitian")
  failsWith(function() RS(H, H, T1, T2, psi, {{1, "x"}}) end, "Complex")
  failsWith(function() RS(H, H, hop(4, 1, 0), T2, psi, SE, small) end,
            "Wave-functions have different number of Fermions (3) than transition operators (4)")
  failsWith(function() RS(n(4, 1), H, T1, T2, psi, SE, small) end, "different number of Fermions")

  -- 2 psi x 1 T1 x 2 T2 x 11 resonance energies, psi outermost, resonance index fastest.
  local psi2 = NewWavefunction(3, 0, {{"100", 0.6}, {"001", 0.8}})
  local S = RS(H, H, {T1}, {T2, hop(3, 2, 0)}, {psi, psi2}, SE, small)
  check(S.N == 44, "44 spectra, got %d", S.N)
  local list, k = names(S), 0
  for j = 0, 1 do
    for t = 0, 1 do
      for w = 0, 10 do
        k = k + 1
        local want = string.format("Spectrum wres %d/10 T2 %d/2 T1 0/1 psi %d/2", w, t, j)
        check(list[k] == want, "name %d: %s, expected %s", k, list[k], want)
      end
    end
  end
  -- E0 sets both origins; E0_1 alone moves the intermediate one only.
  local base = RS(H, H, T1, T2, psi, SE, with(small, {{"Emin1", 1}, {"Emax1", 3}, {"Emin2", 0}, {"Emax2", 1}}))
  local moved = RS(H, H, T1, T2, psi, SE, with(small, {{"Emin1", 0.5}, {"Emax1", 2.5}, {"Emin2", 0}, {"Emax2", 1},
                                                       {"E0_1", 0.5}}))
  same(base, moved, 1e-12, "E0_1 moves the intermediate grid")
  local both = RS(H, H, T1, T2, psi, SE, with(small, {{"Emin1", 0.5}, {"Emax1", 2.5}, {"Emin2", -0.5}, {"Emax2", 0.5},
                                                      {"E0", 0.5}}))
  same(base, both, 1e-12, "E0 moves both grids")
end

print("resonant self-energy spectra: ok")
