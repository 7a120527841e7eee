-- One script run several times at one thread count gives the same numbers bit for bit: the sums
-- of the threads of a parallel pass are joined in the order of the threads, never in the order
-- they end their shares. Work of the block chain of a matrix-valued Green's function (block dot
-- products and the orthonormalisation of each level), whose sums were joined as the threads came:
-- four runs gave four spectra, apart by up to 1e-7 of their maximum.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
testing.writeFile(scriptPath, [[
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
                        {{"Emin", -8}, {"Emax", 8}, {"NE", 100}, {"Gamma", 0.2}, {"NTri", 30}, {"Tensor", true}})
local T = Spectra.ToTable(S)
local v = {}
for k = 1, #T do
  for i = 1, #T[k], 10 do v[#v + 1] = string.format("%a", Complex.Im(T[k][i][2])) end
end
print(table.concat(v, " "))
]])

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
local threads = math.min(4, processors)
local outputs = {}
for run = 1, 4 do
  local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' 2>/dev/null; echo \"exit $?\"", threads,
                                          korvan, scriptPath))
  check(out:match("exit 0\n$") ~= nil, "run %d at %d threads: %s", run, threads, out:sub(-300))
  outputs[run] = out:match("\n\n(.*)exit 0\n$") or ""
  check(#outputs[run] > 500, "run %d: %q", run, outputs[run]:sub(1, 200))
end
for run = 2, 4 do
  check(outputs[run] == outputs[1], "run %d at %d threads differs from the first", run, threads)
end
os.remove(scriptPath)
print("repeated runs checked")
