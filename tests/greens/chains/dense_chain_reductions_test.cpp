// Dense Hermitian matrices into chains and stars, chains into sparse matrices, and sparse
// matrices into chains.
#include "greens/chains/dense_chain_reductions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "green_fixtures.h"
#include "two_chain_fixtures.h"

namespace {

// Builds random Hermitian matrices from fixed seeds, reduces them to chains and stars, and checks
// each result in two ways: the returned transformation must turn the matrix into the reduced form,
// and the Green's function at a complex point must be unchanged. The small helpers read real and
// complex storage alike, so one test body serves both. Hand-made matrices cover single bath
// levels, empty input and refused shapes. The last tests go between chains and sparse matrices in
// both directions.
CompactMatrixType RandomHermitianForReduction(unsigned n, bool complex, unsigned long long seed) {
  TwoChainTestRandom r(seed);
  CompactMatrixType A;
  A.Ni = A.Nj = n;
  A.QComplex = complex;
  InitCompactMatrix(&A);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j <= i; ++j) {
      // One draw fills both triangles, the upper one conjugated, so the matrix is Hermitian by
      // construction. The diagonal gets no imaginary part, since it must equal its own conjugate.
      const double re = r.Next(), im = (complex && i != j) ? r.Next() : 0.0;
      if (complex) {
        A.C(i, j) = Complex16{re, im};
        A.C(j, i) = Complex16{re, -im};
      } else {
        A.Re(i, j) = A.Re(j, i) = re;
      }
    }
  return A;
}

std::vector<Complex16> DenseElements(const CompactMatrixType& A) {
  std::vector<Complex16> e(A.ElementCount());
  for (size_t k = 0; k < e.size(); ++k)
    e[k] = A.QComplex ? A.ComplexData()[k] : Complex16{A.data[k], 0.0};
  return e;
}

Complex16 DenseAt(const CompactMatrixType& A, unsigned i, unsigned j) {
  return A.QComplex ? A.C(i, j) : Complex16{A.data[size_t(i) * A.Nj + j], 0.0};
}

// conj(T) A T^T (the Rotate convention): the matrix of A between the rows of T.
std::vector<Complex16> DenseRotatedInto(const CompactMatrixType& A, const CompactMatrixType& T) {
  // The rows of T are the new basis vectors, so the result is m by m even where T has fewer rows
  // than columns.
  const unsigned m = T.Ni, n = T.Nj;
  std::vector<Complex16> R(size_t(m) * m, Complex16{0.0, 0.0});
  for (unsigned i = 0; i < m; ++i)
    for (unsigned j = 0; j < m; ++j)
      for (unsigned k = 0; k < n; ++k)
        for (unsigned l = 0; l < n; ++l) R[size_t(i) * m + j] += Conjugate(DenseAt(T, i, k)) * DenseAt(A, k, l) * DenseAt(T, j, l);
  return R;
}

// The eigenvalues are real, so at 0.1 above the axis a resolvent element is at most 10 in size and
// the absolute tolerances stay meaningful.
const Complex16 kDenseProbe{0.3, 0.1};

}  // namespace

TEST(DenseChainReductions, HouseholderChainOfRandomHermitianMatrices) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    CompactMatrixType A = RandomHermitianForReduction(6, complex, complex ? 7 : 3);
    CompactMatrixType U;
    TriDiagonalMatrixType chain;
    ASSERT_EQ(CompactMatrixTriDiagonalize(&A, &U, &chain), 0);
    ASSERT_EQ(chain.N, 6u);
    EXPECT_EQ(chain.a[0], 0.0);
    EXPECT_EQ(chain.b[0], 1.0);
    EXPECT_LT(Cabs(ChainGreensFunction(chain, kDenseProbe) - ResolventCorner(DenseElements(A), 6, kDenseProbe)), 1e-12);
    ASSERT_EQ(U.Ni, 6u);
    // Row 0 of U must be the first unit vector. The reduction mixes only the other basis states,
    // which is why the corner of the resolvent survives it.
    for (unsigned j = 0; j < 6; ++j) EXPECT_LT(Cabs(DenseAt(U, 0, j) - Complex16{j == 0 ? 1.0 : 0.0, 0.0}), 1e-15);
    const std::vector<Complex16> R = DenseRotatedInto(A, U);
    for (unsigned i = 0; i < 6; ++i)
      for (unsigned j = 0; j < 6; ++j) {
        // Row i is site i + 1, with level a[i + 1] and hopping b[i + 1] to the next row;
        // everywhere else t stays 0, so the far elements must vanish.
        double t = 0.0;
        if (i == j) t = chain.a[i + 1];
        if (j == i + 1) t = chain.b[i + 1];
        if (i == j + 1) t = chain.b[j + 1];
        EXPECT_LT(Cabs(R[i * 6 + j] - Complex16{t, 0.0}), 1e-13) << i << "," << j;
      }
    // Without U only the chain is made.
    TriDiagonalMatrixType alone;
    // A is reduced a second time here, so the first call must have left it as it was.
    ASSERT_EQ(CompactMatrixTriDiagonalize(&A, nullptr, &alone), 0);
    for (unsigned k = 1; k <= 6; ++k) EXPECT_NEAR(alone.a[k], chain.a[k], 1e-13);
  }
}

