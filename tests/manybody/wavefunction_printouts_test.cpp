// Truncated and density printouts: exact texts, the strict threshold, names cut at 255
// characters, and the refused modes and files of the file writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "manybody/wavefunction/wavefunction_printouts.h"
#include "wavefunction_test_util.h"

namespace {

using wftest::Det;

// Runs write on an in-memory stream and returns what it printed; a result other than 0 from write
// fails the calling test.
template <class Writer>
std::string Captured(Writer write) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  EXPECT_EQ(write(f), 0);
  // The buffer and its size are valid only once the stream is flushed or closed, and the buffer
  // belongs to the caller, hence fclose before the copy and free after it.
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A format string whose one %s takes the threshold. The counts are fixed, so it fits only a real
// function with 4 elements, 4 fermion modes and 1 boson; N counts the stored elements, also those
// the threshold hides.
const char* kRealHeader =
    "\nprintout of WaveFunction: psi\n"
    "Only determinants with a norm of the prefactor larger than %s will be printed\n"
    "\nGenneral settings\n"
    "QComplex      =          0 (Real==0 or Complex==1)\n"
    "N             =          4 (Number of basis functions used to discribe psi)\n"
    "NFermion      =          4 (Number of fermions in the one particle basis)\n"
    "NBoson        =          1 (Number of bosons in the one particle basis)\n"
    "\n  pre-factor         Determinant\n";

std::string RealHeader(const char* threshold) {
  char text[1024];
  std::snprintf(text, sizeof text, kRealHeader, threshold);
  return text;
}

TEST(TruncatedPrintout, ListsCoefficientsAboveTheThresholdOnly) {
  WaveFunctionType psi = wftest::Make(4, false, 8, 1);
  std::snprintf(psi.name, sizeof psi.name, "psi");
  RealWaveFunctionAddElement(&psi, Det(4, {0, 1}, {2}).data(), 0.5);
  RealWaveFunctionAddElement(&psi, Det(4, {2}, {0}).data(), 0.0);
  RealWaveFunctionAddElement(&psi, Det(4, {3}, {255}).data(), -0.25);
  // The square of 1e-300 underflows to zero in double, so at threshold 0 this element is listed
  // only if the coefficient is compared without squaring.
  RealWaveFunctionAddElement(&psi, Det(4, {}, {1}).data(), 1e-300);
  const std::string lines =
      "  5.000000000000E-01       C002\n"
      " -2.500000000000E-01       10FF\n";
  // 0 lists every non-zero coefficient; a coefficient equal to the threshold is left out.
  EXPECT_EQ(Captured([&](std::FILE* f) { return StreamPrintWaveFunctionReadableTruncated(psi, 0.0, f); }),
            RealHeader(" 0.000000000000000E+00") + lines + " 1.000000000000E-300       0001\n\n");
  EXPECT_EQ(Captured([&](std::FILE* f) { return StreamPrintWaveFunctionReadableTruncated(psi, 0.25, f); }),
            RealHeader(" 2.500000000000000E-01") + "  5.000000000000E-01       C002\n\n");
  WaveFunctionFree(&psi);

  // Complex: re^2 + im^2 against t^2; a long name is cut to 255 characters.
  WaveFunctionType z = wftest::Make(3, true);
  std::memset(z.name, 'n', 255);
  ComplexWaveFunctionAddElement(&z, Det(3, {0}).data(), 0.3, 0.4);  // modulus 0.5
  // At threshold 0.5 the first element gives 0.09 + 0.16, which does not exceed 0.25, while this
  // one gives 0.36. So only mode 1, byte 40, is expected, and 80 must be absent.
  ComplexWaveFunctionAddElement(&z, Det(3, {1}).data(), 0.0, -0.6);
  const std::string text =
      Captured([&](std::FILE* f) { return StreamPrintWaveFunctionReadableTruncated(z, 0.5, f); });
  // 27 is the length of the fixed text with its leading newline; the closing newline shows that
  // the name ends after 255 characters.
  EXPECT_EQ(text.substr(0, 27 + 255 + 1), "\nprintout of WaveFunction: " + std::string(255, 'n') + "\n");
  EXPECT_NE(text.find("\n  pre-factor             +I  pre-factor         Determinant\n"
                      "  0.000000000000E+00        -6.000000000000E-01       40\n\n"),
            std::string::npos);
  EXPECT_EQ(text.find("80\n"), std::string::npos);
  WaveFunctionFree(&z);
}

TEST(DensityPrintout, OneLinePerMode) {
  WaveFunctionType psi = wftest::Make(2, false, 8, 1);
  const double c = std::sqrt(0.5);
  // Both determinants weigh 0.5. Mode 0 is occupied in both, giving 1; mode 1 only in the second,
  // giving 0.5; the boson, numbered 2 after the fermions, gives 3 * 0.5 + 0 * 0.5 = 1.5. The last
  // digit of 5.000000000000001E-01 is rounding from squaring sqrt(0.5).
  RealWaveFunctionAddElement(&psi, Det(2, {0}, {3}).data(), c);
  RealWaveFunctionAddElement(&psi, Det(2, {0, 1}, {0}).data(), -c);
  EXPECT_EQ(Captured([&](std::FILE* f) { return StreamPrintWaveFunctionDensity(psi, f); }),
            "Onsite Density (-only the diagonal of the density matrix-)\n"
            "    0  1.000000000000000E+00\n"
            "    1  5.000000000000001E-01\n"
            "    2  1.500000000000000E+00\n\n");
  WaveFunctionType none = wftest::Make(0, false, 4);
  EXPECT_EQ(Captured([&](std::FILE* f) { return StreamPrintWaveFunctionDensity(none, f); }),
            "Onsite Density (-only the diagonal of the density matrix-)\n\n");
  WaveFunctionFree(&none);

  // File writers: "w" then "a" append; other modes and unopenable files are refused.
  char path[] = "/tmp/korvan_densityXXXXXX";
  // mkstemp writes a unique name into path and creates the file; the descriptor is closed because
  // the writers open the file by name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(FilePrintWaveFunctionDensity(psi, path, "w"), 0);
  EXPECT_EQ(FilePrintWaveFunctionReadableTruncated(psi, 0.1, path, "a"), 0);
  std::FILE* f = std::fopen(path, "r");
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
  std::fclose(f);
  std::remove(path);
  // The stream writers give the reference: the file writers must add nothing of their own, and the
  // second must keep the text of the first.
  EXPECT_EQ(text, Captured([&](std::FILE* s) { return StreamPrintWaveFunctionDensity(psi, s); }) +
                      Captured([&](std::FILE* s) { return StreamPrintWaveFunctionReadableTruncated(psi, 0.1, s); }));
  testing::internal::CaptureStdout();
  // The mode must match as a whole and in lower case: neither a longer string containing w nor a
  // capital W is accepted.
  EXPECT_EQ(FilePrintWaveFunctionDensity(psi, path, "rw"), 1);
  EXPECT_EQ(FilePrintWaveFunctionReadableTruncated(psi, 0.1, path, "W"), 1);
  EXPECT_EQ(FilePrintWaveFunctionDensity(psi, "/nonexistent/dir/x", "a"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ERROR in FilePrintWaveFunctionDensity.\nmode must be either \"w\" for overwrite or \"a\" for append\n rw "
            "as input is not excepted\n"
            "ERROR in FilePrintWaveFunctionReadable.\nmode must be either \"w\" for overwrite or \"a\" for append\n W "
            "as input is not excepted\n"
            "ERROR\nCan't open /nonexistent/dir/x for writing with mode a.\n");
  WaveFunctionFree(&psi);
}

}  // namespace
