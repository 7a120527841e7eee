-- A run ended by a signal keeps what the script wrote to the files it opened itself (io.open in
-- modes "w", "a" and "wb", io.output): everything written before the signal is in them, the line
-- begun included, as a normal end would have left them. The stdio buffers of those files used to
-- be dropped: the last few kilobytes were missing and the file ended inside a line. A file the
-- program is replacing at that moment (a large Tobrek.Export) stays the older version, with no
-- temporary left beside it.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local function readfile(path)
  local f = io.open(path, "rb")
  if f == nil then return nil end
  local text = f:read("*a")
  f:close()
  return text
end
local writefile = testing.writeFile
local korvan = testing.programPath()

local dir = testing.temporaryDirectory()
local child = dir .. "/child.lua"
writefile(child, [[
local dir, where = args[1], args[2]
local w = assert(io.open(dir .. "/w.txt", "w"))
local a = assert(io.open(dir .. "/a.txt", "a"))
local b = assert(io.open(dir .. "/b.bin", "wb"))
io.output(dir .. "/o.txt")
for i = 1, 3000 do
  w:write(string.format("line %d of w\n", i))
  a:write(string.format("line %d of a\n", i))
  b:write(string.char(i % 256))
  io.write(string.format("line %d of o\n", i))
end
w:write("the line begun")
local ready = assert(io.open(dir .. "/ready", "w"))
ready:close()
if where == "script" then
  while true do end
end
local t = {}
for i = 1, 400000 do t[i] = i * 0.5 end
while true do Tobrek.Export(t, dir .. "/table.dat") end
]])

