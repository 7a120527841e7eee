// Restructuring of compact matrices: index-list submatrices, the value-form join of block grids,
// subspace rotations, enlargement and its inverse, scalar expansion, cutting of trailing zero
// rows and columns, shifted additions and the mean absolute element.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/compact_matrix_blocks.h"

namespace {

// The sizes are set before InitCompactMatrix runs, and its data is then replaced whole by v. So v
// has to hold Ni * Nj values in row-major order; nothing here checks the length.
CompactMatrixType Real(uint32_t Ni, uint32_t Nj, std::vector<double> v) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  InitCompactMatrix(&M);
  M.data = v;
  return M;
}

// QComplex is set before InitCompactMatrix so that room for complex elements exists when the loop
// writes through ComplexData(). v must not hold more than Ni * Nj elements, since the loop runs
// over v and not over the matrix.
CompactMatrixType ComplexBlock(uint32_t Ni, uint32_t Nj, std::vector<Complex16> v) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = 1;
  InitCompactMatrix(&M);
  for (size_t k = 0; k < v.size(); ++k) M.ComplexData()[k] = v[k];
  return M;
}

// An exception must not leave f, or GetCapturedStdout would be skipped and the capture stay open.
// Calls that throw are therefore wrapped in EXPECT_THROW inside the lambda, which lets one call
// check both the exception and the printed text.
std::string Captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(CompactRestructure, SubmatrixOnTwoLists) {
  CompactMatrixType M = Real(3, 2, {1, 2, 3, 4, 5, 6});
  M.QUserdata = 1;
  // The lists may be unordered and may repeat an index: rows 2 and 0 with column 1 taken twice
  // give 6, 6 and then 2, 2.
  CompactMatrixType R = Submatrix(M, std::vector<unsigned>{2, 0}, std::vector<unsigned>{1, 1});
  EXPECT_EQ(R.Ni, 2u);
  EXPECT_EQ(R.Nj, 2u);
  EXPECT_EQ(R.data, (std::vector<double>{6, 6, 2, 2}));
  EXPECT_EQ(R.QUserdata, 1);
  EXPECT_EQ(std::string(R.name), "Matrix");
  // Each form of Submatrix has to pass the QUserdata flag on to its result, so the other overloads
  // are tried as well.
  EXPECT_EQ(Submatrix(M, 0, 2, 1, 1).QUserdata, 1);
  EXPECT_EQ(Submatrix(M, 2, 2).QUserdata, 1);
  EXPECT_EQ(Submatrix(M, std::vector<long long>{1}).QUserdata, 1);
  // An empty list is valid and gives a matrix with no rows that still keeps its column count.
  CompactMatrixType E = Submatrix(M, std::vector<unsigned>{}, std::vector<unsigned>{0});
  EXPECT_EQ(E.Ni, 0u);
  EXPECT_EQ(E.Nj, 1u);

  std::string out;
  // Index 3 is the first one past the end of three rows, so this pins the bound itself. The
  // message gives the range with its last valid index, 2.
  out = Captured([&] { EXPECT_THROW(Submatrix(M, std::vector<unsigned>{3}, std::vector<unsigned>{0}), std::exception); });
  EXPECT_EQ(out, "Error in Submatrix: Row entry 3 lies outside range [0,2].\n");
  out = Captured([&] { EXPECT_THROW(Submatrix(M, std::vector<unsigned>{0}, std::vector<unsigned>{2}), std::exception); });
  EXPECT_EQ(out, "Error in Submatrix: Column entry 2 lies outside range [0,1].\n");
  CompactMatrixType N = Real(0, 2, {});
  // The upper bound is printed as Ni - 1 in unsigned 32-bit arithmetic, so zero rows show as
  // 4294967295. Entry 0 is refused all the same.
  out = Captured([&] { EXPECT_THROW(Submatrix(N, std::vector<unsigned>{0}, std::vector<unsigned>{0}), std::exception); });
  EXPECT_EQ(out, "Error in Submatrix: Row entry 0 lies outside range [0,4294967295].\n");
}

