// Dirac-oscillator functions: energies, the kinetic matrix against the Dirac operator applied to
// the functions themselves, the large-n expansion of the Gamma quotients and the wavelet overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "atomic/relativistic/dirac_oscillator.h"
#include "atomic/relativistic/dirac_operator.h"
#include "numeric/compact_matrix.h"
#include "numeric/special/gauss_legendre.h"
#include "numeric/special/special_functions.h"

namespace {

int DiracOscillatorL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }

TEST(DiracOscillator, Energies) {
  EXPECT_NEAR(EnergyDO(1, -1, 0, 1.0), 1.999893452667, 1e-11);
  EXPECT_NEAR(EnergyDO(1, 1, 1, 1.0), 4.999334185566, 1e-11);
  // For kappa = -(l + 1) the energy depends on n omega alone.
  for (int l : {0, 1, 4})
    for (int n : {1, 3, 50})
      for (double omega : {1e-3, 0.37, 2.0}) {
        const double expected = 137.0 * std::sqrt(18769.0 + 4.0 * n * omega) - 18769.0;
        EXPECT_NEAR(EnergyDO(n, -(l + 1), l, omega), expected, 1e-11 * std::max(1.0, expected)) << l << " " << n;
      }
}

// Free Dirac kinetic elements of the oscillator functions, computed independently by quadrature of
// their radial Dirac equation; kappa > 0 has elements of its own (the kappa <= 0 formula does not
// carry over).
TEST(DiracOscillator, KineticElementsOfReference) {
  struct Case {
    int na, nb, kappa;
    double omega, T, tolerance;
  };
  const Case cases[] = {
      {1, 1, 1, 0.01, 6.660e-8, 5e-12},      {1, 2, 1, 0.01, 0.0264574215, 1e-10},
      {2, 3, 1, 0.01, 0.0367421797, 1e-10},  {1, 2, 2, 0.1, 0.299986415, 1e-9},
      {1, 2, -1, 0.01, 0.0223606381, 1e-10}, {2, 3, -1, 0.01, 0.0324036085, 1e-10},
  };
  for (const Case& c : cases) {
    const int l = DiracOscillatorL(c.kappa);
    EXPECT_NEAR(EKinDO(c.na, c.nb, c.kappa, l, c.omega), c.T, c.tolerance) << c.kappa << " " << c.na << c.nb;
    EXPECT_NEAR(EKinDO(c.nb, c.na, c.kappa, l, c.omega), c.T, c.tolerance) << c.kappa << " " << c.nb << c.na;
  }
}

TEST(DiracOscillator, KineticMatrixSymmetricTridiagonal) {
  EXPECT_TRUE(CreateTmatrixHDO(0, -1, 0.1).empty());
  EXPECT_TRUE(CreateTmatrixHDO(-2, -1, 0.1).empty());
  for (int kappa : {-3, -1, 1, 2})
    for (double omega : {0.01, 0.5}) {
      const auto T = CreateTmatrixHDO(7, kappa, omega);
      ASSERT_EQ(T.size(), 7u);
      for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(T[i].size(), 7u);
        EXPECT_TRUE(std::isfinite(T[i][i]));
        for (int j = 0; j < 7; ++j) {
          if (std::abs(i - j) > 1) {
            EXPECT_EQ(T[i][j], 0.0) << kappa << " " << i << " " << j;
          } else {
            EXPECT_NEAR(T[i][j], T[j][i], 1e-13 * std::abs(T[i][j])) << kappa << " " << i << " " << j;
            if (i != j) {
              EXPECT_GT(T[i][j], 0.0);
            }
          }
        }
      }
    }
  EXPECT_EQ(EKinDO(3, 5, 1, 1, 0.1), 0.0);
  EXPECT_EQ(EKinDO(5, 3, -2, 1, 0.1), 0.0);
}

