// Green's-function algebra on chains: sums, symmetrisation, differences, convolution and the
// scalar Dyson equation.
#include "greens/chains/chain_algebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "green_fixtures.h"
#include "greens/chains/green_conversions.h"
#include "two_chain_fixtures.h"

namespace {

const Complex16 kAlgebraProbes[] = {{0.3, 0.1}, {-1.2, 0.4}, {2.5, 0.05}, {0.0, 1.0}};

// The poles of a chain with weights above 1e-12, sorted by energy.
ListOfPoles SignificantChainPoles(const TriDiagonalMatrixType& chain) {
  ListOfPoles all, kept;
  TriDiagonalMatrixToListOfPoles(chain, &all);
  kept.N = 0;
  InitListOfPoles(&kept);
  for (unsigned k = 0; k < all.N; ++k)
    if (all.b[k] > 1e-12) {
      kept.a.push_back(all.a[k]);
      kept.b.push_back(all.b[k]);
      ++kept.N;
    }
  return kept;
}

void ExpectChainPoles(const TriDiagonalMatrixType& chain, std::vector<double> e, std::vector<double> w) {
  const ListOfPoles P = SignificantChainPoles(chain);
  ASSERT_EQ(P.N, e.size());
  for (size_t k = 0; k < e.size(); ++k) {
    EXPECT_NEAR(P.a[k], e[k], 1e-12) << k;
    EXPECT_NEAR(P.b[k], w[k], 1e-12) << k;
  }
}

}  // namespace

TEST(ChainAlgebra, SumIsTheSumOfTheGreensFunctions) {
  const TriDiagonalMatrixType A = SampleChain();
  const TriDiagonalMatrixType B = MakeChain({-0.4, 0.6, -1.1, 0.2}, {0.9, 0.5, 1.2});
  TriDiagonalMatrixType R, Rplain;
  ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentation(A, B, &R), 0);
  ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentationNonOrtho(A, B, &Rplain), 0);
  EXPECT_EQ(R.N, A.N + B.N);
  EXPECT_NEAR(R.b[0] * R.b[0], A.b[0] * A.b[0] + B.b[0] * B.b[0], 1e-14);
  for (const Complex16& z : kAlgebraProbes) {
    const Complex16 sum = ChainGreensFunction(A, z) + ChainGreensFunction(B, z);
    EXPECT_LT(Cabs(ChainGreensFunction(R, z) - sum), 1e-12);
    EXPECT_LT(Cabs(ChainGreensFunction(Rplain, z) - sum), 1e-9);
  }
}

TEST(ChainAlgebra, SumClosedForms) {
  // Two single levels: one two-site chain with the mean level and the coupling of the pair.
  const double e1 = -0.5, e2 = 1.5, b1 = 0.8, b2 = 1.3, w = b1 * b1 + b2 * b2;
  TriDiagonalMatrixType R;
  ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentation(MakeChain({0, e1}, {b1}), MakeChain({0, e2}, {b2}), &R), 0);
  ASSERT_EQ(R.N, 2u);
  EXPECT_NEAR(R.b[0] * R.b[0], w, 1e-14);
  EXPECT_NEAR(R.a[1], (b1 * b1 * e1 + b2 * b2 * e2) / w, 1e-14);
  EXPECT_NEAR(R.b[1], std::fabs(e1 - e2) * b1 * b2 / w, 1e-14);

  // A chain and its copy: the second half of the Krylov space is empty. The re-orthogonalising
  // form sees it end; the three-term form goes on with vectors of rounding size, coupled by a
  // rounding-size b, which leave G as it is.
  const TriDiagonalMatrixType A = MakeChain({0.1, 0.4, -0.3, 0.8}, {1.2, -0.7, 0.5});
  {
    TriDiagonalMatrixType S;
    ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentationNonOrtho(A, A, &S), 0);
    EXPECT_LT(std::fabs(S.b[3]), 1e-14);
    for (const Complex16& z : kAlgebraProbes)
      EXPECT_LT(Cabs(ChainGreensFunction(S, z) - 2.0 * ChainGreensFunction(A, z)), 1e-12);
  }
  {
    TriDiagonalMatrixType S;
    ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentation(A, A, &S), 0);
    ASSERT_EQ(S.N, 3u);
    EXPECT_NEAR(S.a[0], 0.2, 1e-15);
    EXPECT_NEAR(S.b[0] * S.b[0], 2 * 1.44, 1e-14);
    for (unsigned k = 1; k <= 3; ++k) EXPECT_NEAR(S.a[k], A.a[k], 1e-14);
    for (unsigned k = 1; k < 3; ++k) EXPECT_NEAR(S.b[k], std::fabs(A.b[k]), 1e-14);
  }

  // No weight on either side: one site at 0 and the two constants.
  ASSERT_EQ(SumGreensfunctionsTriDiagonalRepresentation(MakeChain({0.25, 1}, {0}), MakeChain({0.5, 2}, {0}), &R), 0);
  EXPECT_EQ(R.N, 1u);
  EXPECT_EQ(R.a[0], 0.75);
  EXPECT_EQ(R.a[1], 0.0);

  // A chain without sites is its constant alone (it has no b[0] to read).
  const TriDiagonalMatrixType constant = MakeChain({0.6}, {});
  for (auto sum : {SumGreensfunctionsTriDiagonalRepresentation, SumGreensfunctionsTriDiagonalRepresentationNonOrtho}) {
    TriDiagonalMatrixType S, none;
    ASSERT_EQ(sum(A, constant, &S), 0);
    ASSERT_EQ(S.N, 3u);
    for (const Complex16& z : kAlgebraProbes)
      EXPECT_LT(Cabs(ChainGreensFunction(S, z) - (ChainGreensFunction(A, z) + 0.6)), 1e-12);
    ASSERT_EQ(sum(constant, constant, &none), 0);
    EXPECT_EQ(none.N, 0u);
    EXPECT_EQ(none.a[0], 1.2);
  }
}

