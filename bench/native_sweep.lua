-- Every native function of the program called with odd arguments (not a test; run by
-- bench/native_sweep.sh, which documents how to run it and what it reports).
--   korvan native_sweep.lua list FILE            writes the names of the native functions to FILE
--   korvan native_sweep.lua run NAME OUT [SKIP]  calls the function NAME, one line per call in OUT
-- A name is a global ("NewOperator"), a library entry ("Matrix.New", "io.put"), a metamethod of a
-- script type ("Operator.__add") or a method handed out by its __index ("Operator:Chop").
-- The calls of one function: every odd value alone; then arguments found valid one position after
-- the other (the first value of a small pool that the function does not refuse at that position),
-- and at each position every odd value, once alone after the valid ones before it and once followed
-- by the valid ones after it. SKIP names the keys of calls not to make (those that ended the
-- process before: the driver records them as CRASH or HANG).
-- Each line of OUT: key, OK or ERR, what the call returned or its message, then the flags the sweep
-- raises itself:
--   LEAK     the message holds the text of a C++ exception (std::, what(), bad_alloc, ...)
--   NONAME   the message names neither the function nor its type
--   NOERROR  the message is neither "Error ..." nor the interpreter's "bad argument ..."
--   STDOUT   a refused call wrote to standard output
--   NOTTEXT  the error value is no text
-- and at the end, per position, INTEGER when a fraction, NaN or an infinity is accepted where other
-- values are refused as "... should be an integer ...".
Verbosity(0)
local mode, a2, a3, a4 = args and args[1], args and args[2], args and args[3], args and args[4]

-- The instances and argument lists shared with the other sweep of native functions.
local shared = dofile((debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "") .. "native_calls.lua")
local makers, typeOrder, seeds = shared.makers, shared.typeOrder, shared.seeds

local function freshInstances()
  local made, M = {}, makers()
  for _, name in ipairs(typeOrder) do
    local ok, v = pcall(M[name])
    if ok and v ~= nil then made[name] = v end
  end
  return made
end

