-- A plain table that carries the metatable of a script type (setmetatable({}, getmetatable(op)))
-- is collected through the type's __gc: it owns nothing, so the collector passes over it quietly,
-- wherever it runs (in the script, inside a native function's allocations), and the values of the
-- type around it stay whole.
local T = require "testing"

local r, y = {}, {}
for i = 0, 20 do
  r[#r + 1] = 0.2 * i
  y[#r] = r[#r] * math.exp(-r[#r])
end
local H = NewOperator("Number", 2, {0, 1}, {0, 1}, {1, 2}) + NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local psi = NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})
local G = ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})
local makers = {
  operator = function() return NewOperator("Number", 2, 0, 0) end,
  ["wave function"] = function() return NewWavefunction(2, 0, {{"10", 1}}) end,
  matrix = function() return Matrix.New({{1, 2}, {3, 4}}) end,
  ["response function"] = function() return ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0}) end,
  spectra = function() return ResponseFunction.ToSpectra(G, {{"Emin", -2}, {"Emax", 2}, {"NE", 9}, {"GammaL", 0.1}}) end,
  tensor = function() return Tensor.Zero(2, 2, {{"Userdata", true}}) end,
  ["interpolating function"] = function() return InterpolatingFunction.Spline(r, y) end,
  ["Gaussian radial function"] = function() return GaussianRadialFunction.NewGaussianRadialFunction(0, 1, 2) end,
  ["sparse matrix"] = function() return Dovan.MatrixToSparseMatrix(Matrix.New({{1, 0}, {0, 2}})) end,
  ["CSR matrix"] = function() return Tobrek.OperatorToCSRMatrix(H, psi) end,
}
local names = {}
for name in pairs(makers) do names[#names + 1] = name end
table.sort(names)

-- Work that allocates Lua values inside native functions, so that collections run there.
local function work()
  local E = Eigensystem(H, {2, 0, {"11", 1, 1}}, 2)
  local t = Matrix.ToTable(Matrix.Identity(30))
  return #E + #t
end

for _, name in ipairs(names) do
  local value = makers[name]()
  local mt = getmetatable(value)
  T.check(type(mt) == "table" and mt.__gc ~= nil, "%s: a metatable with __gc", name)
  local ok, message = pcall(function()
    collectgarbage("stop")
    for _ = 1, 500 do setmetatable({}, mt) end
    collectgarbage("restart")
    local total = 0
    for _ = 1, 20 do total = total + work() end
    collectgarbage()
    collectgarbage()
    return total
  end)
  T.check(ok and message == 20 * 32, "%s: tables carrying its metatable collected: %s", name, tostring(message))
  -- The value whose metatable was borrowed, and new values of the type, are untouched.
  T.check(tostring(value) == tostring(value) and getmetatable(makers[name]()) == mt, "%s: values stay whole", name)
  -- Called by the script on a table, __gc releases nothing.
  T.check(pcall(mt.__gc, {}), "%s: __gc of a table", name)
end

-- Through the debug library a userdata could be given another metatable: a file handle given the
-- operator's was released as an operator by the collector (a free of the file's pointers), a
-- matrix given it was read as one. A userdata keeps its type's metatable; tables and the
-- metatable a userdata already has pass as before.
local opMeta, matrixMeta = getmetatable(H), getmetatable(Matrix.New({{1}}))
local file = io.tmpfile()
local M = Matrix.New({{1, 2}, {3, 4}})
local swaps = {
  {"a file handle given the operator's metatable", file, opMeta, "FILE*"},
  {"a file handle given none", file, nil, "FILE*"},
  {"a matrix given the operator's metatable", M, opMeta, "Matrix_Type"},
  {"an operator given the matrix's metatable", H, matrixMeta, "Operator_Type"},
  {"an operator given a table of its own", H, {}, "Operator_Type"},
  {"an operator given none", H, nil, "Operator_Type"},
  {"a wave function given the file's metatable", psi, getmetatable(file), "Wavefunction_Type"},
}
for _, c in ipairs(swaps) do
  local what, value, meta, typeName = c[1], c[2], c[3], c[4]
  local before = getmetatable(value)
  T.failsWith(function() debug.setmetatable(value, meta) end, "Error in debug.setmetatable: a userdata of type " .. typeName)
  T.check(getmetatable(value) == before, "%s: the metatable stays", what)
end
T.check(debug.setmetatable(H, opMeta) == H and debug.setmetatable(file, getmetatable(file)) == file,
  "a userdata given the metatable it has")
local t = {}
T.check(debug.setmetatable(t, opMeta) == t and getmetatable(t) == opMeta, "a table takes any metatable")
T.check(debug.setmetatable(t, nil) == t and getmetatable(t) == nil, "a table gives its metatable up")
file:write("still a file")
file:seek("set")
T.check(file:read("*a") == "still a file", "the file still reads and writes")
T.check(Matrix.ToTable(M)[2][1] == 3, "the matrix is still a matrix")
collectgarbage()
collectgarbage()

-- The operators and states still compute after all of that: the two levels of the hopping model.
local E = Eigensystem(H, {2, 0, {"11", 1, 1}}, 2)
local e1, e2 = E[1] * H * E[1], E[2] * H * E[2]
T.near(math.min(e1, e2), 1.5 - math.sqrt(0.5), 1e-12, "lower level")
T.near(math.max(e1, e2), 1.5 + math.sqrt(0.5), 1e-12, "upper level")
print("borrowed_metatables ok")
