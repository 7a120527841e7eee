-- Native functions called with valid tables that carry a metatable whose every metamethod raises
-- (not a test; run with korvan bench/hostile_tables.lua). A native function that holds records of
-- its own must not run script code that can jump out over them: each call is made plainly and
-- then with every table argument (and every table inside one) given the hostile metatable; a
-- metamethod that the second call consulted is reported with the function's name, and so is a
-- call whose outcome differed from the plain call's.
Verbosity(0)
-- The instances and argument lists shared with the other sweep of native functions.
local shared = dofile((debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "") .. "native_calls.lua")
local makers, typeOrder, seeds = shared.makers, shared.typeOrder, shared.seeds

local function extra(inst)
  local chain = {{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0}
  local radii, u = {}, {}
  for i = 0, 20 do radii[i + 1] = 0.5 * i; u[i + 1] = radii[i + 1] * math.exp(-radii[i + 1]) end
  local P = InterpolatingFunction.Spline(radii, u)
  return {
    ["Matrix.New"] = {{{1, 2}, {3, 4}}},
    ["Matrix.ToTable"] = {{{1, 2}, {3, 4}}},
    ["Matrix.Inverse"] = {{{1, 2}, {3, 4}}},
    ["Matrix.Eigensystem/table"] = {{{2, 1}, {1, 2}}},
    ["Eigensystem/table"] = {{{2, 1}, {1, 2}}},
    ["Tensor.ToUserdata"] = {{{1, 2}, {3, 4}, rank = 2, dimensions = {2, 2}, variant = {false, true}}},
    ["Spectra.FromTable"] = {{{{-1, 0, -0.5}, {0, 0.25, -1}, {1, 0, -0.5}}}},
    ["ResponseFunction.New"] = {chain},
    ["ResponseFunction.ToSpectra/table"] = {chain, {{"Emin", -2}, {"Emax", 2}, {"NE", 9}, {"Gamma", 0.1}}},
    ["ResponseFunction.ToTable"] = {chain},
    ["ResponseFunction.ToUserdata"] = {chain},
    ["Copy"] = {chain},
    ["Chop"] = {{{1e-20, 1}, {1, 2}}},
    ["Conjugate"] = {{{1, 2}, {3, 4}}},
    ["Transpose"] = {{{1, 2}, {3, 4}}},
    ["Dovan.RealspaceDensity"] = {{{1, 0}, {0, 0}}, {P}, {"1s"}, {{0, 0, 0}}, {{"gridpoints", 3}}},
    ["Dovan.MatrixToSparseMatrix"] = {{{1, 0}, {0, 2}}},
    ["CreateAtomicIndicesDict"] = {{"1s", "2p"}},
    ["Dovan.AtomicNumberOperators"] = {{"1s", "2p"}},
    ["YtoKMatrix"] = {{"d"}},
  }
end

local inst = {}
for name, make in pairs(makers()) do
  local ok, v = pcall(make)
  if ok then inst[name] = v end
end
local calls = seeds(inst)
for k, v in pairs(extra(inst)) do calls[k] = v end

local consulted
local events = {"__index", "__newindex", "__len", "__pairs", "__ipairs", "__eq", "__lt", "__le", "__call",
  "__concat", "__unm", "__add", "__sub", "__mul", "__div", "__mod", "__pow", "__tostring"}
local hostile = {}
for _, e in ipairs(events) do
  hostile[e] = function() consulted[#consulted + 1] = e; error("hostile " .. e) end
end
-- A deep copy whose tables (not those with a metatable of their own) carry the hostile metatable.
local function arm(v, seen)
  if type(v) ~= "table" or getmetatable(v) ~= nil then return v end
  seen = seen or {}
  if seen[v] then return seen[v] end
  local c = {}
  seen[v] = c
  for k, x in pairs(v) do rawset(c, k, arm(x, seen)) end
  return setmetatable(c, hostile)
end
local function outcome(ok, ...)
  if not ok then return "ERR " .. tostring((...)):gsub("%s+", " "):sub(1, 160) end
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = type((select(i, ...))) end
  return "OK " .. table.concat(parts, ",")
end
local function resolve(name)
  local base = name:match("^([^/]+)")
  if base == "NewOperator" then return NewOperator end
  local lib, entry = base:match("^([%w_]+)%.(.+)$")
  if lib then return _G[lib] and _G[lib][entry] end
  return _G[base]
end
local names = {}
for k in pairs(calls) do names[#names + 1] = k end
table.sort(names)
local flagged = 0
for _, name in ipairs(names) do
  local f, args = resolve(name), calls[name]
  if type(f) == "function" then
    local n = #args
    local plain = outcome(pcall(f, table.unpack(args, 1, n)))
    for position = 1, n do
      if type(args[position]) == "table" and getmetatable(args[position]) == nil then
        local armed = {}
        for i = 1, n do armed[i] = args[i] end
        armed[position] = arm(args[position])
        consulted = {}
        local result = outcome(pcall(f, table.unpack(armed, 1, n)))
        if #consulted > 0 or result ~= plain then
          flagged = flagged + 1
          print(string.format("%s argument %d: consulted {%s}; plain %s; armed %s", name, position,
            table.concat(consulted, " "), plain, result))
        end
      end
    end
  else
    print(name .. ": no such function")
  end
end
print(string.format("%d functions, %d flagged", #names, flagged))
