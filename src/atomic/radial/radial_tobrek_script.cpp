// Tobrek.BSpline (the cubic collocation matrix of a list of points) and
// Tobrek.CreateEigenDifferentials (eigen-differential splines for a ladder of energy bins).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "atomic/radial/eigen_differentials.h"
#include "atomic/radial/interpolating_function_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

int LuaTobrekBSpline(lua_State* L) {
  std::vector<double> points;
  lua_check(L, 1, points);
  // The knots average the points in the order given: points out of order give a knot vector that
  // falls back and a matrix of no B-spline basis.
  for (size_t p = 0; p < points.size(); ++p) {
    if (!std::isfinite(points[p]))
      throw ScriptError(Format("Error in Tobrek.BSpline: point %zu is %g, not a finite number", p + 1,
                               std::isnan(points[p]) ? std::fabs(points[p]) : points[p]));
    if (p > 0 && points[p] < points[p - 1])
      throw ScriptError(Format("Error in Tobrek.BSpline: the points must not decrease, point %zu (%g) lies below point "
                               "%zu (%g)",
                               p + 1, points[p], p, points[p - 1]));
  }
  constexpr unsigned kCollocationDegree = 3;
  std::vector<double> knots, matrix;
  BSpline::GenerateGrid(points, knots, kCollocationDegree);
  BSpline::GetKnotMatrix(knots, kCollocationDegree, points, matrix);
  lua_push(L, matrix);
  return 1;
}

// n cubic splines in a new table (on the stack) and their objects, in order.
std::vector<Interpolation::CubicSpline*> PushEigenDifferentialTable(lua_State* L, unsigned n) {
  std::vector<Interpolation::CubicSpline*> objects;
  objects.reserve(n);
  lua_createtable(L, static_cast<int>(n), 0);
  for (unsigned i = 1; i <= n; ++i) {
    objects.push_back(LuaNewInterpolatingFunction<Interpolation::CubicSpline>(L));
    lua_rawseti(L, -2, static_cast<int>(i));
  }
  return objects;
}

int LuaCreateEigenDifferentials(lua_State* L) {
  const int count = lua_gettop(L);
  const double E0 = korvan::CheckNumber(L, 1);
  const double dE = korvan::CheckNumber(L, 2);
  const double bins = korvan::CheckNumber(L, 3);
  const int l = static_cast<int>(korvan::CheckIntegerOf<int>(L, 4));
  std::vector<double> r;
  lua_check(L, 5, r);
  bool relativistic = false;
  if (count == 6) relativistic = korvan::CheckUnsigned(L, 6) != 0;

  // Every bin is one userdata: the count must be a true count, not a wrapped negative number.
  constexpr double kMostBins = std::numeric_limits<int>::max();
  if (!(bins >= 0.0) || bins != std::floor(bins) || bins > kMostBins)
    throw ScriptError(Format("Error in CreateEigenDifferentials: the number of bins n must be an integer from 0 to %d, got %g",
                             std::numeric_limits<int>::max(), bins));
  if (!(dE > 0.0) || !std::isfinite(dE))
    throw ScriptError(Format("Error in CreateEigenDifferentials: the bin width dE must be positive, got %g", dE));
  if (!(E0 >= 0.0) || !std::isfinite(E0))
    throw ScriptError(Format("Error in CreateEigenDifferentials: the lowest energy E0 must not be negative, got %g", E0));
  if (r.size() < 3)
    throw ScriptError(
        Format("Error in CreateEigenDifferentials: the radial grid needs at least 3 points, got %zu", r.size()));
  // The splines are fitted on this grid: a NaN radius or one out of order gave functions that
  // are NaN or wrong everywhere without a word.
  for (size_t i = 0; i < r.size(); ++i) {
    if (!std::isfinite(r[i]))
      throw ScriptError(Format("Error in CreateEigenDifferentials: radius %zu of the grid is not a finite number (%g)",
                               i + 1, r[i]));
    if (i > 0 && !(r[i] > r[i - 1]))
      throw ScriptError(Format("Error in CreateEigenDifferentials: the radial grid must increase, radius %zu (%g) does "
                               "not lie beyond radius %zu (%g)",
                               i + 1, r[i], i, r[i - 1]));
  }
  // Every bin holds a spline of three tables on the grid (twice for the two components): a count
  // beyond memory is refused by name before the first userdata is made.
  korvan::RequireMemory("in CreateEigenDifferentials", Format("%g bins on a grid of %zu points", bins, r.size()),
                        korvan::RequestBytes({static_cast<uint64_t>(bins), relativistic ? 2u : 1u, r.size(), 3,
                                              sizeof(double)}));
  if (relativistic && l == 0) throw ScriptError("Error in CreateEigenDifferentials: kappa must not be 0");
  if (!relativistic && l < 0)
    throw ScriptError(Format("Error in CreateEigenDifferentials: l must not be negative, got %d", l));

  const unsigned n = static_cast<unsigned>(bins);
  if (!relativistic) {
    std::vector<Interpolation::CubicSpline*> splines = PushEigenDifferentialTable(L, n);
    CreateEigenDiffs(r, l, E0, dE, n, splines);
    return 1;
  }
  std::vector<Interpolation::CubicSpline*> large = PushEigenDifferentialTable(L, n);
  std::vector<Interpolation::CubicSpline*> small = PushEigenDifferentialTable(L, n);
  CreateEigenDiffs(r, l, E0, dE, n, large, small);
  return 2;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaTobrekBSpline>("BSpline"),
                                korvan::Entry<LuaCreateEigenDifferentials>("CreateEigenDifferentials")});