TEST(CompactRestructure, FlattenValueGrid) {
  CompactMatrixType A = Real(2, 3, {1, 2, 3, 4, 5, 6});
  CompactMatrixType B = Real(1, 1, {7});
  auto grid = CompactnullMatrixMatrix(2, 2);
  grid[0][0] = A;
  grid[1][1] = B;
  // A sets block row 1 to two rows and block column 1 to three columns, and B adds one of each, so
  // the join is 3 x 4. The two null blocks take their size from these neighbours and are filled
  // with zeros.
  CompactMatrixType J = MatrixFlatten(grid, false);
  EXPECT_EQ(J.Ni, 3u);
  EXPECT_EQ(J.Nj, 4u);
  EXPECT_EQ(J.data, (std::vector<double>{1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 7}));
  EXPECT_EQ(grid[0][1].Ni, 1u);  // the caller's null blocks are not changed
  EXPECT_EQ(grid[0][1].Nj, 0u);

  // A 2 x 2 block at (0, 1) makes block column 2 two wide: B is refused at position 2,2.
  grid[0][1] = Real(2, 2, {1, 1, 1, 1});
  // J still holds the earlier join here, so the null check below shows that a refusal replaces the
  // result. This message ends without a line break, unlike the "Error in" ones.
  std::string out = Captured([&] { J = MatrixFlatten(grid, false); });
  EXPECT_EQ(out, "Matrix at position 2,2 has a different number of columns than it should have.");
  EXPECT_TRUE(isNullMatrix(J));
  EXPECT_EQ(J.Ni, 1u);
  // One column now agrees with B, but A has fixed block row 1 at two rows, so only the row check
  // can refuse this block.
  grid[0][1] = Real(1, 1, {1});
  out = Captured([&] { J = MatrixFlatten(grid, false); });
  EXPECT_EQ(out, "Matrix at position 1,2 has a different number of rows than it should have.");
  // The blocks are emptied in place while the grid keeps its shape, which is why grid[0][0] can
  // still be read afterwards.
  FreeCompactMatrixMatrix(grid);
  EXPECT_TRUE(grid[0][0].data.empty());

  // All null, with warnings: one per block row, then one per block column.
  auto nulls = CompactnullMatrixMatrix(2, 3);
  out = Captured([&] { J = MatrixFlatten(nulls, true); });
  EXPECT_EQ(out,
            "\nWarning: Row 1 of matrix is empty and will be ignored.\n"
            "\nWarning: Row 2 of matrix is empty and will be ignored.\n"
            "\nWarning: Column 1 of matrix is empty and will be ignored.\n"
            "\nWarning: Column 2 of matrix is empty and will be ignored.\n"
            "\nWarning: Column 3 of matrix is empty and will be ignored.\n");
  // Joining only null blocks gives a 0 x 0 matrix, which differs from the 1 x 0 null matrix that a
  // refusal returns.
  EXPECT_EQ(J.Ni, 0u);
  EXPECT_EQ(J.Nj, 0u);
  EXPECT_EQ(J.QComplex, 0);

  // One complex block: the real blocks come in with zero imaginary parts.
  auto mixed = CompactnullMatrixMatrix(1, 2);
  mixed[0][0] = Real(1, 1, {2});
  mixed[0][1] = ComplexBlock(1, 1, {{0, 3}});
  // Elements are stored as pairs of real and imaginary part, so 2 and 3i become 2, 0, 0, 3.
  J = MatrixFlatten(mixed, false);
  ASSERT_EQ(J.QComplex, 1);
  EXPECT_EQ(J.data, (std::vector<double>{2, 0, 0, 3}));

  // Grids outside the contract: no block rows, a short block row.
  std::vector<std::vector<CompactMatrixType>> none;
  out = Captured([&] { J = MatrixFlatten(none, false); });
  EXPECT_EQ(out, "Error in MatrixFlatten: the grid holds no block rows.\n");
  EXPECT_TRUE(isNullMatrix(J));
  auto ragged = CompactnullMatrixMatrix(2, 2);
  // ragged[1][1] no longer exists, so the row lengths have to be compared before any block is
  // read. The message counts block rows from 1.
  ragged[1].pop_back();
  out = Captured([&] { J = MatrixFlatten(ragged, false); });
  EXPECT_EQ(out, "Error in MatrixFlatten: block row 2 holds 1 blocks, fewer than the 2 of the first.\n");
  EXPECT_TRUE(isNullMatrix(J));
}

