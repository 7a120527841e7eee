// The interpolating-function classes: fitting, evaluation of values and derivatives at one point
// and along lists of points, and the B-spline basis primitives.
#include "atomic/radial/interpolating_function.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "atomic/radial/atomic_solver_services.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Fits and evaluates three kinds of curve on a grid: a cubic spline, a Hermite cubic with stored
// slopes, and a B-spline. Create stores the grid and the coefficients; the call operators then
// evaluate the curve or a derivative from them. The cubic kinds look up the interval with
// RadialIntervalOf for one point and walk forward through the grid for a list. The B-spline builds
// knots, fills a matrix of basis values and solves for coefficients, which y then holds in place
// of the values. A one-point call that finds no interval prints a message and returns NaN.
constexpr double kRadialNaN = std::numeric_limits<double>::quiet_NaN();

void RadialSayOutOfRange() { std::printf("error: value out of interpolation range\n"); }

// The interval i (1 <= i <= n-1, [x_{i-1}, x_i]) of the scalar cubic forms: the smallest i with
// x <= x_i; 0 when there is none (beyond the grid, fewer than two points or NaN).
size_t RadialIntervalOf(const std::vector<double>& grid, double x) {
  const size_t n = grid.size();
  if (n < 2 || !(x <= grid[n - 1])) return 0;
  // The last grid point is left out of the search, so a point past the inner ones lands in the
  // last interval. On the grid {0, 1, 2, 4}, x = 1 gives 1, 1.5 gives 2 and 3 gives 3; x below 0
  // gives 1, which extends the first piece to the left.
  return static_cast<size_t>(std::lower_bound(grid.begin() + 1, grid.end() - 1, x) - grid.begin());
}

}  // namespace

