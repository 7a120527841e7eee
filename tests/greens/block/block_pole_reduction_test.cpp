// Reduction of the number of block poles, repair of negative weight and subtraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "block_pole_fixtures.h"
#include "greens/block/block_pole_lists.h"

TEST(ReduceBlockPoles, OneCountCases) {
  struct Case {
    std::vector<double> E, t;
    double mu;
    unsigned n;
    std::vector<double> energies, traces;
  } cases[] = {
      // Middle pole smallest, mu above all: 3/4 to the pole at 0, 1/4 to the pole at 4.
      {{4.0, 0.0, 1.0}, {1, 1, 0.4}, 10.0, 2, {0.0, 4.0}, {1.3, 1.1}},
      // Two poles to one: the smaller merges at the trace-weighted mean.
      {{0.0, 2.0}, {3, 1}, 10.0, 1, {0.5}, {4}},
      // Equal traces: the lower one merges into the upper one.
      {{0.0, 2.0}, {1, 1}, 10.0, 1, {1.0}, {2}},
      // Traces summing to nothing: the midpoint.
      {{0.0, 2.0}, {0, 0}, 10.0, 1, {1.0}, {0}},
      // The last pole below mu goes down, never across mu.
      {{-2.0, -1.0, 1.0, 2.0}, {1, 0.1, 1, 1}, 0.0, 3, {-2.0 + 0.1 / 1.1, 1.0, 2.0}, {1.1, 1, 1}},
      // The first pole above mu goes up.
      {{-2.0, -1.0, 1.0, 2.0}, {1, 1, 0.1, 1}, 0.0, 3, {-2.0, -1.0, 2.0 - 0.1 / 1.1}, {1, 1, 1.1}},
      // Nothing to do: unsorted and untouched.
      {{3.0, 1.0}, {1, 1}, 0.0, 2, {3.0, 1.0}, {1, 1}},
  };
  for (const Case& c : cases) {
    for (int complex = 0; complex < 2; ++complex) {
      std::vector<Block> w;
      for (double t : c.t) w.push_back(Diag({t / 2, t / 2}));
      BlockListOfPoles L = RealList(2, c.E, w, {1, 2, 3, 4});
      if (complex) MakeRealBlockListOfPolesComplex(&L);
      L.mu = c.mu;
      const Complex16 total = TotalWeight(L, 0, 0);
      ASSERT_EQ(ReduceBlockListOfPoles(&L, c.n), 0);
      ASSERT_EQ(L.N, c.energies.size());
      for (size_t i = 0; i < L.N; ++i) {
        EXPECT_NEAR(L.Energy(i), c.energies[i], 1e-14) << i;
        EXPECT_NEAR(2 * W(L, i, 0, 0).re, c.traces[i], 1e-14) << i;
      }
      EXPECT_NEAR(TotalWeight(L, 0, 0).re, total.re, 1e-14);
      EXPECT_EQ(A0(L, 1, 0).re, 3.0);
      EXPECT_EQ(L.Poles.size(), L.ElementCount() * (complex ? 2 : 1));  // shrunk
    }
  }
  BlockListOfPoles L = RealList(1, {1.0}, {{1.0}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReduceBlockListOfPoles(&L, 0u), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reducing a list of poles to zero poles does not make sence\n");
}

TEST(ReduceBlockPoles, ConservesWeightAndMomentOfRandomLists) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const uint32_t B = 3;
  std::vector<double> E;
  std::vector<Block> w;
  for (int i = 0; i < 200; ++i) {
    E.push_back(10.0 * u(rng) - 5.0);
    Block b(B * B, 0.0);
    for (uint32_t k = 0; k < B; ++k) b[k * B + k] = u(rng);
    b[1] = b[3] = 0.1 * u(rng);
    w.push_back(b);
  }
  BlockListOfPoles L = RealList(B, E, w);
  L.mu = 100.0;  // all on one side: every split and merge keeps the trace-weighted first moment
  Complex16 total[9];
  for (int k = 0; k < 9; ++k) total[k] = TotalWeight(L, k / 3, k % 3);
  const double moment = TraceMoment(L);
  ASSERT_EQ(ReduceBlockListOfPoles(&L, 20u), 0);
  EXPECT_NEAR(TraceMoment(L), moment, 1e-11);
  EXPECT_EQ(L.N, 20u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(TotalWeight(L, k / 3, k % 3).re, total[k].re, 1e-12);
  for (size_t i = 1; i < L.N; ++i) EXPECT_LE(L.Energy(i - 1), L.Energy(i));
}

TEST(ReduceBlockPoles, TwoCountsSplitAtMu) {
  BlockListOfPoles L =
      RealList(1, {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0, 4.0}, {{1}, {2}, {3}, {4}, {5}, {6}, {7}}, {0.5});
  std::strcpy(L.name, "L");
  L.mu = 0.0;
  ASSERT_EQ(ReduceBlockListOfPoles(&L, 2u, 3u), 0);
  ASSERT_EQ(L.N, 5u);
  EXPECT_LE(L.Energy(0), 0.0);
  EXPECT_LE(L.Energy(1), 0.0);
  for (size_t i = 2; i < 5; ++i) EXPECT_GE(L.Energy(i), 0.0);
  EXPECT_NEAR(TotalWeight(L, 0, 0).re, 28.0, 1e-13);
  EXPECT_NEAR(W(L, 0, 0, 0).re + W(L, 1, 0, 0).re, 6.0, 1e-13);
  EXPECT_EQ(A0(L, 0, 0).re, 0.5);  // once, not doubled
  EXPECT_STREQ(L.name, "L");
  EXPECT_EQ(L.mu, 0.0);

  // A count of 0 is refused and leaves the list as it was.
  BlockListOfPoles M = RealList(1, {-1.0, 1.0}, {{1}, {1}}, {0.5});
  const std::vector<double> before = M.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReduceBlockListOfPoles(&M, 0u, 1u), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reducing a list of poles to zero poles does not make sence\n");
  EXPECT_EQ(M.Poles, before);
  EXPECT_EQ(M.N, 2u);
}

TEST(PhysicalBlockPoles, RepairCases) {
  struct Case {
    std::vector<double> E;
    std::vector<Block> w;
    std::vector<double> energies;
    std::vector<Block> expect;
    std::string warning;  // the start of the printed text, or empty
  } cases[] = {
      {{-2, -1}, {Diag({1, 1}), Diag({-0.5, 1})}, {-2, -1}, {Diag({0.5, 1}), Diag({0, 1})}, ""},
      {{-2, -1},
       {Diag({1, 0}), Diag({1, -0.5})},
       {-2, -1},
       {Diag({1, 0}), Diag({1, 0})},
       "\n\n WARNING: Found block list of poles L with negative spectral weight (-5.000000e-01) below the chemical "
       "potential. Negative spectral weight is unphysical, if the weight is small that might be numerics, if the "
       "weight is large there is probably an error in your physical model. I tried to move"},
      {{-2, -1},
       {Diag({1, 0}), Diag({0, -0.5})},
       {-2},
       {Diag({1, 0})},
       "\n\n WARNING: Found block list of poles L with negative spectral weight (-5.000000e-01) below the chemical "
       "potential. Negative spectral weight is unphysical, if the weight is small that might be numerics, if the "
       "weight is large there is probably an error in your physical model. There is only one pole below"},
      // Mirror images above mu.
      {{1, 2}, {Diag({-0.5, 1}), Diag({1, 1})}, {1, 2}, {Diag({0, 1}), Diag({0.5, 1})}, ""},
      {{1, 2},
       {Diag({0, -0.5}), Diag({1, 0})},
       {2},
       {Diag({1, 0})},
       "\n\n WARNING: Found block list of poles L with negative spectral weight (-5.000000e-01) above the chemical "
       "potential."},
      // Zero weights go without a word; two poles at mu become one.
      {{-1, 0, 0, 1}, {Diag({0, 0}), Diag({1, 0}), Diag({0, 1}), Diag({1, 1})}, {0, 1}, {Diag({1, 1}), Diag({1, 1})}, ""},
      {{0}, {Diag({0, 0})}, {}, {}, "\n\n WARNING: Found block list of poles L with only one pole and negative spectral weight (0.000000e+00)."},
      {{0.5}, {Diag({2, -1})}, {0.5}, {Diag({2, 0})}, "\n\n WARNING: Found block list of poles L with only one pole"},
      // Three poles below mu: the negative part is split towards the outer pole and mu.
      {{-3, -2, -1}, {Diag({1, 1}), Diag({1, -0.25}), Diag({1, 1})}, {-3, -2, -1}, {Diag({1, 0.875}), Diag({1, 0}), Diag({1, 0.875})}, ""},
  };
  for (const Case& c : cases) {
    BlockListOfPoles L = RealList(2, c.E, c.w, {3, 0, 0, 3});
    std::strcpy(L.name, "L");
    Block before = {0, 0, 0, 0};
    for (const Block& b : c.w)
      for (int k = 0; k < 4; ++k) before[k] += b[k];
    testing::internal::CaptureStdout();
    ASSERT_EQ(MakeBlockListOfPolesPhysical(&L), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.warning.empty())
      EXPECT_EQ(out, "") << c.E[0];
    else
      EXPECT_EQ(out.rfind(c.warning, 0), 0u) << out;
    ASSERT_EQ(L.N, c.energies.size()) << c.E[0];
    for (size_t i = 0; i < L.N; ++i) {
      EXPECT_EQ(L.Energy(i), c.energies[i]);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(RealWeight(L, i)[k], c.expect[i][k], 1e-14) << i << " " << k;
    }
    EXPECT_EQ(A0(L, 1, 1).re, 3.0);
    if (c.warning.empty() && !c.expect.empty()) {  // silent repairs keep the total weight
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(TotalWeight(L, k / 2, k % 2).re, before[k], 1e-14);
    }
  }
}

TEST(PhysicalBlockPoles, NeverMovesWeightAcrossMu) {
  // Negative weight just below mu with a large pole just above: it stays on its side.
  BlockListOfPoles L = RealList(1, {-1.0, -0.5, 0.5}, {{1.0}, {-0.25}, {10.0}});
  L.mu = 0.0;
  ASSERT_EQ(MakeBlockListOfPolesPhysical(&L), 0);
  ASSERT_EQ(L.N, 2u);
  EXPECT_NEAR(W(L, 0, 0, 0).re, 0.75, 1e-15);
  EXPECT_EQ(W(L, 1, 0, 0).re, 10.0);
}

TEST(SubtractBlockPoles, OnTheMeshOfA) {
  BlockListOfPoles A = RealList(2, {0.0, 1.0, 3.0}, {Diag({1, 1}), Diag({1, 1}), Diag({1, 1})}, {1, 0, 0, 1});
  // A list minus itself: nothing left but the (zero) constant block.
  BlockListOfPoles self = A;
  testing::internal::CaptureStdout();
  ASSERT_EQ(SubtractBlockListOfPoles(&self, &A), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(self.N, 0u);
  EXPECT_EQ(A0(self, 0, 0).re, 0.0);

  struct Case {
    double e;
    double from0, from1, from3;
  } cases[] = {
      {0.25, 0.75, 0.25, 0.0}, {0.5, 0.5, 0.5, 0.0}, {1.0, 0.0, 1.0, 0.0},
      {-4.0, 1.0, 0.0, 0.0},   {3.0, 0.0, 0.0, 1.0}, {7.0, 0.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    BlockListOfPoles D = A;
    BlockListOfPoles B = RealList(2, {c.e}, {Diag({0.4, 0.2})}, {0.5, 0, 0, 0});
    ASSERT_EQ(SubtractBlockListOfPoles(&D, &B), 0);
    ASSERT_EQ(D.N, 3u);
    EXPECT_EQ(Energies(D), (std::vector<double>{0.0, 1.0, 3.0}));
    EXPECT_NEAR(W(D, 0, 0, 0).re, 1.0 - 0.4 * c.from0, 1e-15) << c.e;
    EXPECT_NEAR(W(D, 1, 1, 1).re, 1.0 - 0.2 * c.from1, 1e-15) << c.e;
    EXPECT_NEAR(W(D, 2, 0, 0).re, 1.0 - 0.4 * c.from3, 1e-15) << c.e;
    EXPECT_EQ(A0(D, 0, 0).re, 0.5);
  }

  // A real A minus a complex B is complex.
  BlockListOfPoles D = A;
  BlockListOfPoles C = ComplexList(2, {0.5}, {Diag({0.1, 0.1})}, {{0, 0.05, -0.05, 0}});
  ASSERT_EQ(SubtractBlockListOfPoles(&D, &C), 0);
  EXPECT_EQ(D.QComplex, 1u);
  EXPECT_NEAR(W(D, 0, 0, 1).im, -0.025, 1e-15);

  BlockListOfPoles three = RealList(3, {0.0}, {Diag({1, 1, 1})});
  const std::vector<double> before = A.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SubtractBlockListOfPoles(&A, &three), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tried to subtract two BlockListOfPoles with different matrix sizes 2 and 3\n"
            "Error in SubtractBlockListOfPoles\n");
  EXPECT_EQ(A.Poles, before);
}

TEST(SubtractBlockPoles, FromEmptyAndSinglePoleLists) {
  BlockListOfPoles empty = RealList(1, {}, {}, {2.0});
  BlockListOfPoles B = RealList(1, {1.0, 3.0}, {{1.0}, {3.0}}, {0.5});
  ASSERT_EQ(SubtractBlockListOfPoles(&empty, &B), 0);
  ASSERT_EQ(empty.N, 1u);
  EXPECT_NEAR(empty.Energy(0), 2.5, 1e-15);  // trace-weighted mean of B
  EXPECT_EQ(W(empty, 0, 0, 0).re, -4.0);     // no repair of a single pole
  EXPECT_EQ(A0(empty, 0, 0).re, 1.5);

  BlockListOfPoles both = RealList(1, {}, {}, {2.0});
  BlockListOfPoles none = RealList(1, {}, {}, {0.5});
  ASSERT_EQ(SubtractBlockListOfPoles(&both, &none), 0);
  EXPECT_EQ(both.N, 0u);
  EXPECT_EQ(A0(both, 0, 0).re, 1.5);
}

TEST(PhysicalBlockPoles, ComplexWeightsEndPositiveWithTheSameSum) {
  // Below mu: a Hermitian complex weight with eigenvalues 2.5 and 3.5 outside, and one with a
  // negative eigenvalue inside; the negative part moves outward and the sum stays.
  BlockListOfPoles L = ComplexList(2, {-2.0, -1.0, 1.0}, {Diag({3, 3}), {0.25, 0.5, 0.5, -0.5}, Diag({1, 2})},
                                   {{0, 0.5, -0.5, 0}, {0, 0.25, -0.25, 0}, {0, 0, 0, 0}});
  Complex16 before[4];
  for (int k = 0; k < 4; ++k) before[k] = TotalWeight(L, k / 2, k % 2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(MakeBlockListOfPolesPhysical(&L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(L.N, 3u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(Cabs(TotalWeight(L, k / 2, k % 2) - before[k]), 0.0, 1e-14);
  for (size_t i = 0; i < L.N; ++i) {
    // A Hermitian 2 x 2 block is positive semidefinite when its trace and determinant are >= 0.
    const Complex16 det = W(L, i, 0, 0) * W(L, i, 1, 1) - W(L, i, 0, 1) * W(L, i, 1, 0);
    EXPECT_GE(W(L, i, 0, 0).re + W(L, i, 1, 1).re, 0.0);
    EXPECT_GE(det.re, -1e-14) << i;
    EXPECT_NEAR(Cabs(W(L, i, 0, 1) - Conjugate(W(L, i, 1, 0))), 0.0, 1e-15);
  }
  EXPECT_EQ(RealWeight(L, 2), Diag({1, 2}));  // nothing crosses mu
}
