// Root searches, fits and statistics of sampled data.
#include "host/interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

// Proposes the next trial point of an iterative root search from earlier samples, and fits lines
// and parabolas by least squares. The root searches reduce their problem to residuals and hand
// them to the sorted secant step below, which extrapolates when the residuals share a sign and
// interpolates when they bracket zero. In the searches n is the number of samples, whereas in the
// averages and fits it is the last index, so n + 1 values are read. The parabola falls back to the
// line, and the line to a constant, when the abscissae do not suffice.
double InterpolateRoot(const double* x, const double* y, unsigned int n) {
  if (n == 0) return 0.0;
  if (n == 1) return x[0] + y[0];
  std::vector<std::pair<double, double>> pairs(n);  // (x, y)
  for (unsigned int i = 0; i < n; ++i) pairs[i] = {x[i], y[i]};
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  unsigned int k = 0;
  while (k < n && pairs[k].second < 0) ++k;
  // With no negative residual, the line through the two smallest is extended to zero: samples (2,
  // 1) and (3, 3) give 2 - 1 * 1 / 2 = 1.5.
  if (k == 0) {
    auto [x0, y0] = pairs[0];
    auto [x1, y1] = pairs[1];
    if (y1 == y0) return x0;
    return x0 - y0 * (x1 - x0) / (y1 - y0);
  }
  if (k == n) {
    auto [xa, ya] = pairs[n - 1];
    auto [xb, yb] = pairs[n - 2];
    if (ya == yb) return xa;
    return xa - (xa - xb) * ya / (ya - yb);
  }
  auto [xl, yl] = pairs[k - 1];
  auto [xh, yh] = pairs[k];
  const double midpoint = 0.5 * (xl + xh);
  // Here yl < 0 <= yh, so the divisor is positive. Samples (1, -1) and (3, 3) give (3 + 3) / 4 =
  // 1.5.
  double r = (xl * yh - xh * yl) / (yh - yl);
  // The secant estimate is kept when it lies strictly inside the bracket, whatever the signs of
  // the trial values and the direction of the residual.
  const double lo = std::min(xl, xh), hi = std::max(xl, xh);
  if (!(r > lo && r < hi)) r = midpoint;
  // x[n - 1] is the last trial in the caller's order, not the sorted one; proposing it again would
  // add nothing, so the midpoint is taken.
  if (r == x[n - 1]) r = midpoint;
  return r;
}

double InterpolateRootOfset(const double* x, const double* y, unsigned int n, double offset) {
  std::vector<double> shifted(y, y + n);
  for (double& v : shifted) v -= offset;
  return InterpolateRoot(x, shifted.data(), n);
}

// A fixed point x = g(x) is a root of x - g.
double FindSelfconsistentnumber(const double* x, const double* g, unsigned int n) {
  std::vector<double> residual(n);
  for (unsigned int i = 0; i < n; ++i) residual[i] = x[i] - g[i];
  return InterpolateRoot(x, residual.data(), n);
}

void InterpolateRoot2D(const double* x1, const double* x2, const double* y1, const double* y2,
                       unsigned int n, double* next1, double* next2) {
  if (n == 0) return;
  if (n == 1) {
    *next1 = x1[0] + y1[0];
    *next2 = x2[0];
    return;
  }
  // Ten samples form one inner search in x1 with x2 held, and a full block triggers an outer step
  // in x2. With n = 23, samples 20 to 22 drive x1; with n = 20, samples 9 and 19 drive x2.
  const unsigned int r = n % 10;
  if (r != 0) {
    *next2 = x2[n - 1];
    *next1 = InterpolateRoot(x1 + (n - r), y1 + (n - r), r);
    return;
  }
  std::printf("\n\n\nNew loop\n\n\n");
  std::vector<double> outerX, outerY;
  for (unsigned int i = 9; i < n; i += 10) {
    outerX.push_back(x2[i]);
    outerY.push_back(y2[i]);
    std::printf("%22.15E %22.15E %i\n", x2[i], y2[i], static_cast<int>((i + 1) / 10 - 1));
  }
  *next1 = x1[n - 1];
  *next2 = InterpolateRoot(outerX.data(), outerY.data(), static_cast<unsigned int>(outerX.size()));
  std::printf("%22.15E \n\n\n\n", *next2);
}

