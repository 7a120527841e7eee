// Gauss-Legendre rules: fixed tables, Golub-Welsch rules of any order, composite layouts, messages.
#include "atomic/radial/quadrature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {
// Compares the stored six-digit rules with computed ones and with integrals of powers known in
// closed form. The tolerances follow the source: about 1e-5 where a stored rule integrates, near
// rounding error where the rule is computed. Composite rules are checked on a grid of unequal
// intervals, and the printed errors through the capture helper, which flushes stdout before
// reading it.
std::string QuadratureCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(Quadrature, FixedRulesAsStored) {
  EXPECT_EQ(Quad::GetKnots(3), std::vector<double>({-0.774597, 0.0, 0.774597}));
  EXPECT_EQ(Quad::GetWeights(3), std::vector<double>({0.555556, 0.888889, 0.555556}));
  EXPECT_EQ(Quad::GetWeights(1), std::vector<double>({2.0}));
  const Quadrature q;
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(q.GetKnots(n), Quad::GetKnots(static_cast<unsigned>(n)));
    // The member is indexed from 0, so the weights of the n-point rule sit at n - 1.
    EXPECT_EQ(q.ruleWeights[n - 1], Quad::GetWeights(static_cast<unsigned>(n)));
  }
  // Points of [-1, 1] go to midpoint + half-width * x, here 4 + 2x.
  EXPECT_EQ(TrafoXpoints({-1, 0, 1}, 2, 6), std::vector<double>({2, 4, 6}));
  EXPECT_DOUBLE_EQ(Quad::LegendreP(0.5, 2), -0.125);
  EXPECT_EQ(Quad::LegendreP(0.3, 0), 1.0);
  EXPECT_EQ(Quad::LegendreP(0.3, 1), 0.3);
}

TEST(Quadrature, ComputedRulesAgreeWithTablesAndAreExact) {
  for (unsigned n = 1; n <= 7; ++n) {
    std::vector<double> x, w;
    Quad::GaussianQuadratureWeights(n, x, w, -1.0, 1.0);
    const std::vector<double> fx = Quad::GetKnots(n), fw = Quad::GetWeights(n);
    ASSERT_EQ(x.size(), n);
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_NEAR(x[i], fx[i], 5.0000001e-7) << n;
      EXPECT_NEAR(w[i], fw[i], 5.0000001e-7) << n;  // six significant digits of numbers below 2
    }
    // x^(2n-1) on [0, 2]: 2^(2n) / (2n).
    Quad::GaussianQuadratureWeights(n, x, w, 0.0, 2.0);
    double integral = 0.0, sum = 0.0;
    for (unsigned i = 0; i < n; ++i) {
      // Degree 2n - 1 is the highest that n Gauss points integrate exactly. For n = 2 this is x^3
      // on [0, 2], with the integral 16 / 4 = 4.
      integral += w[i] * std::pow(x[i], 2 * n - 1);
      sum += w[i];
    }
    const double exact = std::pow(2.0, 2 * n) / (2 * n);
    EXPECT_NEAR(integral, exact, 1e-13 * exact) << n;
    EXPECT_NEAR(sum, 2.0, 1e-14) << n;
  }
  std::vector<double> x = {1}, w = {1};
  Quad::GaussianQuadratureWeights(1, x, w, 2.0, 5.0);
  EXPECT_DOUBLE_EQ(x[0], 3.5);
  EXPECT_DOUBLE_EQ(w[0], 3.0);
  // Order 0 has to clear the vectors, which still hold the one-point rule from the call before.
  Quad::GaussianQuadratureWeights(0, x, w, 2.0, 5.0);
  EXPECT_TRUE(x.empty());
  EXPECT_TRUE(w.empty());
  // A high order stays accurate: x^40 on [-1, 1].
  Quad::GaussianQuadratureWeights(30, x, w, -1.0, 1.0);
  double integral = 0.0;
  for (size_t i = 0; i < x.size(); ++i) integral += w[i] * std::pow(x[i], 40);
  // Thirty points are exact up to degree 59, so only rounding error remains for x^40.
  EXPECT_NEAR(integral, 2.0 / 41.0, 1e-13);
}

TEST(Quadrature, CompositeRulesAreIntervalMajor) {
  const std::vector<double> grid = {0, 1, 3};
  const std::vector<double> knots = Quad::GetKnots(2, grid);
  const std::vector<double> weights = Quad::GetWeights(2, grid);
  ASSERT_EQ(knots.size(), 4u);
  EXPECT_LT(knots[1], 1.0);
  EXPECT_GT(knots[2], 1.0);
  // Entry 2 is the first weight of the second interval, which is twice as long as the first;
  // weights scale with the interval length.
  EXPECT_DOUBLE_EQ(weights[2], 2 * weights[0]);
  std::vector<double> values;
  for (double x : knots) values.push_back(x * x);
  EXPECT_NEAR(Quad::Integrate(2, grid, values), 9.0, 1e-5);  // six-digit rule
  std::vector<double> gx, gw;
  Quad::GaussianQuadratureWeights(3, grid, gx, gw);
  ASSERT_EQ(gx.size(), 6u);
  double integral = 0.0;
  for (size_t p = 0; p < gx.size(); ++p) integral += gw[p] * std::pow(gx[p], 5);
  // The integral of x^5 from 0 to 3 is 3^6 / 6, and three computed points per interval are exact
  // for degree 5.
  EXPECT_NEAR(integral, 729.0 / 6.0, 1e-12);
  // A single grid point encloses no interval, so there are no knots and the integral is 0.
  EXPECT_TRUE(Quad::GetKnots(2, std::vector<double>{1.0}).empty());
  EXPECT_EQ(Quad::Integrate(2, std::vector<double>{1.0}, {}), 0.0);
}

TEST(Quadrature, Messages) {
  const Quadrature q;
  const std::string said = QuadratureCaptured([&] {
    EXPECT_TRUE(Quad::GetKnots(8).empty());
    EXPECT_TRUE(q.GetKnots(0).empty());
    EXPECT_EQ(q.Integrate(std::vector<double>(8, 1.0)), 0.0);
    // An empty list gives 0 without a message, and so does the zero-length interval in the next
    // call, even with eight values. Only four of these calls print.
    EXPECT_EQ(q.Integrate(std::vector<double>{}), 0.0);
    EXPECT_EQ(Quad::Integrate(std::vector<double>(8, 1.0), 1.0, 1.0), 0.0);
    EXPECT_NEAR(q.Integrate(std::vector<double>(7, 1.0)), 2.0, 1e-5);
    // Two intervals with two knots each need 4 values, and 3 are given.
    EXPECT_EQ(Quad::Integrate(2, {0, 1, 2}, {1, 1, 1}), 0.0);  // too few values for the knots
  });
  EXPECT_EQ(said,
            "error in GaussQuad::GetKnots: max number of knots = 7; got 8\n"
            "error: in Quadrature::GetKnots: numberOfKnots too big or smaller than 1\n"
            "error: in Quadrature::Integrate: numberOfKnots too big\n"
            "error: in GaussQuad::Integrate: 3 values for 4 knots\n");
}
