// The tridiagonal solver and the free-particle radial waves.
#include "atomic/radial/atomic_solver_services.h"

#include <cmath>
#include <numbers>

#include "numeric/special/special_functions.h"

// Solves tridiagonal systems by elimination without row exchanges and evaluates free radial waves
// as scaled spherical Bessel functions. ThomasAlgorithm divides by its pivots untested, so they
// must be nonzero; ThomasAlgorithmChecked stops at a zero pivot instead. Both waves of the Dirac
// pair take their amplitude ratio from DiracSmallRatio, which keeps them normalised together.
// Nothing is shared between calls.
void ThomasAlgorithm(const std::vector<double>& sub, const std::vector<double>& diag, const std::vector<double>& super,
                     const std::vector<double>& rhs, std::vector<double>& out) {
  const size_t n = diag.size();
  std::vector<double> x;
  if (n == 0 || rhs.size() != n || sub.size() + 1 < n || super.size() + 1 < n) {
    out = std::move(x);
    return;
  }
  std::vector<double> u(n, 0.0);
  x.assign(n, 0.0);
  u[0] = n > 1 ? super[0] / diag[0] : 0.0;
  x[0] = rhs[0] / diag[0];
  for (size_t i = 1; i < n; ++i) {
    const double m = diag[i] - sub[i - 1] * u[i - 1];
    u[i] = i + 1 < n ? super[i] / m : 0.0;
    x[i] = (rhs[i] - sub[i - 1] * x[i - 1]) / m;
  }
  // The unsigned index is tested before it is decremented, so the sweep visits n-2 down to 0 and
  // does nothing for n = 1.
  for (size_t i = n - 1; i-- > 0;) x[i] -= u[i] * x[i + 1];
  out = std::move(x);
}

namespace {
constexpr double kAtomicSpeedOfLight = 137.0;
constexpr double kAtomicSpeedOfLightSquared = 18769.0;

// Equals sign(kappa) k / (c + sqrt(c^2 + k^2)), so its size stays below 1; k = 1 gives about 1/274
// = 0.00365.
double DiracSmallRatio(int kappa, double k) {
  const double sign = kappa > 0 ? 1.0 : (kappa < 0 ? -1.0 : 0.0);
  return sign * kAtomicSpeedOfLight * k /
         (kAtomicSpeedOfLightSquared + kAtomicSpeedOfLight * std::sqrt(kAtomicSpeedOfLightSquared + k * k));
}
}  // namespace

double WaveFunFreeParticleNonRelativistic(double r, int l, double k) {
  return std::sqrt(2.0 * k * k / std::numbers::pi) * SphericalBesselJ(k * r, static_cast<unsigned>(l));
}

double WaveFunFreeParticleG(double r, int kappa, double k) {
  const double e = DiracSmallRatio(kappa, k);
  // kappa = -1 gives l = 0 here and 1 in the small component, kappa = 1 the reverse. kappa = 0 is
  // not allowed: l = -1 would become a huge unsigned order.
  const int l = kappa > 0 ? kappa : -kappa - 1;
  return std::sqrt(2.0 * k * k / std::numbers::pi / (e * e + 1.0)) * SphericalBesselJ(k * r, static_cast<unsigned>(l));
}

double WaveFunFreeParticleF(double r, int kappa, double k) {
  const double e = DiracSmallRatio(kappa, k);
  const int l = kappa > 0 ? kappa - 1 : -kappa;
  return e * std::sqrt(2.0 * k * k / std::numbers::pi / (e * e + 1.0)) *
         SphericalBesselJ(k * r, static_cast<unsigned>(l));
}

int ThomasAlgorithmChecked(const std::vector<double>& L, const std::vector<double>& D, const std::vector<double>& U,
                           const std::vector<double>& R, std::vector<double>& x, size_t& zeroPivotRow) {
  const size_t n = D.size();
  // Cleared before the inputs are read, so x must not be one of the input vectors.
  x.clear();
  if (n == 0) return 0;
  std::vector<double> upper(n, 0.0), rhs(n, 0.0);
  if (D[0] == 0.0) {
    zeroPivotRow = 0;
    return 1;
  }
  if (n > 1) upper[0] = U[0] / D[0];
  rhs[0] = R[0] / D[0];
  for (size_t i = 1; i < n; ++i) {
    const double pivot = D[i] - upper[i - 1] * L[i - 1];
    if (pivot == 0.0) {
      zeroPivotRow = i;
      return 1;
    }
    if (i + 1 < n) upper[i] = U[i] / pivot;
    rhs[i] = (R[i] - rhs[i - 1] * L[i - 1]) / pivot;
  }
  std::vector<double> solution(n);
  solution[n - 1] = rhs[n - 1];
  for (size_t i = n - 1; i-- > 0;) solution[i] = rhs[i] - upper[i] * solution[i + 1];
  x = std::move(solution);
  return 0;
}
