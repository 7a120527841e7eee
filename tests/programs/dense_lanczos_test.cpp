// Dense-matrix Lanczos tridiagonalisation and its chain converter.
#include "programs/tridiagonalisation/dense_lanczos.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dense_block_fixtures.h"
#include "programs/tridiagonalisation/dense_matrix_chain.h"

namespace {

// G(z) = a[0] + b[0]^2 / (z - a[1] - b[1]^2 / (z - a[2] - ...)).
DenseC DenseLanczosChainValue(const TriDiagonalMatrixType& T, DenseC z) {
  if (T.N == 0) return T.a[0];
  // a has N + 1 entries: a[0] is a constant offset and a[1] to a[N] belong to the sites. b[0]
  // weights the entry into the first site, and b[i] joins sites i and i+1.
  DenseC g = 1.0 / (z - T.a[T.N]);
  // Works outward from the last site. N is at least 1 here, so N - 1 cannot wrap, and a single
  // site skips the loop.
  for (uint32_t i = T.N - 1; i >= 1; --i) g = 1.0 / (z - T.a[i] - T.b[i] * T.b[i] * g);
  return T.a[0] + T.b[0] * T.b[0] * g;
}

// conj(Q) M Q^T must be the chain's tridiagonal matrix over its N sites (and zero beyond).
void DenseLanczosExpectTridiagonal(const MatrixType& M, const MatrixType& Q, const TriDiagonalMatrixType& T,
                                   double tol) {
  const DenseGrid q = DenseFixtureGrid(Q), m = DenseFixtureGrid(M);
  const size_t R = q.size();
  // Row i of Q is chain state i. The element is summed out directly with the left row conjugated;
  // four nested loops are affordable for the few states used here.
  DenseGrid X(R, std::vector<DenseC>(R));
  for (size_t i = 0; i < R; ++i)
    for (size_t j = 0; j < R; ++j)
      for (size_t k = 0; k < R; ++k)
        for (size_t l = 0; l < R; ++l) X[i][j] += std::conj(q[i][k]) * m[k][l] * q[j][l];
  const int N = static_cast<int>(T.N);
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Ni; ++j) {
      double want = 0.0;
      // Beyond the N sites the expected value stays 0, on the diagonal too. When the chain stops
      // early, the unused rows of Q must therefore carry no state: in the exhausted case a unit
      // row for the third state would give 7 instead of 0.
      if (i < N && j < N) {
        // Matrix indices start at 0 and sites at 1, hence the shift: row 0 compares with a[1] and
        // its neighbour with b[1].
        if (i == j) want = T.a[i + 1];
        if (j == i + 1) want = T.b[i + 1];
        if (i == j + 1) want = T.b[j + 1];
      }
      EXPECT_NEAR(std::abs(X[i][j] - want), 0.0, tol) << i << "," << j;
    }
}

}  // namespace

