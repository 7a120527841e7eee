-- Every script name the program registers is described in the reference manual docs/reference/:
-- every global function, every entry of every library table (the program's own tables, the
-- extended math library and the program's additions to io) and every metamethod of every
-- "_Type" metatable. Lua's own base library and standard tables are left to the Lua manual.
-- The markup is fixed at the top of docs/reference/index.md: a name is described by a heading
-- line "### `Name`" (several names may share one heading) or by the first cell of a table row
-- "| `Name` | ...".
local here = debug.getinfo(1, "S").source:gsub("^@", "")
local docs = here:gsub("tests/host/[^/]*$", "docs/reference/")

local standardGlobals = {}
for name in ([[assert collectgarbage dofile error getmetatable ipairs load loadfile loadstring module next pairs
               pcall print rawequal rawget rawlen rawset require select setmetatable tonumber tostring type unpack
               xpcall]]):gmatch("%S+") do
  standardGlobals[name] = true
end
local standardTables = {_G = true, string = true, table = true, os = true, coroutine = true, debug = true,
                        bit32 = true, package = true}
local standardIo = {}
for name in ("close flush input lines open output popen read stderr stdin stdout tmpfile type write"):gmatch("%S+") do
  standardIo[name] = true
end

local registered = {}
for name, value in pairs(_G) do
  if type(value) == "function" and not standardGlobals[name] then
    registered[#registered + 1] = name
  elseif type(value) == "table" and not standardTables[name] then
    for key in pairs(value) do
      if type(key) == "string" and not (name == "io" and standardIo[key]) then
        registered[#registered + 1] = name .. "." .. key
      end
    end
  end
end
for name, value in pairs(debug.getregistry()) do
  if type(name) == "string" and name:match("_Type$") and type(value) == "table" then
    for key in pairs(value) do
      if type(key) == "string" then registered[#registered + 1] = name .. "." .. key end
    end
  end
end
table.sort(registered)

-- The names the manual describes, from the pages the index links to.
local described, pages = {}, {}
local function read(path)
  local f = assert(io.open(path), "manual page missing: " .. path)
  local text = f:read("*a")
  f:close()
  return text
end
local function collect(text)
  for line in text:gmatch("[^\n]+") do
    if line:match("^### ") then
      for name in line:gmatch("`([^`]+)`") do described[name] = true end
    elseif line:match("^| `") then
      local cell = line:match("^|([^|]*)|")
      for name in cell:gmatch("`([^`]+)`") do described[name] = true end
    end
  end
end
local index = read(docs .. "index.md")
collect(index)
for page in index:gmatch("%(([%w_%-]+%.md)%)") do
  if not pages[page] then
    pages[page] = true
    collect(read(docs .. page))
  end
end

local missing = {}
for _, name in ipairs(registered) do
  if not described[name] then missing[#missing + 1] = name end
end
if #missing > 0 then
  error(string.format("%d of %d registered script names are not described in docs/reference/:\n  %s", #missing,
                      #registered, table.concat(missing, "\n  ")), 0)
end
print(string.format("reference manual describes all %d registered script names", #registered))
