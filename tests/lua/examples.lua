-- Runs a script of examples/ the way a user does, writing its tables into a fresh temporary
-- directory, and reads the tables back.
--   local E = require "examples"
--   local dir = E.run("NiO_L23_XAS_cluster")      -- examples/NiO_L23_XAS_cluster.lua
--   local header, rows = E.table(dir .. "/NiO_L23_XAS_cluster.dat")
--   E.clean(dir)
local E = {}

local here = debug.getinfo(1, "S").source:gsub("^@", "")
E.examples = here:gsub("tests/lua/[^/]*$", "examples")

function E.run(name)
  local dir = os.tmpname()
  os.remove(dir)
  assert(os.execute("mkdir '" .. dir .. "'"), "no temporary directory")
  args = {dir}
  dofile(E.examples .. "/" .. name .. ".lua")
  return dir
end

-- The column names of the header line "# a b c" and the rows as lists of numbers.
function E.table(file)
  local f = assert(io.open(file))
  local first = f:read("*l")
  assert(first and first:match("^# "), "header line naming the columns expected in " .. file)
  local header = {}
  for word in first:sub(3):gmatch("%S+") do header[#header + 1] = word end
  local rows = {}
  for line in f:lines() do
    local row = {}
    for x in line:gmatch("%S+") do row[#row + 1] = assert(tonumber(x), "number expected in " .. line) end
    assert(#row == #header, "row of " .. #row .. " values under " .. #header .. " columns in " .. file)
    rows[#rows + 1] = row
  end
  f:close()
  return header, rows
end

function E.clean(dir)
  os.execute("rm -r '" .. dir .. "'")
end

return E
