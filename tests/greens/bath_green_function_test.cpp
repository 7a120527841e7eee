// Bath Green's functions: the star of D0 with its bath levels dressed with Sigma.
#include <gtest/gtest.h>

#include "greens/bath_green_function.h"
#include "greens/green_evaluation.h"

namespace {

// The impurity level is at 0 and one bath level at 0.5, coupled with 0.4, so the bath weight is
// 0.16.
AndersonMatrixType BathTestStar() {
  AndersonMatrixType D;
  D.N = 2;
  D.a = {0, 0, 0.5};
  D.b = {1, 0.4};
  return D;
}

// Sigma(z) = 0.2 + 0.25 / (z - 0.3).
ListOfPoles BathTestSigma() {
  ListOfPoles S;
  S.N = 1;
  S.a = {0.3};
  S.b = {0.25};
  S.A0 = 0.2;
  return S;
}

}  // namespace

// The constant 0.2 moves the bath level from 0.5 to 0.7, and the pole of Sigma splits it into two
// levels; with the impurity that makes three.
TEST(GBathAndListAndRepresentation, ExactValueAndSize) {
  AndersonMatrixType R;
  ASSERT_EQ(GBathAndListAndRepresentation(BathTestStar(), 0.0, BathTestSigma(), &R), 0);
  EXPECT_EQ(R.N, 3u);
  EXPECT_STREQ(R.name, "GBath");
  // 1/(z - 0.16/(z - 0.7 - 0.25/(z - 0.3))) at z = 0.1 + 0.1 i.
  const Complex16 g = EvaluateAndersonMatrix(&R, 0.1, 0.2);
  EXPECT_NEAR(g.re, -0.2830188679245283, 1e-12);
  EXPECT_NEAR(g.im, -3.490566037735849, 1e-12);
  for (uint32_t i = 2; i < R.N; ++i) EXPECT_LE(R.a[i], R.a[i + 1]);
}

TEST(GBathAndListAndRepresentation, GridKeepsTheBathWeight) {
  const double grid[] = {-1, -0.5, 0, 0.5, 1, 1.5};
  AndersonMatrixType R;
  ASSERT_EQ(GBathAndListAndRepresentationOnGrid(BathTestStar(), 0.1, BathTestSigma(), grid, 6, &R), 0);
  // Six grid points give six bath levels, plus the impurity.
  EXPECT_EQ(R.N, 7u);
  EXPECT_EQ(R.mu, 0.1);
  double w = 0;
  for (uint32_t i = 1; i < R.N; ++i) w += R.b[i] * R.b[i];
  EXPECT_NEAR(w, 0.16, 1e-14);
  // A grid without points is refused.
  EXPECT_EQ(GBathAndListAndRepresentationOnGrid(BathTestStar(), 0.1, BathTestSigma(), grid, 0, &R), 1);
}
