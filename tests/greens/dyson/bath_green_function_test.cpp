// Bath Green's functions: the star of D0 with its bath levels dressed with Sigma.
#include <gtest/gtest.h>

#include <algorithm>

#include "greens/dyson/bath_green_function.h"
#include "greens/block/block_chains.h"
#include "greens/chains/green_evaluation.h"

namespace {

AndersonMatrixType BathTestStar() {
  AndersonMatrixType D;
  D.N = 2;
  D.a = {0, 0, 0.5};
  D.b = {1, 0.4};
  return D;
}

ListOfPoles BathTestSigma() {
  ListOfPoles S;
  S.N = 1;
  S.a = {0.3};
  S.b = {0.25};
  S.A0 = 0.2;
  return S;
}

}  // namespace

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
  EXPECT_EQ(R.N, 7u);
  EXPECT_EQ(R.mu, 0.1);
  double w = 0;
  for (uint32_t i = 1; i < R.N; ++i) w += R.b[i] * R.b[i];
  EXPECT_NEAR(w, 0.16, 1e-14);
  EXPECT_EQ(GBathAndListAndRepresentationOnGrid(BathTestStar(), 0.1, BathTestSigma(), grid, 0, &R), 1);
}

namespace {

// Block star with two 2 x 2 bath blocks (diagonal levels, diagonal couplings) and the block list of
// a diagonal self-energy: both decouple into scalar problems.
BlockAndersonMatrixType BathTestBlockStar() {
  BlockAndersonMatrixType D;
  D.N = 2;
  D.BlockSize = 2;
  D.A = {0, 0, 0, 0, /*impurity*/ 0.1, 0, 0, -0.1, /*bath*/ 0.5, 0, 0, -0.5};
  D.B = {1, 0, 0, 1, 0.4, 0, 0, 0.3};
  D.mu = 0.2;
  return D;
}

BlockListOfPoles BathTestBlockSigma() {
  BlockListOfPoles S;
  S.N = 1;
  S.BlockSize = 2;
  EXPECT_EQ(InitBlockListOfPoles(&S), 0);
  const double record[] = {0.3, 0.25, 0, 0, 0.09, /*A0*/ 0.2, 0, 0, 0.1};
  std::copy(record, record + 9, S.Poles.begin());
  return S;
}

}  // namespace

TEST(BlockGBathAndListAndRepresentation, DecouplesLikeTheScalarRoute) {
  const BlockAndersonMatrixType D = BathTestBlockStar();
  const BlockListOfPoles S = BathTestBlockSigma();
  BlockAndersonMatrixType R;
  ASSERT_EQ(BlockGBathAndListAndRepresentation(&D, D.mu, &S, &R, 1e-12), 0);
  // Each component gives 2 poles: 2 x 2 records, some with zero weight in one component.
  EXPECT_EQ(R.N, 5u);
  EXPECT_EQ(R.mu, 0.2);
  EXPECT_EQ(R.A.size(), 6u * 4);
  EXPECT_EQ(R.B.size(), 5u * 4);
  // Component d of the block result against the scalar route on the same component.
  for (int d = 0; d < 2; ++d) {
    AndersonMatrixType Ds;
    Ds.N = 2;
    Ds.a = {0, d == 0 ? 0.1 : -0.1, d == 0 ? 0.5 : -0.5};
    Ds.b = {1, d == 0 ? 0.4 : 0.3};
    ListOfPoles Ss;
    Ss.N = 1;
    Ss.a = {0.3};
    Ss.b = {d == 0 ? 0.25 : 0.09};
    Ss.A0 = d == 0 ? 0.2 : 0.1;
    AndersonMatrixType Rs;
    ASSERT_EQ(GBathAndListAndRepresentation(Ds, 0, Ss, &Rs), 0);
    for (const double w : {0.1, -0.6, 1.2}) {
      CompactMatrixType M;
      ASSERT_EQ(EvaluateBlockAndersonMatrix(&R, &M, w, 0.2), 0);
      const Complex16 g = EvaluateAndersonMatrix(&Rs, w, 0.2);
      const Complex16 m = M.QComplex ? M.C(d, d) : Complex16{M.Re(d, d), 0.0};
      EXPECT_NEAR(m.re, g.re, 1e-12);
      EXPECT_NEAR(m.im, g.im, 1e-12);
    }
  }
}

TEST(BlockGBathAndListAndRepresentation, EdgeCasesAndRefusals) {
  BlockAndersonMatrixType empty = BathTestBlockStar();
  empty.N = 0;
  const BlockListOfPoles S = BathTestBlockSigma();
  BlockAndersonMatrixType R;
  ASSERT_EQ(BlockGBathAndListAndRepresentation(&empty, 0, &S, &R, 0), 0);
  EXPECT_EQ(R.N, 0u);
  EXPECT_EQ(R.A, empty.A);
  const double grid[] = {-1, 0, 1};
  const BlockAndersonMatrixType D = BathTestBlockStar();
  EXPECT_EQ(BlockGBathAndListAndRepresentationOnGrid(&D, 0, &S, grid, 0, &R), 1);
  ASSERT_EQ(BlockGBathAndListAndRepresentationOnGrid(&D, 0, &S, grid, 3, &R), 0);
  EXPECT_EQ(R.N, 4u);
  double trace = 0;  // sum of B_i B_i^+ over the bath: 0.16 + 0.09
  for (uint32_t i = 1; i < R.N; ++i)
    for (int e = 0; e < 4; ++e) trace += R.B[i * 4 + e] * R.B[i * 4 + e];
  EXPECT_NEAR(trace, 0.25, 1e-12);
  BlockListOfPoles S3;
  S3.N = 0;
  S3.BlockSize = 3;
  ASSERT_EQ(InitBlockListOfPoles(&S3), 0);
  EXPECT_EQ(BlockGBathAndListAndRepresentation(&D, 0, &S3, &R, 0), 1);
}
