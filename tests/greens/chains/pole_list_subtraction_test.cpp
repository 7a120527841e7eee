// Subtraction of pole lists and the repair of negative weights: moments exact, weights positive.
#include "greens/chains/pole_list_subtraction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"
#include "greens/chains/pole_list_algebra.h"
#include "pole_list_fixtures.h"

namespace {

// The end of the negative-weight warning, compared letter for letter, so its wording and spelling
// must stay in step with what the subtraction prints.
const char* kWarningTail =
    "You thus have one pole with negative spectral weight. That is unphysical. If the weight is small this might be "
    "numerical inacuracies. If the negative spectral weight is larger you probably have an error in your input "
    "script or in your model.\n";

}  // namespace

TEST(PoleSubtraction, WorkedCases) {
  const struct {
    const char* what;
    // A minus B gives e, w. In the last row 1.5 at 1.9 takes 0.075 from the pole at 0 and 1.425
    // from the one at 2, leaving -0.425 there. Joining that deficit to the other pole gives weight
    // 0.5 and moment 2 - 2.85 = -0.85, so the energy is -1.7, outside the original range.
    std::vector<double> ea, wa, eb, wb, e, w;
  } cases[] = {
      {"equal single poles", {0}, {1}, {0}, {1}, {0}, {0}},
      {"pole between two", {0, 2}, {1, 1}, {1}, {1}, {0, 2}, {0.5, 0.5}},
      {"deficit re-subtracted from the last pole", {0, 2}, {1, 1}, {1.9}, {1.5}, {-1.7}, {0.5}},
  };
  for (const auto& c : cases) {
    ListOfPoles A = MakePoles(c.ea, c.wa, 1.0), B = MakePoles(c.eb, c.wb, 0.25);
    std::string text = Output([&] { EXPECT_EQ(SubtractListOfPoles(&A, B), 0); });
    EXPECT_EQ(text, "") << c.what;
    // Equal single poles leave one pole of weight zero, not an empty list.
    ASSERT_EQ(A.N, c.e.size()) << c.what;
    for (unsigned i = 0; i < A.N; ++i) {
      EXPECT_NEAR(A.a[i], c.e[i], 1e-14) << c.what;
      EXPECT_NEAR(A.b[i], c.w[i], 1e-14) << c.what;
    }
    // The constants subtract too: 1 - 0.25.
    EXPECT_EQ(A.A0, 0.75);
  }
  // From an empty list: one pole with the negated weight, and the warning.
  ListOfPoles A = MakePoles({}, {}), B = MakePoles({1.5}, {0.5});
  std::string text = Output([&] { SubtractListOfPoles(&A, B); });
  ASSERT_EQ(A.N, 1u);
  EXPECT_EQ(A.b[0], -0.5);
  // Checks the moment, -(1.5 * 0.5) = -0.75, so the negated pole must sit at a positive energy.
  EXPECT_NEAR(A.a[0] * A.b[0], -0.75, 1e-15);
  EXPECT_EQ(text, "WARNING: SubtractListOfPoles returned with A->b[0]=-5.00000000000000000E-01 and A->N=1\n" +
                      std::string(kWarningTail));
  // Two empty lists: only the constants.
  ListOfPoles E = MakePoles({}, {}, 2.0), F = MakePoles({}, {}, 0.5);
  SubtractListOfPoles(&E, F);
  EXPECT_EQ(E.N, 0u);
  EXPECT_EQ(E.A0, 1.5);
}

