-- Files are replaced whole or not at all, by real processes: SIGINT/SIGTERM in the middle of a
-- large table, a full device (a file-size limit), and two runs saving one variable at once.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local readfile = testing.readFile
local korvan = testing.programPath()

local dir = testing.temporaryDirectory()
local writefile = testing.writeFile
local function exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end
-- The temporaries left in the directory (there must never be one).
local function leftovers()
  return shell("ls -a '" .. dir .. "' | grep -e '\\.part-' -e '^\\.korvan'")
end

-- The children: one writer per run, chosen by its first argument.
local child = dir .. "/child.lua"
writefile(child, [[
local what, path = args[1], args[2]
local function spectrum(points)
  local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
  local T = NewOperator("Cr", 2, 0)
  local vacuum = NewWavefunction(2, 0, {{"00", 1}})
  return CreateSpectra(H, T, vacuum, {{"NE", points}, {"Gamma", 0.1}})
end
local function numbers(n)
  local t = {}
  for i = 1, n do t[i] = i * 0.5 end
  return t
end
if what == "spectrum" then
  spectrum(400000).Print({{"file", path}})
elseif what == "export" then
  Tobrek.Export(numbers(600000), path)
elseif what == "full" then
  -- Every writer against a file-size limit far below its text: each must raise its error and
  -- leave the earlier file exactly as it was, with no temporary beside it.
  local function readall(p)
    local f = assert(io.open(p, "rb"))
    local t = f:read("*a")
    f:close()
    return t
  end
  local terms = {}
  for i = 0, 39 do for j = 0, 39 do terms[#terms + 1] = {i, -j, 0.25 + i - j} end end
  local H = NewOperator(40, 0, terms)
  local dets = {}
  for k = 0, 999 do
    local d = {}
    for b = 0, 19 do d[b + 1] = bit32.extract(k, b) == 1 and "1" or "0" end
    dets[#dets + 1] = {table.concat(d), 1 / (k + 1)}
  end
  local psi = NewWavefunction(20, 0, dets)
  local M = {}
  for i = 1, 40 do M[i] = numbers(40) end
  Big = numbers(20000)
  local writers = {
    {"spectrum table", "S.dat", function(p) spectrum(20000).Print({{"file", p}}) end},
    {"Export", "E.txt", function(p) Tobrek.Export(numbers(20000), p) end},
    {"operator print", "H.txt", function(p) H.Print({{"file", p}}) end},
    {"wave-function print", "psi.txt", function(p) psi.Print({{"file", p}}) end},
    {"wave-function binary", "psi.bin", function(p) psi.Print({{"file", p}, {"Binary", true}}) end},
    {"WriteData", "M.dat", function(p) Tobrek.WriteData("CompactMatrixType_Table", p, {Matrix.New(M)}) end},
    {"io.put", "^big.Korvan", function(p) io.put(path, "Big") end},
  }
  for _, w in ipairs(writers) do
    local p = path .. "/" .. w[2]
    local old = "old content of " .. w[2] .. "\n"
    local f = assert(io.open(p, "wb"))
    f:write(old)
    f:close()
    local ok, message = pcall(w[3], p)
    print(string.format("%s|%s|%s|%s|%s", w[1], tostring(ok), tostring(ok or message:match("Error") ~= nil or
      message:match("failed") ~= nil), tostring(readall(p) == old), tostring(message):gsub("\n", " ")))
  end
elseif what == "put" then
  -- Saves its own value and reads back the shared file in a loop: every read must be one of the
  -- two complete values.
  local mine = tonumber(args[3])
  local value = {}
  for i = 1, 2000 * mine do value[i] = mine end
  for round = 1, 150 do
    X = value
    io.put(path, "X")
    X = nil
    io.get(path, "X")
    assert(type(X) == "table" and (#X == 2000 and X[1] == 1 or #X == 4000 and X[1] == 2) and X[#X] == X[1],
      "round " .. round .. ": a read that is neither value")
  end
  print("put ok")
end
print("child finished")
]])

-- A signal in the middle of a large table: the process ends with 128 + signal and prints
-- nothing more than the one line on standard error of where it stopped (in the call that writes),
-- the older file is intact byte for byte and no temporary is left. A background
-- job of the shell starts with SIGINT ignored (and the program keeps it so); env gives it back
-- its default where env can.
local defaultInt = shell("env --default-signal=INT true 2>/dev/null && echo yes") == "yes\n"
-- SIGKILL cannot be caught: it may leave a stray temporary, never a cut-off target.
local cases = {{"TERM", 143, "export"}, {"TERM", 143, "spectrum"}, {"KILL", 137, "export"}}
if defaultInt then
  cases[#cases + 1] = {"INT", 130, "spectrum"}
  cases[#cases + 1] = {"INT", 130, "export"}
end
for _, case in ipairs(cases) do
  local signal, status, what = case[1], case[2], case[3]
  local target = dir .. "/table.dat"
  local old = "an older complete table\n" .. string.rep("1.0 2.0 3.0\n", 1000)
  local out, err = dir .. "/out.txt", dir .. "/err.txt"
  -- Waits until the temporary holds 256 kB (the write has begun and is far from done). On a busy
  -- machine the watch may see the write only once it is done: a signal that came after the child
  -- ended normally (status 0) missed the write, and the case is run again.
  local rc
  for attempt = 1, 8 do
    writefile(target, old)
    rc = shell(string.format(
      "exec 2>/dev/null; %s'%s' '%s' %s '%s' >'%s' 2>'%s' & pid=$!; " ..
      "for i in $(seq 4000); do s=$(stat -c %%s '%s'.part-* 2>/dev/null | head -n 1); " ..
      "[ \"${s:-0}\" -gt 262144 ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.002; done; " ..
      "kill -%s $pid; wait $pid; echo $?", defaultInt and "env --default-signal=INT " or "", korvan, child, what, target, out, err, target, signal))
    if tonumber(rc) ~= 0 then break end
  end
  check(tonumber(rc) == status, "%s during %s: exit status %s", signal, what, rc)
  check(readfile(target) == old, "%s during %s: the older file was changed", signal, what)
  if signal == "KILL" then
    -- What the killed run left is named by the next run writing into the folder, with the file
    -- it was meant to become, and left as it is; the new version is written all the same.
    local left = shell("cd '" .. dir .. "' && ls -a | grep -e '\\.part-' | head -n 1"):gsub("\n$", "")
    if left ~= "" then
      local size = shell("stat -c %s '" .. dir .. "/" .. left .. "'")
      local pid = left:match("%.part%-(%d+)%-")
      writefile(dir .. "/small.lua", "Tobrek.Export({1, 2}, args[1])\n")
      local named = shell(string.format("'%s' '%s' '%s' 2>&1 >/dev/null", korvan, dir .. "/small.lua", target))
      local expected = "Warning: " .. dir .. "/" .. left .. " is left from a run (process " .. pid ..
                       ") that ended before it had written " .. target ..
                       " whole; it is no result and may be removed\n"
      check(named == expected, "%s during %s: the leftover named as %q", signal, what, named)
      check(readfile(target) == "1.000000E+00\t\n2.000000E+00\t\n", "%s during %s: the next run's export", signal, what)
      check(shell("stat -c %s '" .. dir .. "/" .. left .. "'") == size, "%s during %s: the leftover was touched", signal, what)
      local again = shell(string.format("'%s' '%s' '%s' 2>&1 >/dev/null", korvan, dir .. "/small.lua", target))
      check(again == expected, "%s during %s: a later run names it again: %q", signal, what, again)
    end
    os.execute("rm -f '" .. target .. "'.part-*")
  end
  check(leftovers() == "", "%s during %s: temporaries left: %s", signal, what, leftovers())
  check(not readfile(out):find("child finished", 1, true), "%s during %s: the child ran on", signal, what)
  local writer = what == "export" and "Tobrek.Export" or "Spectra_Type.Print"
  local stop = readfile(err)
  if signal == "KILL" then
    check(stop == "", "%s during %s: standard error %q", signal, what, stop)
  else
    local called = stop:match("^Stopped by SIG" .. signal .. "[^\n]- in ([%w_.]+)[^\n]* after %d+:%d%d\n$")
    check(called == writer, "%s during %s: standard error %q", signal, what, stop)
  end
end

-- A full device, as a file-size limit: with SIGXFSZ ignored by the shell, and at its default, where
-- the signal used to end the run at the first write past the limit, results and all. Every write
-- fails with EFBIG; each writer raises its error naming itself and the file ("io.put failed" is
-- the whole text of that one) and the run goes on. Standard output is a pipe, outside the limit.
for _, start in ipairs({"trap '' XFSZ; ", ""}) do
  local how = start == "" and "SIGXFSZ at its default" or "SIGXFSZ ignored"
  local lines = shell(string.format("%sulimit -f 8; '%s' '%s' full '%s' 2>&1; echo \"exit $?\"", start, korvan, child, dir))
  local seen = 0
  for name, ok, raised, intact, message in lines:gmatch("\n([^|\n]+)|(%a+)|(%a+)|(%a+)|([^\n]*)") do
    seen = seen + 1
    check(ok == "false" and raised == "true", "%s on a full device, %s: no error raised", name, how)
    check(intact == "true", "%s on a full device, %s: the older file was changed", name, how)
    check(name == "io.put" or (message:find("Error", 1, true) and message:find(dir, 1, true)),
          "%s on a full device, %s: %s", name, how, message)
  end
  check(seen == 7, "full device, %s: %d writers reported:\n%s", how, seen, lines)
  check(lines:find("\nchild finished\nexit 0\n", 1, true), "full device, %s: the run did not go on:\n%s", how, lines)
  check(leftovers() == "", "full device, %s: temporaries left: %s", how, leftovers())
end

-- Two runs saving the same variable at once.
local puts = shell(string.format("'%s' '%s' put '%s' 1 & a=$!; '%s' '%s' put '%s' 2; b=$?; wait $a; echo \"rc $? $b\"",
                                 korvan, child, dir, korvan, child, dir))
check(puts:find("rc 0 0", 1, true), "concurrent io.put: %s", puts)
local _, count = puts:gsub("put ok", "")
check(count == 2, "concurrent io.put: %s", puts)
check(leftovers() == "", "concurrent io.put: temporaries left: %s", leftovers())

-- Targets that no file can replace: a named pipe that no process reads (opening it used to wait
-- for a reader for ever) and a folder. Every writer raises its error at once, naming the file and
-- the reason; the folder keeps what it holds.
assert(os.execute("mkfifo '" .. dir .. "/pipe' && mkdir '" .. dir .. "/folder' && echo kept > '" .. dir .. "/folder/inside'"))
do
  local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
  local vacuum = NewWavefunction(2, 0, {{"00", 1}})
  local S = CreateSpectra(H, NewOperator("Cr", 2, 0), vacuum, {{"NE", 10}, {"Gamma", 0.1}})
  local targets = {
    {"pipe", "(No such device or address: a named pipe that no process reads)"},
    {"folder", "(Is a directory)"},
  }
  for _, target in ipairs(targets) do
    local path, reason = dir .. "/" .. target[1], target[2]
    local writers = {
      {function() S.Print({{"file", path}}) end,
       "Error in .Print(arg) of Spectra_Type: could not write the file " .. path .. " " .. reason},
      {function() vacuum.Print({{"file", path}}) end, "could not write the file " .. path .. " " .. reason},
      {function() H.Print({{"file", path}}) end, "could not write the file " .. path .. " " .. reason},
      {function() Tobrek.Export({1, 2}, path) end, "Error in Export: cannot open file " .. path .. " " .. reason},
      {function() Tobrek.WriteData("CompactMatrixType_Table", path, {Matrix.New({{1, 2}, {3, 4}})}) end,
       "Error in WriteData: writing file " .. path .. " failed " .. reason},
      {function() CreateSpectra(H, NewOperator("Cr", 2, 0), vacuum, {{"NE", 10}, {"DenseBorder", 0}, {"file", path}}) end,
       "Error CreateSpectra could not write the chain file " .. path .. " " .. reason},
    }
    for i, w in ipairs(writers) do
      local ok, message = pcall(w[1])
      check(not ok and tostring(message):find(w[2], 1, true), "%s, writer %d: %s", target[1], i, tostring(message))
    end
  end
  -- A saved variable under a pipe's name.
  assert(os.execute("mkfifo '" .. dir .. "/saved.Korvan'"))
  saved = 1
  local ok, message = pcall(io.put, dir, "saved")
  check(not ok and tostring(message):find("io.put failed", 1, true), "io.put to a pipe: %s", tostring(message))
end
check(readfile(dir .. "/folder/inside") == "kept\n", "the folder's file was changed")
check(leftovers() == "", "pipe or folder: temporaries left: %s", leftovers())

assert(os.execute("rm -rf '" .. dir .. "'"))
print("file safety ok")