// Above n = 100 the Gamma quotients take their expansion; at the switch both orders of an
// off-diagonal element differ only by that expansion's error.
TEST(DiracOscillator, LargeNExpansion) {
  // Gamma(n + a) / Gamma(n + b) at n = 101: the norm and the diagonal (a <= l + 3/2) and the
  // off-diagonal quotient (a = l + 5/2, one order further from the expansion's centre).
  struct Case {
    int l;
    double tolerance, offDiagonalTolerance;
  };
  for (const Case& c : {Case{0, 1e-8, 1e-7}, Case{3, 1e-4, 1e-4}}) {
    const int n = 101;
    const double l = c.l;
    const double pairs[][3] = {{l + 1.5, 1.0, c.tolerance},
                               {l + 1.5, 0.0, c.tolerance},
                               {l + 0.5, 1.0, c.tolerance},
                               {l + 2.5, 1.0, c.offDiagonalTolerance}};
    for (const auto& p : pairs) {
      const double exact = std::exp(std::lgamma(n + p[0]) - std::lgamma(n + p[1]));
      EXPECT_NEAR(DiracOscillatorGammaRatio(n, p[0], p[1]) / exact, 1.0, p[2]) << c.l << " " << p[0];
    }
  }
  for (int kappa : {-1, 1}) {
    const int l = DiracOscillatorL(kappa);
    const double forward = EKinDO(100, 101, kappa, l, 0.01), backward = EKinDO(101, 100, kappa, l, 0.01);
    EXPECT_TRUE(std::isfinite(forward));
    EXPECT_NEAR(backward / forward, 1.0, 1e-7) << kappa;
    // The diagonal stays close to the small relativistic remainder of the virial balance.
    for (int n : {100, 101, 150}) EXPECT_NEAR(EKinDO(n, n, kappa, l, 0.01), 0.0, 1e-3) << kappa << " " << n;
    for (int n : {101, 150}) {
      // The norm by expansion against the exact one computed through log Gamma.
      const double bG = Binomial(n + l + 0.5, n);
      const double IG = std::exp(std::lgamma(n + l + 1.5) - std::lgamma(n + 1.0)) /
                        (2.0 * std::pow(0.01, l + 1.5) * bG * bG);
      EXPECT_GT(NormDO(n, kappa, l, 0.01), std::sqrt(IG));
      EXPECT_LT(NormDO(n, kappa, l, 0.01), std::sqrt(IG) * (1.0 + 1e-3));
    }
  }
}

// G_n, F_n and their derivatives at r, from the Laguerre recurrence in x = omega r^2.
struct DiracOscillatorState {
  int n, kappa, l;
  double omega, c1, c2;
  DiracOscillatorState(int n_, int kappa_, double omega_)
      : n(n_), kappa(kappa_), l(DiracOscillatorL(kappa_)), omega(omega_), c1(C1DO(n_, kappa_, l, omega_)),
        c2(C2DO(n_, kappa_, l, omega_)) {}

  // L_m^(a)(x) and its x-derivative -L_(m-1)^(a+1)(x).
  static double Laguerre(int m, double a, double x) {
    if (m < 0) return 0.0;
    double previous = 1.0, current = 1.0 + a - x;
    if (m == 0) return previous;
    for (int k = 1; k < m; ++k) {
      const double next = ((2 * k + 1 + a - x) * current - (k + a) * previous) / (k + 1);
      previous = current;
      current = next;
    }
    return current;
  }
  // C omega^(p/2) r^p e^(-x/2) L_m^(a)(x) and its r-derivative.
  static void Component(double C, int p, int m, double a, double omega, double r, double* value, double* slope) {
    const double x = omega * r * r;
    const double front = C * std::pow(omega, 0.5 * p) * std::exp(-0.5 * x);
    const double L = Laguerre(m, a, x), dL = -Laguerre(m - 1, a + 1.0, x);
    *value = front * std::pow(r, p) * L;
    *slope = front * std::pow(r, p - 1) * ((p - x) * L + 2.0 * x * dL);
  }
  void Evaluate(double r, double* G, double* dG, double* F, double* dF) const {
    Component(c1, l + 1, n, l + 0.5, omega, r, G, dG);
    if (kappa <= 0)
      Component(c2, l + 2, n - 1, l + 1.5, omega, r, F, dF);
    else
      Component(c2, l, n, l - 0.5, omega, r, F, dF);
  }
};

// Composite 16-point Gauss-Legendre rule on [0, R], far beyond the decay of every state used.
void DiracOscillatorQuadrature(double R, int intervals, std::vector<double>* r, std::vector<double>* w) {
  const int points = 16;
  const double h = R / intervals;
  for (int k = 0; k < intervals; ++k)
    for (int i = 0; i < points; ++i) {
      r->push_back(h * (k + 0.5 * (1.0 + *GaussLegendreQuadratureNode(points, i))));
      w->push_back(0.5 * h * *GaussLegendreQuadratureWeight(points, i));
    }
}

