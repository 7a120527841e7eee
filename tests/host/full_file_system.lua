-- Every writer on a real file system that is full (a small tmpfs in a mount namespace of its
-- own): each raises its error, the earlier file stays as it was byte for byte, no temporary is
-- left; once there is room again the same writes succeed. Skipped where no such file system can
-- be made (neither root nor user namespaces).
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local korvan = testing.programPath()

local dir = testing.temporaryDirectory()
assert(os.execute("mkdir -p '" .. dir .. "/small'"))
local child = dir .. "/child.lua"
local f = assert(io.open(child, "wb"))
f:write([[
local path = args[1]
local function readall(p)
  local f = io.open(p, "rb")
  if not f then return nil end
  local t = f:read("*a")
  f:close()
  return t
end
local function numbers(n)
  local t = {}
  for i = 1, n do t[i] = i * 0.5 end
  return t
end
local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local T = NewOperator("Cr", 2, 0)
local vacuum = NewWavefunction(2, 0, {{"00", 1}})
local S = CreateSpectra(H, T, vacuum, {{"NE", 2000}, {"Gamma", 0.1}})
local psi = NewWavefunction(4, 0, {{"1100", 0.6}, {"0011", 0.8}})
Saved = numbers(2000)
local writers = {
  {"spectrum table", "S.dat", function(p) S.Print({{"file", p}}) end},
  {"Export", "E.txt", function(p) Tobrek.Export(numbers(2000), p) end},
  {"operator", "H.txt", function(p) H.Print({{"file", p}}) end},
  {"operator, full", "Hf.txt", function(p) H.Print({{"file", p}, {"Full", true}}) end},
  {"wave function", "psi.txt", function(p) psi.Print({{"file", p}}) end},
  {"wave function, plain", "psip.txt", function(p) psi.Print({{"file", p}, {"Plain", true}}) end},
  {"wave function, full", "psif.txt", function(p) psi.Print({{"file", p}, {"Full", true}}) end},
  {"wave function, binary", "psi.bin", function(p) psi.Print({{"file", p}, {"Binary", true}}) end},
  {"WriteData", "M.dat", function(p) Tobrek.WriteData("CompactMatrixType_Table", p, {Matrix.New({{1, 2}, {3, 4}})}) end},
  {"chain file", "chain.txt", function(p) CreateSpectra(H, T, vacuum, {{"NE", 10}, {"DenseBorder", 0}, {"file", p}}) end},
  {"io.put", "^saved.Korvan", function(p) io.put(path, "Saved") end},
}
for _, w in ipairs(writers) do
  local f = assert(io.open(path .. "/" .. w[2], "wb"))
  assert(f:write("old content of " .. w[2] .. "\n"))
  assert(f:close())
end
-- Fills the file system to the last byte.
local filler = assert(io.open(path .. "/filler", "wb"))
filler:setvbuf("no")
local block = string.rep("x", 4096)
while filler:write(block) do end
while filler:write("x") do end
filler:close()
for _, w in ipairs(writers) do
  local p = path .. "/" .. w[2]
  local ok, message = pcall(w[3], p)
  print(string.format("full|%s|%s|%s|%s", w[1], tostring(ok), tostring(readall(p) == "old content of " .. w[2] .. "\n"),
                      tostring(message):gsub("\n", " ")))
end
os.remove(path .. "/filler")
for _, w in ipairs(writers) do
  local p = path .. "/" .. w[2]
  local ok, message = pcall(w[3], p)
  local text = readall(p) or ""
  print(string.format("room|%s|%s|%s|%s", w[1], tostring(ok), tostring(#text > 0 and not text:find("^old content")),
                      tostring(message):gsub("\n", " ")))
end
local listing = io.popen("ls -a '" .. path .. "'")
for name in listing:lines() do
  if name:find("%.part%-") or name:find("^%.korvan") then print("left|" .. name) end
end
listing:close()
]])
f:close()

-- A mount namespace of its own: root's, else one of a user namespace.
local mount = string.format("mount -t tmpfs -o size=256k tmpfs '%s/small' && exec '%s' '%s' '%s/small'", dir, korvan,
                            child, dir)
local lines, namespace
for _, unshare in ipairs({"unshare -m", "unshare -rm"}) do
  local probe = shell(string.format("%s sh -c 'mount -t tmpfs -o size=64k tmpfs \"%s/small\" && echo mounted' 2>/dev/null",
                                    unshare, dir))
  if probe == "mounted\n" then
    lines = shell(string.format("%s sh -c \"%s\" 2>&1", unshare, mount))
    namespace = unshare
    break
  end
end

-- Standard output appended to a log on a file system that fills up: the run fails with the
-- reason, and the log keeps what earlier runs wrote. The reason was lost when the write that
-- failed was not the last one.
if namespace ~= nil then
  local writer = dir .. "/writer.lua"
  local w = assert(io.open(writer, "wb"))
  w:write('for i = 1, 100000 do io.write(string.rep("x", 60), i, "\\n") end\nprint("end")\n')
  w:close()
  local log, err = dir .. "/small/log", dir .. "/err"
  local outcome = shell(string.format(
    "%s sh -c \"mount -t tmpfs -o size=256k tmpfs '%s/small' && printf 'earlier run\\n' > '%s' && " ..
    "'%s' '%s' >> '%s' 2> '%s'; echo status \\$?; head -c 12 '%s'\"", namespace, dir, log, korvan, writer, log, err, log))
  check(outcome == "status 1\nearlier run\n", "a full file system under the log: %q", outcome)
  check(testing.readFile(err) == "Error: writing the standard output failed: No space left on device\n",
        "a full file system under the log: %q", testing.readFile(err))
end
if lines == nil then
  print("skipped: no small file system can be mounted here")
else
  local full, room = 0, 0
  for state, name, ok, second, message in lines:gmatch("\n(%a+)|([^|\n]+)|(%a+)|(%a+)|([^\n]*)") do
    if state == "full" then
      full = full + 1
      check(ok == "false", "%s on a full file system: reported success", name)
      check(message:find("Error", 1, true) or message:find("failed", 1, true), "%s: %s", name, message)
      check(second == "true", "%s on a full file system: the older file was changed", name)
    else
      room = room + 1
      check(ok == "true" and second == "true", "%s with room again: %s %s %s", name, ok, second, message)
    end
  end
  check(full == 11 and room == 11, "%d and %d writers reported:\n%s", full, room, lines)
  check(not lines:find("\nleft|", 1, true), "temporaries left:\n%s", lines)
end
assert(os.execute("rm -rf '" .. dir .. "'"))
print("full file system ok")
