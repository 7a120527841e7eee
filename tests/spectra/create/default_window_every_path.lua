-- One transition, one default grid: an electron added to the half-filled Hubbard ring of six sites
-- (U = 4) has a band of poles whose weights fall smoothly from 0.3 to 1e-20 towards the top, so
-- the poles that count as weighted decide where the window ends. Every method and function that
-- builds on the same poles of T|psi> must take the same ones: CreateSpectra dense, Lanczos, with
-- Krylov vectors, within a restriction that holds the whole sector, Tensor dense and Lanczos (one
-- and two vectors), CreateFluorescenceYield (the same 1/8 margins and ten-step width) and the
-- incident window of CreateResonantSpectra (a tenth of the span beyond each end). The reference is
-- the exact diagonalisation of H on the 300 determinants of 4 up and 3 down electrons; poles above
-- 1.49e-10 (the default Epsilon) of the largest weight set the window. The default window then
-- holds the whole weight but for lines far below any grid's resolution, so the sum rule over it is
-- that of every Lorentzian's share of the window.
local testing = require "testing"
local near, check = testing.near, testing.check
local R = require "hubbard_ring"

Verbosity(0)

local L = 6
local NF = 2 * L
local H = R.ring(L, 4, 0)
local psi = Eigensystem(H, R.sector(L, 3, 3), 1)
local E0 = Braket(psi, H, psi)
local T = NewOperator("Cr", NF, 0)
local Tb = NewOperator("Cr", NF, 2)

