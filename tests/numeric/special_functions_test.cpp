// Elementary special functions against closed forms, recurrences and sum rules.
#include "numeric/special/special_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

double J0(double x) { return std::sin(x) / x; }
double J1(double x) { return std::sin(x) / (x * x) - std::cos(x) / x; }
double J2(double x) { return (3 / (x * x) - 1) * std::sin(x) / x - 3 * std::cos(x) / (x * x); }

TEST(SphericalBessel, LowOrdersMatchClosedForms) {
  for (double x : {0.01, 0.3, 1.0, 1.99, 2.0, 2.01, 2.5, 3.0, 5.0, 10.0, 33.3, 100.0}) {
    EXPECT_NEAR(SphericalBesselJ(x, 0), J0(x), 1e-15) << x;
    if (x < 0.2) continue;  // the closed forms of the reference cancel there
    EXPECT_NEAR(SphericalBesselJ(x, 1), J1(x), 1e-15) << x;
 EXPECT_NEAR(SphericalBesselJ(x, 2), J2(x), 1e-14) << x;
  }
  EXPECT_EQ(SphericalBesselJ(0.0, 0), 1.0);
  for (unsigned l = 1; l <= 20; ++l) EXPECT_EQ(SphericalBesselJ(0.0, l), 0.0);
  // Small x: j_l(x) -> x^l / (2l+1)!!
  EXPECT_NEAR(SphericalBesselJ(1e-3, 3) / (1e-9 / 105.0), 1.0, 1e-6);
}

TEST(SphericalBessel, ParityInX) {
  for (unsigned l = 0; l <= 12; ++l)
    for (double x : {0.5, 3.0, 9.0, 40.0}) {
      const double sign = l % 2 ? -1.0 : 1.0;
      EXPECT_EQ(SphericalBesselJ(-x, l), sign * SphericalBesselJ(x, l));
    }
}

// sum_l (2l+1) j_l(x)^2 = 1 checks every order at once, around x ~ l as well.
TEST(SphericalBessel, SumRuleOverAllOrders) {
  for (double x : {0.1, 0.9, 2.0, 4.5, 7.7, 12.0, 17.0, 25.0, 31.4159, 50.0, 80.0}) {
    double s = 0;
    const unsigned lmax = static_cast<unsigned>(x) + 60;
    for (unsigned l = 0; l <= lmax; ++l) s += (2.0 * l + 1) * std::pow(SphericalBesselJ(x, l), 2);
    EXPECT_NEAR(s, 1.0, 2e-13) << x;
  }
}

// j_(l-1) + j_(l+1) = (2l+1)/x j_l, across the change of method at x = (l+4)/2 and x = l.
TEST(SphericalBessel, ThreeTermRecurrence) {
  for (unsigned l = 1; l <= 40; ++l)
    for (double x : {0.5, 1.5, 3.0, 6.0, 10.0, 15.0, 20.0, 22.0, 30.0, 45.0}) {
      const double a = SphericalBesselJ(x, l - 1), b = SphericalBesselJ(x, l), c = SphericalBesselJ(x, l + 1);
      const double scale = std::fabs(a) + std::fabs(c) + std::fabs((2.0 * l + 1) / x * b);
      EXPECT_NEAR(a + c, (2.0 * l + 1) / x * b, 1e-13 * scale) << l << " " << x;
    }
  // Continuity across the series threshold for a large order.
  for (unsigned l : {10u, 30u, 60u}) {
    const double x = (l + 4) / 2.0;
    const double below = SphericalBesselJ(std::nextafter(x, 0.0), l), at = SphericalBesselJ(x, l);
    EXPECT_NEAR(below, at, 1e-12 * std::fabs(at)) << l;
  }
}

TEST(GammaFunction, FactorialsAndHalfIntegers) {
  // The Lanczos set (g = 7) carries a relative error of about 1e-13 for large arguments.
  for (int n = 1; n <= 171; ++n) EXPECT_NEAR(Gamma(n) / Factorial(n - 1), 1.0, 2e-13) << n;
  EXPECT_NEAR(Gamma(0.5), std::sqrt(kPi), 1e-15);
  EXPECT_NEAR(Gamma(1.0), 1.0, 1e-15);
  EXPECT_NEAR(Gamma(2.0), 1.0, 1e-15);
  EXPECT_NEAR(Gamma(-0.5), -2 * std::sqrt(kPi), 1e-14);
  EXPECT_TRUE(std::isfinite(Gamma(171.6)));
  EXPECT_NEAR(Gamma(171.5) / (170.5 * Gamma(170.5)), 1.0, 1e-13);
  for (double x : {0.1, 0.7, 3.3, 10.25, 55.5, 140.2}) EXPECT_NEAR(Gamma(x + 1) / (x * Gamma(x)), 1.0, 1e-13) << x;
}

