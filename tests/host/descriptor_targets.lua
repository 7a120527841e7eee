-- Writers given the name of a descriptor instead of a file (/dev/stdout, /dev/fd/N,
-- /proc/thread-self/fd/N), or the name of the file standard output goes to, by real runs: the
-- text lands in its place among the program's output,
-- and a descriptor open for reading only is refused, the file behind it left as it was.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local readfile = testing.readFile
local korvan = testing.programPath()

local dir = testing.temporaryDirectory()
local writefile = testing.writeFile

local child = dir .. "/child.lua"
writefile(child, [[
local what, target = args[1], args[2]
local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local vacuum = NewWavefunction(2, 0, {{"00", 1}})
local S = CreateSpectra(H, NewOperator("Cr", 2, 0), vacuum, {{"NE", 10}, {"Gamma", 0.1}})
local writers = {
  {"Export", function(p) Tobrek.Export({1, 2}, p) end},
  {"spectrum", function(p) S.Print({{"file", p}}) end},
  {"wave function", function(p) vacuum.Print({{"file", p}}) end},
  {"operator", function(p) H.Print({{"file", p}}) end},
  {"WriteData", function(p) Tobrek.WriteData("CompactMatrixType_Table", p, {Matrix.New({{1, 2}, {3, 4}})}) end},
}
if what == "refused" then
  -- The stream named is not open for writing: the results go to the other one.
  local results = target == "/dev/stderr" and io.stdout or io.stderr
  for _, w in ipairs(writers) do
    local ok, message = pcall(w[2], target)
    results:write(string.format("%s|%s|%s\n", w[1], tostring(ok), tostring(message):gsub("\n", " ")))
  end
elseif what == "held" then
  -- The script's own file, open for writing, named to a writer; one open for reading only is
  -- replaced as usual.
  local f = assert(io.open(target, "w"))
  f:write("header\n")
  Tobrek.Export({1, 2}, target)
  f:write("footer\n")
  f:close()
  local read = target .. ".read"
  local w = assert(io.open(read, "w"))
  w:write("an older version\n")
  w:close()
  local r = assert(io.open(read, "r"))
  Tobrek.Export({3}, read)
  print("still read: " .. r:read("*l"))
  r:close()
  -- One open for reading and updating ("r+") is a file the script reads too: the table replaces it
  -- whole, never lands among its old lines.
  local update = target .. ".update"
  w = assert(io.open(update, "w"))
  w:write("old line\nold line\n")
  w:close()
  local u = assert(io.open(update, "r+"))
  print("updated: " .. u:read("*l"))
  Tobrek.Export({4}, update)
  u:close()
elseif what == "placed" then
  print("before")
  Tobrek.Export({1, 2}, target)
  print("after")
end
]])

local reason = "(Bad file descriptor: not open for writing)"
local data = dir .. "/data.txt"
local precious = "precious data\n"
-- Standard output open for reading (`1<`), and standard input (the usual `<`) named as a target.
local readOnly = {{"/dev/stdout", "1<"}, {"/dev/fd/1", "1<"}, {"/proc/self/fd/1", "1<"},
                  {"/proc/thread-self/fd/1", "1<"}, {"/dev/stdin", ">/dev/null <"}}
for _, case in ipairs(readOnly) do
  local target = case[1]
  writefile(data, precious)
  shell(string.format("'%s' '%s' refused '%s' %s'%s' 2>'%s/err.txt'", korvan, child, target, case[2], data, dir))
  local lines = readfile(dir .. "/err.txt")
  local seen = 0
  for name, ok, message in lines:gmatch("([^|\n]+)|(%a+)|([^\n]*)") do
    seen = seen + 1
    check(ok == "false" and message:find(reason, 1, true) and message:find(target, 1, true),
          "%s, %s on a descriptor open for reading: %s %s", target, name, ok, message)
  end
  check(seen == 5, "%s: %d writers reported:\n%s", target, seen, lines)
  check(readfile(data) == precious, "%s: the file behind the descriptor open for reading became %q", target,
        readfile(data))
end

-- Standard output or standard error closed at the start: its name leads nowhere, the writers say
-- so instead of writing into the void.
for _, case in ipairs({{"/dev/stdout", ">&- 2>'%s/err.txt'"}, {"/dev/stderr", "2>&- >'%s/err.txt'"}}) do
  local target = case[1]
  local redirect = string.format(case[2], dir)
  shell(string.format("'%s' '%s' refused '%s' %s", korvan, child, target, redirect))
  local lines = readfile(dir .. "/err.txt")
  local seen = 0
  for name, ok, message in lines:gmatch("([^|\n]+)|(%a+)|([^\n]*)") do
    seen = seen + 1
    check(ok == "false" and message:find(reason, 1, true), "%s closed, %s: %s %s", target, name, ok, message)
  end
  check(seen == 5, "%s closed: %d writers reported:\n%s", target, seen, lines)
end

