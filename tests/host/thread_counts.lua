-- Thread counts above what the machine runs (OMP_NUM_THREADS=100000, 99999999999, a nested list
-- with a million at its inner level, 64 under an address-space limit of 8 GB) give the results of
-- one thread at a small cost: the program holds its threads to the processors of its affinity
-- mask, says so on standard error, and reports the count it uses.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

-- Work that opens parallel regions of every kind: the ground-state search on the 36
-- determinants of a Hubbard ring (iterative path), a spectrum on an energy grid, and a dense
-- eigen-solve of the BLAS library.
local scriptPath = os.tmpname() .. ".lua"
local f = assert(io.open(scriptPath, "w"))
f:write([[
Verbosity(0)
local t = {}
for s = 0, 1 do
  for i = 0, 3 do
    local a, b = 4 * s + i, 4 * s + (i + 1) % 4
    t[#t + 1] = {a, -b, -1}
    t[#t + 1] = {b, -a, -1}
  end
end
local H = NewOperator(8, 0, t)
for i = 0, 3 do H = H + 4 * NewOperator("Number", 8, {i}, {i}, {1}) * NewOperator("Number", 8, {i + 4}, {i + 4}, {1}) end
local s = Eigensystem(H, {8, 0, {"11110000", 2, 2}, {"00001111", 2, 2}}, 2, {{"DenseBorder", 1}})
print(string.format("%.12f", s[1] * (H * s[1])))
print(string.format("%.12f", s[2] * (H * s[2])))
local h = NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}, {0, -1, 0.5}, {1, -0, 0.5}})
local S = CreateSpectra(h, NewOperator("Cr", 2, 1), NewWavefunction(2, 0, {{"00", 1}}), {{"Emin", -1}, {"Emax", 4}, {"NE", 10}, {"Gamma", 0.1}})
local sum = 0
for _, p in ipairs(Spectra.ToTable(S)[1]) do sum = sum + Complex.Im(p[2]) end
print(string.format("%.12f", sum))
local m = {}
for i = 1, 300 do
  m[i] = {}
  for j = 1, 300 do m[i][j] = 1 / (i + j - 1) + (i == j and i or 0) end
end
local values = Matrix.Eigensystem(m)
print(string.format("%.9f", values[1]), string.format("%.9f", values[300]))
]])
f:close()

