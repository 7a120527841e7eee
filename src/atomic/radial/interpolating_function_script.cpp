// The script type InterpolatingFunction_Type and the library table InterpolatingFunction.
#include "atomic/radial/interpolating_function_script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/radial/interpolation_arithmetic.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/small_helpers.h"

using Interpolation::CubicHermiteSpline;
using Interpolation::CubicSpline;
using Interpolation::InterpolatingFunction;
using korvan::Format;
using korvan::ScriptError;

// Lets Lua scripts build, combine, evaluate, integrate and print radial interpolating functions
// held in userdata. Builders read raw tables, sort the points by x, reject unusable ones and fit a
// new object that becomes the result. Metamethods recover the C++ object from the userdata, then
// branch on `typeName` to choose the concrete class, so that string must match the object's real
// class before a downcast. Arithmetic creates a new object of the left operand's class. The
// finalizer marks the userdata as released, and this lookup turns later use of it into an error,
// while a value of another type gives nullptr.
InterpolatingFunction* LuaTestInterpolatingFunction(lua_State* L, int idx) {
  auto* f = static_cast<InterpolatingFunction*>(luaL_testudata(L, idx, kInterpolatingFunctionTypeName));
  if (f != nullptr && korvan::IsReleased(L, idx)) korvan::ThrowReleased("interpolating function");
  return f;
}

// Strict form of the lookup: a value of another type raises a type error instead of giving
// nullptr, so the metamethods dereference the result without testing it.
InterpolatingFunction* luaL_checkInterpolatingFunction(lua_State* L, int idx) {
  InterpolatingFunction* f = LuaTestInterpolatingFunction(L, idx);
  if (f == nullptr) korvan::ThrowTypeError(L, idx, kInterpolatingFunctionTypeName);
  return f;
}