TEST(ChainAlgebra, SymmetrizeChain) {
  // One level at e: poles at -e and e of half the weight each.
  TriDiagonalMatrixType T = MakeChain({0.3, 0.7}, {1.5});
  T.mu = 0.2;
  SetGreensName(T.name, "level");
  ASSERT_EQ(SymmetrizeTridiagonalMatrix(&T), 0);
  EXPECT_STREQ(T.name, "level");
  EXPECT_EQ(T.a[0], 0.3);
  EXPECT_EQ(T.b[0], 1.5);
  EXPECT_EQ(T.mu, 0.0);
  ExpectChainPoles(T, {-0.7, 0.7}, {1.125, 1.125});

  // In general G_sym(z) = a0 + (G(z) - a0)/2 - (G(-z) - a0)/2.
  const TriDiagonalMatrixType original = SampleChain();
  TriDiagonalMatrixType S = original;
  ASSERT_EQ(SymmetrizeTridiagonalMatrix(&S), 0);
  const double a0 = original.a[0];
  for (const Complex16& z : kAlgebraProbes) {
    const Complex16 expect =
        a0 + 0.5 * (ChainGreensFunction(original, z) - a0) - 0.5 * (ChainGreensFunction(original, -1.0 * z) - a0);
    EXPECT_LT(Cabs(ChainGreensFunction(S, z) - expect), 1e-12);
  }
}

TEST(ChainAlgebra, SymmetrizeStar) {
  AndersonMatrixType S = MakeStar({0.1, 0.2, 0.8}, {1.0, 0.6});
  ASSERT_EQ(SymmetrizeAndersonMatrix(&S), 0);
  ASSERT_EQ(S.N, 3u);
  EXPECT_EQ(S.a[0], 0.1);
  EXPECT_EQ(S.a[1], 0.2);
  EXPECT_EQ(S.a[2], 0.8);
  EXPECT_EQ(S.a[3], -0.8);
  EXPECT_NEAR(S.b[1], 0.6 / std::sqrt(2.0), 1e-16);
  EXPECT_EQ(S.b[2], S.b[1]);

  AndersonMatrixType shifted = MakeStar({0, 0, -1, 2}, {1, 0.5, 0.3});
  shifted.mu = 0.5;
  ASSERT_EQ(SymmetrizeAndersonMatrix(&shifted), 0);
  ASSERT_EQ(shifted.N, 5u);
  EXPECT_EQ(shifted.a[4], 2.0);
  EXPECT_EQ(shifted.a[5], -1.0);
  double total = 0.0;
  for (unsigned k = 1; k < 5; ++k) total += shifted.b[k] * shifted.b[k];
  EXPECT_NEAR(total, 0.25 + 0.09, 1e-15);

  // No sites: the constant stays.
  AndersonMatrixType constant = MakeStar({0.75}, {});
  ASSERT_EQ(SymmetrizeAndersonMatrix(&constant), 0);
  EXPECT_EQ(constant.N, 0u);
  ASSERT_EQ(constant.a.size(), 1u);
  EXPECT_EQ(constant.a[0], 0.75);
}

TEST(ChainAlgebra, Difference) {
  // B takes part of the weight of one of A's poles.
  TriDiagonalMatrixType A, B;
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(MakePoles({-1.0, 0.5, 2.0}, {0.3, 0.5, 0.2}, 0.4), &A, 3), 0);
  ASSERT_EQ(ListOfPolesToTridiagonalMatrix(MakePoles({0.5}, {0.2}, 0.1), &B, 1), 0);
  TriDiagonalMatrixType R;
  ASSERT_EQ(DifferenceGreensFunctionTriDiagonalRepresentation(A, B, &R), 0);
  EXPECT_NEAR(R.a[0], 0.3, 1e-15);
  for (const Complex16& z : kAlgebraProbes)
    EXPECT_LT(Cabs(ChainGreensFunction(R, z) - (ChainGreensFunction(A, z) - ChainGreensFunction(B, z))), 1e-10);
}

