// Radial multipole integrals by composite Gauss-Legendre rules and exactly for cubic splines.
#include "atomic/radial/multipole_integrals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "atomic/radial/quadrature.h"
#include "numeric/special/special_functions.h"

namespace Quad {

namespace {

// The composite rule of the grid of f with f and g evaluated on its knots.
struct MultipoleSampling {
  std::vector<double> knots, weights, f, g;
};

MultipoleSampling SampleMultipolePair(Interpolation::InterpolatingFunction& f,
                                      Interpolation::InterpolatingFunction& g, unsigned n) {
  MultipoleSampling s;
  const std::vector<double> grid = f.x;
  s.knots = Quad::GetKnots(n, grid);
  s.weights = Quad::GetWeights(n, grid);
  s.f = f(s.knots);
  s.g = g(s.knots);
  return s;
}

// Coefficients c_0..c_3 of the cubic y_i + B t + y2_i t^2 + D t^3 on interval i.
void SplineIntervalCubic(const Interpolation::CubicSpline& s, unsigned i, double c[4]) {
  const double h = s.x[i + 1] - s.x[i];
  c[0] = s.y[i];
  c[1] = (s.y[i + 1] - s.y[i]) / h - h * (s.y2[i + 1] + 2.0 * s.y2[i]) / 3.0;
  c[2] = s.y2[i];
  c[3] = (s.y2[i + 1] - s.y2[i]) / (3.0 * h);
}

}  // namespace

double GetMultipoleIntegral(Interpolation::InterpolatingFunction& f, Interpolation::InterpolatingFunction& g, int k,
                            unsigned n) {
  const MultipoleSampling s = SampleMultipolePair(f, g, n);
  const size_t count = std::min({s.knots.size(), s.weights.size(), s.f.size(), s.g.size()});
  double sum = 0.0;
  for (size_t p = 0; p < count; ++p) sum += std::pow(s.knots[p], k) * s.f[p] * s.g[p] * s.weights[p];
  return sum;
}

double GetMultipoleIntegral(Interpolation::InterpolatingFunction& f, Interpolation::InterpolatingFunction& g, int k,
                            double q, unsigned n) {
  const MultipoleSampling s = SampleMultipolePair(f, g, n);
  const size_t count = std::min({s.knots.size(), s.weights.size(), s.f.size(), s.g.size()});
  const unsigned order = k < 0 ? 0u : static_cast<unsigned>(k);
  double sum = 0.0;
  for (size_t p = 0; p < count; ++p) sum += s.f[p] * s.g[p] * SphericalBesselJ(q * s.knots[p], order) * s.weights[p];
  return sum;
}

double GetMultipoleIntegral(Interpolation::CubicSpline f, Interpolation::CubicSpline g, int k) {
  if (f.x.size() != g.x.size()) {
    std::printf("error in GetMultipoleIntegral: grids are not the same.\n");
    return std::numeric_limits<double>::quiet_NaN();
  }
  double sum = 0.0;
  for (size_t i = 0; i + 1 < f.x.size(); ++i) sum += GetMultipoleIntegral(f, g, static_cast<unsigned>(i), k);
  return sum;
}

double GetMultipoleIntegral(Interpolation::CubicSpline f, Interpolation::CubicSpline g, unsigned i, int k) {
  // Both splines must reach interval i: the coefficients of g are taken at the indices of f.
  if (static_cast<size_t>(i) + 1 >= f.x.size() || static_cast<size_t>(i) + 1 >= g.x.size() ||
      f.y.size() < f.x.size() || g.y.size() < f.x.size() || f.y2.size() < f.x.size() || g.y2.size() < f.x.size())
    return 0.0;
  double a[4], b[4];
  SplineIntervalCubic(f, i, a);
  SplineIntervalCubic(g, i, b);
  double p[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) p[u + v] += a[u] * b[v];

  const double x0 = f.x[i], x1 = f.x[i + 1];
  // moment[j] = (x1^(k+1+j) - x0^(k+1+j)) / (k+1+j) for j = 0..6
  double moment[7];
  double p0 = std::pow(x0, k + 1), p1 = std::pow(x1, k + 1);
  for (int j = 0; j < 7; ++j) {
    moment[j] = (p1 - p0) / static_cast<double>(k + 1 + j);
    p0 *= x0;
    p1 *= x1;
  }
  double total = 0.0;
  for (int m = 0; m < 7; ++m) {
    // int t^m x^k dx = sum_j binom(m, j) (-x0)^(m-j) moment[j]
    double term = 0.0, binom = 1.0;
    for (int j = 0; j <= m; ++j) {
      term += binom * std::pow(-x0, m - j) * moment[j];
      binom = binom * (m - j) / (j + 1);
    }
    total += p[m] * term;
  }
  return total;
}

}  // namespace Quad
