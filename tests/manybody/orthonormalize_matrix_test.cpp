// Orthonormalisation of matrix rows and columns: Gram-Schmidt with its one cut-off for both
// kinds, Loewdin through the singular-value decomposition (closed form, reduction, projector),
// the forms with transformation and the descending comparison of doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "manybody/ortho/matrix_orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using cplx = std::complex<double>;
using Rows = orthotest::MatrixRows;

// With complex false only the real parts of the entries are stored, so tests with an imaginary
// unit set it to zero for the real run.
CompactMatrixType Matrix(const Rows& rows, bool complex) { return orthotest::MatrixFromRows(rows, complex); }

cplx At(const CompactMatrixType& M, size_t i, size_t j) { return orthotest::MatrixElement(M, i, j); }

// Element-wise <A_i|B_j> with the first argument conjugated. The length comes from A, so B needs
// at least as many columns.
cplx Dot(const CompactMatrixType& A, size_t i, const CompactMatrixType& B, size_t j) {
  cplx s = 0.0;
  for (size_t k = 0; k < A.Nj; ++k) s += std::conj(At(A, i, k)) * At(B, j, k);
  return s;
}

// Only the first `rows` rows are compared, which lets a caller leave out zero rows kept at the
// end.
void ExpectOrthonormalRows(const CompactMatrixType& M, size_t rows, double tol) {
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < rows; ++j)
      EXPECT_NEAR(std::abs(Dot(M, i, M, j) - cplx(i == j ? 1.0 : 0.0)), 0.0, tol) << i << "," << j;
}

// Every row of A lies in the span of the orthonormal rows of Q.
void ExpectRowsInSpan(const CompactMatrixType& Q, const CompactMatrixType& A, double tol) {
  // For orthonormal Q the squared overlaps add up to the squared length of the projection of the
  // row. That equals the squared length of the row itself only if nothing of it lies outside the
  // span.
  for (size_t i = 0; i < A.Ni; ++i) {
    double captured = 0.0;
    for (size_t q = 0; q < Q.Ni; ++q) captured += std::norm(Dot(Q, q, A, i));
    EXPECT_NEAR(captured, Dot(A, i, A, i).real(), tol) << i;
  }
}

TEST(MatrixGramSchmidt, RepeatedRowRemovedOrZeroed) {
  for (bool complex : {false, true}) {
    const cplx p = complex ? cplx(0.0, 1.0) : cplx(1.0);
    // Row 1 repeats row 0 and row 2 is independent. Row 0 has norm sqrt(1 + 4 + 4) = 3, which
    // gives the 2/3 expected below for its second element.
    const Rows rows = {{1.0, 2.0, 2.0}, {1.0, 2.0, 2.0}, {p, 0.0, 1.0}};
    for (bool reduce : {true, false}) {
      SCOPED_TRACE(std::string(complex ? "complex" : "real") + (reduce ? " reduce" : " keep"));
      const CompactMatrixType A = Matrix(rows, complex);
      CompactMatrixType M = Matrix(rows, complex);
      ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRow(&M, 1e-10, reduce), 0);
      ASSERT_EQ(M.Ni, reduce ? 2u : 3u);
      // Storage must shrink together with Ni; a complex element takes two doubles.
      ASSERT_EQ(M.data.size(), size_t(M.Ni) * 3 * (complex ? 2 : 1));
      ExpectOrthonormalRows(M, 2, 1e-15);
      EXPECT_NEAR(std::abs(At(M, 0, 1) - 2.0 / 3.0), 0.0, 1e-15);
      CompactMatrixType Q = M;
      // Lowering Ni alone hides the zero row of the keep form: elements are addressed through Nj,
      // so the data need no change.
      Q.Ni = 2;
      ExpectRowsInSpan(Q, A, 1e-14);
      if (!reduce) {
        // The dropped row was input row 1 but is found last: the independent row has moved up into
        // its place. The zeros are exact, not a small remainder.
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(std::abs(At(M, 2, j)), 0.0);
      }
    }
  }
}

