// Evaluation of chains, stars and pole lists at z = w + i gamma/2.
#include "greens/chains/green_evaluation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "green_fixtures.h"

TEST(GreenEvaluation, ClosedForms) {
  TriDiagonalMatrixType constant = MakeChain({0.75}, {});
  for (auto [w, g] : ProbePoints()) {
    Complex16 v = EvaluateTriDiagonalMatrix(&constant, w, g);
    EXPECT_EQ(v.re, 0.75);
    EXPECT_EQ(v.im, 0.0);
  }
  TriDiagonalMatrixType one = MakeChain({0, 0}, {1});
  Complex16 v = EvaluateTriDiagonalMatrix(&one, 0.0, 2.0);
  EXPECT_NEAR(v.re, 0.0, 1e-16);
  EXPECT_NEAR(v.im, -1.0, 1e-16);

  // Two sites: b0^2 / (z - a1 - b1^2/(z - a2)).
  TriDiagonalMatrixType two = MakeChain({0.1, 0.5, -0.5}, {1.5, 0.7});
  // A star of one bath level is the same function.
  AndersonMatrixType star = MakeStar({0.1, 0.5, -0.5}, {1.5, 0.7});
  for (auto [w, g] : ProbePoints()) {
    Complex16 z{w, 0.5 * g};
    Complex16 expect = 0.1 + 2.25 / (z - 0.5 - 0.49 / (z + 0.5));
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&two, w, g), expect), 1e-13);
    EXPECT_LT(Distance(EvaluateAndersonMatrix(&star, w, g), expect), 1e-13);
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(static_cast<const void*>(&two), w, g), expect), 1e-13);
    EXPECT_LE(EvaluateAndersonMatrix(&star, w, g).im, 0.0);
  }
  AndersonMatrixType lone = MakeStar({0.2, 1.0}, {2.0});
  Complex16 s = EvaluateAndersonMatrix(&lone, 0.0, 1.0);
  Complex16 expect = 0.2 + 4.0 / Complex16{-1.0, 0.5};
  EXPECT_LT(Distance(s, expect), 1e-15);
}

TEST(GreenEvaluation, PoleListsSumTheirPoles) {
  ListOfPoles none = MakePoles({}, {}, -0.5);
  Complex16 v = EvaluateListOfPoles(&none, 1.0, 0.1);
  EXPECT_EQ(v.re, -0.5);
  EXPECT_EQ(v.im, 0.0);

  // Enough poles that every thread gets a share.
  std::vector<double> e, w;
  for (int i = 0; i < 1000; ++i) {
    e.push_back(std::sin(0.37 * i) * 3.0);
    w.push_back(0.001 * (1 + (i % 7)));
  }
  ListOfPoles P = MakePoles(e, w, 0.25);
  for (auto [x, g] : ProbePoints()) {
    Complex16 z{x, 0.5 * g};
    Complex16 expect{0.25, 0.0};
    for (int i = 0; i < 1000; ++i) expect += w[i] / (z - e[i]);
    Complex16 got = EvaluateListOfPoles(static_cast<const void*>(&P), x, g);
    EXPECT_LT(Distance(got, expect), 1e-12 * (1 + Cabs(expect)));
    EXPECT_LE(got.im, 0.0);
  }
}

// A long list's value is the same bits at every thread count: the sums over the threads' shares of
// the poles grouped them otherwise at each count.
TEST(GreenEvaluation, PoleListsSumTheSameAtEveryThreadCount) {
  std::vector<double> e, w;
  for (int i = 0; i < 5000; ++i) {
    e.push_back(std::sin(0.37 * i) * 3.0);
    w.push_back(0.001 * (1 + (i % 7)) * (i % 11 == 0 ? 1e4 : 1.0));
  }
  ListOfPoles P = MakePoles(e, w, 0.25);
  const int saved = omp_get_max_threads();
  for (auto [x, g] : ProbePoints()) {
    omp_set_num_threads(1);
    const Complex16 one = EvaluateListOfPoles(&P, x, g);
    for (const int threads : {2, 3, 4}) {
      omp_set_num_threads(threads);
      const Complex16 v = EvaluateListOfPoles(&P, x, g);
      EXPECT_EQ(v.re, one.re) << threads << " threads at " << x;
      EXPECT_EQ(v.im, one.im) << threads << " threads at " << x;
    }
  }
  omp_set_num_threads(saved);
}

// On the real axis (gamma = 0) at an energy where an inner denominator vanishes the function is
// finite: the level behind it pushes the outer denominator to infinity. Each form met 0/0 there
// and answered NaN; a pole without weight at the point adds nothing.
TEST(GreenEvaluation, RealAxisAtAnInnerZeroIsTheLimit) {
  struct Case {
    const char* what;
    Complex16 got;
    double expect;
  };
  // 0.1 + 1/(w - 0.5 - 0.49/(w + 0.2)) is 0.1 at w = -0.2. In 1/(w - 0.5 - 0.49/(w + 0.2 -
  // 0.09/(w - 1))) the last level at w = 1 takes the middle one away: 1/(w - 0.5) = 2; with the
  // last coupling 0 instead, that level is simply not there.
  TriDiagonalMatrixType two = MakeChain({0.1, 0.5, -0.2}, {1, 0.7});
  TriDiagonalMatrixType three = MakeChain({0, 0.5, -0.2, 1}, {1, 0.7, 0.3});
  TriDiagonalMatrixType cut = MakeChain({0, 0.5, -0.2, 1}, {1, 0.7, 0});
  AndersonMatrixType star = MakeStar({0.1, 0.5, -0.2, 1}, {1, 0.7, 0.3});
  AndersonMatrixType loose = MakeStar({0, 0.5, -0.2}, {1, 0});
  ListOfPoles poles = MakePoles({-1, 0.5, 1}, {0.5, 0, 0.5}, 0.25);
  const Case cases[] = {
      {"chain, zero of its last level", EvaluateTriDiagonalMatrix(&two, -0.2, 0.0), 0.1},
      {"chain, zero of its last level behind another", EvaluateTriDiagonalMatrix(&three, 1.0, 0.0), 2.0},
      {"chain, uncoupled last level", EvaluateTriDiagonalMatrix(&cut, 1.0, 0.0), 1.0 / (1.0 - 0.5 - 0.49 / 1.2)},
      {"star, on a bath level", EvaluateAndersonMatrix(&star, 1.0, 0.0), 0.1},
      {"star, on an uncoupled bath level", EvaluateAndersonMatrix(&loose, -0.2, 0.0), 1.0 / (-0.2 - 0.5)},
      {"pole list, on a pole without weight", EvaluateListOfPoles(&poles, 0.5, 0.0), 0.25 + 0.5 / 1.5 - 0.5 / 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.got.re, c.expect, 1e-14) << c.what;
    EXPECT_EQ(c.got.im, 0.0) << c.what;
  }
}
