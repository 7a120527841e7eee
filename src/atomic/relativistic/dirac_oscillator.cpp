// Dirac-oscillator functions. Integrals over x = omega r^2 reduce to the Laguerre orthogonality
//   int_0^inf x^a e^(-x) L_m^(a) L_n^(a) dx = delta_mn Gamma(n + a + 1) / n!
// and the step L_n^(a-1) = L_n^(a) - L_(n-1)^(a). With h_DO = h_D + c omega r sigma_x the kinetic
// element is EnergyDO(n) delta_ab - c omega int r (G_a F_b + F_a G_b) dr; the overlap of G_a with r
// F_b is diagonal and first-superdiagonal in the radial quantum number, hence the tridiagonal
// matrix. For n above 100 the Gamma quotients leave the double range and take their expansion.
#include "atomic/relativistic/dirac_oscillator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "numeric/compact_matrix.h"
#include "numeric/special/special_functions.h"

namespace {

constexpr double kDoC = 137.0;
constexpr double kDoC2 = 18769.0;
constexpr int kDoExactLimit = 100;

// sqrt(c^2 + 2 omega (kappa + l + 2n + 1)).
double DiracOscillatorD(int n, int kappa, int l, double omega) {
  return std::sqrt(kDoC2 + 2.0 * omega * (kappa + l + 2 * n + 1));
}

// d - c without the cancellation of the difference: 2 omega (kappa + l + 2n + 1) / (d + c).
double DiracOscillatorDMinusC(int n, int kappa, int l, double omega) {
  return 2.0 * omega * (kappa + l + 2 * n + 1) / (DiracOscillatorD(n, kappa, l, omega) + kDoC);
}

// Gamma(n + a) / Gamma(n + b) for an integer b in {0, 1}: exact up to the limit, else expanded.
double DiracOscillatorRatio(int n, double a, int b, bool exact) {
  if (exact) return Gamma(n + a) / Factorial(n + b - 1);
  return DiracOscillatorGammaRatio(n, a, b);
}

}  // namespace

double DiracOscillatorGammaRatio(int n, double a, double b) {
  const double x = static_cast<double>(n);
  const double s = a - b;
  const double g = a + b - 1.0;
  const double binom2 = s * (s - 1.0) / 2.0;
  return std::pow(x, s) * (1.0 + s * g / (2.0 * x) + binom2 * (3.0 * g * g - a + b - 1.0) * 0.08333333333333333 / (x * x));
}

double EnergyDO(int n, int kappa, int l, double omega) {
  return kDoC * DiracOscillatorDMinusC(n, kappa, l, omega);
}

double NormDO(int n, int kappa, int l, double omega) {
  const bool exact = n <= kDoExactLimit;
  const double bG = Binomial(n + l + 0.5, n);
  const double IG = DiracOscillatorRatio(n, l + 1.5, 1, exact) / (2.0 * std::pow(omega, l + 1.5) * bG * bG);
  double B, IF;
  if (kappa <= 0) {
    const double f = DiracOscillatorDMinusC(n, kappa, l, omega) / (2 * kappa - 1);
    const double bF = Binomial(n + l + 0.5, n - 1);
    B = f * f;
    IF = DiracOscillatorRatio(n, l + 1.5, 0, exact) / (2.0 * std::pow(omega, l + 2.5) * bF * bF);
  } else {
    const double f = (2 * kappa + 1) / (DiracOscillatorD(n, kappa, l, omega) + kDoC);
    const double bF = Binomial(n + l - 0.5, n);
    B = f * f;
    IF = DiracOscillatorRatio(n, l + 0.5, 1, exact) / (2.0 * std::pow(omega, l + 0.5) * bF * bF);
  }
  return std::sqrt(IG + B * IF);
}

double C1DO(int n, int kappa, int l, double omega) {
  return 1.0 / (std::pow(omega, 0.5 * (l + 1)) * Binomial(n + l + 0.5, n) * NormDO(n, kappa, l, omega));
}

double C2DO(int n, int kappa, int l, double omega) {
  double f, e;
  if (kappa <= 0) {
    f = DiracOscillatorDMinusC(n, kappa, l, omega) / (2 * kappa - 1) / std::pow(omega, 0.5 * (l + 2));
    e = Binomial(n + l + 0.5, n - 1);
  } else {
    f = (2 * kappa + 1) / (DiracOscillatorD(n, kappa, l, omega) + kDoC) / std::pow(omega, 0.5 * l);
    e = Binomial(n + l - 0.5, n);
  }
  return f / e / NormDO(n, kappa, l, omega);
}

