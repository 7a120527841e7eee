// Math-library entries for the special functions: argument checks, one call into the special
// functions, the result pushed back.
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "host/registration.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "numeric/special/gauss_legendre.h"
#include "numeric/special/harmonics.h"
#include "numeric/special/special_functions.h"
#include "numeric/special/wigner.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// Lets Lua scripts call the special functions. A typical entry checks the argument count, converts
// and range-checks the arguments, makes the numerical call and pushes the result, returning the
// number of values pushed. Integers are read in two ways: strictly for orders and counts, and with
// a small rounding tolerance for angular momenta and the parity predicates. Range checks come
// before the numerical call because some callees, such as the quadrature accessors, check nothing
// themselves. The table at the end binds the entries to their script names, several of them under
// more than one name.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Relative tolerance of ten double-precision epsilons; at x = 1000 it allows a distance of about
// 2.2e-12 from an integer.
constexpr double kTenEpsilon = 2.220446049250313e-15;

// Truncation toward zero into 32 bits; out-of-range values are clamped (the plain cast would be
// undefined) and NaN becomes 0.
int TruncateInt(double x) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

// An integer argument. NaN, infinities, fractions and integers beyond 32 bits are refused with the
// range the message names (a fraction used to be truncated, so Factorial(3.5) gave 3! and
// Binomial(5.5, 2) the coefficient of 5; 2^31 was clamped to 2^31 - 1 and computed with).
int CheckIntArgument(lua_State* L, int arg) {
  const std::string what = korvan::Format("argument #%d", arg);
  constexpr long long kLowest = std::numeric_limits<int>::min(), kHighest = std::numeric_limits<int>::max();
  const double x = korvan::CheckIntegralNumber(L, arg, kLowest, kHighest, what.c_str());
  // Keeps the cast below defined, since converting a double outside the range of int is undefined
  // behaviour. Both limits are exactly representable as doubles, so the comparison is exact.
  if (x < double(kLowest) || x > double(kHighest)) korvan::ThrowIntegerError(L, x, kLowest, kHighest, what.c_str());
  return static_cast<int>(x);
}

bool NearInteger(double x, double floor) {
  const double r = std::round(x);  // halves away from zero; NaN for infinite x
  return std::fabs(x - r) < floor + kTenEpsilon * std::fabs(x);
}

bool IsInteger(double x) { return NearInteger(x, kSmallestNormal); }

// Rounds before truncating, so that a value accepted as 3 with a tiny deficit becomes 3 and not 2.
// Values beyond int are clamped by TruncateInt.
int NearestInt(double x) { return TruncateInt(std::round(x)); }

// Leaves one new value on the stack: a userdata owned by Lua, holding the real part and then the
// imaginary part.
void PushComplex(lua_State* L, double re, double im) {
  auto* z = static_cast<double*>(lua_newuserdata(L, 2 * sizeof(double)));
  z[0] = re;
  z[1] = im;
  luaL_getmetatable(L, "Complex_Type");
  // The metatable lies on top with the userdata just below it, hence -2; the call pops the
  // metatable.
  lua_setmetatable(L, -2);
}

// Raw element i of the table at `index` as a number; a bad element is reported at position -1.
double PairElement(lua_State* L, int index, int i) {
  // Raw access bypasses metamethods. The element is popped once it is read, so the stack is as
  // before and the next argument keeps its position.
  lua_rawgeti(L, index, i);
  const double v = luaL_checknumber(L, -1);
  lua_pop(L, 1);
  return v;
}

// Raw length ignores a __len metamethod, in keeping with the raw reads of PairElement.
bool IsPair(lua_State* L, int index) { return lua_rawlen(L, index) == 2; }

int MathFact(lua_State* L) {
  if (lua_gettop(L) != 1) throw ScriptError("math.fact expects 1 parameter n");
  lua_pushnumber(L, Factorial(CheckIntArgument(L, 1)));
  return 1;
}

