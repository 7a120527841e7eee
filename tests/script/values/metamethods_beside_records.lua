-- Script code that a native function runs while it holds records of its own (a response function
-- read from a table, a matrix, a tensor) must not jump out over them.
--  * The writers of table forms read the globals MatrixMeta, MatrixRowMeta, TensorMeta and
--    ResponseFunctionMeta raw: a script whose globals table raises for missing names (a "strict"
--    module) and that had removed such a global once got that error out of the writer, which lost
--    the record it was writing at every call (ToTable of a table form, 2 * G, Matrix.ToTable of a
--    table: 70 kB and 700 kB a call here). Now the table comes back without that metatable. The
--    text of a response function reads the global tostring raw too.
--  * G.Chop of a table form writes the chopped form back by ordinary assignments: a __newindex of
--    the script that raised jumped over the chopped response function (64 kB a call here). The
--    error still reaches the script, the memory stays.
local T = require "testing"

Verbosity(0)
local n = 4000
local diagonal, coupling = {}, {}
for i = 1, n do diagonal[i] = i * 0.01 end
for i = 1, n - 1 do coupling[i] = 0.5 end
local G = ResponseFunction.New({diagonal, coupling, type = "Tri", mu = 0})
local chain = ResponseFunction.ToTable(G)
local rows = {}
for i = 1, 60 do
  rows[i] = {}
  for j = 1, 60 do rows[i][j] = i == j and 1 or 0 end
end
local M = Matrix.New(rows)
local matrixTable = Matrix.ToTable(M)
local tensor = Tensor.ToUserdata(Tensor.Zero(2, {30, 30}))

-- {what, call, the global whose value the result carries as metatable}
local writers = {
  {"ResponseFunction.ToTable of a table", function() return ResponseFunction.ToTable(chain) end, "ResponseFunctionMeta"},
  {"2 * G of a table", function() return 2 * chain end, "ResponseFunctionMeta"},
  {"Matrix.ToTable of a table", function() return Matrix.ToTable(matrixTable) end, "MatrixMeta"},
  {"Matrix.ToTable of a matrix", function() return Matrix.ToTable(M) end, "MatrixMeta"},
  {"a block of a matrix", function() return M[{1, 2}][{1, 2}] end, "MatrixMeta"},
  {"Tensor.ToTable", function() return Tensor.ToTable(tensor) end, "TensorMeta"},
  {"a row of a matrix", function() return M[2] end, "MatrixRowMeta"},
}
local names = {"ResponseFunctionMeta", "MatrixMeta", "MatrixRowMeta", "TensorMeta"}
local kept = {}
for _, name in ipairs(names) do kept[name] = rawget(_G, name) end
local consulted = {}
local strict = {__index = function(_, k)
  consulted[#consulted + 1] = k
  error("undeclared global " .. tostring(k), 2)
end}
for _, w in ipairs(writers) do
  local what, call, meta = w[1], w[2], w[3]
  -- With the globals in place the result carries their value, strict globals table or not.
  setmetatable(_G, strict)
  local ok, result = pcall(call)
  setmetatable(_G, nil)
  T.check(ok and getmetatable(result) == kept[meta], "%s, %s in place: %s", what, meta, tostring(result))
  for _, name in ipairs(names) do rawset(_G, name, nil) end
  setmetatable(_G, strict)
  ok, result = pcall(call)
  setmetatable(_G, nil)
  for _, name in ipairs(names) do rawset(_G, name, kept[name]) end
  T.check(ok and getmetatable(result) == nil, "%s, %s removed: %s", what, meta, tostring(result))
end
T.check(#consulted == 0, "the globals' __index was consulted for %s", table.concat(consulted, ", "))

-- G.Chop of a table that lacks a key of its chopped form (here `name`) assigns it through the
-- table's __newindex. Its error is the call's; the memory of the process stays where 100 calls
-- leave it (the chopped chain was lost at each, 6 MB in all).
local function hostileChain()
  local t = {}
  for k, v in pairs(chain) do t[k] = v end
  t.name = nil
  return setmetatable(t, {__index = getmetatable(chain).__index,
    __newindex = function(_, k) error("no new keys: " .. tostring(k), 2) end})
end
local message = select(2, pcall(hostileChain().Chop, 1e-3))
T.check(tostring(message):find("no new keys: name", 1, true), "Chop: %s", tostring(message))
local function hundredChops()
  for _ = 1, 100 do pcall(hostileChain().Chop, 1e-3) end
  collectgarbage()
  collectgarbage()
end
hundredChops()
local before = T.peakKB()
hundredChops()
hundredChops()
local after = T.peakKB()
-- A sanitizer build keeps freed blocks in its quarantine: there the peak grows anyway.
if before and after and not os.getenv("ASAN_OPTIONS") then
  T.check(after - before < 3000, "200 refused chops raised the peak memory by %d kB", after - before)
end
-- The text of a response function (its __tostring, which also takes a table form) reads the global
-- tostring raw: with that global removed under a strict globals table the error of its __index
-- jumped over the function read from the table (lost at every call, 64 kB each here). The call is
-- refused with the converter's error now.
local tostringOf = tostring
local text = getmetatable(G).__tostring
T.check(text(chain):find("type = Tri", 1, true), "the text of a table form: %s", text(chain):sub(1, 80))
local strictWithoutTostring = {__index = function(_, k) error("undeclared global " .. tostringOf(k), 2) end}
local function hundredTexts()
  rawset(_G, "tostring", nil)
  setmetatable(_G, strictWithoutTostring)
  local ok, err
  for _ = 1, 100 do ok, err = pcall(text, chain) end
  setmetatable(_G, nil)
  rawset(_G, "tostring", tostringOf)
  collectgarbage()
  collectgarbage()
  return ok, err
end
local ok, err = hundredTexts()
T.check(not ok and tostringOf(err):find("failed to convert table to string", 1, true),
  "the text without the global tostring: %s", tostringOf(err):sub(1, 200))
before = T.peakKB()
hundredTexts()
hundredTexts()
after = T.peakKB()
if before and after and not os.getenv("ASAN_OPTIONS") then
  T.check(after - before < 3000, "200 refused texts raised the peak memory by %d kB", after - before)
end

-- Without the hostile __newindex the table is chopped in place: the couplings below 1e-3 go.
local plain = ResponseFunction.ToTable(ResponseFunction.New({{0, 1, 2}, {0.5, 1e-4}, type = "Tri", mu = 0}))
plain.Chop(1e-3)
T.check(#plain[1] == 2 and #plain[2] == 1 and plain[2][1] == 0.5, "chopped in place: %s", tostring(plain))
print("metamethods beside records ok")
