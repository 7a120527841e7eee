-- Every complete example of the reference manual runs. The pages docs/reference/*.md mark their
-- code as fenced blocks: "```lua" opens a complete example, "```lua fragment" a piece that cannot
-- run alone, any other word ("```text") shown output or other text. Each complete example is
-- written into a directory of its own and run there by its own program process; the test fails
-- when one ends with an error, prints a line that starts with "error" (in any case), when a fence is
-- left open, or when a page holds an indented code block (which would escape the check). An example
-- that reads a global nobody set fails too.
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
  for line in (read(docs .. "/" .. page) .. "\n"):gmatch("([^\n]*)\n") do
    number = number + 1
    if fence then
      if line:match("^```%s*$") then
        if block then examples[#examples + 1] = {page = page, line = opened, code = table.concat(block, "\n")} end
        fence, block = nil, nil
      elseif block then
        block[#block + 1] = line
      end
    elseif line:match("^```") then
      local info = line:match("^```%s*(.-)%s*$")
      if info == "" then fault(page, number, "a code block without a language word (lua, lua fragment or text)") end
      fence, opened = info, number
      if info == "lua" then block = {} end
    elseif (line:match("^    ") or line:match("^\t")) and previous:match("^%s*$") then
      fault(page, number, "an indented code block: fence it as ```lua, ```lua fragment or ```text")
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
      " example.lua > output.txt 2>&1; echo $? > status.txt'")
for k, example in ipairs(examples) do
  local dir = string.format("%s/%03d", root, k)
  local status = tonumber((read(dir .. "/status.txt"):match("%d+")))
  local output = read(dir .. "/output.txt")
  -- The start-up report ends at the first empty line.
  local printed = output:match("\n\n(.*)$") or output
  local bad = status ~= 0 and ("exit status " .. tostring(status)) or nil
  for line in printed:gmatch("[^\n]+") do
    if not bad and line:lower():match("^error") then bad = "printed \"" .. line .. "\"" end
  end
  if bad then fault(example.page, example.line, bad .. ":\n" .. example.code .. "\n--- output:\n" .. printed) end
end
shell("rm -rf " .. quote(root))

if #faults > 0 then
  error(string.format("%d fault(s) in the manual's examples:\n%s", #faults, table.concat(faults, "\n\n")), 0)
end
print(string.format("%d examples of %d manual pages ran", #examples, #pages))
