// Blok stars and chains from dense matrices.
#include "programs/blok/blok_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blok_fixtures.h"

namespace {

// Impurity block of G(z) = (z - a0 - sum_k b_k (z - a_k)^-1 b_k^+)^-1.
DenseGrid BlokBuilderStarGreen(const BlokAndersonMatrixType& S, DenseC z) {
  DenseGrid A = DenseFixtureGrid(S.a[0]);
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A.size(); ++j) A[i][j] = (i == j ? z : 0.0) - A[i][j];
  // Coupling b[k - 1] joins the impurity to bath block a[k]. Bath blocks do not couple to each
  // other, so each can be eliminated on its own and its term subtracted from A.
  for (uint32_t k = 1; k < S.N; ++k) {
    DenseGrid bath = DenseFixtureGrid(S.a[k]);
    for (size_t i = 0; i < bath.size(); ++i)
      for (size_t j = 0; j < bath.size(); ++j) bath[i][j] = (i == j ? z : 0.0) - bath[i][j];
    const DenseGrid b = DenseFixtureGrid(S.b[k - 1]);
    const DenseGrid X = DenseFixtureMul(DenseFixtureMul(b, DenseFixtureInverse(bath)), DenseFixtureAdjoint(b));
    for (size_t i = 0; i < A.size(); ++i)
      for (size_t j = 0; j < A.size(); ++j) A[i][j] -= X[i][j];
  }
  // What is left in A is the Schur complement of the bath in z - H, and its inverse is the
  // impurity block of the full resolvent.
  return DenseFixtureInverse(A);
}

}  // namespace

// With n = 1 the two remaining states become two 1 x 1 bath blocks, so every block is a single
// number that can be worked out by hand.
TEST(BlokBuilders, RealStarOfOneImpurityState) {
  MatrixType M = DenseFixtureReal({{0.5, -1.0, 2.0}, {-1.0, 1.0, 0.5}, {2.0, 0.5, -2.0}});
  std::snprintf(M.name, sizeof M.name, "H");
  MatrixType T;
  BlokAndersonMatrixType S;
  ASSERT_EQ(MatrixToBlokAndersonMatrix(M, &T, &S, 1), 0);
  EXPECT_STREQ(T.name, "Eigenvectors of Minor of H");
  ASSERT_EQ(S.N, 3u);
  // The trailing block 1, 0.5 / 0.5, -2 has eigenvalues -0.5 +- sqrt(2.5).
  EXPECT_NEAR(S.a[1].re[0][0], -0.5 - std::sqrt(2.5), 1e-14);
  EXPECT_NEAR(S.a[2].re[0][0], -0.5 + std::sqrt(2.5), 1e-14);
  EXPECT_EQ(S.a[0].re[0][0], 0.5);
  // The sign of an eigenvector is free, so the test pins the choice in which each coupling is not
  // negative.
  EXPECT_GE(S.b[0].re[0][0], 0.0);
  EXPECT_GE(S.b[1].re[0][0], 0.0);
  // Rotating the bath keeps the length of the coupling row (-1, 2), hence 1 + 4 = 5.
  EXPECT_NEAR(std::pow(S.b[0].re[0][0], 2) + std::pow(S.b[1].re[0][0], 2), 5.0, 1e-14);
}

TEST(BlokBuilders, ComplexStarKeepsTheImpurityGreensFunction) {
  for (unsigned n : {2u, 3u}) {
    SCOPED_TRACE(n);
    const MatrixType M = DenseFixtureHermitian(7, true, 23u);
    MatrixType T;
    BlokAndersonMatrixType S;
    ASSERT_EQ(MatrixToBlokAndersonMatrix(M, &T, &S, n), 0);
    // Rounded-up division: 7 states give 4 blocks for n = 2 and 3 blocks for n = 3. In both cases
    // the last block holds one state, 7 - 3 * 2 or 7 - 2 * 3.
    ASSERT_EQ(S.N, (7 + n - 1) / n);
    EXPECT_EQ(S.a[S.N - 1].Ni, static_cast<int>(7 - (S.N - 1) * n));
    EXPECT_EQ(S.b[S.N - 2].Ni, static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) {
        EXPECT_NEAR(S.a[0].re[i][j], M.re[i][j], 1e-15);
        EXPECT_NEAR(S.a[0].im[i][j], M.im[i][j], 1e-15);
      }
    // Bath blocks are diagonal, ascending; every coupling column sums to a real number >= 0.
    double last = -1e300;
    for (uint32_t k = 1; k < S.N; ++k) {
      const DenseGrid a = DenseFixtureGrid(S.a[k]);
      for (size_t i = 0; i < a.size(); ++i) {
        // The value of last carries over from one block to the next, so the order is checked
        // across the whole bath and not just inside a block.
        EXPECT_GE(a[i][i].real(), last - 1e-14);
        last = a[i][i].real();
        for (size_t j = 0; j < a.size(); ++j)
          if (i != j) {
            EXPECT_LT(std::abs(a[i][j]), 1e-13);
          }
      }
      const DenseGrid b = DenseFixtureGrid(S.b[k - 1]);
      for (size_t j = 0; j < b[0].size(); ++j) {
        // An eigenvector is fixed only up to a phase. A real, non-negative column sum settles that
        // phase, the complex counterpart of the sign rule for a real star.
        DenseC sum = 0.0;
        for (size_t i = 0; i < b.size(); ++i) sum += b[i][j];
        EXPECT_NEAR(sum.imag(), 0.0, 1e-13);
        EXPECT_GE(sum.real(), 0.0);
      }
    }
    // The imaginary part keeps z away from the real eigenvalues of M and of the bath blocks, so
    // every inverse exists. Only the leading n x n block of want is compared, because a rotation
    // of the bath leaves that block unchanged.
    const DenseC z(-0.2, 0.15);
    const DenseGrid want = DenseFixtureResolvent(DenseFixtureGrid(M), z), got = BlokBuilderStarGreen(S, z);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) EXPECT_NEAR(std::abs(got[i][j] - want[i][j]), 0.0, 1e-11);
    // T is unitary.
    const DenseGrid t = DenseFixtureGrid(T), U = DenseFixtureMul(t, DenseFixtureAdjoint(t));
    for (size_t i = 0; i < U.size(); ++i)
      for (size_t j = 0; j < U.size(); ++j) EXPECT_NEAR(std::abs(U[i][j] - (i == j ? 1.0 : 0.0)), 0.0, 1e-13);
  }
}

