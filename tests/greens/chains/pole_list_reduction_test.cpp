// Reductions of pole lists, stars and chains: moments kept, no weight across mu where promised,
// and the worked cases of the merge, split and binning rules.
#include "greens/chains/pole_list_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "green_fixtures.h"
#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/green_evaluation.h"
#include "greens/chains/pole_list_algebra.h"
#include "pole_list_fixtures.h"

namespace {

// Every merging variant as a function of (list, target) on a weight list.
struct Variant {
  // Shown in the failure trace, which is how a failing variant is told from the others in the
  // shared loop.
  const char* name;
  // Wraps functions with different signatures, some needing mu or two targets, so that one test
  // body can drive them.
  std::function<void(ListOfPoles*, unsigned)> reduce;
  // True where the weight below kMu must survive the reduction too; the shared test checks that
  // sum just for these.
  bool fermi;
};

// Off centre in the random range [-1, 1], so poles lie on both sides and a variant that split at
// zero instead of mu would move weight across it.
const double kMu = 0.1;

// Builds the table for the shared moment test. The two-number entry passes n/2 and n - n/2, which
// add up to n even when n is odd (7 gives 3 and 4), so the common check on N holds for it as well.
std::vector<Variant> WeightVariants() {
  return {
      {"Number", [](ListOfPoles* L, unsigned n) { ReduceListOfPolesNumber(L, n); }, false},
      {"Moment", [](ListOfPoles* L, unsigned n) { ReduceListOfPolesMoment(L, n); }, false},
      {"NumberFermi", [](ListOfPoles* L, unsigned n) { ReduceListOfPolesNumberFermi(L, n, kMu); }, true},
      {"NumberFermi two numbers",
       [](ListOfPoles* L, unsigned n) { EXPECT_EQ(ReduceListOfPolesNumberFermi(L, n / 2, n - n / 2, kMu), 0); },
       true},
      // The amplitude forms, on square roots and squared back.
      {"SqrtNumber",
       [](ListOfPoles* L, unsigned n) {
         // The random weights lie in (0, 1], so the root is real.
         for (unsigned i = 0; i < L->N; ++i) L->b[i] = std::sqrt(L->b[i]);
         ReduceSqrtListOfPolesNumber(L, n);
         // Runs over the reduced N, squaring just the poles that are still in use.
         for (unsigned i = 0; i < L->N; ++i) L->b[i] *= L->b[i];
       },
       false},
      {"SqrtMoment",
       [](ListOfPoles* L, unsigned n) {
         for (unsigned i = 0; i < L->N; ++i) L->b[i] = std::sqrt(L->b[i]);
         ReduceSqrtListOfPolesMoment(L, n);
         for (unsigned i = 0; i < L->N; ++i) L->b[i] *= L->b[i];
       },
       false},
      {"SqrtNumberFermi",
       [](ListOfPoles* L, unsigned n) {
         // The side is decided by energy, so kMu is passed unchanged although the weights have
         // become amplitudes.
         for (unsigned i = 0; i < L->N; ++i) L->b[i] = std::sqrt(L->b[i]);
         ReduceSqrtListOfPolesNumberFermi(L, n, kMu);
         for (unsigned i = 0; i < L->N; ++i) L->b[i] *= L->b[i];
       },
       true},
  };
}

}  // namespace

TEST(PoleReduction, EveryVariantKeepsWeightAndFirstMoment) {
  for (const Variant& v : WeightVariants())
    for (unsigned seed : {1u, 2u, 3u})
      for (unsigned n : {40u, 7u, 2u}) {
        // A fresh list per combination, since the reduction overwrites it; the fixed seed gives
        // the variants identical input.
        ListOfPoles L = RandomPoles(300, seed);
        // A non-default constant, to show that merging poles leaves it alone.
        L.A0 = 0.75;
        const PoleMoments before = Moments(L);
        const double below = WeightBelow(L, kMu);
        v.reduce(&L, n);
        SCOPED_TRACE(std::string(v.name) + " seed " + std::to_string(seed) + " n " + std::to_string(n));
        EXPECT_EQ(L.N, n);
        // The arrays keep their length of 300 and N alone marks the poles in use. Code that reads
        // the result must stop at N, as the helpers do.
        EXPECT_EQ(L.a.size(), 300u);
        EXPECT_EQ(L.A0, 0.75);
        EXPECT_TRUE(Sorted(L));
        EXPECT_NEAR(Moments(L).weight, before.weight, 1e-13 * before.weight);
        // Scaled by the weight and not by the moment itself, which can cancel to nearly zero for
        // energies on both sides of zero.
        EXPECT_NEAR(Moments(L).first, before.first, 1e-13 * before.weight);
        if (v.fermi) {
          EXPECT_NEAR(WeightBelow(L, kMu), below, 1e-13 * before.weight);
        }
      }
}

