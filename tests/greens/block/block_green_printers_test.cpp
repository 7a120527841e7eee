// Exact text of the block Green's-function printers.
#include "greens/block/block_green_printers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "block_pole_fixtures.h"
#include "numeric/compact_matrix_printers.h"

namespace {

// Pins the exact text the block printers write, down to column spaces and closing empty lines.
// ToText hands a printer an in-memory stream and returns what it wrote, so stream output is
// compared with literal strings. Output to stdout is captured by gtest and compared with the
// stream text of the same record or with literal messages. Output to files goes to a temporary
// path, is read back and compared in the same way.
template <class F>
std::string ToText(F print) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  print(f);
  std::fclose(f);
  // The buffer and size are only sure to be current once the stream is flushed or closed, so the
  // string is built after fclose. The memory then belongs to the caller, hence the free below.
  std::string s(buffer, size);
  std::free(buffer);
  return s;
}

// A file that can't be opened gives an empty string and no error, so it shows up only when
// compared with text that isn't empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id keeps test programs running side by side apart. Within one process the same stem
// gives the same path, so callers remove the file themselves.
std::string TempPath(const char* stem) {
  return std::string(testing::TempDir()) + stem + std::to_string(getpid());
}

}  // namespace

TEST(BlockPrinters, ElementForms) {
  // The imaginary sign is a separate character before the magnitude. In the second case -0.0
  // prints as "+ 0.0...", so a negative zero leaves no trace in the text.
  struct Case {
    Complex16 z;
    const char* text;
  } cases[] = {
      {{1.0, -2.0}, "(  1.0000000000E+00 - 2.0000000000E+00 I) "},
      {{-0.5, -0.0}, "( -5.0000000000E-01 + 0.0000000000E+00 I) "},
      {{0.0, 3.0}, "(  0.0000000000E+00 + 3.0000000000E+00 I) "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToText([&](FILE* f) { StreamPrintMinimalElement(c.z, f); }), c.text);
  EXPECT_EQ(ToText([](FILE* f) { StreamPrintMinimalElement(-1.25, f); }), "-1.2500000000E+00 ");

  CompactMatrixType M;
  M.Ni = 2;
  M.Nj = 2;
  InitCompactMatrix(&M);
  M.Re(0, 0) = 1.0;
  M.Re(1, 0) = -2.0;
  // Elements not set above print as zero. Each row ends with a space and a newline, and one more
  // newline closes the matrix.
  EXPECT_EQ(ToText([&](FILE* f) { StreamPrintCompactMatrixMinimal(M, f); }),
            " 1.0000000000E+00  0.0000000000E+00 \n"
            "-2.0000000000E+00  0.0000000000E+00 \n\n");
  testing::internal::CaptureStdout();
  PrintCompactMatrixMinimal(M);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ToText([&](FILE* f) { StreamPrintCompactMatrixMinimal(M, f); }));
}

TEST(BlockPrinters, ListOfPoles) {
  // With no poles the constant block is still printed, and the default name and zero chemical
  // potential appear in the heading.
  BlockListOfPoles empty = RealList(1, {}, {}, {0.5});
  EXPECT_EQ(ToText([&](FILE* f) { StreamPrintBlockListOfPoles(empty, f); }),
            "block list of poles: Block List Of Poles\n"
            "Chemical potential is  0.000000000000000E+00\n"
            "a0:\n"
            " 5.0000000000E-01 \n\n"
            "\n");

  // Weight 1 and imaginary part -2 make the single element 1 - 2i. No constant is given, so a0
  // prints as a complex zero.
  BlockListOfPoles L = ComplexList(1, {-1.0}, {{1.0}}, {{-2.0}});
  std::strcpy(L.name, "G");
  L.mu = 0.25;
  EXPECT_EQ(ToText([&](FILE* f) { StreamPrintBlockListOfPoles(L, f); }),
            "block list of poles: G\n"
            "Chemical potential is  2.500000000000000E-01\n"
            "a0:\n"
            "(  0.0000000000E+00 + 0.0000000000E+00 I) \n\n"
            "block 0 a_i=-1.000000000000000E+00 B_i:\n"
            "(  1.0000000000E+00 - 2.0000000000E+00 I) \n\n"
            "\n");
  testing::internal::CaptureStdout();
  PrintBlockListOfPoles(L);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ToText([&](FILE* f) { StreamPrintBlockListOfPoles(L, f); }));
}

