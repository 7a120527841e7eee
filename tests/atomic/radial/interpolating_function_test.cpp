// The interpolating-function classes: exact reproduction of cubics, the end conditions, the
// Hermite limiter, list walks, ranges and messages, and the B-spline basis and interpolation.
#include "atomic/radial/interpolating_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "atomic/radial/atomic_solver_services.h"

using BSpline::TBSpline;
using Interpolation::CubicHermiteSpline;
using Interpolation::CubicSpline;

namespace {

// Checks splines against polynomials whose values and derivatives are known by hand, mostly x^3 on
// the points 0 to 4. Calls expected to print run inside a lambda handed to the capture helper,
// which returns their stdout text; results needed afterwards are carried out through captured
// variables. The flush comes before the capture is read, so that text still in the stdio buffer is
// not lost. Refused input is tested by comparing the object or vector with its state before the
// call.
std::string RadialCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

const std::vector<double> kCubeX = {0, 1, 2, 3, 4};
const std::vector<double> kCubeY = {0, 1, 8, 27, 64};

}  // namespace

TEST(ThomasAlgorithm, SolvesTridiagonalSystem) {
  // [2 1 0; 1 3 1; 0 1 2] x = [3 5 3] has x = (1, 1, 1).
  std::vector<double> out;
  // The arguments are the lower, main and upper diagonals, the right-hand side and the output. The
  // off-diagonals have one entry fewer than the main one, hence two empty lists for the single
  // equation 4x = 2 below.
  ThomasAlgorithm({1, 1}, {2, 3, 2}, {1, 1}, {3, 5, 3}, out);
  ASSERT_EQ(out.size(), 3u);
  for (double v : out) EXPECT_NEAR(v, 1.0, 1e-15);
  ThomasAlgorithm({}, {4}, {}, {2}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
}

TEST(CubicSpline, ClampedSplineReproducesCube) {
  CubicSpline s;
  // The last two arguments are the end slopes, 3x^2 at x = 0 and x = 4. With them the clamped
  // spline is unique and must be the cubic itself, so at 2.5 it gives 2.5^3 = 15.625, 3 * 6.25 =
  // 18.75 and 6 * 2.5 = 15.
  s.Create(kCubeX, kCubeY, 0.0, 48.0);
  EXPECT_NEAR(s(2.5), 15.625, 1e-12);
  EXPECT_NEAR(s(2.5, 1), 18.75, 1e-12);
  EXPECT_NEAR(s(2.5, 2), 15.0, 1e-12);
  // y2 is half the second derivative: 3x.
  for (size_t i = 0; i < kCubeX.size(); ++i) EXPECT_NEAR(s.GetY2(i), 3.0 * kCubeX[i], 1e-12);
  // The value list walks once and restarts on a decreasing point.
  const std::vector<double> xs = {0.5, 1.5, 3.5, 0.25, 2.0};
  const std::vector<double> v = s(xs);
  for (size_t p = 0; p < xs.size(); ++p) EXPECT_NEAR(v[p], std::pow(xs[p], 3), 1e-12) << xs[p];
}

TEST(CubicSpline, NaturalSplineAndTwoPointLine) {
  // The points lie on 1 + 2x, which already has zero curvature at both ends, so the natural
  // conditions change nothing and the coefficients are compared exactly.
  CubicSpline line({0, 1, 2}, {1, 3, 5});
  for (double c : line.GetY2()) EXPECT_EQ(c, 0.0);
  EXPECT_NEAR(line(1.5), 4.0, 1e-15);
  // Two points leave no inner equation; the natural conditions alone fix both coefficients at 0
  // and give a straight line.
  CubicSpline two({0, 1}, {0, 1});
  EXPECT_EQ(two.GetY2(), std::vector<double>({0, 0}));
  EXPECT_NEAR(two(0.25), 0.25, 1e-15);
  CubicSpline clamped;
  clamped.Create({0, 1}, {0, 1}, 1.0, 1.0);
  EXPECT_NEAR(clamped(0.3), 0.3, 1e-15);
  EXPECT_NEAR(clamped(0.3, 2), 0.0, 1e-14);
  // y = x^2 on many points: inner y2 close to 1 (half of 2).
  std::vector<double> x, y;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(i * 0.01);
    y.push_back(x.back() * x.back());
  }
  CubicSpline sq(x, y);
  // The natural condition forces 0 at the ends although x^2 has the value 1 there. That
  // disturbance shrinks by a factor of about 0.27 per point, so it has vanished at the middle
  // index 50.
  EXPECT_EQ(sq.GetY2(0), 0.0);
  EXPECT_EQ(sq.GetY2(100), 0.0);
  EXPECT_NEAR(sq.GetY2(50), 1.0, 1e-6);
}

