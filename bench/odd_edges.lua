-- Odd settings on tiny and degenerate problems (not a test), in the form of option_edges.lua:
-- run by `sh bench/option_edges.sh <korvan> 20 bench/odd_edges.lua`, one case per process.
-- Each case prints OK <what> (the result agrees with its closed form), ERROR <message> (the call
-- refused) or WRONG <why>.
-- Closed forms: the two-level system H = e0 n0 + e1 n1 + t (c0^+ c1 + c1^+ c0) with one particle
-- added to the vacuum (poles and weights of the 2 x 2 eigenproblem, a chain of one level is one
-- pole at e0), free fermions on a chain (many-body levels are sums of one-particle levels), the
-- resonant and fluorescence amplitudes of one intermediate level, sum rules of spectra
-- (weights of c^+ and c add to 1), and anticommutators of one mode.
Verbosity(0)
args = args or {}
local nan, inf = 0 / 0, 1 / 0
local function finite(x) return x == x and x ~= inf and x ~= -inf end
local function nterms(O) local n = 0; for _, k in pairs(O.N) do n = n + k end; return n end
local function re(z) return type(z) == "number" and z or Complex.Re(z) end
local function im(z) return type(z) == "number" and 0 or Complex.Im(z) end

local cases, order = {}, {}
local function case(name, f) cases[name] = f; order[#order + 1] = name end

-- The two-level system.
local e0, e1, t = 0.2, 1.1, 0.4
local H2 = NewOperator(2, 0, {{0, -0, e0}, {1, -1, e1}, {0, -1, t}, {1, -0, t}})
local vac = NewWavefunction(2, 0, {{"00", 1}})
local Cr0 = NewOperator("Cr", 2, 0)
local Cr1 = NewOperator("Cr", 2, 1)
local mean, half = (e0 + e1) / 2, math.sqrt(((e1 - e0) / 2) ^ 2 + t * t)
local pm, pp = mean - half, mean + half
-- weight of mode 0 in the lower eigenvector
local c2 = 0.5 * (1 + ((e1 - e0) / 2) / half)
local twolevel = {poles = {pm, pp}, weights = {c2, 1 - c2}}

-- Largest deviation of spectrum k of S from sum_j w_j / (E - p_j + i Gamma/2), relative to the
-- largest value; also checks the integral and finiteness.
local function against(S, k, poles, weights, integral)
  local pts = Spectra.ToTable(S)[k]
  local G = S.Gamma[k]
  local worst, big = 0, 0
  for _, p in ipairs(pts) do
    local z = 0 * I
    for j = 1, #poles do z = z + weights[j] / (p[1] - poles[j] + I * G / 2) end
    local d = p[2] - z
    if not (finite(re(p[2])) and finite(im(p[2]))) then return "WRONG a point is " .. tostring(p[2]) end
    worst = math.max(worst, math.abs(d))
    big = math.max(big, math.abs(z))
  end
  local rel = worst / math.max(big, 1e-300)
  local s = string.format("points %d rel %.2g Integral %.10g", #pts, rel, S.Integral[k])
  if rel > 1e-9 then return "WRONG " .. s end
  if integral and math.abs(S.Integral[k] - integral) > 1e-10 * (1 + integral) then return "WRONG integral " .. s end
  return "OK " .. s
end

local grid = {{"Emin", -1}, {"Emax", 2}, {"NE", 300}, {"Gamma", 0.1}}
local function with(extra)
  local o = {}
  for _, p in ipairs(grid) do
    local replaced = false
    for _, e in ipairs(extra) do if e[1] == p[1] then replaced = true end end
    if not replaced then o[#o + 1] = p end
  end
  for _, p in ipairs(extra) do o[#o + 1] = p end
  return o
end
local function two(extra, poles, weights, integral)
  return function()
    local S = CreateSpectra(H2, Cr0, vac, with(extra))
    return against(S, 1, poles or twolevel.poles, weights or twolevel.weights, integral or 1)
  end
end
case("CS two-level dense", two({}))
case("CS two-level Lanczos", two({{"DenseBorder", 0}}))
case("CS two-level NTri 1", two({{"DenseBorder", 0}, {"NTri", 1}}, {e0}, {1}))
case("CS two-level NTri 2", two({{"DenseBorder", 0}, {"NTri", 2}}))
case("CS two-level NTri 3", two({{"DenseBorder", 0}, {"NTri", 3}}))
case("CS two-level NTri 1e5", two({{"DenseBorder", 0}, {"NTri", 100000}}))
case("CS two-level DenseBorder 2", two({{"DenseBorder", 2}}))
case("CS two-level DenseBorder 1", two({{"DenseBorder", 1}}))
case("CS two-level ForceDense", two({{"ForceDenseMethod", 1}, {"DenseBorder", 0}}))
case("CS two-level NE 1", two({{"NE", 1}}))
case("CS two-level NE 1 Lanczos", two({{"NE", 1}, {"DenseBorder", 0}}))
case("CS two-level window without pole", two({{"Emin", 5}, {"Emax", 6}}))
case("CS two-level window without pole Lanczos", two({{"Emin", 5}, {"Emax", 6}, {"DenseBorder", 0}}))
case("CS two-level window between poles", two({{"Emin", 0.3}, {"Emax", 0.4}, {"NE", 10}}))
case("CS two-level Gamma 1e-150", two({{"Gamma", 1e-150}, {"NE", 7}}))
case("CS two-level Gamma 1e-150 Lanczos", two({{"Gamma", 1e-150}, {"NE", 7}, {"DenseBorder", 0}}))
case("CS two-level Gamma 1e150", two({{"Gamma", 1e150}, {"NE", 7}}))
case("CS two-level Gamma 0", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"Gamma", 0}}))
  if math.abs(S.Gamma[1] - 10 * 3 / 300) > 1e-12 then return "WRONG Gamma " .. S.Gamma[1] end
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS two-level E0 1", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"E0", 1}}))
  return against(S, 1, {pm - 1, pp - 1}, twolevel.weights, 1)
end)
case("CS two-level E0 1 Lanczos", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"E0", 1}, {"DenseBorder", 0}}))
  return against(S, 1, {pm - 1, pp - 1}, twolevel.weights, 1)
