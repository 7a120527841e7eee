// Ordering, copies, chopping and arithmetic of pole lists.
#include "greens/chains/pole_list_algebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "green_fixtures.h"
#include "greens/chains/green_evaluation.h"
#include "pole_list_fixtures.h"

// Exercises the operations that sort, copy, chop, shift, scale, add, mix, mirror, broaden and
// merge lists of poles, which work mostly in place on their first argument. Results are compared
// with exact energies and weights, with the total weight and first moment, or with the Green's
// function at probe points. Where the original is needed later, it is first copied with
// ListOfPolesCopy. Sorting has to move a weight together with its energy, and several operations
// leave the list unsorted, so the expected order is part of the checks.
TEST(PoleListOrder, SortsPairsAndKeepsWeightsWithTheirEnergies) {
  const double m1 = -1, two = 2, nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(OrderListOfPolesCompare(&m1, &two), -1);
  EXPECT_EQ(OrderListOfPolesCompare(&two, &m1), 1);
  EXPECT_EQ(OrderListOfPolesCompare(&two, &two), 0);
  EXPECT_EQ(OrderListOfPolesCompare(&nan, &two), 0);

  ListOfPoles L = MakePoles({3, -1, 2, 0}, {30, -10, 20, 0});
  OrderListOfPoles(&L);
  EXPECT_EQ(Energies(L), (std::vector<double>{-1, 0, 2, 3}));
  EXPECT_EQ(Weights(L), (std::vector<double>{-10, 0, 20, 30}));

  // The insertion sort keeps the order of equal energies.
  ListOfPoles M = MakePoles({2, 1, 2, 1, 0}, {1, 2, 3, 4, 5});
  OrderListOfPolesOld(&M);
  EXPECT_EQ(Energies(M), (std::vector<double>{0, 1, 1, 2, 2}));
  EXPECT_EQ(Weights(M), (std::vector<double>{5, 2, 4, 1, 3}));

  // With 500 random poles the sorted energies alone would not show weights attached to the wrong
  // energy; the first moment would change.
  ListOfPoles R = RandomPoles(500, 7);
  const PoleMoments before = Moments(R);
  OrderListOfPoles(&R);
  EXPECT_TRUE(Sorted(R));
  EXPECT_NEAR(Moments(R).first, before.first, 1e-12);
}

TEST(PoleListCopy, CopiesEverythingAndCopyingIntoItselfChangesNothing) {
  ListOfPoles in = MakePoles({1, 2}, {0.5, 0.25}, 3.0);
  in.mu = 1.5;
  SetGreensName(in.name, "bath");
  ListOfPoles out;
  ASSERT_EQ(ListOfPolesCopy(&out, in), 0);
  EXPECT_EQ(Energies(out), Energies(in));
  EXPECT_EQ(Weights(out), Weights(in));
  EXPECT_EQ(out.A0, 3.0);
  EXPECT_EQ(out.mu, 1.5);
  EXPECT_STREQ(out.name, "bath");
  // Source and destination are one object here, so the copy must not clear or resize the
  // destination before reading it.
  ASSERT_EQ(ListOfPolesCopy(&in, in), 0);
  EXPECT_EQ(Weights(in), (std::vector<double>{0.5, 0.25}));
}

TEST(PoleListChop, SignedThresholdAndRemovalInOrder) {
  ListOfPoles L = MakePoles({0, 1, 2, 3}, {-0.3, 1e-9, 1e-12, 1}, 1e-11);
  // The threshold compares the signed value, not the magnitude: -0.3 is chopped although it is
  // large, 1e-9 stays, and the constant 1e-11 is chopped too.
  ListOfPoleChop(&L, 1e-10);
  EXPECT_EQ(Weights(L), (std::vector<double>{0, 1e-9, 0, 1}));
  EXPECT_EQ(L.A0, 0.0);

  ListOfPoles R = MakePoles({5, 1, 3}, {1, 1e-12, 2}, 0.5);
  ListOfPoles C;
  // The pole at 1 with weight 1e-12 is removed and the others close up in their old order, without
  // sorting. Readers of the result must go by N, not by the length of the arrays.
  ASSERT_EQ(ListOfPoleCopyChopReduceDimension(R, &C, 1e-10), 0);
  EXPECT_EQ(Energies(C), (std::vector<double>{5, 3}));
  EXPECT_EQ(Weights(C), (std::vector<double>{1, 2}));
  EXPECT_EQ(C.A0, 0.5);
  EXPECT_EQ(C.a.size(), 3u);  // N dropped, the arrays kept their length
  EXPECT_EQ(R.N, 3u);         // the source is untouched
}

