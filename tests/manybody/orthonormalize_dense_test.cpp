// Loewdin orthonormalisation of LinAlg blocks and Gram-Schmidt on MatrixType rows: orthonormal
// vectors spanning the given ones, dimension reduction with its message, zero blocks and rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "manybody/ortho/dense_orthonormalize.h"

namespace {

// Block of 5-vectors (columns), in column-major or row-major storage.
LinAlg::Matrix<double> Block(const std::vector<std::vector<double>>& vectors, bool rowMajor) {
  // The row count comes from the first vector, so the list must not be empty and the other vectors
  // must be at least that long.
  const unsigned R = unsigned(vectors[0].size()), C = unsigned(vectors.size());
  LinAlg::Matrix<double> A(R, C, rowMajor);
  // With three 5-vectors, entry 1 of vector 2 goes to index 2*5+1 = 11 in column-major storage and
  // to 1*3+2 = 5 in row-major.
  for (unsigned j = 0; j < C; ++j)
    for (unsigned i = 0; i < R; ++i) A.data[rowMajor ? size_t(i) * C + j : size_t(j) * R + i] = vectors[j][i];
  return A;
}

// The stride is read from the block's current shape, so access stays right after a reduction: in
// row-major storage it falls from 3 to 2 along with cols.
double At(const LinAlg::Matrix<double>& A, unsigned i, unsigned j) {
  return A.rowMajor ? A.data[size_t(i) * A.cols + j] : A.data[size_t(j) * A.rows + i];
}

// Compares every entry of A^T A with the identity. A block without columns passes trivially, so
// the tests check the dimension separately.
void ExpectOrthonormalColumns(const LinAlg::Matrix<double>& A, double tol) {
  for (unsigned a = 0; a < A.cols; ++a)
    for (unsigned b = 0; b < A.cols; ++b) {
      double s = 0.0;
      for (unsigned i = 0; i < A.rows; ++i) s += At(A, i, a) * At(A, i, b);
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, tol) << a << " " << b;
    }
}

// |v|^2 minus its squared projection on the columns of A (orthonormal).
double Outside(const LinAlg::Matrix<double>& A, const std::vector<double>& v) {
  double norm = 0.0, captured = 0.0;
  for (double x : v) norm += x * x;
  for (unsigned a = 0; a < A.cols; ++a) {
    double s = 0.0;
    for (unsigned i = 0; i < A.rows; ++i) s += At(A, i, a) * v[i];
    captured += s * s;
  }
  // By Pythagoras this is the squared length of the part of v outside the span, zero when v lies
  // in it. A bound of 1e-12 here therefore allows a leftover of length 1e-6.
  return norm - captured;
}

// v1 and v2 are already orthogonal (2 - 1 - 1 = 0), while v3 overlaps them by 1.5 and 2, so only
// v3 makes the three-vector case more than a rescaling.
const std::vector<double> v1 = {1, 2, 0, -1, 0.5}, v2 = {0, 1, 3, 1, -2}, v3 = {2, 0, 1, 1, 1};

TEST(LoewdinSVDOrthonormalize, IndependentAndDependentColumnsInBothStorages) {
  const std::vector<double> sum = {v1[0] + v2[0], v1[1] + v2[1], v1[2] + v2[2], v1[3] + v2[3], v1[4] + v2[4]};
  for (bool rowMajor : {false, true}) {
    LinAlg::Matrix<double> A = Block({v1, v2, v3}, rowMajor);
    // The start value 99 cannot be a valid result for three columns, so the check for 3 proves
    // that the call wrote dim.
    unsigned dim = 99;
    testing::internal::CaptureStdout();
    LoewdinSVDOrthonormalize(A, 1e-10, dim);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dim, 3u);
    EXPECT_EQ(A.cols, 3u);
    ExpectOrthonormalColumns(A, 1e-14);
    for (const auto& v : {v1, v2, v3}) EXPECT_NEAR(Outside(A, v), 0.0, 1e-12);

    LinAlg::Matrix<double> B = Block({v1, v2, sum}, rowMajor);
    testing::internal::CaptureStdout();
    LoewdinSVDOrthonormalize(B, 1e-10, dim);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoewdinSVDOrthonormalize : Reduce Dimension from 3 to 2\n");
    EXPECT_EQ(dim, 2u);
    EXPECT_EQ(B.cols, 2u);
    EXPECT_EQ(B.rowMajor, rowMajor);
    // Five rows times two kept columns: the storage must shrink from 15 entries to 10, not just
    // the column count.
    EXPECT_EQ(B.data.size(), 10u);
    ExpectOrthonormalColumns(B, 1e-14);
    for (const auto& v : {v1, v2, sum}) EXPECT_NEAR(Outside(B, v), 0.0, 1e-12) << rowMajor;
  }
}

