// Dense block tridiagonalisation into Blok chains.
#include "programs/tridiagonalisation/blok_tridiagonalize.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dense_block_fixtures.h"

namespace {

// Checks that BlokTriDiagonalize turns a dense Hermitian matrix M into a chain of n x n blocks
// without changing the physics of the first n states. The helpers compute reference values: the
// shift z - A feeds a block continued fraction over the chain, whose result must equal the top
// left block of the inverse of z - M. The transformation T is tested separately, for unitarity and
// for bringing M to block tridiagonal form. Further tests cover sizes for which T stays the
// identity, a first block without couplings, and refused arguments that must leave the outputs
// alone.
DenseGrid BlokTriShift(const DenseGrid& A, DenseC z) {
  DenseGrid B = A;
  for (size_t i = 0; i < B.size(); ++i)
    for (size_t j = 0; j < B.size(); ++j) B[i][j] = (i == j ? z : 0.0) - A[i][j];
  return B;
}

// G_0 of the block continued fraction G_i = (z - a_i - b_i G_{i+1} b_i^+)^-1.
DenseGrid BlokTriContinuedFraction(const BlokTriDiagonalMatrixType& C, DenseC z) {
  // The recursion runs from the far end, where the last block has nothing behind it.
  DenseGrid G = DenseFixtureInverse(BlokTriShift(DenseFixtureGrid(C.a[C.N - 1]), z));
  // The test lowers i before the body runs, so i goes from N-2 down to 0 without an unsigned index
  // passing below zero; for N = 1 the body is skipped.
  for (uint32_t i = C.N - 1; i-- > 0;) {
    const DenseGrid b = DenseFixtureGrid(C.b[i]);
    const DenseGrid S = DenseFixtureMul(DenseFixtureMul(b, G), DenseFixtureAdjoint(b));
    DenseGrid A = BlokTriShift(DenseFixtureGrid(C.a[i]), z);
    for (size_t r = 0; r < A.size(); ++r)
      for (size_t s = 0; s < A.size(); ++s) A[r][s] -= S[r][s];
    G = DenseFixtureInverse(A);
  }
  return G;
}

// conj(T) M T^T
DenseGrid BlokTriProjected(const MatrixType& M, const MatrixType& T) {
  // Row i of T holds the components of new state i, so entry (i, j) is the sum of conj(T[i][k])
  // M[k][l] T[j][l]. The right factor is transposed without conjugation, which is why
  // DenseFixtureAdjoint is not used for it.
  const DenseGrid t = DenseFixtureGrid(T);
  DenseGrid tc = t;
  for (auto& row : tc)
    for (auto& v : row) v = std::conj(v);
  const DenseGrid tt = [&] {
    DenseGrid x(t[0].size(), std::vector<DenseC>(t.size()));
    for (size_t i = 0; i < t.size(); ++i)
      for (size_t j = 0; j < t[0].size(); ++j) x[j][i] = t[i][j];
    return x;
  }();
  return DenseFixtureMul(DenseFixtureMul(tc, DenseFixtureGrid(M)), tt);
}

// Besides T T^+ = 1, the first n rows must be exact unit rows: the first block of states is not
// mixed, and only therefore can G_0 be compared with the same block of the resolvent.
void BlokTriExpectUnitary(const MatrixType& T, unsigned n, double tol) {
  const DenseGrid t = DenseFixtureGrid(T);
  const DenseGrid S = DenseFixtureMul(t, DenseFixtureAdjoint(t));
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = 0; j < t.size(); ++j) EXPECT_NEAR(std::abs(S[i][j] - (i == j ? 1.0 : 0.0)), 0.0, tol);
  for (unsigned r = 0; r < n && r < t.size(); ++r)
    for (size_t j = 0; j < t.size(); ++j) EXPECT_EQ(t[r][j], (r == j ? 1.0 : 0.0)) << r << "," << j;
}

}  // namespace

TEST(BlokTriDiagonalize, RandomHermitianBlockChains) {
  // 7 is a multiple of neither 2 nor 3, so both runs end in a smaller block: sizes 2, 2, 2, 1 for
  // n = 2 and 3, 3, 1 for n = 3.
  const unsigned R = 7;
  for (bool complex : {false, true})
    for (unsigned n : {2u, 3u}) {
      SCOPED_TRACE(std::string(complex ? "complex" : "real") + " n=" + std::to_string(n));
      MatrixType M = DenseFixtureHermitian(R, complex, 5u + n);
      std::snprintf(M.name, sizeof M.name, "H");
      MatrixType T;
      BlokTriDiagonalMatrixType C;
      ASSERT_EQ(BlokTriDiagonalize(M, &T, &C, n), 0);
      EXPECT_STREQ(T.name, "BlokTridiagonalizer of H");
      ASSERT_EQ(C.N, (R + n - 1) / n);
      // Last block holds the remainder.
      EXPECT_EQ(C.a[C.N - 1].Ni, static_cast<int>(R - (C.N - 1) * n));
      // The last coupling is rectangular, with as many columns as the remainder block has states.
      EXPECT_EQ(C.b[C.N - 2].Nj, static_cast<int>(R - (C.N - 1) * n));
      BlokTriExpectUnitary(T, n, 1e-12);
      // The eigenvalues of a Hermitian matrix are real, so an imaginary part of 0.1 keeps z - M
      // invertible.
      const DenseC z(0.3, 0.1);
      const DenseGrid want = DenseFixtureResolvent(DenseFixtureGrid(M), z);
      const DenseGrid got = BlokTriContinuedFraction(C, z);
      for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) EXPECT_NEAR(std::abs(got[i][j] - want[i][j]), 0.0, 1e-11);
      // Block tridiagonal: nothing beyond the first off-diagonal blocks.
      const DenseGrid X = BlokTriProjected(M, T);
      // i / n is the block that state i belongs to. With n = 2, states 0 and 4 lie in blocks 0 and
      // 2, more than one apart, so that entry has to vanish.
      for (unsigned i = 0; i < R; ++i)
        for (unsigned j = 0; j < R; ++j)
          if (i / n > j / n + 1 || j / n > i / n + 1) {
            EXPECT_LT(std::abs(X[i][j]), 1e-12) << i << "," << j;
          }
      FreeBlokTriDiagonalMatrix(&C);
      FreeBlokTriDiagonalMatrix(&C);  // a second release is harmless
    }
}

