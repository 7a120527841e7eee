// The routes of G from G0 and Sigma at the record level: the two-level closed form of one dressed
// pole, the star whose impurity self-energy is Sigma, grid refusals, and the refusal of arguments
// of different kinds or block sizes by every handle-level route.
#include <gtest/gtest.h>

#include <cmath>

#include "greens/block/block_chains.h"
#include "greens/dyson/g_from_g0_and_sigma.h"
#include "greens/chains/green_evaluation.h"

namespace {

ListOfPoles GSigmaTestList(std::initializer_list<double> a, std::initializer_list<double> b, double A0) {
  ListOfPoles L;
  L.N = uint32_t(a.size());
  EXPECT_EQ(InitListOfPoles(&L), 0);
  std::copy(a.begin(), a.end(), L.a.begin());
  std::copy(b.begin(), b.end(), L.b.begin());
  L.A0 = A0;
  return L;
}

BlockListOfPoles GSigmaTestBlockList(uint32_t B, uint32_t N) {
  BlockListOfPoles L;
  L.N = N;
  L.BlockSize = B;
  EXPECT_EQ(InitBlockListOfPoles(&L), 0);
  for (uint32_t i = 0; i < N; ++i) {
    double* r = L.RealRecord(i);
    r[0] = -1.0 + i;
    for (uint32_t d = 0; d < B; ++d) r[1 + d * B + d] = 0.5;
  }
  return L;
}

}  // namespace

// One pole at a (weight 1) dressed with S0 + w/(z - e): the eigenpairs of [[a + S0, sqrt w], [sqrt w, e]].
TEST(GFromG0AndSigmaPoles, OnePoleIsTheTwoLevelProblem) {
  const double a = 0.3, S0 = 0.1, e = -0.5, w = 0.36;
  const ListOfPoles G0 = GSigmaTestList({a}, {1.0}, 0.25), Sigma = GSigmaTestList({e}, {w}, S0);
  ListOfPoles G;
  ASSERT_EQ(GListListListRepresentation(&G0, &Sigma, &G), 0);
  ASSERT_EQ(G.N, 2u);
  const double m = 0.5 * (a + S0 + e), r = std::sqrt(0.25 * (a + S0 - e) * (a + S0 - e) + w);
  EXPECT_NEAR(G.a[0], m - r, 1e-14);
  EXPECT_NEAR(G.a[1], m + r, 1e-14);
  // Impurity weight of the upper level: cos^2 of the mixing angle.
  const double up = 0.5 * (1.0 + (a + S0 - e) / (2.0 * r));
  EXPECT_NEAR(G.b[1], up, 1e-14);
  EXPECT_NEAR(G.b[0] + G.b[1], 1.0, 1e-14);
  EXPECT_DOUBLE_EQ(G.A0, 0.25);
  EXPECT_STREQ(G.name, "G");
}

TEST(GFromG0AndSigmaPoles, GridRefusalsAndCopies) {
  const ListOfPoles G0 = GSigmaTestList({0.1, 0.4}, {0.5, 0.5}, 0.0), Sigma = GSigmaTestList({0.2}, {0.1}, 0.0);
  ListOfPoles G;
  EXPECT_EQ(GListListListRepresentationOnGrid(&G0, &Sigma, nullptr, 0, &G), 1);
  // A G0 without poles is copied before the grid is looked at.
  const ListOfPoles empty = GSigmaTestList({}, {}, 0.7);
  ListOfPoles copy;
  EXPECT_EQ(GListListListRepresentationOnGrid(&empty, &Sigma, nullptr, 0, &copy), 0);
  EXPECT_EQ(copy.N, 0u);
  EXPECT_DOUBLE_EQ(copy.A0, 0.7);
  const BlockListOfPoles B0 = GSigmaTestBlockList(2, 2), BS = GSigmaTestBlockList(2, 1);
  BlockListOfPoles BG;
  EXPECT_EQ(BlockGListListListRepresentationOnGrid(&B0, &BS, nullptr, 0, &BG), 1);
}

// The star of a self-energy: its impurity self-energy A[1] + sum_k B[k+1] (z - A[k+2])^-1 B[k+1]
// is Sigma, so with B[0] = 1 and A[0] = 0 the star is 1/(z - Sigma(z)).
TEST(GFromG0AndSigmaPoles, SelfEnergyStarHasSigmaAsImpuritySelfEnergy) {
  BlockListOfPoles Sigma = GSigmaTestBlockList(2, 2);
  double* r = Sigma.RealRecord(1);
  r[2] = r[3] = 0.1;  // an off-diagonal weight: [[0.5, 0.1], [0.1, 0.5]]
  double* A0 = Sigma.RealA0();
  A0[0] = 0.2;
  A0[3] = -0.1;
  BlockAndersonMatrixType S;
  ASSERT_EQ(BlockAndersonMatrixFromListOfPolesAsSelfEnergy(&Sigma, &S), 0);
  ASSERT_EQ(S.N, 3u);
  for (double omega : {-0.7, 0.3, 1.4}) {
    CompactMatrixType Gs, Ss;
    ASSERT_EQ(EvaluateBlockAndersonMatrix(&S, &Gs, omega, 0.2), 0);
    ASSERT_EQ(EvaluateBlockListOfPoles(&Sigma, &Ss, omega, 0.2), 0);
    // (z - Sigma) Gs = 1 with z = omega + 0.1 i.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        Complex16 sum{0, 0};
        for (int k = 0; k < 2; ++k) {
          Complex16 zs = {-Ss.C(i, k).re, -Ss.C(i, k).im};
          if (i == k) zs = {zs.re + omega, zs.im + 0.1};
          sum.re += zs.re * Gs.C(k, j).re - zs.im * Gs.C(k, j).im;
          sum.im += zs.re * Gs.C(k, j).im + zs.im * Gs.C(k, j).re;
        }
        EXPECT_NEAR(sum.re, i == j ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(sum.im, 0.0, 1e-12);
      }
  }
}

