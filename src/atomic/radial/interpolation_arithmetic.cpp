// Arithmetic, equality and integration of interpolating functions.
#include "atomic/radial/interpolation_arithmetic.h"

#include <cmath>
#include <cstdlib>

#include "atomic/radial/quadrature.h"
#include "host/small_helpers.h"

namespace Interpolation {

// The union is built in a local list and moved out last, so merged may be the same vector as a or
// b. For example {0, 1, 2} and {0, 1.5, 2} sort to {0, 0, 1, 1.5, 2, 2} and leave {0, 1, 1.5, 2}.
void MergeGrids(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& merged) {
  std::vector<double> m;
  m.reserve(a.size() + b.size());
  m.insert(m.end(), a.begin(), a.end());
  m.insert(m.end(), b.begin(), b.end());
  if (!m.empty()) std::qsort(m.data(), m.size(), sizeof(double), qsortcomparedoubles);
  // Walking down from the end means an erase shifts only entries already compared. A run of nearly
  // equal points collapses to its smallest member.
  for (size_t k = m.size(); k-- > 1;) {
    if (std::fabs(m[k] - m[k - 1]) <= 1e-14 * (1e-14 + std::fabs(m[k]))) m.erase(m.begin() + static_cast<long>(k));
  }
  merged = std::move(m);
}

namespace {

enum class RadialOp { kAdd, kSub, kMul, kDiv };

// Division falls to the default branch and is unchecked: a zero divisor puts an IEEE infinity or
// NaN among the samples.
inline double ApplyRadialOp(RadialOp op, double a, double b) {
  switch (op) {
    case RadialOp::kAdd:
      return a + b;
    case RadialOp::kSub:
      return a - b;
    case RadialOp::kMul:
      return a * b;
    default:
      return a / b;
  }
}

// Both operands are evaluated on the merged grid, so each is also asked for values at points that
// only the other one has.
void RadialPointwiseSamples(InterpolatingFunction& f, InterpolatingFunction& g, RadialOp op, std::vector<double>& X,
                      std::vector<double>& Y) {
  const std::vector<double> fx = f.GetX();
  const std::vector<double> gx = g.GetX();
  MergeGrids(fx, gx, X);
  Y.assign(X.size(), 0.0);
  for (size_t i = 0; i < X.size(); ++i) {
    const double a = f(X[i]);
    const double b = g(X[i]);
    Y[i] = ApplyRadialOp(op, a, b);
  }
}

// The samples are complete before result is touched, so result may be f or g itself.
void RadialPointwiseGeneric(InterpolatingFunction& f, InterpolatingFunction& g, RadialOp op, InterpolatingFunction& result) {
  std::vector<double> X, Y;
  RadialPointwiseSamples(f, g, op, X, Y);
  result.Create(X, Y);
}

// The natural spline through the samples (through the virtual slot, so a class derived from
// CubicSpline fits in its own way).
void RadialNaturalSplineOf(CubicSpline& result, const std::vector<double>& X, const std::vector<double>& Y) {
  result.Create(X, Y);
}

// The second derivative of a cubic spline is linear between knots, so on the merged grid the sum
// of two such splines is again one, and its tables can be written directly where both grids
// overlap. This bypasses Create: only x, y and y2 of result are replaced, and they move in after
// the last evaluation so that result may alias an operand.
void RadialSumWithoutFit(InterpolatingFunction& f, InterpolatingFunction& g, double sign, CubicSpline& result) {
  std::vector<double> X;
  MergeGrids(f.x, g.x, X);
  std::vector<double> Y(X.size(), 0.0), Y2(X.size(), 0.0);
  for (size_t i = 0; i < X.size(); ++i) {
    Y[i] = f(X[i]) + sign * g(X[i]);
    // y2 holds half the second derivative, the t^2 coefficient of a piece: for x^2 the derivative
    // is 2 and the entry is 1.
    Y2[i] = 0.5 * (f(X[i], 2u) + sign * g(X[i], 2u));
  }
  result.x = std::move(X);
  result.y = std::move(Y);
  result.y2 = std::move(Y2);
}

// The power is applied to the samples on f's own grid. By the rules of std::pow, a negative sample
// with a non-integer p becomes NaN, and a zero sample with a negative p becomes infinite.
void RadialPowerSamples(InterpolatingFunction& f, double p, std::vector<double>& X, std::vector<double>& Y) {
  X = f.GetX();
  Y = f(X);
  for (double& v : Y) v = std::pow(v, p);
}

// Computes f(g(x)) with x running over the grid of f, not that of g: if 2 is a grid point of f and
// g(2) = 5, the sample at 2 is f(5).
void RadialComposedSamples(InterpolatingFunction& f, InterpolatingFunction& g, std::vector<double>& X, std::vector<double>& Y) {
  X = f.GetX();
  const std::vector<double> Z = g(X);
  Y.assign(X.size(), 0.0);
  for (size_t i = 0; i < X.size() && i < Z.size(); ++i) Y[i] = f(Z[i]);
}

}  // namespace

// The static type of result picks the overload: a spline passed as InterpolatingFunction& comes
// here and is fitted through Create, while a CubicSpline& takes the direct sum below.
void Add(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result) {
  RadialPointwiseGeneric(f, g, RadialOp::kAdd, result);
}
void Sub(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result) {
  RadialPointwiseGeneric(f, g, RadialOp::kSub, result);
}
void Mul(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result) {
  RadialPointwiseGeneric(f, g, RadialOp::kMul, result);
}
void Div(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result) {
  RadialPointwiseGeneric(f, g, RadialOp::kDiv, result);
}
void Pow(InterpolatingFunction& f, double p, InterpolatingFunction& result) {
  std::vector<double> X, Y;
  RadialPowerSamples(f, p, X, Y);
  result.Create(X, Y);
}
void Concat(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result) {
  std::vector<double> X, Y;
  RadialComposedSamples(f, g, X, Y);
  result.Create(X, Y);
}

void Add(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result) { RadialSumWithoutFit(f, g, 1.0, result); }
void Sub(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result) { RadialSumWithoutFit(f, g, -1.0, result); }
// A product of two cubics has degree six and fits no cubic piece, so unlike Add this refits from
// samples and is approximate between the grid points.
void Mul(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result) {
  std::vector<double> X, Y;
  RadialPointwiseSamples(f, g, RadialOp::kMul, X, Y);
  RadialNaturalSplineOf(result, X, Y);
}
void Div(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result) {
  std::vector<double> X, Y;
  RadialPointwiseSamples(f, g, RadialOp::kDiv, X, Y);
  RadialNaturalSplineOf(result, X, Y);
}
void Pow(InterpolatingFunction& f, double p, CubicSpline& result) {
  std::vector<double> X, Y;
  RadialPowerSamples(f, p, X, Y);
  RadialNaturalSplineOf(result, X, Y);
}
void Concat(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result) {
  std::vector<double> X, Y;
  RadialComposedSamples(f, g, X, Y);
  RadialNaturalSplineOf(result, X, Y);
}

namespace {
// A cubic piece depends linearly on its values and on the third table (y2 or slopes), so flipping
// both signs negates it without a fit. Entries missing from a short table stay zero.
template <class Spline>
void RadialNegateInto(const Spline& f, const std::vector<double>& third, Spline& result, std::vector<double>& resultThird) {
  const size_t n = f.x.size();
  std::vector<double> X(f.x.begin(), f.x.end());
  std::vector<double> Y(n, 0.0), T(n, 0.0);
  for (size_t i = 0; i < n && i < f.y.size(); ++i) Y[i] = -f.y[i];
  for (size_t i = 0; i < n && i < third.size(); ++i) T[i] = -third[i];
  // The new tables go in only now because third may be a field of result when a function is
  // negated in place.
  result.x = std::move(X);
  result.y = std::move(Y);
  resultThird = std::move(T);
}

// The tolerance is relative to a alone: for a = 2 it is 2e-14, and for a = 0 only an exact zero
// matches.
inline bool RadialEntriesDiffer(double a, double b) { return std::fabs(a - b) > 1e-14 * std::fabs(a); }

bool RadialTablesMatch(const std::vector<double>& a, const std::vector<double>& b, size_t n) {
  if (a.size() < n || b.size() < n) return a.size() == b.size();
  for (size_t i = 0; i < n; ++i)
    if (RadialEntriesDiffer(a[i], b[i])) return false;
  return true;
}

// Comparing lengths first makes n valid for both grids. The type names must agree too, so equal
// samples held by different classes are not equal.
bool RadialGridAndValuesMatch(InterpolatingFunction& a, InterpolatingFunction& b) {
  if (a.x.size() != b.x.size() || a.typeName != b.typeName) return false;
  const size_t n = a.x.size();
  return RadialTablesMatch(a.x, b.x, n) && RadialTablesMatch(a.y, b.y, n);
}
}  // namespace

void UnaryMinus(CubicSpline& f, CubicSpline& result) { RadialNegateInto(f, f.y2, result, result.y2); }
void UnaryMinus(CubicHermiteSpline& f, CubicHermiteSpline& result) { RadialNegateInto(f, f.slopes, result, result.slopes); }

// Equal samples can still belong to different curves, so the curvature table is compared as well;
// the base-class overload stops at grid and values.
bool operator==(CubicSpline& a, CubicSpline& b) {
  return RadialGridAndValuesMatch(a, b) && RadialTablesMatch(a.y2, b.y2, a.x.size());
}
bool operator==(CubicHermiteSpline& a, CubicHermiteSpline& b) {
  return RadialGridAndValuesMatch(a, b) && RadialTablesMatch(a.slopes, b.slopes, a.x.size());
}
bool operator==(InterpolatingFunction& a, InterpolatingFunction& b) { return RadialGridAndValuesMatch(a, b); }

namespace {
// Two-point rule on [u, v] with the one-point evaluation.
double RadialRuleOnePoint(InterpolatingFunction& f, double u, double v) {
  std::vector<double> t, w;
  // Two Gauss points integrate a cubic exactly, also over part of a piece, provided no grid point
  // lies strictly between u and v.
  Quad::GaussianQuadratureWeights(2, t, w, u, v);
  return w[0] * f(t[0]) + w[1] * f(t[1]);
}
}  // namespace

double Integrate(InterpolatingFunction& f) {
  const size_t n = f.x.size();
  if (n < 2) return 0.0;
  double s = 0.0;
  std::vector<double> t, w;
  for (size_t i = 0; i + 1 < n; ++i) {
    // The rule is applied piece by piece because the cubic changes at every grid point. For x^2 on
    // [0, 2] the knots are 1 -+ 0.57735 with weights 1, giving 0.17863 + 2.48803 = 8/3.
    Quad::GaussianQuadratureWeights(2, t, w, f.x[i], f.x[i + 1]);
    const std::vector<double> v = f(t);
    if (v.size() < 2) return std::nan("");
    s = (s + w[0] * v[0]) + w[1] * v[1];
  }
  return s;
}

// The limits are sorted and the sign restored at the end. The span is cut at the grid points
// inside it: on the grid 0, 1, 2, 3 the limits 0.5 and 2.5 give [0.5, 1], [1, 2] and [2, 2.5].
double Integrate(InterpolatingFunction& f, double a, double b) {
  if (a == b) return 0.0;
  const double lo = std::fmin(a, b), hi = std::fmax(a, b);
  const double sign = a > b ? -1.0 : 1.0;
  const size_t n = f.x.size();
  if (n < 2) return 0.0;
  size_t i = 0;
  while (i < n && f.x[i] < lo) ++i;
  // With no grid point in [lo, hi) the whole span lies in one piece and needs no cut.
  if (i == n || f.x[i] >= hi) return sign * RadialRuleOnePoint(f, lo, hi);
  // When lo is itself a grid point this interval has zero length and adds nothing.
  double first = RadialRuleOnePoint(f, lo, f.x[i]);
  size_t k = i;
  while (k < n - 1 && f.x[k + 1] < hi) {
    first += RadialRuleOnePoint(f, f.x[k], f.x[k + 1]);
    ++k;
  }
  const double last = RadialRuleOnePoint(f, f.x[k], hi);
  return sign * (first + last);
}

double IntegrateInterval(InterpolatingFunction& f, unsigned i) {
  // Widening i before adding 1 keeps the largest unsigned value from wrapping to 0 where size_t is
  // wider.
  if (static_cast<size_t>(i) + 1 >= f.x.size()) return 0.0;
  std::vector<double> t, w;
  Quad::GaussianQuadratureWeights(2, t, w, f.x[i], f.x[i + 1]);
  const std::vector<double> v = f(t);
  if (v.size() < 2) return std::nan("");
  return w[0] * v[0] + w[1] * v[1];
}

}  // namespace Interpolation
