// The fixed and computed Gauss-Legendre rules and their composite forms.
#include "atomic/radial/quadrature.h"

#include <cmath>
#include <cstdio>

#include "numeric/lapack_wrappers.h"

namespace {

// The published rules on [-1, 1], rounded to six significant digits; row n-1 is the n-point rule.
const std::vector<std::vector<double>> kFixedRuleKnots = {
    {0.0},
    {-0.577350, 0.577350},
    {-0.774597, 0.0, 0.774597},
    {-0.861136, -0.339981, 0.339981, 0.861136},
    {-0.906180, -0.538469, 0.0, 0.538469, 0.906180},
    {-0.932470, -0.661209, -0.238619, 0.238619, 0.661209, 0.932470},
    {-0.949108, -0.741531, -0.405845, 0.0, 0.405845, 0.741531, 0.949108},
};
// Entry j of a row belongs to knot j of the same row above. Each row sums to 2, the length of [-1,
// 1], up to rounding, so keep both tables in step.
const std::vector<std::vector<double>> kFixedRuleWeights = {
    {2.0},
    {1.0, 1.0},
    {0.555556, 0.888889, 0.555556},
    {0.347855, 0.652145, 0.652145, 0.347855},
    {0.236927, 0.478629, 0.568889, 0.478629, 0.236927},
    {0.171324, 0.360762, 0.467914, 0.467914, 0.360762, 0.171324},
    {0.129485, 0.279705, 0.381830, 0.417959, 0.381830, 0.279705, 0.129485},
};
// The lookups check n only against this bound before indexing row n - 1, so both tables need at
// least this many rows.
constexpr unsigned kFixedRuleMaximum = 7;

// Maps -1 to a and 1 to b; on [0, 2] the knot 0.577350 becomes 1.577350. The list is taken by
// value, so the shared rule tables stay unchanged.
std::vector<double> MapKnotsToInterval(std::vector<double> x, double a, double b) {
  for (double& v : x) v = 0.5 * (b * (1.0 + v) + a * (1.0 - v));
  return x;
}

void SayQuadKnots(unsigned n) {
  std::printf("error in GaussQuad::GetKnots: max number of knots = 7; got %u\n", n);
  std::fflush(stdout);
}
void SayQuadWeights(unsigned n) {
  std::printf("error in GaussQuad::GetWeights: max number of knots = 7; got %u\n", n);
  std::fflush(stdout);
}

}  // namespace

// ---- Quadrature ---------------------------------------------------------------------------------

Quadrature::Quadrature() : ruleWeights(kFixedRuleWeights), ruleKnots(kFixedRuleKnots) {}

// n is signed here, so the bound is cast to int to keep the comparison signed and reject negative
// counts. The row comes from the object's public tables, which a caller may have changed.
std::vector<double> Quadrature::GetKnots(int n) const {
  if (n < 1 || n > static_cast<int>(kFixedRuleMaximum)) {
    std::printf("error: in Quadrature::GetKnots: numberOfKnots too big or smaller than 1\n");
    return {};
  }
  return ruleKnots[n - 1];
}

std::vector<double> Quadrature::GetKnots(int n, double a, double b) const {
  if (n < 1 || n > static_cast<int>(kFixedRuleMaximum)) {
    std::printf("error: in Quadrature::GetKnots: numberOfKnots too big or smaller than 1\n");
    return {};
  }
  return ::TrafoXpoints(ruleKnots[n - 1], a, b);
}

// The number of values selects the rule, so they must be taken at the knots of GetKnots(n) in that
// order. Two values 3 and 5 give 1 * 3 + 1 * 5 = 8.
double Quadrature::Integrate(std::vector<double> values) const {
  const size_t n = values.size();
  if (n == 0) return 0.0;
  if (n > kFixedRuleMaximum) {
    std::printf("error: in Quadrature::Integrate: numberOfKnots too big\n");
    return 0.0;
  }
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += ruleWeights[n - 1][i] * values[i];
  return sum;
}

