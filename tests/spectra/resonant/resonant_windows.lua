-- Resonant two-step spectra and fluorescence yield: the order and names of the results, the
-- automatic windows measured from E0 (also past the breakdown of long chains), the E0 options
-- and the argument errors.
local testing = require "testing"
local near, check, fails, failsWith = testing.near, testing.check, testing.fails, testing.failsWith

Verbosity(0)

local R = require "resonant_models"
local n, hop, with, tab, point, names = R.n, R.hop, R.with, R.tab, R.point, R.names
local LANCZOS, SHORT, methods, defaultMethods = R.LANCZOS, R.SHORT, R.methods, R.defaultMethods

local H4 = n(4, 1) + 3 * n(4, 2)
local T1i = hop(4, 1, 0) + hop(4, 2, 0)
local psi4 = NewWavefunction(4, 0, {{"1000", 1}})
-- ---- order and names -------------------------------------------------------------------------------
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  local grid = {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 10}, {"Gamma1", 0.4}, {"Emin2", 0}, {"Emax2", 1}, {"NE2", 10},
                {"Gamma2", 0.2}}
  -- Lanczos: one psi, one T1, two T2: 22 spectra, T2 outer, resonance index inner.
  local S = CreateResonantSpectra(H, H, hop(3, 1, 0), {hop(3, 2, 1), 2 * hop(3, 2, 1)}, psi, with(grid, methods[2].opts))
  check(S.N == 22, "22 spectra")
  local list = names(S)
  for s = 1, 22 do
    local k, i = math.floor((s - 1) / 11), (s - 1) % 11
    check(list[s] == string.format("Spectrum wres %d/10 T2 %d/2 T1 0/1 psi 0/1", i, k), "name %d: %s", s, list[s])
  end
  near(S.Integral[17], 4 * S.Integral[6], 1e-12 * S.Integral[6], "second T2 is twice the first")
  -- Dense: two T1, one T2, one psi: record 13 is i = 2, b = 0, a = 1, p = 0.
  local D = CreateResonantSpectra(H, H, {hop(3, 1, 0), 3 * hop(3, 1, 0)}, hop(3, 2, 1), psi, grid)
  check(D.N == 22, "22 dense spectra")
  check(names(D)[14] == "Spectrum wres 2/10 T2 0/1 T1 1/2 psi 0/1", "record 13: %s", names(D)[14])
  near(D.Integral[14], 9 * D.Integral[3], 1e-12 * D.Integral[3], "record 13 belongs to the second T1")
  -- Two initial states: psi outermost.
  local two = {psi, NewWavefunction(3, 0, {{"010", 1}})}
  local P = CreateResonantSpectra(H, H, hop(3, 1, 0), hop(3, 2, 1), two, with(grid, methods[2].opts))
  check(P.N == 22 and names(P)[12] == "Spectrum wres 0/10 T2 0/1 T1 0/1 psi 1/2", "psi outermost")
  check(P.Integral[12] == 0, "T1 annihilates the second state")
  -- Yield order: (a npsi + p) nT2 + k; the window of a = 0 shared by its initial states.
  local Y = CreateFluorescenceYield(H, {hop(3, 1, 0), hop(3, 2, 0)}, {hop(3, 2, 1), hop(3, 0, 1)},
    {psi, 2 * psi, NewWavefunction(3, 0, {{"110", 1}})}, {{"NTri", 24}, {"NE", 10}})
  check(Y.N == 12, "12 yields")
  local yn = names(Y)
  check(yn[8] == "Spectrum 1/2" and yn[7] == "Spectrum 0/2", "names in blocks")
  for s = 1, 6 do
    check(Y.Emin[s] == Y.Emin[1] and Y.Emax[s] == Y.Emax[1], "spectra 0 to 5 share the window of a = 0")
  end
  for s = 1, 12 do
    local t = tab(Y)[s]
    for k = 1, #t do check(Complex.Im(t[k][2]) == 0 and Complex.Re(t[k][2]) >= 0, "real, non-negative yield") end
  end
end

