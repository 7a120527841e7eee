// Local states coupled to discrete continua: the channel self-energy, the two-pole spectrum of one
// level coupled to one continuum level, the bare Lorentzian, the sum rule, the equality of the two
// forms of level lists and the refusal of sizes that do not fit.
#include "numeric/continuum_propagators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

CompactMatrixType ContinuumMatrix(unsigned rows, unsigned cols, std::vector<double> values) {
  CompactMatrixType V;
  V.Ni = rows;
  V.Nj = cols;
  V.data = std::move(values);
  return V;
}

std::vector<double> ContinuumGrid(double from, double to, int n) {
  std::vector<double> g(n + 1);
  for (int i = 0; i <= n; ++i) g[i] = from + (to - from) * i / n;
  return g;
}

TEST(ContinuumPropagators, SigmaOfOneChannel) {
  const CompactMatrixType V = ContinuumMatrix(3, 2, {0.3, -0.1, 0.2, 0.5, -0.4, 0.25});
  const std::vector<double> E = {-1.0, 0.2, 1.5};
  const Complex16 z = {0.4, 0.05};
  const double b = 0.1;
  const CompactMatrixType S = CalcSigmaContinuum(z, b, E, V);
  ASSERT_EQ(S.Ni, 2u);
  ASSERT_EQ(S.Nj, 2u);
  ASSERT_TRUE(S.QComplex);
  for (unsigned j = 0; j < 2; ++j) {
    for (unsigned l = 0; l < 2; ++l) {
      Complex16 expected = {0.0, 0.0};
      for (unsigned i = 0; i < 3; ++i) expected += (V.data[i * 2 + j] * V.data[i * 2 + l]) / (z - b - E[i]);
      EXPECT_NEAR(S.C(j, l).re, expected.re, 1e-15);
      EXPECT_NEAR(S.C(j, l).im, expected.im, 1e-15);
      EXPECT_EQ(S.C(j, l).re, S.C(l, j).re);  // symmetric, not only Hermitian
      EXPECT_EQ(S.C(j, l).im, S.C(l, j).im);
    }
    EXPECT_LT(S.C(j, j).im, 0.0);  // retarded
  }
  testing::internal::CaptureStdout();
  const CompactMatrixType bad = CalcSigmaContinuum(z, b, {1.0}, V);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in CalcSigmaContinuum: 3 levels but 1 energies\n");
  EXPECT_EQ(bad.Ni, 0u);
}

TEST(ContinuumPropagators, LevelCoupledToOneContinuumLevel) {
  // a = 0 coupled with v = 0.5 to e = 1: G(z) = 1/(z - v^2/(z - e)) has poles at (1 +- sqrt 2)/2
  // with weights (2 -+ sqrt 2)/4, so with equal widths r is a sum of two Lorentzians of weight
  // pi |x|^2 w each.
  const std::vector<double> a = {0.0}, b = {0.0};
  const std::vector<CompactMatrixType> V = {ContinuumMatrix(1, 1, {0.5})};
  const std::vector<std::vector<double>> E = {{1.0}};
  const std::vector<Complex16> x = {{0.6, 0.8}};
  const double g = 0.04, eta = g / 2;
  const std::vector<double> grid = ContinuumGrid(-30, 30, 60000);
  const std::vector<double> r = CalcSpectrumContinuum(grid, g, g, 123.0, a, b, E, V, x);
  ASSERT_EQ(r.size(), grid.size());
  const double s2 = std::sqrt(2.0);
  const double poles[2] = {(1 + s2) / 2, (1 - s2) / 2}, weights[2] = {(2 - s2) / 4, (2 + s2) / 4};
  double integral = 0.0, maxError = 0.0;
  for (size_t k = 0; k < grid.size(); ++k) {
    double expected = 0.0;
    for (int p = 0; p < 2; ++p) expected += weights[p] * eta / ((grid[k] - poles[p]) * (grid[k] - poles[p]) + eta * eta);
    maxError = std::max(maxError, std::fabs(r[k] - expected));
    EXPECT_GE(r[k], 0.0);
    integral += r[k] * 0.001;
  }
  EXPECT_LT(maxError, 1e-10);
  // The window holds all but the Lorentzian tails beyond +-30.
  EXPECT_NEAR(integral, 3.141592653589793, 2e-3);
  // Form B with the one level list equals form A; the third number has no effect.
  const std::vector<double> B = CalcSpectrumContinuum(grid, g, g, -7.0, a, b, std::vector<double>{1.0}, V, x);
  EXPECT_EQ(B, r);
  // The propagator is -x^H G x with G = (z - a - Sigma)^-1.
  const Complex16 z = {0.3, 0.1};
  const Complex16 P = CalcPropagatorContinuum(z, z, a, b, E, V, x);
  const Complex16 G = 1.0 / (z - 0.25 / (z - 1.0));
  EXPECT_NEAR(P.re, -G.re, 1e-14);
  EXPECT_NEAR(P.im, -G.im, 1e-14);
}

