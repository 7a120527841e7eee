// The unfolding programs end to end on small super cells: the files they write, the unfolding
// weights (which sum to 1 over the bands at every k-point), the impurity draws and the averages of
// the series driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "numeric/matrix_text_files.h"
#include "programs/unfolding/random_impurity.h"
#include "programs/unfolding/single_impurity.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory for one test's files, removed with everything in it at the end.
struct UnfoldingScratch {
  fs::path dir;
  explicit UnfoldingScratch(const char* stem) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // The removal that follows clears what an earlier run with the same id may have left.
    dir = fs::path(testing::TempDir()) / (std::string(stem) + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~UnfoldingScratch() { fs::remove_all(dir); }
  // Returns a string by value, so callers store it in a variable before passing its c_str() on
  // more than once.
  std::string root(const char* name) const { return (dir / name).string(); }
};

// Reads a whole table as one flat list, row after row, since line ends count as white space. It
// stops at the first text that is no number. A file that cannot be opened gives an empty list,
// which the size checks in the tests then catch.
std::vector<double> UnfoldingNumbers(const std::string& path) {
  std::vector<double> v;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return v;
  double x;
  while (std::fscanf(f, "%lf", &x) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}

// Size of a 24-bit BMP file: 54 bytes of headers, then rows of 3 bytes per pixel, each padded to a
// multiple of 4. For 501 x 501 a row of 1503 bytes grows to 1504, giving 54 + 1504 * 501 = 753558
// bytes.
uintmax_t UnfoldingImageBytes(int width, int height) {
  return 54 + static_cast<uintmax_t>((3 * width + 3) / 4 * 4) * static_cast<uintmax_t>(height);
}

template <class F>
std::string UnfoldingCapture(F&& f) {
  // The capture redirects the file descriptor, so text still waiting in the stdio buffer would
  // otherwise end up in the captured output.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

constexpr double kProgramTestPi = 3.141592653589793;

}  // namespace

TEST(UnfoldingPrograms, SingleImpurityChainOfOneSiteIsTheShiftedBand) {
  UnfoldingScratch scratch("unfold_single1");
  const std::string root = scratch.root("chain");
  std::string out;
  out = UnfoldingCapture([&] { EXPECT_EQ(TightBindingImpurityUnfolding1Impurity1D(1, -0.3, root.c_str()), 0); });
  // Position 0 means that the primitive model is printed first, with nothing before it; the super
  // cell may follow anywhere later.
  EXPECT_EQ(out.find("\nSettings of a tight binding model: chain Nearest Neighbour tb\n"), 0u);
  EXPECT_NE(out.find("\nSettings of a tight binding model: Super cell of chain Nearest Neighbour tb\n"),
            std::string::npos);
  const std::vector<double> E = UnfoldingNumbers(root + ".energy");
  const std::vector<double> c0 = UnfoldingNumbers(root + ".character_000");
  const std::vector<double> c1 = UnfoldingNumbers(root + ".character_001");
  const std::vector<double> c2 = UnfoldingNumbers(root + ".character_002");
  // One site gives one band, so the flat list has one number for each of the 501 k-points and its
  // index is the row.
  ASSERT_EQ(E.size(), 501u);
  ASSERT_EQ(c2.size(), 501u);
  for (size_t r = 0; r < 501; ++r) {
    // The first 500 rows step from 0 towards pi in parts of pi / 500, and the last row is pi
    // itself.
    const double k = r < 500 ? r * kProgramTestPi / 500 : kProgramTestPi;
    EXPECT_NEAR(E[r], -0.3 - 0.5 * std::cos(k), 1e-12) << r;  // the tables carry 13 decimals
    EXPECT_NEAR(c2[r], 1.0, 1e-12);
    EXPECT_NEAR(c0[r], 1.0, 1e-12);  // the impurity energy is negative
    EXPECT_EQ(c1[r], 0.0);
  }
  for (const char* image : {"_all.bmp", "_BW.bmp", "_RGB.bmp"})
    EXPECT_EQ(fs::file_size(root + image), UnfoldingImageBytes(501, 501)) << image;
}

TEST(UnfoldingPrograms, SingleImpurityUnfoldingWeightsSumToOne) {
  // Completeness: over all bands of a k-point the weights on the plane wave of equal phases add to
  // 1, with or without the impurity; without it, every band is pure or folded (weight 1 or 0).
  UnfoldingScratch scratch("unfold_single2");
  for (double Eimp : {0.0, -0.8}) {
    const std::string root = scratch.root(Eimp == 0 ? "pure" : "impurity");
    UnfoldingCapture([&] { EXPECT_EQ(TightBindingImpurityUnfolding1Impurity2D(2, Eimp, root.c_str()), 0); });
    const std::vector<double> w = UnfoldingNumbers(root + ".character_002");
    const std::vector<double> a = UnfoldingNumbers(root + ".character_000");
    const std::vector<double> b = UnfoldingNumbers(root + ".character_001");
    // A 2 x 2 super cell has 4 bands at each of 514 k-points, stored row by row, so band n of row
    // r is at 4 * r + n.
    ASSERT_EQ(w.size(), 514u * 4);
    for (size_t r = 0; r < 514; ++r) {
      double sum = 0;
      for (size_t n = 0; n < 4; ++n) {
        sum += w[4 * r + n];
        // Columns 0 and 1 are the impurity and the host part, and they must add up to the total in
        // column 2.
        EXPECT_NEAR(a[4 * r + n] + b[4 * r + n], w[4 * r + n], 1e-12);
        // Without an impurity energy no site counts as impurity, so that part is exactly zero and
        // needs no tolerance.
        if (Eimp == 0) {
          EXPECT_EQ(a[4 * r + n], 0.0);
        }
      }
      // The tolerance is wider than for one value because four rounded numbers from the text table
      // are added.
      EXPECT_NEAR(sum, 1.0, 1e-11) << r;
    }
    EXPECT_EQ(fs::file_size(root + "_RGB.bmp"), UnfoldingImageBytes(514, 514));
  }
  const std::string cubic = scratch.root("cubic");
  const std::string out =
      UnfoldingCapture([&] { EXPECT_EQ(TightBindingImpurityUnfolding1Impurity3D(1, 0.5, cubic.c_str()), 0); });
  EXPECT_EQ(out, "");  // the cubic program prints no models
  EXPECT_EQ(fs::file_size(cubic + "_all.bmp"), UnfoldingImageBytes(517, 517));
}

TEST(UnfoldingPrograms, ProgramsRefuseWhatTheyCannotName) {
  // 245 characters exceed the limit of 241 for the single programs. The series has the lower limit
  // of 234, so 235 is already too long there.
  const std::string longRoot(245, 'r');
  MatrixType grey;
  MatrixType colour[3];
  const std::string out = UnfoldingCapture([&] {
    EXPECT_EQ(TightBindingImpurityUnfolding1Impurity1D(2, -1, longRoot.c_str()), 1);
    EXPECT_EQ(TightBindingImpurityUnfolding1Impurity2D(0, -1, "x"), 1);
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpurity1D(2, 0.5, -1, longRoot.c_str(), &grey, colour), 1);
    // The arguments are dimension, N, impurity concentration, impurity energy, number of runs R,
    // file root, number of Fermi maps, their edge length and the seed. Each refused call here
    // spoils one of them: the root, then R = 0, then 3000 maps where 3474 are needed.
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(2, 2, 0.5, -1, 1, std::string(235, 'r').c_str(),
                                                                    3849, 2, 1),
              1);
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(2, 2, 0.5, -1, 0, "x", 3849, 2, 1), 1);
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(2, 2, 0.5, -1, 1, "x", 3000, 2, 1), 1);
  });
  EXPECT_NE(out.find("Error in TightBindingImpurityUnfolding1Impurity1D: the root of the file names must have at "
                     "most 241 characters\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in TightBindingImpurityUnfolding1Impurity2D: the super cell needs N >= 1, not 0\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in TightBindingImpurityUnfoldingRandomImpuritySeries: the root of the file names must "
                     "have at most 234 characters\n"),
            std::string::npos);
  EXPECT_NE(out.find("the series needs R >= 1 and N >= 1, not R = 0 and N = 2"), std::string::npos);
  EXPECT_NE(out.find("3000 Fermi maps of 2 x 2 given, at least 3474 maps of one element needed"), std::string::npos);
  // Another dimension: 1 without a word.
  EXPECT_EQ(UnfoldingCapture([&] {
              EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(4, 2, 0.5, -1, 1, "x", 3849, 2, 1), 1);
            }),
            "");
}

