-- Every complete example of the reference manual runs. The pages docs/reference/*.md mark their
-- code as fenced blocks: "```lua" opens a complete example, "```lua fragment" a piece that cannot
-- run alone, any other word ("```text") shown output or other text. Each complete example is
-- written into a directory of its own and run there by its own program process; the test fails
-- when one ends with an error, prints a line that starts with "error" (in any case), when a fence is
-- left open, or when a page holds an indented code block (which would escape the check). An example
-- that reads a global nobody set fails too. A "```text" block that follows a complete example with
-- nothing but blank lines between is what the example prints on standard output after the start-up
-- report, and is compared with it line by line (numbers to one unit of their last printed digit,
-- so that a value printed on a rounding edge passes on every machine).
-- Run as: korvan manual_examples.lua <program> <manual directory>
local program, docs = args and args[1], args and args[2]
assert(program and docs, "usage: korvan manual_examples.lua <program> <manual directory>")

-- The helpers of the script tests, beside this directory.
local here = debug.getinfo(1, "S").source:gsub("^@", ""):gsub("[^/]*$", "")
package.path = here .. "../lua/?.lua;" .. package.path
local testing = require "testing"
local shell, read = testing.shell, testing.readFile
local function quote(text) return "'" .. text:gsub("'", "'\\''") .. "'" end

local faults, examples = {}, {}
local function fault(page, line, what) faults[#faults + 1] = string.format("%s:%d: %s", page, line, what) end

local pages = {}
for page in shell("cd " .. quote(docs) .. " && ls *.md"):gmatch("[^\n]+") do pages[#pages + 1] = page end
assert(#pages > 0, "no manual pages in " .. docs)

for _, page in ipairs(pages) do
  local fence, block, opened, previous = nil, nil, 0, ""
  local number = 0
  -- The example just closed, while only blank lines follow it, and the output block being read.
  local justClosed, output = nil, nil
  for line in (read(docs .. "/" .. page) .. "\n"):gmatch("([^\n]*)\n") do
    number = number + 1
    if fence then
      if line:match("^```%s*$") then
        if block then
          examples[#examples + 1] = {page = page, line = opened, code = table.concat(block, "\n")}
          justClosed = examples[#examples]
        end
        if output then justClosed.shown, justClosed.shownLine = output, opened end
        fence, block, output = nil, nil, nil
      elseif block then
        block[#block + 1] = line
      elseif output then
        output[#output + 1] = line
      end
    elseif line:match("^```") then
      local info = line:match("^```%s*(.-)%s*$")
      if info == "" then fault(page, number, "a code block without a language word (lua, lua fragment or text)") end
      fence, opened = info, number
      if info == "lua" then block = {} end
      if info == "text" and justClosed then output = {} else justClosed = nil end
    elseif not line:match("^%s*$") then
      justClosed = nil
      if (line:match("^    ") or line:match("^\t")) and previous:match("^%s*$") then
        fault(page, number, "an indented code block: fence it as ```lua, ```lua fragment or ```text")
      end
    end
    previous = line
  end
  if fence then fault(page, opened, "a code block that is never closed") end
end

local strict = "setmetatable(_G, {__index = function(_, name) error(\"the global \" .. tostring(name) .. " ..
               "\" is not set\", 2) end}); "

-- One directory per example under one temporary root, run four at a time.
local root = shell("mktemp -d"):gsub("%s+$", "")
assert(root ~= "", "no temporary directory")
for k, example in ipairs(examples) do
  local dir = string.format("%s/%03d", root, k)
  shell("mkdir " .. quote(dir))
  local f = assert(io.open(dir .. "/example.lua", "w"))
  -- Reading a global that was never set is an error, so that an example cannot pass on values that
  -- it never built (a nil operator compared with a nil copy); the guard shares the first line so
  -- that the line numbers of messages are those of the block.
  f:write(strict, example.code, "\n")
  f:close()
end
shell("cd " .. quote(root) .. " && ls | xargs -P 4 -I{} sh -c 'cd {} && timeout 120 " .. quote(program) ..
      " example.lua > output.txt 2> errors.txt; echo $? > status.txt'")

-- The lines of a text, trailing blanks and the empty lines at its end left out.
local function linesOf(text)
  local lines = {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line:gsub("%s+$", "") end
  while #lines > 0 and lines[#lines] == "" do lines[#lines] = nil end
  return lines
end
-- Whether a printed line is the shown one: the same words, numbers within one unit of the last
-- digit the shown one prints.
local function sameLine(shown, printed)
  if shown == printed then return true end
  local a, b = {}, {}
  for word in shown:gmatch("%S+") do a[#a + 1] = word end
  for word in printed:gmatch("%S+") do b[#b + 1] = word end
  if #a ~= #b then return false end
  for i = 1, #a do
    local x, y = tonumber((a[i]:gsub("[,;]$", ""))), tonumber((b[i]:gsub("[,;]$", "")))
    if a[i] ~= b[i] then
      if not (x and y) or a[i]:gsub("[%d.eE+-]", "") ~= b[i]:gsub("[%d.eE+-]", "") then return false end
      local digits = a[i]:match("%.(%d+)") or ""
      local exponent = tonumber(a[i]:match("[eE]([+-]?%d+)") or "0")
      if math.abs(x - y) > 1.0001 * 10^(exponent - #digits) then return false end
    end
  end
  return true
end

for k, example in ipairs(examples) do
  local dir = string.format("%s/%03d", root, k)
  local status = tonumber((read(dir .. "/status.txt"):match("%d+")))
  local output, errors = read(dir .. "/output.txt"), read(dir .. "/errors.txt")
  -- The start-up report ends at the first empty line.
  local printed = output:match("\n\n(.*)$") or output
  local bad = status ~= 0 and ("exit status " .. tostring(status)) or nil
  for line in (printed .. "\n" .. errors):gmatch("[^\n]+") do
    if not bad and line:lower():match("^error") then bad = "printed \"" .. line .. "\"" end
  end
  if not bad and example.shown then
    local shown, got = linesOf(table.concat(example.shown, "\n")), linesOf(printed)
    for i = 1, math.max(#shown, #got) do
      if not bad and not (shown[i] and got[i] and sameLine(shown[i], got[i])) then
        bad = string.format("printed line %d \"%s\" where the output shown at line %d has \"%s\"", i,
                            got[i] or "(none)", example.shownLine, shown[i] or "(none)")
      end
    end
  end
  if bad then
    fault(example.page, example.line, bad .. ":\n" .. example.code .. "\n--- output:\n" .. printed ..
          (errors ~= "" and "\n--- standard error:\n" .. errors or ""))
  end
end
shell("rm -rf " .. quote(root))

if #faults > 0 then
  error(string.format("%d fault(s) in the manual's examples:\n%s", #faults, table.concat(faults, "\n\n")), 0)
end
print(string.format("%d examples of %d manual pages ran", #examples, #pages))