namespace {

// One sample, kept together so that sorting by x carries y along. x has to stay the first member:
// qsort hands the comparator bare element pointers, and the key is the double at the start of each
// element.
struct RadialPoint {
  double x, y;
};
// As RadialPoint, with the slope travelling along; x comes first here for the same reason, so one
// comparator serves both layouts.
struct RadialPointWithSlope {
  double x, y, m;
};

// The raw lengths of the two point tables, which must agree.
size_t RadialCheckPointTables(lua_State* L) {
  // The types are checked before the lengths because lua_rawlen also answers for strings and
  // userdata, which would pass as a point count.
  korvan::CheckTable(L, 1);
  korvan::CheckTable(L, 2);
  const size_t nx = lua_rawlen(L, 1), ny = lua_rawlen(L, 2);
  // Three x values with two y values stop here with "(3)" and "(2)" in the message; without this
  // the missing y would only surface as a bad element while reading.
  if (nx != ny)
    throw ScriptError(Format("Error, the length of the first table with x values (%d) needs to be the same as the "
                             "length of the second table with y values (%d)",
                             static_cast<int>(nx), static_cast<int>(ny)));
  return nx;
}

// Element k (from 1) of the table at idx as a number (argument error at position -1).
double RadialSplineElement(lua_State* L, int idx, size_t k) {
  // Raw access matches the raw length taken earlier: neither runs metamethods of the script's
  // table. A hole in the table arrives as nil and fails the number check.
  lua_rawgeti(L, idx, static_cast<int>(k));
  const double v = korvan::CheckNumber(L, -1);
  // Popping restores the stack level, so a long table does not pile up values and the argument
  // positions stay as they were.
  lua_pop(L, 1);
  return v;
}

// Fills x and y from the tables at arguments 1 and 2, ordered by x. The pairs move as units: x =
// {2, 1} with y = {20, 10} gives x = {1, 2} and y = {10, 20}. The caller must have checked that
// both tables have n elements.
void RadialSortedPoints(lua_State* L, size_t n, std::vector<double>& x, std::vector<double>& y) {
  std::vector<RadialPoint> points(n);
  for (size_t k = 0; k < n; ++k) {
    points[k].x = RadialSplineElement(L, 1, k + 1);
    points[k].y = RadialSplineElement(L, 2, k + 1);
  }
  // An empty vector may give a null data pointer, which qsort must not be handed.
  if (n > 0) std::qsort(points.data(), n, sizeof(RadialPoint), qsortcomparedoubles);
  x.resize(n);
  y.resize(n);
  for (size_t k = 0; k < n; ++k) {
    x[k] = points[k].x;
    y[k] = points[k].y;
  }
}

// A NaN or infinite coordinate, or two points on one x, leaves every coefficient of the fit NaN
// (or the sort of the points undefined): such tables are refused instead of giving a function that
// evaluates to NaN everywhere. The points are sorted by x already.
// A NaN as printf shows it without a sign.
double RadialShown(double v) { return std::isnan(v) ? std::fabs(v) : v; }

// `y`, and `slopes` when given, are indexed in step with `x`, so they need at least its length.
// Passing `distinct` as false drops only the test for repeated x; the finiteness test always
// applies.
void RadialRequireFinitePoints(const char* function, const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>* slopes = nullptr, bool distinct = true) {
  for (size_t k = 0; k < x.size(); ++k) {
    const bool finite = std::isfinite(x[k]) && std::isfinite(y[k]) && (slopes == nullptr || std::isfinite((*slopes)[k]));
    // The c_str() pointer into the temporary text stays valid because temporaries live until the
    // end of the whole throw expression.
    if (!finite)
      throw ScriptError(Format("Error in %s: the points must be finite numbers, got x = %g, y = %g%s", function,
                               RadialShown(x[k]), RadialShown(y[k]),
                               slopes ? Format(", slope %g", RadialShown((*slopes)[k])).c_str() : ""));
    // Comparing neighbours is enough since sorting puts equal values side by side: x = {1, 2, 2}
    // stops at k = 2. The test k > 0 keeps k - 1 from wrapping around at the first point.
    if (distinct && k > 0 && x[k] == x[k - 1])
      throw ScriptError(Format("Error in %s: the points need distinct x values, x = %g appears twice", function, x[k]));
  }
}

// Turns away 0 or 1 points with a message that names the script function.
void RadialRequireSplinePoints(const char* function, size_t n) {
  if (n < Interpolation::kMinimumSplinePoints)
    throw ScriptError(Format("Error in %s: a spline needs at least %zu points, got %zu", function,
                             Interpolation::kMinimumSplinePoints, n));
}

// Two arguments give the natural spline, four add the first derivatives at the lowest and highest
// x. The tables are checked before the userdata is created, so bad points never leave a half-built
// object behind.
int LuaSplineInterpolate(lua_State* L) {
  // Read before the new userdata goes on the stack; afterwards lua_gettop would count that object
  // as an argument as well.
  const int count = lua_gettop(L);
  if (count < 2) throw ScriptError(Format("Error in SplineInterpolate expected at least two arguments, not (%d)", count));
  const size_t n = RadialCheckPointTables(L);
  std::vector<double> x, y;
  RadialSortedPoints(L, n, x, y);
  RadialRequireSplinePoints("SplineInterpolate", n);
  RadialRequireFinitePoints("SplineInterpolate", x, y);
  CubicSpline* spline = LuaNewInterpolatingFunction<CubicSpline>(L);
  if (count == 2) {
    spline->Create(x, y);
  } else if (count == 4) {
    const double dy0 = korvan::CheckNumber(L, 3);
    const double dyn = korvan::CheckNumber(L, 4);
    // An infinite or NaN end derivative would enter the fit just as a bad point does, and the
    // point check above does not cover these two.
    if (!std::isfinite(dy0) || !std::isfinite(dyn))
      throw ScriptError(Format("Error in SplineInterpolate: the end derivatives must be finite, got %g and %g", RadialShown(dy0),
                               RadialShown(dyn)));
    spline->Create(x, y, dy0, dyn);
  } else {
    // Reached with three arguments or more than four: a single end derivative does not select
    // either form of Create.
    throw ScriptError(Format("expected 2 or 4 arguments and not (%d)", count));
  }
  return 1;
}

// With two tables the slopes come from the data; with three or more arguments the third is the
// table of slopes and anything after it is not read.
int LuaCubicHermiteSplineInterpolate(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2) throw ScriptError(Format("Error in SplineInterpolate expected at least 2 arguments, not (%d)", count));
  if (count == 2) {
    const size_t n = RadialCheckPointTables(L);
    std::vector<double> x, y;
    RadialSortedPoints(L, n, x, y);
    RadialRequireSplinePoints("HermiteCSpline", n);
    RadialRequireFinitePoints("HermiteCSpline", x, y);
    CubicHermiteSpline* spline = LuaNewInterpolatingFunction<CubicHermiteSpline>(L);
    spline->Create(x, y);
    return 1;
  }
  // All three types are settled before any length is compared, so a wrong third argument is
  // reported as such even when the first two lengths differ.
  korvan::CheckTable(L, 1);
  korvan::CheckTable(L, 2);
  korvan::CheckTable(L, 3);
  const size_t n = RadialCheckPointTables(L);
  const size_t nm = lua_rawlen(L, 3);
  if (nm != n)
    throw ScriptError(Format("Error, the length of the first table with x values (%d) needs to be the same as the "
                             "length of the third table with m values (%d)",
                             static_cast<int>(n), static_cast<int>(nm)));
  // Slopes are given in the order of the script's x table, so they have to be sorted along with
  // their points; sorting x and y alone would attach them to the wrong positions.
  std::vector<RadialPointWithSlope> points(n);
  for (size_t k = 0; k < n; ++k) {
    points[k].x = RadialSplineElement(L, 1, k + 1);
    points[k].y = RadialSplineElement(L, 2, k + 1);
    points[k].m = RadialSplineElement(L, 3, k + 1);
  }
  RadialRequireSplinePoints("HermiteCSpline", n);
  // No guard for an empty array is needed, as at least two points are certain by now.
  std::qsort(points.data(), n, sizeof(RadialPointWithSlope), qsortcomparedoubles);
  std::vector<double> x(n), y(n), m(n);
  for (size_t k = 0; k < n; ++k) {
    x[k] = points[k].x;
    y[k] = points[k].y;
    m[k] = points[k].m;
  }
  // Passing the slopes extends the finiteness test to them, because Create takes them over
  // unchanged.
  RadialRequireFinitePoints("HermiteCSpline", x, y, &m);
  CubicHermiteSpline* spline = LuaNewInterpolatingFunction<CubicHermiteSpline>(L);
  spline->Create(x, y, m);
  return 1;
}

