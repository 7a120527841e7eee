// Conversions between pole lists, chains and stars: each must keep the Green's function.
#include "greens/chains/green_conversions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"
#include "greens/chains/green_evaluation.h"
#include "greens/chains/star_lanczos.h"

namespace {

// Takes one Green's function through its chain, star and pole-list forms and accepts a conversion
// when both records give the same complex value at the probe energies, so signs or order of
// entries may differ. ExpectSameFunction receives two records and an evaluator for each; Chain,
// Star and Poles are typed, so a record of the wrong kind does not compile. In chains and stars
// a[0] is the additive constant and b[0] the prefactor, and levels start at index 1. A pole list
// keeps the constant in A0 and its weights, the squared amplitudes, in b.
template <class A, class B, class EA, class EB>
void ExpectSameFunction(const A& x, const B& y, EA ex, EB ey, double tol = 1e-12) {
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(ex(&x, w, g), ey(&y, w, g)), tol) << "w=" << w << " gamma=" << g;
}

Complex16 Chain(const TriDiagonalMatrixType* M, double w, double g) { return EvaluateTriDiagonalMatrix(M, w, g); }
Complex16 Star(const AndersonMatrixType* M, double w, double g) { return EvaluateAndersonMatrix(M, w, g); }
Complex16 Poles(const ListOfPoles* M, double w, double g) { return EvaluateListOfPoles(M, w, g); }

}  // namespace

TEST(GreenConversions, ChainToPolesToChain) {
  TriDiagonalMatrixType chain = SampleChain();
  chain.mu = 0.5;
  SetGreensName(chain.name, "sample");
  ListOfPoles P;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(chain, &P), 0);
  EXPECT_EQ(P.N, 6u);
  EXPECT_EQ(P.A0, 0.25);
  EXPECT_EQ(P.mu, 0.5);
  EXPECT_STREQ(P.name, "sample");
  double total = 0;
  for (unsigned i = 0; i < P.N; ++i) total += P.b[i];
  EXPECT_NEAR(total, 1.7 * 1.7, 1e-13);  // sum rule b0^2
  ExpectSameFunction(chain, P, Chain, Poles);

  TriDiagonalMatrixType back;
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(P, &back, P.N), 0);
  EXPECT_EQ(back.N, 6u);
  EXPECT_NEAR(back.a[0], 0.25, 1e-15);
  EXPECT_NEAR(back.b[0], 1.7, 1e-13);
  // This direction leaves mu at 0 although P.mu is 0.5. The comparison below still holds because
  // mu plays no part in the evaluated function.
  EXPECT_EQ(back.mu, 0.0);
  ExpectSameFunction(chain, back, Chain, Chain);
  // The chain is unique up to the signs of the hoppings.
  for (unsigned i = 1; i <= 6; ++i) EXPECT_NEAR(back.a[i], chain.a[i], 1e-12);
  for (unsigned i = 1; i < 6; ++i) EXPECT_NEAR(std::fabs(back.b[i]), chain.b[i], 1e-12);

  TriDiagonalMatrixType plain;
  ASSERT_EQ(ListOfPolesToTridiagonalMatrixNonOrthogonal(P, &plain, P.N), 0);
  EXPECT_EQ(plain.a[0], 0.0);  // the constant is not carried here
  // Without the constant the two functions would differ by 0.25 at each probe point, far above
  // even the looser tolerance of 1e-10 used here.
  plain.a[0] = P.A0;
  ExpectSameFunction(chain, plain, Chain, Chain, 1e-10);
}

TEST(GreenConversions, StarAndChainIntoEachOther) {
  TriDiagonalMatrixType chain = SampleChain();
  chain.mu = -0.25;
  SetGreensName(chain.name, "sample");
  AndersonMatrixType star;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(chain, &star), 0);
  EXPECT_EQ(star.N, 6u);
  EXPECT_EQ(star.mu, -0.25);
  EXPECT_STREQ(star.name, "sample");
  // a[1] is the impurity level and takes no part in the ordering. The bath occupies a[2] to a[6],
  // so the first pair compared is a[2] and a[3].
  for (unsigned i = 3; i <= 6; ++i) EXPECT_LE(star.a[i - 1], star.a[i]);  // bath ascending
  for (unsigned i = 1; i < 6; ++i) EXPECT_GE(star.b[i], 0.0);
  ExpectSameFunction(chain, star, Chain, Star);

  TriDiagonalMatrixType back;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrix(star, &back, star.N), 0);
  ExpectSameFunction(chain, back, Chain, Chain);

  ListOfPoles P;
  ASSERT_EQ(AndersonMatrixToListOfPoles(star, &P), 0);
  EXPECT_EQ(P.N, 6u);
  EXPECT_EQ(P.mu, -0.25);
  ExpectSameFunction(star, P, Star, Poles);

  AndersonMatrixType fromPoles;
  P.mu = 0.75;
  ASSERT_EQ(ListOfPolesToAndersonMatrix(P, &fromPoles), 0);
  EXPECT_EQ(fromPoles.mu, 0.75);
  ExpectSameFunction(P, fromPoles, Poles, Star);
}

