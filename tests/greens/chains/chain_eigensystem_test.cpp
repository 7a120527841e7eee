// Eigen-decomposition of chains and stars.
#include "greens/chains/chain_eigensystem.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"

// An open chain of L sites seen from its end: poles 2t cos(pi k/(L+1)), weights
// 2/(L+1) sin^2(pi k/(L+1)) (the squared first components of the eigenvectors).
TEST(ChainEigensystem, OpenChainClosedForm) {
  const double t = 0.75;
  for (unsigned L : {1u, 2u, 5u, 12u, 40u}) {
    std::vector<double> a(L + 1, 0.0), b(L, t);
    b[0] = 1.0;
    TriDiagonalMatrixType chain = MakeChain(a, b);
    std::vector<double> values(L), V;
    ASSERT_EQ(TriDiagonalMatrixToEigensystemVectors(chain, values.data(), V), 0);
    for (unsigned k = 1; k <= L; ++k) {
      // Ascending order: k = L gives the lowest eigenvalue.
      const unsigned row = L - k;
      const double x = M_PI * k / (L + 1);
      EXPECT_NEAR(values[row], 2 * t * std::cos(x), 1e-13) << L << " " << k;
      EXPECT_NEAR(V[row * L] * V[row * L], 2.0 / (L + 1) * std::sin(x) * std::sin(x), 1e-13);
    }
    // Rows are orthonormal.
    for (unsigned r = 0; r < L; ++r)
      for (unsigned s = 0; s < L; ++s) {
        double d = 0;
        for (unsigned i = 0; i < L; ++i) d += V[r * L + i] * V[s * L + i];
        EXPECT_NEAR(d, r == s ? 1.0 : 0.0, 1e-13);
      }
    std::vector<double> only(L);
    ASSERT_EQ(TriDiagonalMatrixToEigenvalues(chain, only.data()), 0);
    for (unsigned k = 0; k < L; ++k) EXPECT_NEAR(only[k], values[k], 1e-13);
  }
}

TEST(ChainEigensystem, DecoupledSitesAndEmptyChains) {
  TriDiagonalMatrixType chain = MakeChain({0, 3, -1, 2}, {1, 0, 0});
  double values[3];
  std::vector<double> V;
  ASSERT_EQ(TriDiagonalMatrixToEigensystemVectors(chain, values, V), 0);
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  for (int r = 0; r < 3; ++r) {
    int nonzero = 0;
    for (int i = 0; i < 3; ++i) nonzero += V[r * 3 + i] != 0.0;
    EXPECT_EQ(nonzero, 1);
  }
  EXPECT_EQ(std::fabs(V[2 * 3 + 0]), 1.0);  // eigenvalue 3 lives on site 1

  TriDiagonalMatrixType empty = MakeChain({0.5}, {});
  EXPECT_EQ(TriDiagonalMatrixToEigensystemVectors(empty, values, V), 0);
  EXPECT_TRUE(V.empty());
  EXPECT_EQ(TriDiagonalMatrixToEigenvalues(empty, values), 0);
}

TEST(ChainEigensystem, StarWithImpurityShift) {
  AndersonMatrixType star = MakeStar({0, 0.5, -1.0}, {1, 0.8});
  for (double shift : {0.0, 1.25}) {
    std::vector<double> V;
    unsigned count = 0;
    double values[3];
    ASSERT_EQ(AndersonMatrixToEigensystemVectors(star, shift, V, count, values), 0);
    ASSERT_EQ(count, 2u);
    // Eigenvalues of ((0.5 + s, 0.8), (0.8, -1)).
    const double m = 0.5 * (0.5 + shift - 1.0), h = 0.5 * (0.5 + shift + 1.0);
    const double r = std::sqrt(h * h + 0.64);
    EXPECT_NEAR(values[0], m - r, 1e-14);
    EXPECT_NEAR(values[1], m + r, 1e-14);
    // Rows are eigenvectors of the star's matrix in the star's basis.
    for (unsigned k = 0; k < 2; ++k) {
      const double x = V[2 * k], y = V[2 * k + 1];
      EXPECT_NEAR((0.5 + shift) * x + 0.8 * y, values[k] * x, 1e-14);
      EXPECT_NEAR(0.8 * x - 1.0 * y, values[k] * y, 1e-14);
      EXPECT_NEAR(x * x + y * y, 1.0, 1e-14);
    }
  }
  EXPECT_EQ(star.a[1], 0.5);  // the input is not changed
}
