// Complex16 arithmetic, elementary functions, the powers of zero and negative bases, and the
// libcerf wrappers against closed forms.
#include "host/complex16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;

void ExpectNear(Complex16 z, double re, double im, double tol = 1e-15) {
  EXPECT_NEAR(z.re, re, tol);
  EXPECT_NEAR(z.im, im, tol);
}

TEST(Complex16, ArithmeticThroughEveryForm) {
  const Complex16 a{1, 2}, b{3, 4};
  Complex16 m = a;
  m *= b;
  for (Complex16 p : {a * b, Cmult(a, b), m}) {
    EXPECT_EQ(p.re, -5);
    EXPECT_EQ(p.im, 10);
  }
  for (Complex16 p : {2.0 * a, a * 2.0, Cdmult(2, a), Cmultd(a, 2)}) {
    EXPECT_EQ(p.re, 2);
    EXPECT_EQ(p.im, 4);
  }
  Complex16 q = a;
  q /= b;
  for (Complex16 d : {a / b, q}) ExpectNear(d, 0.44, 0.08);
  ExpectNear(1.0 / Complex16{0, 1}, 0, -1, 0);
  for (Complex16 d : {5.0 - a, Cdsub(5, a)}) ExpectNear(d, 4, -2, 0);
  Complex16 s = a;
  s += 3.0;
  EXPECT_EQ(s.re, 4);
  EXPECT_EQ(s.im, 2);
  EXPECT_EQ(Cabs({3, 4}), 5);
  EXPECT_EQ(Conjugate(a).im, -2);
  Complex16 inf = a / Complex16{0, 0};  // IEEE, no error
  EXPECT_FALSE(std::isfinite(inf.re));
}

TEST(Complex16, LogarithmsAndBranchCut) {
  ExpectNear(Clog({-1, 0.0}), 0, kPi);
  ExpectNear(Clog({-1, -0.0}), 0, -kPi);
  ExpectNear(Clog10({100, 0}), 2, 0);
  // exp(log z) = z, with both branches of the modulus logarithm.
  for (Complex16 z : {Complex16{0.3, -7}, Complex16{100, 1}, Complex16{1, 1}, Complex16{-2, 0.01}}) {
    Complex16 back = Cexp(Clog(z));
    EXPECT_NEAR(back.re, z.re, 1e-13 * Cabs(z));
    EXPECT_NEAR(back.im, z.im, 1e-13 * Cabs(z));
  }
  EXPECT_NEAR(Log10Hypotemuse(100, 1), 0.5 * std::log10(10001.0), 1e-15);
}

TEST(Complex16, PowersIncludingZeroAndNegativeBases) {
  // i^i = exp(-pi/2), real.
  Complex16 ii = Cpow({0, 1}, {0, 1});
  EXPECT_NEAR(ii.re, 0.20787957635076193, 1e-16);
  EXPECT_EQ(ii.im, 0);
  Complex16 p = Cpowd({0, 2}, 2);
  EXPECT_NEAR(p.re, -4, 1e-15);
  EXPECT_NEAR(p.im, 0, 1e-15);
  // Zero base: the limit along the exponent, never NaN for Re w > 0 or w = 0.
  ExpectNear(Cpow({0, 0}, {2, 0}), 0, 0, 0);
  ExpectNear(Cpow({0, 0}, {0.5, 3}), 0, 0, 0);
  ExpectNear(Cpow({0, 0}, {0, 0}), 1, 0, 0);
  ExpectNear(Cpowd({0, 0}, 2), 0, 0, 0);
  ExpectNear(Cpowd({0, 0}, 0), 1, 0, 0);
  EXPECT_TRUE(std::isinf(Cpowd({0, 0}, -1).re));
  // Negative real base: principal value, (-8)^(1/3) = 2 e^(i pi/3).
  Complex16 c = Cpow({-8, 0}, {1.0 / 3, 0});
  ExpectNear(c, 1, std::sqrt(3.0), 1e-14);
  ExpectNear(Cpowd({-8, 0}, 1.0 / 3), 1, std::sqrt(3.0), 1e-14);
  // z^w z^v = z^(w+v) for a general base.
  Complex16 z{0.7, -1.3}, w{0.4, 0.9}, v{-1.1, 0.2};
  Complex16 lhs = Cpow(z, w) * Cpow(z, v), rhs = Cpow(z, w + v);
  ExpectNear(lhs, rhs.re, rhs.im, 1e-14);
}

TEST(Complex16, TrigonometricIdentities) {
  for (Complex16 z : {Complex16{0.3, 0.8}, Complex16{-2, 1.5}}) {
    Complex16 s = Csin(z), c = Ccos(z);
    ExpectNear(s * s + c * c, 1, 0, 1e-13);
    Complex16 sh = Csinh(z), ch = Ccosh(z);
    ExpectNear(ch * ch - sh * sh, 1, 0, 1e-13);
  }
  ExpectNear(Cpolar(2, kPi / 2), 0, 2);
  EXPECT_DOUBLE_EQ(sinh_taylor(1), 1.175);
  EXPECT_NEAR(sinh_taylor(0.1), 0.10016675, 1e-16);
}

TEST(Complex16, ErrorFunctionsOfLibcerf) {
  ExpectNear(FaddeevaW({1, 0}), 0.36787944117144233, 0.6071577058413937);
  ExpectNear(FaddeevaW({0, 0}), 1, 0);
  // erf + erfc = 1, and erf on the real axis is the platform's.
  Complex16 z{0.4, -0.7};
  ExpectNear(Cerf(z) + Cerfc(z), 1, 0, 1e-15);
  ExpectNear(Cerf({0.5, 0}), std::erf(0.5), 0, 1e-15);
  // w(z) = exp(-z^2) erfc(-iz).
  Complex16 direct = Cexp(Complex16{0, 0} - z * z) * Cerfc(Complex16{z.im, -z.re});
  Complex16 w = FaddeevaW(z);
  ExpectNear(w, direct.re, direct.im, 1e-14);
  // The real-valued entry points agree with the complex function.
  EXPECT_NEAR(ReFaddeevaW(z.re, z.im), w.re, 1e-15);
  EXPECT_NEAR(ImFaddeevaW(1), 0.6071577058413937, 1e-15);
  EXPECT_NEAR(Erfcx(0.5), std::exp(0.25) * std::erfc(0.5), 1e-15);
  // Dawson's integral D(x) = sqrt(pi)/2 Im w(x).
  EXPECT_NEAR(Dawson(1), std::sqrt(kPi) / 2 * 0.6071577058413937, 1e-15);
}

}  // namespace