// The factor (b - a) / 2 rescales the weights from [-1, 1] and turns negative when a > b, which
// gives the reversed integral its sign.
double Quadrature::Integrate(std::vector<double> values, double a, double b) const {
  if (a == b) return 0.0;
  const size_t n = values.size();
  if (n == 0) return 0.0;
  if (n > kFixedRuleMaximum) {
    std::printf("error: in Quadrature::Integrate: numberOfKnots too big\n");
    return 0.0;
  }
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += ((b - a) * 0.5) * ruleWeights[n - 1][i] * values[i];
  return sum;
}

std::vector<double> TrafoXpoints(std::vector<double> x, double a, double b) {
  return MapKnotsToInterval(std::move(x), a, b);
}

// ---- Quad ---------------------------------------------------------------------------------------

namespace Quad {

std::vector<double> GetKnots(unsigned n) {
  if (n == 0 || n > kFixedRuleMaximum) {
    SayQuadKnots(n);
    return {};
  }
  return kFixedRuleKnots[n - 1];
}

std::vector<double> GetWeights(unsigned n) {
  if (n == 0 || n > kFixedRuleMaximum) {
    SayQuadWeights(n);
    return {};
  }
  return kFixedRuleWeights[n - 1];
}

std::vector<double> GetKnots(unsigned n, double a, double b) {
  if (n == 0 || n > kFixedRuleMaximum) {
    SayQuadKnots(n);
    return {};
  }
  return MapKnotsToInterval(kFixedRuleKnots[n - 1], a, b);
}

std::vector<double> TrafoXpoints(std::vector<double> x, double a, double b) {
  return MapKnotsToInterval(std::move(x), a, b);
}

// A grid with fewer than two points has no interval and returns empty without a message, whatever
// n is.
std::vector<double> GetKnots(unsigned n, std::vector<double> grid) {
  std::vector<double> out;
  if (grid.size() < 2) return out;
  if (n == 0 || n > kFixedRuleMaximum) {
    // The message is repeated for each interval, so a bad n on a three-point grid prints twice.
    for (size_t i = 0; i + 1 < grid.size(); ++i) SayQuadKnots(n);
    return out;
  }
  const std::vector<double>& x = kFixedRuleKnots[n - 1];
  out.reserve(n * (grid.size() - 1));
  for (size_t i = 0; i + 1 < grid.size(); ++i) {
    const double a = grid[i], b = grid[i + 1];
    // The same map as MapKnotsToInterval, written out to avoid a temporary list per interval. With
    // n = 2 the grid {0, 1, 3} gives about 0.2113, 0.7887, 1.4226 and 2.5774.
    for (double v : x) out.push_back(0.5 * (b * (1.0 + v) + a * (1.0 - v)));
  }
  return out;
}

// The entries line up with the composite GetKnots for the same n and grid: {0, 1, 3} with n = 2
// gives 0.5, 0.5, 1, 1, which sum to the grid length 3. Here n is checked before the grid, so a
// bad n prints once even for an empty grid.
std::vector<double> GetWeights(unsigned n, std::vector<double> grid) {
  std::vector<double> out;
  if (n == 0 || n > kFixedRuleMaximum) {
    SayQuadWeights(n);
    return out;
  }
  if (grid.size() < 2) return out;
  const std::vector<double>& w = kFixedRuleWeights[n - 1];
  out.reserve(n * (grid.size() - 1));
  for (size_t i = 0; i + 1 < grid.size(); ++i)
    for (double v : w) out.push_back(0.5 * v * (grid[i + 1] - grid[i]));
  return out;
}

// The values must be the function at the composite knots of the same n and grid, in the order
// GetKnots returns them.
double Integrate(unsigned n, std::vector<double> grid, std::vector<double> values) {
  if (n == 0) {
    SayQuadWeights(0);
    return 0.0;
  }
  if (n > kFixedRuleMaximum) {
    std::printf("error: in GaussQuad::Integrate: number of knots too big\n");
    return 0.0;
  }
  if (grid.size() < 2) return 0.0;
  const std::vector<double>& w = kFixedRuleWeights[n - 1];
  const size_t intervals = grid.size() - 1;
  // Too few values would be read past their end below; surplus ones are ignored.
  if (values.size() < intervals * n) {
    std::printf("error: in GaussQuad::Integrate: %zu values for %zu knots\n", values.size(), intervals * n);
    return 0.0;
  }
  double sum = 0.0;
  for (size_t i = 0; i < intervals; ++i) {
    const double half = 0.5 * (grid[i + 1] - grid[i]);
    for (unsigned j = 0; j < n; ++j) sum += half * w[j] * values[i * n + j];
  }
  return sum;
}

// Equal limits return before the count is looked at, so an empty list prints its message only for
// a nonempty interval.
double Integrate(std::vector<double> values, double a, double b) {
  if (a == b) return 0.0;
  const size_t n = values.size();
  if (n == 0) {
    SayQuadWeights(0);
    return 0.0;
  }
  if (n > kFixedRuleMaximum) {
    std::printf("error: in GaussQuad::Integrate: number of knots too big\n");
    return 0.0;
  }
  const std::vector<double>& w = kFixedRuleWeights[n - 1];
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += ((b - a) * 0.5) * w[i] * values[i];
  return sum;
}

// Climbs the three-term recurrence k P_k = (2k - 1) x P_(k-1) - (k - 1) P_(k-2) from P_0 = 1 and
// P_1 = x. For x = 0.5 and n = 2 this gives (3 * 0.5 * 0.5 - 1) / 2 = -0.125.
double LegendreP(double x, unsigned n) {
  if (n == 0) return 1.0;
  double previous = 1.0, current = x;
  for (unsigned k = 2; k <= n; ++k) {
    const double next = ((2.0 * k - 1.0) * x * current - (k - 1.0) * previous) / k;
    previous = current;
    current = next;
  }
  return current;
}

// The knots are the eigenvalues of the symmetric tridiagonal matrix of the Legendre recurrence, so
// knots first serves as its zero diagonal and then receives the eigenvalues.
void GaussianQuadratureWeights(unsigned n, std::vector<double>& knots, std::vector<double>& weights, double a, double b) {
  knots.assign(n, 0.0);
  weights.assign(n, 0.0);
  if (n == 0) return;
  std::vector<double> offDiagonal(n, 0.0);  // n - 1 used; one more keeps the pointer valid for n = 1
  // For n = 2 the single entry is 1 / sqrt(3), and the eigenvalues are -0.57735 and 0.57735.
  for (unsigned k = 1; k < n; ++k) offDiagonal[k - 1] = k / std::sqrt(4.0 * k * k - 1.0);
  double unusedZ = 0.0, unusedWork = 0.0;
  // With 'N' LAPACK computes eigenvalues only and does not reference Z or the work array, so
  // single doubles suffice. The eigenvalues come back in ascending order.
  lapack::Dsteqr('N', static_cast<int>(n), knots.data(), offDiagonal.data(), &unusedZ, 1, &unusedWork);
  const double np1 = n + 1.0;
  for (unsigned i = 0; i < n; ++i) {
    const double xi = knots[i];
    const double p = LegendreP(xi, n + 1);
    // The weight on [-1, 1] follows from P_(n+1) at the knot, so no eigenvectors are needed. For n
    // = 2, xi^2 = 1/3 and p^2 = 4/27, giving 2 * (2/3) / (9 * 4/27) = 1.
    const double w = 2.0 * (1.0 - xi * xi) / (np1 * np1 * p * p);
    weights[i] = 0.5 * (b - a) * w;
    // Overwrites the knot on [-1, 1], so it has to follow the weight computed from it.
    knots[i] = 0.5 * (b * (1.0 + xi) + a * (1.0 - xi));
  }
}

// Neither output may be the same vector as grid, because both are overwritten before the grid
// points are read.
void GaussianQuadratureWeights(unsigned n, std::vector<double> const& grid, std::vector<double>& knots,
                               std::vector<double>& weights) {
  // The size test keeps an empty grid from wrapping size() - 1 to a huge count.
  const size_t intervals = grid.size() > 1 ? grid.size() - 1 : 0;
  knots.assign(n * intervals, 0.0);
  weights.assign(n * intervals, 0.0);
  if (n == 0 || intervals == 0) return;
  std::vector<double> x, w;
  for (size_t i = 0; i < intervals; ++i) {
    GaussianQuadratureWeights(n, x, w, grid[i], grid[i + 1]);
    for (unsigned j = 0; j < n; ++j) {
      knots[i * n + j] = x[j];
      weights[i * n + j] = w[j];
    }
  }
}

}  // namespace Quad