TEST(DenseLanczos, ClosedFormChains) {
  struct Case {
    const char* what;
    DenseGrid M;
    bool complex;
    std::vector<double> a, b;
  };
  const DenseC I(0.0, 1.0);
  // The start is the first unit vector, so a[0] = 0 and b[0] = 1 throughout. In the complex case
  // b[1] squared is |-I|^2 + 0.5^2 = 1.25, and the site energies 1 + 2.2 - 1.2 add up to the trace
  // 1 + 2 - 1 = 2.
  const Case cases[] = {
      {"tridiagonal reproduced", {{1, 0.5, 0}, {0.5, -2, 0.25}, {0, 0.25, 3}}, false, {0, 1, -2, 3}, {1, 0.5, 0.25}},
      // e_0 only reaches the first two states: the chain stops after two sites.
      {"exhausted Krylov space", {{1, 2, 0}, {2, 3, 0}, {0, 0, 7}}, false, {0, 1, 3}, {1, 2}},
      {"complex Hermitian",
       {{1, I, 0.5}, {-I, 2, 1.0 - I}, {0.5, 1.0 + I, -1}},
       true,
       {0, 1, 2.2, -1.2},
       {1, std::sqrt(1.25), std::sqrt(1.36)}},
      {"one site", {{4.5}}, false, {0, 4.5}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatrixType M = DenseFixtureMatrix(c.M, c.complex);
    std::snprintf(M.name, sizeof M.name, "H");
    MatrixType Q;
    TriDiagonalMatrixType T;
    ASSERT_EQ(MatrixToTriDiagonalMatrix(M, &Q, &T), 0);
    // A wrong chain length ends the test here, before the loops index a and b by the expected
    // sizes.
    ASSERT_EQ(T.N + 1, c.a.size());
    for (size_t i = 0; i < c.a.size(); ++i) EXPECT_NEAR(T.a[i], c.a[i], 1e-14) << i;
    for (size_t i = 0; i < c.b.size(); ++i) EXPECT_NEAR(T.b[i], c.b[i], 1e-14) << i;
    for (double v : T.a) EXPECT_FALSE(std::isnan(v));
    EXPECT_STREQ(Q.name, "TriDiagonalizer of H");
    EXPECT_STREQ(T.name, "TriDiagonal form of H");
    EXPECT_EQ(Q.Ni, M.Ni);
    EXPECT_EQ(Q.complex, M.complex);
    DenseLanczosExpectTridiagonal(M, Q, T, 1e-14);
  }
}

TEST(DenseLanczos, RandomHermitianGreensFunction) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const MatrixType M = DenseFixtureHermitian(6, complex, 17u);
    MatrixType Q;
    TriDiagonalMatrixType T;
    ASSERT_EQ(TriDiagonalize(M, &Q, &T), 0);
    // The random matrix links the first state to all the others, so the chain runs to the full six
    // sites.
    ASSERT_EQ(T.N, 6u);
    const DenseC z(0.3, 0.1);
    // The chain grows from state 0, so its continued fraction gives the (0, 0) element of the
    // resolvent.
    const DenseC want = DenseFixtureResolvent(DenseFixtureGrid(M), z)[0][0];
    EXPECT_NEAR(std::abs(DenseLanczosChainValue(T, z) - want), 0.0, 1e-12);
    DenseLanczosExpectTridiagonal(M, Q, T, 1e-12);
    // The rows of Q are orthonormal.
    const DenseGrid q = DenseFixtureGrid(Q);
    const DenseGrid S = DenseFixtureMul(q, DenseFixtureAdjoint(q));
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(std::abs(S[i][j] - (i == j ? 1.0 : 0.0)), 0.0, 1e-13);
  }
}

TEST(DenseLanczos, RefusedAndEmptyMatrices) {
  MatrixType wide = DenseFixtureReal({{1, 2, 3}, {4, 5, 6}});
  MatrixType Q;
  // 7 and 9 are markers: the non-square matrix is refused with 2 before either output is touched.
  Q.Ni = 7;
  TriDiagonalMatrixType T;
  T.N = 9;
  EXPECT_EQ(TriDiagonalize(wide, &Q, &T), 2);
  EXPECT_EQ(Q.Ni, 7);  // untouched
  EXPECT_EQ(T.N, 9u);

  MatrixType empty;
  ASSERT_EQ(InitMatrix(&empty), 0);
  // An empty matrix is accepted, unlike a non-square one. The result is a chain with no sites that
  // still has its offset a[0] = 0, the entry DenseLanczosChainValue returns for N = 0.
  ASSERT_EQ(TriDiagonalize(empty, &Q, &T), 0);
  EXPECT_EQ(T.N, 0u);
  ASSERT_EQ(T.a.size(), 1u);
  EXPECT_EQ(T.a[0], 0.0);
  EXPECT_EQ(Q.Ni, 0);
  EXPECT_EQ(Q.ElementCount(), 0u);
}
