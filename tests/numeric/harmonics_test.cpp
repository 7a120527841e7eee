// Harmonics against their definitions: an independent Legendre recurrence, orthonormality by
// quadrature on the sphere, the addition-theorem sum rule and the cubic polynomials.
#include "numeric/special/harmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "numeric/special/gauss_legendre.h"

namespace {

// P_l^m(cos theta) = sin^m theta d^m P_l/du^m (no (-1)^m) by the standard upward recurrence.
double AssociatedLegendre(int l, int m, double theta) {
  const double u = std::cos(theta), s = std::sin(theta);
  // P_m^m = (2m-1)!! sin^m theta, built factor by factor: for m = 2 the loop gives 1*s * 3*s = 3
  // s^2. With m = 0 it does not run and pmm stays 1.
  double pmm = 1.0;
  for (int i = 1; i <= m; ++i) pmm *= (2 * i - 1) * s;
  if (l == m) return pmm;
  // P_(m+1)^m is the second seed of the recurrence. For l == m it would already be one degree too
  // high, hence the early return above.
  double pm1 = u * (2 * m + 1) * pmm;
  // Raises the degree at fixed m: (l-m) P_l = (2l-1) u P_(l-1) - (l+m-1) P_(l-2). For l = 2, m = 0
  // this is (3u*u - 1)/2. When l == m + 1 the loop is skipped and the seed itself is the answer.
  for (int ll = m + 2; ll <= l; ++ll) {
    const double next = ((2 * ll - 1) * u * pm1 - (ll + m - 1) * pmm) / (ll - m);
    pmm = pm1;
    pm1 = next;
  }
  return pm1;
}

// Normalization for m >= 0; both callers pass |m|. The quotient of factorials is formed by
// dividing through l-m+1 ... l+m, so no factorial is ever built: l = 2, m = 1 gives 1/(2*3) =
// 1!/3!. For m = 0 the range is empty and the ratio stays 1.
double Norm(int l, int m) {
  double ratio = 1.0;  // (l-m)!/(l+m)!
  for (int i = l - m + 1; i <= l + m; ++i) ratio /= i;
  return std::sqrt((2 * l + 1) / (4 * std::numbers::pi) * ratio);
}

// The sign (-1)^m that AssociatedLegendre leaves out is applied here. Negative m is computed as
// |m| and then reflected with (-1)^m conj, so the two signs cancel: for m = -1, -N P e^(i phi)
// turns into +N P e^(-i phi).
std::complex<double> ReferenceY(int l, int m, double theta, double phi) {
  const int am = std::abs(m);
  std::complex<double> y = (am % 2 ? -1.0 : 1.0) * Norm(l, am) * AssociatedLegendre(l, am, theta) *
                           std::polar(1.0, am * phi);
  if (m < 0) y = (am % 2 ? -1.0 : 1.0) * std::conj(y);
  return y;
}

// Real basis without the (-1)^m: cos(m phi) for m > 0, sin(|m| phi) for m < 0. The factor sqrt(2)
// makes up for the mean 1/2 of cos^2 and sin^2 over phi, which is why m = 0 returns before it.
double ReferenceZ(int l, int m, double theta, double phi) {
  const int am = std::abs(m);
  const double base = Norm(l, am) * AssociatedLegendre(l, am, theta);
  if (m == 0) return base;
  return std::sqrt(2.0) * base * (m > 0 ? std::cos(am * phi) : std::sin(am * phi));
}

// Angles of test points, including theta outside [0, pi] (the expressions are trigonometric
// polynomials valid for every real theta).
const std::vector<std::pair<double, double>> kAngles = {
    {0.0, 0.0}, {0.3, 1.1}, {1.2, -0.7}, {std::numbers::pi / 2, 2.5}, {2.9, 4.0}, {std::numbers::pi, 0.4}, {-0.8, 5.9}, {4.1, 3.3}};

// Pointwise comparison with the reference functions above, for all (l, m) up to l = 12.
TEST(Harmonics, SphericalAndTesseralMatchDefinition) {
  std::vector<std::pair<double, double>> grid = kAngles;
  // Theta runs over both poles and phi slightly past one period. The shift of 0.01 keeps phi off
  // the multiples of 30 degrees, where many of the sines and cosines vanish and a wrong factor
  // would go unseen.
  for (int i = 0; i <= 12; ++i)
    for (int j = 0; j <= 12; ++j) grid.push_back({std::numbers::pi * i / 12, 2 * std::numbers::pi * j / 12 + 0.01});
  for (int l = 0; l <= 12; ++l)
    for (int m = -l; m <= l; ++m)
      for (auto [theta, phi] : grid) {
        const std::complex<double> y = ReferenceY(l, m, theta, phi);
        EXPECT_NEAR(ReSphericalHarmonicY(l, m, theta, phi), y.real(), 1e-13) << l << " " << m;
        EXPECT_NEAR(ImSphericalHarmonicY(l, m, theta, phi), y.imag(), 1e-13) << l << " " << m;
        EXPECT_NEAR(TesseralHarmonicZ(l, m, theta, phi), ReferenceZ(l, m, theta, phi), 1e-13) << l << " " << m;
      }
}

// Uses no reference function: the spherical and tesseral harmonics are checked against each other,
// so a sign convention changed in only one of them shows up here.
TEST(Harmonics, TesseralFromSphericalAndSymmetry) {
  for (int l = 0; l <= 12; ++l)
    for (int m = 0; m <= l; ++m)
      for (auto [theta, phi] : kAngles) {
        const std::complex<double> yp(ReSphericalHarmonicY(l, m, theta, phi), ImSphericalHarmonicY(l, m, theta, phi));
        const std::complex<double> ym(ReSphericalHarmonicY(l, -m, theta, phi), ImSphericalHarmonicY(l, -m, theta, phi));
        const double sign = m % 2 ? -1.0 : 1.0;
        // Y_l,-m = (-1)^m conj(Y_lm)
        EXPECT_NEAR(std::abs(ym - sign * std::conj(yp)), 0.0, 1e-13);
        // m = 0 has no partner to combine with. The formulas below would give (y + y)/sqrt(2), too
        // large by sqrt(2), so the two functions are compared directly and the rest is skipped.
        if (m == 0) {
          EXPECT_EQ(ImSphericalHarmonicY(l, 0, theta, phi), 0.0);
          EXPECT_NEAR(TesseralHarmonicZ(l, 0, theta, phi), yp.real(), 1e-13);
          continue;
        }
        // With ym = (-1)^m conj(yp) the sum is 2 (-1)^m Re yp, so zc is real and the
        // Condon-Shortley sign drops out. The difference in zs is -2i (-1)^m Im yp, which the
        // factor i makes real as well.
        const std::complex<double> zc = (ym + sign * yp) / std::sqrt(2.0);
        const std::complex<double> zs = std::complex<double>(0, 1) * (ym - sign * yp) / std::sqrt(2.0);
        EXPECT_NEAR(TesseralHarmonicZ(l, m, theta, phi), zc.real(), 1e-13);
        EXPECT_NEAR(zc.imag(), 0.0, 1e-13);
        EXPECT_NEAR(TesseralHarmonicZ(l, -m, theta, phi), zs.real(), 1e-13);
        // Parity in theta: even m even, odd m odd.
        EXPECT_NEAR(ReSphericalHarmonicY(l, m, -theta, phi), sign * yp.real(), 1e-13);
      }
}

TEST(Harmonics, LowOrderClosedForms) {
  for (auto [theta, phi] : kAngles) {
    // Y_00 is the constant 1/sqrt(4 pi), whatever the angles.
    EXPECT_DOUBLE_EQ(ReSphericalHarmonicY(0, 0, theta, phi), 0.28209479177387814);
    const double c = std::sqrt(3.0 / (8 * std::numbers::pi));  // Condon-Shortley sign on Y_11
    EXPECT_NEAR(ReSphericalHarmonicY(1, 1, theta, phi), -c * std::sin(theta) * std::cos(phi), 1e-15);
    EXPECT_NEAR(ImSphericalHarmonicY(1, 1, theta, phi), -c * std::sin(theta) * std::sin(phi), 1e-15);
    // Y_1,-1 = -conj(Y_11): the real part changes sign against m = 1 while the imaginary part
    // keeps it.
    EXPECT_NEAR(ReSphericalHarmonicY(1, -1, theta, phi), c * std::sin(theta) * std::cos(phi), 1e-15);
    EXPECT_NEAR(ImSphericalHarmonicY(1, -1, theta, phi), -c * std::sin(theta) * std::sin(phi), 1e-15);
    // sqrt(2) times the constant c, shared by all three functions: Z_1m is z times the Cartesian
    // component x, y or z of the unit vector for m = 1, -1, 0.
    const double z = std::sqrt(3.0 / (4 * std::numbers::pi));
    EXPECT_NEAR(TesseralHarmonicZ(1, 1, theta, phi), z * std::sin(theta) * std::cos(phi), 1e-15);
    EXPECT_NEAR(TesseralHarmonicZ(1, -1, theta, phi), z * std::sin(theta) * std::sin(phi), 1e-15);
    EXPECT_NEAR(TesseralHarmonicZ(1, 0, theta, phi), z * std::cos(theta), 1e-15);
  }
}

TEST(Harmonics, PolesAndOutOfRange) {
  for (int l = 1; l <= 12; ++l)
    for (int m = -l; m <= l; ++m) {
      if (m == 0) continue;
      for (double theta : {0.0, std::numbers::pi}) {
        // Each function with m != 0 carries sin^|m| theta and so vanishes at the poles. The
        // tolerance is needed because sin(pi) in doubles is about 1.2e-16, not 0.
        EXPECT_NEAR(ReSphericalHarmonicY(l, m, theta, 0.7), 0.0, 1e-14);
        EXPECT_NEAR(ImSphericalHarmonicY(l, m, theta, 0.7), 0.0, 1e-14);
        EXPECT_NEAR(TesseralHarmonicZ(l, m, theta, 0.7), 0.0, 1e-14);
      }
    }
  // Labels that name no function: l above 12, l negative, and |m| > l on either side. The result
  // must be exactly 0.
  const int bad[][2] = {{13, 0}, {-1, 0}, {2, 3}, {12, -13}};
  for (auto& lm : bad) {
    EXPECT_EQ(ReSphericalHarmonicY(lm[0], lm[1], 0.4, 0.3), 0.0);
    EXPECT_EQ(ImSphericalHarmonicY(lm[0], lm[1], 0.4, 0.3), 0.0);
    EXPECT_EQ(TesseralHarmonicZ(lm[0], lm[1], 0.4, 0.3), 0.0);
  }
  // The cubic functions end at l = 6, earlier than the other two families.
  EXPECT_EQ(CubicHarmonicK(7, 0, 0.4, 0.3), 0.0);
  EXPECT_EQ(CubicHarmonicK(3, 4, 0.4, 0.3), 0.0);
}

// Sum over m of |Y_lm|^2 = (2l+1)/(4 pi), also for the real bases of the same l.
TEST(Harmonics, AdditionTheoremSumRule) {
  for (int l = 0; l <= 12; ++l)
    for (auto [theta, phi] : kAngles) {
      double y2 = 0, z2 = 0, k2 = 0;
      for (int m = -l; m <= l; ++m) {
        const double re = ReSphericalHarmonicY(l, m, theta, phi), im = ImSphericalHarmonicY(l, m, theta, phi);
        y2 += re * re + im * im;
        const double z = TesseralHarmonicZ(l, m, theta, phi);
        z2 += z * z;
        const double k = CubicHarmonicK(l, m, theta, phi);
        k2 += k * k;
      }
      // For l = 2 this is 5/(4 pi) = 0.398 at every point, so the check needs no integration and
      // catches a wrong factor in a single m.
      const double expected = (2 * l + 1) / (4 * std::numbers::pi);
      EXPECT_NEAR(y2, expected, 1e-13) << l;
      EXPECT_NEAR(z2, expected, 1e-13) << l;
      // k2 is accumulated for each l but has a meaning only up to 6, the last degree with cubic
      // functions.
      if (l <= 6) {
        EXPECT_NEAR(k2, expected, 1e-13) << l;
      }
    }
}

// Gram matrices of each basis over the sphere: Gauss-Legendre in cos(theta), uniform in phi,
// both exact for these trigonometric polynomials.
class SphereQuadrature : public ::testing::Test {
 protected:
  // Enough points for products of two functions with l <= 12: these have degree at most 24 in
  // cos(theta), and 30 nodes are exact up to 59; their phi frequencies stay at or below 24, and 40
  // uniform points cancel each nonzero frequency below 40. Raising lmax must respect both limits.
  static constexpr int kTheta = 30, kPhi = 40;
  template <class F>
  std::vector<std::complex<double>> Sample(F f) {
    std::vector<std::complex<double>> v;
    v.reserve(kTheta * kPhi);
    for (int i = 0; i < kTheta; ++i) {
      const double theta = std::acos(*GaussLegendreQuadratureNode(kTheta, i));
      for (int j = 0; j < kPhi; ++j) v.push_back(f(theta, 2 * std::numbers::pi * j / kPhi));
    }
    return v;
  }
  std::complex<double> Inner(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
    std::complex<double> s = 0;
    for (int i = 0; i < kTheta; ++i) {
      // The nodes are values of cos(theta), so the sin(theta) of the surface element is already
      // contained in the weight. All weights add up to 2 * 2 pi = 4 pi, the area of the unit
      // sphere.
      const double w = *GaussLegendreQuadratureWeight(kTheta, i) * 2 * std::numbers::pi / kPhi;
      // Conjugating the first argument makes Inner(a, a) the real squared norm.
      for (int j = 0; j < kPhi; ++j) s += w * std::conj(a[i * kPhi + j]) * b[i * kPhi + j];
    }
    return s;
  }
  // Samples each function once, 169 of them for lmax = 12, and then compares pairs. Only b >= a is
  // visited, since swapping the arguments merely conjugates the product.
  void ExpectOrthonormal(int lmax, const std::function<std::complex<double>(int, int, double, double)>& f,
                         const char* name) {
    std::vector<std::vector<std::complex<double>>> samples;
    std::vector<std::pair<int, int>> labels;
    for (int l = 0; l <= lmax; ++l)
      for (int m = -l; m <= l; ++m) {
        samples.push_back(Sample([&](double t, double p) { return f(l, m, t, p); }));
        labels.push_back({l, m});
      }
    for (size_t a = 0; a < samples.size(); ++a)
      for (size_t b = a; b < samples.size(); ++b) {
        const std::complex<double> s = Inner(samples[a], samples[b]);
        EXPECT_NEAR(std::abs(s - (a == b ? 1.0 : 0.0)), 0.0, 1e-13)
            << name << " (" << labels[a].first << "," << labels[a].second << ") (" << labels[b].first << ","
            << labels[b].second << ")";
      }
  }
};

TEST_F(SphereQuadrature, AllBasesOrthonormal) {
  ExpectOrthonormal(12, [](int l, int m, double t, double p) {
    return std::complex<double>(ReSphericalHarmonicY(l, m, t, p), ImSphericalHarmonicY(l, m, t, p));
  }, "Y");
  ExpectOrthonormal(12, [](int l, int m, double t, double p) { return TesseralHarmonicZ(l, m, t, p); }, "Z");
  // K is integrated only up to its last degree, 6.
  ExpectOrthonormal(6, [](int l, int m, double t, double p) { return CubicHarmonicK(l, m, t, p); }, "K");
}

// K_lm for l <= 3 (and the l = 4 cubic invariant) is a positive multiple of its polynomial.
TEST(Harmonics, CubicMatchPolynomials) {
  using Poly = double (*)(double, double, double);
  // The polynomials are plain function pointers, so the lambdas in the table must not capture
  // anything.
  struct Case {
    int l, m;
    Poly p;
  };
  // Cubic labels do not follow the phi dependence: for l = 1, m = -1, 0, 1 stand for x, y, z. The
  // polynomials use x^2 + y^2 + z^2 = 1, so 5x^2 - 3 is short for 5x^2 - 3r^2, and the 0.6 is the
  // mean of x^4 + y^4 + z^4 over the sphere, 3 * 1/5.
  const Case cases[] = {
      {0, 0, [](double, double, double) { return 1.0; }},
      {1, -1, [](double x, double, double) { return x; }},
      {1, 0, [](double, double y, double) { return y; }},
      {1, 1, [](double, double, double z) { return z; }},
      {2, -2, [](double x, double y, double) { return x * x - y * y; }},
      {2, -1, [](double, double, double z) { return 3 * z * z - 1; }},
      {2, 0, [](double, double y, double z) { return y * z; }},
      {2, 1, [](double x, double, double z) { return x * z; }},
      {2, 2, [](double x, double y, double) { return x * y; }},
      {3, -3, [](double x, double y, double z) { return x * y * z; }},
      {3, -2, [](double x, double, double) { return x * (5 * x * x - 3); }},
      {3, -1, [](double, double y, double) { return y * (5 * y * y - 3); }},
      {3, 0, [](double, double, double z) { return z * (5 * z * z - 3); }},
      {3, 1, [](double x, double y, double z) { return x * (y * y - z * z); }},
      {3, 2, [](double x, double y, double z) { return y * (z * z - x * x); }},
      {3, 3, [](double x, double y, double z) { return z * (x * x - y * y); }},
      {4, -4, [](double x, double y, double z) { return x * x * x * x + y * y * y * y + z * z * z * z - 0.6; }},
  };
  for (const Case& c : cases) {
    // 0 means that the factor has not been fixed yet.
    double factor = 0;
    for (double theta = 0.15; theta < std::numbers::pi; theta += 0.37)
      for (double phi = 0.1; phi < 2 * std::numbers::pi; phi += 0.53) {
        const double x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
        const double p = c.p(x, y, z);
        const double k = CubicHarmonicK(c.l, c.m, theta, phi);
        // Near a zero of the polynomial the quotient k / p would amplify rounding. There k only
        // has to be small too; the bound 10 |p| leaves room for factors up to 10.
        if (std::fabs(p) < 1e-2) {
          EXPECT_NEAR(k, 0.0, 1e-13 + 10 * std::fabs(p)) << c.l << " " << c.m;
          continue;
        }
        // The first usable point fixes the factor and tests only its sign; the later points test
        // that k stays proportional to p.
        if (factor == 0) factor = k / p;
        EXPECT_GT(factor, 0.0) << c.l << " " << c.m;
        EXPECT_NEAR(k, factor * p, 1e-13) << c.l << " " << c.m;
      }
  }
}

// The cubic invariants of l = 4 and 6 are unchanged by the rotations of the cube: C4 about x
// (x, y, z) -> (x, -z, y) and C3 about [111] (x, y, z) -> (y, z, x).
TEST(Harmonics, CubicInvariantsUnderCubeRotations) {
  // Angles of a unit vector. atan2 returns phi in [-pi, pi], not [0, 2 pi), which makes no
  // difference to functions periodic in phi.
  auto angles = [](double x, double y, double z) { return std::pair(std::acos(z), std::atan2(y, x)); };
  // Only functions that are invariant on their own belong here. Others of the same l turn into
  // each other: K_1,-1 is proportional to x, which the C3 rotation carries into y.
  for (auto [l, m] : {std::pair(4, -4), std::pair(6, -6), std::pair(0, 0)})
    for (double theta = 0.2; theta < std::numbers::pi; theta += 0.41)
      for (double phi = 0.05; phi < 2 * std::numbers::pi; phi += 0.61) {
        const double x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
        const double k = CubicHarmonicK(l, m, theta, phi);
        const auto [t4, p4] = angles(x, -z, y);
        const auto [t3, p3] = angles(y, z, x);
        EXPECT_NEAR(CubicHarmonicK(l, m, t4, p4), k, 1e-13) << l;
        EXPECT_NEAR(CubicHarmonicK(l, m, t3, p3), k, 1e-13) << l;
      }
}

// The same function under two labels: K_2,-1 is the 3z^2 - 1 function, which is Z_20, and K_1,-1
// is the x function, which is Z_11.
TEST(Harmonics, CubicLabelsOfLowOrders) {
  for (auto [theta, phi] : kAngles) {
    EXPECT_DOUBLE_EQ(CubicHarmonicK(2, -1, theta, phi), TesseralHarmonicZ(2, 0, theta, phi));
    EXPECT_DOUBLE_EQ(CubicHarmonicK(1, -1, theta, phi), TesseralHarmonicZ(1, 1, theta, phi));
  }
}

}  // namespace