void InterpolateRoot2DOfset(const double* x1, const double* x2, const double* y1, const double* y2,
                            unsigned int n, double offset1, double offset2, double* next1,
                            double* next2) {
  std::vector<double> s1(y1, y1 + n), s2(y2, y2 + n);
  for (double& v : s1) v -= offset1;
  for (double& v : s2) v -= offset2;
  InterpolateRoot2D(x1, x2, s1.data(), s2.data(), n, next1, next2);
}

double Avverage(double* x, int n) {
  if (n < 0) return 0.0;
  double sum = 0;
  for (int i = 0; i <= n; ++i) sum += x[i];
  return sum / (n + 1);
}

// Returns the sum of squared deviations, not divided by the count: 1, 2, 6 with n = 2 give 4 + 1 +
// 9 = 14. CoVariance omits the same divisor, so it cancels in the slope.
double Variance(double* x, int n) {
  if (n < 0) return 0.0;
  const double m = Avverage(x, n);
  double sum = 0;
  for (int i = 0; i <= n; ++i) sum += (x[i] - m) * (x[i] - m);
  return sum;
}

double CoVariance(double* x, double* y, int n) {
  if (n < 0) return 0.0;
  const double mx = Avverage(x, n), my = Avverage(y, n);
  double sum = 0;
  for (int i = 0; i <= n; ++i) sum += (x[i] - mx) * (y[i] - my);
  return sum;
}

namespace {
double LargestMagnitude(const double* x, int n) {
  double s = 0;
  for (int i = 0; i <= n; ++i) s = std::max(s, std::fabs(x[i]));
  return s;
}
}  // namespace

void LinearInterpolate(double* x, double* y, int n, double* slope, double* intercept) {
  const double mx = Avverage(x, n), my = Avverage(y, n);
  const double var = Variance(x, n);
  // The abscissae count as one value when their spread is below 1e-9 of their magnitude; the
  // test is relative so that it neither depends on the units of x nor on the sign of the mean.
  const double scale = 1e-9 * LargestMagnitude(x, n);
  // The negated comparison also sends a NaN spread to the constant branch.
  if (!(var > (n + 1) * scale * scale) || var == 0) {
    std::printf("Linear Interpolate on a set of dependent variables return a constant\n");
    *slope = 0;
    *intercept = my;
    return;
  }
  *slope = CoVariance(x, y, n) / var;
  *intercept = my - *slope * mx;
}

namespace {
double Determinant3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}
double RowNorm(const double row[3]) {
  return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
}
}  // namespace

void QuadraticInterpolate(double* x, double* y, int n, double* q2, double* q1, double* q0) {
  double S1 = 0, S2 = 0, S3 = 0, S4 = 0, T0 = 0, T1 = 0, T2 = 0;
  for (int i = 0; i <= n; ++i) {
    const double xi = x[i], x2 = xi * xi;
    S1 += xi;
    S2 += x2;
    S3 += x2 * xi;
    S4 += x2 * x2;
    T0 += y[i];
    T1 += xi * y[i];
    T2 += x2 * y[i];
  }
  const double N = n + 1;
  // Rows and columns follow the order x^2, x, 1, which fixes the order of b and q.
  const double A[3][3] = {{S4, S3, S2}, {S3, S2, S1}, {S2, S1, N}};
  const double b[3] = {T2, T1, T0};
  const double D = Determinant3(A);
  // Singular relative to the size of the normal equations (Hadamard's bound), not absolutely, so
  // that the test does not depend on the units of x.
  const double bound = RowNorm(A[0]) * RowNorm(A[1]) * RowNorm(A[2]);
  if (!(std::fabs(D) > 1e-12 * bound)) {
    std::printf("Quadratic Interpolate on a set of dependent variables return linear interpolation\n");
    *q2 = 0;
    LinearInterpolate(x, y, n, q1, q0);
    return;
  }
  double q[3];
  for (int c = 0; c < 3; ++c) {
    double M[3][3];
    // Cramer's rule: column c is replaced by b. For x = -1, 0, 1 and y = 1, 0, 1, both D and the
    // first replaced determinant are 4, giving q2 = 1.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) M[r][k] = k == c ? b[r] : A[r][k];
    q[c] = Determinant3(M) / D;
  }
  *q2 = q[0];
  *q1 = q[1];
  *q0 = q[2];
}
