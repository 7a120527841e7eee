// Term filters on mode groups, the shell index helpers and the random one-particle operator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "builder_test_support.h"
#include "builders/ladder_filters.h"
#include "builders/random_operator.h"

using namespace buildertest;

// A term counts as included once one of its modes lies in a group, whereas conserving compares
// creators with annihilators inside the groups. Cr(3) An(5) against {5, 6} is included but not
// conserving, because only the annihilator falls inside. No groups or an empty term gives not
// included, yet conserving.
TEST(TermFilters, IncludedExcludedAndConserving) {
  struct Case {
    std::vector<uint16_t> term;
    ModeGroups groups;
    bool included, conserving;
  };
  const Case cases[] = {
      {{Cr(3), An(5)}, {{5, 6}}, true, false},
      {{Cr(3), An(5)}, {{3, 5}}, true, true},
      {{Cr(3), An(3)}, {{3}}, true, true},
      {{Cr(3), An(3)}, {{3}, {7}}, true, true},
      {{Cr(3), An(5)}, {}, false, true},
      {{}, {{3}}, false, true},
      {{Cr(1), An(2)}, {{3, 4}}, false, true},
  };
  for (const Case& c : cases) {
    const unsigned n = unsigned(c.term.size());
    EXPECT_EQ(isCrAnIncluded(c.term.data(), n, c.groups), c.included);
    EXPECT_EQ(isCrAnExcluded(c.term.data(), n, c.groups), !c.included);
    EXPECT_EQ(isCrAnConservesSubspaceOccupation(c.term.data(), n, c.groups), c.conserving);
  }
}

// A shell list is read at position m + l, so l = 2, m = 1 lands on entry 3. Sigma 1 and 3 pick the
// up list, 0 and -1 the down list, and |m| > l gives kNoMode.
TEST(IndexHelpers, ShellPositionsAndListMembership) {
  const ShellLists d(2, 10);
  EXPECT_EQ(lmsigmaToIndex(2, -2, 1, d.up, d.dn), d.up[0]);
  EXPECT_EQ(lmsigmaToIndex(2, -2, 0, d.up, d.dn), d.dn[0]);
  EXPECT_EQ(lmsigmaToIndex(2, 2, 3, d.up, d.dn), d.up[4]);
  EXPECT_EQ(lmsigmaToIndex(2, 1, -1, d.up, d.dn), d.dn[3]);
  EXPECT_EQ(lmsigmaToIndex(2, 3, 1, d.up, d.dn), kNoMode);
  EXPECT_EQ(lmsigmaToIndex(2, -3, 0, d.up, d.dn), kNoMode);
  const unsigned list[] = {4, 9, 2};
  EXPECT_TRUE(InvolvesOrbital(9, list, 3));
  // The 2 sits at position 2, just past the given length, so it must not be found.
  EXPECT_FALSE(InvolvesOrbital(2, list, 2));
  EXPECT_FALSE(InvolvesOrbital(4, list, 0));
}

TEST(RandomOneParticleOperator, HermitianWithTheConstantMinusN) {
  std::srand(7);
  const double first = 0.5 - std::rand() / 2147483647.0;
  // Seeding again replays the draw that gave first. The operator plus its conjugate doubles that
  // number on the diagonal.
  std::srand(7);
  Owned one;
  ASSERT_EQ(CreateRandomTwoParticleOperator(1, 0, &one.O), 0);
  EXPECT_EQ(TermCount(one.O), 2u);
  EXPECT_DOUBLE_EQ(Term(one.O, {An(0), Cr(0)}).re, 2 * first);
  EXPECT_DOUBLE_EQ(Term(one.O, {}).re, -1.0);
  for (unsigned complex : {0u, 1u}) {
    Owned O;
    ASSERT_EQ(CreateRandomTwoParticleOperator(9, complex, &O.O), 0);
    EXPECT_EQ(O.O.NFermion, 9u);
    EXPECT_EQ(O.O.NWord, 2u);
    EXPECT_EQ(O.O.l[2].N, 81u);
    EXPECT_EQ(O.O.l[2].QComplex, complex);
    EXPECT_NE(QOperatorHermitian(O.O, 1e-14), 0) << complex;
    EXPECT_DOUBLE_EQ(Term(O.O, {}).re, -9.0);
  }
  Owned big;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateRandomTwoParticleOperator(40000, 0, &big.O), 1);
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}