end)
case("CS two-level default window", function()
  local S = CreateSpectra(H2, Cr0, vac, {{"NE", 50}, {"Gamma", 0.1}})
  local lo, hi = S.Emin[1], S.Emax[1]
  if not (lo < pm and hi > pp) then return "WRONG window " .. lo .. " " .. hi end
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
-- Complex transition operators on a real H.
local Tc = Complex.New(0, 1) * Cr0 + Cr1
local function complexT(extra)
  return function()
    local S = CreateSpectra(H2, Tc, vac, with(extra))
    -- amplitude on eigenvector k: i u_k0 + u_k1
    local u0m, u1m = math.sqrt(c2), -math.sqrt(1 - c2) * (t > 0 and 1 or -1)
    local u0p, u1p = math.sqrt(1 - c2), math.sqrt(c2) * (t > 0 and 1 or -1)
    local wm, wp = u0m ^ 2 + u1m ^ 2, u0p ^ 2 + u1p ^ 2
    return against(S, 1, twolevel.poles, {wm, wp}, 2)
  end
end
case("CS complex T dense", complexT({}))
case("CS complex T Lanczos", complexT({{"DenseBorder", 0}}))
case("CS complex T NTri 2", complexT({{"DenseBorder", 0}, {"NTri", 2}}))
case("CS complex T (1+i)/sqrt2", function()
  local T = Complex.New(1, 1) / math.sqrt(2) * Cr0
  local S = CreateSpectra(H2, T, vac, with({{"DenseBorder", 0}}))
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS complex T Tensor", function()
  local S = CreateSpectra(H2, {Tc, Cr0}, vac, with({{"Tensor", true}}))
  if S.N ~= 4 then return "WRONG N " .. S.N end
  -- G_22 is the plain two-level spectrum
  return against(S, 4, twolevel.poles, twolevel.weights, 1)
end)
case("CS complex T Tensor Lanczos", function()
  local S = CreateSpectra(H2, {Tc, Cr0}, vac, with({{"Tensor", true}, {"DenseBorder", 0}}))
  return against(S, 4, twolevel.poles, twolevel.weights, 1)
end)
case("CS complex T Tensor off-diagonal", function()
  -- G_12 = <Tc psi| G |Cr0 psi> = sum_k conj(i u_k0 + u_k1) u_k0 / (...)
  local S = CreateSpectra(H2, {Tc, Cr0}, vac, with({{"Tensor", true}, {"DenseBorder", 0}}))
  local s = (t > 0 and 1 or -1)
  local u0m, u1m = math.sqrt(c2), -math.sqrt(1 - c2) * s
  local u0p, u1p = math.sqrt(1 - c2), math.sqrt(c2) * s
  local wm = (Complex.New(0, -1) * u0m + u1m) * u0m
  local wp = (Complex.New(0, -1) * u0p + u1p) * u0p
  local r1 = against(S, 2, twolevel.poles, {wm, wp})
  local r2 = against(S, 3, twolevel.poles, {Conjugate(wm), Conjugate(wp)})
  if r1:sub(1, 2) ~= "OK" then return r1 end
  if r2:sub(1, 2) ~= "OK" then return "(2,1) " .. r2 end
  return r1
end)
-- Transition operators of no term, the identity, a Hamiltonian of no term.
local empty2 = NewOperator(2, 0, {})
local one2 = NewOperator(2, 0, {{1}})
local psi1 = NewWavefunction(2, 0, {{"10", 1}})
case("CS T of no term", function()
  local S = CreateSpectra(H2, empty2, vac, grid)
  return against(S, 1, {}, {}, 0)
end)
case("CS T of no term Lanczos", function()
  local S = CreateSpectra(H2, empty2, vac, with({{"DenseBorder", 0}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS T identity", function()
  -- psi = |10>, E0 = e0: poles pm - e0, pp - e0 with weights c2, 1 - c2
  local S = CreateSpectra(H2, one2, psi1, grid)
  return against(S, 1, {pm - e0, pp - e0}, twolevel.weights, 1)
end)
case("CS T identity Lanczos", function()
  local S = CreateSpectra(H2, one2, psi1, with({{"DenseBorder", 0}}))
  return against(S, 1, {pm - e0, pp - e0}, twolevel.weights, 1)
end)
case("CS H of no term", function()
  local S = CreateSpectra(empty2, Cr0, vac, grid)
  return against(S, 1, {0}, {1}, 1)
end)
case("CS H of no term Lanczos", function()
  local S = CreateSpectra(empty2, Cr0, vac, with({{"DenseBorder", 0}}))
  return against(S, 1, {0}, {1}, 1)
end)
case("CS H identity", function()
  local S = CreateSpectra(one2, Cr0, vac, with({{"DenseBorder", 0}}))
  return against(S, 1, {0}, {1}, 1)
end)
case("CS Restrictions leaving nothing", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"Restrictions", {2, 0, {"11", 2, 2}}}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS Restrictions leaving nothing Lanczos", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"Restrictions", {2, 0, {"11", 2, 2}}}, {"DenseBorder", 0}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS Restrictions one mode", function()
  -- restricted to mode 0 occupied: one pole at e0
  local S = CreateSpectra(H2, Cr0, vac, with({{"Restrictions", {2, 0, {"10", 1, 1}, {"01", 0, 0}}}, {"DenseBorder", 0}}))
  return against(S, 1, {e0}, {1}, 1)
end)
case("CS Restrictions one mode dense", function()
  local S = CreateSpectra(H2, Cr0, vac, with({{"Restrictions", {2, 0, {"10", 1, 1}, {"01", 0, 0}}}}))
  return against(S, 1, {e0}, {1}, 1)
end)
-- Sum rule: addition plus removal weight is <{c, c^+}> = 1, on a free-fermion ground state.
local chain3 = NewOperator(3, 0, {{0, -1, -1}, {1, -0, -1}, {1, -2, -1}, {2, -1, -1}, {0, -0, 0.3}})
case("CS sum rule free fermions", function()
  local g = Eigensystem(chain3, {3, 0, {"111", 2, 2}}, 1)
  local Sa = CreateSpectra(chain3, NewOperator("Cr", 3, 0), g, {{"NE", 20}})
  local Sr = CreateSpectra(chain3, NewOperator("An", 3, 0), g, {{"NE", 20}})
  local s = Sa.Integral[1] + Sr.Integral[1]
  if math.abs(s - 1) > 1e-10 then return "WRONG sum " .. s end
  return "OK sum " .. s
end)

-- Resonant spectra and the fluorescence yield with one intermediate level.
-- Core mode 0 (full) at -5, valence mode 1 (empty) at 0; T1 = c1^+ c0 (intermediate energy 5
-- above psi), T2 = c0^+ c1 back to psi: the amplitude is 1 / (w - 5 + i G1/2), the final state is
-- psi again (loss 0), so Y(w) = 1 / ((w - 5)^2 + G1^2/4).
local Hy = NewOperator(2, 0, {{0, -0, -5}})
local psiy = NewWavefunction(2, 0, {{"10", 1}})
local T1y, T2y = NewOperator(2, 0, {{1, -0, 1}}), NewOperator(2, 0, {{0, -1, 1}})
local function yield(w, G) return 1 / ((w - 5) ^ 2 + G * G / 4) end
local function FY(o, T1, T2, H, scale)
  return function()
    local Y = CreateFluorescenceYield(H or Hy, T1 or T1y, T2 or T2y, psiy, o)
    local pts = Spectra.ToTable(Y)[1]
    local G = Y.Gamma[1]
    local worst, big = 0, 0
    for _, p in ipairs(pts) do
      local want = (scale or 1) * yield(p[1], G)
      if not (finite(re(p[2])) and finite(im(p[2]))) then return "WRONG point " .. tostring(p[2]) end
      worst = math.max(worst, math.abs(p[2] - want))
      big = math.max(big, math.abs(want))
    end
    local rel = big > 0 and worst / big or worst
    local s = string.format("points %d rel %.2g Gamma %g", #pts, rel, G)
    if rel > 1e-9 then return "WRONG " .. s end
    return "OK " .. s
  end
end
local ygrid = {{"Emin", 4}, {"Emax", 6}, {"NE", 40}, {"Gamma", 0.4}}
local function ywith(extra)
  local o = {}
  for _, p in ipairs(ygrid) do
    local replaced = false
    for _, e in ipairs(extra) do if e[1] == p[1] then replaced = true end end
    if not replaced then o[#o + 1] = p end
  end
  for _, p in ipairs(extra) do o[#o + 1] = p end
  return o
end
case("FY plain", FY(ygrid))
case("FY NTri 1", FY(ywith({{"NTri", 1}})))
case("FY NTri 1e5", FY(ywith({{"NTri", 100000}})))
case("FY NE 1", FY(ywith({{"NE", 1}})))
case("FY NE 0", FY(ywith({{"NE", 0}})))
case("FY Gamma 0", FY(ywith({{"Gamma", 0}})))
case("FY Gamma -1", FY(ywith({{"Gamma", -1}})))
case("FY Gamma 1e-150", FY(ywith({{"Gamma", 1e-150}, {"NE", 3}})))
case("FY Emin = Emax", FY(ywith({{"Emin", 5}, {"Emax", 5}})))
case("FY window without pole", FY(ywith({{"Emin", 50}, {"Emax", 60}})))
case("FY complex T1", FY(ygrid, Complex.New(0.6, 0.8) * T1y))
case("FY complex T1 T2", FY(ygrid, Complex.New(0.6, 0.8) * T1y, Complex.New(0, 2) * T2y, nil, 4))
case("FY T2 of no term", FY(ygrid, nil, NewOperator(2, 0, {}), nil, 0))
case("FY T1 of no term", FY(ygrid, NewOperator(2, 0, {}), nil, nil, 0))
case("FY Restrictions leaving nothing", FY(ywith({{"Restrictions", {2, 0, {"11", 2, 2}}}}), nil, nil, nil, 0))
case("FY H of no term", function()
  local Y = CreateFluorescenceYield(NewOperator(2, 0, {}), T1y, T2y, psiy, ygrid)
  -- intermediate at 0 relative to E0 = 0: 1 / (w^2 + G^2/4)
  local pts = Spectra.ToTable(Y)[1]
  for _, p in ipairs(pts) do
    local want = 1 / (p[1] ^ 2 + 0.04)
    if math.abs(p[2] - want) > 1e-9 * want then return "WRONG at " .. p[1] .. " " .. tostring(p[2]) .. " want " .. want end
  end
  return "OK " .. #pts
end)
case("FY equals Integral of resonant", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 8}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, psiy, o)
  for i = 1, R.N do
    local w = R.ResonantEnergy[i]
    if math.abs(R.Integral[i] - yield(w, 0.4)) > 1e-9 * yield(w, 0.4) then
      return "WRONG Integral " .. i .. " at " .. w .. ": " .. R.Integral[i] .. " want " .. yield(w, 0.4)
    end
  end
  return "OK " .. R.N
end)
case("RS final spectrum closed form", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"DenseBorder", 0}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {0}, {yield(R.ResonantEnergy[i], 0.4)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("RS NTri1 1 NTri2 1", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"DenseBorder", 0}, {"NTri1", 1}, {"NTri2", 1}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {0}, {yield(R.ResonantEnergy[i], 0.4)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("RS Restrictions1 leaving nothing", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"Restrictions1", {2, 0, {"11", 2, 2}}}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {}, {}, 0)
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("RS Restrictions2 leaving nothing", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"Restrictions2", {2, 0, {"11", 2, 2}}}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {}, {}, 0)
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("RS complex T1", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}}
  local R = CreateResonantSpectra(Hy, Hy, Complex.New(0, 1) * T1y, T2y, psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {0}, {yield(R.ResonantEnergy[i], 0.4)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)

-- Spectra operations.
local function base(NE) return CreateSpectra(H2, Cr0, vac, with({{"NE", NE or 300}})) end
case("Spectra Broaden -1 keeps", function()
  local S = base(); local A = Spectra.ToTable(S)[1]; S.Broaden(-1, -1)
  local B = Spectra.ToTable(S)[1]
  for k = 1, #A do if A[k][2] ~= B[k][2] then return "WRONG point " .. k .. " changed" end end
  return "OK unchanged"
end)
case("Spectra Broaden table negative width", function()
  local S = base(); S.Broaden(0, {{-1, -0.2}, {2, -0.3}}); return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("Spectra Broaden table one row", function()
  local S = base(); S.Broaden({{0, 0.2}}, 0); return "OK " .. tostring(S.Integral[1])
end)
case("Spectra Broaden table decreasing energies", function()
  local S = base(); S.Broaden({{2, 0.2}, {-1, 0.4}}, 0); return "OK " .. tostring(S.Integral[1])
end)
case("Spectra Broaden table empty", function()
  local S = base(); S.Broaden({}, 0); return "OK " .. tostring(S.Integral[1])
end)
case("Spectra Broaden huge width", function()
  local S = base(); S.Broaden(1e300, 0)
  for _, p in ipairs(Spectra.ToTable(S)[1]) do
    if not (finite(re(p[2])) and finite(im(p[2]))) then return "WRONG point " .. tostring(p[2]) end
  end
  return "OK finite"
end)
case("Spectra Broaden huge Lorentzian", function()
  local S = base(); S.Broaden(0, 1e300)
  for _, p in ipairs(Spectra.ToTable(S)[1]) do
    if not (finite(re(p[2])) and finite(im(p[2]))) then return "WRONG point " .. tostring(p[2]) end
  end
  return "OK finite"
end)
case("Spectra Broaden area kept", function()
  -- a Gaussian keeps the area of -Im S / pi on the grid when the line lies well inside
  local S = CreateSpectra(H2, Cr0, vac, {{"Emin", -3}, {"Emax", 4}, {"NE", 3000}, {"Gamma", 0.02}})
  local function area(X)
    local s, pts = 0, Spectra.ToTable(X)[1]
    for k = 2, #pts do s = s + (im(pts[k][2]) + im(pts[k - 1][2])) / 2 * (pts[k][1] - pts[k - 1][1]) end
    return -s / math.pi
  end
  local a0 = area(S); S.Broaden(0.3, 0); local a1 = area(S)
  if math.abs(a1 - a0) > 1e-3 * math.abs(a0) then return "WRONG area " .. a0 .. " -> " .. a1 end
  return string.format("OK area %.6g -> %.6g", a0, a1)
end)
case("Spectra Shift list per spectrum", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, grid); S.Shift({1, 2})
  if math.abs(S.Emin[1] - 0) > 1e-12 or math.abs(S.Emin[2] - 1) > 1e-12 then return "WRONG Emin " .. S.Emin[1] .. " " .. S.Emin[2] end
  return "OK " .. S.Emin[1] .. " " .. S.Emin[2]
end)
case("Spectra Shift list too short", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, grid); S.Shift({1})
  return "OK " .. S.Emin[1] .. " " .. S.Emin[2]
end)
case("Spectra Shift list too long", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, grid); S.Shift({1, 2, 3})
  return "OK " .. S.Emin[1] .. " " .. S.Emin[2]
end)
case("Spectra Shift empty list", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, grid); S.Shift({})
  return "OK " .. S.Emin[1] .. " " .. S.Emin[2]
end)
case("Spectra Shift list with nan", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, grid); S.Shift({1, nan})
  return "OK " .. S.Emin[1] .. " " .. S.Emin[2]
end)
case("Spectra Shift keeps values", function()
  local S = base(); local R = Spectra.Shift(S, 0.5)
  local a, b = Spectra.ToTable(S)[1], Spectra.ToTable(R)[1]
  for k = 1, #a do
    if math.abs(b[k][1] - a[k][1] - 0.5) > 1e-12 or b[k][2] ~= a[k][2] then return "WRONG point " .. k end
  end
  return "OK " .. R.Emin[1]
end)
case("Spectra add same NE other Emin", function()
  local A = CreateSpectra(H2, Cr0, vac, with({{"Emin", -1}}))
  local B = CreateSpectra(H2, Cr0, vac, with({{"Emin", -0.5}}))
  local C = A + B
  return "OK Emin " .. C.Emin[1] .. " Integral " .. C.Integral[1]
end)
case("Spectra add same grid other Gamma", function()
  local A = CreateSpectra(H2, Cr0, vac, with({{"Gamma", 0.1}}))
  local B = CreateSpectra(H2, Cr0, vac, with({{"Gamma", 0.2}}))
  local C = A + B
  return "OK Gamma " .. C.Gamma[1] .. " Integral " .. C.Integral[1]
end)
case("Spectra add after Shift", function()
  local A = base(); local B = Spectra.Shift(base(), 0.5)
  local C = A + B
  return "OK Emin " .. C.Emin[1]
end)
case("Spectra add N 1 and N 2", function()
  local A = base(); local B = CreateSpectra(H2, {Cr0, Cr1}, vac, grid)
  local C = A + B
  return "OK N " .. C.N
end)
case("Spectra sub self", function()
  local A = base(); local C = A - A
  for _, p in ipairs(Spectra.ToTable(C)[1]) do if p[2] ~= 0 * p[2] and math.abs(p[2]) ~= 0 then return "WRONG " .. tostring(p[2]) end end
  return "OK Integral " .. C.Integral[1]
end)
case("Spectra Sum weights on other grids", function()
  local A = CreateSpectra(H2, {Cr0, Cr1}, vac, grid)
  local B = Spectra.Shift(A, {0, 1})
  local C = Spectra.Sum(B, {1, 1})
  return "OK Emin " .. C.Emin[1]
end)
case("Spectra Sum too few weights", function()
  local A = CreateSpectra(H2, {Cr0, Cr1}, vac, grid)
  local C = Spectra.Sum(A, {1})
  return "OK Integral " .. C.Integral[1]
end)
case("Spectra Sum too many weights", function()
  local A = CreateSpectra(H2, {Cr0, Cr1}, vac, grid)
  local C = Spectra.Sum(A, {1, 1, 1})
  return "OK Integral " .. C.Integral[1]
end)
case("Spectra Element 0", function() local S = base(); local E = S.Element(0); return "OK N " .. E.N end)
case("Spectra Element 2 of 1", function() local S = base(); local E = S.Element(2); return "OK N " .. E.N end)
case("Spectra Element 1.5", function() local S = base(); local E = S.Element(1.5); return "OK N " .. E.N end)
case("Spectra Element {}", function() local S = base(); local E = S.Element({}); return "OK N " .. E.N end)
case("Spectra Element {1, 1}", function() local S = base(); local E = S.Element({1, 1}); return "OK N " .. E.N end)
local tmp = os.getenv("TMPDIR") or "/tmp"
case("Spectra Print to a path", function()
  local name = tmp .. "/odd_edges_print_" .. tostring(os.time()) .. ".dat"
  local S = base(10); S.Print({{"file", name}})
  local f = io.open(name); if not f then return "WRONG no file" end
  local n = 0; for _ in f:lines() do n = n + 1 end; f:close(); os.remove(name)
  if n ~= 5 + 11 then return "WRONG lines " .. n end
  return "OK lines " .. n
end)
case("Spectra Print to a missing directory", function()
  local S = base(10); S.Print({{"file", tmp .. "/no/such/dir/x.dat"}}); return "OK printed"
end)
case("Spectra Print to a directory", function()
  local S = base(10); S.Print({{"file", tmp}}); return "OK printed"
end)
case("Spectra Print file empty name", function()
  local S = base(10); S.Print({{"file", ""}}); return "OK printed"
end)
case("Spectra Print unknown option", function()
  local S = base(10); S.Print({{"fiel", "x"}}); return "OK printed"
end)
case("Spectra Print replaces a file", function()
  local name = tmp .. "/odd_edges_print2_" .. tostring(os.time()) .. ".dat"
  local f = io.open(name, "w"); for k = 1, 100 do f:write("old line\n") end; f:close()
  local S = base(10); S.Print({{"file", name}})
  f = io.open(name); local n, old = 0, 0
  for l in f:lines() do n = n + 1; if l == "old line" then old = old + 1 end end
  f:close(); os.remove(name)
  if old > 0 or n ~= 16 then return "WRONG lines " .. n .. " old " .. old end
  return "OK lines " .. n
end)
case("Spectra MultiplyByEnergy NE 1", function()
  local S = base(1); S.MultiplyByEnergy(); return "OK " .. tostring(Spectra.ToTable(S)[1][2][2])
end)
case("Spectra ^ 0", function()
  local S = base(10); local R = S ^ 0
  for _, p in ipairs(Spectra.ToTable(R)[1]) do if math.abs(p[2] - 1) > 1e-12 then return "WRONG " .. tostring(p[2]) end end
  return "OK ones"
end)
case("Spectra ^ -1 of zero spectrum", function()
  local S = CreateSpectra(H2, empty2, vac, with({{"NE", 10}}))
  local R = S ^ -1
  for _, p in ipairs(Spectra.ToTable(R)[1]) do
    if not (finite(re(p[2])) and finite(im(p[2]))) then return "WRONG point " .. tostring(p[2]) end
  end
  return "OK finite"
end)
case("Spectra ^ nan", function() local R = base(10) ^ nan; return "OK " .. tostring(Spectra.ToTable(R)[1][1][2]) end)
case("Spectra / zero spectrum", function()
  local R = base(10) / CreateSpectra(H2, empty2, vac, with({{"NE", 10}}))
  return "OK " .. tostring(Spectra.ToTable(R)[1][1][2])
end)

