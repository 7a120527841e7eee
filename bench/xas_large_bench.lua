-- X2, the L2,3 XAS of a large impurity model for the benchmark of long spectrum chains (not a
-- test): a d shell with two bath shells (modes 0-29, 8 electrons: 5,852,925 determinants in the
-- ground state's space) and a 2p core (modes 30-35), one polarisation (Tz), 500 levels, Gamma 0.6
-- full width on -25 .. 15 eV in 2000 steps; 85.8 M determinants in the intermediate space, of
-- which the dipole-allowed sector that the chain reaches is some 22 M. Needs some 10 GB: run it
-- under the memory lock with a watch (bench/xas_large_bench.sh). Prints the ground-state energy,
-- the chain's report lines, the integral of the spectrum over the window, the integral over all
-- energies (the weight of the chain's poles) against <psi|Tz^+ Tz|psi>, and the wall times of the
-- ground state and of the chain.
-- args[1] (optional): "small" for the same model with one bath shell (B1 + 2p core, 26 modes,
-- 1.0 M intermediate determinants, X1's model), a quick run of the same path; "x2" (the default)
-- the large one. args[2] (optional): "products" measures the transient of the growing
-- application instead of the chain: H applied args[3] times (default 3) to T|psi>, the resident
-- memory before each product and its peak during it (reset through /proc/self/clear_refs); prints
-- per product the determinants of the result and the growth of the peak over the memory resident
-- before it, per determinant of the result (the result itself, some 17 bytes a determinant, and
-- the transient; freed memory the heap keeps counts as resident and is reused).
-- args[2] "save": the chain as by default, its spectrum then written to the file args[3] (the
-- energy and -Im a line), to compare runs.
-- args[2] "levels": a chain of args[3] levels (default 500) instead of 500, the ground state read
-- from the file args[4] when it exists and written to it otherwise (the products' time at other
-- thread counts without the ground state's solve: its report line "n products with H ... each").
-- args[2] "compare": the chain of args[3] levels (default 60) on the fixed basis (the default
-- budget) against the same chain on the growing path (SparseMatrixMemory 0), level by level.
local arguments = args or {}
-- Line by line, so that the chain's report lines show in a log while it runs and stay when the
-- watch stops it.
io.stdout:setvbuf("line")
local small = arguments[1] == "small"
local shells = small and 1 or 2
local NF = 10 + 10 * shells + 6
local c40, c44 = 2.1, 1.2549900398011133
local d = {0,1,2,3,4,5,6,7,8,9}
local ddn, dup = {0,2,4,6,8}, {1,3,5,7,9}
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
local o = 10 + 10 * shells
local pdn, pup = {o, o + 2, o + 4}, {o + 1, o + 3, o + 5}
local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
for s = 1, shells do
  local b = 10 * s
  local bdn, bup = {b, b + 2, b + 4, b + 6, b + 8}, {b + 1, b + 3, b + 5, b + 7, b + 9}
  local ball = {b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9}
  Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
  if not small then Hi = Hi + (s == 1 and -1.0 or 1.0) * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1}) end
end
local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
  + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
local Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
local electrons = small and 10 or 8
local R = {NF, 0, {string.rep("1", o) .. "000000", electrons, electrons}, {string.rep("0", o) .. "111111", 6, 6}}
local tGround = os.time()
local psi
-- "levels N FILE": the ground state read from FILE when it is there (written there otherwise),
-- so that runs at other thread counts time the chain's products without solving it again.
local groundFile = arguments[2] == "levels" and arguments[4] or nil
local saved = groundFile and io.open(groundFile) or nil
if saved then
  saved:close()
  psi = Zu.ReadWavefunction(groundFile, {{"Binary", true}})
else
  psi = Eigensystem(Hi, R, 1)
  if groundFile then psi.Print({{"file", groundFile}, {"Binary", true}}) end
end
tGround = os.time() - tGround
local E0 = psi * (Hi * psi)
local Tpsi = Tz * psi
local weight = Tpsi * Tpsi
print(string.format("ground state %d determinants, E0 %.10f, T psi %d determinants, <psi|T^+T|psi> %.10f, ground state %d s",
  psi.N, E0, Tpsi.N, weight, tGround))
if arguments[2] == "products" then
  local function status(field)
    local f = io.open("/proc/self/status")
    local text = f:read("*a")
    f:close()
    return tonumber(text:match(field .. ":%s+(%d+)")) * 1024
  end
  local v = Tpsi
  Tpsi = nil
  for k = 1, tonumber(arguments[3] or "3") do
    collectgarbage()
    local before = status("VmRSS")
    local f = io.open("/proc/self/clear_refs", "w")
    if f then f:write("5") f:close() end
    local t0 = os.time()
    local w = Hf * v
    local peak = status("VmHWM")
    print(string.format("product %d: %d determinants, peak over resident before %.1f B/det (peak %.0f MB, resident "
      .. "before %.0f MB), %d s", k, w.N, (peak - before) / w.N, peak / 1e6, before / 1e6, os.time() - t0))
    w.Normalize()
    v = w
  end
  return
end
if arguments[2] == "compare" then
  Tpsi = nil
  local levels = tonumber(arguments[3] or "60")
  local chains = {}
  for k, budget in ipairs({-1, 0}) do
    local options = {{"E0", E0}, {"Emin", -25}, {"Emax", 15}, {"NE", 2000}, {"Gamma", 0.6}, {"NTri", levels}}
    if budget == 0 then options[#options + 1] = {"SparseMatrixMemory", 0} end
    Verbosity(0x200)
    local t0 = os.time()
    local _, G = CreateSpectra(Hf, Tz, psi, options)
    Verbosity(0)
    chains[k] = G[1]
    print(string.format("%s: %d s", budget == 0 and "growing path" or "fixed basis", os.time() - t0))
  end
  -- Without re-orthogonalisation the rounding differences of two chains grow with the levels once
  -- the chain has lost orthogonality: the largest difference of every tenth of the levels shows
  -- how.
  local worst, at = 0, 0
  local tenth, tenths = 0, {}
  local n = #chains[1][1]
  for j = 1, n do
    for part = 1, 2 do
      local x, y = chains[1][part][j], chains[2][part][j]
      if x and y then
        local d = math.abs(x - y) / math.max(1, math.abs(y))
        if d > worst then worst, at = d, j end
        if d > tenth then tenth = d end
      end
    end
    if j % math.max(1, math.floor(n / 10)) == 0 or j == n then
      tenths[#tenths + 1] = string.format("%d: %.1e", j, tenth)
      tenth = 0
    end
  end
  print("largest difference of a or b up to level " .. table.concat(tenths, ", "))
  print(string.format("result compare %d levels: largest difference of a or b %.3e (level %d)", levels, worst, at))
  return
end
Tpsi = nil
collectgarbage()
Verbosity(0x300)
local t0 = os.time()
local levels = arguments[2] == "levels" and tonumber(arguments[3] or "500") or 500
local S, G = CreateSpectra(Hf, Tz, psi, {{"E0", E0}, {"Emin", -25}, {"Emax", 15}, {"NE", 2000}, {"Gamma", 0.6},
  {"NTri", levels}})
local seconds = os.time() - t0
Verbosity(0)
local t = Spectra.ToTable(S)
local sum = 0
for j = 1, #t[1] do sum = sum - t[1][j][2].Im end
-- The weight of the chain's poles, b_0^2, is the integral over all energies.
local b0 = G[1][2][1]
print(string.format("result x2%s E0 %.10f window integral %.8f, integral %.12f, <psi|T^+T|psi> %.12f, difference %.2e, "
  .. "chain %d s", small and " small" or "", E0, sum * S.dE[1] / math.pi, b0 * b0, weight, math.abs(b0 * b0 - weight),
  seconds))
if arguments[2] == "save" and arguments[3] then
  local f = io.open(arguments[3], "w")
  for j = 1, #t[1] do f:write(string.format("%.6f %.12e\n", t[1][j][1], -t[1][j][2].Im)) end
  f:close()
end