namespace Interpolation {

// ---- base placeholders --------------------------------------------------------------------------

void InterpolatingFunction::Create(const std::vector<double>&, const std::vector<double>&) {
  std::printf("you should not see this message\n");
}
double InterpolatingFunction::operator()(double) const {
  std::printf("error: call of virtual InterpolatingFunction::operator()\n");
  return kRadialNaN;
}
double InterpolatingFunction::operator()(double, unsigned) const {
  std::printf("error: call of virtual InterpolatingFunction::operator()\n");
  return kRadialNaN;
}
std::vector<double> InterpolatingFunction::operator()(const std::vector<double>&) const {
  std::printf("error: call of virtual InterpolatingFunction::operator()\n");
  return {};
}
std::vector<double> InterpolatingFunction::operator()(const std::vector<double>&, unsigned) const {
  std::printf("error: call of virtual InterpolatingFunction::operator()\n");
  return {};
}

// ---- CubicSpline --------------------------------------------------------------------------------

CubicSpline::CubicSpline(const std::vector<double>& xs, const std::vector<double>& ys) {
  Create(xs, ys);
  typeName = "CubicSpline";
}

// Natural spline: the second derivative is 0 at both ends. y2 holds half the second derivative at
// each point, found by elimination and back substitution from a tridiagonal system for the inner
// points. The members are replaced at the end, so refused input leaves an earlier fit in place.
void CubicSpline::Create(const std::vector<double>& xs, const std::vector<double>& ys) {
  const size_t n = xs.size();
  if (n < kMinimumSplinePoints || ys.size() != n) {
    std::printf("Error in CubicSpline::Create: a spline needs at least 2 points and one value per point (%zu points, %zu values)\n",
                n, ys.size());
    return;
  }
  std::vector<double> c(n, 0.0);
  if (n >= 3) {
    std::vector<double> h(n - 1), mu(n - 1, 0.0), z(n - 1, 0.0);
    for (size_t i = 0; i + 1 < n; ++i) h[i] = xs[i + 1] - xs[i];
    auto rhs = [&](size_t i) { return (ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]; };
    // The first row has no term from the left, because c[0] is 0. For the points (0, 0), (1, 1),
    // (2, 0) l is 4/3, the right side -2 and c[1] = -1.5, a second derivative of -3 in the middle.
    double l = (2.0 / 3.0) * (h[0] + h[1]);
    mu[1] = (h[1] / 3.0) / l;
    z[1] = rhs(1) / l;
    for (size_t i = 2; i + 1 < n; ++i) {
      // On a strictly rising grid mu stays below 1/2, which keeps l above 0 and the divisions
      // defined.
      l = (2.0 / 3.0) * (h[i - 1] + h[i]) - (h[i - 1] / 3.0) * mu[i - 1];
      mu[i] = (h[i] / 3.0) / l;
      z[i] = (rhs(i) - (h[i - 1] / 3.0) * z[i - 1]) / l;
    }
    c[n - 2] = z[n - 2];
    // The test precedes the decrement, so the body runs from n - 3 down to 1: n = 5 fills c[2] and
    // then c[1].
    for (size_t i = n - 2; i-- > 1;) c[i] = z[i] - mu[i] * c[i + 1];
  }
  x = xs;
  y = ys;
  y2 = std::move(c);
}

// Clamped spline: the slope is dy0 at the first point and dyn at the last. The end values of y2
// are unknowns here as well, so the system has n rows instead of n - 2.
void CubicSpline::Create(const std::vector<double>& xs, const std::vector<double>& ys, double dy0, double dyn) {
  const size_t n = xs.size();
  if (n < kMinimumSplinePoints || ys.size() != n) {
    std::printf("Error in CubicSpline::Create: a spline needs at least 2 points and one value per point (%zu points, %zu values)\n",
                n, ys.size());
    return;
  }
  std::vector<double> h(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) h[i] = xs[i + 1] - xs[i];
  std::vector<double> sub(n - 1), diag(n), super(n - 1), rhs(n);
  for (size_t i = 0; i + 1 < n; ++i) {
    sub[i] = h[i] / 3.0;
    super[i] = h[i] / 3.0;
  }
  diag[0] = 2.0 * h[0] / 3.0;
  diag[n - 1] = 2.0 * h[n - 2] / 3.0;
  for (size_t i = 1; i + 1 < n; ++i) diag[i] = 2.0 * (h[i - 1] + h[i]) / 3.0;
  // The end rows fix the slopes of the outer pieces. For (0, 0), (1, 1) with both slopes 0 the
  // right side is {1, -1}, the solution {3, -3} and the curve 3t^2 - 2t^3.
  rhs[0] = (ys[1] - ys[0]) / h[0] - dy0;
  for (size_t i = 1; i + 1 < n; ++i) rhs[i] = (ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1];
  rhs[n - 1] = dyn - (ys[n - 1] - ys[n - 2]) / h[n - 2];
  std::vector<double> c;
  ThomasAlgorithm(sub, diag, super, rhs, c);
  x = xs;
  y = ys;
  y2 = std::move(c);
}

namespace {

// The cubic piece of interval i at x; order 0, 1 or 2.
inline double CubicSplinePiece(const CubicSpline& s, size_t i, double x, unsigned order) {
  // The piece is a cubic in t, the distance from the left end. b makes it meet y[i] at t = h; that
  // slopes agree at the inner points comes from the system solved in Create.
  const double h = s.x[i] - s.x[i - 1];
  const double t = x - s.x[i - 1];
  const double c0 = s.y2[i - 1], c1 = s.y2[i];
  const double b = (s.y[i] - s.y[i - 1]) / h - (c1 + 2.0 * c0) * h / 3.0;
  const double d = (c1 - c0) / (3.0 * h);
  switch (order) {
    case 0:
      return s.y[i - 1] + t * (b + t * (c0 + t * d));
    case 1:
      return b + t * (2.0 * c0 + 3.0 * t * d);
    default:
      return 2.0 * c0 + 6.0 * t * d;
  }
}

void SayCubicSplineOrder() { std::printf("error: order of derivative of interpolated function at most 2\n"); }

}  // namespace

double CubicSpline::operator()(double at) const { return (*this)(at, 0u); }

double CubicSpline::operator()(double at, unsigned order) const {
  const size_t i = RadialIntervalOf(x, at);
  if (i == 0) {
    RadialSayOutOfRange();
    return kRadialNaN;
  }
  if (order > 2) {
    SayCubicSplineOrder();
    return kRadialNaN;
  }
  return CubicSplinePiece(*this, i, at, order);
}

std::vector<double> CubicSpline::operator()(const std::vector<double>& xs) const {
  std::vector<double> out(xs.size(), 0.0);
  const size_t n = x.size();
  if (n < 2) {
    std::fill(out.begin(), out.end(), kRadialNaN);
    return out;
  }
  // j walks forward with the points, so a rising list needs one pass over the grid. It stays
  // between 1 and n - 1, so points outside the grid are extended by the first or last piece, with
  // no message. The walk cannot go back, hence the restart when the next point is smaller.
  size_t j = 1;
  for (size_t p = 0; p < xs.size(); ++p) {
    const double at = xs[p];
    while (at > x[j] && j < n - 1) ++j;
    out[p] = CubicSplinePiece(*this, j, at, 0);
    if (p + 1 < xs.size() && at > xs[p + 1]) j = 1;
  }
  return out;
}

std::vector<double> CubicSpline::operator()(const std::vector<double>& xs, unsigned order) const {
  std::vector<double> out(xs.size(), 0.0);
  const size_t n = x.size();
  if (n < 2) return out;
  size_t j = 1;
  for (size_t p = 0; p < xs.size(); ++p) {
    const double at = xs[p];
    while (at > x[j] && j < n - 1) ++j;
    // Beyond the last grid point the output keeps its 0. The negated test lets a NaN through to
    // the piece, which returns NaN.
    if (!(at > x[n - 1])) {
      if (order > 2) {
        SayCubicSplineOrder();
        out[p] = kRadialNaN;
      } else {
        out[p] = CubicSplinePiece(*this, j, at, order);
      }
    }
    if (p + 1 < xs.size() && at > xs[p + 1]) j = 1;
  }
  return out;
}

// ---- CubicHermiteSpline -------------------------------------------------------------------------

CubicHermiteSpline::CubicHermiteSpline(const std::vector<double>& xs, const std::vector<double>& ys) {
  Create(xs, ys);
  typeName = "CubicHermiteSpline";
}

CubicHermiteSpline::CubicHermiteSpline(const std::vector<double>& xs, const std::vector<double>& ys,
                                       const std::vector<double>& ms) {
  Create(xs, ys, ms);
  typeName = "CubicHermiteSpline";
}

// Slopes start as the mean of the neighbouring chord slopes, or the end chord at the ends, and are
// then limited so that the curve does not overshoot the data. The limiting runs from left to right
// on slopes already changed; it moves them towards 0, so it does not spoil the interval before.
void CubicHermiteSpline::Create(const std::vector<double>& xs, const std::vector<double>& ys) {
  const size_t n = xs.size();
  if (n < kMinimumSplinePoints || ys.size() != n) {
    std::printf("Error in CubicHermiteSpline::Create: a spline needs at least 2 points and one value per point (%zu points, %zu values)\n",
                n, ys.size());
    return;
  }
  std::vector<double> delta(n - 1), m(n);
  for (size_t k = 0; k + 1 < n; ++k) delta[k] = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
  m[0] = delta[0];
  m[n - 1] = delta[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) m[k] = 0.5 * (delta[k - 1] + delta[k]);
  for (size_t k = 0; k + 1 < n; ++k) {
    // A flat interval gets slope 0 at both ends and stays constant; this also keeps 0 out of the
    // divisions below.
    if (delta[k] == 0.0) {
      m[k] = m[k + 1] = 0.0;
      continue;
    }
    const double alpha = m[k] / delta[k];
    const double beta = m[k + 1] / delta[k];
    // A slope against the direction of the chord marks a turning point. For values 0, 1, -2 at
    // unit steps the middle slope starts at -1, so both slopes of the first interval become 0.
    if (alpha < 0.0 || beta < 0.0) {
      m[k] = m[k + 1] = 0.0;
    } else if (alpha + beta > 3.0) {
      // Scales the pair so that alpha + beta is 3, which is enough to keep the piece monotone.
      // Values 0, 1, 10 at unit steps start with slopes 1, 5, 9; the first interval has the sum 6,
      // so tau is 0.5 and the slopes become 0.5, 2.5, 9.
      const double tau = 3.0 / (alpha + beta);
      m[k] *= tau;
      m[k + 1] *= tau;
    }
  }
  x = xs;
  y = ys;
  slopes = std::move(m);
}

void CubicHermiteSpline::Create(const std::vector<double>& xs, const std::vector<double>& ys,
                                const std::vector<double>& ms) {
  // Takes the lists unchecked; a mismatch in length shows up on evaluation, where HermiteUsable
  // fails and the result is NaN.
  x = xs;
  y = ys;
  slopes = ms;
}

namespace {

// u runs from 0 to 1 across the interval, and D is the left value minus the right one. At u = 1
// the slope terms cancel and y[i] is left. A derivative is taken in x, not in u, which brings in
// the divisions by h.
inline double HermitePiece(const CubicHermiteSpline& s, size_t i, double at, unsigned order) {
  const double h = s.x[i] - s.x[i - 1];
  const double u = (at - s.x[i - 1]) / h;
  const double D = s.y[i - 1] - s.y[i];
  const double ma = s.slopes[i - 1], mb = s.slopes[i];
  const double P = 2.0 * D + (ma + mb) * h;
  const double Q = 2.0 * ma + mb;
  switch (order) {
    case 0:
      return s.y[i - 1] + u * (ma * h + u * (-3.0 * D - Q * h + P * u));
    case 1:
      return ma + u * (-6.0 * D - 2.0 * Q * h + 3.0 * P * u) / h;
    case 2:
      return (6.0 * (P * u - D) - 2.0 * Q * h) / (h * h);
    case 3:
      return 6.0 * P / (h * h * h);
    default:
      return 0.0;
  }
}

// Slopes may come unchecked from the copying Create: the evaluation needs one per point.
inline bool HermiteUsable(const CubicHermiteSpline& s) {
  return s.x.size() >= 2 && s.y.size() == s.x.size() && s.slopes.size() == s.x.size();
}

}  // namespace

double CubicHermiteSpline::operator()(double at) const { return (*this)(at, 0u); }

double CubicHermiteSpline::operator()(double at, unsigned order) const {
  const size_t i = HermiteUsable(*this) ? RadialIntervalOf(x, at) : 0;
  if (i == 0) {
    RadialSayOutOfRange();
    return kRadialNaN;
  }
  return HermitePiece(*this, i, at, order);
}

std::vector<double> CubicHermiteSpline::operator()(const std::vector<double>& xs) const { return (*this)(xs, 0u); }

std::vector<double> CubicHermiteSpline::operator()(const std::vector<double>& xs, unsigned order) const {
  std::vector<double> out(xs.size(), 0.0);
  const size_t n = x.size();
  if (!HermiteUsable(*this)) {
    std::fill(out.begin(), out.end(), kRadialNaN);
    return out;
  }
  size_t j = 1;
  for (size_t p = 0; p < xs.size(); ++p) {
    const double at = xs[p];
    while (at > x[j] && j < n - 1) ++j;
    out[p] = HermitePiece(*this, j, at, order);
    if (p + 1 < xs.size() && at > xs[p + 1]) j = 1;
  }
  return out;
}

}  // namespace Interpolation

