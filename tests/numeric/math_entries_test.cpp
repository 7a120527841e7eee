// The math-library entries of the special functions on a bare interpreter: argument checks and
// their messages, conversions, and the values that reach scripts.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <string>

#include "host/registration.h"

namespace {

// Reads a Complex_Type value back as (re, im).
int Parts(lua_State* L) {
  // The value is read as two consecutive doubles, real part first. A value of another type raises
  // a Lua error here, which Run then reports.
  const auto* z = static_cast<const double*>(luaL_checkudata(L, 1, "Complex_Type"));
  lua_pushnumber(L, z[0]);
  lua_pushnumber(L, z[1]);
  return 2;
}

// Each test gets a new interpreter, so the globals the scripts leave behind (result, re, im, x, w)
// do not reach the next test.
class MathEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    // luaL_checkudata in Parts compares a value's metatable with the one registered under this
    // name, so it has to exist before any complex value is made or read.
    luaL_newmetatable(L, "Complex_Type");  // stands in for the complex script type
    lua_pop(L, 1);
    lua_getglobal(L, "math");
    // The same entries are registered twice, in the table math and as globals, so scripts can
    // write math.Factorial as well as Factorial.
    korvan::SetRegistrationFields(L, "mathlib");
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    korvan::SetRegistrationFields(L, "mathlib");
    lua_pop(L, 1);
    lua_register(L, "Parts", Parts);
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk named "test"; returns "" or the error message.
  std::string Run(const std::string& code) {
    // Loading and running each leave exactly one message on the stack when they fail, and the ||
    // stops after the first failure, so one pop balances both. The "=" in the chunk name makes
    // messages start with "test:1:" instead of quoting the source.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0)) {
      // Copied into a std::string before the pop, since Lua owns the characters only as long as
      // the value is reachable.
      std::string message = lua_tostring(L, -1);
      lua_pop(L, 1);
      return message;
    }
    return "";
  }
  // Passes the value through the global result. If the script fails, the expectation reports it
  // and the returned number is whatever result held before; a value that is not a number reads as
  // 0.
  double Number(const std::string& expression) {
    EXPECT_EQ(Run("result = " + expression), "") << expression;
    lua_getglobal(L, "result");
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  lua_State* L = nullptr;
};

