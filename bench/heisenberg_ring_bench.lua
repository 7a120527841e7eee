-- Benchmark (not a test): the spin-1/2 Heisenberg ring written with fermions, one electron per site
-- (mode 2i down, 2i + 1 up) and half of them up, through the restriction form of Eigensystem. Beyond
-- 15 sites the 2 L modes are too many for the complete start, so the start functions are drawn from
-- the 17 overlapping groups and the basis grows from there.
-- Usage: OMP_NUM_THREADS=8 build/korvan bench/heisenberg_ring_bench.lua [sites=16] [Zero]
-- Exact ground energy (J = 1) of 16 sites: -7.1422963606.
Verbosity(0)
local L = tonumber(args and args[1] or 16)
local options = {}
if args and args[2] then options[#options + 1] = {"Zero", tonumber(args[2])} end
local NF = 2 * L
local function Sz(i) return NewOperator(NF, 0, {{2 * i + 1, -(2 * i + 1), 0.5}, {2 * i, -(2 * i), -0.5}}) end
local function Sp(i) return NewOperator(NF, 0, {{2 * i + 1, -(2 * i), 1}}) end
local function Sm(i) return NewOperator(NF, 0, {{2 * i, -(2 * i + 1), 1}}) end
local H = NewOperator(NF, 0, {})
for i = 0, L - 1 do
  local j = (i + 1) % L
  H = H + Sz(i) * Sz(j) + 0.5 * (Sp(i) * Sm(j) + Sm(i) * Sp(j))
end
local R = {NF, 0}
for i = 0, L - 1 do
  local m = {}
  for k = 0, NF - 1 do m[k + 1] = (k == 2 * i or k == 2 * i + 1) and "1" or "0" end
  R[#R + 1] = {table.concat(m), 1, 1}
end
local up = {}
for k = 0, NF - 1 do up[k + 1] = (k % 2 == 1) and "1" or "0" end
R[#R + 1] = {table.concat(up), math.floor(L / 2), math.floor(L / 2)}
local exact = ({[16] = -7.1422963606})[L]
local started = os.clock()
local wall = os.time()
local psi = Eigensystem(H, R, 1, options)
local e = psi * (H * psi)
print(string.format("sites %d determinants %d energy %.10f %s cpu %.1f s wall %.0f s load %s", L, psi.N, e,
                    exact and string.format("error %.2e", e - exact) or "", os.clock() - started,
                    os.difftime(os.time(), wall), io.open("/proc/loadavg"):read("*l")))