// ---- B-spline primitives ------------------------------------------------------------------------

namespace BSpline {

double Evaluate(unsigned i, unsigned k, const std::vector<double>& knots, double x) {
  if (k == 0) {
    const double a = knots[i], b = knots[i + 1];
    if (a <= x && x < b) return 1.0;
    // Spans are half open so that an inner knot belongs to one span. The last knot is the
    // exception: without this line the basis functions would all be 0 there, and the row of the
    // last point in GetKnotMatrix would be zero, leaving the system unsolvable.
    if (x == b && x == knots.back()) return 1.0;
    return 0.0;
  }
  double result = 0.0;
  const double d1 = knots[i + k] - knots[i];
  if (d1 != 0.0) result += (x - knots[i]) / d1 * Evaluate(i, k - 1, knots, x);
  const double d2 = knots[i + k + 1] - knots[i + 1];
  if (d2 != 0.0) result += (knots[i + k + 1] - x) / d2 * Evaluate(i + 1, k - 1, knots, x);
  return result;
}

double EvalDerivative(unsigned i, unsigned k, const std::vector<double>& knots, double x, unsigned d) {
  if (d == 0) return Evaluate(i, k, knots, x);
  if (k == 0) return 0.0;
  double result = 0.0;
  const double d1 = knots[i + k] - knots[i];
  if (d1 != 0.0) result += k / d1 * EvalDerivative(i, k - 1, knots, x, d - 1);
  const double d2 = knots[i + k + 1] - knots[i + 1];
  if (d2 != 0.0) result -= k / d2 * EvalDerivative(i + 1, k - 1, knots, x, d - 1);
  return result;
}

double deBoor(unsigned s, double x, const std::vector<double>& knots, unsigned k, const std::vector<double>& coefficients) {
  if (s < k) {
    std::printf("Error deBoor: idx < n\n");
    return kRadialNaN;
  }
  // Small degrees work on the stack: the list forms call this once per point.
  constexpr unsigned kStackDegree = 15;
  double stack[kStackDegree + 1];
  std::vector<double> heap;
  double* w = stack;
  if (k > kStackDegree) {
    heap.resize(k + 1);
    w = heap.data();
  }
  for (unsigned j = 0; j <= k; ++j) w[j] = coefficients[j + s - k];
  for (unsigned r = 1; r <= k; ++r) {
    // j runs downwards because w[j] needs w[j - 1] from the round before. r is at least 1, so the
    // unsigned j does not wrap below 0.
    for (unsigned j = k; j >= r; --j) {
      const double left = knots[j + s - k];
      const double alpha = (x - left) / (knots[j + 1 + s - r] - left);
      w[j] = (1.0 - alpha) * w[j - 1] + alpha * w[j];
    }
  }
  return w[k];
}

// Repeats both ends k + 1 times, which ties the curve to the end points, and sets an inner knot to
// the mean of k neighbouring points. Points 0, 1, 2, 3, 4 with k = 3 give 0, 0, 0, 0, 2, 4, 4, 4,
// 4, that is P + k + 1 = 9 knots. On refusal knots stays as it was, which TBSpline::Create detects
// by the size.
void GenerateGrid(const std::vector<double>& points, std::vector<double>& knots, unsigned k) {
  if (k == 0) {
    std::printf("Error BSpline: Interpolation with n = 0 not implemented\n");
    return;
  }
  const size_t P = points.size();
  if (P < k + 1) {
    std::printf("Error BSpline::GenerateGrid: number of points = %u < %u = n+1\n", static_cast<unsigned>(P), k + 1);
    return;
  }
  std::vector<double> t;
  t.reserve(k + P + 1);
  t.insert(t.end(), k + 1, points[0]);
  for (size_t i = 0; i + k + 1 < P; ++i) {
    double sum = 0.0;
    for (unsigned j = 1; j <= k; ++j) sum += points[i + j];
    t.push_back(sum / k);
  }
  t.insert(t.end(), k + 1, points[P - 1]);
  knots = std::move(t);
}

void GetKnotMatrix(const std::vector<double>& knots, unsigned k, const std::vector<double>& points,
                   std::vector<double>& matrix) {
  const size_t P = points.size();
  if (knots.size() != k + P + 1) {
    std::printf("Error GetKnotMatrix\n");
    return;
  }
  // Column i holds basis function i and row p belongs to point p, stored column by column as
  // LAPACK expects.
  std::vector<double> A(P * P);
  for (size_t i = 0; i < P; ++i)
    for (size_t p = 0; p < P; ++p) A[p + i * P] = Evaluate(static_cast<unsigned>(i), k, knots, points[p]);
  matrix = std::move(A);
}

// ---- TBSpline -----------------------------------------------------------------------------------

TBSpline::TBSpline(const std::vector<double>& xs, const std::vector<double>& knotVector,
                   const std::vector<double>& coefficients, unsigned k) {
  typeName = "BSpline";
  if (knotVector.size() < k + 1 || coefficients.size() != knotVector.size() - k - 1) {
    const std::string message =
        "Error in TBSpline: " + std::to_string(knotVector.size()) + " knots of degree " + std::to_string(k) + " need " +
        std::to_string(knotVector.size() >= k + 1 ? knotVector.size() - k - 1 : 0) + " coefficients, got " +
        std::to_string(coefficients.size()) + ".";
    std::printf("%s\n", message.c_str());
    throw std::runtime_error(message);
  }
  x = xs;
  y = coefficients;
  knots = knotVector;
  degree = k;
}

// Finds the coefficients that make the curve pass through the points. Returns 0 on success and 1
// on failure; the members are written after the solve, so a failure leaves the old spline in
// place.
int TBSpline::Create(const std::vector<double>& xs, const std::vector<double>& ys, unsigned k) {
  const size_t P = xs.size();
  if (ys.size() != P) {
    std::printf("Error TBSpline.Create: %zu points but %zu values\n", P, ys.size());
    return 1;
  }
  std::vector<double> t;
  GenerateGrid(xs, t, k);
  if (t.size() != k + P + 1) return 1;
  std::vector<double> A;
  GetKnotMatrix(t, k, xs, A);
  std::vector<double> b = ys;
  std::vector<int> pivots(P);
  const int n = static_cast<int>(P);
  const int info = lapack::Dgesv(n, 1, A.data(), n, pivots.data(), b.data(), n);
  if (info != 0) {
    std::printf("Error TBSpline.Create: dgesv info = %i\n", info);
    return 1;
  }
  y = std::move(b);
  degree = k;
  knots = std::move(t);
  // x receives the knots with one copy of each end, not the points passed in: the knots 0, 0, 0,
  // 0, 2, 4, 4, 4, 4 of degree 3 give 0, 2, 4.
  x.assign(knots.begin() + k, knots.end() - k);
  typeName = "BSpline";
  return 0;
}

// The coefficients fit the knots (the copying constructor checks it; a default object has none).
bool TBSpline::Consistent() const {
  // The first condition also keeps knots.size() - degree - 2, used in the evaluation, from falling
  // below degree.
  return knots.size() >= 2 * degree + 2 && y.size() + degree + 1 == knots.size();
}

namespace {

void SayTBSplineRange(double at) { std::printf("Error in TBSpline(): %E is out of range\n", at); }

}  // namespace

double TBSpline::operator()(double at) const {
  if (!Consistent() || at < knots.front() || at > knots.back() || std::isnan(at)) {
    SayTBSplineRange(at);
    return kRadialNaN;
  }
  const size_t last = knots.size() - degree - 2;  // the last span with a full set of coefficients
  size_t s = degree;
  while (s < last && at > knots[s + 1]) ++s;
  return deBoor(static_cast<unsigned>(s), at, knots, degree, y);
}

// Sums coefficient times basis derivative over all coefficients, with no search for the span. For
// d above 0 the degree must be at least 1, or k - 1 wraps; the callers ensure this by turning away
// orders above the degree first.
double TBSpline::DerivativeSum(double at, unsigned d) const {
  const unsigned k = degree;
  double sum = 0.0;
  for (unsigned j = 0; j < y.size(); ++j) {
    double term;
    if (d == 0) {
      term = Evaluate(j, k, knots, at);
    } else {
      term = 0.0;
      const double d1 = knots[j + k] - knots[j];
      if (d1 != 0.0) term += k / d1 * EvalDerivative(j, k - 1, knots, at, d - 1);
      const double d2 = knots[j + k + 1] - knots[j + 1];
      if (d2 != 0.0) term -= k / d2 * EvalDerivative(j + 1, k - 1, knots, at, d - 1);
    }
    sum += y[j] * term;
  }
  return sum;
}

namespace {
void SayTBSplineDegree(bool list) {
  if (list)
    std::printf(
        "Warning: you just took a derivative that is higher than the degree of the interpolating function.\nThis "
        "clearly is zero and I will return zero, but I'm wondering if this result is meaningfull...\n");
  else
    std::printf(
        "Warning: you just took a derivative that is higher than the degree of the interpolating function.\n This "
        "clearly is zero and I will return zero, but I'm wondering if this result ismeaningfull...\n");
}
}  // namespace

double TBSpline::operator()(double at, unsigned order) const {
  // Tested before the range, so such an order gives 0 even for a point outside the knots.
  if (order > degree) {
    SayTBSplineDegree(false);
    return 0.0;
  }
  if (!Consistent() || at < knots.front() || at > knots.back() || std::isnan(at)) {
    SayTBSplineRange(at);
    return kRadialNaN;
  }
  return DerivativeSum(at, order);
}

std::vector<double> TBSpline::operator()(const std::vector<double>& xs) const {
  std::vector<double> out(xs.size(), 0.0);
  if (!Consistent()) {
    std::fill(out.begin(), out.end(), kRadialNaN);
    return out;
  }
  const size_t last = knots.size() - degree - 2;
  const double end = knots.back();
  size_t s = degree;
  for (size_t p = 0; p < xs.size(); ++p) {
    const double at = xs[p];
    while (s < last && at > knots[s + 1]) ++s;
    // Beyond the last knot no span holds the point: NaN, as the one-point form gives.
    out[p] = at > end ? kRadialNaN : deBoor(static_cast<unsigned>(s), at, knots, degree, y);
    if (p + 1 < xs.size() && at > xs[p + 1]) s = degree;
  }
  return out;
}

std::vector<double> TBSpline::operator()(const std::vector<double>& xs, unsigned order) const {
  if (order > degree) {
    SayTBSplineDegree(true);
    return std::vector<double>(xs.size(), 0.0);
  }
  std::vector<double> out(xs.size(), 0.0);
  if (!Consistent()) return out;
  // A finite point outside the knots lies in no span, so the basis functions, and with them the
  // sum, are 0 there, where the one-point form gives NaN.
  for (size_t p = 0; p < xs.size(); ++p) out[p] = DerivativeSum(xs[p], order);
  return out;
}

}  // namespace BSpline