TEST(Binomials, RealArguments) {
  EXPECT_NEAR(Binomial(10, 3), 120.0, 1e-12);
  EXPECT_NEAR(Binomial(103, 101), 5253.0, 1e-10);
  // Exact where a truncated expansion would be off by 0.1 per cent.
  EXPECT_NEAR(Binomial(200, 190) / 22451004309013280.0, 1.0, 1e-14);
  EXPECT_EQ(Binomial(2, 5), 0.0);
  // Pascal's rule for real n, and the generalised coefficient for negative n.
  for (double n : {7.5, 3.25, -2.5, 120.5})
    for (double k : {1.0, 2.0, 3.0, 6.0})
      EXPECT_NEAR(Binomial(n, k), Binomial(n - 1, k - 1) + Binomial(n - 1, k), 1e-12 * std::fabs(Binomial(n, k)) + 1e-14);
  EXPECT_NEAR(Binomial(-1, 3), -1.0, 1e-15);
  // Non-whole k and n-k: the Gamma quotient, also beyond the range of Gamma itself.
  EXPECT_NEAR(Binomial(4.5, 1.5), Gamma(5.5) / Gamma(2.5) / Gamma(4.0), 1e-12);
  EXPECT_NEAR(Binomial(300.5, 150.25) / Binomial(299.5, 149.25), 300.5 / 150.25, 1e-10);
  const double K = 7.0;
  // Phi keeps the three leading powers of K: exact for n - k <= 2.
  EXPECT_NEAR(Phi(K, 4.0, 2.0), (K + 2) * (K + 3), 1e-12);
  EXPECT_NEAR(Phi(K, 3.0, 2.0), K + 2, 1e-12);
}

TEST(Binomials, IntegerArguments) {
  EXPECT_EQ(BinomialCoefficient(5, 7), 0u);
  EXPECT_EQ(BinomialCoefficientDouble(5, 7), 0.0);
  EXPECT_EQ(BinomialCoefficient(12, 6), 924u);
  EXPECT_EQ(BinomialCoefficientDouble(34, 17), 2333606220.0);
  EXPECT_EQ(BinomialCoefficientDouble(0, 0), 1.0);
  EXPECT_TRUE(std::isinf(BinomialCoefficientDouble(4000000000u, 2000000000u)));  // stops once infinite
  // Pascal's triangle, exact in doubles below 2^53.
  double row[61] = {1.0};
  for (unsigned n = 1; n <= 60; ++n) {
    for (unsigned k = n; k >= 1; --k) row[k] += row[k - 1];
    for (unsigned k = 0; k <= n; ++k) {
      EXPECT_NEAR(BinomialCoefficientDouble(n, k), row[k], 2e-16 * row[k] * n) << n << " " << k;
      if (n <= 16) {
        EXPECT_EQ(BinomialCoefficient(n, k), static_cast<uint32_t>(row[k]));
      }
    }
  }
}

TEST(Factorials, ValuesAndNegativeArguments) {
  EXPECT_EQ(Factorial(0), 1.0);
  EXPECT_EQ(Factorial(5), 120.0);
  EXPECT_EQ(Factorial2(0), 1.0);
  EXPECT_EQ(Factorial2(7), 105.0);
  EXPECT_EQ(Factorial2(8), 384.0);
  EXPECT_TRUE(std::isfinite(Factorial(170)));
  EXPECT_TRUE(std::isinf(Factorial(171)));
  double product = 1;
  for (int n = 1; n <= 170; ++n) EXPECT_EQ(Factorial(n), product *= n);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Factorial(-1), 0.0);
  EXPECT_EQ(Factorial2(-3), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error Factorial called with a negative number\nError Factorial2 called with a negative number\n");
}

TEST(Powers, IntegerAndDouble) {
  EXPECT_EQ(PowerInt(2, 32), 0u);
  EXPECT_EQ(PowerInt(3, 5), 243u);
  EXPECT_EQ(PowerInt(7, 0), 1u);
  EXPECT_EQ(PowerDoubleInt(0, 0), 1.0);
  EXPECT_EQ(PowerDoubleInt(1.5, 3), 3.375);
}

TEST(LineShapes, FermiGaussianVoigt) {
  for (double kT : {0.0, 0.01, 1.0}) EXPECT_EQ(FermiFunction(0.3, 0.3, kT), 0.5);
  EXPECT_EQ(FermiFunction(-1, 0, 0), 1.0);
  EXPECT_EQ(FermiFunction(1, 0, 0), 0.0);
  EXPECT_NEAR(FermiFunction(0.1, 0, 0.05), 1 / (1 + std::exp(2.0)), 1e-16);
  EXPECT_NEAR(FermiFunction(0.1, 0, 0.05) + FermiFunction(-0.1, 0, 0.05), 1.0, 1e-15);
  // Unit area and full width at half maximum.
  const double F = 0.7;
  EXPECT_NEAR(Gaussian(F / 2, F) / Gaussian(0, F), 0.5, 1e-15);
  double area = 0;
  for (int i = -4000; i <= 4000; ++i) area += Gaussian(i * 1e-3, F) * 1e-3;
  EXPECT_NEAR(area, 1.0, 1e-12);
  // Voigt: Gaussian limit, Lorentzian limit, unit area.
  for (double x : {0.0, 0.2, -0.5, 1.3}) {
    EXPECT_NEAR(Voight(x, F, 0.0), Gaussian(x, F), 1e-13);
    const double L = 0.4, lorentz = (L / 2) / kPi / (x * x + L * L / 4);
    EXPECT_NEAR(Voight(x, 1e-6, L), lorentz, 1e-6);
  }
  const double L = 0.3, X = 2000;
  double varea = 0;
  for (int i = -400000; i < 400000; ++i) varea += Voight((i + 0.5) * X / 400000, F, L) * X / 400000;
  varea += 2 * (L / 2) / (kPi * X);  // Lorentzian tails beyond |x| = X
  EXPECT_NEAR(varea, 1.0, 1e-6);
}