-- Eigensystem on tiny, empty and odd operators.
local function variance(H, p)
  local e = re(p * H * p)
  local r = H * p - e * p
  return e, re(r * r)
end
local function states_ok(H, S, want)
  if type(S) ~= "table" then S = {S} end
  if #S ~= #want then return "WRONG count " .. #S .. " expected " .. #want end
  local es = {}
  for i, p in ipairs(S) do
    local e, v = variance(H, p)
    if math.abs(e - want[i]) > 1e-9 or v > 1e-16 then return string.format("WRONG state %d: E %.12g (want %.12g) var %.2g", i, e, want[i], v) end
    for j = 1, i do
      local o = re(S[j] * p)
      if math.abs(o - (i == j and 1 or 0)) > 1e-8 then return string.format("WRONG overlap %d %d %.3g", j, i, o) end
    end
    es[#es + 1] = string.format("%.6g", e)
  end
  return "OK " .. table.concat(es, ",")
end
local R2 = {2, 0, {"11", 1, 1}}
case("ES H of no term", function() return states_ok(empty2, Eigensystem(empty2, R2, 2), {0, 0}) end)
case("ES H of no term Lanczos", function() return states_ok(empty2, Eigensystem(empty2, R2, 2, {{"DenseBorder", 0}}), {0, 0}) end)
case("ES H identity", function() return states_ok(one2, Eigensystem(one2, R2, 2), {1, 1}) end)
case("ES H identity Lanczos", function() return states_ok(one2, Eigensystem(one2, R2, 2, {{"DenseBorder", 0}}), {1, 1}) end)
case("ES H of 0 modes no term", function()
  local H = NewOperator(0, 0, {})
  return states_ok(H, Eigensystem(H, {0, 0, {"", 0, 0}}, 1), {0})
end)
case("ES H of 0 modes no term, start", function()
  local H = NewOperator(0, 0, {})
  local p = NewWavefunction(0, 0, {{"", 1}})
  Eigensystem(H, p)
  return states_ok(H, p, {0})
end)
case("ES two-level NEigen 3 Lanczos", function() return states_ok(H2, Eigensystem(H2, R2, 3, {{"DenseBorder", 0}}), {pm, pp}) end)
case("ES two-level NEigen 3 dense", function() return states_ok(H2, Eigensystem(H2, R2, 3), {pm, pp}) end)
case("ES two-level DenseBorder 2", function() return states_ok(H2, Eigensystem(H2, R2, 2, {{"DenseBorder", 2}}), {pm, pp}) end)
case("ES two-level DenseBorder 1", function() return states_ok(H2, Eigensystem(H2, R2, 2, {{"DenseBorder", 1}}), {pm, pp}) end)
case("ES start of two sectors", function()
  -- start with parts of 1 and 2 particles: H2 conserves N; levels pm, pp (N = 1), e0 + e1 (N = 2)
  local p = NewWavefunction(2, 0, {{"10", 1}, {"11", 1}}) / math.sqrt(2)
  Eigensystem(H2, p)
  return states_ok(H2, p, {pm})
end)
case("ES start of two sectors, 3 states", function()
  local ps = {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}}), NewWavefunction(2, 0, {{"11", 1}})}
  Eigensystem(H2, ps)
  return states_ok(H2, ps, {pm, pp, e0 + e1})