-- Standard output in a file: the table goes between what came before and after it.
for _, target in ipairs({"/dev/stdout", "/proc/thread-self/fd/1"}) do
  local log = dir .. "/out.log"
  shell(string.format("'%s' '%s' placed '%s' >'%s' 2>&1", korvan, child, target, log))
  local text = readfile(log)
  local tail = "\nbefore\n1.000000E+00\t\n2.000000E+00\t\nafter\n"
  check(text:sub(-#tail) == tail and not text:find("\0", 1, true),
        "%s: standard output in a file holds %q", target, text)
  check(text:sub(1, 4) == "====", "%s: the start-up report is lost: %q", target, text:sub(1, 40))
end

-- The file standard output or standard error goes to, named by its own name, through a link or
-- under another hard link: written in its place among the output as well. A new version renamed
-- over it took the run's log away (the report and what came before) and sent what came after into
-- a file without a name, with status 0.
do
  local log, link, hard = dir .. "/run.log", dir .. "/link.log", dir .. "/hard.log"
  local table = "1.000000E+00\t\n2.000000E+00\t\n"
  local cases = {
    {"> log 2>&1", log, ">'%s' 2>&1", "", "\nbefore\n" .. table .. "after\n"},
    {">> log", log, ">>'%s'", "an earlier run\n", "\nbefore\n" .. table .. "after\n"},
    {"2> log", log, "2>'%s' >/dev/null", "", nil, table},
    {"a link to the log", link, ">'%s'", "", "\nbefore\n" .. table .. "after\n"},
    {"a hard link of the log", hard, ">'%s'", "", "\nbefore\n" .. table .. "after\n"},
  }
  for _, case in ipairs(cases) do
    local name, target, redirect, earlier, tail, whole = case[1], case[2], case[3], case[4], case[5], case[6]
    os.remove(log)
    os.remove(link)
    os.remove(hard)
    writefile(log, earlier)
    shell(string.format("ln -s '%s' '%s'; ln '%s' '%s'", log, link, log, hard))
    local status = shell(string.format("'%s' '%s' placed '%s' " .. redirect .. "; echo $?", korvan, child, target, log))
    local text = readfile(log)
    check(status == "0\n", "%s: status %q", name, status)
    if whole then
      check(text == whole, "%s: the log holds %q", name, text)
    else
      check(text:sub(1, #earlier + 4) == earlier .. "====", "%s: the start of the log is lost: %q", name,
            text:sub(1, 40))
      check(text:sub(-#tail) == tail, "%s: the log ends %q", name, text:sub(-80))
    end
    check(readfile(hard) == text, "%s: the hard link parted from the log", name)
  end
  os.remove(link)
  os.remove(hard)
  os.remove(log)
end

do
  local held = dir .. "/held.txt"
  local printed = shell(string.format("'%s' '%s' held '%s' 2>&1", korvan, child, held))
  check(readfile(held) == "header\n1.000000E+00\t\n2.000000E+00\t\nfooter\n", "a file the script writes: %q",
        readfile(held))
  check(readfile(held .. ".read") == "3.000000E+00\t\n", "a file the script reads: %q", readfile(held .. ".read"))
  check(printed:find("\nstill read: an older version\n", 1, true), "the reader's version: %s", printed)
  check(readfile(held .. ".update") == "4.000000E+00\t\n", "a file the script reads and updates: %q",
        readfile(held .. ".update"))
  os.remove(held .. ".update")
  os.remove(held)
  os.remove(held .. ".read")
end

-- The same in a process-id namespace that kept the /proc of its parent (`unshare -pf`, a sandbox
-- without a /proc of its own): /proc knows the process by another number than getpid() gives.
-- Skipped where no such namespace can be made.
local namespace
for _, unshare in ipairs({"unshare -pf", "unshare -rpf"}) do
  if shell(unshare .. " sh -c 'echo $$' 2>/dev/null") == "1\n" then
    namespace = unshare
    break
  end
end
if namespace == nil then
  print("skipped: no process-id namespace can be made here")
else
  for _, target in ipairs({"/dev/stdout", "/proc/self/fd/1"}) do
    writefile(data, precious)
    shell(string.format("%s '%s' '%s' refused '%s' 1<'%s' 2>'%s/err.txt'", namespace, korvan, child, target, data, dir))
    local lines = readfile(dir .. "/err.txt")
    local seen = 0
    for name, ok, message in lines:gmatch("([^|\n]+)|(%a+)|([^\n]*)") do
      seen = seen + 1
      check(ok == "false" and message:find(reason, 1, true), "%s in a namespace, %s: %s %s", target, name, ok, message)
    end
    check(seen == 5, "%s in a namespace: %d writers reported:\n%s", target, seen, lines)
    check(readfile(data) == precious, "%s in a namespace: the file open for reading became %q", target, readfile(data))
    local log = dir .. "/out.log"
    shell(string.format("%s '%s' '%s' placed '%s' >'%s' 2>&1", namespace, korvan, child, target, log))
    local text = readfile(log)
    local tail = "\nbefore\n1.000000E+00\t\n2.000000E+00\t\nafter\n"
    check(text:sub(-#tail) == tail and not text:find("\0", 1, true) and text:sub(1, 4) == "====",
          "%s in a namespace: standard output in a file holds %q", target, text)
  end
end

check(shell("ls -a '" .. dir .. "' | grep -c -e '\\.part-' -e '^\\.korvan'") == "0\n", "temporaries left")
assert(os.execute("rm -rf '" .. dir .. "'"))
print("descriptor targets ok")
