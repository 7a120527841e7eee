-- The program's default for idle threads: when neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set,
-- the program starts itself again with a short spin, which the threading runtime reads as it is
-- loaded; scripts then see the environment the user set, and the arguments, the standard streams
-- and the exit code are those of a single start. Settings of the user's are left alone.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
local f = assert(io.open(scriptPath, "w"))
f:write([[
-- The start-up environment of this process (what the runtime read), then what scripts see.
local e = io.open("/proc/self/environ", "rb")
local start = e and e:read("*a") or ""
if e then e:close() end
local spin = start:match("%zGOMP_SPINCOUNT=([^%z]*)") or start:match("^GOMP_SPINCOUNT=([^%z]*)")
print("runtime", spin or "-")
print("script", os.getenv("GOMP_SPINCOUNT") or "-", os.getenv("OMP_WAIT_POLICY") or "-",
  os.getenv("KORVAN_DEFAULT_SPINCOUNT") or "-")
print("args", #args, args[1], args[2])
local line = io.read("*l")
print("input", line)
if args[2] == "fail" then error("asked to fail") end
]])
f:close()

-- Runs the script with the environment changes `env` (for env(1)); returns the exit code and the
-- lines after the start-up report.
local function run(env, second)
  local command = string.format("echo from-stdin | env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT %s '%s' '%s' 'two words' %s 2>/dev/null; echo \"exit $?\"",
    env, korvan, scriptPath, second or "")
  local out = shell(command)
  return out:match("\n\n(.*)$") or out
end

local cases = {
  {"", "runtime 300\nscript\t-\t-\t-\n"},
  {"GOMP_SPINCOUNT=77", "runtime 77\nscript\t77\t-\t-\n"},
  {"OMP_WAIT_POLICY=passive", "runtime -\nscript\t-\tpassive\t-\n"},
  {"OMP_WAIT_POLICY=active", "runtime -\nscript\t-\tactive\t-\n"},
}
for _, c in ipairs(cases) do
  local out = run(c[1])
  local expected = c[2]:gsub("runtime (%S+)", "runtime\t%1") .. "args\t1\ttwo words\tnil\ninput\tfrom-stdin\nexit 0\n"
  check(out == expected, "environment %q: %q", c[1], out)
end
-- A failing script still reports its exit code through the second start.
local out = run("", "fail")
check(out:match("exit 1\n$") ~= nil, "failing script: %q", out)
os.remove(scriptPath)
print("runtime defaults checked")