TEST(CubicSpline, TooFewPointsLeaveTheObjectUnchanged) {
  CubicSpline s({0, 1}, {2, 3});
  const std::string said = RadialCaptured([&] {
    // One point and no points are both refused, in the natural and the clamped form. The object
    // keeps the grid it was built with.
    s.Create({5}, {1});
    s.Create({}, {}, 0.0, 0.0);
  });
  EXPECT_NE(said.find("Error in CubicSpline::Create"), std::string::npos);
  EXPECT_EQ(s.GetX(), std::vector<double>({0, 1}));
}

TEST(CubicSpline, RangesAndOrders) {
  CubicSpline s(kCubeX, kCubeY);
  double below = 0, above = 0, order3 = 0;
  const std::string said = RadialCaptured([&] {
    // The two sides differ: below the grid the scalar call continues the spline silently, above it
    // prints a message and returns NaN. The captured text holds one range message, which belongs
    // to 4.5.
    below = s(-0.5);
    above = s(4.5);
    order3 = s(1.0, 3);
  });
  EXPECT_FALSE(std::isnan(below));
  EXPECT_TRUE(std::isnan(above));
  EXPECT_TRUE(std::isnan(order3));
  EXPECT_EQ(said,
            "error: value out of interpolation range\n"
            "error: order of derivative of interpolated function at most 2\n");
  // The value list continues the last piece; the derivative list leaves 0 beyond the grid.
  const std::vector<double> values = s(std::vector<double>{4.5});
  EXPECT_FALSE(std::isnan(values[0]));
  EXPECT_EQ(s(std::vector<double>{4.5}, 1u)[0], 0.0);
  // A NaN argument has to come out as NaN, not as a value from some interval.
  EXPECT_TRUE(std::isnan(s(std::nan(""))));
}

// The secants of the first case are 1, 0, 1, and both nodes of the flat interval get slope 0. In
// the second they are 2 and -1: the middle node, where the direction turns, gets 0, and so does
// the last node although its secant is -1.
TEST(CubicHermiteSpline, SlopesFromData) {
  struct Case {
    std::vector<double> x, y, slopes;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {0, 1, 1, 2}, {1, 0, 0, 1}},  // flat middle interval
      {{0, 1, 2}, {0, 2, 1}, {2, 0, 0}},           // negative alpha on the second interval
      {{0, 1, 2}, {0, 1, 2}, {1, 1, 1}},           // straight line kept
  };
  for (const Case& c : cases) {
    CubicHermiteSpline h(c.x, c.y);
    ASSERT_EQ(h.slopes.size(), c.slopes.size());
    for (size_t i = 0; i < c.slopes.size(); ++i) EXPECT_DOUBLE_EQ(h.slopes[i], c.slopes[i]) << i;
  }
}