TEST(PoleListShift, ShiftsAndFirstMoment) {
  const struct {
    std::vector<double> e, w, expected;
    double m;
  } cases[] = {{{1, 3}, {0.5, 0.5}, {-1, 1}, 2}, {{1}, {2}, {-1}, 2}};
  for (const auto& c : cases) {
    ListOfPoles L = MakePoles(c.e, c.w);
    SetGreensName(L.name, "G");
    std::string text = Output([&] { EXPECT_EQ(ShiftListOfPolesToMakeFirstMomentZero(&L), 0); });
    EXPECT_EQ(Energies(L), c.expected);
    char line[200];
    std::snprintf(line, sizeof line, "List of poles G shifted by the first moment %22.15E\n", c.m);
    EXPECT_EQ(text, line);
  }
  ListOfPoles L = MakePoles({1, 2}, {1, 1}, 7);
  L.mu = 0.5;
  // Only the energies move; the constant and mu do not follow the shift.
  ShiftListOfPoles(&L, -0.5);
  EXPECT_EQ(Energies(L), (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(L.A0, 7.0);
  EXPECT_EQ(L.mu, 0.5);
}

TEST(PoleListNorm, ScaleNormaliseAndNegativeWeights) {
  ListOfPoles L = MakePoles({0, 1, 2}, {1, -0.5, 3}, 2);
  // The norm is the signed sum 1 - 0.5 + 3 = 3.5. The constant 2 does not count, and scaling
  // leaves it alone as well.
  EXPECT_EQ(CalcNormListOfPoles(&L), 3.5);
  ScaleListOfPoles(&L, 2);
  EXPECT_EQ(Weights(L), (std::vector<double>{2, -1, 6}));
  EXPECT_EQ(L.A0, 2.0);
  NormalizeListOfPoles(&L);
  EXPECT_NEAR(CalcNormListOfPoles(&L), 1.0, 1e-15);
  SetNegativeToZeroListOfPoles(&L);
  EXPECT_EQ(L.b[1], 0.0);

  // Weights 1 and -1 sum to zero, so there is no norm to divide by; the expected result is zero
  // weights rather than infinities.
  ListOfPoles Z = MakePoles({0, 1}, {1, -1});
  NormalizeListOfPoles(&Z);
  EXPECT_EQ(Weights(Z), (std::vector<double>{0, 0}));
  ListOfPoles E = MakePoles({}, {});
  EXPECT_EQ(CalcNormListOfPoles(&E), 0.0);
}

TEST(PoleListSums, AddMixAndMirrorKeepTheGreensFunctions) {
  ListOfPoles A = MakePoles({-1, 0.5}, {0.3, 0.7}, 0.25);
  ListOfPoles B = MakePoles({2, -0.2, 1}, {0.1, 0.4, 0.5}, -1);
  A.mu = 0.1;
  B.mu = 0.9;
  ListOfPoles S;
  ListOfPolesCopy(&S, A);
  // The poles of B are appended behind those of A, unsorted and not merged. The constants add,
  // 0.25 - 1 = -0.75, but mu stays that of the target.
  ASSERT_EQ(AddListOfPoles(&S, B), 0);
  EXPECT_EQ(S.N, 5u);
  EXPECT_EQ(Energies(S), (std::vector<double>{-1, 0.5, 2, -0.2, 1}));
  EXPECT_EQ(S.A0, -0.75);
  EXPECT_EQ(S.mu, 0.1);
  for (auto [w, g] : ProbePoints()) {
    Complex16 sum = EvaluateListOfPoles(&A, w, g) + EvaluateListOfPoles(&B, w, g);
    EXPECT_LT(Distance(EvaluateListOfPoles(&S, w, g), sum), 1e-14);
  }

  // A list added to itself doubles.
  ListOfPoles D;
  ListOfPolesCopy(&D, B);
  // The list grows while it is also the source, so the original three poles must be taken once,
  // giving six.
  ASSERT_EQ(AddListOfPoles(&D, D), 0);
  EXPECT_EQ(D.N, 6u);
  EXPECT_EQ(D.A0, -2.0);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateListOfPoles(&D, w, g), EvaluateListOfPoles(&B, w, g) * 2.0), 1e-14);

  // x A + (1 - x) B, also for B = A.
  ListOfPoles M;
  ListOfPolesCopy(&M, A);
  ASSERT_EQ(MixListOfPoles(&M, B, 0.25), 0);
  EXPECT_EQ(M.N, 5u);
  // The constant becomes 0.0625 - 0.75 = -0.6875. Unlike in the plain sum, mu is mixed as well:
  // 0.025 + 0.675 = 0.7.
  EXPECT_DOUBLE_EQ(M.A0, 0.25 * 0.25 - 0.75);
  EXPECT_DOUBLE_EQ(M.mu, 0.25 * 0.1 + 0.75 * 0.9);
  for (auto [w, g] : ProbePoints()) {
    Complex16 mix = EvaluateListOfPoles(&A, w, g) * 0.25 + EvaluateListOfPoles(&B, w, g) * 0.75;
    EXPECT_LT(Distance(EvaluateListOfPoles(&M, w, g), mix), 1e-14);
  }
  ListOfPoles X;
  ListOfPolesCopy(&X, A);
  // The factors 0.3 and 0.7 add up to 1, so mixing a list with itself may change its poles but not
  // its Green's function.
  ASSERT_EQ(MixListOfPoles(&X, X, 0.3), 0);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateListOfPoles(&X, w, g), EvaluateListOfPoles(&A, w, g)), 1e-14);
  ListOfPoles K;
  ListOfPolesCopy(&K, A);
  MixListOfPoles(&K, B, 1.0);
  // At x = 1 the poles of B stay in the list with weight zero; mixing does not drop them.
  EXPECT_EQ(Weights(K), (std::vector<double>{0.3, 0.7, 0, 0, 0}));

  ListOfPoles Y = MakePoles({1}, {1});
  ASSERT_EQ(SymmetrizeListOfPoles(&Y), 0);
  EXPECT_EQ(Energies(Y), (std::vector<double>{1, -1}));
  EXPECT_EQ(Weights(Y), (std::vector<double>{0.5, 0.5}));
  ListOfPoles Z = MakePoles({1, 2}, {0.25, 0.75});
  Z.mu = 0.5;
  // Energies are mirrored as 2 mu - e, so with mu = 0.5 the poles at 1 and 2 gain images at 0 and
  // -1, and the weights are halved to keep the total.
  SymmetrizeListOfPoles(&Z);
  EXPECT_EQ(Energies(Z), (std::vector<double>{1, 2, 0, -1}));
  EXPECT_NEAR(Moments(Z).first, 0.5, 1e-15);  // the mirror image is centred on mu
}