// One argument integrates over the function's whole range, three integrate from a to b. Two
// arguments are an error, not an open-ended integral.
int LuaInterpolationIntegrate(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  const int count = lua_gettop(L);
  if (count == 1) {
    lua_pushnumber(L, Interpolation::Integrate(*f));
    return 1;
  }
  if (count != 3)
    throw ScriptError(
        Format("error in InterpolatingFunction.Integrate, expected 1 or 3 arguments, got %u\n", static_cast<unsigned>(count)));
  const double a = korvan::CheckNumber(L, 2);
  const double b = korvan::CheckNumber(L, 3);
  // The limits may come in either order: on a grid from 0 to 10, a = 8 and b = 3 pass since 3 >= 0
  // and 8 <= 10, and they are handed on in the given order. The emptiness test must come first, as
  // front() and back() are undefined on an empty vector; using them as the range relies on x being
  // ascending.
  const bool inside = !f->x.empty() && std::min(a, b) >= f->x.front() && std::max(a, b) <= f->x.back();
  if (!inside)
    throw ScriptError("error in InterpolatingFunction.Integrate, integration limits out of interpolation range\n");
  lua_pushnumber(L, Interpolation::Integrate(*f, a, b));
  return 1;
}

// Arguments are x table, y table and degree. Unlike the cubic builders it lets repeated x values
// through to the fit and turns a failed fit into a script error.
int LuaBSplineInterpolate(lua_State* L) {
  korvan::CheckTable(L, 1);
  korvan::CheckTable(L, 2);
  const size_t n = lua_rawlen(L, 1), ny = lua_rawlen(L, 2);
  if (n != ny)
    throw ScriptError(Format("Error in InterpolatingFunction.BSpline: the tables of x values (%zu) and y values (%zu) "
                             "need one length",
                             n, ny));
  std::vector<double> x, y;
  RadialSortedPoints(L, n, x, y);
  // Repeated points make the collocation matrix singular, which the fit itself reports.
  RadialRequireFinitePoints("InterpolatingFunction.BSpline", x, y, nullptr, false);
  BSpline::TBSpline* spline = LuaNewInterpolatingFunction<BSpline::TBSpline>(L);
  const unsigned degree = static_cast<unsigned>(korvan::CheckUnsigned(L, 3));
  if (degree == 0) throw ScriptError("Error in InterpolatingFunction.BSpline: the degree must be at least 1");
  // Degree k needs k + 1 points: a cubic, degree 3, is refused with 3 points and accepted with 4.
  if (n < degree + 1)
    throw ScriptError(Format("Error in InterpolatingFunction.BSpline: a B-spline of degree %u needs at least %u points, "
                             "got %zu",
                             degree, degree + 1, n));
  // Create reports failure by its return value and leaves the object unchanged, so ignoring the
  // result would hand the script an empty spline.
  if (spline->Create(x, y, degree) != 0)
    throw ScriptError("Error in InterpolatingFunction.BSpline: the interpolating B-spline could not be built");
  return 1;
}

