// Elementary operations on chains and stars, and the resolvent matrix of a chain.
#include "greens/chains/chain_operations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"
#include "greens/chains/green_evaluation.h"

// Checks cutting, scaling, chopping, sorting and matrix products of chains and stars on small
// inputs whose results can be worked out by hand, and the resolvent by multiplying it back.
// Throughout, a[0] is an additive constant and b[0] a prefactor, both outside the matrix, while
// sites count from 1 and vectors from 0. Several tests apply one operation after another to the
// same record, so their steps depend on order.
TEST(ChainOperations, PartTakesSitesCountedFromOne) {
  TriDiagonalMatrixType chain = SampleChain();
  TriDiagonalMatrixType part;
  ASSERT_EQ(TriDiagonalMatrixPart(&part, chain, 2, 4), 0);
  EXPECT_EQ(part.N, 3u);
  // Sites 2 to 4 become sites 1 to 3: b[1] and b[2] are the old b[2] and b[3], while the constant
  // and the prefactor are carried over.
  EXPECT_EQ(part.a, (std::vector<double>{0.25, 0.4, 2.1, -0.7}));
  EXPECT_EQ(part.b[0], 1.7);
  EXPECT_EQ(part.b[1], 1.1);
  EXPECT_EQ(part.b[2], 0.35);

  // Site 0 does not exist (a[0], b[0] are the constant and the prefactor), nor sites past N.
  const struct { unsigned first, last; } refused[] = {{0, 3}, {3, 2}, {2, 7}};
  for (auto r : refused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TriDiagonalMatrixPart(&part, chain, r.first, r.last), 1) << r.first << ".." << r.last;
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("That's not an option"), std::string::npos);
  }
  // The whole chain is a part of itself.
  ASSERT_EQ(TriDiagonalMatrixPart(&part, chain, 1, 6), 0);
  EXPECT_EQ(part.a, chain.a);
  EXPECT_EQ(part.b, chain.b);
}

TEST(ChainOperations, ScalingAndSumsResetConstantAndPrefactor) {
  TriDiagonalMatrixType A = MakeChain({3, 1, 2}, {5, 0.5});
  TriDiagonalMatrixType B = MakeChain({0, 10, 20}, {1, 3});
  // Adds half of B to A: 1 + 0.5 * 10 = 6, 2 + 0.5 * 20 = 12, and for the hopping 0.5 + 0.5 * 3 =
  // 2.
  TriDiagonalMatrixAdd(&A, B, 0.5);
  EXPECT_EQ(A.a, (std::vector<double>{0, 6, 12}));
  EXPECT_EQ(A.b, (std::vector<double>{1, 2}));
  TriDiagonalMatrixScalarMultiply(&A, -2.0);
  EXPECT_EQ(A.a, (std::vector<double>{0, -12, -24}));
  EXPECT_EQ(A.b, (std::vector<double>{1, -4}));
  // A shift, unlike the scaling before it, must leave the constant alone, so a nonzero one is put
  // in first.
  A.a[0] = 7;
  ShiftTriDiagonalMatrix(&A, 1.0);
  EXPECT_EQ(A.a, (std::vector<double>{7, -11, -23}));
}

TEST(ChainOperations, ChopAndReduce) {
  // b[2] = 1e-12 is under the threshold, so sites 3 and 4 cannot be reached from site 1 and are
  // dropped, however strong the hopping between them.
  TriDiagonalMatrixType chain = MakeChain({1e-12, 1, 2, 3, 4}, {1, 0.5, 1e-12, 2});
  TriDiagonalMatrixChopReduceDimension(&chain, 1e-10);
  EXPECT_EQ(chain.N, 2u);
  EXPECT_EQ(chain.a[0], 0.0);

  TriDiagonalMatrixType small = MakeChain({0.5, 1, 2}, {1e-12, 0.5});
  TriDiagonalMatrixChopReduceDimension(&small, 1e-10);
  EXPECT_EQ(small.N, 0u);  // the constant alone
  EXPECT_EQ(EvaluateTriDiagonalMatrix(&small, 0.1, 0.1).re, 0.5);

  // Chopping compares absolute values, so -1e-11 becomes 0 as well, and unlike the reduction it
  // keeps all sites.
  TriDiagonalMatrixType chop = MakeChain({1e-12, -1e-11, 2}, {-1e-13, 0.5});
  TriDiagonalMatrixChop(&chop, 1e-10);
  EXPECT_EQ(chop.a, (std::vector<double>{0, 0, 2}));
  EXPECT_EQ(chop.b, (std::vector<double>{0, 0.5}));
}