TEST(DenseChainReductions, HouseholderSmallCases) {
  CompactMatrixType A;
  A.Ni = A.Nj = 2;
  InitCompactMatrix(&A);
  A.data = {1, 2, 2, 3};
  CompactMatrixType U;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(CompactMatrixTriDiagonalize(&A, &U, &chain), 0);
  // A 2 by 2 matrix is already tridiagonal, so the levels are exact. The sign of the hopping
  // depends on the sign chosen for the second basis vector, hence the absolute values.
  EXPECT_EQ(chain.a, (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(std::fabs(chain.b[1]), 2.0);
  EXPECT_EQ(std::fabs(U.data[0]), 1.0);
  EXPECT_EQ(U.data[1], 0.0);
  EXPECT_EQ(U.data[2], 0.0);
  EXPECT_EQ(std::fabs(U.data[3]), 1.0);

  // Without rows: the constant and the chemical potential.
  CompactMatrixType empty;
  empty.a0 = 0.5;
  empty.mu = -0.25;
  ASSERT_EQ(CompactMatrixTriDiagonalize(&empty, &U, &chain), 0);
  EXPECT_EQ(chain.N, 0u);
  EXPECT_EQ(chain.a[0], 0.5);
  EXPECT_EQ(chain.mu, -0.25);
  // U still has two rows from the call before, so 0 shows that it is reset.
  EXPECT_EQ(U.Ni, 0u);

  // A rectangular block would be read as a square one.
  CompactMatrixType wide;
  wide.Ni = 2;
  wide.Nj = 3;
  InitCompactMatrix(&wide);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixTriDiagonalize(&wide, &U, &chain), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in CompactMatrixTriDiagonalize"), std::string::npos);
}

TEST(DenseChainReductions, StarsOfRandomHermitianMatrices) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    CompactMatrixType M = RandomHermitianForReduction(6, complex, complex ? 11 : 5);
    M.a0 = 0.2;
    M.b0 = 1.5;
    M.mu = 0.1;
    // The bath levels are the eigenvalues of M without row and column 0.
    CompactMatrixType minor;
    minor.Ni = minor.Nj = 5;
    minor.QComplex = complex;
    InitCompactMatrix(&minor);
    for (unsigned i = 0; i < 5; ++i)
      for (unsigned j = 0; j < 5; ++j) {
        if (complex)
          minor.C(i, j) = M.C(i + 1, j + 1);
        else
          minor.Re(i, j) = M.Re(i + 1, j + 1);
      }
    CompactMatrixType V;
    double e[5];
    // These eigenvalues give the bath levels by a separate route, and comparing them one by one
    // with a[k + 2] also fixes their order.
    ASSERT_EQ(CompactMatrixEigensystem(&minor, &V, e), 0);

    CompactMatrixType T;
    AndersonMatrixType star;
    ASSERT_EQ(CompactMatrixToAndersonMatrix(&M, &T, &star), 0);
    ASSERT_EQ(star.N, 6u);
    EXPECT_EQ(star.a[0], 0.2);
    EXPECT_EQ(star.b[0], 1.5);
    EXPECT_EQ(star.mu, 0.1);
    for (unsigned k = 0; k < 5; ++k) EXPECT_NEAR(star.a[k + 2], e[k], 1e-13) << k;
    // The phase of a bath vector is free, and the reduction uses it to make the couplings real and
    // not negative even for a complex M.
    for (unsigned k = 1; k < 6; ++k) EXPECT_GE(star.b[k], 0.0);
    const std::vector<double> S = StarDenseForm(star);
    const std::vector<Complex16> R = DenseRotatedInto(M, T);
    for (size_t k = 0; k < 36; ++k) EXPECT_LT(Cabs(R[k] - Complex16{S[k], 0.0}), 1e-13) << k;
    // The constant and the prefactor are taken from M: 0.2 plus 1.5^2 = 2.25 times the corner of
    // the resolvent.
    const Complex16 g = 0.2 + 2.25 * ResolventCorner(DenseElements(M), 6, kDenseProbe);
    EXPECT_LT(Cabs(StarGreensFunction(star, kDenseProbe) - g), 1e-12);

    // The row-pointer form gives the same star (its words are not used) and transformation.
    MatrixType Mp, Tp;
    ASSERT_EQ(CompactMatrixCopyToMatrix(&Mp, M), 0);
    SetGreensName(Mp.name, "H");
    AndersonMatrixType star2;
    ASSERT_EQ(MatrixToAndersonMatrix(Mp, &Tp, &star2), 0);
    EXPECT_STREQ(Tp.name, "Eigenvectors of Minor of H");
    // The neutral values 0, 1 and 0 stand here where the compact form passed on 0.2, 1.5 and 0.1;
    // a caller who needs those must set them on the star.
    EXPECT_EQ(star2.a[0], 0.0);
    EXPECT_EQ(star2.b[0], 1.0);
    EXPECT_EQ(star2.mu, 0.0);
    for (unsigned k = 1; k <= 6; ++k) EXPECT_NEAR(star2.a[k], star.a[k], 1e-13);
    for (unsigned k = 1; k < 6; ++k) EXPECT_NEAR(star2.b[k], star.b[k], 1e-13);
    CompactMatrixType Tc;
    ASSERT_EQ(MatrixCopyToCompact(&Tc, Tp), 0);
    const std::vector<Complex16> R2 = DenseRotatedInto(M, Tc);
    // The second transformation is judged by its effect, against the same dense star, and not
    // element by element against T.
    for (size_t k = 0; k < 36; ++k) EXPECT_LT(Cabs(R2[k] - Complex16{S[k], 0.0}), 1e-13) << k;
  }
}

