// Dense matrix forms of chains, stars and pole lists.
#include "greens/chains/green_dense_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "green_fixtures.h"
#include "greens/chains/green_evaluation.h"

// Builds dense matrices, eigenvector matrices and basis transformations from chains, stars and
// pole lists, then checks them entry by entry or by multiplying them back against the levels and
// hoppings they came from. Dense index i stands for level i + 1 of a record, because a[0] and b[0]
// are not matrix elements: they travel beside the matrix as a0 and b0. Some output records are
// reused for a smaller input, so a conversion must also replace an earlier, larger result.
TEST(GreenDenseForms, ChainAndStarMatrices) {
  TriDiagonalMatrixType chain = MakeChain({0.3, 1, 2, 3}, {1.5, 0.5, -0.25});
  chain.mu = 0.7;
  MatrixType T;
  ASSERT_EQ(TriDiagonalMatrixToMatrix(chain, &T), 0);
  const double dense[3][3] = {{1, 0.5, 0}, {0.5, 2, -0.25}, {0, -0.25, 3}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(T.re[i][j], dense[i][j]);
  EXPECT_EQ(T.a0, 0.3);
  EXPECT_EQ(T.b0, 1.5);
  // The plain matrix form leaves mu at 0 although the chain has 0.7; the compact form below
  // carries it.
  EXPECT_EQ(T.mu, 0.0);
  CompactMatrixType C;
  ASSERT_EQ(TriDiagonalMatrixToCompactMatrix(&chain, &C), 0);
  EXPECT_EQ(C.Re(1, 2), -0.25);
  EXPECT_EQ(C.mu, 0.7);

  TriDiagonalMatrixType constant = MakeChain({0.4}, {});
  constant.mu = 0.2;
  ASSERT_EQ(TriDiagonalMatrixToCompactMatrix(&constant, &C), 0);
  EXPECT_EQ(C.Ni, 0u);
  EXPECT_EQ(C.a0, 0.4);
  EXPECT_EQ(C.b0, 0.0);
  EXPECT_EQ(C.mu, 0.2);

  AndersonMatrixType star = MakeStar({0.1, 0.5, -1, 2}, {1.2, 0.3, 0.4});
  SetGreensName(star.name, "bath");
  MatrixType S;
  ASSERT_EQ(AndersonMatrixToMatrix(star, &S), 0);
  EXPECT_STREQ(S.name, "bath");
  EXPECT_EQ(S.re[0][0], 0.5);
  EXPECT_EQ(S.re[2][2], 2);
  EXPECT_EQ(S.re[0][2], 0.4);
  EXPECT_EQ(S.re[2][0], 0.4);
  EXPECT_EQ(S.re[1][2], 0.0);
  EXPECT_EQ(S.b0, 1.2);
  CompactMatrixType SC;
  ASSERT_EQ(AndersonMatrixToCompactMatrix(&star, &SC), 0);
  EXPECT_EQ(SC.Re(1, 0), 0.3);
}

TEST(GreenDenseForms, ResolventMatrixOfAThreeSiteChain) {
  TriDiagonalMatrixType chain = MakeChain({0, 0.5, -1.0, 2.0}, {1, 0.8, 1.3});
  MatrixType G;
  ASSERT_EQ(TriDiagonalMatrixToGreensFunction(&chain, 0.2, 0.3, 0.1, &G), 0);
  ASSERT_EQ(G.complex, 1);
  // The arguments 0.2 and 0.3 add up to the real part of z, and 0.1 is its whole imaginary part,
  // not halved as gamma is in the evaluators. Multiplying z - T by the result must give the
  // identity.
  const Complex16 z{0.5, 0.1};
  const double T[3][3] = {{0.5, 0.8, 0}, {0.8, -1.0, 1.3}, {0, 1.3, 2.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Complex16 s{0, 0};
      for (int k = 0; k < 3; ++k) s += ((i == k ? z : Complex16{0, 0}) - T[i][k]) * Complex16{G.re[k][j], G.im[k][j]};
      EXPECT_NEAR(s.re, i == j, 1e-12);
      EXPECT_NEAR(s.im, 0, 1e-12);
    }
}

TEST(GreenDenseForms, EigenvectorMatricesAreNamedAndOrthonormal) {
  TriDiagonalMatrixType chain = SampleChain();
  SetGreensName(chain.name, std::string(300, 'x').c_str());
  MatrixType V;
  double values[6];
  ASSERT_EQ(TriDiagonalMatrixToEigensystem(chain, &V, values), 0);
  // The prefix takes 16 characters and the 300-character name is cut to 238, so the label ends at
  // 254.
  EXPECT_EQ(std::string(V.name), "Eigenvectors of " + std::string(238, 'x'));
  // Rows are unit eigenvectors of T.
  for (int k = 0; k < 6; ++k) {
    double dot = 0;
    for (int i = 0; i < 6; ++i) dot += V.re[k][i] * V.re[k][i];
    EXPECT_NEAR(dot, 1.0, 1e-13);
  }
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 6; ++i) {
      double ti = chain.a[i + 1] * V.re[k][i];
      // chain.b[i] joins dense sites i - 1 and i. The end sites have one neighbour, and b[0] must
      // stay out at i = 0 since it is the prefactor.
      if (i > 0) ti += chain.b[i] * V.re[k][i - 1];
      if (i < 5) ti += chain.b[i + 1] * V.re[k][i + 1];
      EXPECT_NEAR(ti, values[k] * V.re[k][i], 1e-12);
    }
  }
  CompactMatrixType VC;
  double same[6];
  ASSERT_EQ(TriDiagonalMatrixToEigensystemCompact(&chain, same, &VC), 0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(same[k], values[k]);
    // An eigenvector is fixed only up to its sign, so magnitudes are compared.
    EXPECT_NEAR(std::fabs(VC.Re(k, 0)), std::fabs(V.re[k][0]), 1e-14);
  }

  TriDiagonalMatrixType empty = MakeChain({0}, {});
  SetGreensName(empty.name, "nothing");
  ASSERT_EQ(TriDiagonalMatrixToEigensystem(empty, &V, values), 0);
  EXPECT_EQ(V.Ni, 0);
  EXPECT_STREQ(V.name, "Eigenvectors of nothing");

  AndersonMatrixType star = MakeStar({0, 0.5, -1.0}, {1, 0.8});
  MatrixType W;
  // The shift is added to the impurity level, 0.5 + 0.5 = 1.0, which is the factor in the row
  // checked below.
  ASSERT_EQ(AndersonMatrixToEigensystemOnsiteShift(star, 0.5, &W, values), 0);
  ASSERT_EQ(W.Ni, 2);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(1.0 * W.re[k][0] + 0.8 * W.re[k][1], values[k] * W.re[k][0], 1e-14);
}