TEST(LoewdinSVDOrthonormalize, ZeroAndEmptyBlocks) {
  // No entry is set here; the expected reduction to 0 relies on a new block starting at zero.
  LinAlg::Matrix<double> Z(5, 3);
  unsigned dim = 99;
  testing::internal::CaptureStdout();
  LoewdinSVDOrthonormalize(Z, 1e-10, dim);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoewdinSVDOrthonormalize : Reduce Dimension from 3 to 0\n");
  EXPECT_EQ(dim, 0u);
  // More vectors than their length: the surplus directions leave.
  LinAlg::Matrix<double> W = Block({{1, 0}, {0, 1}, {1, 1}}, false);
  testing::internal::CaptureStdout();
  // The overlap matrix of these three 2-vectors has eigenvalues 3, 1 and 0, so exactly one
  // direction falls to the cut-off.
  LoewdinSVDOrthonormalize(W, 1e-10, dim);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoewdinSVDOrthonormalize : Reduce Dimension from 3 to 2\n");
  EXPECT_EQ(dim, 2u);
  ExpectOrthonormalColumns(W, 1e-14);
  // A block whose storage does not match its shape is refused.
  LinAlg::Matrix<double> bad(5, 3);
  // Seven entries stand against the 15 that a 5 by 3 shape needs; the unchanged size afterwards
  // shows that the refusal left the data vector's length alone.
  bad.data.resize(7);
  testing::internal::CaptureStdout();
  LoewdinSVDOrthonormalize(bad, 1e-10, dim);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error in LoewdinSVDOrthonormalize"), std::string::npos);
  EXPECT_EQ(bad.data.size(), 7u);
}

// The matrix is complex exactly when im is given, and im must then have the shape of re.
MatrixType Rows(const std::vector<std::vector<double>>& re, const std::vector<std::vector<double>>& im = {}) {
  MatrixType M = zeroMatrix(unsigned(re.size()), unsigned(re[0].size()), !im.empty());
  for (size_t i = 0; i < re.size(); ++i)
    for (size_t j = 0; j < re[0].size(); ++j) {
      M.re[i][j] = re[i][j];
      if (!im.empty()) M.im[i][j] = im[i][j];
    }
  return M;
}

// <row a|row b> with the first conjugated.
std::pair<double, double> RowDot(const MatrixType& M, int a, int b) {
  double re = 0.0, im = 0.0;
  for (int k = 0; k < M.Nj; ++k) {
    const double xr = M.re[a][k], yr = M.re[b][k];
    const double xi = M.complex ? M.im[a][k] : 0.0, yi = M.complex ? M.im[b][k] : 0.0;
    // Real and imaginary part of (xr - i xi)(yr + i yi), summed over the row; for a == b this is
    // the squared norm with zero imaginary part.
    re += xr * yr + xi * yi;
    im += xr * yi - xi * yr;
  }
  return {re, im};
}

TEST(MatrixOrthonormalize, RowsBeyondTheLengthAndVanishingRowsBecomeZero) {
  struct Case {
    const char* name;
    MatrixType M;
    std::vector<bool> zero;
  };
  std::vector<Case> cases;
  // The first three rows have determinant 5 and fill the whole space. The fourth is left with at
  // most rounding noise, which must be recognised and cleared instead of being normalised to a
  // unit row.
  cases.push_back({"four rows of length 3", Rows({{1, 2, 0}, {0, 1, 1}, {1, 0, 3}, {2, 2, 2}}),
                   {false, false, false, true}});
  // Exact arithmetic: the projection of the second row is exactly the zero row.
  cases.push_back({"a repeated row", Rows({{1, 0, 0}, {3, 0, 0}, {0, 1, 1}}), {false, true, false}});
  // After projection the second row is (0, 1e-9, 0): short but a real direction, so it must be
  // kept and scaled to length 1. This bounds the vanishing test from the other side.
  cases.push_back({"nearly parallel rows", Rows({{1, 0, 0}, {1, 1e-9, 0}, {0, 1, 1}}), {false, false, false}});
  // Rows 0 and 1 have the conjugated product 1 - i, so the projection has to handle the imaginary
  // parts with the right sign.
  cases.push_back({"complex rows", Rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}, {{0, 1, 0}, {1, 0, -1}, {0, 2, 0}}),
                   {false, false, false}});
  for (Case& c : cases) {
    MatrixOrthonormalize(c.M);
    for (int a = 0; a < c.M.Ni; ++a) {
      const bool zero = c.zero[a];
      for (int b = 0; b < c.M.Ni; ++b) {
        const auto [re, im] = RowDot(c.M, a, b);
        // A vanished row gives 0 even with itself, so the diagonal expects 1 only for the
        // surviving rows.
        const bool one = a == b && !zero;
        EXPECT_NEAR(re, one ? 1.0 : 0.0, 1e-12) << c.name << " " << a << " " << b;
        EXPECT_NEAR(im, 0.0, 1e-12) << c.name << " " << a << " " << b;
      }
      if (zero) {
        // Exact comparison on purpose: a residue of about 1e-16 would pass the dot products above
        // but is not a zeroed row.
        for (int k = 0; k < c.M.Nj; ++k) EXPECT_EQ(c.M.re[a][k], 0.0) << c.name;
      }
    }
  }
}

}  // namespace