TEST(BlokTriDiagonalize, NoStepRuns) {
  // n >= R gives one block; R = 2n gives the four quarters of M. T stays the identity.
  struct Case {
    int R;
    unsigned n;
    uint32_t N;
  };
  // The last case guards the block count: (R + n - 1) / n in 32-bit unsigned arithmetic would wrap
  // to 0 for R = 2 and n = 4294967295, yet one block is expected.
  for (const Case& c : {Case{4, 4, 1}, Case{3, 5, 1}, Case{6, 3, 2}, Case{2, 4294967295u, 1}}) {
    SCOPED_TRACE(c.R);
    const MatrixType M = DenseFixtureHermitian(c.R, true, 3u);
    MatrixType T;
    BlokTriDiagonalMatrixType C;
    ASSERT_EQ(BlokTriDiagonalize(M, &T, &C, c.n), 0);
    ASSERT_EQ(C.N, c.N);
    // Tolerance 0 and all R rows: T has to be the exact identity, not merely close to it.
    BlokTriExpectUnitary(T, c.R, 0.0);
    // When n exceeds R the only block is R x R, so the loops must stop at the smaller number.
    const unsigned n = std::min<unsigned>(c.n, c.R);
    for (uint32_t blk = 0; blk < C.N; ++blk)
      for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
          // Without a step the blocks are plain copies of M, so the comparison is exact.
          EXPECT_EQ(C.a[blk].re[i][j], M.re[blk * n + i][blk * n + j]);
          EXPECT_EQ(C.a[blk].im[i][j], M.im[blk * n + i][blk * n + j]);
          if (blk + 1 < C.N) {
            EXPECT_EQ(C.b[blk].re[i][j], M.re[i][n + j]);
          }
        }
  }
}

TEST(BlokTriDiagonalize, DecoupledFirstBlockStopsAtOnce) {
  // Block 0 (states 0, 1, diagonal non-zero) does not couple to the rest.
  MatrixType M = DenseFixtureHermitian(6, false, 11u);
  // Both triangles are cleared to keep M symmetric.
  for (int i = 0; i < 2; ++i)
    for (int j = 2; j < 6; ++j) M.re[i][j] = M.re[j][i] = 0.0;
  M.re[0][0] = 1.5;
  M.re[1][1] = -0.5;
  MatrixType T;
  BlokTriDiagonalMatrixType C;
  ASSERT_EQ(BlokTriDiagonalize(M, &T, &C, 2), 0);
  // The chain keeps its full length of 6 / 2 = 3 blocks although the first coupling is zero.
  ASSERT_EQ(C.N, 3u);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(C.b[0].re[i][j], 0.0);
      EXPECT_EQ(C.a[0].re[i][j], M.re[i][j]);
    }
  BlokTriExpectUnitary(T, 2, 1e-13);
}

TEST(BlokTriDiagonalize, RefusedArguments) {
  MatrixType T;
  // 9 and 4 are markers that a refused call must leave in place.
  T.Ni = 9;
  BlokTriDiagonalMatrixType C;
  C.N = 4;
  const MatrixType wide = DenseFixtureReal({{1, 2, 3}, {4, 5, 6}});
  std::string out = DenseFixtureCapture([&] { EXPECT_EQ(BlokTriDiagonalize(wide, &T, &C, 1), 1); });
  EXPECT_EQ(out, "BlokTriDiagonalize called with non-square matrix\nERORR!!!!!!\n");
  const MatrixType M = DenseFixtureHermitian(4, false, 1u);
  out = DenseFixtureCapture([&] { EXPECT_EQ(BlokTriDiagonalize(M, &T, &C, 0), 1); });
  EXPECT_EQ(out, "Error in BlokTriDiagonalize: the block size must be at least 1\n");
  // A 0 x 0 matrix is square and so passes the first check; it is refused with a message of its
  // own.
  MatrixType empty;
  ASSERT_EQ(InitMatrix(&empty), 0);
  out = DenseFixtureCapture([&] { EXPECT_EQ(BlokTriDiagonalize(empty, &T, &C, 1), 1); });
  EXPECT_EQ(out, "Error in BlokTriDiagonalize: the matrix has no elements\n");
  EXPECT_EQ(T.Ni, 9);  // nothing built
  EXPECT_EQ(C.N, 4u);
  EXPECT_TRUE(C.a.empty());
}
