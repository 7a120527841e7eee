// The spectrum record operations, the text table and the broadening kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "numeric/spectrum_record.h"
#include "numeric/spectrum_broadening.h"
#include "numeric/spectrum_text.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Builds a zeroed record of NE + 1 points. NE counts steps, not points, and Emax is derived from
// Emin, NE and dE so that the window always fits the step.
SpectraType Grid(int NE, double Emin, double dE) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.dE = dE;
  t.Emax = Emin + NE * dE;
  SpectraType s;
  EXPECT_EQ(SpectrumAllocate(t, &s), 0);
  return s;
}

TEST(SpectrumRecord, AllocateFreeAndTrim) {
  // NE = 0 is a legal grid: one point and no step.
  SpectraType s = Grid(0, 1.0, 0.5);
  EXPECT_EQ(s.Re.size(), 1u);
  SpectrumFree(&s);
  EXPECT_EQ(s.NE, 0);
  EXPECT_TRUE(std::isnan(s.ResonantEnergy));

  // Removing first and last points must leave at least two. Of 11 points, 4 + 5 leaves 2 (NE = 1)
  // and passes, while 5 + 5 or 0 + 10 leaves one and is refused, as is a negative count. A refused
  // call keeps NE = 10.
  struct Case {
    int first, last, status, NE;
  } cases[] = {{5, 5, 1, 10}, {4, 5, 0, 1}, {4, 4, 0, 2}, {-1, 0, 1, 10}, {0, 10, 1, 10}};
  for (const Case& c : cases) {
    SpectraType r = Grid(10, 0.0, 1.0);
    for (int i = 0; i <= 10; ++i) r.Re[i] = i;
    EXPECT_EQ(RemovePointsSpectra(&r, c.first, c.last), c.status);
    EXPECT_EQ(r.NE, c.NE);
    EXPECT_EQ(r.Re.size(), size_t(c.NE) + 1);
    // Re[i] = i on a unit step, so values and energies shift together: for {4, 5} Re[0] and Emin
    // are 4 and Emax is 5.
    if (c.status == 0) {
      EXPECT_EQ(r.Re[0], c.first);
      EXPECT_EQ(r.Emin, c.first);
      EXPECT_EQ(r.Emax, 10 - c.last);
    }
  }
}