TEST(ChainAlgebra, Convolution) {
  // Poles at -1 and 1 of weight 1/2, convolved with themselves: -2, 0, 2 with 1/4, 1/2, 1/4.
  const TriDiagonalMatrixType pair = MakeChain({0, 0, 0}, {1, 1});
  TriDiagonalMatrixType R;
  ASSERT_EQ(GreenFunctionConvoluteTriDiagonalRepresentation(&R, pair, pair, 3), 0);
  EXPECT_EQ(R.a[0], 0.0);
  EXPECT_EQ(R.b[0], 1.0);
  ExpectChainPoles(R, {-2, 0, 2}, {0.25, 0.5, 0.25});

  // Two levels add up; a single level shifts a chain.
  ASSERT_EQ(GreenFunctionConvoluteTriDiagonalRepresentation(&R, MakeChain({3, 0.4}, {2}), MakeChain({5, -1.5}, {7}), 1),
            0);
  ASSERT_EQ(R.N, 1u);
  EXPECT_NEAR(R.a[1], -1.1, 1e-15);
  EXPECT_EQ(R.a[0], 0.0);
  EXPECT_EQ(R.b[0], 1.0);
  const TriDiagonalMatrixType A = MakeChain({0, 0.4, -0.3, 0.8}, {1, -0.7, 0.5});
  ASSERT_EQ(GreenFunctionConvoluteTriDiagonalRepresentation(&R, A, MakeChain({0, 0.25}, {1}), 3), 0);
  for (unsigned k = 1; k <= 3; ++k) EXPECT_NEAR(R.a[k], A.a[k] + 0.25, 1e-14);
  for (unsigned k = 1; k < 3; ++k) EXPECT_NEAR(R.b[k], std::fabs(A.b[k]), 1e-14);
}

TEST(ChainAlgebra, ScalarDyson) {
  // One level at 0 coupled to one bath level at 0: poles at -1 and 1 of weight 1/2.
  MatrixType V;
  V.Ni = V.Nj = 1;
  InitMatrix(&V);
  V.re[0][0] = 1.0;
  const TriDiagonalMatrixType zero = MakeChain({0, 0}, {1});
  TriDiagonalMatrixType R;
  ASSERT_EQ(TriDiagonalMatrixDysonScalar(zero, &R, V, 1, &zero), 0);
  ExpectChainPoles(R, {-1, 1}, {0.5, 0.5});

  // Every site dressed with its own bath copies: G(z) = a0 + b0^2 [(z - H - Sigma(z))^-1](0,0),
  // Sigma diagonal with Sigma_u = sum_k |V(u,k)| g_k(z).
  const TriDiagonalMatrixType G = MakeChain({0.2, 0.1, -0.6, 0.9}, {1.3, 0.7, -0.4});
  const TriDiagonalMatrixType baths[2] = {MakeChain({0, 0.5, -1.0}, {0.8, 0.6}), MakeChain({0, -0.2}, {1.1})};
  MatrixType W;
  W.Ni = 3;
  W.Nj = 2;
  InitMatrix(&W);
  const double w[3][2] = {{0.5, -0.2}, {0.0, 0.3}, {0.7, 0.1}};
  for (int u = 0; u < 3; ++u)
    for (int k = 0; k < 2; ++k) W.re[u][k] = w[u][k];
  ASSERT_EQ(TriDiagonalMatrixDysonScalar(G, &R, W, 2, baths), 0);
  for (const Complex16& z : kAlgebraProbes) {
    std::vector<Complex16> H(9, Complex16{0.0, 0.0});
    for (int u = 0; u < 3; ++u) {
      H[u * 3 + u] = Complex16{G.a[u + 1], 0.0};
      for (int k = 0; k < 2; ++k) H[u * 3 + u] += std::fabs(w[u][k]) * ChainGreensFunction(baths[k], z);
    }
    for (int u = 1; u < 3; ++u) H[(u - 1) * 3 + u] = H[u * 3 + u - 1] = Complex16{G.b[u], 0.0};
    const Complex16 expect = 0.2 + 1.69 * ResolventCorner(H, 3, z);
    EXPECT_LT(Cabs(ChainGreensFunction(R, z) - expect), 1e-11);
  }

  // No coupling: G's own chain, however long the baths.
  MatrixType none;
  none.Ni = 3;
  none.Nj = 2;
  InitMatrix(&none);
  ASSERT_EQ(TriDiagonalMatrixDysonScalar(G, &R, none, 2, baths), 0);
  ASSERT_EQ(R.N, 3u);
  EXPECT_EQ(R.a[0], 0.2);
  EXPECT_EQ(R.b[0], 1.3);
  for (unsigned k = 1; k <= 3; ++k) EXPECT_NEAR(R.a[k], G.a[k], 1e-14);
  for (unsigned k = 1; k < 3; ++k) EXPECT_NEAR(R.b[k], std::fabs(G.b[k]), 1e-14);

  // A coupling matrix smaller than the sites and baths would be read beyond its rows.
  testing::internal::CaptureStdout();
  EXPECT_EQ(TriDiagonalMatrixDysonScalar(G, &R, V, 2, baths), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in TriDiagonalMatrixDysonScalar"), std::string::npos);
}