-- The exact poles of <psi|T^+ 1/(z - H) T|psi>, relative to E0.
local dets = {}
for m = 0, 2 ^ NF - 1 do
  local s, up, dn = {}, 0, 0
  for k = 0, NF - 1 do
    local b = math.floor(m / 2 ^ k) % 2
    s[k + 1] = b == 1 and "1" or "0"
    if b == 1 then
      if k % 2 == 0 then up = up + 1 else dn = dn + 1 end
    end
  end
  if up == 4 and dn == 3 then dets[#dets + 1] = NewWavefunction(NF, 0, {{table.concat(s), 1}}) end
end
local e, V = Matrix.Eigensystem(Matrix.New(Braket(dets, H, dets)))
local amplitudes = Braket(dets, T * psi)
local poles, W, largest = {}, 0, 0
for n = 1, #e do
  local a = 0
  for i = 1, #dets do a = a + V[n][i] * amplitudes[i] end
  poles[n] = {e[n] - E0, a * a}
  W = W + a * a
  largest = math.max(largest, a * a)
end
near(W, Braket(psi, ConjugateTranspose(T) * T, psi), 1e-12, "sum of the exact weights")
local lo, hi, weakest = math.huge, -math.huge, math.huge
for _, p in ipairs(poles) do
  if p[2] > 1.4901161193847657e-10 * largest then
    lo, hi = math.min(lo, p[1]), math.max(hi, p[1])
  end
  weakest = math.min(weakest, p[2] / largest)
end
-- The model is one where the threshold matters: weaker poles lie above the last weighted one.
check(weakest < 1e-16, "the weakest pole: %g of the largest", weakest)
local span = hi - lo
local Emin, Emax = lo - span / 8, hi + span / 8
local Gamma = (Emax - Emin) / 100

local function exactGreen(w)
  local g = Complex.New(0, 0)
  for _, p in ipairs(poles) do g = g + p[2] / Complex.New(w - p[1], Gamma / 2) end
  return g
end

local restriction = {NF, 0, {"101010101010", 4, 4}, {"010101010101", 3, 3}}
local paths = {
  {"dense", {}, {T}, 1},
  {"Lanczos", {{"DenseBorder", 0}}, {T}, 1},
  {"Lanczos with Krylov vectors", {{"DenseBorder", 0}, {"KrylovBasis", true}}, {T}, 1},
  {"restricted Lanczos", {{"DenseBorder", 0}, {"Restrictions", restriction}}, {T}, 1},
  {"restricted dense", {{"Restrictions", restriction}}, {T}, 1},
  {"two operators, Lanczos", {{"DenseBorder", 0}}, {T, Tb}, 1},
  {"Tensor dense", {{"Tensor", true}}, {T}, 1},
  {"Tensor Lanczos", {{"Tensor", true}, {"DenseBorder", 0}}, {T}, 1},
  {"Tensor Lanczos with Krylov vectors", {{"Tensor", true}, {"DenseBorder", 0}, {"KrylovBasis", true}}, {T}, 1},
  -- (a block chain of two vectors run past the 300 determinants holds levels of 1e-10 of the
  -- largest weight, at the threshold, that come and go with the thread count: kept within them)
  {"Tensor Lanczos of two vectors", {{"Tensor", true}, {"DenseBorder", 0}, {"NTri", 100}}, {T, Tb}, 1},
  {"Tensor dense of two vectors", {{"Tensor", true}}, {T, Tb}, 1},
}
for _, path in ipairs(paths) do
  local name, options, operators, first = table.unpack(path)
  local S, G = CreateSpectra(H, operators, psi, options)
  local s = Spectra.ToTable(S)[first]
  near(s[1][1], Emin, 1e-9, name .. ": Emin")
  near(s[#s][1], Emax, 1e-9, name .. ": Emax")
  near(s.Gamma, Gamma, 1e-11, name .. ": Gamma")
  local top = 0
  for i = 1, #s do top = math.max(top, math.abs(s[i][2])) end
  for i = 1, #s, 50 do near(s[i][2], exactGreen(s[i][1]), 1e-9 * top, name .. ": S at " .. s[i][1]) end
  -- The function the call returns (a chain, a pole list or their block forms) gives the same
  -- spectrum on the same grid.
  local r = Spectra.ToTable(ResponseFunction.ToSpectra(name:find("Tensor") and G or G[1],
                                                       {{"Emin", s[1][1]}, {"Emax", s[#s][1]}, {"NE", #s - 1},
                                                        {"GammaL", s.Gamma}}))[first]
  for i = 1, #s, 25 do near(r[i][2], s[i][2], 1e-10 * top, name .. ": ToSpectra of the returned G at " .. s[i][1]) end
end

-- The sum rule over the default window: the area of -Im S / pi is every Lorentzian's share of the
-- window, and the poles outside it carry no weight a spectrum could show.
do
  local s = Spectra.ToTable((CreateSpectra(H, T, psi)))[1]
  local a, b = s[1][1], s[#s][1]
  local dE = (b - a) / (#s - 1)
  local area = 0
  for i = 1, #s do
    local _, im = testing.parts(s[i][2])
    area = area - im / math.pi * ((i == 1 or i == #s) and dE / 2 or dE)
  end
  local share, outside = 0, 0
  for _, p in ipairs(poles) do
    share = share + p[2] * (math.atan((b - p[1]) / (s.Gamma / 2)) - math.atan((a - p[1]) / (s.Gamma / 2))) / math.pi
    if p[1] < a or p[1] > b then outside = outside + p[2] end
  end
  near(area, share, 2e-4 * W, "area of the default spectrum")
  -- 7e-12 of the weight; a window from the poles above 1e-8 of the largest would leave 7e-10 outside.
  check(outside < 1e-10 * W, "weight outside the default window: %g of %g", outside, W)
  check(share > 0.98 * W, "the window's share of the weight: %g of %g", share, W)
end

-- The fluorescence yield and the resonant map of the same excitation take the same poles.
do
  local Y = Spectra.ToTable(CreateFluorescenceYield(H, T, ConjugateTranspose(T), psi))[1]
  near(Y[1][1], Emin, 1e-9, "yield: Emin")
  near(Y[#Y][1], Emax, 1e-9, "yield: Emax")
  near(Y.Gamma, Gamma, 1e-11, "yield: Gamma")
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local options = {{"NE1", 4}, {"NE2", 10}}
    for _, o in ipairs(method[2]) do options[#options + 1] = o end
    local S = CreateResonantSpectra(H, H, T, ConjugateTranspose(T), psi, options)
    near(S.ResonantEnergy[1], 1.1 * lo - 0.1 * hi, 1e-9, "resonant, " .. method[1] .. ": Emin1")
    near(S.ResonantEnergy[5], 1.1 * hi - 0.1 * lo, 1e-9, "resonant, " .. method[1] .. ": Emax1")
  end
end

-- A degenerate level counts with its whole weight: three equal levels at 1 share 3.6e-10 of the
-- weight of the level at 0.3, 1.2e-10 on each of the eigenvectors a dense solver picks, while a
-- chain has one pole of 3.6e-10. On every method the window holds both levels (0.3 and 1:
-- 0.2125 .. 1.0875), and the resonant and yield windows too.
do
  local NF3 = 4
  local H3 = NewOperator(NF3, 0, {{0, -0, 0.3}, {1, -1, 1}, {2, -2, 1}, {3, -3, 1}})
  local vacuum = NewWavefunction(NF3, 0, {{"0000", 1}})
  local x = math.sqrt(1.2e-10)
  local T3 = NewOperator(NF3, 0, {{0, 1}, {1, x}, {2, x}, {3, x}})
  for _, path in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}, {"Tensor dense", {{"Tensor", true}}},
                         {"Tensor Lanczos", {{"Tensor", true}, {"DenseBorder", 0}}}}) do
    local s = Spectra.ToTable((CreateSpectra(H3, T3, vacuum, path[2])))[1]
    near(s[1][1], 0.2125, 1e-9, "degenerate level, " .. path[1] .. ": Emin")
    near(s[#s][1], 1.0875, 1e-9, "degenerate level, " .. path[1] .. ": Emax")
  end
  local back = NewOperator(NF3, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}})
  local Y = Spectra.ToTable(CreateFluorescenceYield(H3, T3, back, vacuum))[1]
  near(Y[1][1], 0.2125, 1e-9, "degenerate level, yield: Emin")
  near(Y[#Y][1], 1.0875, 1e-9, "degenerate level, yield: Emax")
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local options = {{"NE1", 2}, {"NE2", 10}}
    for _, o in ipairs(method[2]) do options[#options + 1] = o end
    local S = CreateResonantSpectra(H3, H3, T3, back, vacuum, options)
    near(S.ResonantEnergy[1], 1.1 * 0.3 - 0.1, 1e-9, "degenerate level, resonant " .. method[1] .. ": Emin1")
    near(S.ResonantEnergy[3], 1.1 - 0.1 * 0.3, 1e-9, "degenerate level, resonant " .. method[1] .. ": Emax1")
  end
end

-- The same at zero energy, where a dense solver's degenerate eigenvalues differ by rounding of the
-- model's energies, not of their own size: a level at -0.5 and a threefold one at 0 (four coupled
-- orbitals), which holds 2.4e-10 of the weight of the first, spread over its eigenvectors. The
-- vacuum's energy, the shift, is 0 too. Every method puts the window at -0.5625 .. 0.0625.
do
  local NF5 = 5
  local terms = {{0, -0, -0.5}}
  for i = 1, 4 do
    for j = 1, 4 do terms[#terms + 1] = {i, -j, -1} end
  end
  local H5 = NewOperator(NF5, 0, terms)
  local vacuum = NewWavefunction(NF5, 0, {{"00000", 1}})
  local x = math.sqrt(2.4e-10 / 4)
  local T5 = NewOperator(NF5, 0, {{0, 1}, {1, x}, {2, -x}, {3, x}, {4, -x}})
  for _, path in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}, {"Tensor dense", {{"Tensor", true}}},
                         {"Tensor dense, E0 0", {{"Tensor", true}, {"E0", 0}}}}) do
    local s = Spectra.ToTable((CreateSpectra(H5, T5, vacuum, path[2])))[1]
    near(s[1][1], -0.5625, 1e-9, "degenerate level at 0, " .. path[1] .. ": Emin")
    near(s[#s][1], 0.0625, 1e-9, "degenerate level at 0, " .. path[1] .. ": Emax")
  end
end