// ---- metamethods --------------------------------------------------------------------------------

enum class RadialScriptOp { kAdd, kSub, kMul, kDiv, kConcat };

// A false result makes the caller return no values, so the script sees a printed message and nil,
// not an error. The binary operations ask this about the left operand, whose class also decides
// the class of the result.
bool RadialOperandClassUsable(const InterpolatingFunction& f) {
  if (f.typeName == "CubicSpline" || f.typeName == "CubicHermiteSpline") return true;
  if (f.typeName == "BSpline")
    std::printf("Error: Arithmetics for BSplines not yet implemented\n");
  else
    std::printf("Error in InterpolateAdd: unrecognized type of Interpolation\n");
  return false;
}

// Result is deduced from the static type of the argument, so a caller can steer which form of the
// Interpolation function is used by passing the concrete class or a base reference.
template <class Result>
void ApplyRadialScriptOp(RadialScriptOp op, InterpolatingFunction& f, InterpolatingFunction& g, Result& result) {
  switch (op) {
    case RadialScriptOp::kAdd:
      Interpolation::Add(f, g, result);
      break;
    case RadialScriptOp::kSub:
      Interpolation::Sub(f, g, result);
      break;
    case RadialScriptOp::kMul:
      Interpolation::Mul(f, g, result);
      break;
    case RadialScriptOp::kDiv:
      Interpolation::Div(f, g, result);
      break;
    case RadialScriptOp::kConcat:
      Interpolation::Concat(f, g, result);
      break;
  }
}