// A row of norm 1e-3 is compared by its norm, with equality dropping, for both kinds.
TEST(MatrixGramSchmidt, OneCutOffForBothKinds) {
  for (bool complex : {false, true})
    for (double threshold : {1e-4, 9.99e-4, 1e-3, 1e-2}) {
      SCOPED_TRACE(std::string(complex ? "complex " : "real ") + std::to_string(threshold));
      // Removing the part along (1, 0) leaves (0, 1e-3), of norm 1e-3 and squared norm 1e-6. With
      // threshold 1e-4 the row has to stay, which a comparison of the squared norm would get
      // wrong; with 1e-3 the equality drops it.
      CompactMatrixType M = Matrix({{1.0, 0.0}, {1.0, 1e-3}}, complex);
      ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRow(&M, threshold, true), 0);
      EXPECT_EQ(M.Ni, threshold < 1e-3 ? 2u : 1u);
    }
}

TEST(MatrixGramSchmidt, RowsAfterADroppedRowStayOrthogonal) {
  for (bool complex : {false, true}) {
    // The zero row comes first, so both later rows move up by one. Their overlap is 1 before the
    // call, so they must still be orthogonalised against each other after the move.
    CompactMatrixType M = Matrix({{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}, {1.0, 0.0, complex ? cplx(0, 1) : 1.0}}, complex);
    ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRow(&M, 1e-12, false), 0);
    ASSERT_EQ(M.Ni, 3u);
    ExpectOrthonormalRows(M, 2, 1e-15);
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(std::abs(At(M, 2, j)), 0.0);
  }
}

TEST(MatrixGramSchmidt, ColumnForm) {
  // The columns are (1, 0, 1) and (1, 1, 0). The first is only normalised, by sqrt 2, which fixes
  // the element checked at the end.
  const Rows rows = {{1.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}};
  CompactMatrixType M = Matrix(rows, false);
  ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeCol(&M, 1e-12, true), 0);
  ASSERT_EQ(M.Ni, 3u);
  ASSERT_EQ(M.Nj, 2u);
  CompactMatrixType T = M;
  // Transposing a copy turns the columns into rows, so that the row check applies.
  ASSERT_EQ(CompactMatrixTranspose(&T), 0);
  ExpectOrthonormalRows(T, 2, 1e-15);
  EXPECT_NEAR(At(M, 0, 0).real(), 1.0 / std::sqrt(2.0), 1e-15);
}

// Loewdin of rows a0 = (1, 0), a1 = (1/2, sqrt3/2) (overlap 1/2): new rows S^-1/2 A with the
// coefficients a = 1.115355 and b = -0.298858; the complex case with overlap i/2.
TEST(MatrixLoewdin, ClosedFormForOverlapOneHalf) {
  // The overlap matrix has eigenvalues 1 + 1/2 and 1 - 1/2. Half the sum and half the difference
  // of their inverse square roots are the diagonal and off-diagonal elements of S^-1/2.
  const double a = (1.0 / std::sqrt(1.5) + 1.0 / std::sqrt(0.5)) / 2.0;
  const double b = (1.0 / std::sqrt(1.5) - 1.0 / std::sqrt(0.5)) / 2.0;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const cplx s = complex ? cplx(0.0, 0.5) : cplx(0.5);
    // The phase of the overlap passes to the off-diagonal elements: u = 1 for s = 1/2 and u = i
    // for s = i/2.
    const cplx u = s / std::abs(s);
    // Both rows have norm 1, since |s|^2 + 3/4 = 1, so the diagonal of the overlap matrix is 1 in
    // both kinds.
    const Rows rows = {{1.0, 0.0}, {s, std::sqrt(3.0) / 2.0}};
    CompactMatrixType M = Matrix(rows, complex);
    ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&M, 1e-12, true), 0);
    ASSERT_EQ(M.Ni, 2u);
    // Row m = sum_o (S^-1/2)_mo conj-free combination of the rows: S_01 = <a0|a1> = s.
    const cplx S12[2][2] = {{a, b * u}, {b * std::conj(u), a}};
    for (size_t m = 0; m < 2; ++m)
      for (size_t k = 0; k < 2; ++k) {
        // The coefficients are conjugated because the overlap conjugates its left row. Without
        // this the two expected rows of the complex case would have overlap 4i/3 instead of 0.
        const cplx expected = std::conj(S12[m][0]) * rows[0][k] + std::conj(S12[m][1]) * rows[1][k];
        EXPECT_NEAR(std::abs(At(M, m, k) - expected), 0.0, 1e-14) << m << "," << k;
      }
  }
}