TEST(ChainOperations, HoppingProducts) {
  TriDiagonalMatrixType chain = SampleChain();
  double p = -1;
  // The product runs from b[first] to b[last], both included. Six sites have hoppings up to b[5],
  // so 0 and 6 are refused and p keeps its value; the range 2 to 1 is an empty product, which is
  // 1.
  EXPECT_EQ(TriDiagonalMatrixBProduct(&chain, 0, 2, &p), 1);
  EXPECT_EQ(p, -1);
  EXPECT_EQ(TriDiagonalMatrixBProduct(&chain, 2, 6, &p), 1);
  EXPECT_EQ(TriDiagonalMatrixBProduct(&chain, 2, 1, &p), 0);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(TriDiagonalMatrixBProduct(&chain, 2, 4, &p), 0);
  EXPECT_DOUBLE_EQ(p, 1.1 * 0.35 * 0.6);
}

TEST(ChainOperations, VectorProductsAgreeWithQuadraticForms) {
  TriDiagonalMatrixType chain = SampleChain();
  const std::vector<double> x = {0.3, -1.2, 0.7, 2.0, -0.4, 1.1};
  const std::vector<double> xi = {1.0, 0.2, -0.3, 0.0, 0.5, -2.0};
  std::vector<double> y(6), yi(6);
  RealTriDiagonalMatrixVector(chain, x.data(), y.data());
  // Dense check of y = T x.
  for (unsigned r = 0; r < 6; ++r) {
    // Entry r of the vector is site r + 1, with level a[r + 1], and b[r] joins entries r - 1 and
    // r.
    double s = chain.a[r + 1] * x[r];
    if (r > 0) s += chain.b[r] * x[r - 1];
    if (r < 5) s += chain.b[r + 1] * x[r + 1];
    EXPECT_NEAR(y[r], s, 1e-14);
  }
  double q = 0, dot = 0;
  RealVectorTriDiagonalMatrixVector(chain, x.data(), &q);
  for (unsigned r = 0; r < 6; ++r) dot += x[r] * y[r];
  EXPECT_NEAR(q, dot, 1e-13);
  // Starting im at 1 shows that the call writes it. T is real and symmetric, so the cross terms
  // between x and xi cancel and the form is real.
  double re = 0, im = 1;
  ComplexVectorTriDiagonalMatrixVector(chain, x.data(), xi.data(), &re, &im);
  ComplexTriDiagonalMatrixVector(chain, x.data(), xi.data(), y.data(), yi.data());
  double expect = 0;
  for (unsigned r = 0; r < 6; ++r) expect += x[r] * y[r] + xi[r] * yi[r];
  EXPECT_NEAR(re, expect, 1e-13);
  EXPECT_EQ(im, 0.0);

  AndersonMatrixType star = MakeStar({0, 0.5, -1, 2, 0.3}, {1, 0.7, -0.2, 1.5});
  std::vector<double> sy(4);
  RealAndersonMatrixVector(star, x.data(), sy.data());
  // Entry 0 is the impurity, coupled to all bath levels, while a level couples back to it alone: 2
  // * 0.7 - 0.2 * 0.3 = 1.34 for entry 2.
  EXPECT_NEAR(sy[0], 0.5 * x[0] + 0.7 * x[1] - 0.2 * x[2] + 1.5 * x[3], 1e-14);
  EXPECT_NEAR(sy[2], 2 * x[2] - 0.2 * x[0], 1e-14);
  double sq = 0, sdot = 0;
  RealVectorAndersonMatrixVector(star, x.data(), &sq);
  for (unsigned r = 0; r < 4; ++r) sdot += x[r] * sy[r];
  EXPECT_NEAR(sq, sdot, 1e-13);
}

