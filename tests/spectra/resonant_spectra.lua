-- Resonant two-step spectra and fluorescence yield on models with closed forms: a single path
-- (one intermediate and one final state), two interfering paths, and a small interacting model on
-- which the dense and the Lanczos methods must agree; the order and names of the results, the
-- automatic windows and the argument errors.
local testing = require "testing"
local near, check, fails, failsWith = testing.near, testing.check, testing.fails, testing.failsWith

Verbosity(0)

local function n(NF, k) return NewOperator("n", NF, k, k) end
local function hop(NF, i, j) return NewOperator(NF, 0, {{i, -j, 1}}) end
local LANCZOS = {"DenseBorder", 0}
-- Chains longer than the small Krylov spaces here, yet shorter than the defaults (which the
-- window tests keep, for the levels past a breakdown).
local SHORT = {{"NTri1", 24}, {"NTri2", 24}}
local methods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {LANCZOS, SHORT[1], SHORT[2]}}}
local defaultMethods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {LANCZOS}}}

local function with(base, extra)
  local o = {}
  for _, x in ipairs(base) do o[#o + 1] = x end
  for _, x in ipairs(extra or {}) do o[#o + 1] = x end
  return o
end

-- The table form of a set, made once per set.
local tables = setmetatable({}, {__mode = "k"})
local function tab(S)
  local t = tables[S]
  if not t then
    t = Spectra.ToTable(S)
    tables[S] = t
  end
  return t
end

-- Point k (from 1) of spectrum i (from 1) as energy and complex value.
local function point(S, i, k)
  local t = tab(S)[i]
  return t[k][1], t[k][2]
end

local function names(S)
  local _, list = getmetatable(S).__index(S, "Name")
  return list
end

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
-- Two core modes (0, 1) and four valence modes (2-5), three electrons; the core is full initially.
local NF = 6
local Hm = -3 * (n(NF, 0) + n(NF, 1)) + 0.3 * n(NF, 2) + 0.7 * n(NF, 3) + 1.1 * n(NF, 4) + 1.9 * n(NF, 5)
for _, p in ipairs({{2, 3, 0.4}, {3, 4, 0.25}, {4, 5, 0.5}, {2, 5, 0.15}}) do
  Hm = Hm + p[3] * (hop(NF, p[1], p[2]) + hop(NF, p[2], p[1]))
end
-- Core-hole attraction and a valence repulsion make the intermediate states differ from the final.
for v = 2, 5 do
  Hm = Hm - 0.8 * ((1 - n(NF, 0)) + (1 - n(NF, 1))) * n(NF, v)
end
Hm = Hm + 0.6 * n(NF, 2) * n(NF, 3) + 0.4 * n(NF, 4) * n(NF, 5)
local psim = NewWavefunction(NF, 0, {{"111000", 0.8}, {"110100", 0.6}})
local T1m = {hop(NF, 4, 0) + 0.5 * hop(NF, 5, 1), hop(NF, 3, 1) - 0.3 * hop(NF, 5, 0)}
local T2m = {hop(NF, 0, 2) + hop(NF, 1, 3), hop(NF, 0, 5) - 0.7 * hop(NF, 1, 4)}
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
    {psi, 2 * psi, NewWavefunction(3, 0, {{"110", 1}})}, {{"NTri", 24}})
  check(Y.N == 12, "12 yields")
  local yn = names(Y)
  check(yn[8] == "Spectrum 1/2" and yn[7] == "Spectrum 0/2", "names in blocks")
  for s = 1, 6 do
    check(Y.Emin[s] == Y.Emin[1] and Y.Emax[s] == Y.Emax[1], "spectra 0 to 5 share the window of a = 0")
  end
  for s = 1, 12 do
    local t = tab(Y)[s]
    for k = 1, #t, 97 do check(Complex.Im(t[k][2]) == 0 and Complex.Re(t[k][2]) >= 0, "real, non-negative yield") end
  end
end

-- ---- automatic windows, measured from E0 -----------------------------------------------------------
do
  local T2 = hop(4, 3, 1) + hop(4, 3, 2)
  -- Intermediate poles at 1 and 3: Emin1 = 1.1 - 0.3 and Emax1 = 3.3 - 0.1; a shift of every
  -- energy (H + c N with one electron) moves nothing, also with a long chain on a 2-state space.
  for _, c in ipairs({0, 609.8}) do
    local H = H4 + c * (n(4, 0) + n(4, 1) + n(4, 2) + n(4, 3))
    for _, m in ipairs(defaultMethods) do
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
  local S = CreateResonantSpectra(H4, H4, T1i, T2, psi4, {{"NE1", 0}, {"Gamma1", 100}, {"NE2", 10}, LANCZOS})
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
  -- Different mode counts would read determinants out of range.
  fails(function() return CreateResonantSpectra(H, n(4, 1), T1, T2, psi) end,
    "Wave-functions have different number of Fermions (3) than the Hamilton operator used for the propagator (4)")
  fails(function() return CreateResonantSpectra(H, H, T1, hop(4, 2, 1), psi) end,
    "Wave-functions have different number of Fermions (3) than transition operators (4)")
  fails(function() return CreateResonantSpectra(H, H, T1, T2, psi, {{"Restrictions1", {4, 0, {"1100", 1, 1}}}}) end,
    "Wave-functions have different number of Fermions (3) than the definitions of the restrictions (4)")
  -- Hermiticity: H1 is held to 1.49e-10, H2 to 1.49e-6.
  local defect = H + NewOperator(3, 0, {{1, -2, 1e-8}})
  fails(function() return CreateResonantSpectra(defect, H, T1, T2, psi) end,
    "CreateResonantSpectra called with an operator (H1) that is not Hermitian\n")
  local ok = pcall(CreateResonantSpectra, H, defect, T1, T2, psi, {{"NE1", 2}, {"NE2", 10}})
  check(ok, "the same defect in H2 only warns")
  fails(function() return CreateResonantSpectra(H, H + NewOperator(3, 0, {{1, -2, 1e-3}}), T1, T2, psi) end,
    "CreateResonantSpectra called with an operator (H2) that is not Hermitian\n")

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
    "CreateFluorescenceYield called with an operator that is not Hermitian\n")
  fails(function() return CreateFluorescenceYield(H, T1, T2, NewWavefunction(4, 0, {{"1000", 1}})) end,
    "Wave-functions have different number of Fermions (4) than transition operators (3)")
  fails(function() return CreateFluorescenceYield(H, T1, T2, psi, {{"Emin", 1}, {"Emax", 1}}) end,
    "Error CreateFluorescenceYield called with Emin = 1 and Emax = 1, Emin should be below Emax\n")
  -- NE = 0 is replaced by 1000.
  local Y = CreateFluorescenceYield(H, T1, T2, psi, {{"NE", 0}})
  check(Y.NE[1] == 1000, "NE 0 becomes 1000")
end

print("resonant spectra: ok")