TEST(UnfoldingPrograms, RandomChainDrawsAndReports) {
  UnfoldingScratch scratch("unfold_random1");
  const std::string root = scratch.root("chain");
  MatrixType grey;
  MatrixType colour[3];
  ::srandom(11);
  // Repeats the draws that the program is expected to make: one rand() for each of the 7 sites, in
  // site order, with an impurity where the scaled value lies below 0.4. This relies on srandom
  // also seeding rand, as it does in glibc.
  std::vector<int> expected;
  for (int s = 0; s < 7; ++s) expected.push_back(std::rand() * 4.656612873077393e-10 < 0.4 ? 1 : 0);
  ::srandom(11);
  // The generator was seeded again just above, so the program sees the same stream from its start.
  const std::string out = UnfoldingCapture(
      [&] { EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpurity1D(7, 0.4, -1.0, root.c_str(), &grey, colour), 0); });
  std::string pattern;
  int count = 0;
  for (int x : expected) {
    pattern += static_cast<char>('0' + x);
    count += x;
  }
  char report[512];
  // The whole output is compared, so one further line or another number format fails the test. The
  // reported Rho is the drawn share count / 7, while the last line repeats the requested 0.4.
  std::snprintf(report, sizeof report,
                "%s\nNumber of Impurities: %i\nNumber of Sites     : 7\nRho                 : %22.15E\n"
                "Rho average (input) : %22.15E\n",
                pattern.c_str(), count, count / 7.0, 0.4);
  EXPECT_EQ(out, report);
  ASSERT_EQ(grey.Ni, 501);
  ASSERT_EQ(grey.Nj, 501);
  EXPECT_EQ(colour[1].Ni, 501);
  // The chain's grey character map carries the guide lines: row 500 (the point X) gains 0.5 in
  // every column, and column 19 (E = -2, below every band) in every row.
  EXPECT_DOUBLE_EQ(grey.re[250][19], 0.5);
  // Not an equality, because the map's own weight may add to the guide line here.
  EXPECT_GE(grey.re[500][3], 0.5);
  EXPECT_FALSE(fs::exists(root + ".DOS"));
}