end)
case("ES start outside H's sector (vacuum)", function()
  local p = NewWavefunction(2, 0, {{"00", 1}})
  Eigensystem(H2, p)
  return states_ok(H2, p, {0})
end)
case("ES start list more than space", function()
  local ps = {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}}), NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})}
  Eigensystem(H2, ps)
  return states_ok(H2, ps, {pm, pp, pp})
end)
case("ES start list more than space, ExpandBasis false", function()
  local ps = {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}}), NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})}
  Eigensystem(H2, ps, {{"ExpandBasis", false}})
  return states_ok(H2, ps, {pm, pp, pp})
end)
case("ES restrictions contradict", function()
  return states_ok(H2, Eigensystem(H2, {2, 0, {"11", 1, 1}, {"10", 1, 1}, {"01", 1, 1}}, 1), {})
end)
case("ES non-Hermitian H", function()
  local H = NewOperator(2, 0, {{0, -1, 1}})
  return states_ok(H, Eigensystem(H, R2, 1), {0})
end)
case("ES complex Hermitian H", function()
  local H = NewOperator(2, 0, {{0, -0, e0}, {1, -1, e1}, {0, -1, Complex.New(0, t)}, {1, -0, Complex.New(0, -t)}})
  return states_ok(H, Eigensystem(H, R2, 2, {{"DenseBorder", 0}}), {pm, pp})
end)
-- Free fermions on the chain of three sites: one-particle levels are the eigenvalues of h.
local function chain_levels()
  local h = OperatorToMatrix(chain3)
  local v, e = Matrix.Eigensystem(h)
  local l = {}
  for k = 1, 3 do l[k] = type(v[k]) == "number" and v[k] or re(v[k]) end
  table.sort(l)
  return l
