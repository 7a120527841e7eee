// GaussianRadial: merging of equal widths, evaluation, the r-weighted samples and object errors.
#include "atomic/radial/gaussian_radial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Builds small sums of Gaussians by hand and compares the object with the closed form r^l times
// the sum of a*exp(-w*r^2), no normalisation factor included. The first test follows one object
// from filling through evaluation to being moved from. The second checks that refused calls print,
// throw and leave the stored terms alone.
TEST(GaussianRadial, AddEvaluateAndMove) {
  GaussianRadial g;
  g.l = 2;
  g.addGaussian(1.0, 0.5);
  g.addGaussian({2.0, 1.5});
  // The amplitudes add up, 1.0 + 0.25 = 1.25, so two terms remain and index 1 is the pair (2.0,
  // 1.5).
  g.addGaussian(0.25, 0.5);  // same width: merged into the first
  ASSERT_EQ(g.amplitudes, std::vector<double>({1.25, 2.0}));
  EXPECT_EQ(g.getGaussian(1), std::vector<double>({2.0, 1.5}));
  const double r = 0.7;
  const double expected = r * r * (1.25 * std::exp(-0.5 * r * r) + 2.0 * std::exp(-1.5 * r * r));
  EXPECT_NEAR(g(std::vector<double>{r})[0], expected, 1e-15);
  EXPECT_NEAR(GaussianRadialToInterpolationYValsTimesR(g, {r})[0], r * expected, 1e-15);
  GaussianRadial moved;
  moved = std::move(g);
  EXPECT_EQ(moved.l, 2u);
  EXPECT_EQ(moved.widths.size(), 2u);
  EXPECT_TRUE(g.amplitudes.empty());
  GaussianRadial s;
  s.addGaussian(3.0, 1.0);
  EXPECT_EQ(s(std::vector<double>{0.0})[0], 3.0);  // pow(0, 0) = 1
}

TEST(GaussianRadial, ObjectErrorsPrintAndThrow) {
  GaussianRadial g;
  g.addGaussian(1.0, 1.0);
  testing::internal::CaptureStdout();
  EXPECT_THROW(g.addGaussian(std::vector<double>{1.0}), std::exception);
  EXPECT_THROW(g.getGaussian(1), std::exception);
  std::fflush(stdout);
  // Both messages land in one string, so their order is checked too.
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said,
            "Error in GaussianRadial: New primitive Gaussian needs to be entered as a vector of length 2, with entries "
            "amplitude and width.\n"
            "Error in GaussianRadial: Index 1 lies outside the range of Gaussian functions (1).\n");
  EXPECT_EQ(g.amplitudes.size(), 1u);
}
