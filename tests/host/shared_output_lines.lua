-- Several runs writing to one open file or one pipe at once: `{ a & b & wait; } > log` (one
-- open file the shell made, written at a shared position), `(a & b & wait) | cat > log` (one
-- pipe), and `>> log` from each run with lines longer than any buffer. Every line of each run
-- arrives whole. A stream that wrote whenever its buffer was full cut lines at the buffer's edge
-- and let the other runs' text in between; a pipe keeps a write whole only up to 4096 bytes.
local testing = require "testing"
local check, shell, readfile, writefile = testing.check, testing.shell, testing.readFile, testing.writeFile
local korvan = testing.programPath()
local dir = testing.temporaryDirectory()

local child = dir .. "/child.lua"
writefile(child, [[
local tag, long = args[1], args[2] == "long"
local rows = {}
for i = 1, 1500 do rows[i] = {i * 0.25, i * 1e-3, tonumber(tag)} end
Tobrek.Export(rows, "/dev/stdout")
for i = 1, 2500 do io.write(string.format("run %s writes row %5d of its list, with words to make it long\n", tag, i)) end
for i = 1, 300 do print(string.format("run %s prints row %5d of its list", tag, i)) end
if long then
  -- Lines over the 64 kB of a stream's buffer, written in several pieces and in one.
  for k = 1, 3 do io.write(string.rep(tag, 50000 * k), string.rep("-", 20000 * k), "\n") end
  io.write(string.rep(tag .. "+", 90000) .. "\n")
end
print("run " .. tag .. " done")
]])

local function addLines(text, counts)
  for line in text:gmatch("([^\n]*)\n") do
    if not line:find("^Program executed on") then counts[line] = (counts[line] or 0) + 1 end
  end
end

local tags = {"1", "2", "3"}
local function alone(mode)
  local expected = {}
  for _, tag in ipairs(tags) do
    local text = shell(string.format("OMP_NUM_THREADS=1 '%s' '%s' %s %s 2>/dev/null", korvan, child, tag, mode))
    check(text:find("run " .. tag .. " done", 1, true), "run %s alone did not finish", tag)
    addLines(text, expected)
  end
  return expected
end
local expected = {short = alone("short"), long = alone("long")}

local function runs(mode, redirect)
  local command = ""
  for _, tag in ipairs(tags) do
    command = command .. string.format("OMP_NUM_THREADS=1 '%s' '%s' %s %s %s 2>/dev/null & ", korvan, child, tag, mode, redirect or "")
  end
  return command .. "wait"
end

local log = dir .. "/log"
local cases = {
  {"one open file, shared position", "long", "{ " .. runs("long") .. "; } > '" .. log .. "'"},
  {"one open file, appending", "long", "{ " .. runs("long") .. "; } >> '" .. log .. "'"},
  {"each run appending", "long", runs("long", ">> '" .. log .. "'")},
  {"one pipe", "short", "( " .. runs("short") .. " ) | cat > '" .. log .. "'"},
}
for _, case in ipairs(cases) do
  local what, mode, command = case[1], case[2], case[3]
  for round = 1, 2 do
    os.remove(log)
    shell(command)
    local found = {}
    addLines(readfile(log), found)
    local broken, first = 0, nil
    for line, n in pairs(found) do
      if expected[mode][line] ~= n then
        broken = broken + 1
        first = first or line
      end
    end
    for line, n in pairs(expected[mode]) do
      if found[line] ~= n then broken = broken + 1 end
    end
    check(broken == 0, "%s, round %d: %d lines not whole or not as often as written, e.g. %q", what, round, broken,
          (first or ""):sub(1, 80))
  end
end

os.execute("rm -rf '" .. dir .. "'")