TEST_F(MathEntries, FactorialAndBinomial) {
  EXPECT_EQ(Number("fact(5)"), 120.0);
  EXPECT_EQ(Number("factorial(0)"), 1.0);
  // 170! is the largest factorial a double can hold; 171!, about 1.2e309, overflows to infinity
  // without an error.
  EXPECT_TRUE(std::isinf(Number("Fact(171)")));
  testing::internal::CaptureStdout();
  // A negative integer is no script error: the call prints a line and returns 0.
  EXPECT_EQ(Number("fact(-1)"), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Factorial called with a negative number\n");
  EXPECT_EQ(Run("fact()"), "test:1: math.fact expects 1 parameter n");
  // The number of arguments is checked, not their values, so an explicit nil counts as a second
  // one.
  EXPECT_EQ(Run("fact(1, nil)"), "test:1: math.fact expects 1 parameter n");

  EXPECT_EQ(Number("Binomial(5, 2)"), 10.0);
  // Choosing more than there are gives 0, also for n = 0.
  EXPECT_EQ(Number("Binomial(2, 5)"), 0.0);
  EXPECT_EQ(Number("Binomial(0, 1)"), 0.0);
  EXPECT_EQ(Number("Binomial(0, 0)"), 1.0);
  // Above 2^31 - 1 = 2147483647, so the result must not pass through a signed 32-bit integer.
  EXPECT_EQ(Number("Binomial(34, 17)"), 2333606220.0);
  EXPECT_EQ(Run("Binomial(5)"), "test:1: math.Binomial expects 2 parameters n and k");
  // A negative argument is refused, not wrapped into a huge unsigned number.
  EXPECT_EQ(Run("Binomial(-3, 2)"), "test:1: bad argument #1 to 'Binomial' (n must not be negative)");
  EXPECT_EQ(Run("Binomial(3, -2)"), "test:1: bad argument #2 to 'Binomial' (k must not be negative)");
  // The sign is tested before the range: a huge negative number gets the same message as -3.
  EXPECT_EQ(Run("Binomial(-1e300, 2)"), "test:1: bad argument #1 to 'Binomial' (n must not be negative)");
  EXPECT_EQ(Run("Binomial(3, -1e300)"), "test:1: bad argument #2 to 'Binomial' (k must not be negative)");
  EXPECT_NE(Run("Binomial('x', 2)").find("number expected"), std::string::npos);
  // The whole unsigned range of the coefficient, and no further (3e9 used to be clamped to 2^31 - 1).
  EXPECT_EQ(Number("Binomial(3e9, 1)"), 3e9);
  // C(n, n-1) = n at the upper end of the range; the result is the largest unsigned 32-bit number
  // itself.
  EXPECT_EQ(Number("Binomial(4294967295, 4294967294)"), 4294967295.0);
  // A finite integer above the range gets this message of Binomial's own. Fractions, NaN and
  // infinities, in the list below, get the general one with the signed limits.
  EXPECT_EQ(Run("Binomial(1e10, 2)"),
            "test:1: Error in Binomial: argument #1 should be an integer from 0 to 4294967295, got 10000000000");
  // NaN and infinities are no integer (NaN used to be taken as 0: fact(0/0) gave 1).
  // Fractions neither: they used to be truncated (Factorial(3.5) gave 3!, Binomial(5.5, 2) the
  // coefficient of 5, SphericalHarmonicY(1.9, 0.5, ...) the harmonic of l = 1, m = 0).
  for (const char* call : {"fact(0/0)", "Binomial(5, 0/0)", "Binomial(1/0, 2)", "SphericalBesselJ(0/0, 1)",
                           "math.Factorial(3.5)", "Binomial(5.5, 2)", "BinomialCoefficient(5, 2.2)",
                           "SphericalBesselJ(1.7, 3.0)", "SphericalHarmonicY(1.9, 0, 0.4, 0.9)",
                           "SphericalHarmonicY(1, 0.5, 0.4, 0.9)", "LaguerreL(2.5, 1, 0.5)",
                           "GaussLegendreQuadrature(4.5)", "LaguerreL(2, 2^31, -1)", "Fact(2^31)",
                           "GaussLegendreQuadrature(-2^31 - 1)"})
    EXPECT_NE(Run(call).find("should be an integer from -2147483648 to 2147483647, got "), std::string::npos) << call;
  // The largest integer itself is computed with, in doubles: L_2^a(x) = (a+1)(a+2)/2 - (a+2)x + x^2/2.
  const double a = 2147483647.0;
  // At x = -1 the terms add up without cancellation. The value is about 2.3e18 and the tolerance
  // about 4600, a relative error of 2e-15.
  EXPECT_NEAR(Number("LaguerreL(2, 2^31 - 1, -1)"), (a + 1) * (a + 2) / 2 + (a + 2) + 0.5, 1e-15 * a * a);
}

TEST_F(MathEntries, ThreeJSymbol) {
  // With j3 = 0 the symbol is (-1)^(j1-m1) / sqrt(2 j1 + 1), here -1/sqrt(3); the next line gives
  // +1/sqrt(2) for j1 = m1 = 1/2.
  EXPECT_NEAR(Number("ThreeJSymbol({1,0},{1,0},{0,0})"), -1 / std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(Number("ThreeJ({0.5,0.5},{0.5,-0.5},{0,0})"), 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(Number("ThreeJSymbol({1.5,0.5},{1,-1},{0.5,0.5})"), std::sqrt(3.0) / 6, 1e-15);
  // A half-integer projection on an integer momentum is no symbol.
  EXPECT_EQ(Number("ThreeJSymbol({1,0.5},{1,-0.5},{1,0})"), 0.0);
  EXPECT_NEAR(Number("ThreeJSymbol({0.5,0.5},{0.5,0.5},{1,-1})"), -1 / std::sqrt(3.0), 1e-15);
  // One text serves for a missing list and for a list of the wrong length.
  const std::string six =
      "test:1: math.ThreeJSymbol expects 6 parameters grouped in 3 lists of length 2:\n{l1,m1}, {l2,m2}, {l3,m3}";
  EXPECT_EQ(Run("ThreeJSymbol({1,0},{1,0})"), six);
  EXPECT_EQ(Run("ThreeJSymbol({1,0},{1,0},{1,0,0})"), six);
  // 1.3 is neither integer nor half-integer and raises an error, unlike a projection that merely
  // does not fit its momentum, which gives 0.
  EXPECT_EQ(Run("ThreeJSymbol({1.3,0},{1,0},{1,0})"),
            "test:1: ThreeJSymbol expects 6 angular momentum as input that need to be integer or half integer values");
  EXPECT_NE(Run("ThreeJSymbol(1,{1,0},{1,0})").find("table expected"), std::string::npos);
  EXPECT_NE(Run("ThreeJSymbol({1,'a'},{1,0},{1,0})").find("number expected"), std::string::npos);
  // The three momenta satisfy the triangle rule, so it is the sum 600, above the limit of 300,
  // that refuses the call.
  EXPECT_EQ(Run("ThreeJSymbol({200,0},{200,0},{200,0})"), "test:1: ThreeJSymbol is only implemented for j1+j2+j3<=300");
}

TEST_F(MathEntries, SlaterCoefficientC) {
  EXPECT_NEAR(Number("SlaterCoefficientC(0, {1,0}, {1,0})"), 1.0, 1e-15);
  // sqrt(3*3) times the squared 3j symbol (1 2 1; 0 0 0), which is 2/15, gives 0.4. For l = 2 in
  // the line after next it is 5 * 2/35 = 2/7.
  EXPECT_NEAR(Number("SlaterCoefficientC(2, {1,0}, {1,0})"), 0.4, 1e-15);
  // In the form with three lists the middle one holds k and its projection; the value equals that
  // of the short form above.
  EXPECT_NEAR(Number("SlaterCoefficientC({1,0}, {2,0}, {1,0})"), 0.4, 1e-15);
  EXPECT_NEAR(Number("SlaterCoefficientC(2, {2,0}, {2,0})"), 2.0 / 7.0, 1e-15);
  // Three ways to vanish: the projections 1 and 0 + 0 do not match; l1 + l2 + k = 3 is odd; and k
  // = 3 exceeds l1 + l2 = 2.
  EXPECT_EQ(Number("SlaterCoefficientC({1,1}, {2,0}, {1,0})"), 0.0);
  EXPECT_EQ(Number("SlaterCoefficientC(1, {1,0}, {1,0})"), 0.0);
  EXPECT_EQ(Number("SlaterCoefficientC(3, {1,0}, {1,0})"), 0.0);
  // The number of lists decides which message appears: with a plain k in front the text asks for
  // two lists, otherwise for three.
  EXPECT_EQ(Run("SlaterCoefficientC(2, {1,0,5}, {1,0})"),
            "test:1: math.SlaterCoefficientC expects 5 parameters grouped in one integer and 2 lists of length 2:\n"
            "k, {l1,m1}, {l2,m2}");
  EXPECT_EQ(Run("SlaterCoefficientC({1,0}, {1,0})"),
            "test:1: math.SlaterCoefficientC expects 6 parameters grouped in 3 lists of length 2:\n{l1,m1}, {l2,m2}, {l3,m3}");
  // Half-integers, which ThreeJSymbol accepts, are refused here.
  EXPECT_EQ(Run("SlaterCoefficientC(2, {1,0.5}, {1,0})"),
            "test:1: math.SlaterCoefficientC expects 6 angular momentum as input that need to be integer values");
}

TEST_F(MathEntries, Harmonics) {
  EXPECT_EQ(Run("re, im = Parts(SphericalHarmonicY(0, 0, 0.3, 2.0))"), "");
  EXPECT_EQ(Number("re"), 0.28209479177387814);
  EXPECT_EQ(Number("im"), 0.0);
  // The C, D and E entries checked here equal sqrt(4 pi/(2l+1)) times the Y, Z and K functions.
  // That factor turns Y_00 = 1/sqrt(4 pi) into 1 and likewise makes the values at the pole below
  // 1.
  EXPECT_EQ(Run("re, im = Parts(SphericalHarmonicC(0, 0, 1.3, 0.2))"), "");
  EXPECT_NEAR(Number("re"), 1.0, 1e-15);
  EXPECT_EQ(Run("re, im = Parts(SphericalHarmonicY(1, 1, 0.4, 0.9))"), "");
  EXPECT_NEAR(Number("im"), -std::sqrt(3 / (8 * M_PI)) * std::sin(0.4) * std::sin(0.9), 1e-15);
  EXPECT_NEAR(Number("TesseralHarmonicD(1, 0, 0, 0)"), 1.0, 1e-15);
  EXPECT_NEAR(Number("TesseralHarmonicZ(1, 1, 0.5, 0)"), std::sqrt(3 / (4 * M_PI)) * std::sin(0.5), 1e-15);
  EXPECT_NEAR(Number("KubicHarmonicE(2, -1, 0, 0)"), 1.0, 1e-15);
  // K_1,-1 is the x function, sin(theta) cos(phi), and phi = 0 leaves sin(0.5).
  EXPECT_NEAR(Number("KubicHarmonicK(1, -1, 0.5, 0)"), std::sqrt(3 / (4 * M_PI)) * std::sin(0.5), 1e-15);
  // l = 12 is the highest degree accepted; the next one is refused.
  EXPECT_EQ(Run("TesseralHarmonicZ(12, 12, 1, 1)"), "");
  // Scripts get an error for labels out of range, where the C++ functions of harmonics.h return 0.
  // The messages differ between the entries and are compared literally.
  EXPECT_EQ(Run("SphericalHarmonicY(13, 0, 0, 0)"), "test:1: Spherical Harmonics only implemented for 0<=l<=12 l=13");
  EXPECT_EQ(Run("SphericalHarmonicY(-1, 0, 0, 0)"), "test:1: Spherical Harmonics only implemented for 0<=l<=12 l=-1");
  EXPECT_EQ(Run("TesseralHarmonicZ(13, 0, 0, 0)"), "test:1: Spherical Harmonics only implemented for 0<l<12 l=13");
  EXPECT_EQ(Run("SphericalHarmonicY(2, 3, 0, 0)"), "test:1: Spherical Harmonics only defined for -l<m<l l=2 m=3");
  EXPECT_EQ(Run("KubicHarmonicK(7, 0, 0, 0)"), "test:1: Spherical Harmonics only implemented for 0<=l<=6 l=7");
  EXPECT_EQ(Run("SphericalHarmonicY(1, 0, 0)"), "test:1: math.SphericalHarmonicsY expects 4 parameters l,m,theta,phi");
  EXPECT_EQ(Run("SphericalHarmonicC(1, 0, 0)"), "test:1: math.SphericalHarmonicsC expects 4 parameters l,m,theta,phi");
  EXPECT_EQ(Run("KubicHarmonicE(1, 0, 0)"), "test:1: math.SphericalHarmonicsY expects 4 parameters l,m,theta,phi");
}

TEST_F(MathEntries, BesselLaguerreVoigt) {
  // At x = 0 the closed form sin(x)/x would be 0/0; the entry has to return the limit 1.
  EXPECT_EQ(Number("SphericalBesselJ(0, 0)"), 1.0);
  EXPECT_NEAR(Number("SphericalBesselJ(0, 3.0)"), std::sin(3.0) / 3.0, 1e-16);
  EXPECT_NEAR(Number("SphericalBesselJ(1, 3.0)"), std::sin(3.0) / 9.0 - std::cos(3.0) / 3.0, 1e-16);
  EXPECT_EQ(Run("SphericalBesselJ(1)"), "test:1: math.SphericalBesselJ expects 2 parameters l,x");
  EXPECT_EQ(Run("SphericalBesselJ(-1, 2)"), "test:1: bad argument #1 to 'SphericalBesselJ' (l must not be negative)");
  // L_1^0(x) = 1 - x.
  EXPECT_NEAR(Number("LaguerreL(1, 0, 0.25)"), 0.75, 1e-16);
  EXPECT_NEAR(Number("LaguerreL(2, 1, 0.5)"), 0.5 * 0.25 - 3 * 0.5 + 3, 1e-15);  // x^2/2 - 3x + 3
  EXPECT_EQ(Run("LaguerreL(1, 2)"), "test:1: math.LaguerreL expects 3 parameters n,l,x");
  // Zero Lorentzian width leaves the unit-area Gaussian of FWHM 0.5: the prefactor is 2 sqrt(ln
  // 2/pi) / FWHM, the exponent -4 ln 2 (w/FWHM)^2 with (0.1/0.5)^2 = 0.04.
  EXPECT_NEAR(Number("Voight(0.1, 0.5, 0)"), 0.9394372786996513 / 0.5 * std::exp(-2.772588722239781 * 0.04), 1e-13);
  EXPECT_EQ(Run("Voight(0.1, 0.5)"), "test:1: math.Voight expects 3 parameters w,GFWMH,LFWHM");
  // No Gaussian part: the Lorentzian (it was 0 / 0); the limit of a vanishing Gaussian width agrees.
  for (double w : {0.0, 0.1, -2.0}) {
    // Unit-area Lorentzian with half width 0.2 / 2 = 0.1, so the square in the denominator is
    // 0.01.
    const double lorentz = 0.1 / M_PI / (w * w + 0.01);
    EXPECT_NEAR(Number("Voight(" + std::to_string(w) + ", 0, 0.2)"), lorentz, 1e-14 * lorentz) << w;
    // A tiny but nonzero Gaussian width must run into the same limit without overflow or a jump
    // between the two cases.
    EXPECT_NEAR(Number("Voight(" + std::to_string(w) + ", 1e-9, 0.2)"), lorentz, 1e-9 * lorentz) << w;
  }
  // Negative or missing widths have no profile (they gave negative values and NaN).
  EXPECT_EQ(Run("Voight(0, -0.3, 0.2)"),
            "test:1: Error in math.Voight: the widths should not be negative, got GFWMH = -0.29999999999999999 and "
            "LFWHM = 0.20000000000000001");
  // NaN compares false with everything, so a plain test for width < 0 would let it pass; it has to
  // be refused with the negative widths.
  EXPECT_NE(Run("Voight(0, 0.3, 0/0)").find("Error in math.Voight: the widths should not be negative"),
            std::string::npos);
  // Each width alone may be 0, but not both, since nothing is left to give the profile a finite
  // height.
  EXPECT_EQ(Run("Voight(0, 0, 0)"), "test:1: Error in math.Voight: at least one of the widths should be positive");
}

TEST_F(MathEntries, GaussLegendre) {
  // Returns nodes and weights as two Lua tables counted from 1, nodes ascending. The mirror
  // symmetry is exact, hence == and not a tolerance.
  EXPECT_EQ(Run("x, w = GaussLegendreQuadrature(2)"
                " assert(#x == 2 and #w == 2 and x[1] == -x[2] and math.abs(x[2] - 1/math.sqrt(3)) < 3e-16)"
                " assert(w[1] == 1 and w[2] == 1)"),
            "");
  // Degree 252 is within 2*127 - 1 = 253, so the largest rule must still give the exact integral
  // 2/253.
  EXPECT_EQ(Run("x, w = GaussLegendreQuadrature(127) local s = 0 for i = 1, 127 do s = s + w[i] * x[i]^252 end"
                " assert(math.abs(s - 2/253) < 1e-15)"),
            "");
  // Counted from 1, so i = 2 is the middle node of three; the C++ accessor reaches it with index
  // 1.
  EXPECT_EQ(Number("GaussLegendreQuadratureNode(3, 2)"), 0.0);
  EXPECT_DOUBLE_EQ(Number("GaussLegendreQuadratureWeight(3, 2)"), 8.0 / 9.0);
  EXPECT_DOUBLE_EQ(Number("GaussLegendreQuadratureNode(3, 3)"), std::sqrt(0.6));
  EXPECT_EQ(Run("GaussLegendreQuadrature(0)"), "test:1: math.GaussLegendreQuadratur expects n to be in the range [1,...,127]");
  EXPECT_EQ(Run("GaussLegendreQuadrature(128)"), "test:1: math.GaussLegendreQuadratur expects n to be in the range [1,...,127]");
  EXPECT_EQ(Run("GaussLegendreQuadrature()"), "test:1: math.GaussLegendreQuadratur expects 1 parameters n");
  EXPECT_EQ(Run("GaussLegendreQuadratureNode(3, 4)"), "test:1: math.GaussLegendreQuadraturNode expects i to be in the range [1,...,n]");
  EXPECT_EQ(Run("GaussLegendreQuadratureWeight(3, 0)"), "test:1: math.GaussLegendreQuadraturNode expects i to be in the range [1,...,n]");
  // n is checked before i: no i is valid for n = 0, yet the message is about n.
  EXPECT_EQ(Run("GaussLegendreQuadratureWeight(0, 1)"), "test:1: math.GaussLegendreQuadraturNode expects n to be in the range [1,...,127]");
  EXPECT_EQ(Run("GaussLegendreQuadratureNode(3)"), "test:1: math.GaussLegendreQuadraturNode expects 2 parameters n");
}

TEST_F(MathEntries, Predicates) {
  struct Case {
    const char* call;
    bool value;
  };
  // IntegerQ judges the value, not its size or type in Lua: 1e20 fits no 64-bit integer and still
  // counts, whereas the string '3' is not converted. Missing and unsuitable arguments give false
  // rather than an error.
  const Case cases[] = {
      {"IntegerQ(3)", true},          {"IntegerQ(-0.0)", true},      {"IntegerQ(1e20)", true},
      {"IntegerQ(3.0000000000001)", false}, {"IntegerQ('3')", false}, {"IntegerQ(1/0)", false},
      {"IntegerQ(0/0)", false},       {"IntegerQ(2.5, 3)", true},    {"IntegerQ()", false},
      {"EvenQ(4)", true},             {"EvenQ(0)", true},            {"EvenQ(-2)", true},
      {"EvenQ(3)", false},            {"EvenQ('x')", false},         {"EvenQ()", false},
      {"OddQ(3)", true},              {"OddQ(-1)", true},            {"OddQ(2)", false},
      {"OddQ(0)", false},             {"OddQ(2.5)", false},          {"OddQ({})", false},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("result = ") + c.call), "");
    lua_getglobal(L, "result");
    // lua_toboolean also turns nil into false, so the type is checked first to make sure that a
    // real boolean came back.
    EXPECT_TRUE(lua_isboolean(L, -1)) << c.call;
    EXPECT_EQ(static_cast<bool>(lua_toboolean(L, -1)), c.value) << c.call;
    lua_pop(L, 1);
  }
  // EvenQ of a non-number gives false without any output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
