// Prefactor histograms (logarithmic bins, edge values of the bin formula, counts independent of
// the thread count, the printed block) and occupation histograms (weights by occupied listed
// modes); the refused bin counts and modes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction_statistics.h"
#include "wavefunction_test_util.h"

namespace {

// The bins start at -1, a value no count can take, so a bin the call leaves unwritten shows up in
// the comparison.
std::vector<double> Histogram(const WaveFunctionType& psi, double base, unsigned n) {
  std::vector<double> h(n, -1.0);
  EXPECT_EQ(CalculatePrefactorHistogram(h.data(), psi, base, n), 0);
  return h;
}

// Coefficient i goes to determinant number i, so the list order fixes the element order. The
// caller must free the returned function.
WaveFunctionType RealOf(const std::vector<double>& c, unsigned nf = 8) {
  WaveFunctionType psi = wftest::Make(nf, false);
  for (size_t i = 0; i < c.size(); ++i) RealWaveFunctionAddElement(&psi, wftest::DetFromIndex(nf, i).data(), c[i]);
  return psi;
}

// Bin of one coefficient of modulus r in base 10: the index of the only count.
long BinOf(double re, double im, bool complex, unsigned n) {
  WaveFunctionType psi = wftest::Make(2, complex);
  auto d = wftest::Det(2, {0});
  if (complex)
    ComplexWaveFunctionAddElement(&psi, d.data(), re, im);
  else
    RealWaveFunctionAddElement(&psi, d.data(), re);
  const std::vector<double> h = Histogram(psi, 10.0, n);
  // Stays -1 if no bin holds exactly one count, which matches none of the expected bins.
  long bin = -1;
  double total = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    total += h[k];
    if (h[k] == 1.0) bin = k;
  }
  EXPECT_EQ(total, 1.0);
  WaveFunctionFree(&psi);
  return bin;
}