TEST(PoleReduction, AmplitudeFormsAreTheSquareRootsOfTheWeightForms) {
  const struct {
    void (*weights)(ListOfPoles*, unsigned);
    void (*amplitudes)(ListOfPoles*, unsigned);
  } pairs[] = {{ReduceListOfPolesNumber, ReduceSqrtListOfPolesNumber},
               {ReduceListOfPolesMoment, ReduceSqrtListOfPolesMoment}};
  for (auto p : pairs) {
    ListOfPoles W = RandomPoles(120, 11), A;
    // The copy is taken before either reduction, so both forms start from the same poles.
    ListOfPolesCopy(&A, W);
    for (unsigned i = 0; i < A.N; ++i) A.b[i] = std::sqrt(A.b[i]);
    p.weights(&W, 9);
    p.amplitudes(&A, 9);
    ASSERT_EQ(A.N, W.N);
    for (unsigned i = 0; i < W.N; ++i) {
      // Taking roots and squaring them again does not return the exact weights, so the two paths
      // agree to a tolerance and not bit for bit.
      EXPECT_NEAR(A.a[i], W.a[i], 1e-12);
      EXPECT_NEAR(A.b[i], std::sqrt(W.b[i]), 1e-12);
    }
  }
  // Amplitudes come back non-negative even when nothing is merged.
  ListOfPoles L = MakePoles({0, 1}, {-0.5, 0.25});
  // Two poles are fewer than the target 5, so nothing merges, yet -0.5 comes back as 0.5. A caller
  // loses the sign of an amplitude even then.
  ReduceSqrtListOfPolesNumberFermi(&L, 5, 0.0);
  EXPECT_EQ(Weights(L), (std::vector<double>{0.5, 0.25}));
}

TEST(PoleReduction, MiddlePoleSplitsLinearlyBetweenItsNeighbours) {
  ListOfPoles L = MakePoles({2, 0, 1}, {1, 1, 0.1});
  // The lightest pole, 0.1 at energy 1, is midway and gives 0.05 to each side. Each neighbour then
  // moves to its centre of gravity: (2*1 + 1*0.05) / 1.05 on the right and 0.05 / 1.05 on the
  // left.
  ReduceListOfPolesNumber(&L, 2);
  ASSERT_EQ(L.N, 2u);
  EXPECT_NEAR(L.a[0], 0.05 / 1.05, 1e-15);
  EXPECT_NEAR(L.a[1], 2.05 / 1.05, 1e-15);
  EXPECT_NEAR(L.b[0], 1.05, 1e-15);
  EXPECT_NEAR(L.b[1], 1.05, 1e-15);
  EXPECT_NEAR(Moments(L).first, 2.1, 1e-15);
}

