-- Helpers of the script tests, loaded with   local T = require "testing"
-- (tests/run_script_test.sh puts this directory on LUA_PATH). Failed checks raise an error at
-- the line of the test that called them.
local T = {}

-- Error message without the "chunk:line: " position in front.
local function strip(message)
  return (tostring(message):gsub("^.-:%d+: ", ""))
end
T.strip = strip

-- Real and imaginary part of a number or a complex value.
function T.parts(z)
  if type(z) == "number" then return z, 0 end
  return Complex.Re(z), Complex.Im(z)
end

local function show(x)
  if type(x) == "number" then return string.format("%.17g", x) end
  return tostring(x)
end

-- |a - b| <= tol for numbers or complex values (a NaN never passes).
function T.near(a, b, tol, what)
  local ar, ai = T.parts(a)
  local br, bi = T.parts(b)
  local dr, di = ar - br, ai - bi
  if not (math.sqrt(dr * dr + di * di) <= tol) then
    error(string.format("%s: %s is not %s", what or "value", show(a), show(b)), 2)
  end
end

-- Raises message (formatted with the further arguments, if any) unless condition holds.
function T.check(condition, message, ...)
  if not condition then
    if select("#", ...) > 0 then message = string.format(message, ...) end
    error(message, 2)
  end
end

-- f(...) fails with exactly this message (its position left out).
function T.fails(f, text, ...)
  local ok, message = pcall(f, ...)
  if ok then error("no error, expected: " .. text, 2) end
  if strip(message) ~= text then
    error("error '" .. tostring(message) .. "' is not '" .. text .. "'", 2)
  end
end

-- f(...) fails with a message that contains text.
function T.failsWith(f, text, ...)
  local ok, message = pcall(f, ...)
  if ok then error("no error, expected: " .. text, 2) end
  if not string.find(tostring(message), text, 1, true) then
    error("error '" .. tostring(message) .. "' lacks '" .. text .. "'", 2)
  end
end

-- Prints whether f succeeded and its error message without position, for the expected output.
function T.failure(f)
  local ok, message = pcall(f)
  print(ok, strip(message))
end

-- The operators A and B differ by no term above tol.
function T.sameOperator(A, B, tol)
  local D = A - B
  D.Chop(tol or 1e-12)
  return D == NewOperator(A.NF, A.NB, {})
end

