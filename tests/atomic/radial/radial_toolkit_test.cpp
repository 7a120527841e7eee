// B-spline toolkit, interpolating-function arithmetic and eigen-differentials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "atomic/radial/atomic_solver_services.h"
#include "atomic/radial/bspline_toolkit.h"
#include "atomic/radial/eigen_differentials.h"
#include "atomic/radial/interpolation_arithmetic.h"

using Interpolation::CubicHermiteSpline;
using Interpolation::CubicSpline;

namespace {
// Checks the radial numerics against closed forms: knot grids, B-spline overlaps and expansions,
// spline arithmetic and integrals, and free-particle eigen-differentials. The tests build their
// own grids and splines and share no state, so their order does not matter. Where a routine
// reports through stdout, the call runs inside ToolkitCaptured, which starts the capture, runs the
// action, flushes C stdio so that buffered text is not lost, and returns the text. Some output
// vectors start with marker values to show whether a refused call left them alone.
std::string ToolkitCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(FisherGrid, KnotsOfTheAtomicSolvers) {
  std::vector<double> grid;
  ASSERT_EQ(BSpline::GenerateFisherGrid(3, 0.375, 20, 1, 7, grid), 0);
  ASSERT_EQ(grid.size(), 80u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grid[i], 0.0);
  // The eight zeros are the (k + 1)-fold first knot for k = 7. Four steps of 2^-3 = 0.125 then
  // reach 0.5, and from there each knot is 1.125 times the one before: 0.5625, 0.6328125.
  EXPECT_EQ(grid[8], 0.125);
  EXPECT_EQ(grid[12], 0.5625);
  EXPECT_EQ(grid[13], 0.6328125);
  // Growth stops after 16 factors, 0.5 * 1.125^16 = 3.2916, because the next step, 3.2916 / 8 =
  // 0.411, would exceed hMax = 0.375. From here 45 steps of 0.375 lead to the first knot beyond R
  // = 20, so the last knot is 20.1666, not 20.
  EXPECT_DOUBLE_EQ(grid[27], 3.2916250860137115);
  for (int i = 72; i < 80; ++i) EXPECT_DOUBLE_EQ(grid[i], 20.16662508601371);
  std::vector<double> half;
  BSpline::GenerateFisherGrid(3, 0.375, 20, 2, 7, half);
  for (size_t i = 0; i < grid.size(); ++i) EXPECT_DOUBLE_EQ(half[i], grid[i] / 2);
  std::vector<double> shortGrid;
  BSpline::GenerateFisherGrid(3, 0.375, 1, 1, 7, shortGrid);  // R inside the growth phase
  // Zeros, uniform steps, growth steps and extra copies of the last knot: the growth phase runs to
  // its end although R = 1 is passed on the way.
  EXPECT_EQ(shortGrid.size(), 8u + 4u + 16u + 7u);
}

TEST(FisherGrid, RefusesGridsThatNeverEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int m;
    double hMax, R, scale;
  };
  const Case cases[] = {{-1, 0.375, 20, 1}, {3, 0, 20, 1},   {3, -1, 20, 1}, {3, nan, 20, 1},
                        {3, 0.375, inf, 1}, {3, 0.375, 20, 0}, {3, 0.375, nan, 1}};
  for (const Case& c : cases) {
    std::vector<double> grid = {42};
    const std::string said =
        ToolkitCaptured([&] { EXPECT_EQ(BSpline::GenerateFisherGrid(c.m, c.hMax, c.R, c.scale, 7, grid), 1); });
    EXPECT_NE(said.find("Error in GenerateFisherGrid"), std::string::npos);
    EXPECT_EQ(grid, std::vector<double>({42}));
  }
}