-- ---- automatic windows, measured from E0 -----------------------------------------------------------
do
  local T2 = hop(4, 3, 1) + hop(4, 3, 2)
  -- Intermediate poles at 1 and 3: Emin1 = 1.1 - 0.3 and Emax1 = 3.3 - 0.1; a shift of every
  -- energy (H + c N with one electron) moves nothing, also with a long chain on a 2-state space.
  for _, c in ipairs({0, 609.8}) do
    local H = H4 + c * (n(4, 0) + n(4, 1) + n(4, 2) + n(4, 3))
    -- (Chains of the default lengths once, with the large shift.)
    for _, m in ipairs(c == 0 and methods or defaultMethods) do
      local S = CreateResonantSpectra(H, H, T1i, T2, psi4, with({{"NE1", 10}, {"NE2", 100}}, m.opts))
      local what = m.name .. " shift " .. c
      near(S.ResonantEnergy[1], 0.8, 1e-9, what .. " Emin1")
      near(S.ResonantEnergy[11], 3.2, 1e-9, what .. " Emax1")
      -- A single final pole at 0: the window CreateSpectra uses without a span.
      near(S.Emin[1], -1, 1e-9, what .. " Emin2")
      near(S.Emax[1], 1, 1e-9, what .. " Emax2")
      near(S.Gamma[1], 5 * 2 / 100, 1e-12, what .. " Gamma2, five steps")
      near(S.Integral[6], 4 * 0.6 ^ 2 / (0.6 ^ 2 + 1) ^ 2, 1e-9, what .. " Gamma1 = five steps")
      -- Only Emax1 given: Emin1 = 1.1 Pmin - 0.1 Emax1, the same rule for both methods.
      local E = CreateResonantSpectra(H, H, T1i, T2, psi4, with({{"NE1", 4}, {"NE2", 10}, {"Emax1", 5}}, m.opts))
      near(E.ResonantEnergy[1], 1.1 - 0.5, 1e-9, what .. " Emin1 from Emax1")
      near(E.ResonantEnergy[5], 5, 0, what .. " Emax1 kept")
    end
    -- The yield window: an eighth of the span beyond the poles, ten steps wide.
    -- (The default chain of 200 levels on the two-state space once, with the large shift.)
    local Y = CreateFluorescenceYield(H, T1i, T2, psi4, c == 0 and {{"NE", 100}, {"NTri", 24}} or {{"NE", 100}})
    near(Y.Emin[1], 0.75, 1e-9, "yield Emin, shift " .. c)
    near(Y.Emax[1], 3.25, 1e-9, "yield Emax, shift " .. c)
    near(Y.Gamma[1], 10 * 2.5 / 100, 1e-12, "yield Gamma")
    near(Y.EminPole[1], 1, 1e-9, "yield EminPole")
  end
  -- A width wider than five windows keeps one step.
  local S = CreateResonantSpectra(H4, H4, T1i, T2, psi4, {{"NE1", 0}, {"Gamma1", 100}, {"NE2", 10}, LANCZOS, SHORT[1], SHORT[2]})
  check(S.N == 2, "NE1 at least 1, got %d resonance energies", S.N)
  -- T1 annihilating psi: zero spectra on the window for no poles.
  for _, m in ipairs(defaultMethods) do
    local Z = CreateResonantSpectra(H4, H4, hop(4, 2, 1), T2, psi4, with({{"NE1", 2}, {"NE2", 4}}, m.opts))
    check(Z.N == 3 and Z.Integral[2] == 0 and Z.ResonantEnergy[1] == -1 and Z.ResonantEnergy[3] == 1,
      m.name .. ": zero spectra on -1..1")
  end
  -- Default NE1 = 1000 and Gamma1 = five steps of the window.
  local D = CreateResonantSpectra(H4, H4, T1i, T2, psi4, {{"NE2", 10}})
  check(D.N == 1001, "1001 resonance energies by default")
  -- Breakdown of a long final chain (NTri2 = 100 on one final state) does not widen the window.
  local B = CreateResonantSpectra(H4 + 609.8 * n(4, 3), H4 + 609.8 * n(4, 3), T1i, T2, psi4,
    {{"NE1", 2}, {"NE2", 10}, LANCZOS})
  near(B.Emin[1], -0.125 * 609.8, 1e-6, "final window about the one final pole")