TEST(MatrixLoewdin, ReductionToAnOrthonormalBasisOfTheSpan) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const cplx i = complex ? cplx(0.0, 1.0) : cplx(0.0);
    // Four rows in a 2-dimensional column space (more rows than columns), and a rank-2 set of
    // three rows of length 4.
    const Rows tall = {{1.0, 2.0}, {3.0 + i, 1.0}, {0.0, 1.0}, {1.0, -1.0}};
    // Row 2 is 2 * row 0 + 3 * row 1, for example 2 * 2 + 3 * 1 = 7 in the third column.
    const Rows deficient = {{1.0, 0.0, 2.0, i}, {0.0, 1.0, 1.0, 1.0}, {2.0, 3.0, 7.0, 3.0 + 2.0 * i}};
    for (const Rows* rows : {&tall, &deficient}) {
      const CompactMatrixType A = Matrix(*rows, complex);
      CompactMatrixType M = Matrix(*rows, complex);
      ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&M, 1e-10, true), 0);
      ASSERT_EQ(M.Ni, 2u);
      ASSERT_EQ(M.data.size(), 2u * M.Nj * (complex ? 2 : 1));
      ExpectOrthonormalRows(M, 2, 1e-14);
      ExpectRowsInSpan(M, A, 1e-12);

      // Without reduction the rows stay and their Gram matrix is a projector of rank 2.
      CompactMatrixType K = Matrix(*rows, complex);
      ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&K, 1e-10, false), 0);
      ASSERT_EQ(K.Ni, A.Ni);
      double trace = 0.0;
      // The trace of the Gram matrix is the sum of the squared row norms; for a projector it
      // equals the rank.
      for (size_t r = 0; r < K.Ni; ++r) trace += Dot(K, r, K, r).real();
      EXPECT_NEAR(trace, 2.0, 1e-13);
      for (size_t r = 0; r < K.Ni; ++r)
        for (size_t c = 0; c < K.Ni; ++c) {
          // The trace alone is not enough: four orthogonal rows of squared norm 1/2 also give 2,
          // but their Gram matrix squares to 1/4 on the diagonal and fails here.
          cplx p2 = 0.0;
          for (size_t q = 0; q < K.Ni; ++q) p2 += Dot(K, r, K, q) * Dot(K, q, K, c);
          EXPECT_NEAR(std::abs(p2 - Dot(K, r, K, c)), 0.0, 1e-13);
        }
    }
  }
}

