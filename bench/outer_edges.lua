-- Odd and bad arguments of the outer layers (not a test): radial functions and their arithmetic,
-- Slater and multipole integrals, the atomic Hartree-Fock solver and its tools, orbital names and
-- rotation matrices, the H0 operator, real-space densities and isosurfaces, the ORCA reader, tight
-- binding values and the ligand field. Run by option_edges.sh (give it this file as its third
-- argument), one case per process so that a crash or a hang shows:
--   korvan outer_edges.lua list     prints the case names
--   korvan outer_edges.lua NAME     runs one case in a protected call and prints one line
--   ERROR <message>   the call refused (right when it names the function)
--   OK <what>         the call returned; <what> agrees with the closed form of the case
--   WRONG <what>      the call returned something the closed form contradicts
-- Closed forms: hydrogen 1s P(r) = 2 r e^-r (norm 1, <r> = 3/2, <1/r> = 1, F0(1s,1s) = 5/8,
-- <j0(qr)> = 16/(4 + q^2)^2), hydrogen in a box of radius 2 (E = -1/8), free hydrogen levels
-- -1/(2 n^2), full shells in real space (2(2l+1)/(4 pi) for u(r) = r), kinetic <1s|T|1s> = 1/2.
Verbosity(0)
args = args or {}
local nan, inf = 0 / 0, 1 / 0
local IF, GRF = InterpolatingFunction, GaussianRadialFunction

local function finite(x) return type(x) == "number" and x == x and x ~= inf and x ~= -inf end
local function close(a, b, tol) return finite(a) and math.abs(a - b) <= (tol or 1e-9) * (1 + math.abs(b)) end
local function show(x) return type(x) == "number" and string.format("%.10g", x) or tostring(x) end