TEST(DenseChainReductions, StarSmallCases) {
  // With one bath level there is nothing to diagonalise, and the sign of v moves from the coupling
  // into T: for v = -0.5 the last entry of T is -1, and 1 * -0.5 * -1 = 0.5.
  for (double v : {0.5, -0.5}) {
    CompactMatrixType M;
    M.Ni = M.Nj = 2;
    InitCompactMatrix(&M);
    M.data = {0.3, v, v, -0.7};
    M.a0 = 0.25;
    M.b0 = 2.0;
    M.mu = 0.125;
    CompactMatrixType T;
    AndersonMatrixType star;
    ASSERT_EQ(CompactMatrixToAndersonMatrix(&M, &T, &star), 0);
    EXPECT_EQ(star.a, (std::vector<double>{0.25, 0.3, -0.7}));
    EXPECT_EQ(star.b, (std::vector<double>{2.0, 0.5}));
    EXPECT_EQ(star.mu, 0.125);
    EXPECT_EQ(T.data, (std::vector<double>{1, 0, 0, v > 0 ? 1.0 : -1.0}));
  }
  // Without rows: the constant star, in both forms.
  CompactMatrixType empty;
  empty.a0 = 0.5;
  empty.mu = 0.75;
  CompactMatrixType T;
  AndersonMatrixType star;
  ASSERT_EQ(CompactMatrixToAndersonMatrix(&empty, &T, &star), 0);
  EXPECT_EQ(star.N, 0u);
  EXPECT_EQ(star.a[0], 0.5);
  EXPECT_EQ(star.mu, 0.75);
  MatrixType emptyRows, Tp;
  emptyRows.a0 = 0.5;
  AndersonMatrixType star2;
  ASSERT_EQ(MatrixToAndersonMatrix(emptyRows, &Tp, &star2), 0);
  EXPECT_EQ(star2.N, 0u);
  // The level array still has one entry without rows, since a[0] carries the constant.
  EXPECT_EQ(star2.a.size(), 1u);
  EXPECT_EQ(star2.a[0], 0.5);

  // Non-square matrices are refused with the two lines.
  CompactMatrixType wide;
  wide.Ni = 2;
  wide.Nj = 3;
  InitCompactMatrix(&wide);
  MatrixType widep;
  widep.Ni = 2;
  widep.Nj = 3;
  InitMatrix(&widep);
  testing::internal::CaptureStdout();
  // Both forms print the same text, so a single capture around the two calls must hold it twice.
  EXPECT_EQ(CompactMatrixToAndersonMatrix(&wide, &T, &star), 1);
  EXPECT_EQ(MatrixToAndersonMatrix(widep, &Tp, &star2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MatrixToAndersonMatrix called with non-square matrix\nERORR!!!!!!\n"
            "MatrixToAndersonMatrix called with non-square matrix\nERORR!!!!!!\n");
}

TEST(DenseChainReductions, ChainIntoSparseMatrix) {
  // The constant 9 and the prefactor 7 must not reach the matrix; only the levels 1 and 2 and the
  // hopping 3 are added, as a block whose corner lies at the given row and column.
  TriDiagonalMatrixType chain = MakeChain({9, 1, 2}, {7, 3});
  for (bool complex : {false, true}) {
    SparseMatrixType A;
    A.Ni = A.Nj = 3;
    A.complex = complex;
    A.bits = 4;
    ASSERT_EQ(InitSparseMatrix(&A), 0);
    // An element already there accumulates.
    ASSERT_EQ(SparseMatrixAddElement(&A, 1, 1, 0.5, complex ? 0.25 : 0.0), 0);
    ASSERT_EQ(SparseMatrixAddTridiagonalMatrix(&A, 1, 1, chain), 0);
    const double expect[3][3] = {{0, 0, 0}, {0, 1.5, 3}, {0, 3, 2}};
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        double re, im;
        SparseMatrixExtractElement(A, i, j, &re, &im);
        // The element at (1,1) is 0.5 + 1 = 1.5. Its imaginary part stays at 0.25 because the
        // chain adds real numbers, and elements that were not stored read as 0.
        EXPECT_EQ(re, expect[i][j]) << i << "," << j;
        EXPECT_EQ(im, (complex && i == 1 && j == 1) ? 0.25 : 0.0);
      }
    testing::internal::CaptureStdout();
    // Two sites starting at row 2 would need row 3, one past the end.
    EXPECT_EQ(SparseMatrixAddTridiagonalMatrix(&A, 2, 2, chain), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Tried to add elements outside boundary of SparseMatrix in SparseMatrixAddTridiagonalMatrix\n");
    const uint32_t before = A.nnz;
    // A chain without sites fits even at the corner just past the end, and it must not store an
    // element.
    EXPECT_EQ(SparseMatrixAddTridiagonalMatrix(&A, 3, 3, MakeChain({4}, {})), 0);
    EXPECT_EQ(A.nnz, before);
  }
}

TEST(DenseChainReductions, SparseMatrixIntoChain) {
  // The star's dense matrix as a sparse one gives the star's chain from basis vector 0.
  AndersonMatrixType star = MakeStar({0, 0.1, -1.3, 0.4, 1.1, 2.0}, {1, 0.6, 0.3, 0.8, 0.5});
  const std::vector<double> S = StarDenseForm(star);
  SparseMatrixType A;
  A.Ni = A.Nj = 5;
  A.bits = 6;
  ASSERT_EQ(InitSparseMatrix(&A), 0);
  // Skipping the zeros leaves 13 elements: five levels, and four couplings stored on both sides of
  // the diagonal.
  for (unsigned i = 0; i < 5; ++i)
    for (unsigned j = 0; j < 5; ++j)
      if (S[i * 5 + j] != 0.0) RealSparseMatrixAddElement(&A, i, j, S[i * 5 + j]);
  A.a0 = 0.25;
  A.b0 = 1.5;
  SetGreensName(A.name, "star");
  MatrixType T;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(SparseMatrixToTriDiagonalMatrix(A, &T, &chain, 5), 0);
  EXPECT_STREQ(chain.name, "TriDiagonal form of star");
  EXPECT_EQ(chain.a[0], 0.25);
  EXPECT_EQ(chain.b[0], 1.5);
  EXPECT_EQ(T.Ni, 5);
  EXPECT_EQ(T.Nj, 5);
  // The first transformation vector is basis vector 0 itself, the impurity, so chain and star
  // describe the same corner of the resolvent.
  EXPECT_EQ(T.re[0][0], 1.0);
  // The star was built with constant 0 and prefactor 1; it takes over the values given to A so
  // that the two functions can be compared directly.
  star.a[0] = 0.25;
  star.b[0] = 1.5;
  EXPECT_LT(Cabs(ChainGreensFunction(chain, kDenseProbe) - StarGreensFunction(star, kDenseProbe)), 1e-12);

  SparseMatrixType C;
  C.Ni = C.Nj = 2;
  C.complex = 1;
  C.bits = 2;
  ASSERT_EQ(InitSparseMatrix(&C), 0);
  testing::internal::CaptureStdout();
  // The refusal text has no line end, and the exact comparison depends on that.
  EXPECT_EQ(SparseMatrixToTriDiagonalMatrix(C, &T, &chain, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SparseMatrixToTriDiagonalMatrix not implemented for complex sparse matricess");
}