TEST(PoleReduction, CoincidentEnergiesAndLostWeights) {
  // Table: energies, weights (the removed pole is the one of least weight), expected result.
  const struct {
    const char* what;
    // Input energies and weights, then the expected ones. Negative weight is discarded and not
    // merged, so that row's total rises from 2.3 to 2.5. The end poles have one neighbour and join
    // it at the centre of gravity, for example (1*1 + 0.1*2) / 1.1 = 1.2/1.1.
    std::vector<double> e, w, ee, ew;
  } cases[] = {
      {"on its right neighbour", {0, 1, std::nextafter(1.0, 2.0)}, {1, 0.1, 1}, {0, 1}, {1, 1.1}},
      {"on its left neighbour", {1, std::nextafter(1.0, 2.0), 2}, {1, 0.1, 1}, {1, 2}, {1.1, 1}},
      {"zero weight is dropped", {0, 1, 2}, {1, 0, 1}, {0, 2}, {1, 1}},
      {"negative weight is dropped first", {0, 1, 2, 3}, {1, 0.5, -0.2, 1}, {0, 1, 3}, {1, 0.5, 1}},
      {"first pole goes to the second", {0, 1, 2}, {0.1, 1, 1}, {1 / 1.1, 2}, {1.1, 1}},
      {"last pole goes to the one before", {0, 1, 2}, {1, 1, 0.1}, {0, 1.2 / 1.1}, {1, 1.1}},
  };
  for (const auto& c : cases) {
    ListOfPoles L = MakePoles(c.e, c.w);
    // The length of the expected list doubles as the target, so a new row needs no separate count.
    ReduceListOfPolesNumber(&L, unsigned(c.ee.size()));
    ASSERT_EQ(L.N, c.ee.size()) << c.what;
    for (unsigned i = 0; i < L.N; ++i) {
      EXPECT_NEAR(L.a[i], c.ee[i], 1e-15) << c.what;
      EXPECT_NEAR(L.b[i], c.ew[i], 1e-15) << c.what;
    }
  }
  // Both neighbours within the tolerance of the pole: half to each.
  const double e1 = std::nextafter(1.0, 2.0), e2 = std::nextafter(e1, 2.0);
  ListOfPoles H = MakePoles({1, e1, e2}, {1, 0.2, 2});
  ReduceListOfPolesNumber(&H, 2);
  EXPECT_EQ(Weights(H), (std::vector<double>{1.1, 2.1}));
}

TEST(PoleReduction, FermiVariantKeepsWeightOnItsSide) {
  // The lightest pole at 1 lies just above mu = 0.5: all its weight goes right.
  ListOfPoles L = MakePoles({0, 1, 2}, {1, 0.1, 1});
  // Without the limit at mu, 0.05 would go to each side. Here the left pole is untouched, hence
  // the exact checks, and the right one moves to (2*1 + 1*0.1) / 1.1.
  ReduceListOfPolesNumberFermi(&L, 2, 0.5);
  EXPECT_EQ(L.a[0], 0.0);
  EXPECT_EQ(L.b[0], 1.0);
  EXPECT_NEAR(L.a[1], 2.1 / 1.1, 1e-15);
  EXPECT_NEAR(L.b[1], 1.1, 1e-15);
  // And left when it lies just below mu.
  ListOfPoles R = MakePoles({0, 1, 2}, {1, 0.1, 1});
  ReduceListOfPolesNumberFermi(&R, 2, 1.5);
  // (0*1 + 1*0.1) / 1.1: the left pole is drawn towards 1 while the right one keeps its weight.
  EXPECT_NEAR(R.a[0], 0.1 / 1.1, 1e-15);
  EXPECT_NEAR(R.b[0], 1.1, 1e-15);
  EXPECT_EQ(R.b[1], 1.0);
}

TEST(PoleReduction, TargetsAtTheEdges) {
  // Fewer poles than the target: untouched, not even sorted.
  ListOfPoles L = MakePoles({2, 0, 1}, {1, 2, 3});
  // One list serves the three functions in turn, which works because each must leave it as it was.
  for (auto reduce : {ReduceListOfPolesNumber, ReduceListOfPolesMoment, ReduceSqrtListOfPolesMoment}) {
    reduce(&L, 4);
    EXPECT_EQ(Energies(L), (std::vector<double>{2, 0, 1}));
  }
  // Zero poles: N = 0, the arrays as they were.
  ListOfPoles Z = MakePoles({2, 0, 1}, {1, 2, 3});
  ReduceListOfPolesNumberFermi(&Z, 0, 0.5);
  EXPECT_EQ(Z.N, 0u);
  // Compares the raw array; the Energies helper would return nothing for N = 0.
  EXPECT_EQ(Z.a, (std::vector<double>{2, 0, 1}));
  // Moment to one pole: the centre of gravity.
  ListOfPoles M = MakePoles({2, 0, 1}, {1, 2, 3});
  ReduceListOfPolesMoment(&M, 1);
  ASSERT_EQ(M.N, 1u);
  // (2*1 + 0*2 + 1*3) / 6 = 5/6.
  EXPECT_NEAR(M.a[0], 5.0 / 6.0, 1e-15);
  EXPECT_EQ(M.b[0], 6.0);
  ListOfPoles C = MakePoles({2, 0}, {1, -1});
  // The weights cancel, so dividing the moment 2 by the total weight would be a division by zero.
  ReduceListOfPolesMoment(&C, 1);
  EXPECT_EQ(C.a[0], 2.0);  // no weight, no centre: the energy stays finite
  EXPECT_EQ(C.b[0], 0.0);
}