local cases, order = {}, {}
local function case(name, f) cases[name] = f; order[#order + 1] = name end
-- A case that is right when it is refused, or when it returns `want` (within tol).
local function near(name, f, want, tol)
  case(name, function()
    local v = f()
    if close(v, want, tol) then return "OK " .. show(v) end
    return "WRONG " .. show(v) .. ", expected " .. show(want)
  end)
end
-- A case that must be refused: returning anything is wrong.
local function refused(name, f)
  case(name, function() return "WRONG returned " .. show(f()) end)
end

-- ---- Radial functions ----------------------------------------------------------------------------
local function hydrogen1s(step, count)
  local r, p = {}, {}
  for i = 0, count do r[#r + 1] = i * step; p[#p + 1] = 2 * (i * step) * math.exp(-i * step) end
  return IF.Spline(r, p), r, p
end
local P1s, r1s, p1s = hydrogen1s(0.05, 800)
local ramp = IF.Spline({0, 1, 2, 3}, {0, 1, 4, 9})
near("Integrate P^2 (norm)", function() return IF.Integrate(P1s * P1s) end, 1, 1e-4)
near("Integrate reversed limits", function() return IF.Integrate(IF.Spline({0, 1, 2, 3}, {0, 1, 2, 3}), 2, 0) end, -2)
refused("Integrate limits outside", function() return IF.Integrate(ramp, -1, 5) end)
refused("Integrate limit nan", function() return IF.Integrate(ramp, nan, 1) end)
refused("Spline one point", function() return IF.Spline({1}, {2}) end)
refused("Spline empty", function() return IF.Spline({}, {}) end)
refused("Spline lengths differ", function() return IF.Spline({1, 2, 3}, {2, 3}) end)
refused("Spline repeated x", function() return IF.Spline({1, 1, 3}, {2, 3, 4}) end)
refused("Spline nan y", function() return IF.Spline({0, 1, 2}, {0, nan, 1}) end)
refused("Spline end slope nan", function() return IF.Spline({0, 1, 2}, {0, 1, 1}, nan, 0) end)
near("Spline unsorted points", function() return IF.Spline({3, 1, 2}, {9, 1, 4})(2) end, 4)
near("Spline 200000 points", function()
  local x, y = {}, {}
  for i = 1, 200000 do x[i] = i; y[i] = math.sin(i) end
  return IF.Spline(x, y)(1000)
end, math.sin(1000), 1e-12)
refused("BSpline degree 0", function() return IF.BSpline({0, 1, 2, 3}, {0, 1, 2, 3}, 0) end)
refused("BSpline degree 2.5", function() return IF.BSpline({0, 1, 2, 3}, {0, 1, 2, 3}, 2.5) end)
refused("BSpline degree above the points", function() return IF.BSpline({0, 1, 2, 3}, {0, 1, 2, 3}, 9) end)
refused("BSpline repeated x", function() return IF.BSpline({0, 1, 1, 2}, {0, 1, 2, 3}, 1) end)
near("BSpline cubic of x^3", function() return IF.BSpline({0, 1, 2, 3}, {0, 1, 8, 27}, 3)(1.5) end, 3.375, 1e-12)
near("BSpline integral of x^3", function() return IF.Integrate(IF.BSpline({0, 1, 2, 3}, {0, 1, 8, 27}, 3)) end, 20.25, 1e-12)
refused("HermiteCSpline lengths differ", function() return IF.HermiteCSpline({0, 1}, {0, 1}, {0}) end)
refused("HermiteCSpline one point", function() return IF.HermiteCSpline({0}, {0}, {0}) end)
case("value outside the grid", function() local v = ramp(4); return v ~= v and "OK NaN" or "WRONG " .. show(v) end)
-- Products, quotients, powers and compositions are fitted anew: one sample that is no number
-- would make the whole function NaN.
refused("product on grids of different extent", function() return IF.Integrate(P1s * hydrogen1s(0.15, 100)) end)
refused("quotient by a function zero at a point", function() return (ramp / ramp)(1) end)
refused("composition leaving the grid", function() return (ramp .. ramp)(0.5) end)
refused("fractional power of a negative function", function() return (IF.Spline({0, 1}, {-1, -1}) ^ 0.5)(0.5) end)
refused("power -1 of a zero", function() return (ramp ^ -1)(1) end)
near("composition inside the grid", function() return (ramp .. IF.Spline({0, 3}, {0, 1.5}))(1) end, ramp(0.5), 1e-12)
near("sum on grids of different extent", function() return (P1s + hydrogen1s(0.15, 100))(1) end, 4 * math.exp(-1), 1e-6)
refused("function plus number", function() return ramp + 1 end)
-- A Hermite spline's slopes are local: its arithmetic keeps the samples that are no number, and
-- the result is right away from them.
local H1s, Hshort = IF.HermiteCSpline(r1s, p1s), IF.HermiteCSpline(select(2, hydrogen1s(0.15, 100)), select(3, hydrogen1s(0.15, 100)))
near("Hermite product on grids of different extent", function() return IF.Integrate(H1s * Hshort, 0, 14) end, 1, 1e-3)
near("Hermite quotient P / r", function() return (H1s / IF.HermiteCSpline(r1s, r1s))(1) end, 2 * math.exp(-1), 1e-6)

-- ---- Gaussian radial functions -------------------------------------------------------------------
refused("Gaussian l fractional", function() return GRF.NewGaussianRadialFunction(0.5, {1}, {1}) end)
refused("Gaussian l negative", function() return GRF.NewGaussianRadialFunction(-1, {1}, {1}) end)
refused("Gaussian lengths differ", function() return GRF.NewGaussianRadialFunction(0, {1, 2}, {1}) end)
near("Gaussian no primitives", function() return GRF.NewGaussianRadialFunction(0, {}, {})(1) end, 0)
refused("Gaussian index beyond", function() return GRF.NewGaussianRadialFunction(0, {1}, {1})[5] end)
refused("Gaussian on one radius", function() return GRF.ToInterpolationTimesR(GRF.NewGaussianRadialFunction(0, {1}, {1}), {1}) end)
refused("Gaussian on a falling grid", function() return GRF.ToInterpolationTimesR(GRF.NewGaussianRadialFunction(0, {1}, {1}), {0, 2, 1}) end)
refused("Gaussian sum of two l", function()
  return GRF.NewGaussianRadialFunction(0, {1}, {1}) + GRF.NewGaussianRadialFunction(1, {1}, {1})
end)

-- ---- Radial integrals ----------------------------------------------------------------------------
near("F0(1s,1s) of hydrogen", function() return GetSlaterIntegrals({"1s"}, {P1s})["1s 1s 1s 1s"][0] end, 5 / 8, 1e-4)
refused("Slater name without a shell letter", function() return GetSlaterIntegrals({"1x"}, {P1s}) end)
refused("Slater second name without a shell letter", function() return GetSlaterIntegrals({"1s", "2y"}, {P1s, P1s}) end)
refused("Slater fewer functions than names", function() return GetSlaterIntegrals({"1s", "2s"}, {P1s}) end)
refused("Slater a number for a function", function() return GetSlaterIntegrals({"1s"}, {3}) end)
refused("Slater Nweights -1", function() return GetSlaterIntegrals({"1s"}, {P1s}, {{"Nweights", -1}}) end)
near("<r> of 1s", function() return GetMultipoleIntegral(1, P1s, P1s) end, 1.5, 1e-5)
near("<1/r> of 1s", function() return GetMultipoleIntegral(-1, P1s, P1s) end, 1, 1e-4)
refused("multipole points 0", function() return GetMultipoleIntegral(1, P1s, P1s, 0) end)
refused("multipole order 0.5", function() return GetMultipoleIntegral(0.5, P1s, P1s) end)
near("<j0(qr)> of 1s at q = 1", function() return GetMultipoleBesselIntegral(1, 0, P1s, P1s) end, 16 / 25, 1e-5)
near("<j0(0)> is the norm", function() return GetMultipoleBesselIntegral(0, 0, P1s, P1s) end, 1, 1e-5)
refused("Bessel q nan", function() return GetMultipoleBesselIntegral(nan, 0, P1s, P1s) end)
refused("Bessel order -1", function() return GetMultipoleBesselIntegral(1, -1, P1s, P1s) end)

-- ---- Hartree-Fock and its tools ------------------------------------------------------------------
local function hf(symbol, options) local _, e = Tobrek.AtomicHartreeFock(symbol, options or {{"Precision", 1e-6}}); return e[1][1] end
near("HF hydrogen", function() return hf("H", {{"Precision", 1e-10}}) end, -0.5, 1e-8)
near("HF helium 1s", function() return hf("He") end, -0.91796, 1e-4)
near("HF hydrogen in a 2-bohr box", function() return hf("H", {{"Grid_R", 2}, {"Grid_hMax", 0.05}, {"Precision", 1e-10}}) end, -0.125, 1e-8)
-- A box among the growing first knots ends them within one Grid_hMax: between the spheres of 2
-- and 2.375 bohr (-1/8 and -0.3064), not the 3.3-bohr box they reach (-0.451).
case("HF box among the growing first knots", function()
  local e = hf("H", {{"Grid_R", 2}, {"Precision", 1e-10}})
  return (e < -0.125 and e > -0.3064 and "OK " or "WRONG ") .. show(e)
end)
near("HF free atom in a coarse given box", function() return hf("H", {{"Grid_R", 15}, {"Grid_hMax", 2}, {"Precision", 1e-10}}) end, -0.5, 1e-9)
refused("HF box 0.1 bohr", function() return hf("H", {{"Grid_R", 0.1}, {"Grid_hMax", 0.01}}) end)
refused("HF Grid_R -1", function() return hf("H", {{"Grid_R", -1}}) end)
refused("HF Grid_R nan", function() return hf("H", {{"Grid_R", nan}}) end)
refused("HF Precision nan", function() return hf("H", {{"Precision", nan}}) end)
refused("HF Precision -1", function() return hf("H", {{"Precision", -1}}) end)
refused("HF BSpline_degree 0", function() return hf("H", {{"BSpline_degree", 0}}) end)
refused("HF lMax -1", function() return hf("He", {{"lMax", -1}}) end)
refused("HF lower-case symbol", function() return hf("h") end)
near("HF NSCmax 0", function() return hf("H", {{"NSCmax", 0}}) end, -0.5, 1e-8)
near("Tobrek.HF 1s", function() return Tobrek.HF(0, 1, 2, 0)[1] end, -0.5, 1e-9)
refused("Tobrek.HF l -1", function() return Tobrek.HF(0, 1, 2, -1) end)
refused("Tobrek.HF l 1.5", function() return Tobrek.HF(0, 1, 2, 1.5) end)
near("Tobrek.Thomas one row", function() return Tobrek.Thomas({}, {2}, {}, {4})[1] end, 2)
refused("Tobrek.Thomas empty", function() return Tobrek.Thomas({}, {}, {}, {}) end)
refused("Tobrek.Thomas short lower", function() return Tobrek.Thomas({1}, {2, 2, 2}, {1}, {3, 3, 3}) end)
refused("Tobrek.Thomas nan diagonal", function() return Tobrek.Thomas({1}, {nan, 2}, {1}, {3, 3})[1] end)
refused("Tobrek.Thomas inf right-hand side", function() return Tobrek.Thomas({1}, {2, 2}, {1}, {3, inf})[1] end)
near("Tobrek.Thomas 2 x 2", function() return Tobrek.Thomas({1}, {2, 2}, {1}, {3, 3})[2] end, 1, 1e-15)
refused("Tobrek.BSpline falling points", function() return Tobrek.BSpline({3, 1, 2, 0, 4}) end)
refused("Tobrek.ED k2 below k1", function() return Tobrek.ED(1, 0, 0.6, 0.5) end)
refused("Tobrek.ED l -1", function() return Tobrek.ED(1, -1, 0.5, 0.6) end)
refused("Tobrek.ED r nan", function() return Tobrek.ED(nan, 0, 0.5, 0.6) end)
near("Tobrek.ED empty interval", function() return Tobrek.ED(1, 0, 0.5, 0.5) end, 0)
local edGrid = {}
for j = 0, 40 do edGrid[#edGrid + 1] = 0.05 * j end
refused("eigen-differentials on a grid with nan", function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2, 0, {0, 0.1, nan, 0.3}) end)
refused("eigen-differentials on a falling grid", function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2, 0, {0, 0.2, 0.1, 0.3}) end)
refused("eigen-differentials two billion bins", function() return Tobrek.CreateEigenDifferentials(0.5, 1, 2000000000, 0, edGrid) end)
refused("eigen-differentials E0 nan", function() return Tobrek.CreateEigenDifferentials(nan, 1, 2, 0, edGrid) end)
near("eigen-differential of the first bin", function() return Tobrek.CreateEigenDifferentials(0.5, 1.5, 3, 0, edGrid)[1](0.5) end,
     math.sqrt(2 / math.pi) * (math.cos(0.5) - math.cos(1)) / 0.5, 1e-6)
local B1s = IF.BSpline(r1s, p1s, 5)
near("Tobrek.Slater F0(1s,1s)", function() return Tobrek.Slater(B1s, B1s, 0) end, 5 / 8, 1e-6)
refused("Tobrek.Slater k -1", function() return Tobrek.Slater(B1s, B1s, -1) end)
refused("Tobrek.Slater of a cubic spline", function() return Tobrek.Slater(P1s, P1s, 0) end)

-- ---- The H0 operator -----------------------------------------------------------------------------
local hs = Tobrek.AtomicHartreeFock("H", {{"Precision", 1e-10}})[1][1]
local up = NewWavefunction(2, 0, {{"10", 1}})
near("H0 of hydrogen", function() return up * NewOperator("H0", 2, 1, {{0}, {1}}, {hs}) * up end, -0.5, 1e-8)
near("H0 at Z = 0 (kinetic)", function() return up * NewOperator("H0", 2, 0, {{0}, {1}}, {hs}) * up end, 0.5, 1e-8)
refused("H0 Z 1.5", function() return NewOperator("H0", 2, 1.5, {{0}, {1}}, {hs}) end)
refused("H0 one mode in both spin lists", function() return NewOperator("H0", 2, 1, {{0}, {0}}, {hs}) end)
refused("H0 NF 0", function() return NewOperator("H0", 0, 1, {{0}, {1}}, {hs}) end)

-- ---- Orbital names -------------------------------------------------------------------------------
near("OrbToMultiplicity s", function() return OrbToMultiplicity("s") end, 2)
near("OrbToMultiplicity 7i", function() return OrbToMultiplicity("7i") end, 26)
near("OrbToMultiplicity 2p_7/2", function() return OrbToMultiplicity("2p_7/2") end, 8)
near("OrbToMultiplicity unreadable (-1 by design)", function() return OrbToMultiplicity("3x") end, -1)
refused("indices repeated shell", function() return CreateAtomicIndicesDict({"3d", "3d"}) end)
near("indices j shells", function() return select(2, CreateAtomicIndicesDict({"2p_1/2", "2p_3/2"})) end, 6)
near("YtojjzMatrix f size", function() return #YtojjzMatrix({"f"}) end, 14)
near("YtoZMatrix h size", function() return #YtoZMatrix({"h"}) end, 22)
refused("lsCouplingConstants n 8.5", function() return Dovan.lsCouplingConstants("Ni", 8.5) end)
near("lsCouplingConstants Zn d9", function() return Dovan.lsCouplingConstants("Zn", 9) end, 15.738)

-- ---- Real-space densities and isosurfaces --------------------------------------------------------
local u = IF.Spline({0, 5, 10}, {0, 5, 10})
local function identity(n)
  local M = {}
  for i = 1, n do M[i] = {}; for j = 1, n do M[i][j] = i == j and 1 or 0 end end
  return M
end
for _, shell in ipairs({{"1s", 2}, {"4f", 14}, {"5g", 18}, {"7i", 26}}) do
  near("full " .. shell[1] .. " shell density", function()
    return Dovan.RealspaceDensity(identity(shell[2]), u, {shell[1]}, {{"gridpoints", 3}, {"domain", 3}})[1][2]
  end, shell[2] / (4 * math.pi), 1e-12)
end
refused("density gridpoints 1", function() return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"gridpoints", 1}}) end)
refused("density gridpoints 2.5", function() return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"gridpoints", 2.5}}) end)
refused("density gridpoints 5000", function() return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"gridpoints", 5000}}) end)
refused("density domain -3", function() return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"domain", -3}}) end)
refused("density domain nan", function() return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{"domain", nan}}) end)
refused("density matrix nan", function()
  return Dovan.RealspaceDensity({{nan, 0}, {0, 1}}, u, {"1s"}, {{"gridpoints", 3}})[14][2]
end)
refused("density position inf", function()
  return Dovan.RealspaceDensity(identity(2), u, {"1s"}, {{0, inf, 0}}, {{"gridpoints", 3}})[14][2]
end)
refused("density unreadable shell", function() return Dovan.RealspaceDensity(identity(2), u, {"1q"}, {{"gridpoints", 3}}) end)
local function cube2(f)
  local list = {}
  for i = 0, 1 do for j = 0, 1 do for k = 0, 1 do list[#list + 1] = {{i, j, k}, f(i, j, k)} end end end
  return list
end
refused("isosurface fraction nan", function() return Dovan.IsosurfaceFixedInt(cube2(function(i, j, k) return i + j + k end), nan) end)
refused("isosurface fraction -1", function() return Dovan.IsosurfaceFixedInt(cube2(function(i, j, k) return i + j + k end), -1) end)
refused("isosurface density nan", function()
  return Dovan.IsosurfaceFixedInt(cube2(function(i, j, k) return i + j + k == 0 and nan or 1 end), 0.5)
end)
refused("isosurface 7 points", function()
  local list = {}
  for q = 1, 7 do list[q] = {{q, 0, 0}, q} end
  return Dovan.IsosurfaceFixedVal(list, 2.5)
end)
case("isosurface constant density", function()
  local points = Dovan.IsosurfaceFixedVal(cube2(function() return 0.125 end), 0.5)
  return #points == 0 and "OK no crossings" or "WRONG " .. #points .. " points"
end)
refused("orthogonalise dependent vectors", function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}, {2, 0}}, {{1, 0.2}, {0.2, 1}}) end)
refused("orthogonalise indefinite overlap", function() return Dovan.OrthogonalizeWithNonOrthoBasis({{1, 0}, {0, 1}}, {{-1, 0}, {0, 1}}) end)

