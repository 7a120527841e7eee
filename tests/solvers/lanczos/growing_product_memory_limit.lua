-- A chain whose products grow past the memory the run may take is refused before the product that
-- cannot fit, with the line naming the level and both sizes. A batch job's limit is its control
-- group's: the machine's memory (/proc/meminfo) tells nothing of it, and a run that sized its
-- products by the machine was stopped by the system at the job's limit instead. Here the run sees
-- a control group of 150 MB in a mount namespace of its own (root's, else a user namespace's).
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local dir = testing.temporaryDirectory()
local child = dir .. "/chain.lua"
-- 28 modes with 14 electrons and hopping between every pair: each product grows about tenfold in
-- the first levels.
testing.writeFile(child, [[
local n, e = 28, 14
local terms = {}
for i = 0, n - 1 do
  for j = 0, n - 1 do
    if i ~= j then terms[#terms + 1] = {i, -j, 1 / (1 + math.abs(i - j)) + 0.01 * (i + j)} end
  end
  terms[#terms + 1] = {i, -i, 0.3 * i}
end
local H = NewOperator(n, 0, terms)
local d = {}
for i = 1, n do d[i] = i <= e and "1" or "0" end
local psi = NewWavefunction(n, 0, {{table.concat(d), 1}})
local T = NewOperator(n, 0, {{0, -0, 1}})
local ok, message = pcall(CreateSpectra, H, T, psi, {{"NE", 100}, {"Gamma", 0.1}, {"NTri", 12}})
print("chain " .. tostring(ok) .. " " .. tostring(message))
]])

-- The same groups as this process, each with a limit of 150 MB of which nothing is used yet, in both
-- hierarchies (the unified one and the memory controller's of the first).
local fake = dir .. "/cgroup"
local made = 0
for line in io.lines("/proc/self/cgroup") do
  local id, controllers, path = line:match("^(%d+):([^:]*):(/.*)$")
  local folder
  if id == "0" and controllers == "" then
    folder = fake .. path
    assert(os.execute(string.format("mkdir -p '%s'", folder)))
    testing.writeFile(folder .. "/memory.max", "157286400\n")
    testing.writeFile(folder .. "/memory.current", "0\n")
  elseif controllers and ("," .. controllers .. ","):find(",memory,", 1, true) then
    folder = fake .. "/memory" .. (path == "/" and "" or path)
    assert(os.execute(string.format("mkdir -p '%s'", folder)))
    testing.writeFile(folder .. "/memory.limit_in_bytes", "157286400\n")
    testing.writeFile(folder .. "/memory.usage_in_bytes", "0\n")
  end
  if folder then made = made + 1 end
end
check(made > 0, "no control group in /proc/self/cgroup")

local run = string.format("mount --bind '%s' /sys/fs/cgroup && OMP_NUM_THREADS=2 exec '%s' '%s'", fake, korvan, child)
local out
for _, unshare in ipairs({"unshare -m", "unshare -rm"}) do
  local probe = testing.shell(string.format("%s sh -c \"mount --bind '%s' /sys/fs/cgroup && echo mounted\" 2>/dev/null",
                                            unshare, fake))
  if probe == "mounted\n" then
    out = testing.shell(string.format("%s sh -c \"%s\" 2>&1; echo \"exit $?\"", unshare, run))
    break
  end
end
if out == nil then
  print("skipped: no mount namespace here")
else
  local level, need, room = out:match("\nError in LanczosTriDiagonalize%a*: the product with H of level (%d+) needs "
                                      .. "about ([%d.]+) GB, more than the ([%d.]+) GB the machine has available\n")
  check(level ~= nil, "under a control group of 150 MB: no refusal of a product:\n%s", out)
  check(tonumber(need) >= tonumber(room) and room == "0.2", "refusal of level %s: %s GB against %s GB",
        tostring(level), tostring(need), tostring(room))
  check(out:find("\nchain false LanczosTriDiagonalize failed in calculation of spectra", 1, true) ~= nil,
        "the error of CreateSpectra:\n%s", out)
  check(not out:find("Allocation", 1, true), "a product ran out of memory:\n%s", out)
  check(out:find("\nexit 0\n", 1, true) ~= nil, "the run did not go on after the refusal:\n%s", out)
end

assert(os.execute("rm -rf '" .. dir .. "'"))
print("growing product memory limit ok")
