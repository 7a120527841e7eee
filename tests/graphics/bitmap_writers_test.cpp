// BMP images of real matrices: header, pixel order, padding and the inverse colour rules.
#include "graphics/bitmap_writers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Fills M row by row, so values must hold at least rows * cols entries. A failed InitMatrix is
// reported with EXPECT because ASSERT needs a function returning void.
MatrixType BitmapTestMatrix(int rows, int cols, const std::vector<double>& values) {
  MatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  EXPECT_EQ(InitMatrix(&M), 0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) M.re[i][j] = values[static_cast<size_t>(i * cols + j)];
  return M;
}

// The process id keeps test processes that run side by side from writing to the same file.
std::string BitmapTestPath(const char* stem) {
  return std::string(testing::TempDir()) + stem + std::to_string(getpid()) + ".bmp";
}

// A file that cannot be opened gives an empty vector, so callers must check the size before they
// index into the result.
std::vector<unsigned char> BitmapTestRead(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  // An int, not a char, so that the byte 0xFF, which white pixels are made of, stays distinct from
  // EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

// Reads n bytes, lowest first, by starting at the highest one: 78, 0, 0, 0 gives 78. n may be at
// most 4, and the range is not checked against b.
uint32_t BitmapTestWord(const std::vector<unsigned char>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[at + static_cast<size_t>(k)];
  return v;
}

}  // namespace

// Matrix rows run along the image width and columns along its height. Two pixels take 6 bytes,
// padded to 8; three such lines make 24, and with the 54 header bytes the file has 78.
TEST(BitmapWriters, TwoByThreeGreyImageByteForByte) {
  MatrixType M = BitmapTestMatrix(2, 3, {0, 0.5, 1, -1, 2, 0.25});
  const std::string path = BitmapTestPath("grey");
  ASSERT_EQ(FilePrintRealMatrixToBitmap(M, path.c_str(), RealToRGBColorBWInverse), 0);
  const std::vector<unsigned char> b = BitmapTestRead(path);
  std::remove(path.c_str());
  ASSERT_EQ(b.size(), 78u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  const std::vector<std::pair<size_t, uint32_t>> words = {
      {2, 78}, {6, 0}, {10, 54}, {14, 40}, {18, 2}, {22, 3}, {30, 0}, {34, 24}, {38, 2835}, {42, 2835}, {46, 0},
      {50, 0}};
  for (auto [at, value] : words) EXPECT_EQ(BitmapTestWord(b, at, 4), value) << "offset " << at;
  // These two fields are two bytes wide, so they are read apart from the four-byte words above.
  EXPECT_EQ(BitmapTestWord(b, 26, 2), 1u);
  EXPECT_EQ(BitmapTestWord(b, 28, 2), 24u);
  // Column 0 holds 0 and -1, both white. Column 1 holds 0.5 (0x7F) and 2, which clamps to black.
  // Column 2 holds 1 and 0.25, where 255 * 0.75 = 191.25 is cut to 0xBF.
  const std::vector<unsigned char> data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,   // column 0
                                           0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00,   // column 1
                                           0x00, 0x00, 0x00, 0xBF, 0xBF, 0xBF, 0x00, 0x00};  // column 2
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 54, b.end()), data);
}

TEST(BitmapWriters, ColourImageTakesMatrixZeroAsFirstByte) {
  // One pixel row of width 1: 3 bytes padded to 4; matrices 0, 1, 2 drive bytes 0, 1, 2.
  MatrixType M[3] = {BitmapTestMatrix(1, 2, {1, 0}), BitmapTestMatrix(1, 2, {0, 0.5}),
                     BitmapTestMatrix(1, 2, {-3, 7})};
  const std::string path = BitmapTestPath("colour");
  ASSERT_EQ(FilePrintReal3MatrixToBitmap(M, path.c_str(), Real3ToRGBColorSimpleInverse), 0);
  const std::vector<unsigned char> b = BitmapTestRead(path);
  std::remove(path.c_str());
  ASSERT_EQ(b.size(), 62u);
  EXPECT_EQ(BitmapTestWord(b, 18, 4), 1u);
  EXPECT_EQ(BitmapTestWord(b, 22, 4), 2u);
  EXPECT_EQ(BitmapTestWord(b, 34, 4), 8u);
  // The first pixel comes from 1, 0, -3 and the second from 0, 0.5, 7, each followed by one
  // padding byte.
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 54, b.end()),
            (std::vector<unsigned char>{0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x7F, 0x00, 0x00}));
}

TEST(BitmapWriters, ColourRulesClampAndTruncate) {
  struct Case {
    double v;
    unsigned char byte;
  };
  // The byte is 255 * (1 - v) cut to an integer: 1e-3 gives 254.745 and so 254. Values outside 0
  // to 1 clamp, and NaN is expected to come out like zero.
  const Case cases[] = {{-1e-300, 255}, {0.0, 255}, {1e-3, 254}, {0.5, 127}, {1.0, 0}, {1.5, 0}, {NAN, 255}};
  for (const Case& c : cases) {
    // Three different start values, none of them an expected result, reveal a component that was
    // not written.
    unsigned char grey[3] = {1, 2, 3};
    RealToRGBColorBWInverse(c.v, grey);
    EXPECT_EQ(grey[0], c.byte) << c.v;
    EXPECT_EQ(grey[1], c.byte) << c.v;
    EXPECT_EQ(grey[2], c.byte) << c.v;
    // The fixed second and third inputs show that each component is converted from its own value.
    double three[3] = {c.v, 0.25, 2.0};
    unsigned char rgb[3] = {};
    Real3ToRGBColorSimpleInverse(three, rgb);
    EXPECT_EQ(rgb[0], c.byte) << c.v;
    EXPECT_EQ(rgb[1], 191);
    EXPECT_EQ(rgb[2], 0);
  }
}

TEST(BitmapWriters, RefusesWhatItCannotWrite) {
  // The third matrix is 2 x 1 while the others are 2 x 2, which is the mismatch the first call
  // must refuse.
  MatrixType M[3] = {BitmapTestMatrix(2, 2, {0, 0, 0, 0}), BitmapTestMatrix(2, 2, {0, 0, 0, 0}),
                     BitmapTestMatrix(2, 1, {0, 0})};
  const std::string path = BitmapTestPath("refused");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintReal3MatrixToBitmap(M, path.c_str(), Real3ToRGBColorSimpleInverse), 1);
  EXPECT_EQ(FilePrintRealMatrixToBitmap(M[0], "/nonexistent-dir/x.bmp", RealToRGBColorBWInverse), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Removes a file the refused call may have left; the result is ignored because there may be
  // none.
  std::remove(path.c_str());
  EXPECT_NE(out.find("Error in StreamPrintReal3MatrixToBitmap: the three matrices must have storage and the same "
                     "size (2 x 2, 2 x 2, 2 x 1)\n"),
            std::string::npos);
  EXPECT_NE(out.find("ERROR\nCan't open /nonexistent-dir/x.bmp for writing with mode wb.\n"), std::string::npos);
}