TEST(PoleReduction, TwoNumberFermiJoinsValenceAndConduction) {
  ListOfPoles L = MakePoles({-3, 2, -1, 1, -2, 3, -0.5}, {1, 1, 1, 1, 1, 1, 1}, 0.5);
  // Differs from the mu passed to the call: the stored value has to come through unchanged while
  // the argument decides the split.
  L.mu = 0.25;
  SetGreensName(L.name, "G");
  // Four unit poles lie below zero and three above. Two are kept below and one above, and their
  // moments -6.5 and 6 are preserved.
  ASSERT_EQ(ReduceListOfPolesNumberFermi(&L, 2, 1, 0.0), 0);
  ASSERT_EQ(L.N, 3u);
  EXPECT_LT(L.a[0], 0.0);
  EXPECT_LT(L.a[1], 0.0);
  EXPECT_GT(L.a[2], 0.0);
  EXPECT_EQ(L.A0, 0.5);
  EXPECT_EQ(L.mu, 0.25);
  EXPECT_STREQ(L.name, "G");
  EXPECT_NEAR(WeightBelow(L, 0.0), 4.0, 1e-14);
  EXPECT_NEAR(Moments(L).first, -6.5 + 6.0, 1e-14);

  // The arrays never shrink; nothing to reduce and a pole at mu in both parts: they grow.
  ListOfPoles G = MakePoles({-1, 0, 1, 9, 9}, {1, 1, 1, 9, 9});
  G.N = 3;
  ASSERT_EQ(ReduceListOfPolesNumberFermi(&G, 5, 5, 0.0), 0);
  EXPECT_EQ(G.a.size(), 5u);
  // The pole at zero enters both parts with half its weight, which turns three poles into four;
  // both targets of 5 are too large to trigger a merge.
  EXPECT_EQ(Energies(G), (std::vector<double>{-1, 0, 0, 1}));
  EXPECT_EQ(Weights(G), (std::vector<double>{1, 0.5, 0.5, 1}));
  // Here the arrays have room for just three poles, so the fourth forces them to grow.
  ListOfPoles H = MakePoles({-1, 0, 1}, {1, 1, 1});
  ASSERT_EQ(ReduceListOfPolesNumberFermi(&H, 5, 5, 0.0), 0);
  EXPECT_EQ(H.N, 4u);
  EXPECT_GE(H.a.size(), 4u);

  // A pole exactly at a non-zero mu is shared half and half, not lost.
  for (double mu : {0.0, 0.7, -1e-3}) {
    ListOfPoles P = MakePoles({mu - 1, mu, mu + 1, mu + 2}, {1, 0.5, 1, 1});
    ASSERT_EQ(ReduceListOfPolesNumberFermi(&P, 1, 1, mu), 0);
    ASSERT_EQ(P.N, 2u);
    // 1 from the pole below plus half of 0.5. The upper side gets 0.25 + 1 + 1 = 2.25.
    EXPECT_NEAR(P.b[0], 1.25, 1e-14) << mu;
    EXPECT_NEAR(P.b[1], 2.25, 1e-14) << mu;
    EXPECT_NEAR(Moments(P).first, 3.5 * mu + 2, 1e-14) << mu;
  }
}

TEST(PoleReduction, SoftEdgedParts) {
  ListOfPoles L = MakePoles({1, 0, -1, 0.25}, {1, 1, 1, 1}, 2);
  ListOfPoles V, C;
  ASSERT_EQ(ListOfPolesCopyVal(&V, L, 0, 0.5), 0);
  EXPECT_EQ(Energies(V), (std::vector<double>{-1, 0, 0.25}));
  // The expected weights follow a linear ramp of half-width 0.5 around zero: a unit pole at e
  // keeps 0.5 - e, so 0.5 at 0 and 0.25 at 0.25. The pole at 1 is past the ramp and drops out; the
  // upper part gets the complement.
  EXPECT_EQ(Weights(V), (std::vector<double>{1, 0.5, 0.25}));
  EXPECT_EQ(V.A0, 2.0);
  ASSERT_EQ(ListOfPolesCopyCon(&C, L, 0, 0.5), 0);
  EXPECT_EQ(Energies(C), (std::vector<double>{0, 0.25, 1}));
  EXPECT_EQ(Weights(C), (std::vector<double>{0.5, 0.75, 1}));
  // The two parts add up to the whole list.
  EXPECT_EQ(Moments(V).weight + Moments(C).weight, 4.0);
  // A negative weight on the kept side stays (only the poles cut off are removed).
  ListOfPoles N = MakePoles({-2, -1, 1}, {1, -0.25, 1});
  // The list is both destination and source, so the copy has to work in place.
  ASSERT_EQ(ListOfPolesCopyVal(&N, N, 0, 1e-3), 0);
  EXPECT_EQ(Weights(N), (std::vector<double>{1, -0.25}));
}

