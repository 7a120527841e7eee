-- One growing product of X2's size without the chain (not a test): the model of
-- xas_large_bench.lua (two bath shells, 36 modes). "save FILE" solves the ground state and writes
-- the normalised H T psi (20.6 M determinants) to FILE in the binary form; "time FILE [bits]
-- [count]" reads it with 2^bits hash keys (default 23, the keys the chain's vectors carry from
-- the ground state) and applies H count times (default 1) into a growing basis (27.2 M
-- determinants), printing each product's processor time (os.clock, all threads) and wall time.
-- The ground state is solved once instead of before every timing. Needs ~2.2 GB: run it under the
-- memory lock, e.g.
--   flock /tmp/korvan-bigmem.lock env OMP_NUM_THREADS=8 build/korvan bench/xas_large_product_bench.lua time /tmp/v1.bin
local NF = 36
local c40, c44 = 2.1, 1.2549900398011133
local d = {0,1,2,3,4,5,6,7,8,9}
local ddn, dup = {0,2,4,6,8}, {1,3,5,7,9}
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
local o = 30
local pdn, pup = {o, o + 2, o + 4}, {o + 1, o + 3, o + 5}
local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
for s = 1, 2 do
  local b = 10 * s
  local bdn, bup = {b, b + 2, b + 4, b + 6, b + 8}, {b + 1, b + 3, b + 5, b + 7, b + 9}
  local ball = {b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9}
  Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
  Hi = Hi + (s == 1 and -1.0 or 1.0) * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1})
end
local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
  + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
local Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
local R = {NF, 0, {string.rep("1", o) .. "000000", 8, 8}, {string.rep("0", o) .. "111111", 6, 6}}
local arguments = args or {}
local file = arguments[2] or "xas_large_product.bin"
if arguments[1] == "save" then
  local psi = Eigensystem(Hi, R, 1)
  local v = Hf * (Tz * psi)
  v.Normalize()
  v.Print({{"file", file}, {"Binary", true}})
  print("saved", v.N)
  return
end
local bits = tonumber(arguments[3] or "23")
local v = Zu.ReadWavefunction(file, {{"Binary", true}, {"NBitsKey", bits}})
local reps = tonumber(arguments[4] or "1")
for k = 1, reps do
  collectgarbage()
  -- Wall time in hundredths from the system's uptime (os.time counts whole seconds).
  local function up()
    local f = io.open("/proc/uptime")
    local t = f:read("*n")
    f:close()
    return t
  end
  local c0 = os.clock()
  local t0 = up()
  local w = Hf * v
  local t1 = up()
  print(string.format("product %d: %d -> %d determinants, cpu %.2f s, wall %.2f s, check %.15e", k, v.N, w.N, os.clock() - c0, t1 - t0, w * v))
end
