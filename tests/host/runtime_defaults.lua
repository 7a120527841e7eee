-- The program's default for idle threads: when neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set,
-- the threading runtime reads a short spin as it is loaded (it reports what it read with
-- OMP_DISPLAY_ENV=verbose); scripts see the environment the user set, and the arguments, the
-- standard streams and the exit code are those of the one start. Settings of the user's are left
-- alone.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
local f = assert(io.open(scriptPath, "w"))
f:write([[
-- What scripts see of the environment.
print("script", os.getenv("GOMP_SPINCOUNT") or "-", os.getenv("OMP_WAIT_POLICY") or "-")
print("args", #args, args[1], args[2])
local line = io.read("*l")
print("input", line)
if args[2] == "fail" then error("asked to fail") end
]])
f:close()

-- Runs the script with the environment changes `env` (for env(1)); returns the exit code and the
-- lines after the start-up report, headed by the spin the runtime read.
local reportPath = os.tmpname()
local function run(env, second)
  local command = string.format("echo from-stdin | env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose %s '%s' '%s' 'two words' %s 2>'%s'; echo \"exit $?\"",
    env, korvan, scriptPath, second or "", reportPath)
  local out = shell(command)
  local r = assert(io.open(reportPath))
  local report = r:read("*a")
  r:close()
  return "runtime\t" .. (report:match("GOMP_SPINCOUNT = '(%d+)'") or "-") .. "\n" .. (out:match("\n\n(.*)$") or out)
end

-- The runtime's own spins for the wait policies: none, and 30,000,000,000 rounds.
local cases = {
  {"", "runtime 300\nscript\t-\t-\n"},
  {"GOMP_SPINCOUNT=77", "runtime 77\nscript\t77\t-\n"},
  {"OMP_WAIT_POLICY=passive", "runtime 0\nscript\t-\tpassive\n"},
  {"OMP_WAIT_POLICY=active", "runtime 30000000000\nscript\t-\tactive\n"},
  {"OMP_WAIT_POLICY=' Active '", "runtime 30000000000\nscript\t-\t Active \n"},
  {"OMP_WAIT_POLICY=passive GOMP_SPINCOUNT=5k", "runtime 5000\nscript\t5k\tpassive\n"},
  -- Values the runtime refuses (it says so) are no wish for its long spin: the short one, as unset.
  {"OMP_WAIT_POLICY=bogus", "runtime 300\nscript\t-\tbogus\n"},
  {"OMP_WAIT_POLICY=", "runtime 300\nscript\t-\t\n"},
  {"OMP_WAIT_POLICY=activex", "runtime 300\nscript\t-\tactivex\n"},
  {"GOMP_SPINCOUNT=lots", "runtime 300\nscript\tlots\t-\n"},
  {"OMP_WAIT_POLICY=bogus GOMP_SPINCOUNT=", "runtime 300\nscript\t\tbogus\n"},
  -- A refused count leaves the policy the user set.
  {"OMP_WAIT_POLICY=passive GOMP_SPINCOUNT=lots", "runtime 0\nscript\tlots\tpassive\n"},
}
for _, c in ipairs(cases) do
  local out = run(c[1])
  local expected = c[2]:gsub("runtime (%S+)", "runtime\t%1") .. "args\t1\ttwo words\tnil\ninput\tfrom-stdin\nexit 0\n"
  check(out == expected, "environment %q: %q", c[1], out)
end
-- A failing script reports its exit code.
local out = run("", "fail")
check(out:match("exit 1\n$") ~= nil, "failing script: %q", out)
os.remove(scriptPath)
os.remove(reportPath)
print("runtime defaults checked")