TEST(PoleSubtraction, MomentsOfTheDifferenceAreExact) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    ListOfPoles A = RandomPoles(200, seed), B = RandomPoles(150, seed + 100);
    // B carries half of A's weight: A - B stays physical.
    ScaleListOfPoles(&B, 0.5 * Moments(A).weight / Moments(B).weight);
    // Has to follow the scaling, which changes the weights of B in place.
    const PoleMoments ma = Moments(A), mb = Moments(B);
    ListOfPoles D;
    // The subtraction overwrites its first argument, so it works on a copy.
    ListOfPolesCopy(&D, A);
    // An empty text means that the negative-weight warning did not fire.
    EXPECT_EQ(Output([&] { SubtractListOfPoles(&D, B); }), "") << seed;
    EXPECT_TRUE(Sorted(D));
    EXPECT_NEAR(Moments(D).weight, ma.weight - mb.weight, 1e-12 * ma.weight);
    // Measured against the weight, because the first moment may be close to zero.
    EXPECT_NEAR(Moments(D).first, ma.first - mb.first, 1e-12 * ma.weight);
    for (unsigned i = 0; i < D.N; ++i) EXPECT_GT(D.b[i], 0.0);
    // Adding B back restores the moments of A.
    ASSERT_EQ(AddListOfPoles(&D, B), 0);
    EXPECT_NEAR(Moments(D).weight, ma.weight, 1e-12 * ma.weight);
    EXPECT_NEAR(Moments(D).first, ma.first, 1e-12 * ma.weight);
  }
  // A - A: no weight left and no warning, also when A is passed as its own B.
  ListOfPoles A = RandomPoles(80, 9), C;
  ListOfPolesCopy(&C, A);
  EXPECT_EQ(Output([&] { SubtractListOfPoles(&A, C); }), "");
  EXPECT_NEAR(Moments(A).weight, 0.0, 1e-13);
  ListOfPoles S = RandomPoles(80, 9);
  // The list being changed is also the one being read, so the result must not depend on B staying
  // constant during the call.
  EXPECT_EQ(Output([&] { SubtractListOfPoles(&S, S); }), "");
  EXPECT_NEAR(Moments(S).weight, 0.0, 1e-13);
  EXPECT_NEAR(Moments(S).first, 0.0, 1e-13);
}

TEST(NegativeWeightRepair, SpreadsOntoNeighboursOnTheSameSide) {
  const struct {
    const char* what;
    // In the third row the -1 at -3 asks 0.5 of each neighbour, but the pole at -2 has just 0.25.
    // Both give 0.25, and the remaining 0.5 is shared with the pole at -1 by distance: 1/3 from
    // the outer one and 1/6 from the inner. That leaves 0.75 - 1/3 = 5/12 and 2 - 1/6 = 11/6.
    std::vector<double> e, w, expected;
    double mu;
  } cases[] = {
      {"valence", {-3, -2, -1}, {1, -0.5, 1}, {0.75, 0, 0.75}, 0},
      {"conduction", {1, 2, 3}, {1, -0.5, 1}, {0.75, 0, 0.75}, 0},
      {"inner pole gives up all, the next one the rest", {-4, -3, -2, -1}, {1, -1, 0.25, 2}, {5.0 / 12, 0, 0, 11.0 / 6}, 0},
      {"a pole at mu belongs to neither side", {-1, 0, 1, 2, 3}, {1, -0.5, 1, -0.5, 1}, {1, -0.5, 0.75, 0, 0.75}, 0},
      {"outermost and innermost stay", {-3, -2, -1}, {-1, 1, -1}, {-1, 1, -1}, 0},
      // The negative pole sits on its outer neighbour: the weight goes there unchanged.
      {"outer neighbour at the same energy", {-3, -2, -2, -1}, {1, 1, -0.5, 1}, {1, 0.5, 0, 1}, 0},
      {"same energy, inner pole negative", {-3, -2, -2, -1}, {1, 1, -0.5, -0.2}, {1, 0.5, 0, -0.2}, 0},
      {"three at one energy", {-3, -2, -2, -2, -1}, {1, 1, -0.5, 1, 1}, {1, 0.5, 0, 1, 1}, 0},
      {"conduction, same energy", {1, 2, 2, 3}, {1, -0.5, 1, 1}, {1, 0, 0.5, 1}, 0},
  };
  for (const auto& c : cases) {
    ListOfPoles L = MakePoles(c.e, c.w);
    // The repair takes mu from the list and not from an argument, so it must be set before the
    // call.
    L.mu = c.mu;
    const PoleMoments before = Moments(L);
    // The rows are written in ascending energy because the neighbours are the adjacent entries.
    MergeNegativeToNeighbourListOfPolesSorted(&L);
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(Moments(L).weight, before.weight, 1e-15);
    EXPECT_NEAR(Moments(L).first, before.first, 1e-14);
    // Repaired poles stay in place with weight zero, so the result lines up with the input index
    // by index.
    for (unsigned i = 0; i < L.N; ++i) EXPECT_NEAR(L.b[i], c.expected[i], 2e-15) << i;
  }
}
