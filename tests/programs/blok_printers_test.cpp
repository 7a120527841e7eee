// Text dumps of the Blok records.
#include "programs/blok/blok_printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blok_fixtures.h"

// Captures what the Blok printers write to standard output and holds it against literal text. The
// one-block chain and the star whose block has no columns are compared whole, down to trailing
// spaces, so a change of number format or padding shows up here. The pair dump is longer: it is
// cut down to its heading lines to check their order, and one stretch of matrix text is then
// looked up in the full dump. Records come from the scalar fixtures or from a frame whose block is
// shaped by hand, and DenseFixtureCapture runs the printer and returns its text.
TEST(BlokPrinters, ChainOfOneBlock) {
  BlokTriDiagonalMatrixType C = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1.5}, {});
  std::snprintf(C.name, sizeof C.name, "G");
  const std::string out = DenseFixtureCapture([&] { EXPECT_EQ(PrintBlokTriDiagonalMatrix(C), 0); });
  EXPECT_EQ(out,
            "G =\n"
            "BlokTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n"
            "Zero elements are prefactors for continued fraction representation\n"
            "a[0]\n"
            "Matrix =\n"
            "Real Part of Matrix with dimensions [Ni=1][Nj=1] ([Rows][Collums])\n"
            "          [           0]\n"
            "[     0]  1.50000000E+00 \n"
            "\n");
}

TEST(BlokPrinters, ComplexBlockWithoutColumns) {
  BlokAndersonMatrixType S;
  S.N = 1;
  ASSERT_EQ(InitFrameBlokAndersonMatrix(&S), 0);
  // Nj keeps its 0, which is why the expected dump has a label for each of the two rows but no
  // column heading and no value.
  S.a[0].Ni = 2;
  S.a[0].complex = 1;
  ASSERT_EQ(InitMatrix(&S.a[0]), 0);
  std::memset(S.name, 's', sizeof S.name);  // unterminated: printed cut at 255 characters
  const std::string out = DenseFixtureCapture([&] { StreamPrintBlokAndersonMatrix(S, stdout); });
  EXPECT_EQ(out, std::string(255, 's') +
                     " =\n"
                     "BlokAndersonMatrix element a[i]=M[i][i] element b[i]=M[0,i+1]=M[i+1,0] others are zero.\n"
                     "Zero elements are prefactors for continued fraction representation\n"
                     "a[0]\n"
                     "Matrix =\n"
                     "Real Part of Matrix with dimensions [Ni=2][Nj=0] ([Rows][Collums])\n"
                     "        \n"
                     "[     0] \n"
                     "[     1] \n"
                     "Imaginary Part\n"
                     "        \n"
                     "[     0] \n"
                     "[     1] \n"
                     "\n");
}

TEST(BlokPrinters, PairAndStarOrder) {
  BlokDoubleTriDiagonalMatrixType P;
  std::snprintf(P.name, sizeof P.name, "pair");
  P.Ef = 0.5;
  P.Epsilon = -1.0;
  P.a0 = DenseFixtureReal({{1}});
  P.b0 = DenseFixtureReal({{2}});
  // Two blocks and one coupling for val, a single block and no coupling for con, so the expected
  // list has a b[0] line under val and none under con.
  P.val = BlokFixtureScalars<BlokTriDiagonalMatrixType>({3, 4}, {5});
  P.con = BlokFixtureScalars<BlokTriDiagonalMatrixType>({6}, {});
  std::snprintf(P.val.name, sizeof P.val.name, "val");
  std::snprintf(P.con.name, sizeof P.con.name, "con");
  const std::string out = DenseFixtureCapture([&] { PrintBlokDoubleTriDiagonalMatrix(P); });
  std::string skeleton;  // the lines that are not matrix text
  size_t at = 0;
  while (at < out.size()) {
    // Lines are cut at their newline, so the dump has to end with one: npos + 1 wraps to 0 and
    // would start the scan again.
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    // rfind with position 0 matches only at the start of the line. Bracketed rows, "Matrix =" and
    // the "Real Part" lines fail each test and drop out.
    if (line.rfind("pair", 0) == 0 || line.rfind("Blok", 0) == 0 || line.rfind("a[", 0) == 0 ||
        line.rfind("b[", 0) == 0 || line.rfind("val", 0) == 0 || line.rfind("con", 0) == 0 ||
        line.rfind("Valence", 0) == 0 || line.rfind("Conduction", 0) == 0)
      skeleton += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(skeleton,
            "pair =\n"
            "BlokDoubleTriDiagonalMatrix Ef =  5.000000000000000E-01 Epsilon = -1.000000000000000E+00\n"
            "a[0]\n"
            "b[0]\n"
            "Valence part (E<Ef):\n"
            "val =\n"
            "BlokTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n"
            "a[0]\n"
            "a[1]\n"
            "b[0]\n"
            "Conduction part (E>Ef):\n"
            "con =\n"
            "BlokTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n"
            "a[0]\n");
  // The skeleton has lost the numbers, so this checks in the full text that the pair's own a0
  // block is printed between its a[0] and b[0] headings, with the value 1.
  EXPECT_NE(out.find("a[0]\nMatrix =\nReal Part of Matrix with dimensions [Ni=1][Nj=1] ([Rows][Collums])\n"
                     "          [           0]\n[     0]  1.00000000E+00 \n\nb[0]\n"),
            std::string::npos);

  BlokAndersonMatrixType S = BlokFixtureScalars<BlokAndersonMatrixType>({1, 2, 3}, {4, 5});
  const std::string star = DenseFixtureCapture([&] { PrintBlokAndersonMatrix(S); });
  // a[2] is the last of the three diagonal blocks; finding it ahead of b[0] shows that the
  // couplings follow the diagonal.
  const size_t a2 = star.find("a[2]\n"), b0 = star.find("b[0]\n"), b1 = star.find("b[1]\n");
  ASSERT_NE(a2, std::string::npos);
  EXPECT_LT(a2, b0);
  EXPECT_LT(b0, b1);
}
