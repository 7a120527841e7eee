-- Several runs appending their output to one log at once (`korvan run.lua >> log`, a batch
-- system's jobs, a loop of runs started in the background): every line of each run arrives whole,
-- through every way a script prints (print, io.write, the program's own tables on standard output
-- and a table written to /dev/stdout). A stream that wrote whenever its buffer was full cut lines at
-- the buffer's edge, and the other run's text came in between.
local testing = require "testing"
local check, shell, readfile, writefile = testing.check, testing.shell, testing.readFile, testing.writeFile
local korvan = testing.programPath()
local dir = testing.temporaryDirectory()

local child = dir .. "/child.lua"
writefile(child, [[
local tag = args[1]
local rows = {}
for i = 1, 2500 do rows[i] = {i * 0.25, i * 1e-3, tonumber(tag)} end
Tobrek.Export(rows, "/dev/stdout")
for i = 1, 2500 do io.write(string.format("run %s writes row %5d of its list, with words to make it long\n", tag, i)) end
for i = 1, 1500 do print(string.format("run %s prints row %5d of its list, with words to make it long", tag, i)) end
local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local S = CreateSpectra(H, NewOperator("Cr", 2, 0), NewWavefunction(2, 0, {{"00", 1}}), {{"NE", 3000}, {"Gamma", 0.1}})
S.Print()
print("run " .. tag .. " done")
]])

-- The lines of each run alone: the log of the runs at once must hold these and nothing else (the
-- date of the start-up report aside), each as often as the runs wrote it.
local tags = {"1", "2", "3"}
local expected = {}
local function addLines(text, counts)
  for line in text:gmatch("([^\n]*)\n") do
    if not line:find("^Program executed on") then counts[line] = (counts[line] or 0) + 1 end
  end
end
for _, tag in ipairs(tags) do
  local alone = shell(string.format("OMP_NUM_THREADS=1 '%s' '%s' %s 2>/dev/null", korvan, child, tag))
  check(alone:find("run " .. tag .. " done", 1, true), "run %s alone did not finish", tag)
  addLines(alone, expected)
end

for round = 1, 3 do
  local log = dir .. "/log"
  os.remove(log)
  local command = ""
  for _, tag in ipairs(tags) do
    command = command .. string.format("OMP_NUM_THREADS=1 '%s' '%s' %s >> '%s' 2>/dev/null & ", korvan, child, tag, log)
  end
  shell(command .. "wait")
  local found = {}
  addLines(readfile(log), found)
  local broken, first = 0, nil
  for line, n in pairs(found) do
    if expected[line] ~= n then
      broken = broken + 1
      first = first or line
    end
  end
  for line, n in pairs(expected) do
    if found[line] ~= n then broken = broken + 1 end
  end
  check(broken == 0, "round %d: %d lines not whole or not as often as written, e.g. %q", round, broken, first or "")
end

os.execute("rm -rf '" .. dir .. "'")