-- ---- Files ---------------------------------------------------------------------------------------
local directory = os.tmpname()
os.remove(directory)
os.execute("mkdir -p '" .. directory .. "'")
local function file(name, bytes)
  local path = directory .. "/" .. name
  local h = io.open(path, "wb"); h:write(bytes); h:close()
  return path
end
local binary = {}
for i = 1, 3000 do binary[i] = string.char((i * 7919) % 256) end
for _, f in ipairs({{"empty", ""}, {"binary", table.concat(binary)}, {"one line", "ORCA\n"}}) do
  refused("FileReadOrca " .. f[1], function() return Dovan.FileReadOrca(file(f[1]:gsub(" ", "_") .. ".out", f[2])) end)
end
refused("FileReadOrca directory", function() return Dovan.FileReadOrca(directory) end)
refused("FileReadOrca missing file", function() return Dovan.FileReadOrca(directory .. "/none.out") end)

-- ---- Tight binding and the ligand field ----------------------------------------------------------
local chain = ResponseFunction.New({{{{0}}, {{0.5}}, {{-0.2}}}, {{{1}}, {{0.7}}}, type = "Tri", mu = 0})
local TB = ResponseFunction.ToTightBinding(chain)
local function hoppings(model) return tonumber(tostring(model):match("Hopping definitions %( (%d+) %)")) end
near("tight binding of a two-level chain", function() return hoppings(TB) end, 4)
near("Chop below 0.6 keeps the hopping 0.7", function() return hoppings(TightBinding.Chop(TB, 0.6)) end, 2)
near("Chop at inf", function() return hoppings(TightBinding.Chop(TB, inf)) end, 0)
refused("Chop nan", function() return TightBinding.Chop(TB, nan) end)
refused("tight binding of a pole list", function()
  return ResponseFunction.ToTightBinding(ResponseFunction.New({{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0}))
end)
refused("tight binding index", function() return TB.Name end)
local M = Matrix.New({{1, 0.2, 0.1}, {0.2, 0, 0.3}, {0.1, 0.3, -1}})
-- The kept state couples to the filled ligand eigenstate at -(1 + sqrt(1.36)) / 2 by
-- 0.2 v1 + 0.1 v2, v the normalised eigenvector of the ligand block.
near("ligand field coupling", function()
  local e = -(1 + math.sqrt(1.36)) / 2
  local v1, v2 = 0.3, e
  local coupling = math.abs(0.2 * v1 + 0.1 * v2) / math.sqrt(v1 * v1 + v2 * v2)
  local T = Dovan.ExtendedLigandField(M, 1)
  return math.abs(T[1][2]) - coupling
end, 0, 1e-12)
for _, bad in ipairs({0, 4, -1, 1.5, nan}) do
  refused("ligand field keeps " .. tostring(bad), function() return Dovan.ExtendedLigandField(M, bad) end)
end
refused("ligand field non-Hermitian", function() return Dovan.ExtendedLigandField(Matrix.New({{1, 0.2}, {0.5, 0}}), 1) end)

if args[1] == "list" then
  for _, n in ipairs(order) do print("CASE " .. n) end
  os.execute("rm -rf '" .. directory .. "'")
  return
end
local name = args[1]
if not cases[name] then print("no case " .. tostring(name)); return end
local ok, r = pcall(cases[name])
os.execute("rm -rf '" .. directory .. "'")
if ok then print("\nRESULT " .. tostring(r)) else print("\nRESULT ERROR " .. tostring(r):gsub("\n", " ")) end