TEST(SpectrumRecord, ChopScaleAndCombinations) {
  const double t = 0.1;
  SpectraType s = Grid(3, 0.0, 1.0);
  // A point is chopped only when both parts lie below t. Point 0 keeps its small Re because Im is
  // 2t, point 1 loses both parts, and point 2 holds exactly t and stays, so the bound is strict.
  s.Re = {t / 2, t / 2, t, 1};
  s.Im = {2 * t, -t / 2, 0, 1};
  ChopSpectra(&s, t);
  EXPECT_EQ(s.Re[0], t / 2);
  EXPECT_EQ(s.Re[1], 0.0);
  EXPECT_EQ(s.Im[1], 0.0);
  EXPECT_EQ(s.Re[2], t);

  // Multiplying by i: (x, y) -> (-y, x), weights unchanged.
  s.ZerothMoment = 2;
  s.ChainB[0] = 3;
  SpectraScalarMultiply(&s, 0, 1);
  EXPECT_EQ(s.Re[3], -1.0);
  EXPECT_EQ(s.Im[3], 1.0);
  EXPECT_EQ(s.ZerothMoment, 2);
  EXPECT_EQ(s.ChainB[0], 3);
  // ChainB scales with the square root of the factor's size: 3 becomes 6, whose square is 9 * 4 =
  // 36. That is also why the factor i, of size 1, left it at 3.
  SpectraScalarMultiply(&s, 4, 0);
  EXPECT_DOUBLE_EQ(s.ChainB[0] * s.ChainB[0], 36.0);

  // Subtracting a spectrum from itself.
  SpectraType a = Grid(3, 0.0, 1.0);
  a.Re = {1, 2, 3, 4};
  a.ZerothMoment = 5;
  a.FirstMoment = 1;
  a.ChainB[0] = 2;
  SpectraType b = a;
  EXPECT_EQ(SubtractSpectra(&a, b), 0);
  for (double x : a.Re) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(a.ZerothMoment, 0.0);
  // With the total weight 5 - 5 = 0 there is no mean energy to form; the first moment must come
  // out as 0 and not NaN. ChainB is not touched by the subtraction.
  EXPECT_EQ(a.FirstMoment, 0.0);
  EXPECT_EQ(a.ChainB[0], 2.0);

  // Different counts fail and change nothing; different ends only warn.
  SpectraType c = Grid(4, 0.0, 1.0);
  CaptureStdout();
  EXPECT_EQ(MixSpectra(&a, c, 0.5), 1);
  EXPECT_EQ(GetCapturedStdout(), "Mix Spectra failed A.N=3 B.N=4\n");
  // Same count, but both ends are shifted by 3e-12. The safe variant refuses this and leaves a
  // alone; the plain one warns and still adds, 1 + 1 * 4 = 5 at the last point.
  SpectraType d = Grid(3, 1e-12 * 3, 1.0);
  a.Re = {1, 1, 1, 1};
  d.Re = {1, 2, 3, 4};
  CaptureStdout();
  EXPECT_EQ(SafeAddMultipliedSpectra(&a, d, 1, 0), 1);
  std::string out = GetCapturedStdout();
  // A search limited to position 0 is a prefix test, so the rest of the message stays free.
  EXPECT_EQ(out.rfind("Still to do: SafeAddMultipliedSpectra\nA.N=3 B.N=3\n", 0), 0u) << out;
  EXPECT_EQ(a.Re[3], 1.0);
  CaptureStdout();
  EXPECT_EQ(AddMultipliedSpectra(&a, d, 1, 0), 0);
  out = GetCapturedStdout();
  EXPECT_NE(out.find("Warning in Mix Spectra A.Emin="), std::string::npos);
  EXPECT_EQ(a.Re[3], 5.0);
  EXPECT_DOUBLE_EQ(CalcualteError(a, a), 0.0);
}

TEST(SpectrumRecord, ArrayCopyIsDeep) {
  SpectraTypeArray A;
  A.Spectrum.push_back(Grid(2, 0, 1));
  A.N = 1;
  A.Name = "set";
  A.Spectrum[0].Re[1] = 7;
  A.Spectrum[0].Phase = 1.5;
  SpectraTypeArray B;
  EXPECT_EQ(CopySpectraArray(&A, &B), 0);
  // The source changes after the copy; a shared buffer would show 0 in B.
  A.Spectrum[0].Re[1] = 0;
  EXPECT_EQ(B.Spectrum[0].Re[1], 7);
  // Phase is not carried over by the copy: the source holds 1.5 and the copy 0.
  EXPECT_EQ(B.Spectrum[0].Phase, 0.0);
  EXPECT_EQ(*B.Name, "set");
  FreeSpectraTypeArray(&B);
  EXPECT_EQ(B.N, 0);
  EXPECT_FALSE(B.Name.has_value());
}