TEST(GreenConversions, ChainOfThreeSitesAsStar) {
  const double t = 0.9;
  // The two sites behind the first sit at 0 with hopping 1, so their block has the eigenvalues -1
  // and 1 with vectors (r, -r) and (r, r). The first site couples to both with 0.9 * 0.7071 =
  // 0.636.
  TriDiagonalMatrixType chain = MakeChain({0.2, 0.4, 0, 0}, {1.1, t, 1});
  std::vector<double> T;
  AndersonMatrixType star;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrixVectors(chain, T, &star), 0);
  const double r = 1 / std::sqrt(2.0);
  EXPECT_EQ(star.a[0], 0.2);
  EXPECT_EQ(star.a[1], 0.4);
  EXPECT_NEAR(star.a[2], -1, 1e-15);
  EXPECT_NEAR(star.a[3], 1, 1e-15);
  EXPECT_EQ(star.b[0], 1.1);
  EXPECT_NEAR(star.b[1], t * r, 1e-15);
  EXPECT_NEAR(star.b[2], t * r, 1e-15);
  EXPECT_STREQ(star.name, "Matrix");  // this form keeps the constructor's name
  const double expect[9] = {1, 0, 0, 0, r, -r, 0, r, r};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(T[i], expect[i], 1e-15) << i;

  // Two sites already are a star.
  TriDiagonalMatrixType two = MakeChain({0.2, 0.4, -0.3}, {1.1, -0.6});
  // The records must match exactly, so the hopping keeps its sign: b[1] stays -0.6, unlike the
  // nonnegative couplings required of the longer star.
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(two, &star), 0);
  EXPECT_EQ(star.a, two.a);
  EXPECT_EQ(star.b, two.b);
}

TEST(GreenConversions, SmallPoleLists) {
  ListOfPoles one = MakePoles({1.5}, {0.36}, 0.3);
  TriDiagonalMatrixType chain;
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(one, &chain, 1), 0);
  EXPECT_EQ(chain.N, 1u);
  EXPECT_NEAR(chain.a[0], 0.3, 1e-15);
  EXPECT_NEAR(chain.a[1], 1.5, 1e-15);
  EXPECT_NEAR(chain.b[0], 0.6, 1e-15);
  AndersonMatrixType star;
  ASSERT_EQ(ListOfPolesToAndersonMatrix(one, &star), 0);
  EXPECT_EQ(star.N, 1u);
  EXPECT_NEAR(star.a[1], 1.5, 1e-15);
  EXPECT_NEAR(star.b[0], 0.6, 1e-15);

  ListOfPoles none = MakePoles({}, {}, -0.4);
  none.mu = 0.1;
  // chain still holds the one-site result, so N must drop back to 0 whether no sites or three are
  // requested.
  for (unsigned n : {0u, 3u}) {
    ASSERT_EQ(ListOfPolesToTridiagonalMatrix(none, &chain, n), 0);
    EXPECT_EQ(chain.N, 0u);
    EXPECT_EQ(chain.a[0], -0.4);
  }
  ASSERT_EQ(ListOfPolesToAndersonMatrix(none, &star), 0);
  EXPECT_EQ(star.N, 0u);
  EXPECT_EQ(star.a[0], -0.4);
  EXPECT_EQ(star.mu, 0.1);

  // A negative weight contributes with its absolute value.
  ListOfPoles neg = MakePoles({-1, 2}, {-0.5, 0.25});
  ListOfPoles pos = MakePoles({-1, 2}, {0.5, 0.25});
  // The prefactor comes from the magnitudes, b0^2 = 0.5 + 0.25 = 0.75; the signed sum would be
  // -0.25 and have no real root.
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(neg, &chain, 2), 0);
  ExpectSameFunction(chain, pos, Chain, Poles);

  // More sites asked for than poles: the chain stops at the list's size (plus a decoupled site).
  ListOfPoles three = MakePoles({-1, 0.5, 2}, {0.2, 0.3, 0.5}, 0.1);
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(three, &chain, 8), 0);
  EXPECT_LE(chain.N, 4u);
  ExpectSameFunction(chain, three, Chain, Poles);

  TriDiagonalMatrixType site = MakeChain({0.3, -0.7}, {1.2});
  ListOfPoles P;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(site, &P), 0);
  EXPECT_EQ(P.N, 1u);
  EXPECT_EQ(P.a[0], -0.7);
  EXPECT_NEAR(P.b[0], 1.44, 1e-15);
  EXPECT_EQ(P.A0, 0.3);
}

// Open chain of L sites: its pole list is known in closed form.
TEST(GreenConversions, OpenChainPoles) {
  const unsigned L = 9;
  const double t = -0.6, b0 = 1.3;
  std::vector<double> a(L + 1, 0.0), b(L, t);
  b[0] = b0;
  TriDiagonalMatrixType chain = MakeChain(a, b);
  ListOfPoles P;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(chain, &P), 0);
  for (unsigned k = 1; k <= L; ++k) {
    const double x = M_PI * k / (L + 1);
    // The sign of t does not matter, because k and L + 1 - k give opposite energies with equal
    // weights. For k = 5, x is pi/2, so the pole lies at 0 with weight 1.69 * 0.2 = 0.338.
    const double e = 2 * std::fabs(t) * std::cos(x);
    // L is not a valid index and marks a pole that was not found. Searching by energy keeps the
    // test independent of the list's order.
    unsigned found = L;
    for (unsigned i = 0; i < L; ++i)
      if (std::fabs(P.a[i] - e) < 1e-12) found = i;
    ASSERT_LT(found, L) << k;
    EXPECT_NEAR(P.b[found], b0 * b0 * 2.0 / (L + 1) * std::sin(x) * std::sin(x), 1e-13);
  }
}
