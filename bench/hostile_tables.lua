-- Native functions called with valid tables that carry a metatable whose every metamethod raises
-- (not a test; run with korvan bench/hostile_tables.lua). A native function that holds records of
-- its own must not run script code that can jump out over them: each call is made plainly and
-- then with every table argument (and every table inside one) given the hostile metatable; a
-- metamethod that the second call consulted is reported with the function's name, and so is a
-- call whose outcome differed from the plain call's.
Verbosity(0)
local typeOrder = {"Operator", "Wavefunction", "Matrix", "MatrixRow", "Complex", "ResponseFunction", "ResponseTable",
  "Spectra", "Tensor", "Interpolating", "Gaussian", "BitMap", "Graphics", "SparseMatrix", "CSRMatrix", "TightBinding"}
local function makers()
  local M = {}
  M.Operator = function() return NewOperator("Number", 2, 0, 0) end
  M.Wavefunction = function() return NewWavefunction(2, 0, {{"10", 1}}) end
  M.Matrix = function() return Matrix.New({{1, 2}, {3, 4}}) end
  M.MatrixRow = function() return Matrix.New({{1, 2}, {3, 4}})[1] end
  M.Complex = function() return Complex.New(1, 2) end
  M.ResponseFunction = function()
    return ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})
  end
  M.ResponseTable = function()
    return ResponseFunction.ToTable(ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0}))
  end
  M.Spectra = function()
    local G = ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})
    return ResponseFunction.ToSpectra(G, {{"Emin", -2}, {"Emax", 2}, {"NE", 9}, {"GammaL", 0.1}})
  end
  M.Tensor = function() return Tensor.Zero(2, 2, {{"Userdata", true}}) end
  M.Interpolating = function() return InterpolatingFunction.Spline({0, 1, 2, 3}, {0, 1, 4, 9}) end
  M.Gaussian = function() return GaussianRadialFunction.NewGaussianRadialFunction(0, {1.0, 0.2}, {0.5, 0.5}) end
  M.BitMap = function() return BitMap.New(2, 2) end
  M.Graphics = function() return Graphics.New() end
  M.SparseMatrix = function() return Dovan.MatrixToSparseMatrix(Matrix.New({{1, 0}, {0, 2}})) end
  M.CSRMatrix = function() return Tobrek.OperatorToCSRMatrix(NewOperator("Number", 2, 0, 0),
      NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})) end
  M.TightBinding = function()
    return TightBinding.New({Name = "t", Cell = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      Atoms = {{"A", {0, 0, 0}, {{"s", {"0"}}}}}, Hopping = {{"A.s", "A.s", {1, 0, 0}, {{-1}}}}})
  end
  return M
end
local typeOrder = {"Operator", "Wavefunction", "Matrix", "MatrixRow", "Complex", "ResponseFunction", "ResponseTable", "Spectra",
  "Tensor", "Interpolating", "Gaussian", "BitMap", "Graphics", "SparseMatrix", "CSRMatrix", "TightBinding"}