end
for _, n in ipairs({0, 1, 2, 3}) do
  for _, db in ipairs({1513, 0}) do
    case("ES free fermions N " .. n .. (db == 0 and " Lanczos" or ""), function()
      local l = chain_levels()
      local E = 0
      for k = 1, n do E = E + l[k] end
      return states_ok(chain3, Eigensystem(chain3, {3, 0, {"111", n, n}}, 1, {{"DenseBorder", db}}), {E})
    end)
  end
end

-- Operator algebra on one mode and on empty operators.
local c1, a1 = NewOperator("Cr", 1, 0), NewOperator("An", 1, 0)
local e1m, f1m = NewWavefunction(1, 0, {{"0", 1}}), NewWavefunction(1, 0, {{"1", 1}})
case("OP anticommutator NF 1", function()
  local A = c1 * a1 + a1 * c1
  for _, p in ipairs({e1m, f1m, (e1m + f1m) / math.sqrt(2)}) do
    local d = A * p - p
    if math.abs(re(d * d)) > 1e-24 then return "WRONG {c, c+} psi - psi has norm " .. re(d * d) end
  end
  return "OK " .. tostring(A == NewOperator(1, 0, {{1}}))
end)
case("OP c c = 0 NF 1", function()
  local A = c1 * c1
  local p = A * e1m
  return "OK terms " .. nterms(A) .. " norm " .. re(p * p)
end)
case("OP number NF 1", function()
  local N = c1 * a1
  return string.format("OK %g %g", re(e1m * N * e1m), re(f1m * N * f1m))
end)
case("OP O - O", function()
  local O = H2 - H2
  local p = O * psi1
  return "OK terms " .. nterms(O) .. " equal empty " .. tostring(O == empty2) .. " norm " .. re(p * p)
end)
case("OP empty times psi", function() local p = empty2 * psi1; return "OK norm " .. re(p * p) end)
case("OP empty expectation", function() return "OK " .. tostring(psi1 * empty2 * psi1) end)
case("OP empty product", function() local O = empty2 * H2; return "OK terms " .. nterms(O) end)
case("OP identity times psi", function()
  local d = one2 * psi1 - psi1; return "OK norm of difference " .. re(d * d)
end)
case("OP ConjugateTranspose empty", function() local O = ConjugateTranspose(empty2); return "OK " .. tostring(O == empty2) end)
case("OP OperatorToMatrix empty", function()
  local M = OperatorToMatrix(empty2); return "OK " .. #M .. " " .. tostring(M[1][1])
end)
case("OP OperatorToMatrix on zero-det psi", function()
  local M = OperatorToMatrix(H2, NewWavefunction(2, 0, {})); return "OK " .. #M
end)
case("OP OperatorToMatrix identity", function()
  local M = OperatorToMatrix(one2, NewWavefunction(2, 0, {{"10", 1}, {"01", 1}}))
  return string.format("OK %g %g %g %g", re(M[1][1]), re(M[1][2]), re(M[2][1]), re(M[2][2]))
end)
case("OP NF 0 operator times psi", function()
  local O = NewOperator(0, 0, {{2}})
  local p = O * NewWavefunction(0, 0, {{"", 1}})
  return "OK " .. re(p * p)
end)
case("OP NF 0 Number", function() return "OK " .. tostring(NewOperator("Number", 0, {}, {}, {})) end)
case("OP Number on NF modes full", function()
  local N = NewOperator("Number", 3, {0, 1, 2}, {0, 1, 2}, {1, 1, 1})
  local p = NewWavefunction(3, 0, {{"111", 1}})
  return "OK " .. re(p * N * p)
end)
case("OP empty wave function norm", function()
  local p = NewWavefunction(2, 0, {}); return "OK " .. tostring(p * p)
end)
case("OP psi / 0", function()
  local p = psi1 / 0; return "OK " .. tostring(p * p)
end)
case("OP H / 0", function()
  local O = H2 / 0; return "OK " .. tostring(psi1 * O * psi1)
end)
case("OP H * nan", function()
  local O = H2 * nan; return "OK " .. tostring(psi1 * O * psi1)
end)
case("OP Chop empty", function() local O = Chop(empty2); return "OK " .. tostring(O == empty2) end)
case("OP Chop tiny", function() local O = Chop(1e-20 * H2); return "OK terms " .. nterms(O) end)
case("OP OperatorToHoles empty", function() local O = OperatorToHoles(empty2, {0, 1}); return "OK terms " .. nterms(O) end)
case("OP OperatorToHoles identity", function()
  -- the identity in holes stays the identity
  local O = OperatorToHoles(one2, {0, 1})
  local d = O * psi1 - psi1
  return "OK norm of difference " .. re(d * d)
end)
case("OP OperatorToHoles number", function()
  -- n in holes is 1 - n: on |10> (hole picture: mode 0 empty) gives 0 for mode 0
  local O = OperatorToHoles(NewOperator("Number", 2, 0, 0), {0, 1})
  local v = re(psi1 * O * psi1)
  if math.abs(v - 0) > 1e-12 then return "WRONG " .. v end
  return "OK " .. v
end)
case("OP OperatorSetTrace empty", function() local O = Copy(empty2); OperatorSetTrace(O, 1); return "OK " .. tostring(O) end)
case("OP PartialOperator empty", function() local O = PartialOperator(empty2, {0}, "include"); return "OK " .. nterms(O) end)
case("OP Braket empty", function() return "OK " .. tostring(Braket(psi1, empty2, psi1)) end)
case("OP DensityMatrix of vacuum", function()
  local M = DensityMatrix(vac, {0, 1}); return "OK " .. tostring(M[1][1])
end)
case("OP DensityMatrix of empty psi", function()
  local M = DensityMatrix(NewWavefunction(2, 0, {}), {0, 1}); return "OK " .. tostring(M[1][1])
end)
case("OP Orthonormalize zero psi", function()
  local L = Orthonormalize({NewWavefunction(2, 0, {{"10", 0}}), psi1}); return "OK " .. #L
end)
case("OP Orthonormalize empty list", function() local L = Orthonormalize({}); return "OK " .. #L end)

-- Unnormalised and complex initial states, dependent Tensor blocks, the returned Green's functions.
local vac2 = 2 * vac
case("CS psi of norm 2", function()
  local S = CreateSpectra(H2, Cr0, vac2, grid)
  return against(S, 1, twolevel.poles, {4 * c2, 4 * (1 - c2)}, 4)
end)
case("CS psi of norm 2 Lanczos", function()
  local S = CreateSpectra(H2, Cr0, vac2, with({{"DenseBorder", 0}}))
  return against(S, 1, twolevel.poles, {4 * c2, 4 * (1 - c2)}, 4)
end)
case("CS psi i|10> identity E0", function()
  local S = CreateSpectra(H2, one2, Complex.New(0, 2) * psi1, with({{"DenseBorder", 0}}))
  return against(S, 1, {pm - e0, pp - e0}, {4 * c2, 4 * (1 - c2)}, 4)
end)
case("CS psi i|10> identity E0 dense", function()
  local S = CreateSpectra(H2, one2, Complex.New(0, 2) * psi1, grid)
  return against(S, 1, {pm - e0, pp - e0}, {4 * c2, 4 * (1 - c2)}, 4)
end)
local function tensor_dep(extra)
  return function()
    local o = with(extra); o[#o + 1] = {"Tensor", true}
    local S = CreateSpectra(H2, {Cr0, Complex.New(0, 1) * Cr0}, vac, o)
    if S.N ~= 4 then return "WRONG N " .. S.N end
    local want = {{1, 1}, {Complex.New(0, 1), Complex.New(0, -1)}, {Complex.New(0, -1), Complex.New(0, 1)}, {1, 1}}
    local w = {{1, 1}, {Complex.New(0, 1), Complex.New(0, 1)}, {Complex.New(0, -1), Complex.New(0, -1)}, {1, 1}}
    for k = 1, 4 do
      local r = against(S, k, twolevel.poles, {w[k][1] * c2, w[k][2] * (1 - c2)})
      if r:sub(1, 2) ~= "OK" then
        -- the other sign convention of the off-diagonal elements
        local r2 = against(S, k, twolevel.poles, {Conjugate(w[k][1]) * c2, Conjugate(w[k][2]) * (1 - c2)})
        if r2:sub(1, 2) ~= "OK" then return "element " .. k .. " " .. r end
      end
    end
    return "OK 4 elements"
  end
end
case("CS Tensor dependent complex block", tensor_dep({}))
case("CS Tensor dependent complex block Lanczos", tensor_dep({{"DenseBorder", 0}}))
case("CS Tensor dependent complex block NTri 1", function()
  local S = CreateSpectra(H2, {Cr0, Cr0}, vac, with({{"DenseBorder", 0}, {"NTri", 1}, {"Tensor", true}}))
  return against(S, 2, {e0}, {1}, 1)
end)
case("CS Tensor NTri 1 two vectors", function()
  -- a block of Cr0, Cr1 spans the space: one level is exact
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"DenseBorder", 0}, {"NTri", 1}, {"Tensor", true}}))
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS Tensor zero and nonzero", function()
  local S = CreateSpectra(H2, {empty2, Cr0}, vac, with({{"DenseBorder", 0}, {"Tensor", true}}))
  local r = against(S, 4, twolevel.poles, twolevel.weights, 1)
  if r:sub(1, 2) ~= "OK" then return r end
  return against(S, 1, {}, {}, 0)