// A file that cannot be opened reads as an empty string, so the caller's comparison fails without
// an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(SpectrumText, ExactTableOfOneSpectrum) {
  SpectraType s = Grid(2, -1.0, 1.0);
  s.Re = {1, 2, 3};
  s.Im = {0, -1, 0};
  s.EminPole = -0.5;
  s.EmaxPole = 0.5;
  s.Gamma = 0.1;
  // Each positive number keeps a blank in place of the sign, which holds the columns in line.
  // Energies carry 12 decimals, all other numbers 15.
  const std::string expected =
      "#Spectra: 1\n"
      "Emin______Emax      -1.000000000000000E+00  1.000000000000000E+00\n"
      "EminPole__EmaxPole  -5.000000000000000E-01  5.000000000000000E-01\n"
      "dE________Gamma      1.000000000000000E+00  1.000000000000000E-01\n"
      "Energy               Re[0]                  Im[0]                \n"
      "-1.000000000000E+00  1.000000000000000E+00  0.000000000000000E+00\n"
      " 0.000000000000E+00  2.000000000000000E+00 -1.000000000000000E+00\n"
      " 1.000000000000E+00  3.000000000000000E+00  0.000000000000000E+00\n";
  char* text = nullptr;
  // The call allocates the text and the caller releases it with free. ASSERT ends the test on
  // failure, before the pointer is read.
  ASSERT_EQ(StringPrintSpectra(&s, 1, &text), 0);
  EXPECT_EQ(std::string(text), expected);
  std::free(text);

  // The process id keeps test runs in parallel from writing to the same file.
  const std::string path = testing::TempDir() + "spectra_table_" + std::to_string(getpid()) + ".dat";
  ASSERT_EQ(FilePrintSpectra(&s, 1, path.c_str(), "w"), 0);
  // Mode "a" appends a second complete table, header included, to the one written by "w".
  ASSERT_EQ(FilePrintSpectra(&s, 1, path.c_str(), "a"), 0);
  EXPECT_EQ(ReadFile(path), expected + expected);
  std::remove(path.c_str());
  CaptureStdout();
  // The file was removed just before, so its absence afterwards shows that a refused mode creates
  // nothing.
  EXPECT_EQ(FilePrintSpectra(&s, 1, path.c_str(), "wb"), 1);
  EXPECT_NE(GetCapturedStdout().find(" wb as input is not excepted"), std::string::npos);
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(SpectrumText, ShortSpectraPadAndHeadsKeepTheirWidth) {
  std::vector<SpectraType> S;
  // The first spectrum has 4 points and the others 6, so its columns need padding in the last two
  // rows. Twelve spectra bring in two-digit indices, whose heads must take a blank less.
  for (int k = 0; k < 12; ++k) S.push_back(Grid(k == 0 ? 3 : 5, 0.0, 1.0));
  char* text = nullptr;
  ASSERT_EQ(StringPrintSpectra(S.data(), unsigned(S.size()), &text), 0);
  std::istringstream lines(text);
  std::free(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (count >= 1) {
      // 19 characters for the energy and 2 * 23 for each spectrum. The first line, which holds
      // only the count, is exempt.
      EXPECT_EQ(line.size(), 19u + 46u * 12u) << "line " << count;
    }
    if (count == 4) {
      EXPECT_NE(line.find("  Re[9]                  Im[9]                  Re[10]"), std::string::npos);
    }
    ++count;
  }
  // Five head lines, then one row for each of the 6 points of the longest spectrum.
  EXPECT_EQ(count, 5 + 6);
}

// A single point in the middle of a long grid.
SpectraType Spike(int NE, double dE) {
  SpectraType s = Grid(NE, 0.0, dE);
  s.Re[NE / 2] = 1.0;
  s.Im[NE / 2] = 1.0;
  return s;
}

// A plain sum without the factor dE, so a spike of height 1 has weight 1.
double Sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

TEST(Broadening, GaussianConservesTheSumAndIsSymmetric) {
  const double dE = 0.01;
  SpectraType s = Spike(2000, dE);
  BroadenG(&s, 20 * dE);
  EXPECT_NEAR(Sum(s.Re), 1.0, 1e-6);
  for (int d = 1; d < 100; ++d) EXPECT_NEAR(s.Re[1000 + d], s.Re[1000 - d], 1e-15);
  // Both parts start equal and must go through the same arithmetic, hence the exact comparison.
  for (int i = 0; i <= 2000; ++i) EXPECT_EQ(s.Re[i], s.Im[i]);
  // The same width point by point.
  SpectraType v = Spike(2000, dE);
  // One width per grid point, NE + 1 in all, in energy units.
  std::vector<double> w(2001, 20 * dE);
  BroadenGvar(&v, w.data());
  for (int i = 0; i <= 2000; ++i) EXPECT_NEAR(v.Re[i], s.Re[i], 1e-14);
  // Next to the end of the grid about half of the line is lost.
  SpectraType e = Grid(2000, 0.0, dE);
  e.Re[0] = 1.0;
  BroadenG(&e, 20 * dE);
  // Half of the line, plus the half cell of the end point itself.
  EXPECT_NEAR(Sum(e.Re), 0.5 + 0.5 * e.Re[0], 1e-3);
  // Below half a step nothing happens.
  SpectraType n = Spike(10, dE);
  BroadenG(&n, 0.4 * dE);
  EXPECT_EQ(n.Re[5], 1.0);
}