TEST(PrefactorHistogram, BinsFollowTheLogarithmicFormula) {
  // Minus log10 of the three moduli is about 0.05, 1.30 and 2.70. Truncation gives bins 0, 1 and
  // 2, and the last two bins stay empty.
  WaveFunctionType psi = RealOf({0.9, 0.05, 0.002});
  EXPECT_EQ(Histogram(psi, 10.0, 5), (std::vector<double>{1, 1, 1, 0, 0}));
  WaveFunctionFree(&psi);

  struct Case {
    double re, im;
    bool complex;
    unsigned n;
    long bin;
  };
  // A zero coefficient lands in different bins for the two kinds: the tiny offset is added to the
  // modulus of a real value but to the squared modulus of a complex one, whose logarithm is then
  // halved.
  const Case cases[] = {
      {0.001, 0, false, 5, 2},    // x = 2.9999999999999996, truncated to 2
      {0.0, 0, false, 400, 307},  // x = 307.65
      {0.0, 0, false, 308, 307},
      {0.0, 0, false, 100, 99},   // beyond the bins: the last
      {0.0, 0, true, 400, 153},   // x = 153.83
      {0.0, 0, true, 154, 153},
      {2.0, 0, false, 5, 0},      // x = -0.30, truncated to 0
      {20.0, 0, false, 5, 4},     // x = -1.30, truncated to -1: the last
      {-0.05, 0, false, 5, 1},
      {0.0, 0.05, true, 5, 1},
      {0.03, 0.04, true, 5, 1},   // modulus 0.05
      {NAN, 0, false, 5, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(BinOf(c.re, c.im, c.complex, c.n), c.bin) << c.re << " " << c.im;
}

TEST(PrefactorHistogram, CountsDoNotDependOnTheThreadCount) {
  // Three pages, real and complex, coefficients spread over twenty decades.
  for (bool complex : {false, true}) {
    WaveFunctionType psi = wftest::Make(20, complex, 14);
    // With the sentinel at entry 0 these need 40001 entries. Two pages of 16384 hold 32768, so a
    // third is opened and the threads have several pages to share.
    const uint32_t n = 40000;
    for (uint32_t i = 0; i < n; ++i) {
      // The exponent runs from 0 to -21 in steps of a tenth, so with 12 bins the smaller values
      // test the overflow into the last bin. The alternating sign must have no effect.
      const double c = std::pow(10.0, -double(i % 211) / 10.0) * (i % 2 ? -1.0 : 1.0);
      const auto d = wftest::DetFromIndex(20, i);
      if (complex)
        ComplexWaveFunctionAddElement(&psi, d.data(), c, 0.5 * c);
      else
        RealWaveFunctionAddElement(&psi, d.data(), c);
    }
    ASSERT_EQ(psi.NBlok, 3u);
    std::vector<double> expected(12, 0.0);
    // Elements count from 1; entry 0 is the sentinel and must not enter the histogram.
    for (uint32_t e = 1; e <= psi.N; ++e) {
      const double re = WaveFunctionRe(psi, e);
      // Whole decades sit on bin edges, where one rounding step moves a count: 0.001 gives
      // 2.9999999999999996 and bin 2. The reference therefore has to evaluate the same formula,
      // offset included, and not a mathematically equal one.
      const double x = complex ? -std::log(re * re + 2.2250738585072014e-308 + 0.25 * re * re) / (2 * std::log(10.0))
                               : -std::log(std::fabs(re) + 2.2250738585072014e-308) / std::log(10.0);
      // A complex element with c = 1 has modulus 1.118 and x = -0.048. Truncation makes that
      // negative zero, which still passes k >= 0 and counts in bin 0.
      const double k = std::trunc(x);
      expected[k >= 0 && k < 12 ? size_t(k) : 11] += 1.0;
    }
    // The thread count is global to the process, so it is put back after the loop for the tests
    // that follow.
    const int saved = omp_get_max_threads();
    for (int threads : {1, 2, 3, 8}) {
      omp_set_num_threads(threads);
      const std::vector<double> h = Histogram(psi, 10.0, 12);
      // Exact comparison of doubles is sound here: the counts are small whole numbers, so adding
      // partial histograms in a different order gives the same sums.
      EXPECT_EQ(h, expected) << threads << " threads";
      double total = 0.0;
      for (double v : h) total += v;
      EXPECT_EQ(total, double(n));
    }
    omp_set_num_threads(saved);
    WaveFunctionFree(&psi);
  }
  // The zero stored in the sentinel would fall in the last bin if it were counted, so three zeros
  // also show that it is skipped.
  WaveFunctionType empty = wftest::Make(4, false);
  EXPECT_EQ(Histogram(empty, 10.0, 3), (std::vector<double>{0, 0, 0}));
  WaveFunctionFree(&empty);
}

// The memory stream sets buffer and size reliably only once it is flushed or closed, hence fclose
// before the string is built. The buffer then belongs to the caller and is released with free.
std::string StreamText(const WaveFunctionType& psi, double base, unsigned n) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  EXPECT_EQ(StreamPrintWaveFunctionPrefactorHistogram(psi, base, n, f), 0);
  std::fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(PrefactorHistogram, PrintedBlockAndRefusals) {
  // 1.0, 0.5 and 0.9 fall in bin 0, 0.05 in bin 1, and 0.001 and 0.0 in bin 2, giving 3, 1 and 2.
  // The last bin is printed down to zero because it also takes everything smaller.
  WaveFunctionType psi = RealOf({1.0, 0.5, 0.9, 0.05, 0.001, 0.0});
  EXPECT_EQ(StreamText(psi, 10.0, 3),
            "\nHistogram of prefactors in Wave-function\n"
            "(10.000000)^(- 0) to (10.000000)^(- 1) |  3.000000000000000E+00\n"
            "(10.000000)^(- 1) to (10.000000)^(- 2) |  1.000000000000000E+00\n"
            "(10.000000)^(- 2) to ( 0.000000)       |  2.000000000000000E+00\n\n");
  EXPECT_EQ(StreamText(psi, 10.0, 1),
            "\nHistogram of prefactors in Wave-function\n(10.000000)^(- 0) to ( 0.000000)       |  "
            "6.000000000000000E+00\n\n");

  // The 7.0 is a marker: a refused call must leave the output array untouched, which is checked
  // after the messages.
  double h[1] = {7.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CalculatePrefactorHistogram(h, psi, 10.0, 0), 1);
  EXPECT_EQ(PrintWaveFunctionPrefactorHistogram(psi, 10.0, 0), 1);
  EXPECT_EQ(FilePrintWaveFunctionPrefactorHistogram(psi, 10.0, 3, "/tmp/unused", "r"), 1);
  EXPECT_EQ(FilePrintWaveFunctionPrefactorHistogram(psi, 10.0, 3, "/nonexistent/dir/file", "w"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in CalculatePrefactorHistogram"), std::string::npos);
  EXPECT_NE(out.find("ERROR in FilePrintWaveFunctionPrefactorHistogram.\nmode must be either \"w\" for overwrite or "
                     "\"a\" for append\n r as input is not excepted\n"),
            std::string::npos);
  EXPECT_NE(out.find("ERROR\nCan't open /nonexistent/dir/file for writing with mode w.\n"), std::string::npos);
  EXPECT_EQ(h[0], 7.0);

  // The file writer appends with "a".
  char path[] = "/tmp/korvan_histogramXXXXXX";
  // mkstemp fills in the X characters and creates the file. Only the unique name is needed, so the
  // descriptor is closed and the writer opens the path itself.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(FilePrintWaveFunctionPrefactorHistogram(psi, 10.0, 3, path, "w"), 0);
  EXPECT_EQ(FilePrintWaveFunctionPrefactorHistogram(psi, 10.0, 3, path, "a"), 0);
  std::FILE* f = std::fopen(path, "r");
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(text, StreamText(psi, 10.0, 3) + StreamText(psi, 10.0, 3));
  WaveFunctionFree(&psi);
}

TEST(OccupationHistogram, WeightsByOccupiedListedModes) {
  // 0.6 |1100> + 0.48 |1010> + 0.64 i |0111>: modes 0 and 3 listed.
  WaveFunctionType psi = wftest::MakeWith(
      4, true, {{wftest::Det(4, {0, 1}), 0.6, 0}, {wftest::Det(4, {0, 2}), 0.48, 0}, {wftest::Det(4, {0, 3, 1}), 0, 0.64}});
  const unsigned short modes[] = {0, 3};
  // Two listed modes can have 0, 1 or 2 of them occupied, so the result needs one entry more than
  // the list.
  double h[3];
  ASSERT_EQ(CalculateOccupationHistogram(h, psi, modes, 2), 0);
  EXPECT_DOUBLE_EQ(h[0], 0.0);
  // Determinants {0, 1} and {0, 2} each occupy one listed mode, mode 0, so their weights 0.6^2 and
  // 0.48^2 add up here.
  EXPECT_DOUBLE_EQ(h[1], 0.36 + 0.2304);
  EXPECT_DOUBLE_EQ(h[2], 0.4096);
  EXPECT_NEAR(h[0] + h[1] + h[2], 1.0, 1e-15);

  // Modes in the second byte, real function.
  WaveFunctionType phi = wftest::MakeWith(12, false, {{wftest::Det(12, {9, 11}), 0.8, 0}, {wftest::Det(12, {1}), -0.6, 0}});
  // The list need not be sorted. {9, 11} occupies two of these modes and gives 0.8^2 in g[2]; {1}
  // occupies one and gives 0.36 in g[1], its sign lost in the square.
  const unsigned short high[] = {11, 9, 1};
  double g[4];
  ASSERT_EQ(CalculateOccupationHistogram(g, phi, high, 3), 0);
  EXPECT_DOUBLE_EQ(g[0], 0.0);
  EXPECT_DOUBLE_EQ(g[1], 0.36);
  EXPECT_DOUBLE_EQ(g[2], 0.64000000000000012);
  EXPECT_DOUBLE_EQ(g[3], 0.0);

  // Mode 12 is the first one past the end of a 12-mode function. One bad entry refuses the whole
  // list, although mode 0 is valid.
  const unsigned short outside[] = {0, 12};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CalculateOccupationHistogram(g, phi, outside, 2), 1);
  EXPECT_EQ(CalculateOccupationHistogram(g, phi, modes, 0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in CalculateOccupationHistogram: mode 12 is not a fermion mode (0 .. 11)"),
            std::string::npos);
  EXPECT_NE(out.find("Error in CalculateOccupationHistogram: no modes given"), std::string::npos);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&phi);
}

}  // namespace