end

-- ---- E0 options --------------------------------------------------------------------------------------
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  local grid = {{"Emin1", 2}, {"Emax1", 3}, {"NE1", 1}, {"Gamma1", 0.4}, {"Emin2", -3}, {"Emax2", 3}, {"NE2", 600},
                {"Gamma2", 0.2}}
  for _, m in ipairs(methods) do
    -- E0 = 3 for both steps: the intermediate pole moves to w = -1, the final to e = -2.5.
    local S = CreateResonantSpectra(H, H, hop(3, 1, 0), hop(3, 2, 1), psi, with(grid, with({{"E0", 3}}, m.opts)))
    near(S.Integral[1], 1 / (9 + 0.04), 1e-10, m.name .. " E0 = 3 for the intermediate propagator")
    local e, v = point(S, 1, 51)
    near(e, -2.5, 1e-12, "grid point")
    near(v, Complex.New(0, -10 / (9.04)), 1e-9, m.name .. " E0 = 3 for the final propagator")
    local U = CreateResonantSpectra(H, H, hop(3, 1, 0), hop(3, 2, 1), psi,
      with(grid, with({{"E0", 3}, {"E0_2", 1}}, m.opts)))
    near(U.Integral[1], 1 / (9 + 0.04), 1e-10, m.name .. " E0_1 stays 3")
    local u
    e, u = point(U, 1, 251)
    near(e, -0.5, 1e-12, "grid point")
    near(u, Complex.New(0, -10 / 9.04), 1e-9, m.name .. " E0_2 = 1 for the final propagator")
    -- Not normalised: the energies are the normalised expectation values.
    local V = CreateResonantSpectra(H + 0.7 * n(3, 0), H + 0.7 * n(3, 0), hop(3, 1, 0), hop(3, 2, 1), 2 * psi,
      with({{"Emin1", 1.3}, {"Emax1", 2.3}, {"NE1", 1}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10},
            {"Gamma2", 0.2}}, m.opts))
    near(V.Integral[1], 4 / 0.04, 1e-8, m.name .. " E0 = <H> / <psi|psi>")
  end
end

