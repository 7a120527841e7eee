-- The script types' small instances and the valid argument lists of the main functions, shared by
-- the sweeps of native functions (native_sweep.lua, hostile_tables.lua); loaded with dofile.
local shared = {}

-- ---- the script types: a small instance of each ------------------------------------------------
function shared.makers()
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
shared.typeOrder = {"Operator", "Wavefunction", "Matrix", "MatrixRow", "Complex", "ResponseFunction", "ResponseTable", "Spectra",
  "Tensor", "Interpolating", "Gaussian", "BitMap", "Graphics", "SparseMatrix", "CSRMatrix", "TightBinding"}

-- Valid argument lists of the main functions, written out (the search below finds short ones
-- only): the odd values then reach every position of these.
function shared.seeds(inst)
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
return shared
