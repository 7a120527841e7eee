// 3j symbols and coupling coefficients: known values, orthogonality sums, and the Slater and
// three-Y coefficients against quadrature of the harmonics themselves.
#include "numeric/special/wigner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "numeric/special/gauss_legendre.h"
#include "numeric/special/harmonics.h"

namespace {

TEST(ThreeJ, KnownValues) {
  struct Case {
    int a[6];
    double value;
  };
  const Case integer[] = {
      {{0, 0, 0, 0, 0, 0}, 1.0},
      {{1, 0, 1, 0, 1, 0}, 0.0},
      {{1, 1, 1, -1, 0, 0}, 1.0 / std::sqrt(3.0)},
      {{1, 0, 1, 0, 0, 0}, -1.0 / std::sqrt(3.0)},
      {{2, 0, 2, 0, 2, 0}, -std::sqrt(2.0 / 35.0)},
      {{1, 1, 1, 0, 2, -1}, -std::sqrt(1.0 / 10.0)},
      // selection rules
      {{1, 1, 1, 1, 2, -1}, 0.0},  // m sum
      {{1, 0, 1, 0, 3, 0}, 0.0},   // triangle
      {{1, 2, 1, -2, 0, 0}, 0.0},  // |m| > j
      {{-1, 0, 1, 0, 1, 0}, 0.0},
  };
  for (const Case& c : integer) EXPECT_NEAR(ThreeJSymbol(c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5]), c.value, 1e-15);
  EXPECT_EQ(ThreeJSymbol(1, 0, 1, 0, 1, 0), 0.0);
  EXPECT_NEAR(ThreeJSymbolHalf(1, 1, 1, -1, 0, 0), 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_DOUBLE_EQ(ThreeJSymbol(2, 1, 3, -2, 1, 1), ThreeJSymbolHalf(4, 2, 6, -4, 2, 2));
  // A half-integer projection on an integer momentum, or an odd doubled sum, is no symbol.
  EXPECT_EQ(ThreeJSymbolHalf(2, 1, 2, -1, 2, 0), 0.0);
  EXPECT_EQ(ThreeJSymbolHalf(1, 1, 1, -1, 1, 0), 0.0);
  EXPECT_EQ(ThreeJSymbolHalf(3, 1, 2, 0, 2, -1), 0.0);
}

TEST(ThreeJ, IntegerAndDoubledFormsAgree) {
  for (int j1 = 0; j1 <= 4; ++j1)
    for (int j2 = 0; j2 <= 4; ++j2)
      for (int j3 = 0; j3 <= 8; ++j3)
        for (int m1 = -j1; m1 <= j1; ++m1)
          for (int m2 = -j2; m2 <= j2; ++m2) {
            const int m3 = -m1 - m2;
            EXPECT_EQ(ThreeJSymbol(j1, m1, j2, m2, j3, m3), ThreeJSymbolHalf(2 * j1, 2 * m1, 2 * j2, 2 * m2, 2 * j3, 2 * m3));
          }
}

// sum_{m1,m2} (2j3+1) (j1 j2 j3; m1 m2 m3)(j1 j2 j3'; m1 m2 m3') = delta(j3,j3') delta(m3,m3'),
// over integer and half-integer momenta (doubled), up to momenta where the Racah sum cancels.
TEST(ThreeJ, OrthogonalitySums) {
  // Pairs of doubled momenta; the last ones reach momentum sums on both sides of the switch from
  // double to extended precision (j1 + j2 + j3 = 56).
  const int pairs[][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 6}, {7, 2}, {10, 9}, {21, 20}, {40, 41}, {36, 37}, {55, 56}};
  for (auto [tj1, tj2] : pairs) {
      for (int tj3 = std::abs(tj1 - tj2); tj3 <= tj1 + tj2; tj3 += 2)
        for (int tj3p = tj3; tj3p <= tj1 + tj2; tj3p += 2)
          for (int tm3 = -tj3; tm3 <= tj3; tm3 += 2) {
            double s = 0;
            for (int tm1 = -tj1; tm1 <= tj1; tm1 += 2) {
              const int tm2 = -tm1 - tm3;
              s += ThreeJSymbolHalf(tj1, tm1, tj2, tm2, tj3, tm3) * ThreeJSymbolHalf(tj1, tm1, tj2, tm2, tj3p, tm3);
            }
            EXPECT_NEAR((tj3 + 1) * s, tj3 == tj3p ? 1.0 : 0.0, 1e-13) << tj1 << " " << tj2 << " " << tj3 << " " << tj3p;
          }
      // Second relation: sum over j3, m3 of (2j3+1) 3j 3j = delta(m1,m1') delta(m2,m2').
      for (int tm1 = -tj1; tm1 <= tj1; tm1 += 2)
        for (int tm2 = -tj2; tm2 <= tj2; tm2 += 2)
          for (int tm1p = -tj1; tm1p <= tj1; tm1p += 2) {
            const int tm2p = tm1 + tm2 - tm1p;
            if (std::abs(tm2p) > tj2) continue;
            double s = 0;
            for (int tj3 = std::abs(tj1 - tj2); tj3 <= tj1 + tj2; tj3 += 2)
              s += (tj3 + 1) * ThreeJSymbolHalf(tj1, tm1, tj2, tm2, tj3, -tm1 - tm2) *
                   ThreeJSymbolHalf(tj1, tm1p, tj2, tm2p, tj3, -tm1 - tm2);
            EXPECT_NEAR(s, tm1 == tm1p ? 1.0 : 0.0, 1e-13);
          }
    }
}

