-- Special functions through the math library, as scripts see them (also as globals).
local testing = require "testing"
local near, failsWith = testing.near, testing.failsWith

assert(fact(5) == 120 and factorial(0) == 1)
-- A fraction is no factorial argument: it is refused, not truncated.
failsWith(math.fact, "argument #1 should be an integer", 5.7)
assert(fact(171) == math.huge)
assert(Binomial(5, 2) == 10 and Binomial(2, 5) == 0 and Binomial(0, 0) == 1)
failsWith(Binomial, "n must not be negative", -1, 2)
failsWith(math.Binomial, "math.Binomial expects 2 parameters n and k", 5)

-- 3j symbols: integer and half-integer forms, selection rules, orthogonality of one row.
near(ThreeJSymbol({1,0},{1,0},{0,0}), -1/math.sqrt(3), 1e-14)
near(math.ThreeJ({0.5,0.5},{0.5,-0.5},{0,0}), 1/math.sqrt(2), 1e-14)
assert(ThreeJSymbol({1,0.5},{1,-0.5},{1,0}) == 0)
local sum = 0
for m1 = -2, 2 do
  for m2 = -1, 1 do
    local w = ThreeJSymbol({2,m1},{1,m2},{2,-m1-m2})
    sum = sum + w * w
  end
end
near(sum, 1, 1e-14, "sum over m1, m2 of 3j^2")
failsWith(ThreeJSymbol, "expects 6 parameters grouped in 3 lists of length 2", {1,0},{1,0})
failsWith(ThreeJSymbol, "need to be integer or half integer values", {1.3,0},{1,0},{1,0})

near(SlaterCoefficientC(2, {2,0}, {2,0}), 2/7, 1e-14)
near(SlaterCoefficientC({1,0}, {2,0}, {1,0}), 0.4, 1e-14)
assert(SlaterCoefficientC({1,1}, {2,0}, {1,0}) == 0)

-- Harmonics: the real ones are numbers, the range checks name l and m.
near(TesseralHarmonicD(1, 0, 0, 0), 1, 1e-14)
near(KubicHarmonicE(0, 0, 0.3, 0.2), 1, 1e-14)
assert(SphericalHarmonicY(0, 0, 0.1, 0.2) ~= nil)
failsWith(SphericalHarmonicY, "Spherical Harmonics only implemented for 0<=l<=12 l=13", 13, 0, 0, 0)
failsWith(SphericalHarmonicY, "Spherical Harmonics only defined for -l<m<l l=2 m=3", 2, 3, 0, 0)
failsWith(KubicHarmonicK, "Spherical Harmonics only implemented for 0<=l<=6 l=7", 7, 0, 0, 0)

-- Bessel functions: sum rule over all orders.
local s = 0
for l = 0, 70 do s = s + (2 * l + 1) * SphericalBesselJ(l, 12.5)^2 end
near(s, 1, 1e-13, "sum rule of j_l")
near(LaguerreL(1, 0, 0.25), 0.75, 1e-14)

-- Gauss-Legendre: rule n integrates x^(2n-2) exactly, its weights sum to 2.
for _, n in ipairs({1, 2, 5, 33, 127}) do
  local x, w = GaussLegendreQuadrature(n)
  local total, moment = 0, 0
  for i = 1, n do
    total = total + w[i]
    moment = moment + w[i] * x[i]^(2 * n - 2)
    assert(x[i] == GaussLegendreQuadratureNode(n, i) and w[i] == GaussLegendreQuadratureWeight(n, i))
  end
  near(total, 2, 1e-14, "weights of rule " .. n)
  near(moment, 2 / (2 * n - 1), 1e-14, "moment of rule " .. n)
end
failsWith(GaussLegendreQuadrature, "expects n to be in the range [1,...,127]", 128)
failsWith(GaussLegendreQuadratureNode, "expects i to be in the range [1,...,n]", 3, 4)

assert(IntegerQ(3) and not IntegerQ("3") and not IntegerQ(0/0))
assert(EvenQ(4) and not EvenQ(3) and not EvenQ("x"))
assert(OddQ(-1) and not OddQ(2.5))
print("special functions ok")