end)
case("CS Tensor psi list two N", function()
  local S = CreateSpectra(H2, {Cr0}, {vac, psi1}, with({{"DenseBorder", 0}, {"Tensor", true}}))
  return "OK N " .. S.N .. " " .. against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS list psi two N", function()
  -- Cr0 on |10> is 0; Cr1 on |10> gives |11> at e0 + e1, E0 = e0: pole at e1
  local S = CreateSpectra(H2, {Cr1}, {vac, psi1}, grid)
  local r = against(S, 2, {e1}, {1}, 1)
  if r:sub(1, 2) ~= "OK" then return r end
  return against(S, 1, {pm, pp}, {1 - c2, c2}, 1)
end)
case("CS list psi two N Lanczos", function()
  local S = CreateSpectra(H2, {Cr1}, {vac, psi1}, with({{"DenseBorder", 0}}))
  local r = against(S, 2, {e1}, {1}, 1)
  if r:sub(1, 2) ~= "OK" then return r end
  return against(S, 1, {pm, pp}, {1 - c2, c2}, 1)
end)
local function Gcheck(G, poles, weights)
  local worst = 0
  for _, w in ipairs({-0.7, 0.1, 0.5, 1.3}) do
    local z = 0 * I
    for j = 1, #poles do z = z + weights[j] / (w - poles[j] + I * 0.05) end
    worst = math.max(worst, math.abs(G(w, 0.1) - z) / math.max(math.abs(z), 1e-300))
  end
  if worst > 1e-9 then return "WRONG G rel " .. worst end
  return "OK G rel " .. string.format("%.2g", worst)
end
case("CS G dense", function() local S, G = CreateSpectra(H2, Cr0, vac, grid); return Gcheck(G[1], twolevel.poles, twolevel.weights) end)
case("CS G Lanczos", function() local S, G = CreateSpectra(H2, Cr0, vac, with({{"DenseBorder", 0}})); return Gcheck(G[1], twolevel.poles, twolevel.weights) end)
case("CS G NTri 1", function() local S, G = CreateSpectra(H2, Cr0, vac, with({{"DenseBorder", 0}, {"NTri", 1}})); return Gcheck(G[1], {e0}, {1}) end)
case("CS G complex T", function()
  local S, G = CreateSpectra(H2, Complex.New(0, 3) * Cr0, vac, with({{"DenseBorder", 0}}))
  return Gcheck(G[1], twolevel.poles, {9 * c2, 9 * (1 - c2)})
end)
case("CS G psi norm 2 dense", function() local S, G = CreateSpectra(H2, Cr0, vac2, grid); return Gcheck(G[1], twolevel.poles, {4 * c2, 4 * (1 - c2)}) end)
case("CS G psi norm 2 Lanczos", function() local S, G = CreateSpectra(H2, Cr0, vac2, with({{"DenseBorder", 0}})); return Gcheck(G[1], twolevel.poles, {4 * c2, 4 * (1 - c2)}) end)
case("CS G E0 1 dense", function() local S, G = CreateSpectra(H2, Cr0, vac, with({{"E0", 1}})); return Gcheck(G[1], {pm - 1, pp - 1}, twolevel.weights) end)
case("CS G E0 1 Lanczos", function() local S, G = CreateSpectra(H2, Cr0, vac, with({{"E0", 1}, {"DenseBorder", 0}})); return Gcheck(G[1], {pm - 1, pp - 1}, twolevel.weights) end)
case("CS G T of no term", function() local S, G = CreateSpectra(H2, empty2, vac, grid); return Gcheck(G[1], {}, {}) end)
case("CS G T of no term Lanczos", function() local S, G = CreateSpectra(H2, empty2, vac, with({{"DenseBorder", 0}})); return Gcheck(G[1], {}, {}) end)
case("CS G Tensor", function()
  local S, G = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}}))
  local v = G(0.3, 0.1)
  return "OK " .. type(v) .. " " .. tostring(type(v) == "table" and #v or v)
end)
case("CS G ToSpectra of NTri 1", function()
  local S, G = CreateSpectra(H2, Cr0, vac, with({{"DenseBorder", 0}, {"NTri", 1}}))
  local T = ResponseFunction.ToSpectra(G[1], {{"Emin", -1}, {"Emax", 2}, {"NE", 300}, {"GammaL", 0.1}})
  return against(T, 1, {e0}, {1}, 1)
end)
case("CS G ToSpectra dense", function()
  local S, G = CreateSpectra(H2, Cr0, vac2, grid)
  local T = ResponseFunction.ToSpectra(G[1], {{"Emin", -1}, {"Emax", 2}, {"NE", 300}, {"GammaL", 0.1}})
  return against(T, 1, twolevel.poles, {4 * c2, 4 * (1 - c2)}, 4)
end)
case("FY psi of norm 2", function()
  local Y = CreateFluorescenceYield(Hy, T1y, T2y, 2 * psiy, ygrid)
  local p = Spectra.ToTable(Y)[1][21]
  local want = 4 * yield(p[1], 0.4)
  if math.abs(p[2] - want) > 1e-9 * want then return "WRONG " .. tostring(p[2]) .. " want " .. want end
  return "OK " .. tostring(p[2])
end)
case("RS psi of norm 2", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, 2 * psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {0}, {4 * yield(R.ResonantEnergy[i], 0.4)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("RS psi of norm 2 Lanczos", function()
  local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"DenseBorder", 0}}
  local R = CreateResonantSpectra(Hy, Hy, T1y, T2y, 2 * psiy, o)
  for i = 1, R.N do
    local r = against(R, i, {0}, {4 * yield(R.ResonantEnergy[i], 0.4)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("FY lists order", function()
  local Y = CreateFluorescenceYield(Hy, {T1y, 2 * T1y}, {T2y, 3 * T2y}, {psiy}, ygrid)
  if Y.N ~= 4 then return "WRONG N " .. Y.N end
  local f = {1, 9, 4, 36}
  for k = 1, 4 do
    local p = Spectra.ToTable(Y)[k][21]
    local want = f[k] * yield(p[1], 0.4)
    if math.abs(p[2] - want) > 1e-9 * want then return "WRONG spectrum " .. k .. " " .. tostring(p[2]) .. " want " .. want end
  end
  return "OK 4"
end)
case("ES start not normalised complex", function()
  local p = Complex.New(0, 3) * NewWavefunction(2, 0, {{"10", 1}, {"01", 0.5}})
  Eigensystem(H2, p)
  return states_ok(H2, p, {pm})
end)
case("ES start not normalised complex, dense", function()
  local p = Complex.New(0, 3) * NewWavefunction(2, 0, {{"10", 1}, {"01", 0.5}})
  Eigensystem(H2, p, {{"DenseBorder", 10}})
  return states_ok(H2, p, {pm})
end)
case("ES start eigenstate of top", function()
  -- the upper eigenvector: only it is reached
  local s = (t > 0 and 1 or -1)
  local p = NewWavefunction(2, 0, {{"10", math.sqrt(1 - c2)}, {"01", math.sqrt(c2) * s}})
  Eigensystem(H2, p)
  return states_ok(H2, p, {pp})
end)

-- Restrictions that keep a part of T psi.
local Rhalf = {2, 0, {"10", 1, 1}, {"01", 0, 0}}
local Tboth = Cr0 + Cr1
for _, db in ipairs({1513, 0}) do
  local tag = db == 0 and " Lanczos" or " dense"
  case("CS Restrictions keep half of T psi" .. tag, function()
    local S = CreateSpectra(H2, Tboth, vac, with({{"Restrictions", Rhalf}, {"DenseBorder", db}}))
    return against(S, 1, {e0}, {1})
  end)
  case("CS Restrictions keep half of T psi, Integral" .. tag, function()
    local S = CreateSpectra(H2, Tboth, vac, with({{"Restrictions", Rhalf}, {"DenseBorder", db}}))
    return "OK Integral " .. S.Integral[1]
  end)
  case("ES Restrictions and start outside" .. tag, function()
    local p = NewWavefunction(2, 0, {{"01", 1}})
    Eigensystem(H2, p, {{"Restrictions", Rhalf}, {"DenseBorder", db}})
    return states_ok(H2, p, {e0})
  end)
  case("ES Restrictions and start half outside" .. tag, function()
    local p = NewWavefunction(2, 0, {{"01", 1}, {"10", 1}})
    Eigensystem(H2, p, {{"Restrictions", Rhalf}, {"DenseBorder", db}})
    return "OK E " .. re(p * H2 * p) .. " norm " .. re(p * p)
  end)
  case("RS Restrictions1 keep half" .. tag, function()
    -- T1 = c1^+ c0 + c0^+ c0 on |10>: |01> + |10>; keep only |01> (intermediate at 5 above psi)
    local T1 = T1y + NewOperator(2, 0, {{0, -0, 1}})
    local o = {{"Emin1", 4}, {"Emax1", 6}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}, {"DenseBorder", db}, {"Restrictions1", {2, 0, {"10", 0, 0}}}}
    local R = CreateResonantSpectra(Hy, Hy, T1, T2y, psiy, o)
    for i = 1, R.N do
      local r = against(R, i, {0}, {yield(R.ResonantEnergy[i], 0.4)})
      if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
    end
    return "OK " .. R.N
  end)
end
case("FY Restrictions keep half", function()
  local T1 = T1y + NewOperator(2, 0, {{0, -0, 1}})
  return FY(ywith({{"Restrictions", {2, 0, {"10", 0, 0}}}}), T1)()
end)
case("CS Tensor two sectors", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, {vac, psi1}, with({{"Tensor", true}, {"DenseBorder", 0}}))
  return "OK N " .. S.N .. " Integrals " .. table.concat(S.Integral, ",")
end)
case("Spectra NE 1 table round trip", function()
  local S = base(1)
  local T = Spectra.FromTable(Spectra.ToTable(S))
  local a, b = Spectra.ToTable(S)[1], Spectra.ToTable(T)[1]
  for k = 1, #a do if a[k][2] ~= b[k][2] or a[k][1] ~= b[k][1] then return "WRONG point " .. k end end
  return "OK " .. #b .. " Integral " .. T.Integral[1]
end)
case("Spectra NE 1 Sum", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"NE", 1}}))
  local R = Spectra.Sum(S, {1, 1})
  return against(R, 1, twolevel.poles, {1, 1}, 2)