// Every handle-level route refuses a scalar with a block argument, and blocks of different sizes,
// with status 1 and the result handle untouched.
TEST(GFromG0AndSigmaRoutes, MixedKindsAndBlockSizesAreRefused) {
  ResponsefunctionType scalar, block2, block3;
  *ResponsefunctionHold<ListOfPoles>(&scalar, 'L') = GSigmaTestList({0.1}, {1.0}, 0.0);
  *ResponsefunctionHold<BlockListOfPoles>(&block2, 'L') = GSigmaTestBlockList(2, 1);
  *ResponsefunctionHold<BlockListOfPoles>(&block3, 'L') = GSigmaTestBlockList(3, 1);
  CompactVectorType grid;
  grid.N = 3;
  grid.data = {-1.0, 0.0, 1.0};
  const std::pair<const ResponsefunctionType*, const ResponsefunctionType*> pairs[] = {
      {&scalar, &block2}, {&block2, &scalar}, {&block2, &block3}};
  for (const auto& [g0, s] : pairs) {
    ResponsefunctionType R;
    EXPECT_EQ(CalculateGfromG0andSigma(g0, s, &R, 0.0), 1);
    EXPECT_EQ(CalculateGfromG0andSigmaOnGrid(g0, s, &grid, &R, 0.0), 1);
    EXPECT_EQ(ResponseFunctionAddSelfEnergyViaAndLP(g0, s, &R, 0.0, nullptr), 1);
    EXPECT_EQ(ResponseFunctionAddSelfEnergyViaAndLP(g0, s, &R, 0.0, &grid), 1);
    EXPECT_EQ(ResponseFunctionAddSelfEnergyOnGridViaG0Tri(g0, s, &grid, &R, 0.0), 1);
    EXPECT_EQ(ResponseFunctionAddSelfEnergyDenseViaTri(g0, s, &R, 0.0), 1);
    EXPECT_EQ(R.M, nullptr);
  }
  // The chain route takes block arguments only.
  ResponsefunctionType R;
  EXPECT_EQ(ResponseFunctionAddSelfEnergyOnGridViaG0Tri(&scalar, &scalar, &grid, &R, 0.0), 1);
  EXPECT_EQ(R.M, nullptr);
}

// The fixed grid NE = 4 on [0, 4]: records at -1, 0, ..., 5; a pole at 1.25 goes 3/4 to the record
// at 1 and 1/4 to the one at 2; poles at or above Emax gather in the last record at their
// trace-weighted mean energy, those below Emin in the first. Sigma = 0.
TEST(GFromG0AndSigmaPoles, FixedGridSharesAndCollects) {
  BlockListOfPoles G0 = GSigmaTestBlockList(2, 4);
  const double energies[4] = {1.25, 4.5, 5.5, -0.5};
  const double weights[4] = {1.0, 1.0, 2.0, 0.5};
  for (int i = 0; i < 4; ++i) {
    double* r = G0.RealRecord(i);
    r[0] = energies[i];
    r[1] = r[4] = weights[i];
  }
  G0.RealA0()[1] = G0.RealA0()[2] = 0.3;
  const BlockListOfPoles Sigma = GSigmaTestBlockList(2, 0);
  BlockListOfPoles G;
  ASSERT_EQ(BlockListOfPolesG0plusSigmaToGFixedEGrid(&G0, &Sigma, &G, 0.0, 4.0, 4), 0);
  ASSERT_EQ(G.N, 7u);
  ASSERT_EQ(G.QComplex, 0u);
  const double expectedE[7] = {-0.5, 0, 1, 2, 3, 4, (4 * 5.5 + 2 * 4.5) / 6};
  const double expectedW[7] = {0.5, 0, 0.75, 0.25, 0, 0, 3.0};
  for (int k = 0; k < 7; ++k) {
    EXPECT_NEAR(G.RealRecord(k)[0], expectedE[k], 1e-14) << k;
    EXPECT_NEAR(G.RealRecord(k)[1], expectedW[k], 1e-14) << k;
    EXPECT_NEAR(G.RealRecord(k)[4], expectedW[k], 1e-14) << k;
    EXPECT_NEAR(G.RealRecord(k)[2], 0.0, 1e-14) << k;
  }
  EXPECT_DOUBLE_EQ(G.RealA0()[1], 0.3);
  // Refused: different block sizes, no steps, an empty interval.
  const BlockListOfPoles S3 = GSigmaTestBlockList(3, 0);
  EXPECT_EQ(BlockListOfPolesG0plusSigmaToGFixedEGrid(&G0, &S3, &G, 0.0, 4.0, 4), 1);
  EXPECT_EQ(BlockListOfPolesG0plusSigmaToGFixedEGrid(&G0, &Sigma, &G, 0.0, 4.0, 0), 1);
  EXPECT_EQ(BlockListOfPolesG0plusSigmaToGFixedEGrid(&G0, &Sigma, &G, 4.0, 4.0, 4), 1);
}