TEST(BlokBuilders, ShapesAndRefusals) {
  // R = n: a[0] is M and T the identity.
  const MatrixType M = DenseFixtureHermitian(3, false, 2u);
  MatrixType T;
  BlokAndersonMatrixType S;
  // Without a bath nothing is rotated, so the comparisons below can be exact.
  ASSERT_EQ(MatrixToBlokAndersonMatrix(M, &T, &S, 3), 0);
  ASSERT_EQ(S.N, 1u);
  EXPECT_EQ(DenseFixtureGrid(S.a[0]), DenseFixtureGrid(M));
  EXPECT_EQ(DenseFixtureGrid(T), DenseFixtureGrid(identityMatrix(3)));
  // R = 5, n = 2: the last bath block holds the fifth state alone.
  const MatrixType M5 = DenseFixtureHermitian(5, false, 4u);
  // T and S still hold the results for order 3, so this call must replace them. The five states
  // split into blocks of 2, 2 and 1, and b[1] is 2 x 1: impurity rows by bath columns.
  ASSERT_EQ(MatrixToBlokAndersonMatrix(M5, &T, &S, 2), 0);
  ASSERT_EQ(S.N, 3u);
  EXPECT_EQ(S.a[2].Ni, 1);
  EXPECT_EQ(S.b[1].Ni, 2);
  EXPECT_EQ(S.b[1].Nj, 1);

  const MatrixType wide = DenseFixtureReal({{1, 2}});
  std::string out = DenseFixtureCapture([&] { EXPECT_EQ(MatrixToBlokAndersonMatrix(wide, &T, &S, 1), 1); });
  EXPECT_EQ(out, "MatrixToAndersonMatrix called with non-square matrix\nERORR!!!!!!\n");
  // Fresh records make it visible that a refused call writes nothing. The sizes 0 and 4 lie just
  // outside the valid range 1 to 3.
  BlokAndersonMatrixType untouched;
  MatrixType T0;
  for (unsigned n : {0u, 4u}) {
    out = DenseFixtureCapture([&] { EXPECT_EQ(MatrixToBlokAndersonMatrix(M, &T0, &untouched, n), 1); });
    EXPECT_EQ(out, "Error in MatrixToBlokAndersonMatrix: the impurity size " + std::to_string(n) +
                       " must lie between 1 and the matrix order 3\n");
    EXPECT_EQ(untouched.N, 0u);
    EXPECT_TRUE(untouched.a.empty());
    EXPECT_EQ(T0.Ni, 0);
  }

  // The chain builder is the block tridiagonalisation.
  BlokTriDiagonalMatrixType C;
  ASSERT_EQ(MatrixToBlokTriDiagonalMatrix(M5, &T, &C, 2), 0);
  EXPECT_EQ(C.N, 3u);
  EXPECT_STREQ(T.name, "BlokTridiagonalizer of Matrix");

  BlokDoubleTriDiagonalMatrixType P;
  // The preset name and the empty T1 serve as markers: both must be unchanged after the call
  // returns 1.
  std::snprintf(P.name, sizeof P.name, "keep");
  MatrixType T1, T2;
  EXPECT_EQ(MatrixToBlokDoubleTriDiagonalMatrixNoOverlap(M5, &T1, &T2, &P, 2, 0.0), 1);
  EXPECT_STREQ(P.name, "keep");
  EXPECT_EQ(T1.Ni, 0);
}