local function expectedLines(name, from, to)
  local t = {}
  for i = from, to do t[#t + 1] = string.format("line %d of %s\n", i, name) end
  return table.concat(t)
end
local bytes = {}
for i = 1, 3000 do bytes[i] = string.char(i % 256) end
local expected = {
  ["w.txt"] = expectedLines("w", 1, 3000) .. "the line begun",
  ["a.txt"] = "an earlier record\n" .. expectedLines("a", 1, 3000),
  ["b.bin"] = table.concat(bytes),
  ["o.txt"] = expectedLines("o", 1, 3000),
}
local olderTable = "an older table\n"

-- A background job of the shell starts with SIGINT ignored; env gives it back its default where
-- env can.
local defaultInt = shell("env --default-signal=INT true 2>/dev/null && echo yes") == "yes\n"
-- {signal, exit status, where the signal finds the interpreter: in script code or in a call}
local cases = {{"TERM", 143, "script"}, {"TERM", 143, "call"}, {"HUP", 129, "script"}, {"HUP", 129, "call"},
               {"USR1", 138, "call"}}
if defaultInt then cases[#cases + 1] = {"INT", 130, "script"} end
for _, case in ipairs(cases) do
  local signal, status, where = case[1], case[2], case[3]
  os.execute("rm -f '" .. dir .. "'/*.txt '" .. dir .. "'/*.bin '" .. dir .. "'/ready '" .. dir .. "'/table.dat*")
  writefile(dir .. "/a.txt", "an earlier record\n")
  writefile(dir .. "/table.dat", olderTable)
  -- In a call, the signal comes once the export has had time to begin its temporary.
  local rc = shell(string.format(
    "exec 2>/dev/null; %s'%s' '%s' '%s' %s >/dev/null 2>'%s/err' & pid=$!; " ..
    "for i in $(seq 3000); do [ -e '%s/ready' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "%s kill -%s $pid; wait $pid; echo $?",
    defaultInt and "env --default-signal=INT " or "", korvan, child, dir, where, dir, dir,
    where == "call" and "sleep 0.3;" or "", signal))
  check(tonumber(rc) == status, "%s in %s: exit status %s", signal, where, rc)
  for name, text in pairs(expected) do
    local got = readfile(dir .. "/" .. name) or ""
    check(got == text, "%s in %s: %s holds %d bytes (ending %q) where %d were written", signal, where, name, #got,
          got:sub(-20), #text)
  end
  -- Each of its 400000 lines holds 14 bytes ("5.000000E-01\t\n").
  local whole = readfile(dir .. "/table.dat") or ""
  check(whole == olderTable or (#whole == 400000 * 14 and whole:sub(1, 14) == "5.000000E-01\t\n"),
        "%s in %s: the table is neither the older one nor a whole new one (%d bytes)", signal, where, #whole)
  local left = shell("ls -a '" .. dir .. "' | grep -e '\\.part-' -e '^\\.korvan'")
  check(left == "", "%s in %s: temporaries left: %s", signal, where, left)
end

-- The files stay as the stdio layer left them where the run ends by itself: an error, os.exit,
-- the script's end, each with the files still open.
for _, ending in ipairs({"error('stop')", "os.exit(3)", "os.exit(0, true)", ""}) do
  os.execute("rm -f '" .. dir .. "'/*.txt")
  writefile(dir .. "/end.lua", string.format([[
local w = assert(io.open(args[1] .. "/w.txt", "w"))
for i = 1, 3000 do w:write(string.format("line %%d of w\n", i)) end
w:write("the line begun")
%s
]], ending))
  shell(string.format("'%s' '%s/end.lua' '%s' >/dev/null 2>&1", korvan, dir, dir))
  check(readfile(dir .. "/w.txt") == expected["w.txt"], "ended by %q: w.txt holds %d bytes", ending,
        #(readfile(dir .. "/w.txt") or ""))
end

-- A signal in the middle of the script's own write: the end waits until the write returns, so
-- that the file still holds everything written, ending at the end of its last line (it ended
-- inside a line, with up to 4 kB lost, in about half of such runs). A script that only writes
-- spends most of its time in those writes.
writefile(dir .. "/writer.lua", [[
local f = assert(io.open(args[1], "w"))
local i = 0
while true do
  i = i + 1
  f:write(string.format("line %d of the log\n", i))
  if i == 1000 then assert(io.open(args[1] .. ".ready", "w")):close() end
end
]])
local function wholeLog(text)
  local n, at = 0, 1
  while at <= #text do
    n = n + 1
    local line = string.format("line %d of the log\n", n)
    if text:sub(at, at + #line - 1) ~= line then return false, n end
    at = at + #line
  end
  return true, n
end
local log = dir .. "/log.txt"
for round = 1, 8 do
  os.remove(log)
  os.remove(log .. ".ready")
  local rc = shell(string.format(
    "exec 2>/dev/null; '%s' '%s/writer.lua' '%s' >/dev/null 2>&1 & pid=$!; " ..
    "for i in $(seq 3000); do [ -e '%s.ready' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "sleep 0.0%d; kill -TERM $pid; wait $pid; echo $?", korvan, dir, log, log, round))
  check(tonumber(rc) == 143, "writes, round %d: exit status %s", round, rc)
  local whole, lines = wholeLog(readfile(log) or "")
  check(whole and lines >= 1000, "writes, round %d: the log is cut at line %d", round, lines)
end

-- Calls the library refuses (a value that is no string, a closed file, an unknown option): each
-- raises its error before it touches a buffer or between two writes, and its catcher ends the
-- call's hold on the files. A signal afterwards, in script code that writes nothing more, ends the run at once,
-- under its own name, with the buffers written out; they were lost, the end a second late.
writefile(dir .. "/stuck.lua", [[
local f = assert(io.open(args[1], "w"))
f:write("a first line\n")
print(pcall(f.write, f, "a line\n", {}))
local closed = assert(io.open(args[1] .. ".closed", "w"))
closed:close()
print(pcall(closed.write, closed, "x"))
print(pcall(f.seek, f, "nowhere"))
print(pcall(f.setvbuf, f, "sometimes"))
print(pcall(f.flush, {}))
print(pcall(io.write, "x", nil))
os.execute("touch '" .. args[1] .. ".ready'")
while true do end
]])
os.remove(log .. ".ready")
local rc = shell(string.format(
  "exec 2>/dev/null; '%s' '%s/stuck.lua' '%s' >/dev/null 2>&1 & pid=$!; " ..
  "for i in $(seq 3000); do [ -e '%s.ready' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
  "kill -TERM $pid; for i in $(seq 1000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
  "kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo still running; }; wait $pid; echo $?", korvan, dir, log, log))
check(rc == "143\n", "a signal after errors inside calls on a file: %q", rc)
local after = readfile(log) or ""
check(after == "a first line\na line\n", "a signal after errors inside calls on a file: the file holds %q", after)

-- An error inside a write (its text up to the bad value written) ends that write's hold on the
-- files where the error is caught: a signal then, in script code that writes nothing more, ends
-- the run at once under its own name with the buffers written out. The hold used to stay until
-- the next call on the files, and the run ended up to a second late with the file empty.
local catchers = {
  ["pcall"] = 'print(pcall(f.write, f, "a line\\n", {}))',
  ["xpcall"] = 'print(xpcall(f.write, debug.traceback, f, "a line\\n", {}))',
  ["a coroutine"] = 'print(coroutine.resume(coroutine.create(function() f:write("a line\\n", {}) end)))',
  ["a wrapped coroutine in pcall"] = 'print(pcall(coroutine.wrap(function() f:write("a line\\n", {}) end)))',
  ["a read"] = 'f:write("a line\\n"); print(pcall(f.read, f, {}))',
  ["a seek"] = 'f:write("a line\\n"); print(pcall(f.seek, f, "nowhere"))',
}
for catcher, call in pairs(catchers) do
  writefile(dir .. "/stuck.lua", string.format([[
local f = assert(io.open(args[1], "w"))
f:write("a first line\n")
%s
-- The marker without a file of the script's own: closing one ended the hold too.
assert(os.rename(args[1] .. ".before", args[1] .. ".ready"))
while true do end
]], call))
  os.remove(log .. ".ready")
  writefile(log .. ".before", "")
  local rc = shell(string.format(
    "exec 2>/dev/null; '%s' '%s/stuck.lua' '%s' >/dev/null 2>&1 & pid=$!; " ..
    "for i in $(seq 3000); do [ -e '%s.ready' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "kill -TERM $pid; for i in $(seq 1000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo still running; }; wait $pid; echo $?", korvan, dir, log, log))
  check(rc == "143\n", "a signal after an error inside a call caught by %s: %q", catcher, rc)
  local got = readfile(log) or ""
  check(got == "a first line\na line\n", "a signal after an error inside a call caught by %s: the file holds %q",
        catcher, got)
end
