// Matrix files: binary matrix lists and single matrices (sizes, round trips, broken files), the
// minimal and titled tables (exact texts), the plain table and the header-and-rows reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../host/comma_locale.h"
#include "numeric/compact_matrix_files.h"
#include "numeric/compact_matrix_printers.h"
#include "numeric/matrix_text_files.h"

namespace {

std::string TempPath(const char* stem) {
  return std::string(::testing::TempDir()) + "korvan_" + stem + "_" + std::to_string(getpid());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

CompactMatrixType Real2x3() {
  CompactMatrixType A;
  A.Ni = 2;
  A.Nj = 3;
  A.data = {1, 2, 3, 4, 5, -6.5};
  return A;
}

CompactMatrixType Complex1x1(double re, double im) {
  CompactMatrixType B;
  B.Ni = B.Nj = 1;
  B.QComplex = 1;
  B.data = {re, im};
  return B;
}

MatrixType ReadText(const std::string& text, int* status) {
  const std::string path = TempPath("text");
  Spit(path, text);
  MatrixType M;
  testing::internal::CaptureStdout();
  *status = FileReadMatrixType(&M, path.c_str());
  testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return M;
}

}  // namespace

TEST(MatrixListFile, SizesRoundTripAndBrokenFiles) {
  const std::string path = TempPath("list");
  const CompactMatrixType A = Real2x3(), B = Complex1x1(0.25, -2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(WriteDataToFile(std::vector<const CompactMatrixType*>{&A, &B}, path.c_str()), 0);
  testing::internal::GetCapturedStdout();
  const std::string bytes = Slurp(path);
  ASSERT_EQ(bytes.size(), 96u);

  std::vector<std::unique_ptr<CompactMatrixType>> list;
  ASSERT_EQ(ReadDataFromFile(list, path.c_str()), 0);
  ASSERT_EQ(list.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const CompactMatrixType& M = *list[k];
    const CompactMatrixType& E = k == 0 ? A : B;
    EXPECT_EQ(M.Ni, E.Ni);
    EXPECT_EQ(M.Nj, E.Nj);
    EXPECT_EQ(M.QComplex, E.QComplex);
    EXPECT_EQ(M.data, E.data);
    EXPECT_EQ(M.QUserdata, 1);
    EXPECT_STREQ(M.name, "Matrix");
    EXPECT_EQ(M.a0, 0.0);
    EXPECT_EQ(M.b0, 1.0);
    EXPECT_EQ(M.mu, 0.0);
  }

  // A list that is not empty stays as it was.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDataFromFile(list, path.c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("vector were data are stored is not empty"), std::string::npos);
  EXPECT_EQ(list.size(), 2u);

  struct Broken {
    const char* what;
    std::string text;
  };
  const Broken broken[] = {
      {"cut by one byte", bytes.substr(0, 95)},
      {"empty", ""},
      {"count only half", bytes.substr(0, 4)},
      {"huge count", std::string(8, '\xff')},
      {"huge matrix", std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12) + std::string(8, '\xff')},
      {"trailing byte", bytes + "x"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    Spit(path, b.text);
    std::vector<std::unique_ptr<CompactMatrixType>> none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadDataFromFile(none, path.c_str()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in ReadDataFromFile"), std::string::npos);
    EXPECT_NE(out.find(path), std::string::npos);
    EXPECT_TRUE(none.empty());
  }

  // A kind other than 0 (real) or 1 (complex) is named as unknown, in the list and the single file.
  std::string kind7 = bytes;
  kind7[8] = 7;
  Spit(path, kind7);
  std::vector<std::unique_ptr<CompactMatrixType>> unknown;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDataFromFile(unknown, path.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in ReadDataFromFile: unknown matrix kind 7 (0 real or 1 complex expected) in file " + path + "\n");
  Spit(path, kind7.substr(8, 12 + 48));
  CompactMatrixType single;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDataFromFile(&single, path.c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("unknown matrix kind 7"), std::string::npos);

  // The empty list is the count alone.
  testing::internal::CaptureStdout();
  ASSERT_EQ(WriteDataToFile(std::vector<const CompactMatrixType*>{}, path.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Slurp(path), std::string(8, '\0'));
  list.clear();
  EXPECT_EQ(ReadDataFromFile(list, path.c_str()), 0);
  EXPECT_TRUE(list.empty());

  // The single-matrix file: the block without the count; a cut file leaves M as it was.
  ASSERT_EQ(WriteDataToFile(&A, path.c_str()), 0);
  EXPECT_EQ(Slurp(path).size(), 12u + 48u);
  CompactMatrixType M = Complex1x1(7, 7);
  std::snprintf(M.name, sizeof M.name, "kept");
  ASSERT_EQ(ReadDataFromFile(&M, path.c_str()), 0);
  EXPECT_EQ(M.data, A.data);
  EXPECT_EQ(M.QComplex, 0);
  EXPECT_STREQ(M.name, "kept");
  Spit(path, Slurp(path).substr(0, 59));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDataFromFile(&M, path.c_str()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(M.data, A.data);

  // Writing into a missing directory fails with the file named.
  const std::string missing = TempPath("nodir") + "/x.dat";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteDataToFile(std::vector<const CompactMatrixType*>{&A}, missing.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in WriteDataToFile: cannot open file" + missing + "\n");
  std::remove(path.c_str());
}

TEST(CompactMatrixTables, MinimalFileAndDebug) {
  const std::string path = TempPath("minimal");
  const CompactMatrixType B = Complex1x1(1, -2);
  ASSERT_EQ(FilePrintCompactMatrixMinimal(B, path.c_str(), "w"), 0);
  EXPECT_EQ(Slurp(path), "(  1.0000000000E+00 - 2.0000000000E+00 I) \n\n");
  ASSERT_EQ(FilePrintCompactMatrixMinimal(B, path.c_str(), "a"), 0);
  EXPECT_EQ(Slurp(path), "(  1.0000000000E+00 - 2.0000000000E+00 I) \n\n(  1.0000000000E+00 - 2.0000000000E+00 I) \n\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintCompactMatrixMinimal(B, path.c_str(), "r"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" r as input is not excepted"), std::string::npos);
  std::remove(path.c_str());

  // Labels are cut to their last six characters; a missing label is an empty cell.
  CompactMatrixType A;
  A.Ni = A.Nj = 2;
  A.data = {1, 0, 0, 1};
  testing::internal::CaptureStdout();
  debug(A, std::vector<std::string>{"orbital_3d"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 36), "\n\nDEBUG: Matrix- and Vector-Print\n\n\t");
  EXPECT_NE(out.find("\ttal_3d\t\t\n"), std::string::npos);
  EXPECT_NE(out.find("\ntal_3d\t"), std::string::npos);
  EXPECT_NE(out.find("\n\t"), std::string::npos);
}

TEST(MatrixTextTables, TitledAndPlainTexts) {
  MatrixType M;
  M.Ni = 2;
  M.Nj = 1;
  ASSERT_EQ(InitMatrix(&M), 0);
  M.re[0][0] = 1;
  M.re[1][0] = -2;
  std::string text;
  StringPrintMatrix(M, &text);
  EXPECT_EQ(text,
            "Matrix =\nReal Part of Matrix with dimensions [Ni=2][Nj=1] ([Rows][Collums])\n"
            "          [           0]\n[     0]  1.00000000E+00 \n[     1] -2.00000000E+00 \n\n");
  const std::string once = text;
  StringPrintAddMatrix(M, &text);
  EXPECT_EQ(text, once + once);

  MatrixType E;
  ASSERT_EQ(InitMatrix(&E), 0);
  StringPrintMatrix(E, &text);
  EXPECT_EQ(text, "Matrix =\nReal Part of Matrix with dimensions [Ni=0][Nj=0] ([Rows][Collums])\n        \n\n");

  const std::string path = TempPath("plain");
  MatrixType C;
  C.Ni = C.Nj = 1;
  C.complex = 1;
  ASSERT_EQ(InitMatrix(&C), 0);
  C.re[0][0] = 1;
  C.im[0][0] = -2;
  ASSERT_EQ(FilePrintPlainMatrix(C, path.c_str(), "w"), 0);
  EXPECT_EQ(Slurp(path), " 1.000000000000E+00 -2.000000000000E+00 \n\n");
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintPlainMatrix(C, path.c_str(), "w+"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR in FilePrintPlainMatrix."), std::string::npos);
  EXPECT_TRUE(Slurp(path).empty());
}

TEST(MatrixTextReader, RowsHeadersAndBrokenInput) {
  struct Case {
    const char* text;
    int ni, nj, complex;
    std::vector<double> re, im;
  };
  const Case cases[] = {
      {"2 2 0\n1 2 3\n4 5\n", 2, 2, 0, {1, 2, 4, 5}, {}},
      {"2 2 0\n1\n2\n3 4\n", 2, 2, 0, {1, 2, 3, 4}, {}},
      {"1 2 1\n1 2\n3 4\n", 1, 2, 1, {1, 2}, {3, 4}},
      {"3 0 0\na\nb\nc\n", 3, 0, 0, {}, {}},
      {"0x2 1 0 # rows in hexadecimal\n1\n2\n", 2, 1, 0, {1, 2}, {}},
      {"1 1 4294967296\n1\n2\n", 1, 1, 1, {1}, {2}},  // a flag beyond an int is not 0: complex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    MatrixType M = ReadText(c.text, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(M.Ni, c.ni);
    EXPECT_EQ(M.Nj, c.nj);
    EXPECT_EQ(M.complex, c.complex);
    EXPECT_EQ(M.re.block, c.re);
    if (c.complex) {
      EXPECT_EQ(M.im.block, c.im);
    }
  }
  int status = -1;
  EXPECT_EQ(ReadText("010 1 0\n1\n2\n3\n4\n5\n6\n7\n8\n", &status).Ni, 8);
  EXPECT_EQ(status, 0);
  // The rest of a row's line is dropped however long: past 999 characters it was read on as the
  // next row, here the second row of a file that has one.
  std::string longRest = "2 1 0\n1";
  for (int k = 0; k < 600; ++k) longRest += " 7";
  EXPECT_TRUE(ReadText(longRest + "\n", &status).re.empty());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadText(longRest + "\n2\n", &status).re.block, (std::vector<double>{1, 2}));
  EXPECT_EQ(status, 0);

  // An element that is no number, or missing at the end of the input, is refused: such a
  // matrix used to be read as whole with zeros in the place of the elements not read. So is a
  // size that the rest of the file cannot hold, before storage is set up for it.
  for (const char* bad : {"", "2 x 0\n", "-1 2 0\n", "2 -3 0\n", "65536 65537 0\n", "1 3 0\n1 x 3\n",
                          "2 2 0\n1 2\n", "1 2 1\n1 2\n3\n", "46340 46340 1\n1\n",
                          // A size smaller than the table used to read its first rows as the matrix.
                          "1 2 0\n1 2\n3 4\n", "2 1 1\n1\n2\n3\n4\n5\n6\n",
                          // Header numbers read whole: 2.5 read as 2 rows, 4294967298 as its low bits 2.
                          "2.5 1 0\n1\n2\n", "4294967298 1 0\n1\n2\n", "1 -4294967295 0\n1\n",
                          "2x 1 0\n1\n2\n", "99999999999999999999 1 0\n1\n"}) {
    SCOPED_TRACE(bad);
    MatrixType R = ReadText(bad, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(R.Ni, 0);
    EXPECT_EQ(R.Nj, 0);
    EXPECT_TRUE(R.re.empty());
  }
  // A file cut at any byte before the last number is whole is refused.
  const std::string whole = "2 3 1\n1.5 -2 3e-1\n4 5 6\n-7 8 9\n10 11 0.25\n";
  for (size_t n = 0; n + 1 < whole.size(); ++n) {
    SCOPED_TRACE(n);
    MatrixType R = ReadText(whole.substr(0, n), &status);
    const bool cutInsideLastNumber = n >= whole.size() - 5;
    if (!cutInsideLastNumber) {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(R.re.empty());
    }
  }
  MatrixType W = ReadText(whole, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(W.re.block, (std::vector<double>{1.5, -2, 3e-1, 4, 5, 6}));
  EXPECT_EQ(W.im.block, (std::vector<double>{-7, 8, 9, 10, 11, 0.25}));

  // The message names the file.
  const std::string path = TempPath("bad");
  Spit(path, "x");
  MatrixType M;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadMatrixType(&M, path.c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(path), std::string::npos);
  std::remove(path.c_str());
}

namespace {

// The matrix the reader gives for a text, with what it printed.
MatrixType ReadTextPrinted(const std::string& text, int* status, std::string* printed) {
  const std::string path = TempPath("numbers");
  Spit(path, text);
  MatrixType M;
  testing::internal::CaptureStdout();
  *status = FileReadMatrixType(&M, path.c_str());
  *printed = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return M;
}

}  // namespace

// The size of the header is told for what is wrong with it: a negative size beyond an int was
// reported as too large.
TEST(MatrixTextReader, HeaderSizesAreToldNegativeOrTooLarge) {
  const struct {
    const char* text;
    const char* what;
  } cases[] = {{"-1 2 0\n", "negative matrix size"},         {"-5000000000 1 0\n", "negative matrix size"},
               {"1 -4294967295 0\n", "negative matrix size"},  {"5000000000 -1 0\n", "negative matrix size"},
               {"4294967298 1 0\n", "matrix size beyond 2^31 elements"},
               {"65536 65537 0\n", "matrix size beyond 2^31 elements"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    std::string printed;
    ReadTextPrinted(c.text, &status, &printed);
    EXPECT_EQ(status, 1);
    EXPECT_NE(printed.find(std::string("Error in StreamReadMatrixType: ") + c.what + " in "), std::string::npos)
        << printed;
  }
}

// Every form of a number that people and other programs write reads as that number, each
// element taken whole: a row of a one-by-two matrix.
TEST(MatrixTextReader, NumbersInEveryWrittenForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* rows;
    double x0, x1;
  };
  const Case cases[] = {
      {"1 -0", 1.0, -0.0},
      {".5 5.", 0.5, 5.0},
      {"1e5 1E+05", 1e5, 1e5},
      {"+3\t-2.5E-1", 3.0, -0.25},
      {"  7  \t 8  ", 7.0, 8.0},
      {"inf -INF", inf, -inf},
      {"0x1p-2 1", 0.25, 1.0},
      {"1 2\r\n", 1.0, 2.0},
      {"1 2", 1.0, 2.0},                 // a last line without its line end
      {"1.25-0.5", 1.25, -0.5},          // columns run together
      {"-1.5e+2+0.5 comment", -150.0, 0.5},
      {"1.0D-03 2.5d+1", 1e-3, 25.0},    // Fortran's double-precision exponent
      {"1\n2\n", 1.0, 2.0},              // a row over two lines
      {"1.2500000000000E-10 2.0000000000000E+00 \n\n", 1.25e-10, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    int status = -1;
    std::string printed;
    MatrixType M = ReadTextPrinted(std::string("1 2 0\n") + c.rows, &status, &printed);
    ASSERT_EQ(status, 0) << printed;
    ASSERT_EQ(M.re.block.size(), 2u);
    EXPECT_EQ(M.re[0][0], c.x0);
    EXPECT_EQ(M.re[0][1], c.x1);
    EXPECT_EQ(std::signbit(M.re[0][1]), std::signbit(c.x1));
  }
  int status = -1;
  std::string printed;
  MatrixType N = ReadTextPrinted("1 3 0\nnan -nan NAN\n", &status, &printed);
  ASSERT_EQ(status, 0) << printed;
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(N.re[0][j]));
}

// Written by the plain table (with the header put in front), read back: the numbers of its
// 14 digits, NaN and infinities, zeros with their signs, the extremes of the doubles.
TEST(MatrixTextReader, PlainTableReadsBack) {
  const double values[] = {0.0, -0.0, 1.0 / 3.0, -2.5e-300, 4.9e-324, 1.7976931348623e308,
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                           6.02214076e23};
  constexpr int kColumns = 3;
  MatrixType M;
  M.Ni = int(std::size(values)) / kColumns;
  M.Nj = kColumns;
  ASSERT_EQ(InitMatrix(&M), 0);
  for (size_t k = 0; k < std::size(values); ++k) M.re[int(k) / kColumns][int(k) % kColumns] = values[k];
  const std::string path = TempPath("plain_back");
  ASSERT_EQ(FilePrintPlainMatrix(M, path.c_str(), "w"), 0);
  const std::string table = Slurp(path);
  std::remove(path.c_str());
  int status = -1;
  std::string printed;
  for (const std::string& text : {"3 3 0\n" + table, "3 3 0\r\n" + table.substr(0, table.size() - 3),
                                   std::string("\xEF\xBB\xBF") + "3 3 0\n" + table}) {
    MatrixType R = ReadTextPrinted(text, &status, &printed);
    ASSERT_EQ(status, 0) << printed;
    for (size_t k = 0; k < std::size(values); ++k) {
      SCOPED_TRACE(k);
      const double x = values[k], r = R.re[int(k) / kColumns][int(k) % kColumns];
      if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(r));
      } else {
        EXPECT_EQ(std::signbit(r), std::signbit(x));
        EXPECT_TRUE(std::isinf(x) ? r == x : std::fabs(r - x) <= 5e-14 * std::fabs(x)) << r << " for " << x;
      }
    }
  }
}

// A number that is no number as it stands is refused with its text and line, where formatted
// scanning read its start: "1.5e-" as 1.5. A file cut anywhere in the exponent of its last
// number is refused; a cut among the digits before it reads a well-formed number and cannot be
// told.
TEST(MatrixTextReader, NumbersNotWholeAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 0\n1.5e- 2\n", "element [0][0] of the real part is no number: '1.5e-' at line 2"},
      {"1 2 0\n1 2.5E+\n", "element [0][1] of the real part is no number: '2.5E+' at line 2"},
      {"1 2 0\n1 0.5x\n", "'0.5x' at line 2"},
      {"1 2 0\n1 2.5eV\n", "'2.5eV' at line 2"},
      {"2 1 1\n1\n2\n3\n4e", "element [1][0] of the imaginary part is no number: '4e' at line 5"},
      {"1 1 0\n1.0D", "'1.0D' at line 2"},
      {"1 1 0\n 1.2500000000000E-1", "element [0][0] of the real part is cut in its exponent: '1.2500000000000E-1' "
                                     "at line 2 ends the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    std::string printed;
    MatrixType R = ReadTextPrinted(c.text, &status, &printed);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(R.re.empty());
    EXPECT_NE(printed.find("Error in StreamReadMatrixType: "), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
  }
  // The plain table of a 2 x 2 matrix cut at every byte: refused, or read whole. The writer ends
  // every number with a blank, so its last number ends the input only when the file was cut: the
  // digits of its mantissa ("1.5" of "1.5000000000000E+00") and a two-digit exponent that a third
  // digit may follow ("E-10" of "E-100"; the padding tells the unsigned 1.2345678901234E-10, whose
  // field has one blank in front, from 1e-100's, which has none) are refused with it.
  struct Last {
    double value;
    const char* written;
    bool wholeAtItsEnd;  // the number read where the file ends right after its last character
  };
  const Last lasts[] = {
      {-1.2345678901234e-10, "-1.2345678901234E-10", false},
      {1.2345678901234e-10, "1.2345678901234E-10", true},
      {-1.2345678901234e-40, "-1.2345678901234E-40", true},
      {1e-100, "1.0000000000000E-100", true},
      {-2.5e300, "-2.5000000000000E+300", true},
  };
  for (const Last& l : lasts) {
    SCOPED_TRACE(l.written);
    MatrixType M;
    M.Ni = M.Nj = 2;
    ASSERT_EQ(InitMatrix(&M), 0);
    M.re[0][0] = 1.5;
    M.re[0][1] = -2;
    M.re[1][0] = 1e-7;
    M.re[1][1] = l.value;
    const std::string path = TempPath("plain_cut");
    ASSERT_EQ(FilePrintPlainMatrix(M, path.c_str(), "w"), 0);
    const std::string whole = "2 2 0\n" + Slurp(path);
    std::remove(path.c_str());
    const size_t last = whole.rfind(l.written);
    ASSERT_NE(last, std::string::npos);
    const size_t end = last + std::strlen(l.written);
    for (size_t n = 0; n <= whole.size(); ++n) {
      SCOPED_TRACE(whole.substr(0, n));
      int status = -1;
      std::string printed;
      MatrixType R = ReadTextPrinted(whole.substr(0, n), &status, &printed);
      if (n < end || (n == end && !l.wholeAtItsEnd)) {
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(R.re.empty());
      } else {
        ASSERT_EQ(status, 0) << printed;
        EXPECT_EQ(R.re[1][1], l.value);
      }
    }
  }
}

// A last number with no line end after it is read where no table the program writes can end in
// it, as in files typed by hand or written by other programs, and refused where one of the plain
// table's numbers may begin with it.
TEST(MatrixTextReader, LastNumberWithoutLineEnd) {
  struct Case {
    const char* text;
    double value;  // of the last element; NaN: refused as cut
  };
  const double cut = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // the writer's full mantissa, where the padding or the exponent rules out its number
      {"1 1 0\n1.2500000000000E+5", 1.25e5},             // no blank: E+5.. would be E+500 at least
      {"1 1 0\n  1.2500000000000E-1", 0.125},            // two blanks: no field of the writer
      {"1 1 0\n\t1.2500000000000E-1", 0.125},            // a tab
      {"1 2 0\n1 1.2500000000000E-1", 0.125},            // a first number of no writer's field
      {"1 2 0\n1.5 -2.5000000000000E+1", 25 * -1.0},
      {"2 1 0\n 1.0000000000000E+00\n1.5", 1.5},         // no blank where the writer ends a number
      {"2 1 0\n 1.0000000000000E+00 \n 2.5e3", 2500},    // not the writer's letters
      {"1 2 0\n 1.0000000000000E+00 0.5", 0.5},          // no number of the writer starts "0.5"
      {"1 1 0\n1.5", 1.5},
      {"1 1 0\n-1.2345678901234E-32", -1.2345678901234e-32},  // E-320 .. E-324 are written with other digits
      {"1 1 0\n-1.25", -1.25},
      // where one of the writer's numbers may begin with it
      {"1 1 0\n 1.2500000000000E-1", cut},  // of E-10 .. E-19
      {"1 1 0\n1.2500000000000E+1", cut},   // of E+100 .. E+199, which have no blank in front
      {"1 1 0\n-1.2500000000000E-3", cut},
      {"1 1 0\n-4.9406564584125E-32", cut},  // of E-324, the smallest subnormal
      {"1 2 0\n 1.0000000000000E+00 -3.2", cut},
      {"2 1 0\n 1.0000000000000E+00 \n 1.25", cut},
      {"2 1 0\n 1.0000000000000E+00 \n1.5", cut},   // of E+100 and up
      {"1 2 0\n 1.000000000000E+00  2.5", cut},           // the complex table's fields
      {"1 2 0\n 1.0000000000000E+00 -4.9406564584125E-32", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    std::string printed;
    MatrixType R = ReadTextPrinted(c.text, &status, &printed);
    if (std::isnan(c.value)) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(printed.find(" ends the input"), std::string::npos) << printed;
    } else {
      ASSERT_EQ(status, 0) << printed;
      EXPECT_EQ(R.re[R.Ni - 1][R.Nj - 1], c.value);
    }
  }
}

// In a locale whose decimal point takes two bytes, the plain table's fields were as wide in
// characters as printf pads them: such a table reads back, and cut at every byte it is refused or
// read whole, as in the C locale.
TEST(MatrixTextReader, PlainTableInALocaleOfATwoBytePoint) {
  const TwoByteDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale of a two-byte decimal point, and localedef built none";
  MatrixType M;
  M.Ni = M.Nj = 2;
  ASSERT_EQ(InitMatrix(&M), 0);
  M.re[0][0] = 1.5;
  M.re[0][1] = -2;
  M.re[1][0] = 1.0 / 3.0;
  M.re[1][1] = 1.2345678901234e-10;
  const std::string path = TempPath("plain_point");
  ASSERT_EQ(FilePrintPlainMatrix(M, path.c_str(), "w"), 0);
  // The writer's table is the C locale's in any locale (a later run in the C locale could not read
  // "1٫5"). It reads here, and so does the table of the locale's point that older runs wrote.
  const std::string written = Slurp(path);
  std::remove(path.c_str());
  EXPECT_EQ(written, " 1.5000000000000E+00 -2.0000000000000E+00 \n 3.3333333333333E-01  1.2345678901234E-10 \n\n");
  std::string localeForm;
  for (char c : written) localeForm += c == '.' ? locale.point() : std::string(1, c);
  for (const std::string& point : {std::string("."), locale.point()}) {
    const std::string whole = "2 2 0\n" + (point == "." ? written : localeForm);
    const std::string last = "1" + point + "2345678901234E-10";
    ASSERT_NE(whole.find(last), std::string::npos) << whole;
    const size_t end = whole.find(last) + last.size();
    for (size_t n = 0; n <= whole.size(); ++n) {
      SCOPED_TRACE(whole.substr(0, n));
      int status = -1;
      std::string printed;
      MatrixType R = ReadTextPrinted(whole.substr(0, n), &status, &printed);
      if (n < end) {
        EXPECT_EQ(status, 1);
      } else {
        ASSERT_EQ(status, 0) << printed;
        EXPECT_EQ(R.re[1][1], 1.2345678901234e-10);
        EXPECT_EQ(R.re[1][0], 3.3333333333333e-01);
      }
    }
  }
}