TEST(CompactRestructure, SubspaceRotation) {
  CompactMatrixType U = Real(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The name is set so that the check on S below can tell the default name from one copied from U.
  std::snprintf(U.name, sizeof U.name, "U");
  // The result is a unit block of size 2, then U, then a unit block of size 1, so 2 + 3 + 1 = 6. U
  // starts at (2, 2): its element (0, 2) = 3 lands at (2, 4) and its (2, 0) = 7 at (4, 2).
  CompactMatrixType R = SubspaceRotationMatrix(2, U, 1);
  ASSERT_EQ(R.Ni, 6u);
  ASSERT_EQ(R.Nj, 6u);
  EXPECT_EQ(R.Re(0, 0), 1.0);
  EXPECT_EQ(R.Re(1, 1), 1.0);
  EXPECT_EQ(R.Re(5, 5), 1.0);
  EXPECT_EQ(R.Re(2, 4), 3.0);
  EXPECT_EQ(R.Re(4, 2), 7.0);
  // U adds 45 and the three unit diagonal entries add 3. A stray value outside these blocks would
  // shift the sum.
  double sum = 0;
  for (double x : R.data) sum += x;
  EXPECT_EQ(sum, 45.0 + 3.0);
  CompactMatrixType S = SubspaceRotationMatrix(0, U, 0);
  EXPECT_EQ(S.data, U.data);
  EXPECT_EQ(std::string(S.name), "Matrix");
  CompactMatrixType C = SubspaceRotationMatrix(1, ComplexBlock(1, 1, {{0, 1}}), 1);
  ASSERT_EQ(C.QComplex, 1);
  EXPECT_EQ(C.C(1, 1).im, 1.0);
  EXPECT_EQ(C.C(2, 2).re, 1.0);
}

TEST(CompactRestructure, EnlargeAndRemoveSpin) {
  CompactMatrixType M = Real(2, 2, {1, 2, 3, 4});
  // Each element becomes that element times a 2 x 2 unit matrix, so the 2 at (0, 1) appears at (0,
  // 2) and (1, 3). removeSpin undoes this.
  CompactMatrixType E = MatrixEnlarge(M, 2);
  EXPECT_EQ(E.data, (std::vector<double>{1, 0, 2, 0, 0, 1, 0, 2, 3, 0, 4, 0, 0, 3, 0, 4}));
  EXPECT_EQ(removeSpin(E).data, M.data);
  // Factor 0 is allowed, unlike a negative one: the result is empty but stays complex.
  CompactMatrixType Z = MatrixEnlarge(ComplexBlock(1, 1, {{1, 1}}), 0);
  EXPECT_EQ(Z.Ni, 0u);
  EXPECT_EQ(Z.QComplex, 1);
  // Element (0, 1) = -2i fills the diagonal of the 3 x 3 block that starts at column 3, so it is
  // found at (2, 5), while (2, 4) lies off that diagonal and is zero.
  CompactMatrixType C = MatrixEnlarge(ComplexBlock(1, 2, {{1, 1}, {0, -2}}), 3);
  ASSERT_EQ(C.Ni, 3u);
  ASSERT_EQ(C.Nj, 6u);
  EXPECT_EQ(C.C(2, 2).im, 1.0);
  EXPECT_EQ(C.C(2, 5).im, -2.0);
  EXPECT_EQ(C.C(2, 4).im, 0.0);
  // An odd size is halved downwards, 3 / 2 = 1. The kept value is the 5 at (0, 0), not a mean with
  // the 1 at (1, 1).
  CompactMatrixType O = removeSpin(Real(3, 3, {5, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(O.Ni, 1u);
  EXPECT_EQ(O.data, (std::vector<double>{5}));

  // Negative factors and products beyond the record's counts are refused.
  std::string out = Captured([&] { E = MatrixEnlarge(M, -1); });
  EXPECT_EQ(out, "Error in MatrixEnlarge: The factor of enlargement must not be negative.\n");
  EXPECT_TRUE(isNullMatrix(E));
  out = Captured([&] { E = MatrixEnlarge(M, 2147483648LL); });  // 2^32 in 32-bit products: wraps to 0
  EXPECT_EQ(out, "Error in MatrixEnlarge: The enlarged matrix is too large.\n");
  EXPECT_TRUE(isNullMatrix(E));
}

TEST(CompactRestructure, ExpandNumber) {
  CompactMatrixType R = ExpandNumberToCompactMatrix(3, 1.5, 0.0);
  EXPECT_EQ(R.QComplex, 0);
  EXPECT_EQ(R.data, (std::vector<double>{1.5, 0, 0, 0, 1.5, 0, 0, 0, 1.5}));
  // The imaginary part decides the storage. -0.0 compares equal to zero and leaves the matrix
  // real, while NaN compares unequal to zero and makes it complex.
  EXPECT_EQ(ExpandNumberToCompactMatrix(2, 1.0, -0.0).QComplex, 0);
  CompactMatrixType C = ExpandNumberToCompactMatrix(2, 1.0, NAN);
  EXPECT_EQ(C.QComplex, 1);
  EXPECT_EQ(ExpandNumberToCompactMatrix(0, 1.0, 2.0).Ni, 0u);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(isNullMatrix(ExpandNumberToCompactMatrix(-1, 1.0, 0.0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in ExpandNumberToCompactMatrix: Negative size -1.\n");
  // The added diagonal entry is 1, not 0, so the matrix is extended by a unit block.
  CompactMatrixType E = MatrixExpand(Real(1, 1, {2}), 2);
  EXPECT_EQ(E.data, (std::vector<double>{2, 0, 0, 1}));
}

TEST(CompactRestructure, CutDimensions) {
  // Last row zero, last column not: nothing is cut.
  CompactMatrixType A = Real(3, 3, {1, 0, 2, 0, 1, 0, 0, 0, 0});
  // The 2 at (0, 2) keeps the last column, and since rows and columns are cut together, the zero
  // last row stays too.
  CompactMatrixCutDimensions(&A);
  EXPECT_EQ(A.Ni, 3u);
  // Trailing zero rows and columns go; values up to 2.2e-15 count as zero.
  CompactMatrixType B = ComplexBlock(3, 3, {{1, 0}, {0, 2}, {0, 0}, {3, 0}, {0, 0}, {0, 1e-15}, {0, 0}, {-2e-15, 0}, {0, 0}});
  B.QUserdata = 1;
  // Row 2 and column 2 hold nothing above 2e-15 and are cut. The cut then stops, because row 1
  // holds 3 and column 1 holds 2i, even though the corner element (1, 1) is zero.
  CompactMatrixCutDimensions(&B);
  ASSERT_EQ(B.Ni, 2u);
  EXPECT_EQ(B.QComplex, 1);
  EXPECT_EQ(B.QUserdata, 1);
  EXPECT_EQ(B.C(0, 1).im, 2.0);
  // A zero matrix: the submatrix message, then the null matrix.
  CompactMatrixType Z = Real(2, 2, {0, 0, 0, 0});
  // The cut runs down to size 0, which Submatrix refuses, as the zero counts in its message show.
  // No exception reaches the caller; Z itself becomes null.
  std::string out = Captured([&] { CompactMatrixCutDimensions(&Z); });
  EXPECT_EQ(out,
            "Error in Submatrix: Invalid parameters:\nrowStart = 0, rows = 0, colStart = 0 and cols = 0 is "
            "incompatible with a matrix of size 2x2.\n");
  EXPECT_TRUE(isNullMatrix(Z));
  CompactMatrixType N = Real(2, 3, {1, 2, 3, 4, 5, 6});
  // Only square matrices are cut; another shape is reported and left as it was.
  out = Captured([&] { CompactMatrixCutDimensions(&N); });
  EXPECT_EQ(out, "Error in Cut Dimensions: Number of rows (2) not equal to number of colums (3).\n");
  EXPECT_EQ(N.Nj, 3u);
}

TEST(CompactRestructure, ShiftedAdditions) {
  CompactMatrixType M = Real(3, 3, std::vector<double>(9, 0.0));
  CompactMatrixType B = Real(2, 2, {1, 2, 3, 4});
  // Shift 1 plus block size 2 equals 3, the largest sum that fits. The factor 2 + 0i keeps M real,
  // and the return value is 0 on success and 1 on refusal.
  ASSERT_EQ(CompactMatrixAddShifted(&M, B, 2.0, 0.0, 1, 1), 0);  // the bottom right corner
  EXPECT_EQ(M.QComplex, 0);
  EXPECT_EQ(M.data, (std::vector<double>{0, 0, 0, 0, 2, 4, 0, 6, 8}));

  // The first four shifts miss by one on each side, in rows and in columns. The last one would
  // overflow an int when the block size is added, so the fit test must not depend on that sum.
  struct Shift {
    int i, j;
  } refused[] = {{2, 1}, {1, 2}, {-1, 0}, {0, -1}, {2147483647, 0}};
  for (const Shift& s : refused) {
    // M is nonzero from the addition above, and comparing it whole would reveal a partly written
    // block.
    const std::vector<double> before = M.data;
    std::string out = Captured([&] { EXPECT_EQ(CompactMatrixAddShifted(&M, B, 1.0, 0.0, s.i, s.j), 1); });
    EXPECT_EQ(out, "Matrix B shifted does not fit in matrix M\nM.Ni= 3 M.Nj= 3 B.Ni= 2 B.Nj= 2 ishift= " +
                       std::to_string(s.i) + " jshift= " + std::to_string(s.j) + "\n");
    EXPECT_EQ(M.data, before);
  }
  // A negative shift with a block as tall as M plus one: refused, nothing written outside.
  CompactMatrixType M1 = Real(1, 2, {0, 0});
  // Here -1 + 2 = 1 equals the row count of M1, so a check of the upper end alone would let the
  // block through.
  std::string out = Captured([&] { EXPECT_EQ(CompactMatrixAddShifted(&M1, B, 1.0, 0.0, -1, 0), 1); });
  EXPECT_EQ(M1.data, (std::vector<double>{0, 0}));

  // im = 1 makes M complex even where B holds zeros.
  CompactMatrixType R = Real(2, 2, {1, 0, 0, 0});
  ASSERT_EQ(CompactMatrixAddShifted(&R, Real(1, 1, {0}), 1.0, 1.0, 1, 1), 0);
  ASSERT_EQ(R.QComplex, 1);
  EXPECT_EQ(R.data, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0}));
  // Complex block times complex factor: (1 + 2i)(3 - i) = 5 + 5i; from a row-pointer block too.
  CompactMatrixType T = Real(1, 2, {0, 0});
  ASSERT_EQ(CompactMatrixAddShifted(&T, ComplexBlock(1, 1, {{3, -1}}), 1.0, 2.0, 0, 1), 0);
  EXPECT_EQ(T.C(0, 1).re, 5.0);
  EXPECT_EQ(T.C(0, 1).im, 5.0);
  MatrixType P;
  P.Ni = 1;
  P.Nj = 2;
  P.complex = 1;
  InitMatrix(&P);
  P.re[0][0] = 1;
  P.im[0][1] = 1;
  // The factor is i, so P = (1, i) adds (i, -1): T(0, 0) gains an imaginary part of 1 and T(0, 1)
  // goes from 5 + 5i to 4 + 5i.
  ASSERT_EQ(MatrixAddShifted(&T, P, 0.0, 1.0, 0, 0), 0);
  EXPECT_EQ(T.C(0, 0).im, 1.0);
  EXPECT_EQ(T.C(0, 1).re, 4.0);
  out = Captured([&] { EXPECT_EQ(MatrixAddShifted(&T, P, 1.0, 0.0, 0, 1), 1); });
  EXPECT_EQ(out, "Matrix B shifted does not fit in matrix M\nM.Ni= 1 M.Nj= 2 B.Ni= 1 B.Nj= 2 ishift= 0 jshift= 1\n");
  // The target as its own block.
  CompactMatrixType S = Real(1, 1, {2});
  // S has to turn complex as the target while it is also read as the block, so its value must
  // survive the conversion: 2 + i * 2 = 2 + 2i.
  ASSERT_EQ(CompactMatrixAddShifted(&S, S, 0.0, 1.0, 0, 0), 0);
  EXPECT_EQ(S.C(0, 0).re, 2.0);
  EXPECT_EQ(S.C(0, 0).im, 2.0);
}

TEST(CompactRestructure, AbsAverage) {
  double avg = 0;
  // The absolute value of an element is |re| + |im|, not the modulus: (7 + 0) / 2 = 3.5, where the
  // modulus would give 2.5.
  MatrixAbsAverage(ComplexBlock(1, 2, {{3, -4}, {0, 0}}), &avg);
  EXPECT_EQ(avg, 3.5);
  MatrixAbsAverage(Real(2, 2, {1, -1, 0, 2}), &avg);
  EXPECT_EQ(avg, 1.0);
  // With no elements the mean is 0 / 0, so NaN is expected and not 0.
  MatrixAbsAverage(Real(0, 3, {}), &avg);
  EXPECT_TRUE(std::isnan(avg));
}

}  // namespace
