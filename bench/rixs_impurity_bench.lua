-- L3-edge RIXS of the impurity model of xas_bench.lua (impurity_model.lua; not a test): a d shell
-- with one bath shell and a full 2p core, 26 modes; 184,756 initial and final determinants,
-- 1,007,760 intermediate ones. Excitation by x-polarised light, emission in the two linear channels
-- (y and z) of a 90-degree geometry, Gamma1 0.6 and Gamma2 0.1 (full widths), loss grid -1..10 eV in
-- 1100 steps.
-- args (all optional):
--   [1] "rixs" (the default: the incident energy at the L3 maximum, and one 10 meV above it, as the
--       grid has at least two points), "map" (40 incident energies across the L3 edge, both
--       channels, then the fluorescence yield on the same grid, compared with the integrated map at
--       every incident energy) or "xas" (the L2,3 absorption, from which the L3 maximum is read);
--   [2] NTri1 (default 300; the intermediate chain keeps single-precision copies of its 1,007,760-
--       determinant functions, 1.2 GB at 300 levels, and re-orthogonalises against them; its
--       states converge, to a residual of 1e-5, from about 600 levels), [3] NTri2 (default 1500);
--   [4] a file to write the spectra to (one column per spectrum: the loss energy, then -Im).
-- Prints the processor time of the call and checks of the run. Run at OMP_NUM_THREADS=8, with
-- Verbosity(0x200) for the products, the sweeps against the copies, the orthogonality left and the
-- residual of the intermediate states:
--   OMP_NUM_THREADS=8 /usr/bin/time -v build/korvan bench/rixs_impurity_bench.lua rixs 300 1500
-- (builds that keep the intermediate Krylov functions need 5 to 10 GB at NTri1 300: run those under
-- the big-memory lock).
args = args or {}  -- run without arguments: every one at its default
local what = args[1] or "rixs"
local NTri1 = tonumber(args[2] or "300")
local NTri2 = tonumber(args[3] or "1500")
local file = args[4]
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local model = dofile(here .. "impurity_model.lua")
local Hi, Hf, Tx, Ty, Tz, R = model.Hi, model.Hf, model.Tx, model.Ty, model.Tz, model.R
local psi = Eigensystem(Hi, R, 1)
local E0 = psi * (Hi * psi)
-- The incident energies are measured from <psi|Hf|psi>, the origin the fluorescence yield takes.
local E01 = psi * (Hf * psi)
-- The L3 maximum of the x-polarised absorption (the "xas" run: NTri 500, Gamma 0.6), from E0_1.
local L3 = -1.83

if what == "xas" then
  local S = CreateSpectra(Hf, Tx, psi, {{"E0", E01}, {"Emin", -25}, {"Emax", 15}, {"NE", 4000},
    {"Gamma", 0.6}, {"NTri", 500}})
  local t = Spectra.ToTable(S)[1]
  local best, at = 0, 0
  for j = 1, #t do
    if t[j][1] < 0 and -t[j][2].Im > best then best, at = -t[j][2].Im, t[j][1] end
  end
  print(string.format("result xas E0 %.10f E0_1 %.10f L3 maximum at %.4f (intensity %.6e)", E0, E01, at, best))
  return
end

local T2 = {ConjugateTranspose(Ty), ConjugateTranspose(Tz)}
local NE1, Emin1, Emax1 = 1, L3, L3 + 0.01
if what == "map" then NE1, Emin1, Emax1 = 39, L3 - 3.0, L3 + 4.8 end
local options = {{"E0_1", E01}, {"E0_2", E0}, {"NTri1", NTri1}, {"NTri2", NTri2}, {"Emin1", Emin1}, {"Emax1", Emax1},
  {"NE1", NE1}, {"Gamma1", 0.6}, {"Emin2", -1}, {"Emax2", 10}, {"NE2", 1100}, {"Gamma2", 0.1}}
local started = os.time()
local clock = os.clock()
local S = CreateResonantSpectra(Hf, Hi, Tx, T2, psi, options)
print(string.format("result rixs %s NTri1 %d NTri2 %d spectra %d cpu %.1f s wall about %d s", what, NTri1, NTri2,
  S.N, os.clock() - clock, os.time() - started))
local t = Spectra.ToTable(S)
-- Largest intensity and the integral inside the loss window of every incident energy's two channels.
local largest = 0
for k = 1, #t do
  for j = 1, #t[k] do largest = math.max(largest, -t[k][j][2].Im) end
end
print(string.format("result rixs largest %.10e", largest))
local per = NE1 + 1
if what == "rixs" then
  for k = 0, 1 do
    local sum = 0
    for j = 1, #t[k * per + 1] do sum = sum - t[k * per + 1][j][2].Im end
    print(string.format("result rixs channel %d integral %.10e", k, sum * 11 / 1100 / math.pi))
  end
end
if file then
  local f = io.open(file, "w")
  for j = 1, #t[1] do
    local line = string.format("%.6f", t[1][j][1])
    for k = 1, #t do line = line .. string.format(" %.12e", -t[k][j][2].Im) end
    f:write(line, "\n")
  end
  f:close()
end
if what == "map" then
  -- The fluorescence yield on the incident grid of the map: |T2 chi|^2 at every incident energy,
  -- against the weight of the final chains (the map integrated over all loss energies).
  local clock2 = os.clock()
  local started2 = os.time()
  local Y = CreateFluorescenceYield(Hf, Tx, T2, psi, {{"NTri", NTri1}, {"Emin", Emin1},
    {"Emax", Emax1}, {"NE", NE1}, {"Gamma", 0.6}})
  print(string.format("result yield cpu %.1f s wall about %d s", os.clock() - clock2, os.time() - started2))
  local y = Spectra.ToTable(Y)
  local weights = S.Integral
  local worst = 0
  for k = 0, 1 do
    for i = 0, NE1 do
      local integral = weights[k * per + i + 1]
      local fy = y[k + 1][i + 1][2].Re
      worst = math.max(worst, math.abs(integral - fy) / math.max(fy, 1e-300))
    end
  end
  print(string.format("result yield against the integrated map: largest relative difference %.3e", worst))
end
