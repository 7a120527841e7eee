// Kappa groups and the radial Dirac matrix elements.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "atomic/relativistic/dirac_operator.h"
#include "atomic/radial/dual_functions.h"

namespace {

TEST(DiracOperator, KappaGroupsInOrderOfFirstAppearance) {
  std::vector<SKappaGroup> groups;
  GroupIndicesAccordingToKappa({-1, 1, -1, -2}, groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].kappa, -1);
  EXPECT_EQ(groups[0].indices, (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(groups[1].kappa, 1);
  EXPECT_EQ(groups[1].indices, (std::vector<unsigned>{1}));
  EXPECT_EQ(groups[2].kappa, -2);
  EXPECT_EQ(groups[2].count, 1u);
  testing::internal::CaptureStdout();
  Print(groups);
  // A group prints on one line with a tab after each index, the last included; an empty list
  // prints nothing at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kappa = -1\t0\t2\t\nkappa = 1\t1\t\nkappa = -2\t3\t\n");
  testing::internal::CaptureStdout();
  Print({});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The 1s function of a hydrogen-like ion, G = r^g e^(-Z r), F = a G, solves the radial Dirac
// equation pointwise, so <f|h|f> / <f|f> is its energy c^2 (g - 1) whatever the weights.
struct DiracHydrogen1s {
  std::vector<double> grid, f, df;
  double energy = 0.0;
  // Z must stay below c = 137, or the root for g is not real. Z = 80 gives g of about 0.812 and an
  // energy near -3532; Z = 1 gives about -0.5, so the rest energy is not included.
  DiracHydrogen1s(int Z, const std::vector<double>& x) : grid(x) {
    const double c = 137.0, g = std::sqrt(1.0 - double(Z * Z) / (c * c)), a = -double(Z) / (c * (1.0 + g));
    energy = c * c * (g - 1.0);
    const size_t N = x.size();
    f.assign(2 * N, 0.0);
    df.assign(2 * N, 0.0);
    for (size_t k = 0; k < N; ++k) {
      const double r = x[k];
      const double G = std::pow(r, g) * std::exp(-Z * r);
      // At r = 0 the quotient g / r would be infinite and its product with G = 0 not a number, so
      // the derivative is set to 0 there.
      const double dG = r > 0 ? (g / r - Z) * G : 0.0;
      f[k] = G;
      f[N + k] = a * G;
      df[k] = dG;
      df[N + k] = a * dG;
    }
  }
};

TEST(DiracOperator, HydrogenLikeEnergyOnAnyGrid) {
  for (int Z : {1, 26, 80}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<double> x;
      for (int k = 0; k < 400; ++k) {
        const double t = double(k) / 399.0;
        // Linear, exponential and quadratic spacing, scaled by 1 / Z like the function itself.
        // They end near 30 / Z, 32.7 / Z and 12 / Z, and the quadratic one starts exactly at 0.
        x.push_back(kind == 0 ? 1e-6 + 30.0 * t / Z : kind == 1 ? 1e-5 * std::exp(15.0 * t) / Z : 0.3 * t * t * 40 / Z);
      }
      const DiracHydrogen1s h(Z, x);
      const std::vector<double> w = CreateWeights(unsigned(x.size()), x);
      std::vector<double> dual(h.f.size());
      // The weights enter through the dual row and equally through the norm, so they cancel in the
      // quotient. A first point at 0 does no harm, as f vanishes there.
      for (size_t k = 0; k < dual.size(); ++k) dual[k] = h.f[k] * w[k];
      double norm = 0.0;
      for (size_t k = 0; k < dual.size(); ++k) norm += dual[k] * h.f[k];
      const double e = DiracH(h.f, dual, h.df, x, -1, Z) / norm;
      EXPECT_NEAR(e, h.energy, 1e-9 * std::fabs(h.energy) + 1e-7) << "Z = " << Z << " grid " << kind;
    }
  }
}

TEST(DiracOperator, FirstPointAtZeroTakesNoPart) {
  const std::vector<double> x{0.0, 0.5, 1.0, 2.0};
  std::vector<double> f{1, 2, 3, 4, 0.1, 0.2, 0.3, 0.4}, d{1, 1, 1, 1, 1, 1, 1, 1}, df{0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1};
  const double at0 = DiracH(f, d, df, x, -1, 2);
  EXPECT_TRUE(std::isfinite(at0));
  // The same sum without point 0, by hand.
  double A = 0, B = 0, C = 0, D = 0;
  for (int k = 1; k < 4; ++k) {
    A += d[k] * (-2.0 / x[k]) * f[k];
    B += d[k] * (-1.0 / x[k] * f[4 + k] - df[4 + k]);
    // 37538 is 2 * 137^2, the rest-energy shift of the small component.
    C += d[4 + k] * (-37538.0 - 2.0 / x[k]) * f[4 + k];
    D += d[4 + k] * (-1.0 / x[k] * f[k] + df[k]);
  }
  // Kept in this grouping because EXPECT_DOUBLE_EQ allows only a few units in the last place and
  // another order of summation may round differently.
  EXPECT_DOUBLE_EQ(at0, (A + C) + 137.0 * (B + D));
  std::vector<double> moved = x;
  // Moving the point off zero brings it into the sum. The dual values are fixed numbers, so the
  // other terms stay as they are and the result changes by this contribution alone: -8 - 191.8 -
  // 3754.6 - 479.5 = -4433.9.
  moved[0] = 0.25;
  const double contribution = d[0] * (-2.0 / 0.25) * f[0] + 137.0 * d[0] * (-1.0 / 0.25 * f[4] - df[4]) +
                              d[4] * (-37538.0 - 2.0 / 0.25) * f[4] + 137.0 * d[4] * (-1.0 / 0.25 * f[0] + df[0]);
  EXPECT_NEAR(DiracH(f, d, df, moved, -1, 2), at0 + contribution, 1e-9 * std::fabs(at0 + contribution));
}

TEST(DiracOperator, InputChecks) {
  const std::vector<double> x{0.1, 0.2, 0.3};
  const std::vector<std::vector<double>> P{std::vector<double>(6, 1.0), std::vector<double>(6, 1.0)};
  std::vector<SKappaGroup> groups;
  GroupIndicesAccordingToKappa({-1, 2}, groups);
  // A function needs 2 |kappa| modes, two for kappa -1 and four for kappa 2, which together fill
  // NF = 6.
  const std::vector<std::vector<uint16_t>> modes{{0, 1}, {2, 3, 4, 5}};
  std::string failure;
  EXPECT_EQ(CheckDiracInput(6, P, P, x, groups, modes, "f", &failure), 0) << failure;
  struct Case {
    unsigned NF;
    std::vector<std::vector<double>> Q;
    std::vector<std::vector<uint16_t>> modes;
    std::vector<unsigned> extra;
    const char* text;
  };
  const std::vector<Case> cases{
      {5, P, modes, {}, "mode 5 of function 1 is not below NF = 5"},
      {6, {P[0]}, modes, {}, "1 derivative tables for 2 radial functions"},
      {6, {P[0], std::vector<double>(5, 1.0)}, modes, {}, "function 2 has 6 values and 5 derivative values"},
      {6, P, {{0, 1}, {2, 3, 4}}, {}, "function 1 (kappa 2) needs a mode list of 4 modes"},
      {6, P, modes, {2}, "position 2 of the group of kappa -1 is not below the 2 functions"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the position added in one does not leak into the next.
    std::vector<SKappaGroup> g = groups;
    for (unsigned p : c.extra) AddIndex(p, -1, g);
    EXPECT_EQ(CheckDiracInput(c.NF, P, c.Q, x, g, c.modes, "f", &failure), 1) << c.text;
    EXPECT_NE(failure.find(c.text), std::string::npos) << failure;
  }
  EXPECT_EQ(CheckDiracInput(6, P, P, {0.1}, groups, modes, "f", &failure), 1);
}

}  // namespace