// Negative arguments are refused: taken as unsigned they would silently become huge values.
int MathBinomial(lua_State* L) {
  if (lua_gettop(L) != 2) throw ScriptError("math.Binomial expects 2 parameters n and k");
  // Read in the full unsigned range of the coefficient: clamped to 32 signed bits, Binomial(3e9, 1)
  // gave 2147483647.
  auto read = [L](int arg) {
    const std::string what = korvan::Format("argument #%d", arg);
    const double x = korvan::CheckIntegralNumber(L, arg, std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max(), what.c_str());
    constexpr long long kHighest = std::numeric_limits<uint32_t>::max();
    // The upper bound is that of uint32_t: 4294967295 is accepted and 4294967296 refused.
    if (x > static_cast<double>(kHighest)) korvan::ThrowIntegerError(L, x, 0, kHighest, what.c_str());
    // Refused before it is converted: a huge negative number has no long long.
    if (x < 0.0) korvan::ThrowArgError(L, arg, arg == 1 ? "n must not be negative" : "k must not be negative");
    return static_cast<long long>(x);
  };
  const long long n = read(1);
  const long long k = read(2);
  // Both values lie between 0 and 4294967295 by now, so the conversions to uint32_t lose nothing.
  lua_pushnumber(L, BinomialCoefficientDouble(static_cast<uint32_t>(n), static_cast<uint32_t>(k)));
  return 1;
}

constexpr const char* kThreeJCount =
    "math.ThreeJSymbol expects 6 parameters grouped in 3 lists of length 2:\n{l1,m1}, {l2,m2}, {l3,m3}";

// Takes {j1, m1}, {j2, m2}, {j3, m3}. The shape of all three lists is checked before an element is
// read.
int MathThreeJSymbol(lua_State* L) {
  if (lua_gettop(L) != 3) throw ScriptError(kThreeJCount);
  for (int arg = 1; arg <= 3; ++arg) {
    luaL_checktype(L, arg, LUA_TTABLE);
    if (!IsPair(L, arg)) throw ScriptError(kThreeJCount);
  }
  double v[6];
  for (int arg = 1; arg <= 3; ++arg) {
    v[2 * arg - 2] = PairElement(L, arg, 1);
    v[2 * arg - 1] = PairElement(L, arg, 2);
  }
  bool integer = true, half = true;
  // One value that is only a half integer moves all six to the half-integer form, while one that
  // is neither clears both flags.
  for (double x : v) {
    integer = integer && IsInteger(x);
    half = half && IsInteger(2.0 * x);
  }
  int n[6];
  double jsum;
  // Adding in double avoids the int overflow that three large momenta could cause. The even
  // positions of n hold the momenta and the odd ones their projections.
  if (integer) {
    for (int i = 0; i < 6; ++i) n[i] = NearestInt(v[i]);
    jsum = static_cast<double>(n[0]) + n[2] + n[4];
  } else if (half) {
    // In this form all six are stored doubled: {1/2, 1/2}, {1/2, -1/2}, {0, 0} becomes 1, 1, 1,
    // -1, 0, 0. The sum is halved again, here to 1, because the limit applies to the true momenta.
    for (int i = 0; i < 6; ++i) n[i] = NearestInt(2.0 * v[i]);
    jsum = (static_cast<double>(n[0]) + n[2] + n[4]) / 2.0;
  } else {
    throw ScriptError(
        "ThreeJSymbol expects 6 angular momentum as input that need to be integer or half integer values");
  }
  if (jsum > ThreeJMaxMomentumSum)
    throw ScriptError(Format("ThreeJSymbol is only implemented for j1+j2+j3<=%d", ThreeJMaxMomentumSum));
  // The two functions expect different units: ThreeJSymbol gets the values themselves,
  // ThreeJSymbolHalf the doubled ones.
  lua_pushnumber(L, integer ? ThreeJSymbol(n[0], n[1], n[2], n[3], n[4], n[5])
                            : ThreeJSymbolHalf(n[0], n[1], n[2], n[3], n[4], n[5]));
  return 1;
}

constexpr const char* kSlaterSix =
    "math.SlaterCoefficientC expects 6 parameters grouped in 3 lists of length 2:\n{l1,m1}, {l2,m2}, {l3,m3}";

