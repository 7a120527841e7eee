// The script type GaussianRadialFunction_Type and the library table GaussianRadialFunction.
#include "atomic/radial/gaussian_radial_script.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/radial/interpolating_function_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

// Makes Gaussian radial functions usable from scripts as userdata with arithmetic, calls and
// fields, and turns them into cubic splines of r times the function. Operands are borrowed from
// their userdata through Test, which refuses a value already released. Arithmetic works on copies,
// so operands keep their state, whereas __newindex changes the object in place. Primitives
// entering through the constructor or an assignment are checked before they are stored. The
// finalizer sets the released mark that Test looks for.
GaussianRadial* korvan::LuaRecordTraits<GaussianRadial>::Test(lua_State* L, int idx) {
  auto* g = static_cast<GaussianRadial*>(luaL_testudata(L, idx, kMetatable));
  if (g != nullptr && korvan::IsReleased(L, idx)) korvan::ThrowReleased("Gaussian radial function");
  return g;
}

namespace {

GaussianRadial* CheckGaussianRadial(lua_State* L, int idx) { return korvan::CheckRecord<GaussianRadial>(L, idx); }

void RequireMatchingGaussianSizes(size_t amplitudes, size_t widths) {
  if (amplitudes != widths)
    GaussianRadialFail("Error in GaussianRadial: Size of amplitudes vector (" + std::to_string(amplitudes) +
                       ") needs to equal size of widths vector (" + std::to_string(widths) + ").");
}

// Every way a primitive enters (the constructor, an index, the amplitude or width lists) is checked
// alike. A NaN or infinite amplitude or width makes the function NaN at every radius; a negative
// width w makes exp(-w r^2) grow without bound, no radial function (a sign slip: the widths are
// the exponents as written with the minus sign in front).
void RequireSoundPrimitive(double amplitude, double width, size_t primitive, const char* function) {
  // A NaN can carry a sign bit that some C libraries print as "-nan"; fabs clears it, so the
  // message does not depend on it.
  if (!std::isfinite(amplitude) || !std::isfinite(width))
    throw ScriptError(Format("Error in %s: amplitude %g and width %g of primitive %zu must be finite", function,
                             std::isnan(amplitude) ? std::fabs(amplitude) : amplitude,
                             std::isnan(width) ? std::fabs(width) : width, primitive));
  // Width 0 is allowed and leaves a constant term, since exp(0) = 1.
  if (width < 0.0)
    throw ScriptError(Format("Error in %s: the width %g of primitive %zu is negative; the widths are the exponents w "
                             "of exp(-w r^2), at least 0",
                             function, width, primitive));
}

void RequireSoundPrimitives(const GaussianRadial& g, const char* function) {
  for (size_t j = 0; j < g.amplitudes.size() && j < g.widths.size(); ++j)
    RequireSoundPrimitive(g.amplitudes[j], g.widths[j], j + 1, function);
}

int LuaNewGaussianRadialFunction(lua_State* L) {
  GaussianRadial g;
  g.l = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  lua_check(L, 2, g.amplitudes);
  lua_check(L, 3, g.widths);
  // Lengths are compared first because the check after it stops at the shorter list. The lists are
  // stored as given: equal widths are not merged here, unlike in addGaussian.
  RequireMatchingGaussianSizes(g.amplitudes.size(), g.widths.size());
  RequireSoundPrimitives(g, "NewGaussianRadialFunction");
  lua_push(L, g);
  return 1;
}

int LuaGaussianRadialToInterpolationTimesR(lua_State* L) {
  const int count = lua_gettop(L);
  if (count != 1 && count != 2)
    throw ScriptError(Format("Error: GaussianRadialToCubicSpline called with %d arguments. 1 or 2 expected, "
                             "GaussianRadialFunction and optional grid.",
                             count));
  GaussianRadial* g = CheckGaussianRadial(L, 1);
  std::vector<double> grid;
  if (count == 2) {
    lua_check(L, 2, grid);
  } else {
    // The default grid is cubic in i, fine near the origin and coarse outside: i = 1 gives
    // 0.0000025, i = 100 gives 2.5 and the last point, i = 199, about 19.7.
    constexpr int kDefaultGridPoints = 200;
    grid.resize(kDefaultGridPoints);
    for (long long i = 0; i < kDefaultGridPoints; ++i) grid[i] = static_cast<double>(i * i * i) * 2.5 / 1000000;
  }
  // On too few points CubicSpline::Create would print a message and leave the spline empty, so the
  // count is refused here with an error.
  if (grid.size() < Interpolation::kMinimumSplinePoints)
    throw ScriptError(Format("Error in ToInterpolationTimesR: a spline needs at least %zu grid points, got %zu",
                             Interpolation::kMinimumSplinePoints, grid.size()));
  // The spline takes the grid as it stands: it must rise strictly through finite radii.
  for (size_t i = 0; i < grid.size(); ++i) {
    if (!std::isfinite(grid[i]))
      throw ScriptError(Format("Error in ToInterpolationTimesR: grid point %zu is %g, not a finite radius", i + 1,
                               std::isnan(grid[i]) ? std::fabs(grid[i]) : grid[i]));
    // The negated comparison refuses equal points too, as in 0, 1, 1: their distance of 0 would be
    // a divisor in the spline fit.
    if (i > 0 && !(grid[i] > grid[i - 1]))
      throw ScriptError(Format("Error in ToInterpolationTimesR: the grid must increase, point %zu (%g) does not lie "
                               "beyond point %zu (%g)",
                               i + 1, grid[i], i, grid[i - 1]));
  }
  const std::vector<double> y = GaussianRadialToInterpolationYValsTimesR(*g, grid);
  Interpolation::CubicSpline* spline = LuaNewInterpolatingFunction<Interpolation::CubicSpline>(L);
  spline->Create(grid, y);
  return 1;
}

int LuaGaussianRadialUnm(lua_State* L) {
  GaussianRadial result = *CheckGaussianRadial(L, 1);
  for (double& a : result.amplitudes) a = -a;
  lua_push(L, result);
  return 1;
}

// Shared body of __add and __sub. The primitives of the second operand are added to a copy of the
// first, with reversed sign for a difference, and equal widths merge. With amplitudes {1, 2} at
// widths {0.5, 3}, subtracting amplitude 2 at width 3 gives {1, 0}: the emptied primitive stays
// and N is still 2.
template <bool subtract>
int LuaGaussianRadialSum(lua_State* L) {
  GaussianRadial* g1 = CheckGaussianRadial(L, 1);
  GaussianRadial* g2 = CheckGaussianRadial(L, 2);
  // r^l is a common factor of the sum, so functions of different l have no single result of this
  // form.
  if (g1->l != g2->l)
    throw ScriptError(Format(subtract ? "Error while subtracting two Gaussian Functions: l1 (%d) and l2 (%d) need to be "
                                        "the same."
                                      : "Error while adding two Gaussian Functions: l1 (%d) and l2 (%d) need to be the "
                                        "same.",
                             static_cast<int>(g1->l), static_cast<int>(g2->l)));
  GaussianRadial result = *g1;
  // Read the second operand's tables before adding: g1 and g2 may be the same value.
  const std::vector<double> amplitudes = g2->amplitudes, widths = g2->widths;
  for (size_t j = 0; j < amplitudes.size(); ++j) result.addGaussian(subtract ? -amplitudes[j] : amplitudes[j], widths[j]);
  lua_push(L, result);
  return 1;
}

int LuaGaussianRadialAdd(lua_State* L) { return LuaGaussianRadialSum<false>(L); }
int LuaGaussianRadialSub(lua_State* L) { return LuaGaussianRadialSum<true>(L); }

// Lua calls __mul when either operand is such a function, so both g * x and x * g arrive here and
// the type of the first argument tells them apart.
int LuaGaussianRadialMul(lua_State* L) {
  GaussianRadial* g = nullptr;
  double x = 0.0;
  if (luaL_testudata(L, 1, "GaussianRadialFunction_Type") != nullptr) {
    g = CheckGaussianRadial(L, 1);
    // Two Gaussian sums: their product is not kept as a Gaussian sum; on a grid it is.
    if (luaL_testudata(L, 2, "GaussianRadialFunction_Type") != nullptr)
      throw korvan::ArgumentError(L, 2, "number expected, got userdata",
                                  "\n(a Gaussian radial function is multiplied by numbers only; the product of two "
                                  "is that of their functions on a grid, GaussianRadialFunction.ToInterpolationTimesR("
                                  "g1, r) * GaussianRadialFunction.ToInterpolationTimesR(g2, r), which is r^2 R1 R2)");
    lua_check(L, 2, x);
  } else {
    lua_check(L, 1, x);
    g = CheckGaussianRadial(L, 2);
  }
  GaussianRadial result;
  result.l = g->l;
  // A factor of 0 gives a function with the same l and no primitives. A NaN is unequal to 0, so it
  // goes on to the multiplication and shows up in the amplitudes that are checked below.
  if (x != 0.0) {
    result = *g;
    for (double& a : result.amplitudes) a *= x;
  }
  // A NaN or infinite factor, or one that overflows an amplitude.
  RequireSoundPrimitives(result, "GaussianRadialFunction * x");
  lua_push(L, result);
  return 1;
}

int LuaGaussianRadialDiv(lua_State* L) {
  GaussianRadial* g = CheckGaussianRadial(L, 1);
  double x = 0.0;
  lua_check(L, 2, x);
  GaussianRadial result = *g;
  // x is not tested beforehand: dividing by 0 makes an amplitude infinite, or NaN for 0 / 0, and
  // the check below refuses both.
  for (double& a : result.amplitudes) a /= x;
  RequireSoundPrimitives(result, "GaussianRadialFunction / x");
  lua_push(L, result);
  return 1;
}

int LuaGaussianRadialPow(lua_State*) {
  std::printf("\nWarning: Power not yet implemented for Gaussian functions.\n");
  return 0;
}
int LuaGaussianRadialConcat(lua_State*) {
  std::printf("\nWarning: Concatination not yet implemented for Gaussian functions.\n");
  return 0;
}
int LuaGaussianRadialEq(lua_State*) {
  std::printf("\nWarning: Equality comparison not yet implemented for Gaussian functions.\n");
  return 0;
}
int LuaGaussianRadialLt(lua_State*) {
  std::printf("\nWarning: Lesser comparison not yet implemented for Gaussian functions. Whatever that's supposed to be.\n");
  return 0;
}
int LuaGaussianRadialLe(lua_State*) {
  std::printf(
      "\nWarning: Lesser or equal comparison not yet implemented for Gaussian functions. Whatever that's supposed to "
      "be.\n");
  return 0;
}
int LuaGaussianRadialMode(lua_State*) { return 0; }

int LuaGaussianRadialCall(lua_State* L) {
  GaussianRadial* g = CheckGaussianRadial(L, 1);
  if (lua_istable(L, 2)) {
    const std::vector<double> r = luaL_checkarray_double(L, 2);
    lua_push(L, (*g)(r));
    return 1;
  }
  lua_pushnumber(L, (*g)(korvan::CheckNumber(L, 2)));
  return 1;
}

int LuaGaussianRadialToString(lua_State* L) {
  CheckGaussianRadial(L, 1);
  lua_pushstring(L, "Gaussian Radial Function");
  return 1;
}

int LuaGaussianRadialDestroy(lua_State* L) {
  // luaL_testudata is used rather than CheckGaussianRadial, which would raise on a value already
  // released and turn a repeated finalizer call into an error.
  GaussianRadial* g = static_cast<GaussianRadial*>(luaL_testudata(L, 1, "GaussianRadialFunction_Type"));
  if (g == nullptr) return 0;
  // Left as an empty object, so a second __gc from a script is harmless; the mark makes every
  // later use an error.
  korvan::MarkReleased(L, 1);
  // The memory block belongs to Lua, so the destructor is called by hand to free the lists, with
  // no delete. The empty object built in the same place gives a later destructor call something
  // valid to destroy.
  g->~GaussianRadial();
  new (g) GaussianRadial();
  return 0;
}

// The key at idx as a primitive index (0 when it is a name or of another type) and as a name.
unsigned GaussianRadialKey(lua_State* L, int idx, std::string& name) {
  name.clear();
  // A string that reads as a number counts as an index: "2" selects the second primitive just as 2
  // does.
  if (lua_type(L, idx) == LUA_TNUMBER || (lua_type(L, idx) == LUA_TSTRING && lua_isnumber(L, idx)))
    return static_cast<unsigned>(korvan::CheckUnsigned(L, idx));
  if (lua_type(L, idx) == LUA_TSTRING) name = lua_tostring(L, idx);
  return 0;
}

int LuaGaussianRadialIndex(lua_State* L) {
  GaussianRadial* g = CheckGaussianRadial(L, 1);
  std::string name;
  const unsigned i = GaussianRadialKey(L, 2, name);
  const size_t N = g->amplitudes.size();
  // Indices start at 1, as is usual in Lua. An index of 0 arrives here with an empty name and ends
  // in the error for unknown properties.
  if (i > 0) {
    if (i > N)
      throw ScriptError(Format("Error: Index %d lies out of range (%d) of entries of GaussianRadialFunction.",
                               static_cast<int>(i), static_cast<int>(N)));
    lua_push(L, g->getGaussian(i - 1));
    return 1;
  }
  if (name == "l") {
    lua_pushnumber(L, g->l);
  } else if (name == "amplitudes") {
    lua_push(L, g->amplitudes);
  } else if (name == "widths") {
    lua_push(L, g->widths);
  } else if (name == "N") {
    lua_pushnumber(L, static_cast<double>(N));
  } else {
    throw ScriptError(Format("Error: GaussianRadialFunctions have no property or method with name \"%s\".", name.c_str()));
  }
  return 1;
}

// Handles assignment by index or by name. Each branch checks the new value before it writes, so a
// refused assignment leaves the function as it was.
int LuaGaussianRadialNewIndex(lua_State* L) {
  GaussianRadial* g = CheckGaussianRadial(L, 1);
  std::string name;
  const unsigned i = GaussianRadialKey(L, 2, name);
  const size_t N = g->amplitudes.size();
  if (i > 0) {
    bool pair = lua_istable(L, 3) && lua_rawlen(L, 3) == 2;
    double values[2] = {0.0, 0.0};
    // The loop ends at the first entry that is not a number, and a fetched entry is popped again
    // to keep the stack balanced. lua_tonumberx also accepts numeric strings.
    for (int k = 0; pair && k < 2; ++k) {
      lua_rawgeti(L, 3, k + 1);
      int isNumber = 0;
      values[k] = lua_tonumberx(L, -1, &isNumber);
      lua_pop(L, 1);
      pair = isNumber != 0;
    }
    if (!pair) throw ScriptError("Error: Setting individual Gaussians needs the input format {amplitude, width}.");
    RequireSoundPrimitive(values[0], values[1], i, "GaussianRadialFunction");
    // With N = 3, indices 1 to 3 overwrite, 4 adds and 5 is refused, so no gap can arise.
    if (i <= N) {
      g->amplitudes[i - 1] = values[0];
      g->widths[i - 1] = values[1];
    } else if (i == N + 1) {
      // Adding goes through the merge by width: with widths {0.5, 3}, setting entry 3 to {1, 3}
      // raises the second amplitude by 1 and N stays 2. Overwriting above does not merge.
      g->addGaussian(values[0], values[1]);
    } else {
      throw ScriptError(Format("Error: Index %d lies out of range (%d) of entries of GaussianRadialFunction.",
                               static_cast<int>(i), static_cast<int>(N)));
    }
    return 0;
  }
  if (name == "l") {
    g->l = static_cast<uint32_t>(korvan::CheckUnsigned(L, 3));
  } else if (name == "amplitudes") {
    std::vector<double> amplitudes;
    lua_check(L, 3, amplitudes);
    // The length must equal that of the stored widths, so this route cannot change the number of
    // primitives. The new amplitudes are checked in pairs with the old widths.
    RequireMatchingGaussianSizes(amplitudes.size(), g->widths.size());
    for (size_t j = 0; j < amplitudes.size(); ++j)
      RequireSoundPrimitive(amplitudes[j], g->widths[j], j + 1, "GaussianRadialFunction");
    g->amplitudes = std::move(amplitudes);
  } else if (name == "widths") {
    std::vector<double> widths;
    lua_check(L, 3, widths);
    RequireMatchingGaussianSizes(g->amplitudes.size(), widths.size());
    for (size_t j = 0; j < widths.size(); ++j)
      RequireSoundPrimitive(g->amplitudes[j], widths[j], j + 1, "GaussianRadialFunction");
    g->widths = std::move(widths);
  } else if (name == "N") {
    throw ScriptError("Error: The number of Gaussians N of a GaussianRadialFunction cannot be set.");
  } else {
    throw ScriptError(Format("Error: GaussianRadialFunctions have no property of method with name \"%s\".", name.c_str()));
  }
  return 0;
}

}  // namespace