// The resolvent must be the inverse of (z - T): checked as (z - T) G = 1 on a 3-site chain,
// whose odd elements carry the sign the cofactors give.
TEST(ChainOperations, ResolventInvertsZMinusT) {
  TriDiagonalMatrixType chain = MakeChain({0.3, 0.5, -1.0, 2.0}, {1.4, 0.8, 1.3});
  const double w = 0.4, shift = 0.1, eta = 0.25;
  std::vector<Complex16> G;
  TriDiagonalMatrixResolvent(chain, w, shift, eta, G);
  ASSERT_EQ(G.size(), 9u);
  const Complex16 z{w + shift, eta};
  const double T[3][3] = {{0.5, 0.8, 0}, {0.8, -1.0, 1.3}, {0, 1.3, 2.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Complex16 s{0, 0};
      for (int k = 0; k < 3; ++k) {
        Complex16 m = (i == k ? z : Complex16{0, 0}) - T[i][k];
        s += m * G[k * 3 + j];
      }
      EXPECT_NEAR(s.re, i == j ? 1.0 : 0.0, 1e-12) << i << j;
      EXPECT_NEAR(s.im, 0.0, 1e-12) << i << j;
    }
  // Far below the spectrum G = 1/z + T/z^2 + T^2/z^3 + ...: with positive hoppings the (0,1)
  // element is positive and the (0,2) element negative.
  std::vector<Complex16> far;
  // At z = -50 the leading terms are 0.8 / 2500 for (0,1) and 0.8 * 1.3 / -125000 for (0,2).
  TriDiagonalMatrixResolvent(chain, -50.0, 0.0, 0.0, far);
  EXPECT_GT(far[1].re, 0.0);
  EXPECT_LT(far[2].re, 0.0);
  // G(0,0) times b[0]^2 plus a[0] is the chain's value at w + shift + i eta.
  Complex16 value = EvaluateTriDiagonalMatrix(&chain, w + shift, 2 * eta);
  // 1.96 is the prefactor squared, 1.4^2. The evaluation takes twice the imaginary part, hence the
  // 2 * eta.
  EXPECT_NEAR(chain.a[0] + 1.96 * G[0].re, value.re, 1e-12);
  EXPECT_NEAR(1.96 * G[0].im, value.im, 1e-12);

  TriDiagonalMatrixType one = MakeChain({0, 0.7}, {1});
  TriDiagonalMatrixResolvent(one, 1.0, 0.0, 0.5, G);
  Complex16 expect = 1.0 / Complex16{0.3, 0.5};
  EXPECT_NEAR(G[0].re, expect.re, 1e-15);
  EXPECT_NEAR(G[0].im, expect.im, 1e-15);
}

TEST(StarOperations, OrderingMovesCouplingsAlong) {
  // Coupling b[k] belongs to level a[k + 1]. The impurity level 5 stays in front although it is
  // the largest, because only the bath is sorted.
  AndersonMatrixType star = MakeStar({0.1, 5, 3, 1, 2, 1}, {2, 0.3, 0.1, 0.2, 0.4});
  AndersonMatrixType ordered;
  ASSERT_EQ(AndersonMatrixOrder(&ordered, star), 0);
  EXPECT_EQ(ordered.a, (std::vector<double>{0.1, 5, 1, 1, 2, 3}));
  // Equal energies keep their input order: level 1 with 0.1 before level 1 with 0.4.
  EXPECT_EQ(ordered.b, (std::vector<double>{2, 0.1, 0.4, 0.2, 0.3}));

  OrderAndersonMatrix(&star);
  EXPECT_EQ(star.a, (std::vector<double>{0.1, 5, 1, 1, 2, 3}));
  // b[1] and b[2] belong to the two levels at 1, and their order is left open for the sort in
  // place.
  EXPECT_EQ(star.b[3], 0.2);
  EXPECT_EQ(star.b[4], 0.3);
  // Sorting does not change the Green's function.
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateAndersonMatrix(&star, w, g), EvaluateAndersonMatrix(&ordered, w, g)), 1e-14);

  AndersonMatrixType neg = MakeStar({0, 0, 2, -1}, {-1.5, -0.5, 0.25});
  // Coupling signs may be dropped because only squares enter the Green's function; -0.5 moves to
  // the end with its level 2 and becomes 0.5.
  AndersonMatrixOrderAndAbs(&ordered, neg);
  EXPECT_EQ(ordered.a, (std::vector<double>{0, 0, -1, 2}));
  EXPECT_EQ(ordered.b, (std::vector<double>{1.5, 0.25, 0.5}));
}

TEST(StarOperations, PartChopAndReduce) {
  AndersonMatrixType star = MakeStar({0.2, 1, -1, 0, 1, 2}, {1.5, 0.1, 1e-12, 1e-13, 0.4});
  AndersonMatrixType part;
  // The range counts bath levels from 1 and the impurity comes along, so levels 2 to 4 give N = 4.
  // With four bath levels, 0 and 5 are out of range.
  ASSERT_EQ(AndersonMatrixPart(&part, star, 2, 4), 0);
  EXPECT_EQ(part.N, 4u);
  EXPECT_EQ(part.a, (std::vector<double>{0.2, 1, 0, 1, 2}));
  EXPECT_EQ(part.b, (std::vector<double>{1.5, 1e-12, 1e-13, 0.4}));
  EXPECT_EQ(AndersonMatrixPart(&part, star, 0, 2), 1);
  EXPECT_EQ(AndersonMatrixPart(&part, star, 3, 5), 1);

  // Two small couplings in a row go, the order of the rest stays.
  AndersonMatrixChopReduceDimension(&star, 1e-10);
  EXPECT_EQ(star.N, 3u);
  // Only the first N + 1 entries are compared, so the vector may keep a longer tail.
  EXPECT_EQ((std::vector<double>(star.a.begin(), star.a.begin() + 4)), (std::vector<double>{0.2, 1, -1, 2}));
  EXPECT_EQ(star.b[1], 0.1);
  EXPECT_EQ(star.b[2], 0.4);

  AndersonMatrixType weak = MakeStar({0.2, 1, -1}, {1e-12, 0.5});
  AndersonMatrixChopReduceDimension(&weak, 1e-10);
  EXPECT_EQ(weak.N, 0u);
  EXPECT_EQ(weak.b[0], 0.0);
}