int MathSlaterCoefficientC(lua_State* L) {
  if (lua_gettop(L) != 3) throw ScriptError(kSlaterSix);
  double l1, m1, k, q, l2, m2;
  // Both call forms have three arguments, so the type of the first tells them apart: a table means
  // three pairs, anything else is taken as k followed by two pairs.
  if (!lua_istable(L, 1)) {
    for (int arg = 2; arg <= 3; ++arg) {
      luaL_checktype(L, arg, LUA_TTABLE);
      if (!IsPair(L, arg))
        throw ScriptError(
            "math.SlaterCoefficientC expects 5 parameters grouped in one integer and 2 lists of length 2:\n"
            "k, {l1,m1}, {l2,m2}");
    }
    l1 = PairElement(L, 2, 1);
    m1 = PairElement(L, 2, 2);
    l2 = PairElement(L, 3, 1);
    m2 = PairElement(L, 3, 2);
    k = luaL_checknumber(L, 1);
    // The short form has no q, so it gets the one value that passes the projection test below.
    q = m1 - m2;
  } else {
    for (int arg = 1; arg <= 3; ++arg) {
      luaL_checktype(L, arg, LUA_TTABLE);
      if (!IsPair(L, arg)) throw ScriptError(kSlaterSix);
    }
    l1 = PairElement(L, 1, 1);
    m1 = PairElement(L, 1, 2);
    // In the long form the middle pair is k and q.
    k = PairElement(L, 2, 1);
    q = PairElement(L, 2, 2);
    l2 = PairElement(L, 3, 1);
    m2 = PairElement(L, 3, 2);
  }
  for (double x : {l1, m1, k, q, l2, m2})
    if (!IsInteger(x))
      throw ScriptError("math.SlaterCoefficientC expects 6 angular momentum as input that need to be integer values");
  const int il1 = NearestInt(l1), im1 = NearestInt(m1), ik = NearestInt(k), iq = NearestInt(q);
  const int il2 = NearestInt(l2), im2 = NearestInt(m2);
  const double lsum = static_cast<double>(il1) + ik + il2;
  double r = 0.0;
  // Selection rules: q must equal m1 - m2, k must lie between |l1 - l2| and l1 + l2, and l1 + k +
  // l2 must be even. For l1 = k = l2 = 1 the sum 3 is odd and the result is 0. These tests precede
  // the size limit, so a coefficient that vanishes by them gives 0 even for momenta too large to
  // compute.
  if (iq != static_cast<double>(im1) - im2 || ik > static_cast<double>(il1) + il2 ||
      ik < std::fabs(static_cast<double>(il1) - il2) || std::fmod(lsum, 2.0) != 0.0) {
    r = 0.0;
  } else if (lsum > ThreeJMaxMomentumSum) {
    throw ScriptError(Format("SlaterCoefficientC is only implemented for l1+k+l2<=%d", ThreeJMaxMomentumSum));
  } else {
    // q is not passed on; the test above has already tied it to m1 - m2.
    r = SlaterCoefficientC(ik, il1, im1, il2, im2);
  }
  lua_pushnumber(L, r);
  return 1;
}

// Selects the highest l and the wording of the range error and, for the real harmonics, the
// function that is called.
enum class HarmonicKind { Spherical, Tesseral, Cubic };

// Reads l, m, theta, phi of a harmonic entry after its checks.
void CheckHarmonicArguments(lua_State* L, HarmonicKind kind, const char* countMessage, int* l, int* m,
                            double* theta, double* phi) {
  if (lua_gettop(L) != 4) throw ScriptError(countMessage);
  *l = CheckIntArgument(L, 1);
  const int lmax = kind == HarmonicKind::Cubic ? 6 : 12;
  // l must be settled before m is tested, because the bounds of m depend on it; a small l also
  // makes the negation -l harmless.
  if (*l < 0 || *l > lmax) {
    switch (kind) {
      case HarmonicKind::Spherical:
        throw ScriptError(Format("Spherical Harmonics only implemented for 0<=l<=12 l=%d", *l));
      case HarmonicKind::Tesseral:
        throw ScriptError(Format("Spherical Harmonics only implemented for 0<l<12 l=%d", *l));
      case HarmonicKind::Cubic:
        throw ScriptError(Format("Spherical Harmonics only implemented for 0<=l<=6 l=%d", *l));
    }
  }
  *m = CheckIntArgument(L, 2);
  // Both ends are allowed: l = 2 accepts m from -2 to 2.
  if (*m < -*l || *m > *l) throw ScriptError(Format("Spherical Harmonics only defined for -l<m<l l=%d m=%d", *l, *m));
  *theta = luaL_checknumber(L, 3);
  *phi = luaL_checknumber(L, 4);
}

constexpr const char* kYCount = "math.SphericalHarmonicsY expects 4 parameters l,m,theta,phi";
constexpr const char* kCCount = "math.SphericalHarmonicsC expects 4 parameters l,m,theta,phi";

// sqrt(4 pi / (2l + 1)), the factor from Y to C. For l = 0 it is about 3.545, which turns the
// constant Y of about 0.2821 into 1.
double RenormalisationFactor(int l) { return std::sqrt(12.566370614359172 / (2 * l + 1)); }