TEST(ThreeJ, SymmetriesAndRangeLimit) {
  // Odd permutation and sign flip of all m give (-1)^(j1+j2+j3).
  for (int j1 = 0; j1 <= 5; ++j1)
    for (int j2 = 0; j2 <= 5; ++j2)
      for (int j3 = std::abs(j1 - j2); j3 <= j1 + j2; ++j3)
        for (int m1 = -j1; m1 <= j1; ++m1)
          for (int m2 = -j2; m2 <= j2; ++m2) {
            const int m3 = -m1 - m2;
            const double v = ThreeJSymbol(j1, m1, j2, m2, j3, m3);
            const double sign = (j1 + j2 + j3) % 2 ? -1.0 : 1.0;
            EXPECT_NEAR(ThreeJSymbol(j2, m2, j1, m1, j3, m3), sign * v, 1e-15);
            EXPECT_NEAR(ThreeJSymbol(j1, -m1, j2, -m2, j3, -m3), sign * v, 1e-15);
            EXPECT_NEAR(ThreeJSymbol(j2, m2, j3, m3, j1, m1), v, 1e-15);
          }
  EXPECT_FALSE(std::isnan(ThreeJSymbol(100, 0, 100, 0, 100, 0)));
  EXPECT_TRUE(std::isnan(ThreeJSymbol(101, 0, 100, 0, 101, 0)));
  // Arguments whose doubled values leave int range still meet the selection rules.
  EXPECT_EQ(ThreeJSymbol(INT_MIN, 0, 1, 0, 1, 0), 0.0);
  EXPECT_TRUE(std::isnan(ThreeJSymbol(INT_MAX, INT_MAX, INT_MAX, -INT_MAX, 0, 0)));
}

// Integral over the unit sphere of f(theta, phi), exact for products of three harmonics l <= 12.
template <class F>
std::complex<double> SphereIntegral(F f) {
  constexpr int nt = 30, np = 48;
  std::complex<double> s = 0;
  for (int i = 0; i < nt; ++i) {
    const double theta = std::acos(*GaussLegendreQuadratureNode(nt, i));
    for (int j = 0; j < np; ++j) s += *GaussLegendreQuadratureWeight(nt, i) * (2 * std::numbers::pi / np) * f(theta, 2 * std::numbers::pi * j / np);
  }
  return s;
}

