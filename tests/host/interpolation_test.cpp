// Root searches and least-squares fits against closed forms.
#include "host/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(InterpolateRoot, SecantBracketAndExtrapolation) {
  struct Case {
    std::vector<double> x, y;
    double expected;
  };
  const Case cases[] = {
      {{4, 1}, {-1, 2}, 3},      // bracketed linear estimate
      {{1, 4}, {-1, 2}, 2},      // inside the bracket, so kept (rising residual)
      {{1, 2}, {1, 0.5}, 3},     // no negative value: extrapolation
      {{1, 2}, {-2, -1}, 3},     // all negative
      {{2}, {0.5}, 2.5},         // one pair: a step of y
      {{1, 3}, {1, 1}, 1},       // equal non-negative: the earlier pair
      {{1, 3}, {-1, -1}, 3},     // equal negative: the later pair
      {{-3, -1}, {-1, 1}, -2},   // negative trial values are bracketed too
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(InterpolateRoot(c.x.data(), c.y.data(), c.x.size()), c.expected);
  // An estimate equal to the newest trial value is replaced by the midpoint.
  const double x[] = {0, 2, 1}, y[] = {-1, 1, 0};
  EXPECT_DOUBLE_EQ(InterpolateRoot(x, y, 3), 0.5);
}

TEST(InterpolateRoot, ConvergesOnASelfConsistencyProblem) {
  // x = cos x by repeated calls with the growing history.
  std::vector<double> x{0.5}, g{std::cos(0.5)};
  for (int i = 0; i < 30; ++i) {
    double next = FindSelfconsistentnumber(x.data(), g.data(), x.size());
    x.push_back(next);
    g.push_back(std::cos(next));
    if (std::fabs(next - std::cos(next)) < 1e-15) break;
  }
  EXPECT_NEAR(x.back(), 0.7390851332151607, 1e-14);
  const double xs[] = {1, 2}, ys[] = {3, 6};
  EXPECT_DOUBLE_EQ(InterpolateRootOfset(xs, ys, 2, 4.5), 1.5);
}

TEST(InterpolateRoot2D, BlocksOfTen) {
  std::vector<double> x1(11), x2(11), y1(11), y2(11);
  for (int i = 0; i < 11; ++i) {
    x1[i] = i;
    x2[i] = 10 + i;
    y1[i] = 0.5;
    y2[i] = 0.25;
  }
  double n1 = 0, n2 = 0;
  testing::internal::CaptureStdout();
  InterpolateRoot2D(x1.data(), x2.data(), y1.data(), y2.data(), 10, &n1, &n2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n1, x1[9]);
  EXPECT_EQ(n2, x2[9] + y2[9]);
  EXPECT_NE(out.find("New loop"), std::string::npos);
  InterpolateRoot2D(x1.data(), x2.data(), y1.data(), y2.data(), 11, &n1, &n2);
  EXPECT_EQ(n1, x1[10] + y1[10]);
  EXPECT_EQ(n2, x2[10]);
}

TEST(Fits, LinesAndParabolas) {
  double x[] = {0, 1, 2}, y[] = {1, 3, 5};
  double slope, intercept;
  LinearInterpolate(x, y, 2, &slope, &intercept);
  EXPECT_NEAR(slope, 2, 1e-15);
  EXPECT_NEAR(intercept, 1, 1e-15);
  // Equal abscissae, also with a negative mean: a constant, never 0/0.
  for (double x0 : {2.0, -2.0}) {
    double xs[] = {x0, x0, x0}, ys[] = {1, 2, 6};
    testing::internal::CaptureStdout();
    LinearInterpolate(xs, ys, 2, &slope, &intercept);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Linear Interpolate on a set of dependent variables return a constant\n");
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(intercept, 3);
  }
  // A line fit in small units (x around 1e-6) is a proper fit, not a constant.
  double xsmall[] = {1e-6, 2e-6, 3e-6}, ysmall[] = {1, 2, 3};
  LinearInterpolate(xsmall, ysmall, 2, &slope, &intercept);
  EXPECT_NEAR(slope, 1e6, 1e-6);
  // Exact parabola, in ordinary and in small units.
  for (double scale : {1.0, 1e-4}) {
    double xp[5], yp[5];
    for (int i = 0; i < 5; ++i) {
      xp[i] = (i - 1.5) * scale;
      yp[i] = 3 * xp[i] * xp[i] / (scale * scale) - 2 * xp[i] / scale + 0.5;
    }
    double q2, q1, q0;
    QuadraticInterpolate(xp, yp, 4, &q2, &q1, &q0);
    EXPECT_NEAR(q2 * scale * scale, 3, 1e-9);
    EXPECT_NEAR(q1 * scale, -2, 1e-9);
    EXPECT_NEAR(q0, 0.5, 1e-9);
  }
  double m[] = {4};
  EXPECT_EQ(Avverage(m, 0), 4);
  EXPECT_EQ(Variance(m, 0), 0);
  EXPECT_EQ(CoVariance(m, m, 0), 0);
  double v[] = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(Variance(v, 3), 5);
}

}  // namespace