TEST(CubicHermiteSpline, ExactSlopesReproduceCube) {
  // Slopes passed in are used as given: 3x^2 at the nodes, which fixes the cubic on each interval.
  CubicHermiteSpline h(kCubeX, kCubeY, {0, 3, 12, 27, 48});
  for (double x : {0.5, 1.25, 2.5, 3.75}) {
    EXPECT_NEAR(h(x), x * x * x, 1e-12);
    EXPECT_NEAR(h(x, 1), 3 * x * x, 1e-12);
    EXPECT_NEAR(h(x, 2), 6 * x, 1e-12);
    EXPECT_NEAR(h(x, 3), 6.0, 1e-12);
  }
  // Order 4 gives 0 without any message, unlike the CubicSpline call above, where an order beyond
  // 2 prints and yields NaN.
  EXPECT_EQ(RadialCaptured([&] { EXPECT_EQ(h(2.5, 4), 0.0); }), "");
  // The unsorted points make the derivative list step back from 3.5 to 0.5, so its interval search
  // has to restart.
  const std::vector<double> xs = {3.5, 0.5, 1.5};
  const std::vector<double> d = h(xs, 1u);
  for (size_t p = 0; p < xs.size(); ++p) EXPECT_NEAR(d[p], 3 * xs[p] * xs[p], 1e-12);
}

TEST(BSplineBasis, GenerateGridAndPartitionOfUnity) {
  std::vector<double> knots;
  // Five points of degree 3 need 5 + 3 + 1 = 9 knots: each end four times and one inner knot, the
  // mean (1 + 2 + 3) / 3 = 2. Degree 2 needs 8, with the inner knots 1.5 and 2.5 as means of two
  // neighbouring points.
  BSpline::GenerateGrid({0, 1, 2, 3, 4}, knots, 3);
  EXPECT_EQ(knots, std::vector<double>({0, 0, 0, 0, 2, 4, 4, 4, 4}));
  BSpline::GenerateGrid({0, 1, 2, 3, 4}, knots, 2);
  EXPECT_EQ(knots, std::vector<double>({0, 0, 0, 1.5, 2.5, 4, 4, 4}));
  for (unsigned k = 1; k <= 4; ++k) {
    std::vector<double> t;
    BSpline::GenerateGrid({0, 0.5, 1.5, 2, 3, 4.5, 5}, t, k);
    const unsigned count = static_cast<unsigned>(t.size()) - k - 1;
    // The points include both ends. At 5.0 the sum is 1 only if the last knot counts as part of
    // the final interval; with purely half-open intervals every basis function would be 0 there.
    for (double x : {0.0, 0.3, 1.0, 2.7, 4.99, 5.0}) {
      double sum = 0.0;
      for (unsigned i = 0; i < count; ++i) sum += BSpline::Evaluate(i, k, t, x);
      EXPECT_NEAR(sum, 1.0, 1e-14) << "degree " << k << " at " << x;
    }
  }
  const std::string said = RadialCaptured([&] {
    // The value 7 marks the vector, so a refused call that clears or resizes it is noticed.
    std::vector<double> keep = {7};
    BSpline::GenerateGrid({0, 1, 2}, keep, 0);
    BSpline::GenerateGrid({0, 1, 2}, keep, 3);
    EXPECT_EQ(keep, std::vector<double>({7}));
    // Interval index 1 is below the degree 3, so there are too few coefficients to its left for
    // the recursion; the result is NaN.
    EXPECT_TRUE(std::isnan(BSpline::deBoor(1, 0.5, {0, 0, 0, 0, 1, 1, 1, 1}, 3, {1, 1, 1, 1})));
  });
  EXPECT_EQ(said,
            "Error BSpline: Interpolation with n = 0 not implemented\n"
            "Error BSpline::GenerateGrid: number of points = 3 < 4 = n+1\n"
            "Error deBoor: idx < n\n");
}