-- Every element of the matrix A (table or userdata) is within tol of that of B, in the same shape.
function T.matricesNear(A, B, tol, what)
  what = what or "matrix"
  if not (#A == #B) then error(string.format("%s: %d rows, not %d", what, #A, #B), 2) end
  for i = 1, #B do
    if not (#A[i] == #B[i]) then
      error(string.format("%s: row %d has %d columns, not %d", what, i, #A[i], #B[i]), 2)
    end
    for j = 1, #B[i] do
      local ar, ai = T.parts(A[i][j])
      local br, bi = T.parts(B[i][j])
      local dr, di = ar - br, ai - bi
      if not (math.sqrt(dr * dr + di * di) <= tol) then
        error(string.format("%s (%d, %d): %s is not %s", what, i, j, show(A[i][j]), show(B[i][j])), 2)
      end
    end
  end
end

-- The whole content of a file.
function T.readFile(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

function T.writeFile(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

-- A new empty directory of a unique name; the test removes it.
function T.temporaryDirectory()
  local dir = os.tmpname()
  os.remove(dir)
  assert(os.execute("mkdir -p '" .. dir .. "'"))
  return dir
end

-- A program started with OMP_NUM_THREADS above the processors it may run on says so on standard
-- error; the tests read the streams of the programs they start, so those start with the count
-- this program itself holds to ("" when the variable fits or is unset).
local threadsThatFit
local function fittingThreads()
  if threadsThatFit == nil then
    threadsThatFit = ""
    local asked = os.getenv("OMP_NUM_THREADS")
    if asked ~= nil then
      -- (nproc itself answers OMP_NUM_THREADS where it is set.)
      local pipe = assert(io.popen("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"))
      local machine = tonumber(pipe:read("*a"):match("%d+"))
      pipe:close()
      for count in asked:gmatch("%d+") do
        if machine ~= nil and tonumber(count) > machine then threadsThatFit = "export OMP_NUM_THREADS=" .. machine .. "; " end
      end
    end
  end
  return threadsThatFit
end

-- The standard output of a shell command.
function T.shell(command)
  local pipe = assert(io.popen(fittingThreads() .. command))
  local out = pipe:read("*a")
  pipe:close()
  return out
end

-- The path of the running program (the parent of an io.popen shell is the program itself).
function T.programPath()
  local path = T.shell("readlink /proc/$PPID/exe"):gsub("\n$", "")
  assert(path:match("korvan$"), "cannot find the program: " .. path)
  return path
end

-- Runs `code` as a script of its own in a fresh program process (the helpers on its path);
-- returns what it printed after the start-up report, its standard error and its exit code.
function T.runScript(code)
  local program = T.programPath()
  local base = os.tmpname()
  local script, out, err = base .. ".lua", base .. ".out", base .. ".err"
  local f = assert(io.open(script, "w"))
  f:write(code)
  f:close()
  local here = debug.getinfo(1, "S").source:gsub("^@", ""):gsub("[^/]*$", "")
  local status = T.shell(string.format("LUA_PATH='%s?.lua;;' '%s' '%s' >'%s' 2>'%s'; echo $?", here, program, script,
                                       out, err))
  local printed = T.readFile(out)
  local errors = T.readFile(err)
  for _, path in ipairs({base, script, out, err}) do os.remove(path) end
  return printed:match("^.-\n\n(.*)$") or printed, errors, tonumber(status)
end

-- Runs `code` as with runScript, a script whose cases each print "case <name>" on standard error
-- first (and nothing else on standard output that mentions a warning); returns what standard error
-- received after each case, by name, and what the script printed. A failed script or a warning on
-- standard output fails the test.
function T.standardErrorByCase(code)
  local out, err, status = T.runScript(code)
  T.check(status == 0, "the script failed: %s %s", out, err)
  T.check(not out:lower():find("warning"), "a warning on standard output: %s", out)
  local found, name = {}, nil
  for line in err:gmatch("([^\n]*)\n") do
    local start = line:match("^case (%S+)$")
    if start then
      name = start
      found[name] = ""
    elseif name then
      found[name] = found[name] .. line .. "\n"
    end
  end
  return found, out
end

-- The determinants of N fermions in NF modes as texts of "0" and "1", in lexicographic order
-- (the first mode first).
function T.determinants(NF, N)
  local dets = {}
  local function rec(start, left, occ)
    if left == 0 then
      local s = {}
      for m = 1, NF do s[m] = occ[m] and "1" or "0" end
      dets[#dets + 1] = table.concat(s)
      return
    end
    for m = start, NF - left + 1 do
      occ[m] = true
      rec(m + 1, left - 1, occ)
      occ[m] = nil
    end
  end
  rec(1, N, {})
  return dets
end

-- The process's peak resident memory so far in kB (nil where /proc is not there).
function T.peakKB()
  local f = io.open("/proc/self/status")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  return tonumber(text:match("VmHWM:%s*(%d+)"))
end

-- States of H (one function or a list) against the energies want: each energy to 1e-9 relative,
-- its variance |H psi - E psi|^2 at most `variance` (1e-10 by default), the states orthonormal to
-- `overlap` (1e-10 by default).
function T.checkStates(what, H, states, want, variance, overlap)
  variance, overlap = variance or 1e-10, overlap or 1e-10
  local function real(z) return type(z) == "number" and z or Complex.Re(z) end
  if type(states) ~= "table" then states = {states} end
  T.check(#states == #want, "%s: %d states, not %d", what, #states, #want)
  for i, psi in ipairs(states) do
    local E = real(psi * (H * psi))
    T.near(E, want[i], 1e-9 * math.abs(want[i]) + 1e-9, what .. ": energy of state " .. i)
    local r = H * psi - E * psi
    T.check(real(r * r) <= variance, "%s: variance of state %d is %g", what, i, real(r * r))
    for j = 1, i do
      T.near(math.abs(real(states[i] * states[j])), i == j and 1 or 0, overlap, what .. ": overlap " .. i .. " " .. j)
    end
  end
end

return T