TEST(Polynomials, ChebyshevSincLaguerre) {
  EXPECT_NEAR(ChebyshevT(0.5, 3), -1.0, 1e-15);
  for (double x : {-0.9, -0.3, 0.0, 0.4, 0.8}) {
    double t0 = 1, t1 = x, u0 = 1, u1 = 2 * x;
    for (int n = 2; n <= 12; ++n) {
      const double t2 = 2 * x * t1 - t0, u2 = 2 * x * u1 - u0;
      EXPECT_NEAR(ChebyshevT(x, n), t2, 1e-13);
      EXPECT_NEAR(ChebyshevU(x, n), u2, 1e-12);
      t0 = t1, t1 = t2, u0 = u1, u1 = u2;
    }
  }
  EXPECT_TRUE(std::isnan(ChebyshevU(1.0, 3)));
  EXPECT_TRUE(std::isnan(ChebyshevT(1.5, 3)));
  EXPECT_EQ(sinc(0.0), 1.0);
  EXPECT_EQ(sinc(1e-5), 1.0 - 1e-10 / 6);
  EXPECT_EQ(sinc(2.0), std::sin(2.0) / 2.0);
  EXPECT_EQ(sincsin(0.0, 123.0), 1.0);
  EXPECT_EQ(sincsin(2.0, std::sin(2.0)), sinc(2.0));

  EXPECT_EQ(LaguerrePolynomial(-1, 2, 0.7), 0.0);
  EXPECT_EQ(LaguerrePolynomial(0, 3, 0.7), 1.0);
  EXPECT_NEAR(LaguerrePolynomial(1, 0, 0.7), 0.3, 1e-16);
  // Against the defining sum sum_k (-1)^k C(n+a, n-k) x^k / k!, summed in extended precision.
  for (int a : {0, 1, 3, -2, -7})
    for (double x : {0.0, 0.5, 2.0, 7.5, 15.0}) {
      for (int n = 0; n <= 20; ++n) {
        long double s = 0, scale = 0, xk = 1, kf = 1;
        for (int k = 0; k <= n; ++k, xk *= x, kf *= k) {
          long double c = 1;  // C(n+a, n-k) = prod_{j=1..n-k} (a+k+j)/j
          for (int j = 1; j <= n - k; ++j) c = c * (a + k + j) / j;
          const long double term = (k % 2 ? -1 : 1) * c * xk / kf;
          s += term;
          scale += std::fabs(term);
        }
        EXPECT_NEAR(LaguerrePolynomial(n, a, x), static_cast<double>(s), 1e-14 * static_cast<double>(scale) + 1e-15)
            << a << " " << x << " " << n;
      }
    }
}

// The nested oscillator forms against the explicit sum with half-integer alpha.
TEST(Polynomials, LaguerreOscillatorForms) {
  const int pairs[][2] = {{19, 1}, {19, 3}, {20, 0}, {20, 2}};
  for (auto& nl : pairs) {
    const int p = (nl[0] - nl[1]) / 2;
    const double alpha = nl[1] + 0.5;
    for (double x : {0.0, 0.3, 2.0, 9.0}) {
      // Extended precision for the reference; the nested form itself cancels like the alternating
      // sum, so its tolerance follows the size of the largest terms.
      long double s = 0, scale = 0, xk = 1, kf = 1;
      for (int k = 0; k <= p; ++k, xk *= x, kf *= k) {
        long double c = 1;  // C(p+alpha, p-k)
        for (int j = 1; j <= p - k; ++j) c = c * (alpha + k + j) / j;
        s += (k % 2 ? -1 : 1) * c * xk / kf;
        scale += c * xk / kf;
      }
      EXPECT_NEAR(LaguerreHo(nl[0], nl[1], x), static_cast<double>(s), 1e-15 * (p + 1) * static_cast<double>(scale))
          << nl[0] << " " << nl[1] << " " << x;
    }
  }
  EXPECT_EQ(LaguerreHo(20, 0, 0), 3.7001380920410156);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LaguerreHo(19, 2, 1.0), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: LaguerreHO[n,l,x]=Laguerre[(n-l)/2,l+1/2,x] for n=19 and l=2 not implemented numerically stable");
}

}  // namespace