TEST(BSplineToolkit, OverlapsAndComponents) {
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(2, 0.5, 4, 1, 3, knots);
  const unsigned k = 3;
  const unsigned count = static_cast<unsigned>(knots.size()) - k - 1;
  for (unsigned i = 0; i < count; ++i) {
    double rowSum = 0.0;
    for (unsigned j = 0; j < count; ++j) {
      const double s = BSpline::Overlap(i, j, k, knots);
      EXPECT_NEAR(s, BSpline::Overlap(j, i, k, knots), 1e-15);
      // B_i lives on k + 1 knot intervals, so indices further apart than k share none and the
      // overlap must be exactly 0. Adding k avoids a difference of unsigned indices, which could
      // wrap.
      if (i > j + k || j > i + k) {
        EXPECT_EQ(s, 0.0);
      }
      rowSum += s;
    }
    // Sum over j is the integral of B_i: (t_{i+k+1} - t_i) / (k + 1).
    EXPECT_NEAR(rowSum, (knots[i + k + 1] - knots[i]) / (k + 1), 1e-13) << i;
  }
  std::vector<double> band;
  BSpline::OverlapMatrix(k, knots, band);
  const unsigned N = count - 2;
  ASSERT_EQ(band.size(), (k + 1) * N);
  EXPECT_EQ(band[(k + 1) * (N - 1) + 1], 0.0);  // beyond the last row
  // A combination of B_1 .. B_N comes back as its coefficients.
  std::vector<double> c(count, 0.0), x;
  // c[0] and c[count - 1] stay 0. That keeps the function inside the span of B_1 .. B_N, without
  // which the projection could not return these coefficients.
  for (unsigned i = 1; i <= N; ++i) c[i] = std::sin(0.7 * i) + 0.1 * i;
  for (unsigned i = 0; i + 1 < knots.size(); ++i)
    if (knots[i + 1] > knots[i] || i == 0) x.push_back(knots[i]);
  x.push_back(knots.back());
  BSpline::TBSpline f(x, knots, c, k);
  // The same function twice pins the layout of the result: N coefficients per function, one
  // function after the other.
  std::vector<Interpolation::InterpolatingFunction*> functions = {&f, &f};
  std::vector<double> coefficients;
  int info = 0;
  const std::string said = ToolkitCaptured([&] { info = BSpline::Components(functions, k, knots, band, coefficients); });
  EXPECT_EQ(info, 0);
  EXPECT_EQ(said.substr(0, 5), "c = {");
  EXPECT_NE(said.find("}\n???\n"), std::string::npos);
  ASSERT_EQ(coefficients.size(), 2u * N);
  for (unsigned i = 0; i < N; ++i) {
    EXPECT_NEAR(coefficients[i], c[i + 1], 1e-10) << i;
    EXPECT_NEAR(coefficients[N + i], c[i + 1], 1e-10) << i;
  }
  // The derivative of the expansion is the object's own derivative.
  EXPECT_NEAR(BSpline::Derivative(0, 1.3, knots, k, c, 1), f(1.3, 1u), 1e-12);
  std::vector<double> t1, t2, t3;
  BSpline::CalculateCellIntegrals(knots, k, 0, t1, t2, t3);
  // The (k + 1)-fold end knots add 2k empty intervals, which are no cells. With k + 1 = 4 splines
  // on a cell, the sizes per cell are 10 = 4 * 5 / 2 and 256 = 4^4.
  const size_t cells = knots.size() - 2 * k - 1;
  EXPECT_EQ(t1.size(), cells * 10);
  EXPECT_EQ(t3.size(), cells * 256);
}