// Products, quotients, powers and compositions are fitted anew through their samples, and a
// natural spline through one sample that is no finite number is NaN everywhere (it couples every
// point): the product of two radial functions on grids of different extent gave NaN at every
// radius and in every integral. Such a sample is refused by name. Sums and differences carry the
// values point by point, so a NaN there stays where the operands are undefined. A Hermite spline
// takes its slopes from the neighbouring samples only: its NaN stays on the few intervals around
// the sample, and the function is right elsewhere (P / r of a Hermite P is NaN next to r = 0 alone).
void RequireFiniteSamples(const InterpolatingFunction& result, const char* metamethod, const char* what) {
  // Testing the class here lets callers apply the check to either kind of result; for a Hermite
  // result it does nothing.
  if (result.typeName != "CubicSpline") return;
  const std::vector<double>& x = result.x;
  const std::vector<double>& y = result.y;
  for (size_t i = 0; i < y.size() && i < x.size(); ++i)
    if (!std::isfinite(y[i]))
      throw ScriptError(Format("Error in InterpolatingFunction_Type %s: the %s at x = %.10g is not a finite number (%g): "
                               "a point outside the grid of an operand, a zero divisor or a negative base gives one, "
                               "and the spline through it would be NaN everywhere",
                               metamethod, what, x[i], y[i]));
}

// Both operands must be interpolating functions: f * 2 and 2 * f end in a type error. The sample
// check has to follow the operation, since the samples exist only in the finished result.
template <RadialScriptOp op>
int LuaInterpolateBinary(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  InterpolatingFunction* g = luaL_checkInterpolatingFunction(L, 2);
  if (!RadialOperandClassUsable(*f)) return 0;
  InterpolatingFunction* made = nullptr;
  if (f->typeName == "CubicSpline") {
    CubicSpline* result = LuaNewInterpolatingFunction<CubicSpline>(L);
    ApplyRadialScriptOp(op, *f, *g, *result);
    made = result;
  } else {
    CubicHermiteSpline* result = LuaNewInterpolatingFunction<CubicHermiteSpline>(L);
    // The cast makes Result the base class, so the operation is given an InterpolatingFunction and
    // not the concrete Hermite type as its target.
    ApplyRadialScriptOp(op, *f, *g, static_cast<InterpolatingFunction&>(*result));
    made = result;
  }
  if (op == RadialScriptOp::kMul) RequireFiniteSamples(*made, "__mul", "product");
  if (op == RadialScriptOp::kDiv) RequireFiniteSamples(*made, "__div", "quotient");
  if (op == RadialScriptOp::kConcat) RequireFiniteSamples(*made, "__concat", "composition");
  return 1;
}

// Plain functions around the template, giving each metamethod its own name for the registration
// below.
int LuaInterpolateAdd(lua_State* L) { return LuaInterpolateBinary<RadialScriptOp::kAdd>(L); }
int LuaInterpolateSub(lua_State* L) { return LuaInterpolateBinary<RadialScriptOp::kSub>(L); }
int LuaInterpolateMul(lua_State* L) { return LuaInterpolateBinary<RadialScriptOp::kMul>(L); }
int LuaInterpolateDiv(lua_State* L) { return LuaInterpolateBinary<RadialScriptOp::kDiv>(L); }
int LuaInterpolateConcat(lua_State* L) { return LuaInterpolateBinary<RadialScriptOp::kConcat>(L); }

// The function has to be the base and the number the exponent: f ^ 2 works, while 2 ^ f puts the
// number first and fails the check of argument 1.
int LuaInterpolatePow(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  const double p = korvan::CheckNumber(L, 2);
  if (!RadialOperandClassUsable(*f)) return 0;
  if (f->typeName == "CubicSpline") {
    CubicSpline* result = LuaNewInterpolatingFunction<CubicSpline>(L);
    Interpolation::Pow(*f, p, *result);
    RequireFiniteSamples(*result, "__pow", "power");
  } else {
    CubicHermiteSpline* result = LuaNewInterpolatingFunction<CubicHermiteSpline>(L);
    Interpolation::Pow(*f, p, static_cast<InterpolatingFunction&>(*result));
    RequireFiniteSamples(*result, "__pow", "power");
  }
  return 1;
}