std::complex<double> Y(int l, int m, double t, double p) {
  return {ReSphericalHarmonicY(l, m, t, p), ImSphericalHarmonicY(l, m, t, p)};
}

TEST(Coupling, SlaterAndThreeYAgainstQuadrature) {
  for (int l1 = 0; l1 <= 3; ++l1)
    for (int l2 = 0; l2 <= 3; ++l2)
      for (int k = 0; k <= 6; ++k)
        for (int m1 = -l1; m1 <= l1; ++m1)
          for (int m2 = -l2; m2 <= l2; ++m2) {
            const int q = m1 - m2;
            std::complex<double> integral = 0;
            if (std::abs(q) <= k)
              integral = SphereIntegral([&](double t, double p) { return std::conj(Y(l1, m1, t, p)) * Y(k, q, t, p) * Y(l2, m2, t, p); });
            EXPECT_NEAR(integral.imag(), 0.0, 1e-14);
            EXPECT_NEAR(SlaterCoefficientC(k, l1, m1, l2, m2), std::sqrt(4 * std::numbers::pi / (2 * k + 1)) * integral.real(), 1e-13)
                << k << " " << l1 << " " << m1 << " " << l2 << " " << m2;
            EXPECT_NEAR(YYYintegral(l1, m1, k, q, l2, m2), integral.real(), 1e-13);
          }
  EXPECT_NEAR(SlaterCoefficientC(2, 2, 0, 2, 0), 2.0 / 7.0, 1e-15);
  EXPECT_NEAR(SlaterCoefficientC(2, 1, 1, 1, 1), -0.2, 1e-15);
  EXPECT_NEAR(SlaterCoefficientC(2, 1, 0, 1, 1), -std::sqrt(3.0) / 5, 1e-15);
  EXPECT_EQ(SlaterCoefficientC(1, 1, 1, 1, -1), 0.0);
  for (int l = 0; l <= 6; ++l)
    for (int m = -l; m <= l; ++m) EXPECT_NEAR(SlaterCoefficientC(0, l, m, l, m), 1.0, 1e-14);
  EXPECT_NEAR(YYYintegral(0, 0, 0, 0, 0, 0), 1.0 / std::sqrt(4 * std::numbers::pi), 1e-16);
}

// Sum rule of the Coulomb angular factors: the sum over m1, m2 of c^k squared is
// (2l1+1)(2l2+1) (l1 k l2; 0 0 0)^2 (orthogonality of the m-dependent 3j factor).
TEST(Coupling, SlaterSumRule) {
  for (int l1 = 0; l1 <= 4; ++l1)
    for (int l2 = 0; l2 <= 4; ++l2)
      for (int k = 0; k <= 8; ++k) {
        double s = 0;
        for (int m1 = -l1; m1 <= l1; ++m1)
          for (int m2 = -l2; m2 <= l2; ++m2) s += std::pow(SlaterCoefficientC(k, l1, m1, l2, m2), 2);
        const double w = ThreeJSymbol(l1, 0, k, 0, l2, 0);
        EXPECT_NEAR(s, (2 * l1 + 1) * (2 * l2 + 1) * w * w, 1e-13);
      }
}