TEST(PoleListGaussian, CloudKeepsWeightAndFirstMoment) {
  ListOfPoles L = MakePoles({0}, {1});
  // With n = 1 the pole becomes 2n + 1 = 3 poles, the outer ones 1.5 widths away at 0.3. A
  // Gaussian of full width 0.2 has fallen there to 2^(-4 x 1.5^2) = 2^-9 of its peak, so the
  // weights are 512/514 and twice 1/514.
  ASSERT_EQ(GaussianBroadenListOfPoles(&L, 0.2, 1), 0);
  ASSERT_EQ(L.N, 3u);
  EXPECT_EQ(L.a[0], 0.0);
  EXPECT_NEAR(L.a[1], -0.3, 1e-15);
  EXPECT_NEAR(L.a[2], 0.3, 1e-15);
  EXPECT_EQ(L.b[1], L.b[2]);
  EXPECT_NEAR(L.b[0] + 2 * L.b[1], 1.0, 1e-15);
  EXPECT_NEAR(L.b[1] / L.b[0], std::ldexp(1.0, -9), 1e-15);

  ListOfPoles R = RandomPoles(40, 3);
  const PoleMoments before = Moments(R);
  ASSERT_EQ(GaussianBroadenListOfPoles(&R, 0.05, 4), 0);
  EXPECT_EQ(R.N, 9u * 40u);
  EXPECT_NEAR(Moments(R).weight, before.weight, 1e-13);
  EXPECT_NEAR(Moments(R).first, before.first, 1e-13);

  // No step (n = 0) or no width: refused, the list as it was.
  const struct {
    double fwhm;
    unsigned n;
  } refused[] = {{0.1, 0}, {0.0, 2}, {-0.1, 2}, {std::nan(""), 2}};
  // The NaN width needs its own case because a test for fwhm <= 0 alone would let it pass.
  for (auto r : refused) {
    ListOfPoles P = MakePoles({0, 1}, {0.5, 0.5});
    std::string text = Output([&] { EXPECT_EQ(GaussianBroadenListOfPoles(&P, r.fwhm, r.n), 1); });
    EXPECT_NE(text.find("Error in GaussianBroadenListOfPoles"), std::string::npos);
    EXPECT_EQ(Energies(P), (std::vector<double>{0, 1}));
    EXPECT_EQ(Weights(P), (std::vector<double>{0.5, 0.5}));
  }
}

TEST(PoleListInterval, WindowBecomesOnePoleAtItsCentre) {
  ListOfPoles L = MakePoles({3, 0.5, -2, 1, 0}, {1, 2, 1, 1, 1});
  // Both window ends are inclusive: the poles at 0, 0.5 and 1 merge to weight 4 at (0 + 2 x 0.5 +
  // 1) / 4 = 0.5, and the list comes back sorted.
  MergeListOfPolesInInterval(&L, 0, 1);
  EXPECT_EQ(Energies(L), (std::vector<double>{-2, 0.5, 3}));
  EXPECT_EQ(Weights(L), (std::vector<double>{1, 4, 1}));

  // Empty window, one pole in the window: only sorted.
  for (auto [lo, hi] : {std::pair{10.0, 11.0}, std::pair{0.9, 1.1}}) {
    ListOfPoles M = MakePoles({1, -1, 2}, {1, 2, 3});
    MergeListOfPolesInInterval(&M, lo, hi);
    EXPECT_EQ(Energies(M), (std::vector<double>{-1, 1, 2}));
    EXPECT_EQ(Weights(M), (std::vector<double>{2, 1, 3}));
  }
  // Weights that cancel leave the energy where it was.
  ListOfPoles C = MakePoles({0, 1}, {1, -1});
  // The total weight is zero, so no weighted mean exists. One pole of weight zero remains, at the
  // energy 0 of the first.
  MergeListOfPolesInInterval(&C, -1, 2);
  ASSERT_EQ(C.N, 1u);
  EXPECT_EQ(C.a[0], 0.0);
  EXPECT_EQ(C.b[0], 0.0);
}
