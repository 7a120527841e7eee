// The extended math library: the Lua 5.2 math entries with capitalised twins, complex paths for
// the elementary functions, the error and Faddeeva functions and the sign function. Other layers
// add their entries to the same "mathlib" registration table.
#include "host/math_library.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "host/complex16.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/startup.h"

namespace korvan {
namespace {

lua_CFunction& OperatorExponential() {
  static lua_CFunction exponential = nullptr;
  return exponential;
}

constexpr double kPi = 3.141592653589793;
constexpr double kLn10 = 2.302585092994046;

using korvan::CheckNumber;

// ---- the Lua 5.2 entries -------------------------------------------------------------------

template <double (*F)(double)>
int RealFunction(lua_State* L) {
  lua_pushnumber(L, F(CheckNumber(L, 1)));
  return 1;
}
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }
double Atan(double x) { return std::atan(x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Deg(double x) { return x / (kPi / 180.0); }
double Rad(double x) { return x * (kPi / 180.0); }

constexpr auto math_acos = RealFunction<Acos>;
constexpr auto math_asin = RealFunction<Asin>;
constexpr auto math_atan = RealFunction<Atan>;
constexpr auto math_ceil = RealFunction<Ceil>;
constexpr auto math_floor = RealFunction<Floor>;
constexpr auto math_deg = RealFunction<Deg>;
constexpr auto math_rad = RealFunction<Rad>;

int math_atan2(lua_State* L) {
  lua_pushnumber(L, std::atan2(CheckNumber(L, 1), CheckNumber(L, 2)));
  return 1;
}
int math_fmod(lua_State* L) {
  lua_pushnumber(L, std::fmod(CheckNumber(L, 1), CheckNumber(L, 2)));
  return 1;
}
int math_pow(lua_State* L) {
  lua_pushnumber(L, std::pow(CheckNumber(L, 1), CheckNumber(L, 2)));
  return 1;
}
int math_modf(lua_State* L) {
  double ip;
  double fp = std::modf(CheckNumber(L, 1), &ip);
  lua_pushnumber(L, ip);
  lua_pushnumber(L, fp);
  return 2;
}
int math_frexp(lua_State* L) {
  int e;
  lua_pushnumber(L, std::frexp(CheckNumber(L, 1), &e));
  lua_pushinteger(L, e);
  return 2;
}
int math_ldexp(lua_State* L) {
  double x = CheckNumber(L, 1);
  int e = korvan::CheckIntegerOf<int>(L, 2);
  lua_pushnumber(L, std::ldexp(x, e));
  return 1;
}
template <bool Minimum>
int MinMax(lua_State* L) {
  int n = lua_gettop(L);
  double best = CheckNumber(L, 1);
  for (int i = 2; i <= n; ++i) {
    double d = CheckNumber(L, i);
    if (Minimum ? d < best : d > best) best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}
constexpr auto math_min = MinMax<true>;
constexpr auto math_max = MinMax<false>;

// ---- entries with complex paths ------------------------------------------------------------

// |z| by the direct sqrt(x^2 + y^2), kept bit for bit where the squares are normal doubles (or
// exactly zero); where they overflow or underflow that form gives inf or 0 for a modulus of
// ordinary size, and hypot takes over.
double Modulus(Complex16 z) {
  const double d = z.re * z.re + z.im * z.im;
  const bool inRange = (d >= std::numeric_limits<double>::min() && d <= std::numeric_limits<double>::max()) ||
                       (z.re == 0.0 && z.im == 0.0) || !std::isfinite(z.re) || !std::isfinite(z.im);
  return inRange ? std::sqrt(d) : std::hypot(z.re, z.im);
}

// Beyond |2 Im z| of about 710 (|2 Re z| for tanh) the hyperbolic terms overflow and the quotient
// would be inf / inf = NaN; the functions have reached their limits +-i (+-1) long before.
Complex16 ComplexTan(Complex16 z) {
  double d = std::cos(2 * z.re) + std::cosh(2 * z.im);
  if (std::isinf(d)) return {std::copysign(0.0, std::sin(2 * z.re)), std::copysign(1.0, z.im)};
  return {std::sin(2 * z.re) / d, std::sinh(2 * z.im) / d};
}
Complex16 ComplexTanh(Complex16 z) {
  double d = std::cosh(2 * z.re) + std::cos(2 * z.im);
  if (std::isinf(d)) return {std::copysign(1.0, z.re), std::copysign(0.0, std::sin(2 * z.im))};
  return {std::sinh(2 * z.re) / d, std::sin(2 * z.im) / d};
}

// Argument 1 as a complex number (a new Complex result) or as a number (a number result).
template <double (*Real)(double), Complex16 (*Complex)(Complex16)>
int RealOrComplex(lua_State* L) {
  if (Complex16* z = LuaTestComplexType(L, 1)) {
    LuaPushComplexType(L, Complex(*z));
    return 1;
  }
  lua_pushnumber(L, Real(CheckNumber(L, 1)));
  return 1;
}
double Cos(double x) { return std::cos(x); }
double Cosh(double x) { return std::cosh(x); }
double Sin(double x) { return std::sin(x); }
double Sinh(double x) { return std::sinh(x); }
double Tan(double x) { return std::tan(x); }
double Tanh(double x) { return std::tanh(x); }
double Log10(double x) { return std::log10(x); }
double Erf(double x) { return std::erf(x); }
double Erfc(double x) { return std::erfc(x); }
Complex16 ComplexLog10(Complex16 z) { return Clog10(z); }

// exp, cos, sin, cosh and sinh are products of a trigonometric and an exponential factor. On an
// axis the trigonometric factor is exactly 0 and the exponential one may overflow: inf * 0 made
// that part NaN (exp(710 + 0i) was inf + NaN i) where it is exactly 0. A finite argument gives NaN
// in no other way, so such a part is set to 0.
template <Complex16 (*F)(Complex16)>
Complex16 ZeroOnTheAxis(Complex16 z) {
  Complex16 w = F(z);
  if (std::isfinite(z.re) && std::isfinite(z.im)) {
    if (std::isnan(w.re)) w.re = 0.0;
    if (std::isnan(w.im)) w.im = 0.0;
  }
  return w;
}

constexpr auto math_cos = RealOrComplex<Cos, ZeroOnTheAxis<Ccos>>;
constexpr auto math_cosh = RealOrComplex<Cosh, ZeroOnTheAxis<Ccosh>>;
constexpr auto math_sin = RealOrComplex<Sin, ZeroOnTheAxis<Csin>>;
constexpr auto math_sinh = RealOrComplex<Sinh, ZeroOnTheAxis<Csinh>>;
constexpr auto math_tan = RealOrComplex<Tan, ComplexTan>;
constexpr auto math_tanh = RealOrComplex<Tanh, ComplexTanh>;
constexpr auto math_log10 = RealOrComplex<Log10, ComplexLog10>;
constexpr auto math_erf = RealOrComplex<Erf, Cerf>;
constexpr auto math_erfc = RealOrComplex<Erfc, Cerfc>;

int math_abs(lua_State* L) {
  if (Complex16* z = LuaTestComplexType(L, 1)) {
    lua_pushnumber(L, Modulus(*z));
    return 1;
  }
  lua_pushnumber(L, std::fabs(CheckNumber(L, 1)));
  return 1;
}

int math_exp(lua_State* L) {
  if (Complex16* z = LuaTestComplexType(L, 1)) {
    LuaPushComplexType(L, ZeroOnTheAxis<Cexp>(*z));
    return 1;
  }
  if (OperatorExponential() != nullptr && luaL_testudata(L, 1, "Operator_Type") != nullptr)
    return OperatorExponential()(L);
  lua_pushnumber(L, std::exp(CheckNumber(L, 1)));
  return 1;
}

int math_log(lua_State* L) {
  const bool hasBase = !lua_isnoneornil(L, 2);
  if (Complex16* z = LuaTestComplexType(L, 1)) {
    Complex16 w = Clog(*z);
    if (hasBase) {
      double lb = std::log(CheckNumber(L, 2));
      w = {w.re / lb, w.im / lb};
    }
    LuaPushComplexType(L, w);
    return 1;
  }
  double x = CheckNumber(L, 1);
  if (!hasBase) {
    lua_pushnumber(L, std::log(x));
  } else {
    double b = CheckNumber(L, 2);
    lua_pushnumber(L, b == 10.0 ? std::log10(x) : std::log(x) / std::log(b));
  }
  return 1;
}

int math_sqrt(lua_State* L) {
  if (Complex16* zp = LuaTestComplexType(L, 1)) {
    const Complex16 z = *zp;
    double s = std::sqrt(Modulus(z));
    if (z.re < 0) {
      double phi = std::atan2(std::fabs(z.im), -z.re) / 2;
      LuaPushComplexType(L, {s * std::sin(phi), std::signbit(z.im) ? -s * std::cos(phi) : s * std::cos(phi)});
    } else {
      double theta = std::atan2(z.im, z.re) / 2;
      LuaPushComplexType(L, {s * std::cos(theta), s * std::sin(theta)});
    }
    return 1;
  }
  double x = CheckNumber(L, 1);
  if (x < 0)
    LuaPushComplexType(L, {0.0, std::sqrt(-x)});
  else
    lua_pushnumber(L, std::sqrt(x));
  return 1;
}

int math_FaddeevaW(lua_State* L) {
  Complex16 z;
  if (Complex16* zp = LuaTestComplexType(L, 1))
    z = *zp;
  else
    z = {CheckNumber(L, 1), 0.0};
  LuaPushComplexType(L, FaddeevaW(z));
  return 1;
}

int math_sign(lua_State* L) {
  if (Complex16* zp = LuaTestComplexType(L, 1)) {
    const Complex16 z = *zp;
    double m = Modulus(z);
    if (m < 2.2250738585072014e-307)
      lua_pushnumber(L, 0);
    else
      LuaPushComplexType(L, {z.re / m, z.im / m});
    return 1;
  }
  double x = CheckNumber(L, 1);
  lua_pushnumber(L, x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0));
  return 1;
}

}  // namespace

void SetOperatorExponential(lua_CFunction exponential) { OperatorExponential() = exponential; }

}  // namespace korvan

namespace {
using namespace korvan;
KORVAN_REGISTER("mathlib",
                {Entry<math_abs>("abs"),           Entry<math_abs>("Abs"),
                 Entry<math_acos>("acos"),         Entry<math_acos>("Acos"),
                 Entry<math_asin>("asin"),         Entry<math_asin>("Asin"),
                 Entry<math_atan2>("atan2"),       Entry<math_atan2>("Atan2"),
                 Entry<math_atan>("atan"),         Entry<math_atan>("Atan"),
                 Entry<math_ceil>("ceil"),         Entry<math_ceil>("Ceil"),
                 Entry<math_cosh>("cosh"),         Entry<math_cosh>("Cosh"),
                 Entry<math_cos>("cos"),           Entry<math_cos>("Cos"),
                 Entry<math_deg>("deg"),           Entry<math_deg>("Deg"),
                 Entry<math_exp>("exp"),           Entry<math_exp>("Exp"),
                 Entry<math_erf>("erf"),           Entry<math_erf>("Erf"),
                 Entry<math_erfc>("erfc"),         Entry<math_erfc>("Erfc"),
                 Entry<math_FaddeevaW>("FaddeevaW"),
                 Entry<math_floor>("floor"),       Entry<math_floor>("Floor"),
                 Entry<math_fmod>("fmod"),         Entry<math_fmod>("Fmod"),
                 Entry<math_frexp>("frexp"),       Entry<math_frexp>("Frexp"),
                 Entry<math_ldexp>("ldexp"),       Entry<math_ldexp>("Ldexp"),
                 Entry<math_log10>("log10"),       Entry<math_log10>("Log10"),
                 Entry<math_log>("log"),           Entry<math_log>("Log"),
                 Entry<math_max>("max"),           Entry<math_max>("Max"),
                 Entry<math_min>("min"),           Entry<math_min>("Min"),
                 Entry<math_modf>("modf"),         Entry<math_modf>("Modf"),
                 Entry<math_pow>("pow"),           Entry<math_pow>("Pow"),
                 Entry<math_rad>("rad"),           Entry<math_rad>("Rad"),
                 Entry<math_sign>("sign"),         Entry<math_sign>("Sign"),
                 Entry<math_sinh>("sinh"),         Entry<math_sinh>("Sinh"),
                 Entry<math_sin>("sin"),           Entry<math_sin>("Sin"),
                 Entry<math_sqrt>("sqrt"),         Entry<math_sqrt>("Sqrt"),
                 Entry<math_tanh>("tanh"),         Entry<math_tanh>("Tanh"),
                 Entry<math_tan>("tan"),           Entry<math_tan>("Tan")});
}  // namespace

int luaopen_korvan_math(lua_State* L) {
  lua_createtable(L, 0, 99);
  korvan::SetRegistrationFields(L, "mathlib");
  lua_pushnumber(L, 3.141592653589793);
  lua_setfield(L, -2, "pi");
  lua_pushnumber(L, 3.141592653589793);
  lua_setfield(L, -2, "Pi");
  lua_pushnumber(L, HUGE_VAL);
  lua_setfield(L, -2, "huge");
  lua_pushnumber(L, HUGE_VAL);
  lua_setfield(L, -2, "Huge");
  // Replace the standard library's table for require as well as the global.
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "math");
  lua_pop(L, 1);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "math");
  return 1;
}