TEST(MatrixLoewdin, EdgeShapesAndTheRowRemoved) {
  CompactMatrixType empty = Matrix({}, false);
  EXPECT_EQ(CompactMatrixSVDOrthogonalizeRow(&empty, 1e-12, true), 0);
  EXPECT_EQ(empty.Ni, 0u);
  CompactMatrixType noColumns;
  noColumns.Ni = 3;
  // Three rows without columns have no direction to keep, so the reduction must end with no row
  // and still return 0.
  noColumns.Nj = 0;
  ASSERT_EQ(InitCompactMatrix(&noColumns), 0);
  EXPECT_EQ(CompactMatrixSVDOrthogonalizeRow(&noColumns, 1e-12, true), 0);
  EXPECT_EQ(noColumns.Ni, 0u);

  // Rows 0 and 1 are zero and stay so: of the two equal smallest rows the last one leaves.
  const uint32_t saved = GlobalVerbosity;
  // Which row leaves first shows only in the printed text, so the global is changed for this call
  // and put back after it.
  GlobalVerbosity = 0x10000;
  CompactMatrixType M = Matrix({{0.0, 0.0}, {0.0, 0.0}, {1.0, 0.0}}, false);
  testing::internal::CaptureStdout();
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&M, 1e-12, true), 0);
  const std::string text = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  // The search finds the first message, hence the first removal. Positions count from 0, so 1 is
  // the second zero row; the other one leaves too, as the single remaining row shows.
  const size_t removed = text.find("Singular value removed at position ");
  ASSERT_NE(removed, std::string::npos) << text;
  EXPECT_EQ(text.substr(removed, 38), "Singular value removed at position 1 \n");
  ASSERT_EQ(M.Ni, 1u);
  EXPECT_NEAR(std::abs(At(M, 0, 0)), 1.0, 1e-15);

  // More rows than columns: the surplus direction counts as zero even for a negative threshold.
  CompactMatrixType tall = Matrix({{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}, false);
  // The singular values are sqrt 3 and 1, and three rows in two columns leave a third direction of
  // value 0. Compared plainly, 0 > -1 would keep it, but three orthonormal rows of length 2 cannot
  // exist.
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&tall, -1.0, true), 0);
  ASSERT_EQ(tall.Ni, 2u);
  ExpectOrthonormalRows(tall, 2, 1e-15);
}

TEST(MatrixLoewdin, ColumnFormKeepsTheShape) {
  for (bool complex : {false, true}) {
    CompactMatrixType M = Matrix({{1.0, 0.5}, {0.0, complex ? cplx(0.0, 2.0) : 2.0}, {1.0, 1.0}}, complex);
    // The two columns are independent, so even with reduction asked for none is removed.
    ASSERT_EQ(CompactMatrixSVDOrthogonalizeCol(&M, 1e-12, true), 0);
    ASSERT_EQ(M.Ni, 3u);
    ASSERT_EQ(M.Nj, 2u);
    ASSERT_EQ(CompactMatrixTranspose(&M), 0);
    ExpectOrthonormalRows(M, 2, 1e-14);
  }
}

// B = T A, rows of B orthonormal or zero, A = D B.
TEST(MatrixGramSchmidtWithTransformation, Relations) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const cplx i = complex ? cplx(0.0, 1.0) : cplx(0.0);
    // Row 1 is twice row 0 and is the dependent one.
    const Rows rows = {{1.0, 1.0 + i, 0.0}, {2.0, 2.0 + 2.0 * i, 0.0}, {0.0, 1.0, 3.0}};
    const CompactMatrixType A = Matrix(rows, complex);
    CompactMatrixType B, T, D;
    // Although the reduction flag is true, B keeps three rows here: the dependent row stays in
    // place as zeros, in B and in T, so row indices still match those of A.
    ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRowplusT(&A, &B, &T, &D, 1e-12, true), 0);
    ASSERT_EQ(B.Ni, 3u);
    ASSERT_EQ(T.Ni, 3u);
    ASSERT_EQ(T.Nj, 3u);
    ASSERT_EQ(D.Ni, 3u);
    ASSERT_EQ(D.Nj, 3u);
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(std::abs(At(B, 1, j)), 0.0);
      EXPECT_EQ(std::abs(At(T, 1, j)), 0.0);
    }
    // Rows 0 and 2 are the independent ones; row 1 is zero and would fail the norm check.
    for (size_t r : {0u, 2u})
      for (size_t c : {0u, 2u}) EXPECT_NEAR(std::abs(Dot(B, r, B, c) - cplx(r == c)), 0.0, 1e-15);
    for (size_t r = 0; r < 3; ++r)
      for (size_t k = 0; k < 3; ++k) {
        cplx ta = 0.0, db = 0.0;
        for (size_t q = 0; q < 3; ++q) {
          ta += At(T, r, q) * At(A, q, k);
          db += At(D, r, q) * At(B, q, k);
        }
        EXPECT_NEAR(std::abs(ta - At(B, r, k)), 0.0, 1e-14);
        // Row 1 of A is recovered from B's row 0 through D. Column 1 of D meets the zero row of B,
        // so its values do not affect this check.
        EXPECT_NEAR(std::abs(db - At(A, r, k)), 0.0, 1e-14);
      }

    // Column forms: the columns of B are the orthonormalised columns of A.
    for (auto form : {CompactMatrixGramSchmidtOrthogonalizeColplusT, CompactMatrixSVDOrthogonalizeColplusT}) {
      const CompactMatrixType C = Matrix({{1.0, 0.0}, {1.0, 1.0 + i}, {0.0, 1.0}}, complex);
      CompactMatrixType Bc, Tc, Dc;
      ASSERT_EQ(form(&C, &Bc, &Tc, &Dc, 1e-12, true), 0);
      ASSERT_EQ(Bc.Ni, 3u);
      ASSERT_EQ(Bc.Nj, 2u);
      ASSERT_EQ(CompactMatrixTranspose(&Bc), 0);
      ExpectOrthonormalRows(Bc, 2, 1e-15);
      // The transformation acts on the columns, so its size follows the two columns of C and not
      // the three rows.
      EXPECT_EQ(Tc.Ni, 2u);
    }
  }
  CompactMatrixType A = Matrix({{1.0}}, false), B, T, D;
  // This form returns 1 even for a 1 x 1 unit matrix and leaves B without data.
  EXPECT_EQ(CompactMatrixSVDOrthogonalizeRowplusT(&A, &B, &T, &D, 1e-12, true), 1);
  EXPECT_TRUE(B.data.empty());
}

