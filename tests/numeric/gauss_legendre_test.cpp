// The precomputed Gauss-Legendre rules against their defining property: rule n integrates every
// polynomial of degree up to 2n-1 exactly; plus packing, order and symmetry of the table.
#include "numeric/special/gauss_legendre.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GaussLegendre, ExactOnPolynomials) {
  for (int n = 1; n <= GaussLegendreMaxPoints; ++n) {
    const double* rule = GaussLegendreQuadrature(n);
    // Monomials x^d, d = 0 ... 2n-1: 2/(d+1) for even d, 0 for odd d. Summed in long double so the
    // check measures the table, not the summation.
    long double moments[2 * GaussLegendreMaxPoints + 1] = {};
    for (int i = 0; i < n; ++i) {
      const long double x = rule[2 * i];
      long double p = rule[2 * i + 1];
      for (int d = 0; d <= 2 * n; ++d, p *= x) moments[d] += p;
    }
    for (int d = 0; d <= 2 * n - 1; ++d) {
      const double exact = d % 2 ? 0.0 : 2.0 / (d + 1);
      EXPECT_NEAR(static_cast<double>(moments[d]), exact, 2e-15) << "rule " << n << " degree " << d;
    }
    // One degree beyond, x^(2n), the rule falls short (visibly so while the error exceeds rounding).
    if (n <= 12) {
      EXPECT_LT(static_cast<double>(moments[2 * n]), 2.0 / (2 * n + 1) - 1e-12) << "rule " << n;
    }
  }
}

TEST(GaussLegendre, PackingOrderAndSymmetry) {
  for (int n = 1; n <= GaussLegendreMaxPoints; ++n) {
    EXPECT_EQ(GaussLegendreQuadrature(n), GaussLegendreQuadratureCompact + n * (n - 1));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      const double x = *GaussLegendreQuadratureNode(n, i);
      const double w = *GaussLegendreQuadratureWeight(n, i);
      EXPECT_GT(w, 0.0);
      EXPECT_GT(x, -1.0);
      EXPECT_LT(x, 1.0);
      if (i > 0) {
        EXPECT_LT(*GaussLegendreQuadratureNode(n, i - 1), x);
      }
      EXPECT_EQ(x, -*GaussLegendreQuadratureNode(n, n - 1 - i));
      EXPECT_EQ(w, *GaussLegendreQuadratureWeight(n, n - 1 - i));
      sum += w;
    }
    EXPECT_NEAR(sum, 2.0, 2e-14) << n;
    if (n % 2) {
      EXPECT_EQ(*GaussLegendreQuadratureNode(n, n / 2), 0.0);
    }
  }
  EXPECT_EQ(GaussLegendreQuadratureWeight(127, 126), GaussLegendreQuadratureCompact + 16255);
}

TEST(GaussLegendre, SmallRulesClosedForms) {
  EXPECT_EQ(*GaussLegendreQuadratureNode(1, 0), 0.0);
  EXPECT_EQ(*GaussLegendreQuadratureWeight(1, 0), 2.0);
  EXPECT_DOUBLE_EQ(*GaussLegendreQuadratureNode(2, 1), 1.0 / std::sqrt(3.0));
  EXPECT_EQ(*GaussLegendreQuadratureWeight(2, 0), 1.0);
  EXPECT_DOUBLE_EQ(*GaussLegendreQuadratureNode(3, 2), std::sqrt(0.6));
  EXPECT_DOUBLE_EQ(*GaussLegendreQuadratureWeight(3, 0), 5.0 / 9.0);
  EXPECT_DOUBLE_EQ(*GaussLegendreQuadratureWeight(3, 1), 8.0 / 9.0);
}

// An analytic integral on another interval through the affine map: int_0^pi sin = 2.
TEST(GaussLegendre, IntervalMap) {
  const double a = 0, b = 3.14159265358979323846;
  for (int n : {10, 20, 64, 127}) {
    double s = 0;
    for (int i = 0; i < n; ++i)
      s += *GaussLegendreQuadratureWeight(n, i) * std::sin((b - a) / 2 * *GaussLegendreQuadratureNode(n, i) + (a + b) / 2);
    EXPECT_NEAR((b - a) / 2 * s, 2.0, 1e-14) << n;
  }
}

}  // namespace