TEST(PoleReduction, StarBathByNumberAndMoment) {
  const struct {
    const char* name;
    // A plain function pointer; the Fermi entry is a lambda without captures, which converts to
    // one and fixes mu at 0.05.
    int (*reduce)(AndersonMatrixType*, unsigned);
  } variants[] = {{"Number", ReducePolesAndersonMatrixNumber},
                  {"Moment", ReducePolesAndersonMatrixMoment},
                  {"NumberFermi", [](AndersonMatrixType* S, unsigned N) {
                     return ReducePolesAndersonMatrixNumberFermi(S, N, 0.05);
                   }}};
  for (auto v : variants) {
    ListOfPoles bath = RandomPoles(60, 5);
    AndersonMatrixType S;
    // A size of 61 stands for 60 bath levels, stored in a[2] to a[61] with couplings b[1] to
    // b[60]. The target of 8 therefore leaves seven levels, not eight.
    S.N = 61;
    InitAndersonMatrix(&S);
    S.a[0] = 0.5;
    S.a[1] = -0.3;
    S.b[0] = 1.2;
    S.mu = 0.05;
    double W = 0, M = 0, below = 0;
    for (unsigned i = 0; i < 60; ++i) {
      S.a[i + 2] = bath.a[i];
      // The star stores amplitudes, so the root goes in, while the reference sums W, M and below
      // use the squared couplings.
      S.b[i + 1] = std::sqrt(bath.b[i]);
      W += bath.b[i];
      M += bath.b[i] * bath.a[i];
      if (bath.a[i] < 0.05) below += bath.b[i];
    }
    ASSERT_EQ(v.reduce(&S, 8), 0) << v.name;
    ASSERT_EQ(S.N, 8u);
    EXPECT_EQ(S.a[0], 0.5);
    EXPECT_EQ(S.a[1], -0.3);
    EXPECT_EQ(S.b[0], 1.2);
    double w = 0, m = 0, b = 0;
    for (unsigned k = 2; k <= 8; ++k) {
      const double v2 = S.b[k - 1] * S.b[k - 1];
      EXPECT_GE(S.b[k - 1], 0.0);
      w += v2;
      m += v2 * S.a[k];
      if (S.a[k] < 0.05) b += v2;
    }
    EXPECT_NEAR(w, W, 1e-13 * W) << v.name;
    EXPECT_NEAR(m, M, 1e-13 * W) << v.name;
    // Converted to std::string because comparing two char pointers would compare addresses and not
    // text.
    if (std::string(v.name) == "NumberFermi") {
      EXPECT_NEAR(b, below, 1e-13 * W);
    }
  }
  // Targets not below the size, and below 2.
  for (auto v : variants) {
    AndersonMatrixType S = MakeStar({0, 1, 2, 3}, {1, 0.5, 0.5});
    // A target equal to the size returns 0 with a warning, and a target of 1 returns 1. In both
    // cases N stays 3, which is why the same star can be used twice. The three variants print the
    // same function name.
    std::string text = Output([&] { EXPECT_EQ(v.reduce(&S, 3), 0); });
    EXPECT_EQ(text, "warning in ReducePolesAndersonMatrixNumber, A->N=3 and N is 3\n") << v.name;
    text = Output([&] { EXPECT_EQ(v.reduce(&S, 1), 1); });
    EXPECT_EQ(text, "Error in ReducePolesAndersonMatrixNumber N=1\n") << v.name;
    EXPECT_EQ(S.N, 3u);
  }
}

