-- The metatables of the table forms (ResponseFunctionMeta, MatrixMeta, MatrixRowMeta, TensorMeta)
-- are globals, so a script can call their functions itself with any value where the table goes.
-- Every such call either returns or raises a clear error; none may take the value for a table
-- unchecked (a raw read of a number ended the process).
local T = require "testing"

local chain = ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})
local chainTable = ResponseFunction.ToTable(chain)
local others = {
  {"a number", 1}, {"a text", "Chop"}, {"nil", nil}, {"false", false}, {"a function", print},
  {"an operator", NewOperator("Number", 2, 0, 0)}, {"a complex number", Complex.New(1, 2)},
  {"a coroutine", coroutine.create(function() end)},
}

-- Every function of every library metatable, with each value of another type first and a key
-- or a number second.
local libraries = {"ResponseFunctionMeta", "MatrixMeta", "MatrixRowMeta", "TensorMeta"}
for _, library in ipairs(libraries) do
  local names = {}
  for name, f in pairs(_G[library]) do
    if type(f) == "function" then names[#names + 1] = name end
  end
  table.sort(names)
  T.check(#names > 0, "%s holds no functions", library)
  for _, name in ipairs(names) do
    for _, other in ipairs(others) do
      for _, second in ipairs({"Chop", "x", 1, 2.5}) do
        local ok, message = pcall(_G[library][name], other[2], second)
        T.check(ok or type(message) == "string", "%s.%s(%s, %s): the error is no text", library, name, other[1],
                tostring(second))
      end
    end
  end
end

-- The index of the table form refuses what is no table, naming the function, for every key.
for _, key in ipairs({"Chop", "type", 1}) do
  for _, other in ipairs(others) do
    if type(other[2]) ~= "table" then
      T.failsWith(ResponseFunctionMeta.__index, "bad argument #1 to 'ResponseFunctionMeta.__index' (table expected, got",
                  other[2], key)
    end
  end
end

-- The table form itself still reads its fields and chops.
T.check(ResponseFunctionMeta.__index(chainTable, "absent") == nil, "a key absent from the table reads nil")
T.check(chainTable.type == "Tri", "the type of the table form: %s", tostring(chainTable.type))
T.check(type(chainTable.Chop) == "function", "the table form hands out Chop")
chainTable.Chop(1e-12)
T.check(chainTable.type == "Tri", "the table form after Chop: %s", tostring(chainTable.type))

-- The Chop methods of both forms name themselves in their argument errors (they said '?').
T.fails(chain.Chop, "bad argument #1 to 'ResponseFunction_Type.Chop' (number expected, got string)", "x")
T.fails(chainTable.Chop, "bad argument #1 to 'ResponseFunctionMeta.Chop' (number expected, got boolean)", true)