local function seeds(inst)
  local H = NewOperator("Number", 2, {0, 1}, {0, 1}, {0.2, 1.1}) + NewOperator(2, 0, {{0, -1, 0.4}, {1, -0, 0.4}})
  local T = NewOperator("Cr", 2, 0)
  local psi = NewWavefunction(2, 0, {{"00", 1}})
  local one = NewWavefunction(2, 0, {{"10", 1}})
  local rho = Matrix.New({{1, 0}, {0, 0}})
  local opts = {{"NE", 10}, {"Emin", -2}, {"Emax", 2}}
  local ropts = {{"NE1", 6}, {"NE2", 6}, {"Emin1", -2}, {"Emax1", 2}, {"Emin2", -2}, {"Emax2", 2}}
  return {
    CreateSpectra = {H, T, psi, opts},
    CreateResonantSpectra = {H, H, T, T, psi, ropts},
    CreateFluorescenceYield = {H, T, T, psi, opts},
    ["Tobrek.ResonantSpectrum"] = {H, H, T, T, psi, {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, ropts},
    Eigensystem = {H, {2, 0, {"11", 1, 1}}, 1},
    Braket = {one, H, one},
    BraketDiagonal = {one, H, one},
    OperatorToMatrix = {H, {one, NewWavefunction(2, 0, {{"01", 1}})}},
    DensityMatrix = {one, {0, 1}},
    MeanFieldOperator = {H, rho},
    PartialMeanFieldOperator = {H, {{1, 0}, {0, 0}}, {0}},
    MeanFieldGroundState = {H, rho, 0.1},
    PartialOperator = {H, {0}, "include"},
    Rotate = {H, {{0, 1}, {1, 0}}},
    Expand = {one, {0}},
    DeterminantString = {2, {0}},
    IndexToBitMask = {2, {0, 1}},
    NewWavefunction = {2, 0, {{"10", 1}}},
    ["Matrix.Eigensystem"] = {rho},
    ["Matrix.Sub"] = {rho, 1, 1},
    ["Matrix.Expand"] = {rho, 3},
    BlockBandDiagonalize = {rho, 1},
    ["Tobrek.CSRTridiagonalize"] = {inst.CSRMatrix, one, T, 2, NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})},
    ["ResponseFunction.ToSpectra"] = {inst.ResponseFunction, opts},
    ["Tensor.Zero"] = {2, {2, 3}},
    ["Tensor.Identity"] = {2, 2},
    Orthonormalize = {{one, psi}},
    ["io.put"] = {".", "x"},
    ThreeJSymbol = {{1, 0}, {1, 0}, {2, 0}},
    SphericalHarmonicC = {2, 1, 0.3, 0.4},
    GetSlaterIntegrals = {{"1s"}, {inst.Interpolating}},
    YtoKMatrix = {{"d"}},
    ["InterpolatingFunction.Spline"] = {{0, 1, 2, 3}, {0, 1, 4, 9}},
    ["GaussianRadialFunction.NewGaussianRadialFunction"] = {0, {1.0, 0.2}, {0.5, 0.5}},
    ["Tobrek.AtomicHartreeFock"] = {"H", {{"Precision", 1e-4}}},
    -- The forms of NewOperator, each as a function of its own (the form's name stays argument 1).
    ["NewOperator/plain"] = {2, 0, {{0, -1, 0.5}, {1, -0, 0.5}}},
    ["NewOperator/Number"] = {"Number", 2, 0, 1},
    ["NewOperator/NumberLists"] = {"Number", 2, {0, 1}, {0, 1}, {1, 2}},
    ["NewOperator/Cr"] = {"Cr", 2, 0}, ["NewOperator/An"] = {"An", 4, 2},
    ["NewOperator/CrAn"] = {"CrAn", 4, {1, 2}, {1, 0}, {1, 0.5}},
    ["NewOperator/I"] = {"I", 1}, ["NewOperator/1"] = {"1", 3},
    ["NewOperator/Sz"] = {"Sz", 6, {0, 2, 4}, {1, 3, 5}}, ["NewOperator/Lz"] = {"Lz", 6, {0, 2, 4}, {1, 3, 5}},
    ["NewOperator/Lplus"] = {"Lplus", 6, {0, 2, 4}, {1, 3, 5}},
    ["NewOperator/ldots"] = {"ldots", 6, {0, 2, 4}, {1, 3, 5}},
    ["NewOperator/Qxy"] = {"Qxy", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}},
    ["NewOperator/U"] = {"U", 6, {0, 2, 4}, {1, 3, 5}, {7.3, 9.8}},
    ["NewOperator/CF"] = {"CF", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, PotentialExpandedOnClm("Oh", 2, {0.6, -0.4})},
    ["NewOperator/Coulomb"] = {"Coulomb", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {0.7, 9.8, 4.41}, {{"basis", "Z"}}},
    ["NewOperator/HOGrid"] = {"HOGrid", 1.5, 1}, ["NewOperator/HOSW"] = {"HOSW", 2, 1},
  }
end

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