TEST(ContinuumPropagators, ZeroCouplingGivesTheBareLorentzian) {
  const std::vector<double> a = {0.7}, b = {0.0};
  const std::vector<CompactMatrixType> V = {ContinuumMatrix(2, 1, {0.0, 0.0})};
  const std::vector<double> E = {0.0, 2.0};
  const std::vector<Complex16> x = {{1.0, 1.0}};
  const double g1 = 0.3, g2 = 0.05;
  const std::vector<double> grid = ContinuumGrid(-2, 3, 50);
  const std::vector<double> r = CalcSpectrumContinuum(grid, g1, g2, 0.0, a, b, E, V, x);
  for (size_t k = 0; k < grid.size(); ++k) {
    const double d = grid[k] - 0.7, h = g1 / 2;
    EXPECT_NEAR(r[k], 2.0 * h / (d * d + h * h), 1e-13) << grid[k];
  }
  EXPECT_TRUE(CalcSpectrumContinuum({}, g1, g2, 0.0, a, b, E, V, x).empty());
}

TEST(ContinuumPropagators, TwoStatesTwoChannels) {
  // Two local states, two channels: the shared level list (form B) equals form A with the list
  // repeated, and the spectrum carries the weight pi |x|^2 (the continuum is discrete, so all
  // weight sits in the window apart from the tails).
  const std::vector<double> a = {-0.3, 0.4}, b = {0.1, -0.2};
  const std::vector<CompactMatrixType> V = {ContinuumMatrix(3, 2, {0.2, 0.1, -0.3, 0.25, 0.15, 0.0}),
                                            ContinuumMatrix(2, 2, {0.05, -0.2, 0.3, 0.1})};
  const std::vector<double> shared = {-1.0, 0.3, 1.2};
  const std::vector<std::vector<double>> repeated = {shared, shared};
  const std::vector<Complex16> x = {{0.6, 0.0}, {0.0, 0.8}};
  const std::vector<double> grid = ContinuumGrid(-40, 40, 40000);
  const std::vector<double> A = CalcSpectrumContinuum(grid, 0.05, 0.05, 0.0, a, b, repeated, V, x);
  const std::vector<double> B = CalcSpectrumContinuum(grid, 0.05, 0.05, 0.0, a, b, shared, V, x);
  ASSERT_EQ(A.size(), grid.size());
  double integral = 0.0;
  for (size_t k = 0; k < grid.size(); ++k) {
    EXPECT_NEAR(A[k], B[k], 1e-14 * (1 + A[k]));
    EXPECT_GE(A[k], 0.0);
    integral += A[k] * 0.002;
  }
  EXPECT_NEAR(integral, 3.141592653589793, 3e-3);
}

TEST(ContinuumPropagators, SizesThatDoNotFit) {
  const std::vector<double> a = {0.0, 0.0}, b = {0.0, 0.0};
  const std::vector<Complex16> x = {{1, 0}, {0, 1}};
  const CompactMatrixType V2 = ContinuumMatrix(2, 2, {0.1, 0.2, 0.3, 0.4});
  const std::vector<double> E = {0.0, 1.0};
  const std::vector<double> grid = {0.0, 0.5};
  const struct {
    const char* name;
    std::vector<double> a, b;
    std::vector<std::vector<double>> E;
    std::vector<CompactMatrixType> V;
    std::vector<Complex16> x;
    const char* message;
  } cases[] = {
      {"no channel", a, b, {}, {}, x, "the list of coupling matrices is empty"},
      {"b short", a, {0.0}, {E, E}, {V2, V2}, x, "b holds 1 offsets for 2 channels"},
      {"E lists short", a, b, {E}, {V2, V2}, x, "E holds 1 level lists for 2 channels"},
      {"levels short", a, b, {E, {0.0}}, {V2, V2}, x, "channel 1 has 2 levels but 1 energies"},
      {"a short", {0.0}, b, {E, E}, {V2, V2}, x, "a holds 1 and x 2 values for 2 local states"},
      {"x long", a, b, {E, E}, {V2, V2}, {{1, 0}, {0, 1}, {1, 1}}, "a holds 2 and x 3 values for 2 local states"},
      {"columns", a, b, {E, E}, {V2, ContinuumMatrix(2, 1, {0.1, 0.2})}, x, "coupling matrix 1 has 1 columns, not 2"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const std::vector<double> r = CalcSpectrumContinuum(grid, 0.1, 0.1, 0.0, c.a, c.b, c.E, c.V, c.x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("error in CalcSpectrumContinuum: ") + c.message + "\n")
        << c.name;
    EXPECT_TRUE(r.empty()) << c.name;
    testing::internal::CaptureStdout();
    const Complex16 p = CalcPropagatorContinuum({0.0, 0.1}, {0.0, 0.1}, c.a, c.b, c.E, c.V, c.x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("error in CalcPropagatorContinuum: ") + c.message + "\n")
        << c.name;
    EXPECT_EQ(p.re, 0.0);
    EXPECT_EQ(p.im, 0.0);
  }
  // Form B: the shared list must cover the longest channel.
  testing::internal::CaptureStdout();
  const std::vector<double> r = CalcSpectrumContinuum(grid, 0.1, 0.1, 0.0, a, b, std::vector<double>{0.0}, {V2}, x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in CalcSpectrumContinuum: channel 0 has 2 levels but 1 energies\n");
  EXPECT_TRUE(r.empty());
}

}  // namespace