TEST(PoleReductionByWeight, SmallPolesGoToTheRightNeighbours) {
  const struct {
    const char* what;
    std::vector<double> e, w;
    double mu;
    // Unlike the reduction by number, a small pole between two others leaves their energies alone:
    // 0.05 at 2 gives two thirds to 1 and one third to 4, which keeps the moment. When a pole has
    // no partner on its side it joins across mu, as in (-0.05 + 1) / 1.05 = 0.95/1.05.
    std::vector<double> ee, ew;
    // The full expected output; an empty string requires silence, including when the single small
    // pole is lost.
    const char* notice;
  } cases[] = {
      {"lowest above mu joins the pole above", {-1, 0.5, 1}, {1, 0.05, 1}, 0, {-1, 1.025 / 1.05}, {1, 1.05}, ""},
      {"highest below mu joins the pole below", {-1, -0.5, 1}, {1, 0.05, 1}, 0, {-1.025 / 1.05, 1}, {1.05, 1}, ""},
      {"between two on one side: split", {1, 2, 4}, {1, 0.05, 1}, 0, {1, 4}, {1 + 0.1 / 3, 1 + 0.05 / 3}, ""},
      {"single small pole: nothing left", {1}, {0.05}, 0, {}, {}, ""},
      {"lowest pole crosses mu", {-1, 1, 2}, {0.05, 1, 1}, 0, {0.95 / 1.05, 2}, {1.05, 1},
       "only one pole with weight  5.000000000000000E-02 below Ef, removed pole and shifted weight true Ef\n"},
      {"highest pole crosses mu", {-2, -1, 1}, {1, 1, 0.05}, 0, {-2, -0.95 / 1.05}, {1, 1.05},
       "only one pole with weight  5.000000000000000E-02 above Ef, removed pole and shifted weight true Ef\n"},
  };
  for (const auto& c : cases) {
    ListOfPoles L = MakePoles(c.e, c.w);
    // The threshold is 0.1 in these rows, so the 0.05 poles fall under it and the unit poles do
    // not.
    std::string text = Output([&] { ReduceListOfPolesWeigth(&L, 0.1, c.mu); });
    EXPECT_EQ(text, c.notice) << c.what;
    ASSERT_EQ(L.N, c.ee.size()) << c.what;
    for (unsigned i = 0; i < L.N; ++i) {
      EXPECT_NEAR(L.a[i], c.ee[i], 1e-15) << c.what;
      EXPECT_NEAR(L.b[i], c.ew[i], 1e-15) << c.what;
    }
  }
  // Random lists: moments kept, nothing small left (the weights only grow).
  ListOfPoles R = RandomPoles(400, 9);
  const PoleMoments before = Moments(R);
  ReduceListOfPolesWeigth(&R, 0.3, 0.2);
  EXPECT_NEAR(Moments(R).weight, before.weight, 1e-13 * before.weight);
  EXPECT_NEAR(Moments(R).first, before.first, 1e-13 * before.weight);
  for (unsigned i = 0; i < R.N; ++i) EXPECT_GE(R.b[i], 0.3);
  // Weights that cancel leave a finite energy.
  ListOfPoles C = MakePoles({0, 1}, {-1, 1});
  // The weight -1 counts as small and joins the pole at 1, giving a total of zero. With mu at 5
  // both lie on one side, so no notice about crossing is involved.
  ReduceListOfPolesWeigth(&C, 0.1, 5);
  ASSERT_EQ(C.N, 1u);
  EXPECT_EQ(C.a[0], 1.0);
  EXPECT_EQ(C.b[0], 0.0);
}

TEST(PoleReductionBySpacing, BinsOfFixedWidth) {
  ListOfPoles L = MakePoles({1.2, 0, 0.4, 1.0, 0.2}, {1, 1, 1, 1, 1});
  // Bins start at the lowest pole, 0. The poles at 0, 0.2 and 0.4 average to 0.2, and the one at
  // exactly 1.0 opens the next bin, averaging with 1.2 to 1.1.
  ReduceListOfPolesSpacing(&L, 1);
  ASSERT_EQ(L.N, 2u);
  EXPECT_NEAR(L.a[0], 0.2, 1e-15);
  EXPECT_NEAR(L.a[1], 1.1, 1e-15);
  EXPECT_EQ(Weights(L), (std::vector<double>{3, 2}));
  // After a gap the bound lags behind: 5 and 5.2 stay apart.
  ListOfPoles G = MakePoles({0, 5, 5.2}, {1, 1, 1});
  ReduceListOfPolesSpacing(&G, 1);
  // Binning the last two together would give a single pole at 5.1 with weight 2.
  EXPECT_EQ(Energies(G), (std::vector<double>{0, 5, 5.2}));
  ListOfPoles E = MakePoles({}, {});
  ReduceListOfPolesSpacing(&E, 1);
  EXPECT_EQ(E.N, 0u);
}