TEST(GreenDenseForms, TransformationsCarryTheBasis) {
  AndersonMatrixType star = MakeStar({0, 0, 1, -1}, {1, 1, 1});
  SetGreensName(star.name, "sym");
  MatrixType T;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixPlusT(star, &T, &chain, 3), 0);
  EXPECT_STREQ(T.name, "TriDiagonalizer of sym");
  ASSERT_EQ(T.Ni, 3);
  ASSERT_EQ(T.Nj, 3);
  // Starting from the first level, the next basis vector is (0, r, r) with r = 0.7071, and the
  // last is what remains of the bath, (0, r, -r), hence the negative entry.
  EXPECT_NEAR(T.re[2][2], -1 / std::sqrt(2.0), 1e-15);

  // T S T^T is the chain's matrix.
  MatrixType S;
  AndersonMatrixToMatrix(star, &S);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) s += T.re[i][k] * S.re[k][l] * T.re[j][l];
      // A hopping is stored at the larger of its two dense indices: (0, 1) is b[1] and (1, 2) is
      // b[2].
      double expect = i == j ? chain.a[i + 1] : (std::abs(i - j) == 1 ? chain.b[std::max(i, j)] : 0.0);
      EXPECT_NEAR(s, expect, 1e-14);
    }

  TriDiagonalMatrixType three = MakeChain({0.2, 0.4, 0, 0}, {1.1, 0.9, 1});
  MatrixType U;
  AndersonMatrixType fromChain;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrixPlusT(three, &U, &fromChain), 0);
  EXPECT_STREQ(U.name, "T_Matrix");
  const double r = 1 / std::sqrt(2.0);
  EXPECT_NEAR(U.re[1][1], r, 1e-15);
  EXPECT_NEAR(U.re[1][2], -r, 1e-15);
  EXPECT_NEAR(U.re[2][2], r, 1e-15);
  EXPECT_EQ(U.re[0][0], 1.0);
}

TEST(GreenDenseForms, PoleListsAsMatrices) {
  ListOfPoles one = MakePoles({3}, {4}, 1);
  CompactMatrixType M;
  ListOfPolesToCompactMatrix(&one, &M);
  ASSERT_EQ(M.Ni, 1u);
  EXPECT_NEAR(M.Re(0, 0), 3, 1e-15);
  EXPECT_NEAR(M.a0, 1, 1e-15);
  EXPECT_NEAR(M.b0, 2, 1e-15);
  EXPECT_EQ(M.mu, 0.0);

  ListOfPoles none = MakePoles({}, {}, 0.5);
  none.mu = 0.25;
  ListOfPolesToCompactMatrix(&none, &M);
  EXPECT_EQ(M.Ni, 0u);
  EXPECT_EQ(M.a0, 0.5);
  EXPECT_EQ(M.b0, 0.0);
  EXPECT_EQ(M.mu, 0.0);

  ListOfPoles two = MakePoles({2, -1}, {0.5, 0.5});
  double e[2];
  CompactMatrixType U;
  ASSERT_EQ(ListOfPolesToEigensystemCompact(&two, e, &U), 0);
  // The poles already are the eigenvalues, so they come out in list order, unsorted, with the
  // identity as eigenvectors.
  EXPECT_EQ(e[0], 2);
  EXPECT_EQ(e[1], -1);
  EXPECT_STREQ(U.name, "I_Matrix");
  EXPECT_EQ(U.Re(0, 0), 1.0);
  EXPECT_EQ(U.Re(0, 1), 0.0);
}