-- Runs the script with OMP_NUM_THREADS set to `threads` (and the shell's `limit` before it); returns
-- the exit code, the numbers it printed, the thread count of the report, standard error and the
-- seconds it took.
local errPath = os.tmpname()
-- (No count, `threads` nil: the variable is left unset; `seconds`: the time allowed, 120 by default.)
local function run(threads, limit, seconds)
  local command = string.format(
    "%s; s=$(date +%%s%%N); %s timeout %d '%s' '%s' 2>'%s'; rc=$?; e=$(date +%%s%%N); "
      .. "echo \"exit $rc\"; echo \"ms $(( (e - s) / 1000000 ))\"",
    limit or "true", threads and ("OMP_NUM_THREADS='" .. threads .. "'") or "unset OMP_NUM_THREADS;",
    seconds or 120, korvan, scriptPath, errPath)
  local out = testing.shell(command)
  local numbers = {}
  for x in (out:match("\n\n(.*)$") or ""):gmatch("%-?%d+%.%d+") do numbers[#numbers + 1] = tonumber(x) end
  return tonumber(out:match("exit (%d+)")), numbers, tonumber(out:match("maximum number of threads in parallel region: (%d+)")),
         testing.readFile(errPath), tonumber(out:match("ms (%d+)")) / 1000, tonumber(out:match("number of available processors +: (%d+)"))
end

local code, reference, _, err, _, processorsOf = run("1")
check(code == 0 and #reference == 5 and err == "", "one thread: exit %s, %d numbers, %q", tostring(code), #reference, err)
local cases = {
  {"100000"},
  {"99999999999"},
  {"2,1000000"},
}
-- Under AddressSanitizer (whose runs set ASAN_OPTIONS) the program reserves terabytes of shadow
-- address space at its start, so an address-space limit ends it before any of ours is reached.
if os.getenv("ASAN_OPTIONS") == nil then cases[#cases + 1] = {"64", "ulimit -v 8000000"} end
for _, c in ipairs(cases) do
  local code, numbers, threads, err, seconds, processors = run(c[1], c[2])
  local what = "OMP_NUM_THREADS=" .. c[1] .. (c[2] and (" under " .. c[2]) or "")
  check(code == 0, "%s: exit %s, standard error %q", what, tostring(code), err)
  check(#numbers == #reference, "%s: %d numbers", what, #numbers)
  for i = 1, #reference do testing.near(numbers[i], reference[i], 1e-8, what .. ": number " .. i) end
  check(threads ~= nil and processors ~= nil and threads >= 1 and threads <= processors,
        "%s: %s threads on %s processors", what, tostring(threads), tostring(processors))
  -- A count above the machine's is told; one within it (64 on a machine of as many) is not.
  local asked = tonumber(c[1]:match("^%d+"))
  if asked > processors or c[1]:find(",") then
    check(err:match("^Warning: OMP_NUM_THREADS asks for " .. c[1] .. " threads, more than the %d+ processors? this "
                    .. "process may run on; (%d+) threads? %a+ used\n$") ~= nil, "%s: standard error %q", what, err)
    -- One thread is "1 thread is used", more "n threads are used".
    local used = tonumber(err:match("; (%d+) thread"))
    check(err:find(used == 1 and "; 1 thread is used\n" or "threads are used\n", 1, true) ~= nil,
          "%s: standard error %q", what, err)
  else
    check(err == "", "%s: standard error %q", what, err)
  end
  -- A few hundredths of a second on any machine; a minute is far from it.
  check(seconds < 60, "%s: %.1f s", what, seconds)
end
-- A count within the machine stays as given, also where the runtime binds the program's first
-- thread to one processor before the program starts (OMP_PROC_BIND): the processors are those
-- the process was given, not the one place of that thread.
do
  local want = math.min(2, processorsOf)
  for _, bind in ipairs({"true", "close"}) do
    local what = "OMP_NUM_THREADS=" .. want .. " with OMP_PROC_BIND=" .. bind
    local code, numbers, threads, err = run(tostring(want), "export OMP_PROC_BIND=" .. bind)
    check(code == 0 and err == "", "%s: exit %s, standard error %q", what, tostring(code), err)
    check(threads == want, "%s: %s threads", what, tostring(threads))
    for i = 1, #reference do testing.near(numbers[i], reference[i], 1e-8, what .. ": number " .. i) end
  end
end
-- A value the runtime rejects (it says so itself and takes its default) asks for no count: the
-- program adds no warning of its own.
for _, bad in ipairs({"-1", "1000000x"}) do
  local what = "OMP_NUM_THREADS=" .. bad
  local code, numbers, threads, err = run(bad)
  check(code == 0 and not err:find("Warning: OMP_NUM_THREADS", 1, true), "%s: exit %s, standard error %q", what,
        tostring(code), err)
  check(threads ~= nil and threads >= 1 and threads <= processorsOf, "%s: %s threads", what, tostring(threads))
  for i = 1, #reference do testing.near(numbers[i], reference[i], 1e-8, what .. ": number " .. i) end
end
-- Settings under which the runtime gives a region fewer threads than the count: the BLAS
-- library's threads then wait for shares nobody runs (the dense eigen-solve never ended). The
-- program turns OMP_DYNAMIC off and lowers the count to the limit, or to one thread where no level
-- may be active; a count the user asked for and the program does not use is told. Where two
-- settings lower the count, every warning names the count that is used and the count asked for.
do
  local want = math.min(2, processorsOf)
  local dynamicText = "^Warning: OMP_DYNAMIC is ignored: the program's parallel steps need every thread they start; "
                      .. want .. (want == 1 and " thread is" or " threads are") .. " used\n$"
  local limitLine = want == 1 and ""
                    or "Warning: OMP_NUM_THREADS asks for " .. want .. " threads, more than OMP_THREAD_LIMIT allows; 1 thread is used\n"
  local dynamicOne = "Warning: OMP_DYNAMIC is ignored: the program's parallel steps need every thread they start; 1 thread is used\n"
  local machineLine = "Warning: OMP_NUM_THREADS asks for 100000 threads, more than the %d+ processors? this process may run on; "
                      .. "1 thread is used\n"
  local hugeLimitLine = processorsOf == 1 and ""
                        or "Warning: OMP_NUM_THREADS asks for 100000 threads, more than OMP_THREAD_LIMIT allows; 1 thread is used\n"
  for _, c in ipairs({
    {"OMP_DYNAMIC=true", tostring(want), "export OMP_DYNAMIC=true", want, dynamicText},
    {"OMP_THREAD_LIMIT=1", tostring(want), "export OMP_THREAD_LIMIT=1", 1, "^" .. limitLine .. "$"},
    {"OMP_THREAD_LIMIT=1 and no count", nil, "export OMP_THREAD_LIMIT=1", 1, "^$"},
    {"OMP_MAX_ACTIVE_LEVELS=0", tostring(want), "export OMP_MAX_ACTIVE_LEVELS=0", 1, "^$"},
    {"OMP_DYNAMIC=true and OMP_THREAD_LIMIT=1", tostring(want), "export OMP_DYNAMIC=true OMP_THREAD_LIMIT=1", 1,
     "^" .. limitLine .. dynamicOne .. "$"},
    {"OMP_DYNAMIC=true and OMP_MAX_ACTIVE_LEVELS=0", tostring(want), "export OMP_DYNAMIC=true OMP_MAX_ACTIVE_LEVELS=0", 1,
     "^" .. dynamicOne .. "$"},
    {"OMP_NUM_THREADS=100000 and OMP_THREAD_LIMIT=1", "100000", "export OMP_THREAD_LIMIT=1", 1,
     "^" .. machineLine .. hugeLimitLine .. "$"},
  }) do
    local what = c[1]
    local code, numbers, threads, err = run(c[2], c[3], 30)
    check(code == 0, "%s: exit %s, standard error %q", what, tostring(code), err)
    check(err:match(c[5]) ~= nil, "%s: standard error %q", what, err)
    check(threads == c[4], "%s: %s threads", what, tostring(threads))
    check(#numbers == #reference, "%s: %d numbers", what, #numbers)
    for i = 1, #reference do testing.near(numbers[i], reference[i], 1e-8, what .. ": number " .. i) end
  end
end
os.remove(scriptPath)
os.remove(errPath)
print("thread counts checked")
