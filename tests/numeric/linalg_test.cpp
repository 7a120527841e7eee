// CSR linear maps: construction, products, block products inside a parallel region, the binary
// file and its validation.
#include "numeric/linalg.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

LinAlg::CSRMatrix<double> Example() {  // [[1, 0, 2], [0, 3, 0]]
  LinAlg::CSRMatrix<double> A;
  A.AddRow({{0, 1.0}, {2, 2.0}});
  A.AddRow({{1, 3.0}});
  return A;
}

// Per process: two runs of the suite at once (other checkouts, CI jobs) must not share a file.
std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + std::to_string(getpid()) + "_" + name;
}

// A test's file, removed when the test ends, however it ends.
struct TempFile {
  std::string path;
  explicit TempFile(const char* name) : path(TempPath(name)) {}
  // The result of remove is ignored, since a test may end before its file was written.
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST(CSRMatrix, RowsAndProducts) {
  LinAlg::CSRMatrix<double> E;
  std::vector<double> y{7};
  // A matrix without rows accepts an empty vector and shrinks y, which came in with one element,
  // to length 0.
  E.Evaluate({}, y);
  EXPECT_TRUE(y.empty());
  E.AdjointEvaluate({}, y);
  EXPECT_TRUE(y.empty());

  LinAlg::CSRMatrix<double> R;
  // The entries come in unsorted and are stored by ascending column, values moving along with
  // their indices. nCols becomes the highest index plus one, here 3.
  R.AddRow({{2, 1.5}, {0, -1}});
  EXPECT_EQ(R.rowStart, (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(R.colIndex, (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(R.values, (std::vector<double>{-1, 1.5}));
  EXPECT_EQ(R.nCols, 3u);
  // An empty row stores nothing but repeats the last row start, so row i always spans rowStart[i]
  // to rowStart[i+1].
  R.AddRow({});
  EXPECT_EQ(R.rowStart, (std::vector<unsigned>{0, 2, 2}));
  // An explicit zero is kept as a stored element: two values become three.
  R.AddRow({{1, 0.0}});
  EXPECT_EQ(R.values.size(), 3u);

  LinAlg::CSRMatrix<double> A = Example();
  // Row sums: 1 + 2 = 3 and 3. The adjoint below gives (1*1, 3*2, 2*1) = (1, 6, 2).
  A.Evaluate({1, 1, 1}, y);
  EXPECT_EQ(y, (std::vector<double>{3, 3}));
  A.AdjointEvaluate({1, 2}, y);
  EXPECT_EQ(y, (std::vector<double>{1, 6, 2}));
  // The input length must equal the number of columns, 3, for Evaluate and the number of rows, 2,
  // for AdjointEvaluate.
  EXPECT_THROW(A.Evaluate({1, 1}, y), std::invalid_argument);
  EXPECT_THROW(A.AdjointEvaluate({1}, y), std::invalid_argument);
}

TEST(CSRMatrix, BlockProducts) {
  LinAlg::CSRMatrix<double> A = Example();
  std::vector<double> y;
  // The vectors lie one after the other: (1,1,1) gives (3,3) and (0,1,0) gives (0,3). Their length
  // is the integer quotient 7 / 2 = 3, which is why the 99 is dropped.
  A.BlockEvaluate({1, 1, 1, 0, 1, 0, 99}, y, 2);  // n = 3, last value ignored
  EXPECT_EQ(y, (std::vector<double>{3, 3, 0, 3}));
  // Zero vectors are a valid request that empties y; the length must not be computed by dividing
  // by the block count here.
  A.BlockEvaluate({1, 2, 3}, y, 0);
  EXPECT_TRUE(y.empty());
  // 4 / 2 = 2 elements per vector do not match the 3 columns.
  EXPECT_THROW(A.BlockEvaluate({1, 1, 1, 1}, y, 2), std::invalid_argument);

  // The same two vectors as the columns of a 3 x 2 matrix, stored column by column. The nines in Y
  // must be overwritten, not added to.
  LinAlg::Matrix<double> X(3, 2), Y(2, 2);
  X.data = {1, 1, 1, 0, 1, 0};
  Y.data = {9, 9, 9, 9};
  A.BlockEvaluate(X, Y);
  EXPECT_EQ(Y.data, (std::vector<double>{3, 3, 0, 3}));

  // Inside a parallel region the vectors are shared out among the threads; the result is the same.
  const unsigned block = 16;
  std::vector<double> x(3 * block), yp, ys;
  for (size_t k = 0; k < x.size(); k++) x[k] = 0.5 * k;
  // Reference result, computed outside any parallel region.
  A.BlockEvaluate(x, ys, block);
#pragma omp parallel num_threads(4)
  // Each thread of the team makes this call with the same x and yp. yp is still empty on entry, so
  // its sizing also takes place within the call.
  A.BlockEvaluate(x, yp, block);
  EXPECT_EQ(yp, ys);

  LinAlg::Matrix<double> C;
  C.copy(X);
  EXPECT_EQ(C.rows, 3u);
  EXPECT_EQ(C.data, X.data);
  LinAlg::Matrix<double> Z;
  // Copying an empty matrix must shrink the target, not leave the old 3 x 2 contents.
  C.copy(Z);
  EXPECT_EQ(C.rows, 0u);
  EXPECT_TRUE(C.data.empty());
}

TEST(CSRMatrix, FileRoundTripAndEmptyMatrix) {
  const TempFile file("csr_roundtrip.bin");
  const std::string& path = file.path;
  LinAlg::CSRMatrix<double> A = Example(), B;
  ASSERT_EQ(LinAlg::WriteDataToFile(A, path.c_str()), 0);
  ASSERT_EQ(LinAlg::ReadDataFromFile(&B, path.c_str()), 0);
  EXPECT_EQ(B.values, A.values);
  EXPECT_EQ(B.rowStart, A.rowStart);
  EXPECT_EQ(B.colIndex, A.colIndex);
  EXPECT_EQ(B.nCols, A.nCols);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file layout in bytes: nCols (4), then three arrays, each led by a 64-bit count: 3 values
  // of 8, 3 row starts of 4 (two rows plus one) and 3 column indices of 4, 76 in all. Opening at
  // the end makes tellg the file size.
  EXPECT_EQ(static_cast<size_t>(in.tellg()), 4 + 8 + 3 * 8 + 8 + 3 * 4 + 8 + 3 * 4u);

  LinAlg::CSRMatrix<double> E, F;
  // A column count without any rows has to survive the round trip. The shorter file replaces the
  // longer one at the same path; leftover bytes would be refused as trailing.
  E.nCols = 5;
  ASSERT_EQ(LinAlg::WriteDataToFile(E, path.c_str()), 0);
  ASSERT_EQ(LinAlg::ReadDataFromFile(&F, path.c_str()), 0);
  EXPECT_EQ(F.nCols, 5u);
  EXPECT_TRUE(F.rowStart.empty());

  testing::internal::CaptureStdout();
  EXPECT_EQ(LinAlg::ReadDataFromFile(&F, "/nonexistent/file.bin"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in ReadDataFromFile: could not open file /nonexistent/file.bin");
  testing::internal::CaptureStdout();
  // The path still holds a valid file, so only the null matrix can cause the failure. The template
  // argument is spelled out because it cannot be deduced from nullptr.
  EXPECT_EQ(LinAlg::ReadDataFromFile<double>(nullptr, path.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in ReadDataFromFile: CSRMatrix has to be allocated at input\n");
}

TEST(CSRMatrix, CorruptFilesAreRefusedAndLeaveTheMatrixUnchanged) {
  const TempFile file("csr_corrupt.bin");
  const std::string& path = file.path;
  // Replaces the file for each case; "wb" discards what the previous one left.
  auto write = [&](auto&& fill) {
    FILE* f = std::fopen(path.c_str(), "wb");
    fill(f);
    std::fclose(f);
  };
  auto put32 = [](FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto put64 = [](FILE* f, uint64_t v) { std::fwrite(&v, 8, 1, f); };
  auto putd = [](FILE* f, double v) { std::fwrite(&v, 8, 1, f); };
  struct Case {
    const char* what;
    std::function<void(FILE*)> fill;
  };
  // A valid file is: nCols 3, 2 values, 2 row starts {0, 2}, 2 column indices {0, 2}.
  const std::vector<Case> cases = {
      {"truncated header", [&](FILE* f) { put32(f, 3); }},
      {"number of values larger than the file", [&](FILE* f) { put32(f, 3); put64(f, 1ull << 62); }},
      {"truncated row-start count", [&](FILE* f) { put32(f, 3); put64(f, 1); putd(f, 1); }},
      {"number of row starts larger than the file",
       [&](FILE* f) { put32(f, 3); put64(f, 0); put64(f, 1000); put32(f, 0); }},
      {"last row start differs from the number of values",
       [&](FILE* f) {
         put32(f, 3); put64(f, 2); putd(f, 1); putd(f, 2);
         put64(f, 2); put32(f, 0); put32(f, 5);
         put64(f, 2); put32(f, 0); put32(f, 2);
       }},
      {"first row start is not 0",
       [&](FILE* f) {
         // The last row start agrees with the 2 values, so only the leading 1 makes the file
         // invalid.
         put32(f, 3); put64(f, 2); putd(f, 1); putd(f, 2);
         put64(f, 2); put32(f, 1); put32(f, 2);
         put64(f, 2); put32(f, 0); put32(f, 2);
       }},
      {"column index out of range",
       [&](FILE* f) {
         // Index 3 with nCols = 3 is the smallest one out of range.
         put32(f, 3); put64(f, 2); putd(f, 1); putd(f, 2);
         put64(f, 2); put32(f, 0); put32(f, 2);
         put64(f, 2); put32(f, 0); put32(f, 3);
       }},
      {"numbers of values and column indices differ",
       [&](FILE* f) {
         put32(f, 3); put64(f, 2); putd(f, 1); putd(f, 2);
         put64(f, 2); put32(f, 0); put32(f, 2);
         put64(f, 1); put32(f, 0);
       }},
      {"trailing bytes after the matrix",
       [&](FILE* f) {
         // Three zero counts after nCols form a complete empty matrix; only the extra 4 bytes are
         // wrong.
         put32(f, 3); put64(f, 0); put64(f, 0); put64(f, 0); put32(f, 7);
       }},
      {"values without rows",
       [&](FILE* f) {
         // The numbers of values and column indices agree, but without row starts the value
         // belongs to no row.
         put32(f, 3); put64(f, 1); putd(f, 1); put64(f, 0); put64(f, 1); put32(f, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.fill);
    // M starts with known contents, so the checks below would notice a reader that filled it
    // before the whole file had been validated.
    LinAlg::CSRMatrix<double> M = Example();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LinAlg::ReadDataFromFile(&M, path.c_str()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The case's name doubles as the text expected in the printed message, so renaming a case
    // means changing the reader's wording too.
    EXPECT_NE(out.find(c.what), std::string::npos) << out;
    EXPECT_EQ(M.values, Example().values);
    EXPECT_EQ(M.rowStart, Example().rowStart);
    std::vector<double> y;
    M.Evaluate({1, 1, 1}, y);  // still a usable matrix
    EXPECT_EQ(y, (std::vector<double>{3, 3}));
  }
}