TEST(TBSpline, InterpolationReproducesPointsAndCube) {
  TBSpline b;
  ASSERT_EQ(b.Create(kCubeX, kCubeY, 3), 0);
  // GetX returns the distinct knots, not the data points: five points of degree 3 leave 0, 2 and
  // 4.
  EXPECT_EQ(b.GetX(), std::vector<double>({0, 2, 4}));
  for (size_t i = 0; i < kCubeX.size(); ++i) EXPECT_NEAR(b(kCubeX[i]), kCubeY[i], 1e-12);
  // A cubic is in the space of cubic splines: reproduced everywhere with its derivatives.
  EXPECT_NEAR(b(2.5), 15.625, 1e-12);
  EXPECT_NEAR(b(2.5, 1), 18.75, 1e-12);
  EXPECT_NEAR(b(2.5, 3), 6.0, 1e-11);
  const std::vector<double> list = b(std::vector<double>{0.5, 3.5, 1.0, 4.0, 4.5});
  EXPECT_NEAR(list[0], 0.125, 1e-12);
  EXPECT_NEAR(list[1], 42.875, 1e-12);
  EXPECT_NEAR(list[2], 1.0, 1e-12);
  EXPECT_NEAR(list[3], 64.0, 1e-12);
  EXPECT_TRUE(std::isnan(list[4]));  // beyond the last knot
  double order4 = -1, outside = 0;
  const std::string said = RadialCaptured([&] {
    // The fourth derivative of a cubic spline is 0, returned with a warning; a point beyond the
    // last knot gives NaN and an error.
    order4 = b(2.0, 4);
    outside = b(4.5);
  });
  EXPECT_EQ(order4, 0.0);
  EXPECT_TRUE(std::isnan(outside));
  EXPECT_NE(said.find("Warning: you just took a derivative"), std::string::npos);
  EXPECT_NE(said.find("Error in TBSpline(): 4.500000E+00 is out of range\n"), std::string::npos);
}

TEST(TBSpline, RefusedFitsLeaveTheObjectUnchanged) {
  TBSpline b;
  // This accepted degree 1 fit is the reference. Each refused Create below returns 1 and must
  // leave both the coefficients and the degree as they are.
  ASSERT_EQ(b.Create({0, 1, 2, 3}, {1, 2, 3, 4}, 1), 0);
  const std::vector<double> before = b.GetY();
  std::string said = RadialCaptured([&] {
    EXPECT_EQ(b.Create({0, 1}, {0, 1}, 3), 1);  // too few points for the knots
    EXPECT_EQ(b.Create({0, 1, 2}, {0, 1, 2}, 0), 1);
    EXPECT_EQ(b.Create({0, 1, 1, 2}, {0, 1, 2, 3}, 3), 1);  // repeated x: singular collocation matrix
  });
  EXPECT_NE(said.find("Error TBSpline.Create: dgesv info = "), std::string::npos);
  EXPECT_EQ(b.GetY(), before);
  EXPECT_EQ(b.degree, 1u);
}

TEST(TBSpline, CopyingConstructorChecksCoefficientCount) {
  const std::vector<double> knots = {0, 0, 0, 0, 1, 1, 1, 1};
  // Eight knots of degree 3 require 8 - 3 - 1 = 4 coefficients. With all of them 1 the spline is
  // the sum of the basis functions, hence 1 at any point inside.
  TBSpline ok({0, 1}, knots, {1, 1, 1, 1}, 3);
  EXPECT_NEAR(ok(0.3), 1.0, 1e-15);
  std::string said = RadialCaptured([&] {
    EXPECT_THROW(TBSpline({0, 1}, knots, {1, 1, 1}, 3), std::exception);
    // Two knots are fewer than degree + 1 = 4, so even an empty coefficient list does not fit.
    EXPECT_THROW(TBSpline({0, 1}, {0, 1}, {}, 3), std::exception);
  });
  EXPECT_NE(said.find("Error in TBSpline"), std::string::npos);
}

TEST(InterpolatingFunction, BasePlaceholders) {
  Interpolation::InterpolatingFunction base;
  const std::string said = RadialCaptured([&] {
    base.Create({0, 1}, {0, 1});
    EXPECT_TRUE(std::isnan(base(0.5)));
    EXPECT_TRUE(base(std::vector<double>{0.5}).empty());
    TBSpline b;
    // The cast selects the two-argument Create of the base class, which prints its placeholder
    // text and leaves the spline empty.
    static_cast<Interpolation::InterpolatingFunction&>(b).Create({0, 1}, {0, 1});
    EXPECT_TRUE(b.GetY().empty());
  });
  EXPECT_EQ(said,
            "you should not see this message\n"
            "error: call of virtual InterpolatingFunction::operator()\n"
            "error: call of virtual InterpolatingFunction::operator()\n"
            "you should not see this message\n");
}