-- ---- the odd values -----------------------------------------------------------------------------
local big = string.rep("x", 1048576)
local million = {}
for i = 1, 1000000 do million[i] = i end
local raising = setmetatable({}, {__index = function() error("the __index of this table raises") end})
local odd = {
  {"nil", function() return nil end},
  {"false", function() return false end},
  {"0", function() return 0 end},
  {"-1", function() return -1 end},
  {"0.5", function() return 0.5 end},
  {"2^31", function() return 2 ^ 31 end},
  {"2^53", function() return 2 ^ 53 end},
  {"-2^63", function() return -2 ^ 63 end},
  {"NaN", function() return 0 / 0 end},
  {"inf", function() return 1 / 0 end},
  {"-inf", function() return -1 / 0 end},
  {"''", function() return "" end},
  {"'x'", function() return "x" end},
  {"1MB", function() return big end},
  {"{}", function() return {} end},
  {"{{}}", function() return {{}} end},
  {"{1,nil,3}", function() return {1, nil, 3} end},
  {"{1e6}", function() return million end},
  {"raising", function() return raising end},
  {"function", function() return function() return 1 end end},
}
for _, name in ipairs(typeOrder) do
  odd[#odd + 1] = {"<" .. name .. ">", function(inst) return inst[name] end}
end
-- Values of the right kind that are wrong all the same: other mode counts, a complex function,
-- files (one closed), a coroutine, tables whose metamethods answer what a raw read does not, and
-- for every type its metatable itself and a plain table that carries it (what tests the
-- metatable alone takes the table for the userdata).
local later = {
  {"<Operator NF5>", function() return NewOperator("Number", 5, 4, 4) end},
  {"<Wavefunction NF5>", function() return NewWavefunction(5, 0, {{"10001", 1}}) end},
  {"<Wavefunction NF0>", function() return NewWavefunction(0, 0, {{"", 1}}) end},
  {"<Wavefunction empty>", function() return NewWavefunction(2, 0, {}) end},
  {"<Wavefunction complex>", function() return NewWavefunction(2, 0, {{"10", Complex.New(0, 1)}}) end},
  {"<Operator empty>", function() return NewOperator(2, 0, {}) end},
  {"<Matrix 0x0>", function() return Matrix.New({}) end},
  {"<Matrix NaN>", function() return Matrix.New({{0 / 0, 1}, {1 / 0, 0}}) end},
  {"<closed file>", function() local f = io.tmpfile(); f:close(); return f end},
  {"<open file>", function() return io.tmpfile() end},
  {"<coroutine>", function() return coroutine.create(function() end) end},
  {"{NaN,inf}", function() return {0 / 0, 1 / 0} end},
  {"{{NaN,0},{0,inf}}", function() return {{0 / 0, 0}, {0, 1 / 0}} end},
  {"__index 1", function() return setmetatable({}, {__index = function() return 1 end}) end},
  {"__len 2^40", function() return setmetatable({1, 2}, {__len = function() return 2 ^ 40 end}) end},
}
for _, name in ipairs(typeOrder) do
  later[#later + 1] = {"<mt " .. name .. ">", function(inst) return getmetatable(inst[name]) end}
  later[#later + 1] = {"<as " .. name .. ">", function(inst)
    local mt = getmetatable(inst[name])
    return type(mt) == "table" and setmetatable({}, mt) or nil
  end}
end
-- NATIVE_SWEEP_ODD=new calls with these alone (a short run after the others), =old without them.
local oddSet = os.getenv("NATIVE_SWEEP_ODD") or "all"
if oddSet == "new" then odd = later elseif oddSet ~= "old" then
  for _, o in ipairs(later) do odd[#odd + 1] = o end
end
-- Values tried when looking for a valid argument, in this order.
local pool = {
  {"1", function() return 1 end}, {"2", function() return 2 end}, {"0", function() return 0 end},
  {"'Number'", function() return "Number" end}, {"'10'", function() return "10" end},
  {"true", function() return true end}, {"{1,2}", function() return {1, 2} end},
  {"{{1,0},{0,1}}", function() return {{1, 0}, {0, 1}} end}, {"{{'10',1}}", function() return {{"10", 1}} end},
  {"{}", function() return {} end}, {"'x'", function() return "x" end},
}
for _, name in ipairs(typeOrder) do
  pool[#pool + 1] = {"<" .. name .. ">", function(inst) return inst[name] end}
end
local fractions = {["0.5"] = true, NaN = true, inf = true, ["-inf"] = true}

local formNames = {"plain", "Number", "NumberLists", "Cr", "An", "CrAn", "I", "1", "Sz", "Lz", "Lplus", "ldots",
  "Qxy", "U", "CF", "Coulomb", "HOGrid", "HOSW"}

-- ---- the native functions -------------------------------------------------------------------------
local standard = {}
for name in ([[assert collectgarbage dofile error getmetatable ipairs load loadfile loadstring next pairs
  print rawequal rawget rawlen rawset require select setmetatable tonumber tostring type unpack module
  _G _VERSION]]):gmatch("%S+") do standard[name] = true end
local standardTables = {string = true, table = true, coroutine = true, os = true, io = true, debug = true,
  package = true, bit32 = true}
-- Library entries of standard tables that the program adds or replaces.
local added = {["io.put"] = true, ["io.get"] = true, ["coroutine.resume"] = true, ["coroutine.wrap"] = true}
local function isC(f) return type(f) == "function" and debug.getinfo(f, "S").what == "C" end

-- Keys tried on each instance to find its methods (the driver passes the quoted words of the sources).
local function candidateKeys()
  local keys, seen = {}, {}
  local f = a4 and mode == "keys" and io.open(a4) or io.open(os.getenv("NATIVE_SWEEP_KEYS") or "", "r")
  if f then
    for line in f:lines() do
      if not seen[line] then seen[line] = true; keys[#keys + 1] = line end
    end
    f:close()
  end
  return keys
end

local function enumerate()
  local list, seen = {}, {}
  local function add(name, fn)
    if seen[fn] then return end
    seen[fn] = true
    list[#list + 1] = {name, fn}
  end
  local names = {}
  for k in pairs(_G) do if type(k) == "string" then names[#names + 1] = k end end
  table.sort(names)
  for _, k in ipairs(names) do
    local v = _G[k]
    if isC(v) and not standard[k] and k ~= "pcall" and k ~= "xpcall" then add(k, v) end
  end
  add("pcall", pcall); add("xpcall", xpcall)
  for _, form in ipairs(formNames) do list[#list + 1] = {"NewOperator/" .. form, NewOperator} end
  for _, k in ipairs(names) do
    local t = _G[k]
    if type(t) == "table" and k ~= "_G" then
      local entries = {}
      for e in pairs(t) do if type(e) == "string" then entries[#entries + 1] = e end end
      table.sort(entries)
      for _, e in ipairs(entries) do
        local full = k .. "." .. e
        if isC(t[e]) and (not standardTables[k] or added[full]) then add(full, t[e]) end
      end
    end
  end
  local inst = freshInstances()
  local keys = candidateKeys()
  for _, tname in ipairs(typeOrder) do
    local v = inst[tname]
    local mt = v ~= nil and getmetatable(v)
    if type(mt) == "table" then
      local mnames = {}
      for e in pairs(mt) do if type(e) == "string" then mnames[#mnames + 1] = e end end
      table.sort(mnames)
      for _, e in ipairs(mnames) do if isC(mt[e]) then add(tname .. "." .. e, mt[e]) end end
      for _, key in ipairs(keys) do
        local ok, m = pcall(function() return v[key] end)
        -- A method is handed out anew at each access: recorded by its key, not by its value.
        if ok and isC(m) and not seen[tname .. ":" .. key] then
          seen[tname .. ":" .. key] = true
          list[#list + 1] = {tname .. ":" .. key, m}
        end
      end
    end
  end
  return list
end

-- The function of a name, fetched from fresh instances for methods and metamethods.
local function resolve(name, inst)
  if name:find("^NewOperator/") then return NewOperator end
  local tname, key = name:match("^(%w+):(.+)$")
  if tname then return inst[tname] and inst[tname][key] end
  tname, key = name:match("^(%w+)%.(__.+)$")
  if tname and inst[tname] then
    local mt = getmetatable(inst[tname])
    if type(mt) == "table" then return mt[key] end
  end
  local lib, entry = name:match("^([%w_]+)%.(.+)$")
  if lib and type(_G[lib]) == "table" then return _G[lib][entry] end
  return _G[name]
end

if mode == "list" then
  local f = assert(io.open(a2, "w"))
  for _, e in ipairs(enumerate()) do f:write(e[1], "\n") end
  f:close()
  return
end
if mode ~= "run" then
  io.stderr:write("usage: korvan native_sweep.lua list FILE | run NAME OUT [SKIP]\n")
  return
end

-- ---- the calls of one function ----------------------------------------------------------------------
local name, outPath, skipPath = a2, a3, a4
local skip = {}
if skipPath then
  local f = io.open(skipPath)
  if f then for line in f:lines() do skip[line] = true end f:close() end
end
local out = assert(io.open(outPath, "a"))
local stdoutPath = os.getenv("NATIVE_SWEEP_STDOUT")
local short = name:match("^NewOperator/") and "NewOperator" or name:match("[%.:]([^%.:]+)$") or name
local typeName = name:match("^(%w+)[%.:]")
local typeWords = {Operator = "operator", Wavefunction = "wave", Matrix = "matri", MatrixRow = "matri",
  Complex = "complex", ResponseFunction = "response", ResponseTable = "response", Spectra = "spectr", Tensor = "tensor",
  Interpolating = "interpolat", Gaussian = "gaussian", BitMap = "bitmap", Graphics = "graphic",
  SparseMatrix = "matri", CSRMatrix = "matri", TightBinding = "tightbinding"}

local function clean(s) return (tostring(s):gsub("[\r\n\t]+", " "):sub(1, 300)) end
local function describe(r, n)
  local parts = {}
  for i = 1, math.min(n, 4) do
    local v = r[i]
    local t = type(v)
    if t == "number" then parts[#parts + 1] = string.format("%.6g", v)
    elseif t == "string" then parts[#parts + 1] = "string(" .. #v .. ")"
    elseif t == "userdata" then
      local mt = getmetatable(v)
      local tn = type(mt) == "table" and rawget(mt, "__name") or "userdata"
      parts[#parts + 1] = tostring(tn)
    else parts[#parts + 1] = t end
  end
  return n .. " values " .. table.concat(parts, ",")
end

local stdoutReader = stdoutPath and io.open(stdoutPath, "r")
local function stdoutAt()
  io.stdout:flush()
  return io.stdout:seek("cur") or 0
end

local results = {}  -- key -> {ok, message}
local function call(key, build)
  if skip[key] then return nil end
  if results[key] then return results[key] end
  local inst = freshInstances()
  local fn = resolve(name, inst)
  if fn == nil then return nil end
  local argv, n = build(inst)
  out:write("START ", key, "\n"); out:flush()
  local p0 = stdoutAt()
  local r = table.pack(pcall(fn, table.unpack(argv, 1, n)))
  local p1 = stdoutAt()
  local flags = {}
  local line
  if r[1] then
    line = "OK " .. describe({table.unpack(r, 2, r.n)}, r.n - 1)
  else
    local m = r[2]
    if type(m) ~= "string" then flags[#flags + 1] = "NOTTEXT"; m = tostring(m) end
    local low = m:lower()
    if m:find("std::") or m:find("what%(%)") or m:find("bad_alloc") or m:find("basic_string")
      or m:find("vector::") or m:find("terminate") then flags[#flags + 1] = "LEAK" end
    if not (low:find(short:lower(), 1, true) or (typeName and typeWords[typeName]
      and low:find(typeWords[typeName], 1, true))) then flags[#flags + 1] = "NONAME" end
    if not (low:find("error", 1, true) or m:find("bad argument")) then flags[#flags + 1] = "NOERROR" end
    if p1 > p0 then
      local shown = ""
      if stdoutReader then stdoutReader:seek("set", p0); shown = clean(stdoutReader:read(math.min(p1 - p0, 120)) or "") end
      flags[#flags + 1] = "STDOUT[" .. shown .. "]"
    end
    line = "ERR " .. clean(m)
  end
  out:write(key, "\t", line, #flags > 0 and ("\t" .. table.concat(flags, " ")) or "", "\n"); out:flush()
  results[key] = {r[1], r[1] and "" or tostring(r[2])}
  collectgarbage()
  return results[key]
end

local function positionRefused(res, k)
  if not res or res[1] then return false end
  local m = res[2]
  local ord = ({"first", "second", "third", "fourth", "fifth"})[k] or "#"
  return m:find("#" .. k .. "%f[%D]") ~= nil or m:find("argument " .. k .. "%f[%D]") ~= nil
    or m:lower():find(ord .. " argument", 1, true) ~= nil
end

-- Single odd values.
local byPosition = {}  -- position -> list of {oddName, result}
local function note(pos, oname, res)
  if res then
    byPosition[pos] = byPosition[pos] or {}
    table.insert(byPosition[pos], {oname, res})
  end
end
call("()", function() return {}, 0 end)
for _, o in ipairs(odd) do
  note("1", o[1], call(o[1], function(inst) return {o[2](inst)}, 1 end))
end

-- Valid arguments one position after the other.
local valid = {}  -- list of pool entries
local function prefixKey(k) local t = {} for i = 1, k do t[i] = valid[i][1] end return table.concat(t, ",") end
local function prefixValues(inst, k) local t = {} for i = 1, k do t[i] = valid[i][2](inst) end return t end
local seeded
do
  local ok, list = pcall(function() return seeds(freshInstances())[name] end)
  if ok and list then
    seeded = #list
    for i = 1, #list do
      valid[i] = {"s" .. i, function(inst) return seeds(inst)[name][i] end}
    end
    call("seed", function(inst) return seeds(inst)[name], #list end)
  end
end
for k = 1, seeded and 0 or 4 do
  local chosen
  for _, p in ipairs(pool) do
    local key = "find " .. (k > 1 and prefixKey(k - 1) .. "," or "") .. p[1]
    local res = call(key, function(inst)
      local t = prefixValues(inst, k - 1); t[k] = p[2](inst); return t, k
    end)
    if res and res[1] then chosen = p; break end
    if res and not positionRefused(res, k) and not chosen then chosen = p end
  end
  if not chosen then break end
  valid[k] = chosen
end

-- An odd value at each position after the valid ones, alone and followed by the valid rest.
for k = 1, seeded and #valid + 1 or math.min(#valid + 1, 4) do
  for _, o in ipairs(odd) do
    local pre = k > 1 and prefixKey(k - 1) .. "," or ""
    note(tostring(k) .. "|" .. pre, o[1], call(pre .. o[1], function(inst)
      local t = prefixValues(inst, k - 1); t[k] = o[2](inst); return t, k
    end))
    if k <= #valid and k < #valid then
      local res = call(pre .. o[1] .. ",..." , function(inst)
        local t = prefixValues(inst, #valid); t[k] = o[2](inst); return t, #valid
      end)
      note(tostring(k) .. "|" .. pre .. "...", o[1], res)
    end
  end
end

-- Integer positions that take fractions.
for pos, list in pairs(byPosition) do
  local integerRefusal = false
  for _, e in ipairs(list) do
    if not e[2][1] and e[2][2]:find("should be an integer", 1, true) then integerRefusal = true end
  end
  if integerRefusal then
    local taken = {}
    for _, e in ipairs(list) do if fractions[e[1]] and e[2][1] then taken[#taken + 1] = e[1] end end
    if #taken > 0 then
      out:write("position ", pos, "\tINTEGER accepted ", table.concat(taken, " "), "\tINTEGER\n")
    end
  end
end
out:write("DONE\n")
out:close()
