// Restructuring of row-pointer matrices: submatrices, joins of block grids, expansion,
// enlargement, scalar expansion and the mean absolute element.
#include "numeric/matrix_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fills a real matrix from a row-major list. Ni and Nj are set before InitMatrix, which sets up
// storage for them. An empty list keeps that storage as it is, as in Real(2, 0, {}). Nothing
// checks that the list holds Ni * Nj values, so the caller must match them.
MatrixType Real(int Ni, int Nj, std::vector<double> v) {
  MatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  InitMatrix(&M);
  if (!v.empty()) M.re.block = v;
  return M;
}

// The complex flag is set before InitMatrix so that the imaginary part is set up too. Both lists
// are row-major and need Ni * Nj values.
MatrixType Cplx(int Ni, int Nj, std::vector<double> re, std::vector<double> im) {
  MatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.complex = 1;
  InitMatrix(&M);
  M.re.block = re;
  M.im.block = im;
  return M;
}

// The error paths report on stdout, so f assigns its result to a variable of the caller while the
// text is returned. GoogleTest allows one stdout capture at a time, so f must not start its own.
std::string Captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(MatrixBlocks, Submatrices) {
  MatrixType M = Real(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::snprintf(M.name, sizeof M.name, "M");
  MatrixType L = Submatrix(M, 2, 2);
  EXPECT_EQ(L.re.block, (std::vector<double>{1, 2, 4, 5}));
  EXPECT_STREQ(L.name, "Matrix");
  // The four numbers are rowStart, rows, colStart and cols: rows 1 to 2 of column 1 hold 5 and 8.
  EXPECT_EQ(Submatrix(M, 1, 2, 1, 1).re.block, (std::vector<double>{5, 8}));
  EXPECT_EQ(Submatrix(M, 3).re.block, M.re.block);
  MatrixType R;
  std::string out = Captured([&] { R = Submatrix(M, 4, 1); });
  EXPECT_EQ(out,
            "Error in Submatrix: Invalid parameters:\nrowStart = 0, rows = 4, colStart = 0 and cols = 1 is "
            "incompatible with a matrix of size 3x3.\n");
  // The null matrix has one row and no columns, not 0x0.
  EXPECT_EQ(R.Ni, 1);
  EXPECT_EQ(R.Nj, 0);
  // In order: rows 1 to 3 run past the end, a negative start, no rows, and a start whose sum with
  // the row count overflows an int.
  for (auto args : std::vector<std::vector<int>>{{1, 3, 0, 1}, {-1, 1, 0, 1}, {0, 0, 0, 1}, {2147483647, 2, 0, 1}}) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(isNullMatrix(Submatrix(M, args[0], args[1], args[2], args[3])));
    testing::internal::GetCapturedStdout();
  }
}

TEST(MatrixBlocks, FlattenLeavesTheGridAlone) {
  auto grid = nullMatrixMatrix(2, 2);
  grid[0][0] = identityMatrix(2);
  grid[1][1] = Cplx(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 0, 0, 0, 0, 0, 0, -1});
  MatrixType J = MatrixFlatten(grid);
  ASSERT_EQ(J.Ni, 5);
  ASSERT_EQ(J.complex, 1);
  EXPECT_EQ(J.re[0][0], 1.0);
  EXPECT_EQ(J.im[0][0], 0.0);
  // The null blocks take their sizes from their neighbours, so the 3x3 block starts at row 2,
  // column 2, and its element [0][1] lands at [2][3].
  EXPECT_EQ(J.re[2][3], 2.0);
  EXPECT_EQ(J.im[2][3], 1.0);
  EXPECT_EQ(J.im[4][4], -1.0);
  EXPECT_EQ(J.re[0][3], 0.0);
  EXPECT_EQ(grid[0][1].Ni, 1);
  EXPECT_EQ(grid[0][1].Nj, 0);
  EXPECT_EQ(grid[1][1].re.block.size(), 9u);

  // This block makes the second block column 2 wide, which clashes with the 3x3 block below it.
  // The message counts positions from 1.
  grid[0][1] = Real(2, 2, {1, 1, 1, 1});
  std::string out = Captured([&] { J = MatrixFlatten(grid); });
  EXPECT_EQ(out, "Matrix at position 2,2 has a different number of columns than it should have.");
  EXPECT_TRUE(isNullMatrix(J));

  auto nulls = nullMatrixMatrix(1, 1);
  out = Captured([&] { J = MatrixFlatten(nulls, true); });
  EXPECT_EQ(out,
            "\nWarning: Row 1 of matrix is empty and will be ignored.\n"
            "\nWarning: Column 1 of matrix is empty and will be ignored.\n");
  EXPECT_EQ(J.Ni, 0);
  std::vector<std::vector<MatrixType>> none;
  out = Captured([&] { J = MatrixFlatten(none); });
  EXPECT_EQ(out, "Error in MatrixFlatten: the grid holds no block rows.\n");
  EXPECT_TRUE(isNullMatrix(J));
  FreeMatrixMatrix(grid);
}