TEST(RadialArithmetic, MergeGrids) {
  struct Case {
    std::vector<double> a, b, merged;
  };
  // Nearly equal points collapse to the smallest: 1 + 5e-15 falls to 1, and 1e-30 falls to 0 while
  // 1e-27 stays. In the fifth row the last point is 1.6e-14 from 1 but 8e-15 from its neighbour,
  // and the whole run becomes 1. The last row shows unsorted input coming out ascending.
  const Case cases[] = {
      {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
      {{0, 1, 2}, {1 + 5e-15, 3}, {0, 1, 2, 3}},
      {{0}, {1e-30}, {0}},
      {{0}, {1e-27}, {0, 1e-27}},
      {{1, 1 + 8e-15}, {1 + 1.6e-14}, {1}},
      {{3, 1}, {2, 1}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<double> merged = {99};
    Interpolation::MergeGrids(c.a, c.b, merged);
    EXPECT_EQ(merged, c.merged);
  }
}

TEST(RadialArithmetic, SumsProductsAndNegation) {
  CubicSpline f({0, 1, 2, 3}, {0, 1, 4, 9});
  CubicSpline g({0, 1.5, 3}, {1, 2, 0});
  CubicSpline sum, product, power;
  Interpolation::Add(f, g, sum);
  ASSERT_EQ(sum.x, std::vector<double>({0, 1, 1.5, 2, 3}));
  for (size_t i = 0; i < sum.x.size(); ++i) {
    EXPECT_NEAR(sum.y[i], f(sum.x[i]) + g(sum.x[i]), 1e-14);
    // y2 holds half the second derivative, hence the 0.5. A sum of cubics is cubic again between
    // the merged nodes, so curvatures simply add.
    EXPECT_NEAR(sum.y2[i], 0.5 * (f(sum.x[i], 2) + g(sum.x[i], 2)), 1e-14);
  }
  Interpolation::Mul(f, g, product);
  EXPECT_EQ(product.y2.front(), 0.0);
  EXPECT_EQ(product.y2.back(), 0.0);
  EXPECT_NEAR(product(1.5), f(1.5) * g(1.5), 1e-14);
  Interpolation::Pow(f, 1.0, power);
  EXPECT_TRUE(power == f);
  CubicSpline neg, negneg;
  CubicSpline zero({0, 1}, {0, 0});
  Interpolation::UnaryMinus(zero, neg);
  // Negation must turn 0 into -0.0; computing 0 - y would give +0.0.
  EXPECT_TRUE(std::signbit(neg.y[0]));
  Interpolation::UnaryMinus(f, neg);
  Interpolation::UnaryMinus(neg, negneg);
  EXPECT_TRUE(negneg == f);
  CubicSpline tiny({0, 1}, {0, 1e-300});
  CubicSpline flat({0, 1}, {0, 0});
  EXPECT_FALSE(tiny == flat);
  EXPECT_FALSE(flat == tiny);
  // The generic form with a Hermite result derives the slopes of the samples.
  CubicHermiteSpline h;
  Interpolation::Sub(f, g, static_cast<Interpolation::InterpolatingFunction&>(h));
  EXPECT_EQ(h.slopes.size(), 5u);
  // Composition on the grid of the first operand.
  CubicSpline composed;
  CubicSpline identity({0, 3}, {0, 3});
  Interpolation::Concat(f, identity, composed);
  for (double x : f.x) EXPECT_NEAR(composed(x), f(x), 1e-14);
}

TEST(RadialArithmetic, SumBeyondTheShorterGridIsNaN) {
  CubicSpline longer({0, 5, 10}, {0, 5, 10});
  CubicSpline shorter({0, 2.5, 5}, {1, 1, 1});
  CubicSpline sum;
  const std::string said = ToolkitCaptured([&] { Interpolation::Add(longer, shorter, sum); });
  // The merged grid keeps node 10, where the shorter spline has no value, and marks it NaN instead
  // of cutting the sum at 5.
  EXPECT_TRUE(std::isnan(sum.y.back()));
  EXPECT_TRUE(std::isnan(sum.y2.back()));
  EXPECT_NE(said.find("error: value out of interpolation range"), std::string::npos);
}

TEST(RadialArithmetic, Integrals) {
  CubicSpline natural({0, 1, 2}, {0, 1, 4});
  // The natural spline through 0, 1, 4 has second derivatives 0, 3, 0, which lowers the trapezoid
  // value 3 by 2 * 3 / 24 = 0.25.
  EXPECT_NEAR(Interpolation::Integrate(natural), 2.75, 1e-14);
  CubicSpline cube;
  // The last two arguments are the end slopes 3x^2 at 0 and 4. With them the spline is x^3 itself,
  // so the integrals below follow x^4 / 4.
  cube.Create({0, 1, 2, 3, 4}, {0, 1, 8, 27, 64}, 0, 48);
  EXPECT_NEAR(Interpolation::Integrate(cube), 64.0, 1e-12);
  EXPECT_NEAR(Interpolation::Integrate(cube, 3, 1), -20.0, 1e-12);
  EXPECT_EQ(Interpolation::Integrate(cube, 3, 1), -Interpolation::Integrate(cube, 1, 3));
  EXPECT_NEAR(Interpolation::Integrate(cube, 0.5, 0.75), (std::pow(0.75, 4) - std::pow(0.5, 4)) / 4, 1e-14);
  EXPECT_NEAR(Interpolation::Integrate(cube, 0, 4), Interpolation::Integrate(cube), 1e-12);
  EXPECT_EQ(Interpolation::Integrate(cube, 2, 2), 0.0);
  EXPECT_NEAR(Interpolation::IntegrateInterval(cube, 3), (256.0 - 81.0) / 4, 1e-12);
  CubicSpline one;
  one.x = {1};
  one.y = {1};
  one.y2 = {0};
  EXPECT_EQ(Interpolation::Integrate(one), 0.0);
}

TEST(EigenDifferentials, ClosedFormForSWaves) {
  std::vector<double> r;
  for (int j = 0; j <= 60; ++j) r.push_back(0.05 * j);
  const double E0 = 0.5, dE = 1.5;
  std::vector<CubicSpline> bins(2);
  std::vector<CubicSpline*> splines = {&bins[0], &bins[1]};
  CreateEigenDiffs(r, 0, E0, dE, 2, splines);
  for (unsigned b = 0; b < 2; ++b) {
    const double k1 = std::sqrt(2 * (E0 + dE * b)), k2 = std::sqrt(2 * (E0 + dE * (b + 1)));
    if (b == 0) {
      EXPECT_DOUBLE_EQ(k1, 1.0);
      EXPECT_DOUBLE_EQ(k2, 2.0);
    }
    for (size_t j = 1; j < r.size(); ++j) {
      // The closed form is compared only while the phases k1 r and k2 r differ by at most 1; for
      // the first bin that means r up to 1.
      if ((k2 - k1) * r[j] > 1.0) continue;
      const double exact =
          std::sqrt(2 / std::numbers::pi) * (std::cos(k1 * r[j]) - std::cos(k2 * r[j])) / (r[j] * std::sqrt(k2 - k1));
      EXPECT_NEAR(bins[b].y[j], exact, 1e-6 * std::fabs(exact)) << b << " " << r[j];
    }
    EXPECT_EQ(bins[b].y[0], 0.0);
  }
  std::vector<double> out(3, 7.0);
  const std::string said = ToolkitCaptured([&] { GetEigenDiffOnGrid(r, 0, 1, 2, WaveFunFreeParticleNonRelativistic, out); });
  EXPECT_EQ(said, "eigendiff not properly initialized");
  EXPECT_EQ(out, std::vector<double>(3, 7.0));
}

TEST(EigenDifferentials, RelativisticComponentsApproachTheNonRelativisticWave) {
  // At momenta far below c the large component is the non-relativistic wave, the small one ~ k/2c.
  const double r = 1.7, k = 0.8;
  const double g = WaveFunFreeParticleG(r, -1, k);
  EXPECT_NEAR(g, WaveFunFreeParticleNonRelativistic(r, 0, k), 1e-4 * std::fabs(g));
  const double f = WaveFunFreeParticleF(r, -1, k);
  // With c = 137 this is the ratio of small to large amplitude. The bracket below is j_1(kr),
  // since kappa = -1 has l = 0 in the large and l = 1 in the small component.
  const double e = -k / (2 * 137.0);
  EXPECT_NEAR(f, e * std::sqrt(2 * k * k / std::numbers::pi) * (std::sin(k * r) / (k * r * k * r) - std::cos(k * r) / (k * r)),
              1e-3 * std::fabs(f));
}