TEST(Broadening, GaussianInsideGivesTheWholeConvolutionsInnerPoints) {
  // The inner points bit for bit, the skipped ones untouched; skips that cover the grid do nothing.
  const double dE = 0.01;
  // Irregular data, so that a shifted index or a neighbour that was already broadened changes the
  // result.
  SpectraType rough = Grid(300, -1.0, dE);
  for (int i = 0; i <= 300; ++i) {
    rough.Re[i] = std::sin(0.37 * i) + 0.01 * i;
    rough.Im[i] = std::cos(0.11 * i * i);
  }
  SpectraType whole = rough;
  BroadenG(&whole, 7 * dE);
  // The counts are points skipped at each end. {1, 299} leaves only point 1, {0, 300} only point 0
  // and {150, 150} only the middle; {301, 0} and {200, 200} leave none.
  const struct { int first, last; } cuts[] = {{0, 0}, {40, 40}, {1, 299}, {0, 300}, {150, 150}, {301, 0}, {200, 200}};
  for (const auto& c : cuts) {
    SpectraType part = rough;
    // Skipped points are not written but still feed the inner ones with their original values;
    // otherwise points near the cut would differ from the whole convolution.
    BroadenGInside(&part, 7 * dE, c.first, c.last);
    for (int i = 0; i <= 300; ++i) {
      const bool inside = i >= c.first && i <= 300 - c.last;
      EXPECT_EQ(part.Re[i], inside ? whole.Re[i] : rough.Re[i]) << c.first << " " << c.last << " " << i;
      EXPECT_EQ(part.Im[i], inside ? whole.Im[i] : rough.Im[i]) << c.first << " " << c.last << " " << i;
    }
  }
}

TEST(Broadening, LorentziansAddTheirWidths) {
  const double dE = 0.01, G1 = 0.1, G2 = 0.2;
  SpectraType twice = Spike(4000, dE), once = Spike(4000, dE);
  BroadenL(&twice, G1);
  BroadenL(&twice, G2);
  BroadenL(&once, G1 + G2);
  const double peak = once.Re[2000];
  // The centre value of a Lorentzian is 1 / (pi * G / 2); times the cell dE this gives about
  // 0.0212 for G = 0.3.
  EXPECT_NEAR(peak, dE / (M_PI * (G1 + G2) / 2), peak * 0.01);
  // Only the middle half is compared, since the slow tails are cut at the grid ends and the
  // two-step result loses them differently.
  for (int i = 1000; i <= 3000; ++i) EXPECT_NEAR(twice.Re[i], once.Re[i], 2e-3 * peak) << i;
  // Far from the line: the Lorentzian tail (dE/pi)(G/2)/(x^2 + (G/2)^2).
  SpectraType one = Spike(4000, dE);
  BroadenL(&one, dE);
  // The width is a single step, so the line itself is not resolved; the comparison starts at 5
  // steps, ten half widths out.
  for (int d : {5, 10, 50}) {
    const double x = d * dE, g = dE / 2;
    EXPECT_NEAR(one.Re[2000 + d], dE / M_PI * g / (x * x + g * g), 0.02 * dE / M_PI * g / (x * x + g * g));
  }
}

}  // namespace
