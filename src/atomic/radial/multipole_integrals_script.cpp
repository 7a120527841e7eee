// The global script functions GetMultipoleIntegral and GetMultipoleBesselIntegral.
#include <cmath>
#include <climits>
#include <cstdint>

#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/multipole_integrals.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Used when the script leaves out n.
constexpr unsigned kMultipoleDefaultPoints = 3;
// Has to agree with the largest rule in quadrature.cpp, which prints a message and returns empty
// lists beyond it.
constexpr unsigned kMultipoleMostPoints = 7;  // the fixed Gauss-Legendre rules

// An unsigned 32-bit argument taken as a signed one, so -1 in the script is the power -1.
int MultipoleSignedPower(lua_State* L, int idx) {
  // The range covers both spellings of a negative power, the signed number and its unsigned 32-bit
  // image.
  const long long value = korvan::CheckIntegerIn(L, idx, INT_MIN, UINT32_MAX);
  // Going through uint32_t maps both spellings to one value: 4294967295 and -1 both end as -1.
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

unsigned MultipolePoints(lua_State* L, int idx, const char* function) {
  // n keeps its full width until the range check is done, since narrowing first could turn a huge
  // count into a valid one.
  const lua_Unsigned n = korvan::CheckUnsigned(L, idx);
  if (n < 1 || n > kMultipoleMostPoints)
    throw ScriptError(Format("Error in %s: the number of points per interval n must be from 1 to %u, got %u", function,
                             kMultipoleMostPoints, static_cast<unsigned>(n)));
  return static_cast<unsigned>(n);
}

// The script passes k, f, g and optionally n. Two arguments get past the count check, but the
// missing g then raises in the type check.
int LuaGetMultipoleIntegral(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2) throw ScriptError(Format("Error in GetMultipoleIntegral: expected 2 to 4 arguments, got %d\n", count));
  const int k = MultipoleSignedPower(L, 1);
  // Tested before the type check so that tables get their own message instead of the argument
  // error.
  if (lua_istable(L, 2)) throw ScriptError("GetMutlipoleIntegral not yet implemented for tables\n");
  Interpolation::InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 2);
  Interpolation::InterpolatingFunction* g = luaL_checkInterpolatingFunction(L, 3);
  unsigned n = kMultipoleDefaultPoints;
  if (count == 4) n = MultipolePoints(L, 4, "GetMultipoleIntegral");
  // The operands have the base type here, so this call picks the composite rule even when both
  // objects are cubic splines. The grid of f sets the intervals, so swapping f and g can change
  // the result when their grids differ.
  lua_pushnumber(L, Quad::GetMultipoleIntegral(*f, *g, k, n));
  return 1;
}

// The script order is q, k, f, g and optionally n, while the C++ call below takes k before q.
int LuaGetMultipoleBesselIntegral(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 3)
    throw ScriptError(Format("Error in GetMultipoleBesselIntegral: expected 3 to 5 arguments, got %d\n", count));
  const double q = korvan::CheckNumber(L, 1);
  // j_k(q r) of a NaN or infinite momentum is no number: the integral would come back NaN.
  if (!std::isfinite(q))
    throw ScriptError(Format("Error in GetMultipoleBesselIntegral: the momentum q must be finite, got %g",
                             std::isnan(q) ? std::fabs(q) : q));
  const lua_Unsigned k = korvan::CheckUnsigned(L, 2);
  if (lua_istable(L, 3)) throw ScriptError("GetMutlipoleBesselIntegral not yet implemented for tables\n");
  Interpolation::InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 3);
  Interpolation::InterpolatingFunction* g = luaL_checkInterpolatingFunction(L, 4);
  unsigned n = kMultipoleDefaultPoints;
  if (count == 5) n = MultipolePoints(L, 5, "GetMultipoleBesselIntegral");
  // This must come before the cast to int, which could otherwise make the order negative, and the
  // integral treats a negative order as 0.
  if (k > static_cast<lua_Unsigned>(INT_MAX))
    throw ScriptError(Format("Error in GetMultipoleBesselIntegral: the Bessel order k must be at most %d", INT_MAX));
  lua_pushnumber(L, Quad::GetMultipoleIntegral(*f, *g, static_cast<int>(k), q, n));
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaGetMultipoleIntegral>("GetMultipoleIntegral"),
                                     korvan::Entry<LuaGetMultipoleBesselIntegral>("GetMultipoleBesselIntegral")});