TEST(BlockPrinters, ChainAndStar) {
  // N keeps its default and prints as 0 blocks, yet a[0] exists: a chain has one more diagonal
  // block than couplings. No b section follows.
  BlockTriDiagonalMatrixType chain;
  chain.BlockSize = 1;
  InitBlockTridiagonalMatrix(&chain);
  chain.ARe[0] = 2.0;
  EXPECT_EQ(ToText([&](FILE* f) { StreamPrintBlockTriDiagonalMatrix(chain, f); }),
            "Block Tridiagonal Matrix :\n"
            "BlockTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n"
            "Zero elements are prefactors for continued fraction representation\n"
            "BlockSize 1 number of Blocks 0\n"
            "a[0]\n"
            " 2.0000000000E+00 \n\n");

  BlockAndersonMatrixType star;
  star.N = 1;
  star.BlockSize = 1;
  InitBlockAndersonMatrix(&star);
  std::memset(star.name, 'x', 256);  // no terminator inside the field
  const std::string text = ToText([&](FILE* f) { StreamPrintBlockAndersonMatrix(star, f); });
  // The name is cut at 255 characters, so a field filled to its last byte can't run on into the
  // data behind it. The b[0] of 1 is the identity coupling set by the initialiser.
  EXPECT_EQ(text, std::string(255, 'x') +
                      " =\n"
                      "BlockAndersonMatrix element a[i]=M[i][i] element b[i]=M[0,i+1]=M[i+1,0] others are zero.\n"
                      "Zero elements are prefactors for continued fraction representation\n"
                      "a[0]\n 0.0000000000E+00 \n\n"
                      "a[1]\n 0.0000000000E+00 \n\n"
                      "b[0]\n 1.0000000000E+00 \n\n");
}

TEST(BlockPrinters, FilesAndModes) {
  BlockListOfPoles L = RealList(1, {1.0}, {{2.0}});
  const std::string path = TempPath("block_poles_print");
  // Removing leftovers first gives the access check below its meaning: a file found there was made
  // by a refused call.
  std::remove(path.c_str());
  // "wx" and "w+" are modes fopen itself accepts, so they show that the mode is compared as a
  // whole and not by its first letter.
  for (const char* mode : {"r", "wx", "w+", ""}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(FilePrintBlockListOfPoles(L, path.c_str(), mode), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("ERROR in FilePrintBlockListOfPoles.\nmode must be either \"w\" for overwrite or \"a\" for "
                          "append\n ") +
                  mode + " as input is not excepted\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0) << mode;  // no file made
  }
  const std::string once = ToText([&](FILE* f) { StreamPrintBlockListOfPoles(L, f); });
  ASSERT_EQ(FilePrintBlockListOfPoles(L, path.c_str(), "w"), 0);
  ASSERT_EQ(FilePrintBlockListOfPoles(L, path.c_str(), "a"), 0);
  // Two copies show that "w" starts the file and "a" keeps what is there. If "a" truncated, only
  // one copy would remain.
  EXPECT_EQ(ReadFile(path), once + once);
  std::remove(path.c_str());

  testing::internal::CaptureStdout();
  // The mode is valid here, so the failure comes from opening the path. The status is again 1, and
  // only the message tells the two cases apart.
  EXPECT_EQ(FilePrintBlockListOfPoles(L, "/nonexistent-dir/x", "w"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR\nCan't open /nonexistent-dir/x for writing with mode w.\n");

  BlockNaturalImpurityOrbitalMatrixType M;
  M.BlockSize = 1;
  M.val.N = 1;
  M.con.N = 0;
  std::strcpy(M.name, "nio");
  InitBlockNaturalImpurityOrbitalMatrix(&M);
  // Set after initialisation, which creates the storage of A0.
  M.A0.Re(0, 0) = 0.125;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintBlockNaturalImpurityOrbitalMatrix(M, path.c_str(), "w"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string text = ReadFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(text, ToText([&](FILE* f) { StreamPrintBlockNaturalImpurityOrbitalMatrix(M, f); }));
  // Searching from the end with position 0 as the limit can match only at the start, so the result
  // 0 means that the text begins with this prefix.
  EXPECT_EQ(text.rfind("BlockNaturalImpurityOrbitalMatrix: nio\nmu       0.000000000000000E+00\n"
                       "epsilon  0.000000000000000E+00\nQComplex  0\nBlockSize 1\nA0\n 1.2500000000E-01 \n\n"
                       "Valence part\nBlock Tridiagonal Matrix :\n",
                       0),
            0u);
  EXPECT_NE(text.find("Conduction part\n"), std::string::npos);
  // For block size 1 the four leading blocks form a 4 x 4 matrix, whose first row is that of the
  // identity.
  EXPECT_NE(text.find("first 4 blocks\n 1.0000000000E+00  0.0000000000E+00  0.0000000000E+00  0.0000000000E+00 \n"),
            std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintBlockNaturalImpurityOrbitalMatrix(M, path.c_str(), "rw"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ERROR in FilePrintBlockNaturalImpurityOrbitalMatrix.\n", 0),
            0u);
}
