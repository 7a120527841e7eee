-- A spectrum is the same bits at every thread count. The chains of the spectra grow their basis
-- with every product until it closes; the products' elements were numbered partition by partition
-- with the partitions following the thread count, the sums of one coefficient grouped by the
-- threads' shares, and the energy origin <psi|H|psi> summed over shares of the threads: each
-- differed in its last bits, every truncation of the chain after it could keep another set of
-- determinants, and the spectra of 1 and 2 threads were apart by 4e-4 of their maximum.
-- First model: a ring of 8 sites with a core level, 4900 determinants in the ground state, 2237
-- in T|psi>; an absorption and a resonant spectrum. Second: a matrix-valued spectrum (two
-- operators at once, a block chain) on a 10-site ring of 63504 determinants, whose block overlaps
-- and orthonormalisation summed over the threads' shares (apart by 2e-12 between 1 and 2 threads).
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
testing.writeFile(scriptPath, [[
Verbosity(0)
local L = 8
local NF = 2 * L + 2
local terms = {}
for s = 0, 1 do
  for i = 0, L - 1 do
    local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
    terms[#terms + 1] = {a, -b, -1}
    terms[#terms + 1] = {b, -a, -1}
  end
end
local Hi = NewOperator(NF, 0, terms)
for i = 0, L - 1 do
  Hi = Hi + 4 * NewOperator("Number", NF, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NF, {2 * i + 1}, {2 * i + 1}, {1})
end
local core = NewOperator("Number", NF, {2 * L, 2 * L + 1}, {2 * L, 2 * L + 1}, {1, 1})
Hi = Hi - 20 * core
local Hf = Hi + 3 * (core - 2 * NewOperator("Identity", NF)) * NewOperator("Number", NF, {0, 1}, {0, 1}, {1, 1})
local psi = Eigensystem(Hi, {NF, 0, {string.rep("11", L) .. "00", L, L}, {string.rep("00", L) .. "11", 2, 2},
                             {string.rep("10", L) .. "00", L / 2, L / 2}}, 1)
local Tin = NewOperator(NF, 0, {{0, -2 * L, 1}})
local Tout = NewOperator(NF, 0, {{2 * L, -0, 1}})
local v = {}
local function add(tag, S)
  local T = Spectra.ToTable(S)
  for k = 1, #T do
    for i = 1, #T[k], 7 do v[#v + 1] = tag .. " " .. string.format("%a", Complex.Im(T[k][i][2])) end
  end
end
add("xas", CreateSpectra(Hf, Tin, psi, {{"Emin", -30}, {"Emax", 40}, {"NE", 300}, {"Gamma", 0.5}, {"NTri", 60}}))
add("rixs", CreateResonantSpectra(Hf, Hi, Tin, Tout, psi,
                                  {{"Emin1", -30}, {"Emax1", -10}, {"NE1", 4}, {"Gamma1", 1},
                                   {"Emin2", -2}, {"Emax2", 10}, {"NE2", 100}, {"Gamma2", 0.3}}))
print(table.concat(v, "\n"))
]])

local tensorPath = os.tmpname() .. ".lua"
testing.writeFile(tensorPath, [[
Verbosity(0)
local L = 10
local NF = 2 * L
local terms = {}
for s = 0, 1 do
  for i = 0, L - 1 do
    local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
    terms[#terms + 1] = {a, -b, -1}
    terms[#terms + 1] = {b, -a, -1}
  end
end
local H = NewOperator(NF, 0, terms)
for i = 0, L - 1 do
  H = H + 4 * NewOperator("Number", NF, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NF, {2 * i + 1}, {2 * i + 1}, {1})
end
local psi = Eigensystem(H, {NF, 0, {string.rep("11", L), L, L}, {string.rep("10", L), L / 2, L / 2}}, 1)
local S = CreateSpectra(H, {NewOperator("An", NF, 0), NewOperator("An", NF, 2)}, psi,
                        {{"Emin", -8}, {"Emax", 8}, {"NE", 100}, {"Gamma", 0.2}, {"NTri", 12}, {"Tensor", true}})
local T = Spectra.ToTable(S)
local v = {}
for k = 1, #T do
  for i = 1, #T[k], 10 do v[#v + 1] = "tensor " .. string.format("%a", Complex.Im(T[k][i][2])) end
end
print(table.concat(v, "\n"))
]])

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
local function run(script, threads)
  local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' 2>/dev/null; echo \"exit $?\"", threads,
                                          korvan, script))
  check(out:match("exit 0\n$") ~= nil, "%d threads: %s", threads, out:sub(-300))
  local lines = {}
  for line in out:gmatch("[^\n]+") do
    if line:match("^xas ") or line:match("^rixs ") or line:match("^tensor ") then lines[#lines + 1] = line end
  end
  return lines
end

local function sameAtEveryCount(script, one)
  for threads = 2, math.min(4, processors) do
    local lines = run(script, threads)
    check(#lines == #one, "%d threads: %d values, %d at one thread", threads, #lines, #one)
    for i = 1, math.min(#lines, #one) do
      if lines[i] ~= one[i] then
        check(false, "%d threads, value %d: %s, one thread: %s", threads, i, lines[i], one[i])
        break
      end
    end
  end
end

local one = run(scriptPath, 1)
local xas, rixs = 0, 0
for _, line in ipairs(one) do
  if line:match("^xas") then xas = xas + 1 else rixs = rixs + 1 end
end
check(xas == 43 and rixs == 5 * 15, "one thread: %d and %d values", xas, rixs)
sameAtEveryCount(scriptPath, one)
local tensor = run(tensorPath, 1)
check(#tensor == 4 * 11, "one thread: %d values of the matrix-valued spectrum", #tensor)
sameAtEveryCount(tensorPath, tensor)
os.remove(scriptPath)
os.remove(tensorPath)
print("spectra at every thread count checked")