// The functions that C1DO, C2DO and NormDO define are orthonormal, and the radial Dirac operator
// without nucleus (the builder's own DiracH, with quadrature weights times the bra as dual) gives
// EKinDO between them.
TEST(DiracOscillator, FunctionsOrthonormalAndKineticByQuadrature) {
  for (int kappa : {-3, -1, 1, 2})
    for (double omega : {0.01, 0.3}) {
      const int count = 5;
      std::vector<double> grid, weights;
      DiracOscillatorQuadrature(std::sqrt(120.0 / omega), 200, &grid, &weights);
      const size_t N = grid.size();
      std::vector<std::vector<double>> f(count, std::vector<double>(2 * N)), df = f, dual = f;
      for (int a = 0; a < count; ++a) {
        const DiracOscillatorState state(a + 1, kappa, omega);
        for (size_t i = 0; i < N; ++i) {
          state.Evaluate(grid[i], &f[a][i], &df[a][i], &f[a][N + i], &df[a][N + i]);
          dual[a][i] = weights[i] * f[a][i];
          dual[a][N + i] = weights[i] * f[a][N + i];
        }
      }
      const int l = DiracOscillatorL(kappa);
      double scale = 0.0;
      for (int a = 0; a < count; ++a) scale = std::max(scale, std::abs(EKinDO(a + 1, a + 1, kappa, l, omega)) +
                                                                  std::abs(EKinDO(a + 1, a + 2, kappa, l, omega)));
      for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b) {
          double overlap = 0.0;
          for (size_t i = 0; i < 2 * N; ++i) overlap += dual[a][i] * f[b][i];
          EXPECT_NEAR(overlap, a == b ? 1.0 : 0.0, 1e-12) << kappa << " " << omega << " " << a << b;
          const double T = DiracH(f[b].data(), dual[a].data(), df[b].data(), grid.data(), int(N), kappa, 0);
          EXPECT_NEAR(T, EKinDO(a + 1, b + 1, kappa, l, omega), 1e-9 * scale)
              << kappa << " " << omega << " " << a << b;
        }
    }
}

TEST(DiracOscillator, WaveletOverlapMatrix) {
  CompactMatrixType M;
  ASSERT_EQ(CreateOverlapMatrixHarmonicOscillatorOnSplineWaveletA(0, &M), 0);
  ASSERT_EQ(M.Ni, 4u);
  ASSERT_EQ(M.Nj, 4u);
  EXPECT_EQ(M.QComplex, 0);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(M.Re(i, j), i == j ? 1.0 : 0.0);

  ASSERT_EQ(CreateOverlapMatrixHarmonicOscillatorOnSplineWaveletA(2, &M), 0);
  ASSERT_EQ(M.Ni, 20u);
  const double cross = std::sqrt(13.0 / 192.0);
  for (unsigned j = 0; j < 4; ++j) {
    const unsigned b = 4 * j;
    EXPECT_NEAR(M.Re(b, b + 4), 9.0 / 52.0, 1e-16);
    EXPECT_NEAR(M.Re(b + 1, b + 5), 9.0 / 52.0, 1e-16);
    EXPECT_EQ(M.Re(b + 2, b + 6), -0.375);
    EXPECT_EQ(M.Re(b + 7, b + 3), -0.375);
    EXPECT_NEAR(M.Re(b + 2, b + 4), cross, 1e-16);
    EXPECT_NEAR(M.Re(b + 5, b + 3), cross, 1e-16);
    EXPECT_NEAR(M.Re(b, b + 6), -cross, 1e-16);
    EXPECT_NEAR(M.Re(b + 7, b + 1), -cross, 1e-16);
  }
  unsigned nonzero = 0;
  for (unsigned i = 0; i < 20; ++i)
    for (unsigned j = 0; j < 20; ++j) {
      EXPECT_EQ(M.Re(i, j), M.Re(j, i));
      nonzero += M.Re(i, j) != 0.0;
    }
  EXPECT_EQ(nonzero, 20u + 4u * 8u * 2u);
  // A size beyond 32 bits is refused, not wrapped.
  EXPECT_EQ(CreateOverlapMatrixHarmonicOscillatorOnSplineWaveletA(UINT32_MAX, &M), 1);
  EXPECT_EQ(M.Ni, 0u);
  EXPECT_TRUE(M.data.empty());
}

}  // namespace