TEST(MatrixBlocks, Expand) {
  MatrixType M = Real(2, 2, {1, 2, 3, 4});
  MatrixType E = MatrixExpand(M, 3);
  EXPECT_EQ(E.re.block, (std::vector<double>{1, 2, 0, 3, 4, 0, 0, 0, 1}));
  EXPECT_EQ(E.complex, 0);
  // A fill value with a nonzero imaginary part turns the real input complex, and the old elements
  // get imaginary part 0.
  MatrixType C = MatrixExpand(M, 3, Complex16{0, 2});
  ASSERT_EQ(C.complex, 1);
  EXPECT_EQ(C.re[2][2], 0.0);
  EXPECT_EQ(C.im[2][2], 2.0);
  EXPECT_EQ(C.im[0][0], 0.0);
  EXPECT_EQ(MatrixExpand(M, 2).re.block, M.re.block);
  // Negative zero compares equal to zero, so the result stays real.
  MatrixType Z = MatrixExpand(M, 4, Complex16{0, -0.0});
  EXPECT_EQ(Z.complex, 0);
  EXPECT_EQ(Z.re[3][3], 0.0);

  std::string out = Captured([&] { E = MatrixExpand(Real(2, 3, {1, 2, 3, 4, 5, 6}), 3); });
  EXPECT_EQ(out, "Error in MatrixExpand: Input of non-quadratic Matrix (size 2x3.\n");
  EXPECT_TRUE(isNullMatrix(E));
  out = Captured([&] { E = MatrixExpand(M, 1); });
  EXPECT_EQ(out,
            "Error in MatrixExpand: New size 1x1 of expanded matrix must be larger than or equal to old size 2x2.\n");
  out = Captured([&] { E = MatrixExpand(M, -1); });
  EXPECT_EQ(out,
            "Error in MatrixExpand: New size -1x-1 of expanded matrix must be larger than or equal to old size 2x2.\n");
  EXPECT_TRUE(isNullMatrix(E));
}

TEST(MatrixBlocks, Enlarge) {
  MatrixType M = Real(2, 2, {1, 2, 3, 4});
  // Each element becomes itself times a 2x2 identity: the 2 at [0][1] goes to [0][2] and [1][3].
  EXPECT_EQ(MatrixEnlarge(M, 2).re.block, (std::vector<double>{1, 0, 2, 0, 0, 1, 0, 2, 3, 0, 4, 0, 0, 3, 0, 4}));
  // A complex M with all imaginary parts 0 enlarges to a real matrix.
  MatrixType C0 = Cplx(1, 2, {1, 2}, {0, 0});
  MatrixType E0 = MatrixEnlarge(C0, 2);
  EXPECT_EQ(E0.complex, 0);
  EXPECT_EQ(E0.re.block, (std::vector<double>{1, 0, 2, 0, 0, 1, 0, 2}));
  MatrixType C1 = Cplx(1, 2, {1, 2}, {1, 0});
  MatrixType E1 = MatrixEnlarge(C1, 2);
  ASSERT_EQ(E1.complex, 1);
  EXPECT_EQ(E1.im.block, (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0}));
  // A factor of 0 or an empty dimension gives 0x0 without keeping the other size, so 2x0 enlarged
  // by 3 is not 6x0.
  for (const MatrixType& R : {MatrixEnlarge(M, 0), MatrixEnlarge(Real(2, 0, {}), 3), MatrixEnlarge(Real(0, 2, {}), 3)}) {
    EXPECT_EQ(R.Ni, 0);
    EXPECT_EQ(R.Nj, 0);
    EXPECT_EQ(R.complex, 0);
  }
  MatrixType R;
  std::string out = Captured([&] { R = MatrixEnlarge(M, -2); });
  EXPECT_EQ(out, "Error in MatrixEnlarge: The factor of enlargement must not be negative.\n");
  EXPECT_TRUE(isNullMatrix(R));
  out = Captured([&] { R = MatrixEnlarge(M, 1 << 30); });  // 2^31 rows: wraps in 32 bits
  EXPECT_EQ(out, "Error in MatrixEnlarge: The enlarged matrix is too large.\n");
  EXPECT_TRUE(isNullMatrix(R));
}

TEST(MatrixBlocks, ExpandNumberAndAverage) {
  MatrixType R = ExpandNumberToMatrix(3, 1.5, 0.0);
  EXPECT_EQ(R.complex, 0);
  EXPECT_EQ(R.re.block, (std::vector<double>{1.5, 0, 0, 0, 1.5, 0, 0, 0, 1.5}));
  EXPECT_EQ(ExpandNumberToMatrix(3, 1.5, -0.0).complex, 0);
  MatrixType C = ExpandNumberToMatrix(2, 1.0, 2.0);
  ASSERT_EQ(C.complex, 1);
  EXPECT_EQ(C.im.block, (std::vector<double>{2, 0, 0, 2}));
  double avg = 0;
  MatrixAbsAverage(Real(2, 2, {1, -1, 0, 2}), &avg);
  EXPECT_EQ(avg, 1.0);
  // The parts are summed by absolute value, not as a modulus: (3 + 4 + 0 + 0) / 2 elements = 3.5,
  // where the modulus would give 2.5.
  MatrixAbsAverage(Cplx(1, 2, {3, 0}, {-4, 0}), &avg);
  EXPECT_EQ(avg, 3.5);
}

}  // namespace