// Lua passes the operand of a unary minus twice; only the first is read. The downcasts rely on the
// class test and on typeName agreeing with the real class.
int LuaInterpolateUnm(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  if (!RadialOperandClassUsable(*f)) return 0;
  if (f->typeName == "CubicSpline") {
    CubicSpline* result = LuaNewInterpolatingFunction<CubicSpline>(L);
    Interpolation::UnaryMinus(*static_cast<CubicSpline*>(f), *result);
  } else {
    CubicHermiteSpline* result = LuaNewInterpolatingFunction<CubicHermiteSpline>(L);
    Interpolation::UnaryMinus(*static_cast<CubicHermiteSpline*>(f), *result);
  }
  return 1;
}

// Functions of different classes compare unequal, even if they agree at every point. Lua settles
// the comparison of an object with itself as true without calling this.
int LuaInterpolateEq(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  InterpolatingFunction* g = luaL_checkInterpolatingFunction(L, 2);
  if (f->typeName == "BSpline") {
    std::printf("Error: Arithmetics for BSplines not yet implemented\n");
    // Returning no value makes Lua treat the comparison as false.
    return 0;
  }
  bool equal = false;
  if (f->typeName == "CubicSpline" && g->typeName == "CubicSpline")
    equal = *static_cast<CubicSpline*>(f) == *static_cast<CubicSpline*>(g);
  else if (f->typeName == "CubicHermiteSpline" && g->typeName == "CubicHermiteSpline")
    equal = *static_cast<CubicHermiteSpline*>(f) == *static_cast<CubicHermiteSpline*>(g);
  lua_pushboolean(L, equal);
  return 1;
}

// Operands are not looked at. With no value returned, f < g evaluates to false after the warning.
int LuaInterpolateLt(lua_State*) {
  std::printf("\nWarning: Lesser comparison not yet implemented for interpolating functions. Whatever that's supposed to be.\n");
  return 0;
}

int LuaInterpolateLe(lua_State*) {
  std::printf(
      "\nWarning: Lesser or equal comparison not yet implemented for interpolating functions. Whatever that's supposed "
      "to be.\n");
  return 0;
}

// Gives no value when called; Lua itself reads a __mode field as a string and does not call it.
int LuaInterpolateMode(lua_State*) { return 0; }

// Evaluates f(x), f(x, order) and the same two forms with a table of x values, which returns a
// table-wide result in one call. Dispatch is virtual, so this works for B-splines too, unlike the
// arithmetic.
int LuaInterpolateCall(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  // The function itself is argument 1, so f(0.5) has a count of 2 and f(0.5, 1) a count of 3,
  // where the 1 is the derivative order.
  const int count = lua_gettop(L);
  if (lua_istable(L, 2)) {
    const std::vector<double> points = luaL_checkarray_double(L, 2);
    std::vector<double> values;
    if (count == 3)
      values = (*f)(points, static_cast<unsigned>(korvan::CheckUnsigned(L, 3)));
    else
      values = (*f)(points);
    lua_push(L, values);
    return 1;
  }
  const double at = korvan::CheckNumber(L, 2);
  if (count == 3)
    lua_pushnumber(L, (*f)(at, static_cast<unsigned>(korvan::CheckUnsigned(L, 3))));
  else
    lua_pushnumber(L, (*f)(at));
  return 1;
}

int LuaInterpolateToString(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  std::ostringstream text;
  if (f->typeName == "CubicSpline" || f->typeName == "CubicHermiteSpline") {
    const bool cubic = f->typeName == "CubicSpline";
    // Both branches are lvalues of one type, so the reference binds to the member itself without
    // copying it.
    const std::vector<double>& third =
        cubic ? static_cast<CubicSpline*>(f)->y2 : static_cast<CubicHermiteSpline*>(f)->slopes;
    text << f->typeName << (cubic ? "\n\nx:\ty:\ty'':\n" : "\n\nx:\ty:\ty':\n");
    for (size_t i = 0; i < f->x.size(); ++i) {
      // The row count follows x; a shorter y or third column is filled with 0 instead of being
      // read past its end.
      text << f->x[i] << '\t' << (i < f->y.size() ? f->y[i] : 0.0) << '\t' << (i < third.size() ? third[i] : 0.0)
           << '\n';
    }
  } else {
    text << "Interpolating Function";
  }
  lua_push(L, text.str());
  return 1;
}

