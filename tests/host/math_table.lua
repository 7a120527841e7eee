-- The math library holds exactly its 99 functions (listed below in the order of its registration
-- list) and the four numbers pi, Pi, huge and Huge; every function is also a global; names of one
-- function (a capitalised twin, an alias) reach the same native function and different functions
-- differ.
local T = require "testing"

local names = {}
for name in ([[
  abs Abs acos Acos asin Asin atan2 Atan2 atan Atan ceil Ceil cosh Cosh cos Cos deg Deg exp Exp erf Erf
  erfc Erfc FaddeevaW floor Floor fmod Fmod frexp Frexp ldexp Ldexp log10 Log10 log Log max Max min Min
  modf Modf pow Pow rad Rad random Random mt_random_int MT_Random_Int mt_random_real1 MT_Random_Real1
  mt_random_real2 MT_Random_Real2 mt_random_real3 MT_Random_Real3 randomseed RandomSeed sign Sign sinh
  Sinh sin Sin sqrt Sqrt tanh Tanh tan Tan fact Fact factorial Factorial Binomial BinomialCoefficient
  ThreeJ ThreeJSymbol SlaterCoefficientC SphericalHarmonicY SphericalHarmonicC TesseralHarmonicZ
  TesseralHarmonicD KubicHarmonicK KubicHarmonicE SphericalBesselJ LaguerreL GaussLegendreQuadrature
  GaussLegendreQuadratureWeight GaussLegendreQuadratureNode Voight IntegerQ EvenQ OddQ Dot
  MatrixTranspose MatrixConjugateTranspose MatrixConjugate]]):gmatch("%S+") do
  names[#names + 1] = name
end
T.check(#names == 99, "%d names listed", #names)

-- Exactly these functions and the four numbers, nothing else.
local listed = {}
for _, name in ipairs(names) do
  T.check(type(math[name]) == "function", "math.%s is a %s", name, type(math[name]))
  T.check(rawequal(_G[name], math[name]), "the global %s is not math.%s", name, name)
  listed[name] = true
end
for key, value in pairs(math) do
  if type(value) == "function" then
    T.check(listed[key], "math.%s is not in the list", tostring(key))
  else
    T.check(key == "pi" or key == "Pi" or key == "huge" or key == "Huge", "math.%s is no entry", tostring(key))
  end
end
T.check(math.pi == 3.141592653589793 and math.Pi == math.pi, "pi")
T.check(math.huge == 1 / 0 and math.Huge == math.huge, "huge")

-- One function per group of names: the names that differ only in case, and three aliases.
local function group(name)
  local lower = name:lower()
  local alias = {factorial = "fact", binomialcoefficient = "binomial", threejsymbol = "threej"}
  return alias[lower] or lower
end
for i, a in ipairs(names) do
  for j = i + 1, #names do
    local b = names[j]
    local same = rawequal(math[a], math[b])
    T.check(same == (group(a) == group(b)), "math.%s and math.%s: same function %s", a, b, tostring(same))
  end
end

-- The matrix entries are the Matrix library's own copies.
T.check(rawequal(math.MatrixTranspose, Matrix.Transpose), "MatrixTranspose")
T.check(rawequal(math.MatrixConjugateTranspose, Matrix.ConjugateTranspose), "MatrixConjugateTranspose")
T.check(rawequal(math.MatrixConjugate, Matrix.Conjugate), "MatrixConjugate")
print("math library: 99 functions and 4 numbers")