end)
case("CS Emin -1e300 Emax 1e300 NE 1", function()
  local S = CreateSpectra(H2, Cr0, vac, {{"Emin", -1e300}, {"Emax", 1e300}, {"NE", 1}, {"Gamma", 0.1}})
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS Emin 1e15 Emax 1e15+1", function()
  local S = CreateSpectra(H2, Cr0, vac, {{"Emin", 1e15}, {"Emax", 1e15 + 1}, {"NE", 4}, {"Gamma", 0.1}})
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS Emin 1e17 Emax 1e17+16 NE 1e6", function()
  local S = CreateSpectra(H2, Cr0, vac, {{"Emin", 1e17}, {"Emax", 1e17 + 16}, {"NE", 1000000}, {"Gamma", 0.1}})
  local p = Spectra.ToTable(S)[1]
  local distinct = 0
  for k = 2, #p do if p[k][1] ~= p[k - 1][1] then distinct = distinct + 1 end end
  return "OK distinct steps " .. distinct
end)

-- A set of no spectra (Element of an empty list) through every operation.
local function none() return base(10).Element({}) end
case("Spectra N 0 print", function() local t = tostring(none()); return "OK " .. #t end)
case("Spectra N 0 Print file", function()
  local name = tmp .. "/odd_edges_none_" .. tostring(os.time()) .. ".dat"
  none().Print({{"file", name}})
  local f = io.open(name); local n = 0; if f then for _ in f:lines() do n = n + 1 end f:close() end
  os.remove(name)
  return "OK lines " .. n
end)
case("Spectra N 0 ToTable", function() return "OK " .. #Spectra.ToTable(none()) end)
case("Spectra N 0 FromTable", function() local S = Spectra.FromTable({}); return "OK N " .. S.N end)
case("Spectra N 0 + N 0", function() local S = none() + none(); return "OK N " .. S.N end)
case("Spectra N 0 * 2", function() local S = none() * 2; return "OK N " .. S.N end)
case("Spectra N 0 ^ 2", function() local S = none() ^ 2; return "OK N " .. S.N end)
case("Spectra N 0 Broaden", function() local S = none(); S.Broaden(0.3, 0.2); return "OK N " .. S.N end)
case("Spectra N 0 Broaden table", function() local S = none(); S.Broaden({{0, 0.3}}, 0); return "OK N " .. S.N end)
case("Spectra N 0 Shift", function() local S = none(); S.Shift(1); return "OK N " .. S.N end)
case("Spectra N 0 Shift {}", function() local S = none(); S.Shift({}); return "OK N " .. S.N end)
case("Spectra N 0 Sum", function() local S = Spectra.Sum(none(), {}); return "OK N " .. S.N end)
case("Spectra N 0 MultiplyByEnergy", function() local S = none(); S.MultiplyByEnergy(); return "OK N " .. S.N end)
case("Spectra N 0 fields", function() local S = none(); return "OK " .. #S.Integral .. " " .. #S.Emin end)
case("Spectra N 0 Copy", function() local S = Spectra.Copy(none()); return "OK N " .. S.N end)
case("Spectra N 0 Element 1", function() local S = none().Element(1); return "OK N " .. S.N end)
case("Spectra N 0 ToSpectra sum", function() local S = none() - base(10); return "OK N " .. S.N end)
case("CS Tensor DenseBorder 2", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"DenseBorder", 2}}))
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS Tensor DenseBorder 1", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"DenseBorder", 1}}))
  return against(S, 1, twolevel.poles, twolevel.weights, 1)