-- ---- argument and option errors ------------------------------------------------------------------
do
  local H = 2 * n(3, 1) + 0.5 * n(3, 2)
  local T1, T2 = hop(3, 1, 0), hop(3, 2, 1)
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  fails(function() return CreateResonantSpectra(H, H, T1, T2) end,
    "Error LuaCreateResonantSpectra called with 4 arguments, 5 or 6 expected (H1, H2, T1, T2^+, psi, {options})\n")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {}, 1) end,
    "Error LuaCreateResonantSpectra called with 7 arguments, 5 or 6 expected (H1, H2, T1, T2^+, psi, {options})\n")
  fails(function() return CreateResonantSpectra(H, H, {}, T2, psi) end,
    "Errof CreateResonantSpectra called with a table of transition operators (1) of length 0\n")
  fails(function() return CreateResonantSpectra(H, H, T1, {}, psi) end,
    "Errof CreateResonantSpectra called with a table of transition operators (2) of length 0\n")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, {}) end,
    "Errof CreateResonantSpectra called with a table of wave functions of length 0\n")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Tensor", true}}) end,
    "Tensor form for Resonant spectra not yet available")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"NTri1", 0}}) end,
    "Error CreateResonantSpectra called with NTri1 = 0, the chains need at least one level\n")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"NTri2", 0}}) end,
    "Error CreateResonantSpectra called with NTri2 = 0, the chains need at least one level\n")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Gamma2", -1}}) end,
    "Error CreateResonantSpectra called with Gamma2 = -1, it should be a finite number not below 0 (0: chosen from " ..
    "the grid)\n")
  failsWith(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Foo", 1}}) end, 'Unrecognized option "Foo"')
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Emin1", 2}, {"Emax1", 1}}) end,
    "Error CreateResonantSpectra called with Emin1 = 2 and Emax1 = 1, Emin1 should be below Emax1\n")
  -- A given end beyond the automatic other one: the window would be reversed.
  failsWith(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Emin2", 50}, LANCZOS}) end,
    "Error CreateResonantSpectra failed in the Lanczos method")
  failsWith(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Emin2", 50}}) end,
    "Error CreateResonantSpectra failed in the dense method")
  -- The script error says why (it used to name only the method, the reason went to standard
  -- output): the window, and the ends to give.
  for _, c in ipairs({{{"Emin2", 50}}, {{"Emin2", 50}, LANCZOS}, {{"Emax1", -50}}, {{"Emax1", -50}, LANCZOS}}) do
    local which = c[1][1] == "Emin2" and "final states from Emin = 50 to Emax = " or "intermediate states from Emin = "
    local ends = c[1][1] == "Emin2" and "give Emin2 below Emax2" or "give Emin1 below Emax1"
    local ok, message = pcall(CreateResonantSpectra, H, H, T1, T2, psi, c)
    check(not ok and message:find(": the energy window of the " .. which, 1, true)
          and message:find("(the unset end from the poles) is empty or reversed; " .. ends, 1, true), "%s", tostring(message))
  end
  failsWith(function() return CreateFluorescenceYield(H, T1, T2, psi, {{"Emin", 50}}) end,
    "Error CreateFluorescenceYield failed for excitation operator 1 and wave function 1: the energy window from " ..
    "Emin = 50 to Emax = ")
  -- A finite window so wide that the width chosen from it, a multiple of (Emax - Emin) / NE, is
  -- infinite: every point of the spectra was NaN. A given width on the same window still works.
  local huge = "from Emin = -1 to Emax = 1e+308 in 4 steps gives the "
  local wideCases = {
    {CreateResonantSpectra, {{"Emin1", -1}, {"Emax1", 1e308}, {"NE1", 4}},
     "intermediate states " .. huge .. "lifetime Gamma = 5 (Emax - Emin) / NE beyond the largest number; give Gamma1"},
    {CreateResonantSpectra, {{"Emin1", -1}, {"Emax1", 1e308}, {"NE1", 4}, LANCZOS},
     "intermediate states " .. huge .. "lifetime Gamma = 5 (Emax - Emin) / NE beyond the largest number; give Gamma1"},
    {CreateResonantSpectra, {{"Emin2", -1}, {"Emax2", 1e308}, {"NE2", 4}},
     "final states " .. huge .. "lifetime Gamma = 5 (Emax - Emin) / NE beyond the largest number; give Gamma2"},
    {CreateFluorescenceYield, {{"Emin", -1}, {"Emax", 1e308}, {"NE", 4}},
     huge .. "default width Gamma = 10 (Emax - Emin) / NE beyond the largest number; give Gamma"},
  }
  for _, c in ipairs(wideCases) do
    local ok, message
    if c[1] == CreateFluorescenceYield then
      ok, message = pcall(c[1], H, T1, T2, psi, c[2])
    else
      ok, message = pcall(c[1], H, H, T1, T2, psi, c[2])
    end
    check(not ok and tostring(message):find(c[3], 1, true), "%s", tostring(message))
  end
  local function noNaN(S)
    for _, t in ipairs(Spectra.ToTable(S)) do
      for k = 1, #t do check(t[k][2].Re == t[k][2].Re and t[k][2].Im == t[k][2].Im, "NaN at point %d", k) end
    end
  end
  noNaN(CreateFluorescenceYield(H, T1, T2, psi, {{"Emin", -1}, {"Emax", 1e308}, {"NE", 4}, {"Gamma", 0.5}}))
  noNaN(CreateResonantSpectra(H, H, T1, T2, psi, {{"Emin2", -1}, {"Emax2", 1e308}, {"NE2", 4}, {"Gamma2", 0.5},
                                                  {"NE1", 4}}))
  -- Different mode counts would read determinants out of range.
  fails(function() return CreateResonantSpectra(H, n(4, 1), T1, T2, psi) end,
    "Wave-functions have different number of Fermions (3) than the Hamilton operator used for the propagator (4)")
  fails(function() return CreateResonantSpectra(H, H, T1, hop(4, 2, 1), psi) end,
    "Wave-functions have different number of Fermions (3) than transition operators (4)")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Restrictions1", {4, 0, {"1100", 1, 1}}}}) end,
    "Wave-functions have different number of Fermions (3) than the definitions of the restrictions (4)")
  -- Hermiticity: H1 is held to 1.49e-10, H2 to 1.49e-6.
  local defect = H + NewOperator(3, 0, {{1, -2, 1e-8}})
  -- The line after the refusal names the largest term of the difference and the threshold.
  local function pointed(name, threshold, value)
    return string.format("(2 terms of ConjugateTranspose(%s) - %s exceed %s in size; the largest, %s, on {2, -1}: a "
      .. "term written without its Hermitian conjugate, or the pair with factors that are not complex conjugates of "
      .. "each other? (%s + ConjugateTranspose(%s)) / 2 is the Hermitian part)\n", name, name, threshold, value, name,
      name)
  end
  fails(function() return CreateResonantSpectra(defect, H, T1, T2, psi) end,
    "CreateResonantSpectra called with an operator (H1) that is not Hermitian\n" .. pointed("H1", "1.49e-10", "1e-08"))
  local ok = pcall(CreateResonantSpectra, H, defect, T1, T2, psi, {{"NE1", 2}, {"NE2", 10}})
  check(ok, "the same defect in H2 only warns")
  fails(function() return CreateResonantSpectra(H, H + NewOperator(3, 0, {{1, -2, 1e-3}}), T1, T2, psi) end,
    "CreateResonantSpectra called with an operator (H2) that is not Hermitian\n" .. pointed("H2", "1.49e-06", "0.001"))

  fails(function() return CreateFluorescenceYield(H, T1, T2) end,
    "Error CreateFluorescenceYield called with 3 arguments, 4 or 5 expected\n")
  fails(function() return CreateFluorescenceYield(H, T1, T2, psi, {}, 1) end,
    "Error CreateFluorescenceYield called with 6 arguments, 4 or 5 expected\n")
  fails(function() return CreateFluorescenceYield(H, {}, T2, psi) end,
    "Errof LuaCreateFluorescenceYield called with a table of transition operators (1) of length 0\n")
  fails(function() return CreateFluorescenceYield(H, T1, {}, psi) end,
    "Errof LuaCreateFluorescenceYield called with a table of transition operators (2) of length 0\n")
  fails(function() return CreateFluorescenceYield(H, T1, T2, {}) end,
    "Errof LuaCreateFluorescenceYield called with a table of wave functions of length 0\n")
  fails(function() return CreateFluorescenceYield(H, T1, T2, psi, {{"NTri", 0}}) end,
    "Error CreateFluorescenceYield called with NTri = 0, the chain needs at least one level\n")
  fails(function() return CreateFluorescenceYield(H + NewOperator(3, 0, {{1, -2, 1e-3}}), T1, T2, psi) end,
    "CreateFluorescenceYield called with an operator that is not Hermitian\n" .. pointed("H", "1.49e-06", "0.001"))
  fails(function() return CreateFluorescenceYield(H, T1, T2, NewWavefunction(4, 0, {{"1000", 1}})) end,
    "Wave-functions have different number of Fermions (4) than transition operators (3)")
  fails(function() return CreateFluorescenceYield(H, T1, T2, psi, {{"Emin", 1}, {"Emax", 1}}) end,
    "Error CreateFluorescenceYield called with Emin = 1 and Emax = 1, Emin should be below Emax\n")
  -- NE = 0 is replaced by 1000.
  local Y = CreateFluorescenceYield(H, T1, T2, psi, {{"NE", 0}, {"NTri", 4}})
  check(Y.NE[1] == 1000, "NE 0 becomes 1000")
end

print("resonant windows: ok")