TEST(UnfoldingPrograms, SeriesOfOneSquareRunIsThatRun) {
  UnfoldingScratch scratch("unfold_series2");
  const std::string root = scratch.root("sq");
  const std::string out = UnfoldingCapture([&] {
    // One run of a 2 x 2 super cell, with Fermi maps of 4 x 4 and seed 7. The run by hand further
    // down has to use the same values to be comparable.
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(2, 2, 0.25, -0.6, 1, root.c_str(), 3849, 4, 7), 0);
  });
  EXPECT_EQ(out.find("Repetition"), std::string::npos);
  // Each doping message twice: upward and downward scans.
  for (const char* m : {"Fermi energy for s0 doped with s1:", "Fermi energy for s1 doped with s1:",
                        "Fermi energy for s1 doped with s2:"}) {
    const size_t first = out.find(m);
    ASSERT_NE(first, std::string::npos) << m;
    EXPECT_NE(out.find(m, first + 1), std::string::npos) << m;
  }
  // The same run by hand: the same draws give the same averaged (factor 1) maps.
  MatrixType grey;
  MatrixType colour[3];
  SpectraType dos[3];
  std::vector<MatrixType> fermi(kRandomImpurityFermiMaps);
  // The sizes are set before InitMatrix, which allocates from them. They must equal the edge
  // length 4 given to the series above.
  for (MatrixType& M : fermi) {
    M.Ni = M.Nj = 4;
    ASSERT_EQ(InitMatrix(&M), 0);
  }
  ::srandom(7);
  const std::string again = scratch.root("again");
  UnfoldingCapture([&] {
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpurity2D(2, 0.25, -0.6, again.c_str(), &grey, colour, dos,
                                                            fermi.data(), static_cast<int>(fermi.size())),
              0);
  });
  const std::vector<double> all = UnfoldingNumbers(root + "_All.dat");
  ASSERT_EQ(all.size(), 685u * 1158u);
  // Every 17th row is compared, 41 of the 685, over all columns. The tolerance grows with the
  // value, since the text table keeps a limited number of digits.
  for (int r = 0; r < 685; r += 17)
    for (int j = 0; j < 1158; ++j)
      ASSERT_NEAR(all[static_cast<size_t>(r) * 1158 + static_cast<size_t>(j)], grey.re[r][j],
                  1e-12 * (1 + std::fabs(grey.re[r][j])));
  // Fermi images: every energy index, five digits; the DOS table and the band images at four gains.
  int images = 0;
  // rfind with start 0 can match only at the beginning of the name, so this is a test for the
  // prefix.
  for (const auto& entry : fs::directory_iterator(scratch.dir))
    if (entry.path().filename().string().rfind("sq_All_Fermi_", 0) == 0) ++images;
  // Indices run from 0 to 1282, a third of the 3849 maps passed in.
  EXPECT_EQ(images, 1283);
  EXPECT_EQ(fs::file_size(root + "_All_Fermi_00007.bmp"), UnfoldingImageBytes(4, 4));
  EXPECT_TRUE(fs::exists(root + "_All_Fermi_01282.bmp"));
  EXPECT_TRUE(fs::exists(root + "_All_DOS.dat"));
  for (const char* g : {"1", "2", "4", "8"}) {
    EXPECT_EQ(fs::file_size(root + "_All_BW_" + g + ".bmp"), UnfoldingImageBytes(685, 1158)) << g;
    EXPECT_TRUE(fs::exists(root + "_All_RGB_" + g + ".bmp")) << g;
  }
  EXPECT_TRUE(fs::exists(root + "_single.DOS"));
}