end)
case("CS Tensor Restrictions leaving nothing", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"Restrictions", {2, 0, {"11", 2, 2}}}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS Tensor Restrictions leaving nothing Lanczos", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"DenseBorder", 0}, {"Restrictions", {2, 0, {"11", 2, 2}}}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS Tensor Restrictions keep half", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"DenseBorder", 0}, {"Restrictions", Rhalf}}))
  local r = against(S, 1, {e0}, {1}, 1)
  if r:sub(1, 2) ~= "OK" then return r end
  return against(S, 4, {}, {}, 0)
end)
case("CS Tensor Restrictions keep half dense", function()
  local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"Restrictions", Rhalf}}))
  local r = against(S, 1, {e0}, {1}, 1)
  if r:sub(1, 2) ~= "OK" then return r end
  return against(S, 4, {}, {}, 0)
end)
case("CS Tensor all zero", function()
  local S = CreateSpectra(H2, {empty2, empty2}, vac, with({{"Tensor", true}, {"DenseBorder", 0}}))
  return against(S, 1, {}, {}, 0)
end)
case("CS Tensor all zero dense", function()
  local S = CreateSpectra(H2, {empty2, empty2}, vac, with({{"Tensor", true}}))
  return against(S, 1, {}, {}, 0)
end)

-- Truncation thresholds far above the coefficients.
for _, eps in ipairs({0, 0.5, 1, 1e300}) do
  case("CS Epsilon " .. eps .. " Lanczos", two({{"DenseBorder", 0}, {"Epsilon", eps}}))
  case("CS Epsilon " .. eps .. " Tensor Lanczos", function()
    local S = CreateSpectra(H2, {Cr0, Cr1}, vac, with({{"Tensor", true}, {"DenseBorder", 0}, {"Epsilon", eps}}))
    return against(S, 1, twolevel.poles, twolevel.weights, 1)
  end)
  case("FY Epsilon " .. eps, function()
    -- two intermediate levels: the chain must keep both
    local Hi = NewOperator(3, 0, {{0, -0, -5}, {2, -2, 1}, {1, -2, 0.3}, {2, -1, 0.3}})
    local p0 = NewWavefunction(3, 0, {{"100", 1}})
    local Tz = NewOperator(3, 0, {{1, -0, 1}})
    local o = {{"Emin", 4}, {"Emax", 7}, {"NE", 30}, {"Gamma", 0.6}, {"Epsilon", eps}}
    local Y = CreateFluorescenceYield(Hi, Tz, ConjugateTranspose(Tz), p0, o)
    local o0 = {{"Emin", 4}, {"Emax", 7}, {"NE", 30}, {"Gamma", 0.6}, {"Epsilon", 0}}
    local Y0 = CreateFluorescenceYield(Hi, Tz, ConjugateTranspose(Tz), p0, o0)
    local a, b = Spectra.ToTable(Y)[1], Spectra.ToTable(Y0)[1]
    local worst, big = 0, 0
    for k = 1, #a do worst = math.max(worst, math.abs(a[k][2] - b[k][2])); big = math.max(big, math.abs(b[k][2])) end
    if worst > 1e-9 * big then return string.format("WRONG rel %.3g", worst / big) end
    return string.format("OK rel %.2g", worst / big)
  end)
end

-- Dependent start lists on the chain of three sites (one particle: levels from chain_levels()).
local R31 = {3, 0, {"111", 1, 1}}
local function one(dets) local t = {} for d, c in pairs(dets) do t[#t + 1] = {d, c} end; table.sort(t, function(a, b) return a[1] < b[1] end); return NewWavefunction(3, 0, t) end
for _, db in ipairs({1513, 0}) do
  local tag = db == 0 and " Lanczos" or ""
  case("ES starts p, 2p" .. tag, function()
    local p = one({["100"] = 1})
    local ps = {p, 2 * p}
    Eigensystem(chain3, ps, {{"DenseBorder", db}})
    local l = chain_levels()
    return states_ok(chain3, ps, {l[1], l[2]})
  end)
  case("ES starts p, q, p+q" .. tag, function()
    local p, q = one({["100"] = 1}), one({["010"] = 1})
    local ps = {p, q, p + q}
    Eigensystem(chain3, ps, {{"DenseBorder", db}})
    local l = chain_levels()
    return states_ok(chain3, ps, {l[1], l[2], l[3]})
  end)
  case("ES starts with a zero member" .. tag, function()
    local ps = {one({["100"] = 1}), one({["010"] = 0})}
    Eigensystem(chain3, ps, {{"DenseBorder", db}})
    local l = chain_levels()
    return states_ok(chain3, ps, {l[1], l[2]})
  end)
  case("ES starts 3 in a space of 3, ExpandBasis false" .. tag, function()
    local ps = {one({["100"] = 1}), one({["010"] = 1}), one({["001"] = 1})}
    Eigensystem(chain3, ps, {{"DenseBorder", db}, {"ExpandBasis", false}})
    local l = chain_levels()
    return states_ok(chain3, ps, {l[1], l[2], l[3]})
  end)
  case("ES starts dependent, ExpandBasis false" .. tag, function()
    local p, q = one({["100"] = 1, ["010"] = 1}), one({["100"] = 1, ["010"] = 1})
    local ps = {p, 2 * q}
    Eigensystem(chain3, ps, {{"DenseBorder", db}, {"ExpandBasis", false}})
    return "OK " .. re(ps[1] * chain3 * ps[1]) .. " " .. re(ps[2] * chain3 * ps[2]) .. " overlap " .. re(ps[1] * ps[2])
  end)
end

-- No modes at all: the vacuum is the whole space.
local one0, vac0 = NewOperator(0, 0, {{1}}), NewWavefunction(0, 0, {{"", 1}})
case("CS 0 modes T identity", function()
  return against(CreateSpectra(2.5 * one0, one0, vac0, grid), 1, {0}, {1}, 1)
end)
case("CS 0 modes T identity Lanczos", function()
  return against(CreateSpectra(2.5 * one0, one0, vac0, with({{"DenseBorder", 0}})), 1, {0}, {1}, 1)
end)
case("CS 0 modes Tensor", function()
  return against(CreateSpectra(2.5 * one0, {one0, 2 * one0}, vac0, with({{"Tensor", true}})), 4, {0}, {4}, 4)
end)
case("FY 0 modes", function()
  local Y = CreateFluorescenceYield(2.5 * one0, one0, one0, vac0, {{"Emin", -1}, {"Emax", 1}, {"NE", 4}, {"Gamma", 0.4}})
  local p = Spectra.ToTable(Y)[1][3]
  local want = 1 / (p[1] ^ 2 + 0.04)
  if math.abs(p[2] - want) > 1e-9 * want then return "WRONG " .. tostring(p[2]) .. " want " .. want end
  return "OK " .. tostring(p[2])
end)
case("RS 0 modes", function()
  local R = CreateResonantSpectra(2.5 * one0, 2.5 * one0, one0, one0, vac0, {{"Emin1", -1}, {"Emax1", 1}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.1}})
  for i = 1, R.N do
    local w = R.ResonantEnergy[i]
    local r = against(R, i, {0}, {1 / (w * w + 0.04)})
    if r:sub(1, 2) ~= "OK" then return "spectrum " .. i .. " " .. r end
  end
  return "OK " .. R.N
end)
case("ES 0 modes identity, 2 states", function() return states_ok(one0, Eigensystem(one0, {0, 0}, 2), {1, 1}) end)
case("OP OperatorToMatrix 0 modes", function() local M = OperatorToMatrix(one0); return "OK " .. #M end)
case("OP OperatorToMatrix 0 modes on vacuum", function() local M = OperatorToMatrix(2.5 * one0, vac0); return "OK " .. #M .. " " .. tostring(M[1] and M[1][1]) end)
case("OP DensityMatrix 0 modes", function() local M = DensityMatrix(vac0, {}); return "OK " .. #M end)

if args[1] == "list" then
  for _, n in ipairs(order) do print("CASE " .. n) end
  return
end
local name = args[1]
if not cases[name] then print("no case " .. tostring(name)); return end
local ok, r = pcall(cases[name])
if ok then print("RESULT " .. tostring(r)) else print("RESULT ERROR " .. tostring(r):gsub("\n", " ")) end