int MathSphericalHarmonicY(lua_State* L) {
  int l, m;
  double theta, phi;
  CheckHarmonicArguments(L, HarmonicKind::Spherical, kYCount, &l, &m, &theta, &phi);
  // The two parts come from separate functions of the same arguments and are joined into one
  // complex script value.
  PushComplex(L, ReSphericalHarmonicY(l, m, theta, phi), ImSphericalHarmonicY(l, m, theta, phi));
  return 1;
}

int MathSphericalHarmonicC(lua_State* L) {
  int l, m;
  double theta, phi;
  CheckHarmonicArguments(L, HarmonicKind::Spherical, kCCount, &l, &m, &theta, &phi);
  const double f = RenormalisationFactor(l);
  PushComplex(L, f * ReSphericalHarmonicY(l, m, theta, phi), f * ImSphericalHarmonicY(l, m, theta, phi));
  return 1;
}

// One body serves four script functions: Kind fixes the family and the limit on l, Renormalised
// whether the factor is applied.
template <HarmonicKind Kind, bool Renormalised>
int MathRealHarmonic(lua_State* L) {
  int l, m;
  double theta, phi;
  CheckHarmonicArguments(L, Kind, kYCount, &l, &m, &theta, &phi);
  double v = Kind == HarmonicKind::Cubic ? CubicHarmonicK(l, m, theta, phi) : TesseralHarmonicZ(l, m, theta, phi);
  if (Renormalised) v *= RenormalisationFactor(l);
  lua_pushnumber(L, v);
  return 1;
}

// A negative order is refused: as an unsigned order it would become a huge one.
int MathSphericalBesselJ(lua_State* L) {
  if (lua_gettop(L) != 2) throw ScriptError("math.SphericalBesselJ expects 2 parameters l,x");
  const int l = CheckIntArgument(L, 1);
  const double x = luaL_checknumber(L, 2);
  if (l < 0) korvan::ThrowArgError(L, 1, "l must not be negative");
  // The script passes the order first, while the C++ function takes x first. The sign test above
  // must precede the cast to unsigned.
  lua_pushnumber(L, SphericalBesselJ(x, static_cast<unsigned>(l)));
  return 1;
}

int MathLaguerreL(lua_State* L) {
  if (lua_gettop(L) != 3) throw ScriptError("math.LaguerreL expects 3 parameters n,l,x");
  const int n = CheckIntArgument(L, 1);
  const int l = CheckIntArgument(L, 2);
  // n and l go on with their sign; only their being integers within int is checked here.
  lua_pushnumber(L, LaguerrePolynomial(n, l, luaL_checknumber(L, 3)));
  return 1;
}