// The result is 1 when the first value belongs later, that is when it is smaller. NaN ranks below
// the numbers and equals itself; qsort needs such a consistent order, which plain comparisons with
// NaN do not give.
TEST(CmpDouble, ConsistentDescendingOrder) {
  const double one = 1.0, other = 1.0, two = 2.0, nan = std::nan("");
  EXPECT_EQ(cmpdouble(&one, &other), 0);
  EXPECT_EQ(cmpdouble(&other, &one), 0);
  EXPECT_EQ(cmpdouble(&one, &two), 1);
  EXPECT_EQ(cmpdouble(&two, &one), -1);
  EXPECT_EQ(cmpdouble(&nan, &one), 1);
  EXPECT_EQ(cmpdouble(&one, &nan), -1);
  EXPECT_EQ(cmpdouble(&nan, &nan), 0);
  // The comparison reads one double at the start of an element, so norm has to be the first
  // member.
  struct Pair {
    double norm;
    double position;
  };
  std::vector<Pair> pairs = {{0.5, 0}, {2.0, 1}, {nan, 2}, {0.5, 3}, {3.0, 4}, {-1.0, 5}};
  // qsort does not promise to keep equal elements in order, so the positions of the two 0.5
  // entries are left unchecked.
  std::qsort(pairs.data(), pairs.size(), sizeof(Pair), cmpdouble);
  const double expected[] = {3.0, 2.0, 0.5, 0.5, -1.0};
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(pairs[k].norm, expected[k]);
  EXPECT_TRUE(std::isnan(pairs[5].norm));
}

}  // namespace

namespace {

TEST(MatrixGramSchmidt, ZeroRowIsDependentForAnyThreshold) {
  for (bool complex : {false, true}) {
    CompactMatrixType M = Matrix({{1.0, 0.0}, {0.0, 0.0}}, complex);
    // A norm of 0 lies above the threshold -1, so the comparison alone would keep the row and
    // normalising it would divide 0 by 0.
    ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRow(&M, -1.0, true), 0);
    EXPECT_EQ(M.Ni, 1u);
    const CompactMatrixType A = Matrix({{1.0, 0.0}, {0.0, 0.0}}, complex);
    CompactMatrixType B, T, D;
    ASSERT_EQ(CompactMatrixGramSchmidtOrthogonalizeRowplusT(&A, &B, &T, &D, -1.0, false), 0);
    // A division by the zero norm would show up as NaN in B or in T, so both are searched.
    for (double x : B.data) EXPECT_FALSE(std::isnan(x));
    for (double x : T.data) EXPECT_FALSE(std::isnan(x));
  }
}

}  // namespace