TEST(Coupling, ClebschGordan) {
  EXPECT_NEAR(ClebschHalf(1, 1, 1, -1, 0, 0), 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(ClebschHalf(1, 1, 1, 1, 2, 2), 1.0, 1e-15);
  EXPECT_NEAR(ClebschHalf(2, 0, 1, 1, 3, 1), std::sqrt(2.0 / 3.0), 1e-15);
  EXPECT_NEAR(ClebschHalf(2, 2, 1, -1, 1, 1), std::sqrt(2.0 / 3.0), 1e-15);   // <1 1, 1/2 -1/2 | 1/2 1/2>
  EXPECT_NEAR(ClebschHalf(2, 0, 1, 1, 1, 1), -std::sqrt(1.0 / 3.0), 1e-15);   // <1 0, 1/2 1/2 | 1/2 1/2>
  // The coefficients form a unitary matrix for each (j1, j2).
  for (int tj1 = 0; tj1 <= 6; ++tj1)
    for (int tj2 = 0; tj2 <= 5; ++tj2)
      for (int tJ = std::abs(tj1 - tj2); tJ <= tj1 + tj2; tJ += 2)
        for (int tJp = std::abs(tj1 - tj2); tJp <= tj1 + tj2; tJp += 2)
          for (int tM = -std::min(tJ, tJp); tM <= std::min(tJ, tJp); tM += 2) {
            double s = 0;
            for (int tm1 = -tj1; tm1 <= tj1; tm1 += 2)
              s += ClebschHalf(tj1, tm1, tj2, tM - tm1, tJ, tM) * ClebschHalf(tj1, tm1, tj2, tM - tm1, tJp, tM);
            EXPECT_NEAR(s, tJ == tJp ? 1.0 : 0.0, 1e-14);
          }
}

// The j-coupled coefficient is the spin sum of two Clebsch-Gordan coefficients and c^k.
TEST(Coupling, JCoupledSlaterCoefficient) {
  for (int l1 = 0; l1 <= 3; ++l1)
    for (int l2 = 0; l2 <= 3; ++l2)
      for (int k = 0; k <= 6; ++k)
        for (int tj1 : {2 * l1 - 1, 2 * l1 + 1})
          for (int tj2 : {2 * l2 - 1, 2 * l2 + 1}) {
            if (tj1 < 0 || tj2 < 0) continue;
            for (int tm1 = -tj1; tm1 <= tj1; tm1 += 2)
              for (int tm2 = -tj2; tm2 <= tj2; tm2 += 2) {
                double expected = 0;
                for (int tms : {-1, 1}) {
                  const int ml1x2 = tm1 - tms, ml2x2 = tm2 - tms;
                  if (std::abs(ml1x2) > 2 * l1 || std::abs(ml2x2) > 2 * l2) continue;
                  expected += ClebschHalf(2 * l1, ml1x2, 1, tms, tj1, tm1) * ClebschHalf(2 * l2, ml2x2, 1, tms, tj2, tm2) *
                              SlaterCoefficientC(k, l1, ml1x2 / 2, l2, ml2x2 / 2);
                }
                EXPECT_NEAR(SlaterCoefficientCjcoupling(k, l1, tj1, tm1, l2, tj2, tm2), expected, 1e-14)
                    << k << " " << l1 << " " << tj1 << " " << tm1 << " " << l2 << " " << tj2 << " " << tm2;
              }
          }
}

TEST(Coupling, ReducedMatrixElementInKappaBasis) {
  EXPECT_NEAR(CReducedJBasis(-1, -1, 0), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(CReducedJBasis(1, -2, 1), 0.0);
  // k = 0 gives sqrt(2j+1) on the diagonal (C^0 = 1): 2|kappa| = 2j + 1.
  for (int kappa : {-4, -3, -2, -1, 1, 2, 3}) EXPECT_NEAR(CReducedJBasis(kappa, kappa, 0), std::sqrt(2.0 * std::abs(kappa)), 1e-14);
}

// Not a check: the cost of one Slater coefficient, as the Coulomb builders see it.
TEST(Coupling, SlaterCoefficientCost) {
  const auto start = std::chrono::steady_clock::now();
  double s = 0;
  long calls = 0;
  for (int rep = 0; rep < 20; ++rep)
    for (int k = 0; k <= 6; k += 2)
      for (int m1 = -3; m1 <= 3; ++m1)
        for (int m2 = -3; m2 <= 3; ++m2, ++calls) s += SlaterCoefficientC(k, 3, m1, 3, m2);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("SlaterCoefficientC(l=3): %.0f ns per call (checksum %g)\n", ns / calls, s);
}

}  // namespace