int MathGaussLegendreQuadrature(lua_State* L) {
  if (lua_gettop(L) != 1) throw ScriptError("math.GaussLegendreQuadratur expects 1 parameters n");
  const int n = CheckIntArgument(L, 1);
  // The table accessor does no check of its own. For n = 128 the rule would start at element 128 *
  // 127 = 16256, which is exactly the size of the table.
  if (n < 1 || n > GaussLegendreMaxPoints)
    throw ScriptError("math.GaussLegendreQuadratur expects n to be in the range [1,...,127]");
  const double* rule = GaussLegendreQuadrature(n);
  // Two script tables are built from the interleaved pairs, nodes first and weights second. They
  // stay on the stack in that order as the two results.
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    lua_pushnumber(L, rule[2 * i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    lua_pushnumber(L, rule[2 * i + 1]);
    lua_rawseti(L, -2, i + 1);
  }
  return 2;
}

template <bool Weight>
int MathGaussLegendrePoint(lua_State* L) {
  if (lua_gettop(L) != 2) throw ScriptError("math.GaussLegendreQuadraturNode expects 2 parameters n");
  const int n = CheckIntArgument(L, 1);
  if (n < 1 || n > GaussLegendreMaxPoints)
    throw ScriptError("math.GaussLegendreQuadraturNode expects n to be in the range [1,...,127]");
  // i is read after n has been accepted because its upper bound is n.
  const int i = CheckIntArgument(L, 2);
  if (i < 1 || i > n) throw ScriptError("math.GaussLegendreQuadraturNode expects i to be in the range [1,...,n]");
  // Scripts count points from 1, the accessors from 0. For n = 3 and i = 3 the node is at 6 + 4 =
  // 10 and the weight at 11.
  lua_pushnumber(L, Weight ? *GaussLegendreQuadratureWeight(n, i - 1) : *GaussLegendreQuadratureNode(n, i - 1));
  return 1;
}

int MathVoight(lua_State* L) {
  if (lua_gettop(L) != 3) throw ScriptError("math.Voight expects 3 parameters w,GFWMH,LFWHM");
  const double w = luaL_checknumber(L, 1);
  const double G = luaL_checknumber(L, 2);
  const double Lw = luaL_checknumber(L, 3);
  // A negative width gave negative "profiles", two zero widths a delta function that has no value.
  if (!(G >= 0.0) || !(Lw >= 0.0))
    throw ScriptError(korvan::Format("Error in math.Voight: the widths should not be negative, got GFWMH = %.17g and "
                                     "LFWHM = %.17g",
                                     G, Lw));
  // One zero width is allowed, two are not. NaN widths never get here, since the negated
  // comparisons above refuse them along with negative ones.
  if (G == 0.0 && Lw == 0.0) throw ScriptError("Error in math.Voight: at least one of the widths should be positive");
  lua_pushnumber(L, Voight(w, G, Lw));
  return 1;
}

// The predicates test the last argument; a call without any gives false.
int MathIntegerQ(lua_State* L) {
  // The stack size is tested first because index -1 needs a non-empty stack. The strict type test
  // makes a numeric string give false, where luaL_checknumber would convert it.
  lua_pushboolean(L, lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TNUMBER && IsInteger(lua_tonumber(L, -1)));
  return 1;
}

int MathEvenQ(lua_State* L) {
  // x is even when x / 2 is near an integer: 4 gives 2 and passes, 3 gives 1.5 and fails. Zero
  // passes thanks to the absolute floor.
  const bool even = lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TNUMBER &&
                    NearInteger(lua_tonumber(L, -1) * 0.5, 2.2250738585072014e-307);
  lua_pushboolean(L, even);
  return 1;
}

int MathOddQ(lua_State* L) {
  // Adding 1 turns the odd test into the even one: 3 gives 2 and passes, 4 gives 2.5 and fails. A
  // fraction such as 2.5 is neither even nor odd. For x = -1 the halved value is 0, which needs
  // the floor to pass.
  const bool odd = lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TNUMBER &&
                   NearInteger((lua_tonumber(L, -1) + 1.0) * 0.5, 2.2250738585072014e-307);
  lua_pushboolean(L, odd);
  return 1;
}

}  // namespace

// Aliases share one function, so a change to it shows under all its names. The D and E harmonics
// are the renormalised variants of Z and K.
KORVAN_REGISTER("mathlib",
                {korvan::Entry<MathFact>("fact"),
                 korvan::Entry<MathFact>("Fact"),
                 korvan::Entry<MathFact>("factorial"),
                 korvan::Entry<MathFact>("Factorial"),
                 korvan::Entry<MathBinomial>("Binomial"),
                 korvan::Entry<MathBinomial>("BinomialCoefficient"),
                 korvan::Entry<MathThreeJSymbol>("ThreeJ"),
                 korvan::Entry<MathThreeJSymbol>("ThreeJSymbol"),
                 korvan::Entry<MathSlaterCoefficientC>("SlaterCoefficientC"),
                 korvan::Entry<MathSphericalHarmonicY>("SphericalHarmonicY"),
                 korvan::Entry<MathSphericalHarmonicC>("SphericalHarmonicC"),
                 korvan::Entry<MathRealHarmonic<HarmonicKind::Tesseral, false>>("TesseralHarmonicZ"),
                 korvan::Entry<MathRealHarmonic<HarmonicKind::Tesseral, true>>("TesseralHarmonicD"),
                 korvan::Entry<MathRealHarmonic<HarmonicKind::Cubic, false>>("KubicHarmonicK"),
                 korvan::Entry<MathRealHarmonic<HarmonicKind::Cubic, true>>("KubicHarmonicE"),
                 korvan::Entry<MathSphericalBesselJ>("SphericalBesselJ"),
                 korvan::Entry<MathLaguerreL>("LaguerreL"),
                 korvan::Entry<MathGaussLegendreQuadrature>("GaussLegendreQuadrature"),
                 korvan::Entry<MathGaussLegendrePoint<true>>("GaussLegendreQuadratureWeight"),
                 korvan::Entry<MathGaussLegendrePoint<false>>("GaussLegendreQuadratureNode"),
                 korvan::Entry<MathVoight>("Voight"),
                 korvan::Entry<MathIntegerQ>("IntegerQ"),
                 korvan::Entry<MathEvenQ>("EvenQ"),
                 korvan::Entry<MathOddQ>("OddQ")});
