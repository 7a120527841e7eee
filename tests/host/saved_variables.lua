-- io.put and io.get: file names, exact source texts of the printer, round trips and refusals.
local root = os.tmpname()
os.remove(root)
assert(os.execute("mkdir -p '" .. root .. "'"))
local dir = root .. "/data"

local function readfile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local t = f:read("*a")
  f:close()
  return t
end

local function saved(value)
  SavedValue = value
  io.put(dir, "SavedValue")
  return readfile(dir .. "/^saved^value.Korvan"):sub(#"SavedValue = " + 1)
end

local function failure(f, text)
  local ok, message = pcall(f)
  assert(not ok, "expected a failure: " .. text)
  assert(tostring(message):find(text, 1, true), "message was: " .. tostring(message))
end

-- The file name, the exact content and the directory mode.
Psi = 3
io.put(dir, "Psi")
assert(readfile(dir .. "/^psi.Korvan") == "Psi = 3")
local mode = io.popen("stat -c %a '" .. dir .. "'"):read("*l")
assert(mode == "700", mode)
Psi = nil
io.get(dir, "Psi")
assert(Psi == 3)
io.put(dir, "Psi", "ASCII")
assert(readfile(dir .. "/^psi.Korvan") == "Psi = 3")

-- Printer cases: value and exact text.
local cases = {
  {0.0, "0"}, {-0.0, "0"}, {1e-310, "0"}, {2.5, "2.5"}, {1e15 + 0.2, "1000000000000000"},
  {12345.000000000002, "12345"}, {-2147483648.0, "-2147483648"}, {2147483647.0, "2147483647"},
  {0.1, "0.1"}, {1 / 3, "0.3333333333333333"}, {1e20, "1E+20"}, {2.5e-9, "2.5E-09"}, {-7, "-7"},
  {1 / 0, "1/0"}, {-1 / 0, "-1/0"}, {0 / 0, "0/0"},
  {true, "true"}, {false, "false"},
  {"a\"b\\c\nd\re", '"a\\"b\\\\c\\nd\\re"'}, {"x\0y\0" .. "1", '"x\\0y\\0001"'},
  {Complex.New(3, 1e-308), "3"}, {I, "( 0 + I * 1 )"}, {Complex.New(1, -2.5), "( 1 - I * 2.5 )"},
  {{}, "{  }"}, {{1, {2, 3}}, "{ 1 , \n  { 2 , 3 } }"}, {{1, 2, x = 3}, '{ 1 , 2 ,\n  [ "x" ] = 3 }'},
  {{x = 3}, '{ [ "x" ] = 3 }'}, {{[0] = 5}, "{ [ 0 ] = 5 }"}, {{[1.5] = 5}, "{ [ 1.5 ] = 5 }"},
}
for k, case in ipairs(cases) do
  local text = saved(case[1])
  assert(text == case[2], "case " .. k .. ": " .. text)
end
-- A key beyond the border goes to the traversal part.
local sparse = {1, 2}
sparse[10] = 4
assert(saved(sparse) == "{ 1 , 2 ,\n  [ 10 ] = 4 }", saved(sparse))
-- A metatable is not saved.
assert(saved(setmetatable({7}, {__index = {}})) == "{ 7 }")

-- Round trips of strings with every escape, non-finite numbers and nested tables.
local text = "q\"b\\n\nr\r\0" .. "0z\0"
local function roundtrip(value)
  RoundTrip = value
  io.put(dir, "RoundTrip")
  RoundTrip = nil
  io.get(dir, "RoundTrip")
  return RoundTrip
end
assert(roundtrip(text) == text)
local back = roundtrip({1 / 0, -1 / 0, 0 / 0, {a = {"b"}}})
assert(back[1] == 1 / 0 and back[2] == -1 / 0 and back[3] ~= back[3] and back[4].a[1] == "b")
local z = roundtrip(Complex.New(0.25, -1e-3))
assert(Complex.Re(z) == 0.25 and Complex.Im(z) == -1e-3)

-- The complete operator and wave-function examples.
local Op = NewOperator(2, 0, {{0, -1, 0.5}}, {{"Name", "Op"}, {"NBitsKey", {8, 8}}})
assert(saved(Op) == 'NewOperator( 2, 0,{\n {    0,-   1, 5.000000000000000E-01 }},\n{{"Name","Op"},{"NBitsKey",{8,8}}})',
       saved(Op))
local psi = NewWavefunction(2, 0, {{"10", 0.6}, {"01", 0.8}}, {{"Name", "psi"}, {"NBitsKey", 16}})
assert(saved(psi) == 'NewWavefunction( 2, 0,{\n{"10", 6.000000000000000E-01},\n{"01", 8.000000000000000E-01}},\n' ..
       '{{"Name","psi"},{"NBitsKey",16}})', saved(psi))

-- An operator with a complex block and two restriction groups: saving it again gives the same text.
local R = NewOperator(3, 0, {{2, -1, 0.5}, {0, Complex.New(0.5, -0.25)}, {1.5}},
                      {{"Name", "R"}, {"Restrictions", {3, 0, {"110", 0, 1}, {"001", 1, 1}}}})
local first = saved(R)
assert(first:find('{"Restrictions",{ 3, 0, {"110",0,1}, {"001",1,1}}}})', 1, true), first)
assert(first:find(" {     0, 5.000000000000000E-01 - I * 2.500000000000000E-01 }", 1, true), first)
local R2 = roundtrip(R)
assert(saved(R2) == first)

-- Restriction groups that no determinant meets (least count above the largest, or above the modes
-- of the mask) are valid: a file holding them loads, keeps them, and the operator gives nothing.
local emptyGroups = 'NewOperator( 4, 0,{\n {    0,-   0, 1.000000000000000E+00 }},\n{{"Name","E"},{"NBitsKey",{8,8}}, '
  .. '{"Restrictions",{ 4, 0, {"1111",3,2}, {"0110",3,3}}}})'
do
  local f = assert(io.open(dir .. "/^empty^groups.Korvan", "w"))
  f:write("EmptyGroups = " .. emptyGroups)
  f:close()
end
io.get(dir, "EmptyGroups")
assert(saved(EmptyGroups) == emptyGroups, saved(EmptyGroups))
assert((EmptyGroups * NewWavefunction(4, 0, {{"1000", 1}})).N == 0)
local assigned = NewOperator(4, 0, {{0, -0, 1}})
assigned.Restrictions = {4, 0, {"1111", 3, 2}}
assert(saved(assigned):find('{"Restrictions",{ 4, 0, {"1111",3,2}}}})', 1, true), saved(assigned))

-- A complex wave function.
local c = NewWavefunction(3, 0, {{"110", Complex.New(0.6, -0.8)}, {"011", 0.5}})
local c2 = roundtrip(c)
assert(saved(c2) == saved(c))
assert(saved(c):find('{"110", 6.000000000000000E-01 - I *  8.000000000000000E-01}', 1, true), saved(c))

-- Spectra: grid, name, pole range, width, integral and resonant energy survive; no empty name.
local function points(f)
  local t = {}
  for k = 0, 4 do t[#t + 1] = {-1 + 0.5 * k, f(k)} end
  return t
end
local sa = points(function(k) return Complex.New(k / 4, -k) end)
sa.Name = "first"; sa.Integral = 4; sa.EminPole = -0.5; sa.EmaxPole = 0.5; sa.Gamma = 0.1; sa.ResonantEnergy = 1.25
local sb = points(function(k) return 2 * k end)
local S = Spectra.FromTable({sa, sb})
local stext = saved(S)
assert(stext:sub(1, 20) == "Spectra.FromTable({\n", stext)
assert(stext:find('{-1.500000000000000E+00', 1, true) == nil)
assert(stext:find("{-1.000000000000000E+00, 0.000000000000000E+00 + I *  0.000000000000000E+00},", 1, true), stext)
assert(select(2, stext:gsub('%["Name"%]', "")) == 1)
assert(select(2, stext:gsub('%["ResonantEnergy"%]', "")) == 1)
local S2 = roundtrip(S)
assert(saved(S2) == stext)
assert(S2.ResonantEnergy[1] == 1.25 and S2.Integral[1] == 4 and S2.Gamma[1] == 0.1)
local T1, T2 = Spectra.ToTable(S), Spectra.ToTable(S2)
for k = 1, 5 do
  assert(T1[1][k][1] == T2[1][k][1])
  assert(Complex.Re(T1[1][k][2]) == Complex.Re(T2[1][k][2]) and Complex.Im(T1[1][k][2]) == Complex.Im(T2[1][k][2]))
end

-- A sum of spectra below zero keeps its sign through the saved form: a later sum with the copy adds
-- to the sum, not to its size (-2 + 3 is 1; the copy without its sign gave 5).
do
  local one = Spectra.FromTable({{{0, Complex.New(0, -1)}, {1, 0}, {2, 0}, Integral = 2}})
  local other = Spectra.FromTable({{{0, 0}, {1, Complex.New(0, -1)}, {2, 0}, Integral = 3}})
  local difference = 0 * other - one
  local text = saved(difference)
  assert(text:find('["Integral"]= 2.000000000000000E+00,["IntegralSign"]=-1.000000000000000E+00}', 1, true), text)
  assert(not saved(one):find("IntegralSign", 1, true))
  local copy = roundtrip(difference)
  assert(saved(copy) == text)
  local function near(x, y) return math.abs(x - y) < 1e-12 end
  assert(near(copy.Integral[1], 2) and near((copy + other).Integral[1], 1) and near((difference + other).Integral[1], 1),
         (copy + other).Integral[1])
end

-- A spectrum holding NaN points (the quotient of two spectra where both are 0) reads back.
do
  local edge = Spectra.FromTable({{{0, 0}, {1, Complex.New(1, -1)}, {2, 0}}})
  local ratio = edge / edge
  local back = roundtrip(ratio)
  assert(saved(back) == saved(ratio), saved(back))
  local t = Spectra.ToTable(back)[1]
  assert(Complex.Re(t[1][2]) ~= Complex.Re(t[1][2]) and Complex.Re(t[2][2]) == 1 and Complex.Im(t[2][2]) == 0)
end

-- Response functions cannot be saved yet.
if ResponseFunctionMeta then
  failure(function() saved({setmetatable({}, ResponseFunctionMeta)}) end, "response functions cannot be saved yet")
end

-- Refusals: names, types, values.
for _, name in ipairs({"1x", "a.b", "a b", ""}) do
  failure(function() io.put(dir, name) end, "is not a valid token for a variable name")
  failure(function() io.get(dir, name) end, "is not a valid token for a variable name")
end
for _, name in ipairs({"_", "x_1", "end"}) do
  _G[name] = 1
  io.put(dir, name)
end
failure(function() io.put(dir, string.rep("A", 101)) end, "too long")
failure(function() io.put(dir) end, "io.put caled with 1 arguments")
failure(function() io.put(dir, "Psi", "ASCII", 4) end, "io.put caled with 4 arguments")
Psi = 3
failure(function() io.put(root .. "/new", "Psi", "ascii") end, "new file of unrecognized type ascii")
failure(function() io.put(root .. "/new", "Psi", "hdf5") end, "hdf5 file format not finished")
assert(readfile(root .. "/new") == nil and os.rename(root .. "/new", root .. "/new") == nil)
failure(function() io.put(dir, "Psi", "ascii") end, "of indecated type ascii, but file is of type ASCII on disk")
failure(function() io.put(dir, "Psi", "hdf5") end, "of indecated type hdf5")
failure(function() io.put(dir .. "/^psi.Korvan", "Psi") end, "for writing with put, but filetype not recognized")
failure(function() io.get(dir .. "/^psi.Korvan", "Psi") end, "for reading with get, but filetype not recognized")
failure(function() io.get(root .. "/missing", "Psi") end, "but file does not excists")
failure(function() io.get(dir, "NeverSaved") end, "cannot open")

-- A refused value leaves an earlier save intact.
Psi = {1, {print}}
failure(function() io.put(dir, "Psi") end, "Error in LuaASCIIStreamPrint unrecognized type of function")
assert(readfile(dir .. "/^psi.Korvan") == "Psi = 3")
local loop = {1}
loop[2] = {loop}
Psi = loop
failure(function() io.put(dir, "Psi") end, "table contains itself")
local deep = {}
for k = 1, 200000 do deep = {deep} end
failure(function() saved(deep) end, "tables nested too deeply")
local fine = 7
for k = 1, 180 do fine = {fine} end
assert(roundtrip(fine) ~= nil)
failure(function() saved({fine}) end, "tables nested too deeply")
local shared = {5}
assert(saved({shared, shared}) == "{ { 5 } , \n  { 5 } }")
failure(function() saved(coroutine.create(print)) end, "unrecognized type of thread")
failure(function() saved(io.stdout) end, "unrecognized type of user data")

-- A folder that cannot be made fails the save: its parent missing, or the empty name, whose
-- path "/Nameless.Korvan" used to put the save into the root of the file system.
Nameless = 5
failure(function() io.put(root .. "/no/such", "Nameless") end, "io.put failed")
local rootFile = io.open("/^nameless.Korvan", "rb")
if rootFile then rootFile:close() end
if not rootFile then
  failure(function() io.put("", "Nameless") end, "io.put failed")
  assert(io.open("/^nameless.Korvan", "rb") == nil, "a save in the root of the file system")
end

-- An undefined variable only warns, even with a bad type or a missing directory.
Undefined = nil
io.put(root .. "/nowhere", "Undefined", "hdf5")
assert(os.rename(root .. "/nowhere", root .. "/nowhere") == nil)

-- A file whose chunk returns a value runs and then fails.
local f = io.open(dir .. "/^returns.Korvan", "w")
f:write("Returns = 9 return 1")
f:close()
failure(function() io.get(dir, "Returns") end, "io.get failed")
assert(Returns == 9)

-- A save cut short at every byte is refused, never read as a shorter value: an empty file, or one
-- cut right after a name ("Cut = tru", "Cut = NewOperator"), used to assign nothing, nil or a
-- function. (A number cut inside its digits stays a valid shorter number: the form has no end mark.)
local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end
local cutValues = {
  true, false, "ab", {1, {2, 3}, x = "y"}, Complex.New(1, -2.5),
  NewOperator(2, 0, {{0, -1, 0.5}}), NewWavefunction(2, 0, {{"10", 0.5}}),
}
local cutPath = dir .. "/^cut.Korvan"
for k, value in ipairs(cutValues) do
  local whole = saved(value)
  local full = "Cut = " .. whole
  for length = 0, #full - 1 do
    write(cutPath, full:sub(1, length))
    Cut = "before"
    local ok = pcall(io.get, dir, "Cut")
    assert(not ok, string.format("value %d cut to %d bytes read as %s", k, length, tostring(Cut)))
  end
  write(cutPath, full)
  io.get(dir, "Cut")
  SavedValue = Cut
  io.put(dir, "SavedValue")
  assert(readfile(dir .. "/^saved^value.Korvan") == "SavedValue = " .. whole, "value " .. k)
end
write(cutPath, " \n\t")
failure(function() io.get(dir, "Cut") end, "Error in io.get: the saved file " .. cutPath .. " is empty")
write(cutPath, "Cut = NewOperator")
failure(function() io.get(dir, "Cut") end, 'ends after "NewOperator", it was cut short')
-- Files that are not saves of this name, and names that are values, still run as they stand.
-- So do saves of a name the printer writes whole, and names written by hand.
for _, case in ipairs({{"Cut = nil", nil}, {"Cut = true", true}, {"Other = tru Cut = 5", 5},
                       {"Cut = math.pi", math.pi}, {"Cut = Psi", Psi}, {"Cut = Some_Variable_Of_TightBinding_Type", nil},
                       {"Cut = NewOperatorCount\n", 17}}) do
  NewOperatorCount = 17
  write(cutPath, case[1])
  Cut = "before"
  io.get(dir, "Cut")
  assert(Cut == case[2], case[1])
end
-- A tight-binding model saves as the printer's stand-in word, which reads back as that global.
local I2 = {{1, 0}, {0, 1}}
Cut = ResponseFunction.ToTightBinding(ResponseFunction.New({{I2, {{0, 0.2}, {0.2, 1}}}, {{{0.5, 0}, {0, 0.5}}},
  type = "Tri", mu = 0}))
io.put(dir, "Cut")
assert(readfile(cutPath) == "Cut = Some_Variable_Of_TightBinding_Type", readfile(cutPath))
io.get(dir, "Cut")
assert(Cut == nil)
-- A device or a pipe in place of the saved file is refused (a pipe was waited on for ever).
os.remove(cutPath)
assert(os.execute("ln -s /dev/zero '" .. cutPath .. "'"))
failure(function() io.get(dir, "Cut") end, "Error in io.get: " .. cutPath .. " is not a regular file")
os.remove(cutPath)
if os.execute("mkfifo '" .. cutPath .. "' 2>/dev/null") then
  failure(function() io.get(dir, "Cut") end, "is not a regular file")
end

os.execute("rm -rf '" .. root .. "'")
print("saved variables ok")