// Only the grid and the values can be read through an index; other keys raise an error, so
// f:Integrate() fails at the lookup and the library function has to be called instead.
int LuaInterpolateIndex(lua_State* L) {
  InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, 1);
  const int type = lua_type(L, 2);
  if (type != LUA_TNUMBER && type != LUA_TSTRING)
    throw ScriptError("Error: Interpolation function indexed with unrecognised type!");
  // lua_tostring converts a number in place, so it works on a copy. The text is taken into a
  // std::string before the pop, after which Lua may free its own. A numeric index passes the type
  // test but becomes text such as "1", matches no name and ends in the error below.
  lua_pushvalue(L, 2);
  const std::string key = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (key == "x" || key == "X") {
    lua_push(L, f->x);
    return 1;
  }
  if (key == "y" || key == "Y") {
    lua_push(L, f->y);
    return 1;
  }
  throw ScriptError(Format("Error: Interpolation function indexed with unrecognised string \"%s\"", key.c_str()));
}

// Uses luaL_testudata directly because the usual lookup throws for a released object, which would
// make a repeated finalizer call fail.
int LuaInterpolateDestroy(lua_State* L) {
  auto* f = static_cast<InterpolatingFunction*>(luaL_testudata(L, 1, kInterpolatingFunctionTypeName));
  if (f == nullptr) return 0;
  // The block stays a valid (empty) object, so a second __gc from a script is harmless; the mark
  // makes every later use an error.
  korvan::MarkReleased(L, 1);
  // The virtual destructor frees the vectors of the derived class as well. The base object built
  // in its place fits, since each derived class contains one, and has empty vectors and an empty
  // typeName.
  f->~InterpolatingFunction();
  new (f) InterpolatingFunction();
  return 0;
}

}  // namespace

// The functions have internal linkage, so this table is how they reach Lua. The destructor
// function has its own kind of entry because it serves as the finalizer.
KORVAN_REGISTER("InterpolatingFunction_meta",
                {korvan::Entry<LuaInterpolateUnm>("__unm"), korvan::Entry<LuaInterpolateAdd>("__add"),
                 korvan::Entry<LuaInterpolateSub>("__sub"), korvan::Entry<LuaInterpolateMul>("__mul"),
                 korvan::Entry<LuaInterpolateDiv>("__div"), korvan::Entry<LuaInterpolatePow>("__pow"),
                 korvan::Entry<LuaInterpolateConcat>("__concat"), korvan::Entry<LuaInterpolateEq>("__eq"),
                 korvan::Entry<LuaInterpolateLt>("__lt"), korvan::Entry<LuaInterpolateLe>("__le"),
                 korvan::Entry<LuaInterpolateMode>("__mode"), korvan::Entry<LuaInterpolateCall>("__call"),
                 korvan::Entry<LuaInterpolateToString>("__tostring"), korvan::Entry<LuaInterpolateIndex>("__index"),
                 korvan::FinalizerEntry<LuaInterpolateDestroy>()});

// Names on the right are those scripts use, and they differ from the C++ names. Integrate belongs
// to this table and takes the function as its first argument.
KORVAN_REGISTER("InterpolatingFunction_func",
                {korvan::Entry<LuaSplineInterpolate>("Spline"),
                 korvan::Entry<LuaCubicHermiteSplineInterpolate>("HermiteCSpline"),
                 korvan::Entry<LuaInterpolationIntegrate>("Integrate"), korvan::Entry<LuaBSplineInterpolate>("BSpline")});