// For kappa <= 0 the small component of state b holds L_(b-1)^(l+3/2), whose overlap with
// L_a^(l+1/2) x^(l+3/2) is Gamma(b + l + 3/2) / (b - 1)! for a = b - 1 and the negative of that
// for a = b. For kappa > 0 it holds L_b^(l-1/2) = L_b^(l+1/2) - L_(b-1)^(l+1/2), whose overlap with
// L_a^(l+1/2) x^(l+1/2) is Gamma(a + l + 3/2) / a! for a = b and minus that for a = b - 1: the
// two signs and the Gamma quotients differ between the kappa signs.
double EKinDO(int na, int nb, int kappa, int l, double omega) {
  if (std::abs(na - nb) > 1) return 0.0;
  const bool exact = na <= kDoExactLimit;
  const double omegaPower = std::pow(omega, 0.5 * (l + 1));
  if (na == nb) {
    const int n = na;
    const double large = Binomial(n + l + 0.5, n) * NormDO(n, kappa, l, omega) * omegaPower;
    if (kappa <= 0) {
      const double R = DiracOscillatorRatio(n, l + 1.5, 0, exact);
      return EnergyDO(n, kappa, l, omega) + kDoC * C2DO(n, kappa, l, omega) * R / large;
    }
    const double R = DiracOscillatorRatio(n, l + 1.5, 1, exact);
    return EnergyDO(n, kappa, l, omega) - kDoC * C2DO(n, kappa, l, omega) * R / large;
  }
  const int m = na < nb ? na : nb;
  const double large = Binomial(m + l + 0.5, m) * NormDO(m, kappa, l, omega) * omegaPower;
  if (kappa <= 0) {
    const double R = DiracOscillatorRatio(m, l + 2.5, 1, exact);
    return -0.5 * kDoC * C2DO(m + 1, kappa, l, omega) * R / large;
  }
  const double R = DiracOscillatorRatio(m, l + 1.5, 1, exact);
  return 0.5 * kDoC * C2DO(m + 1, kappa, l, omega) * R / large;
}

std::vector<std::vector<double>> CreateTmatrixHDO(int count, int kappa, double omega) {
  if (count <= 0) return {};
  const int l = kappa > 0 ? kappa : -kappa - 1;
  std::vector<std::vector<double>> T(count, std::vector<double>(count, 0.0));
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j) T[i][j] = EKinDO(i + 1, j + 1, kappa, l, omega);
  return T;
}

int CreateOverlapMatrixHarmonicOscillatorOnSplineWaveletA(unsigned n, CompactMatrixType* M) {
  M->QComplex = 0;
  if (n > (UINT32_MAX - 4u) / 8u) {
    M->Ni = M->Nj = 0;
    M->data.clear();
    return 1;
  }
  const uint32_t size = 8u * n + 4u;
  M->Ni = M->Nj = size;
  if (InitCompactMatrix(M)) {
    M->Ni = M->Nj = 0;
    return 1;
  }
  double* a = M->RealData();
  for (uint32_t i = 0; i < size; ++i) a[static_cast<size_t>(i) * size + i] = 1.0;
  constexpr double kNear = 0.17307692307692307;  // 9/52
  constexpr double kFar = -0.375;                // -3/8
  constexpr double kCross = 0.2602082499332666;  // sqrt(13/192)
  struct Coupling {
    unsigned row, col;
    double value;
  };
  static constexpr Coupling kBlockPair[] = {{0, 4, kNear},   {1, 5, kNear},   {2, 6, kFar},     {3, 7, kFar},
                                            {2, 4, kCross}, {3, 5, kCross}, {0, 6, -kCross}, {1, 7, -kCross}};
  for (uint32_t j = 0; j < 2 * n; ++j) {
    const size_t base = 4u * static_cast<size_t>(j);
    for (const Coupling& e : kBlockPair) {
      const size_t r = base + e.row, c = base + e.col;
      a[r * size + c] = e.value;
      a[c * size + r] = e.value;
    }
  }
  return 0;
}