// Because __index is a function, a field read such as g.widths or g[1] goes through
// LuaGaussianRadialIndex. A new property needs a branch there and, if it can be set, one in
// LuaGaussianRadialNewIndex.
KORVAN_REGISTER("GaussianRadialFunction_meta",
                {korvan::Entry<LuaGaussianRadialUnm>("__unm"), korvan::Entry<LuaGaussianRadialAdd>("__add"),
                 korvan::Entry<LuaGaussianRadialSub>("__sub"), korvan::Entry<LuaGaussianRadialMul>("__mul"),
                 korvan::Entry<LuaGaussianRadialDiv>("__div"), korvan::Entry<LuaGaussianRadialPow>("__pow"),
                 korvan::Entry<LuaGaussianRadialConcat>("__concat"), korvan::Entry<LuaGaussianRadialEq>("__eq"),
                 korvan::Entry<LuaGaussianRadialLt>("__lt"), korvan::Entry<LuaGaussianRadialLe>("__le"),
                 korvan::Entry<LuaGaussianRadialMode>("__mode"), korvan::Entry<LuaGaussianRadialCall>("__call"),
                 korvan::Entry<LuaGaussianRadialToString>("__tostring"), korvan::FinalizerEntry<LuaGaussianRadialDestroy>(),
                 korvan::Entry<LuaGaussianRadialIndex>("__index"),
                 korvan::Entry<LuaGaussianRadialNewIndex>("__newindex")});

KORVAN_REGISTER("GaussianRadialFunction_func",
                {korvan::Entry<LuaNewGaussianRadialFunction>("NewGaussianRadialFunction"),
                 korvan::Entry<LuaGaussianRadialToInterpolationTimesR>("ToInterpolationTimesR")});