TEST(WeakBathLevels, StarLevelsDriftTowardsTheReferenceEnergy) {
  AndersonMatrixType S = MakeStar({0.5, 0.25, -3, -2, -1}, {1, 0.01, 0.01, 1});
  // The couplings 0.01 are amplitudes, so their weights are 1e-4. Both weak levels end up in the
  // one at -1: weight 1 + 2e-4 = 1.0002, moment -1 - 3e-4 - 2e-4 = -1.0005.
  ASSERT_EQ(ReducePolesAndersonMatrix(&S, 0.1, 0), 0);
  ASSERT_EQ(S.N, 3u);
  EXPECT_EQ(S.a[0], 0.5);
  EXPECT_EQ(S.a[1], 0.25);
  EXPECT_EQ(S.b[0], 1.0);
  EXPECT_EQ(S.a[2], 0.0);  // the emptied first level stays
  EXPECT_EQ(S.b[1], 0.0);
  EXPECT_NEAR(S.a[3], -1.0005 / 1.0002, 1e-15);
  EXPECT_NEAR(S.b[2], std::sqrt(1.0002), 1e-15);
  // Above the reference the levels move down.
  AndersonMatrixType U = MakeStar({0, 0, 1, 2, 3}, {1, 1, 0.01, 0.01});
  ReducePolesAndersonMatrix(&U, 0.1, 0);
  // Here the strong level is the first one, so no emptied level remains and N is 2, against 3
  // above.
  ASSERT_EQ(U.N, 2u);
  EXPECT_NEAR(U.a[2], 1.0005 / 1.0002, 1e-15);
  EXPECT_NEAR(U.b[1], std::sqrt(1.0002), 1e-15);
}

TEST(WeakBathLevels, ChainBathIsReducedAndRebuilt) {
  TriDiagonalMatrixType M = SampleChain();
  M.mu = 0.3;
  SetGreensName(M.name, "chain");
  // Saved beforehand because the chain is rewritten in place.
  const double b1 = M.b[1], a2 = M.a[2];
  std::string text = Output([&] { EXPECT_EQ(ReducePolesTriDiagonalMatrix(&M, 1, 0.0), 0); });
  // A prefix check: the number of sites reached is left open and the next line asks just that it
  // dropped.
  EXPECT_EQ(text.rfind("For chain,\nReduce Poles around 0.000000, from 6  to ", 0), 0u) << text;
  EXPECT_LT(M.N, 6u);
  EXPECT_EQ(M.mu, 0.3);
  EXPECT_STREQ(M.name, "chain");
  // The hybridisation seen by site 1 keeps its weight b1^2 and first moment b1^2 a2.
  EXPECT_NEAR(M.b[1], b1, 1e-12);
  EXPECT_NEAR(M.a[2], a2, 1e-12);
  EXPECT_EQ(M.a[0], 0.25);
  EXPECT_NEAR(M.b[0], 1.7, 1e-15);

  // Fewer than two sites: nothing to do; n = 0: refused.
  TriDiagonalMatrixType one = MakeChain({0.5, 1.0}, {2.0});
  EXPECT_EQ(Output([&] { EXPECT_EQ(ReducePolesTriDiagonalMatrix(&one, 3, 0.0), 0); }), "");
  EXPECT_EQ(one.N, 1u);
  EXPECT_EQ(one.a, (std::vector<double>{0.5, 1.0}));
  TriDiagonalMatrixType chain = SampleChain();
  // A refusal must leave the chain at its six sites.
  text = Output([&] { EXPECT_EQ(ReducePolesTriDiagonalMatrix(&chain, 0, 0.0), 1); });
  EXPECT_NE(text.find("Error in ReducePolesTriDiagonalMatrix"), std::string::npos);
  EXPECT_EQ(chain.N, 6u);
}