TEST(UnfoldingPrograms, SeriesAveragesThreeChainRuns) {
  UnfoldingScratch scratch("unfold_series1");
  const std::string root = scratch.root("ch");
  const std::string out = UnfoldingCapture([&] {
    // Three runs of a chain with 4 sites and seed 3. The map arguments still have to be valid,
    // although the checks below expect neither Fermi images nor a DOS table for a chain.
    EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(1, 4, 0.5, -1.0, 3, root.c_str(), 3849, 320, 3), 0);
  });
  const size_t first = out.find("Repetition 1 from 3\n");
  ASSERT_NE(first, std::string::npos);
  // The search starts from the first message, so the order of the repetitions is checked too.
  EXPECT_NE(out.find("Repetition 2 from 3\n", first), std::string::npos);
  EXPECT_EQ(out.find("Fermi energy"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "_All_DOS.dat"));
  EXPECT_FALSE(fs::exists(root + "_All_Fermi_00000.bmp"));

  // Three runs by hand from the same seed, summed and divided by 3.
  ::srandom(3);
  MatrixType sum;
  const std::string again = scratch.root("again");
  // The seed is set once, before the loop. Seeding inside it would repeat the same impurities
  // three times, whereas the series goes on drawing from one stream.
  for (int run = 0; run < 3; ++run) {
    MatrixType grey;
    MatrixType colour[3];
    UnfoldingCapture([&] {
      EXPECT_EQ(TightBindingImpurityUnfoldingRandomImpurity1D(4, 0.5, -1.0, again.c_str(), &grey, colour), 0);
    });
    // sum is still empty in the first run and takes its size from the copy; the later runs are
    // added with factor 1.
    if (run == 0)
      ASSERT_EQ(MatrixCopy(&sum, grey), 0);
    else
      ASSERT_EQ(MatrixAdd(&sum, grey, 1.0, 0.0), 0);
  }
  const std::vector<double> all = UnfoldingNumbers(root + "_All.dat");
  ASSERT_EQ(all.size(), 501u * 501u);
  // The sum is divided by 3 only here, as the file holds the average and not the sum.
  for (int r = 0; r < 501; ++r)
    for (int j = 0; j < 501; ++j)
      ASSERT_NEAR(all[static_cast<size_t>(r) * 501 + static_cast<size_t>(j)], sum.re[r][j] / 3,
                  1e-12 * (1 + std::fabs(sum.re[r][j])));
}
