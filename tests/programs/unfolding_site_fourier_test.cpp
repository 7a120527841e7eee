// Site Fourier transforms in a super cell: spectra per cell to spectra per wave vector, and the
// mode rotation of operators, with the mode-count and grid refusals.
#include "programs/unfolding/site_fourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../manybody/operator_test_support.h"
#include "manybody/operator/ladder.h"

namespace {

// Checks the site Fourier transform on spectra, where one spectrum per cell is overwritten by one
// per wave vector, and on operators, whose modes are rotated into a separate result.
// SiteFourierCells builds the super cell from positions and wave vectors, which must be equally
// many and have three components each; SiteFourierSpectrum builds the spectra. Successful results
// are compared with values worked out by hand for k = 0 and pi. Refused calls must return 1 and
// print their reason.
std::unique_ptr<CrystalStructureSuperCellType> SiteFourierCells(const std::vector<std::vector<int>>& R,
                                                               const std::vector<std::vector<double>>& k) {
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  S->NCell = static_cast<unsigned>(R.size());
  for (size_t t = 0; t < R.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      S->CellPos[t][c] = R[t][static_cast<size_t>(c)];
      S->kVector[t][c] = k[t][static_cast<size_t>(c)];
    }
  return S;
}

// NE counts intervals, so three points on [-1, 1] give NE = 2 and dE = 1. A finite dE needs at
// least two points, and re and im must have equal lengths.
SpectraType SiteFourierSpectrum(const char* name, std::vector<double> re, std::vector<double> im) {
  SpectraType S;
  std::snprintf(S.Name, sizeof S.Name, "%s", name);
  S.NE = static_cast<int>(re.size()) - 1;
  S.Emin = -1;
  S.Emax = 1;
  S.dE = 2.0 / S.NE;
  S.Re = std::move(re);
  S.Im = std::move(im);
  return S;
}

}  // namespace

TEST(UnfoldingSiteFourier, TwoCellsAtZeroAndPi) {
  auto cells = SiteFourierCells({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {3.141592653589793, 0, 0}});
  std::vector<SpectraType> S = {SiteFourierSpectrum("A", {1, 2, 3}, {0.5, 0, -1}),
                                SiteFourierSpectrum("B", {4, -1, 0}, {0, 2, 2})};
  ASSERT_EQ(SpectraSiteFourierTransform(*cells, S.data()), 0);
  const double re0[3] = {4, -1, 0}, im0[3] = {0, 2, 2};        // S_1
  // At the first point the real part is 2 * 1 - 4 = -2 and the imaginary part 2 * 0.5 - 0 = 1.
  const double re1[3] = {-2, 5, 6}, im1[3] = {1, -2, -4};      // 2 S_0 - S_1
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(S[0].Re[static_cast<size_t>(p)], re0[p], 1e-15);
    EXPECT_NEAR(S[0].Im[static_cast<size_t>(p)], im0[p], 1e-15);
    // sin(pi) = 1.2e-16 mixes the parts at rounding level.
    EXPECT_NEAR(S[1].Re[static_cast<size_t>(p)], re1[p], 1e-15);
    EXPECT_NEAR(S[1].Im[static_cast<size_t>(p)], im1[p], 1e-15);
  }
  EXPECT_STREQ(S[0].Name, "A");
  EXPECT_STREQ(S[1].Name, "B");
  EXPECT_EQ(S[1].NE, 2);
  EXPECT_EQ(S[1].Emin, -1);
}

TEST(UnfoldingSiteFourier, SpectraRefusals) {
  auto one = SiteFourierCells({{0, 0, 0}}, {{0, 0, 0}});
  // The lengths differ: with one cell the transform still succeeds, with two cells it must refuse.
  std::vector<SpectraType> S = {SiteFourierSpectrum("A", {1, 2, 3}, {0, 0, 0}),
                                SiteFourierSpectrum("B", {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0})};
  ASSERT_EQ(SpectraSiteFourierTransform(*one, S.data()), 0);  // one cell: unchanged
  EXPECT_EQ(S[0].Re, (std::vector<double>{1, 2, 3}));
  auto two = SiteFourierCells({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}});
  auto none = SiteFourierCells({}, {});
  testing::internal::CaptureStdout();
  EXPECT_EQ(SpectraSiteFourierTransform(*two, S.data()), 1);
  EXPECT_EQ(SpectraSiteFourierTransform(*none, S.data()), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // NE is one less than the number of points, hence 4 for five points and 2 for three.
  EXPECT_NE(out.find("Error in SpectraSiteFourierTransform: spectrum 1 has NE = 4, spectrum 0 has NE = 2"),
            std::string::npos);
  EXPECT_NE(out.find("Error in SpectraSiteFourierTransform: the super cell must hold 1 to 5000 cells, not 0"),
            std::string::npos);
  // Neither refusal may have written to the spectra.
  EXPECT_EQ(S[0].Re, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(S[1].Re, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(UnfoldingSiteFourier, HoppingOfTwoCellsBecomesBandEnergies) {
  // -t (a+_0 a_1 + a+_1 a_0) on the cells R = 0, 1 with k = 0, pi: U = [[1, 1], [1, -1]] (no
  // 1/sqrt 2) turns it into -2t (n_0 - n_1) in the wave-vector modes.
  auto cells = SiteFourierCells({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {3.141592653589793, 0, 0}});
  optest::Op h(2, 0, 2);
  // With -t = -0.5 the expected energies are -2t = -1 for mode 0 and +1 for mode 1. Putting in a_0
  // = b_0 + b_1 and a_1 = b_0 - b_1, the mixed products of the two hopping terms have opposite
  // signs and cancel.
  optest::Add(h.ptr(), {optest::An(1), optest::Cr(0)}, -0.5);
  optest::Add(h.ptr(), {optest::An(0), optest::Cr(1)}, -0.5);
  OperatorType out{};
  ASSERT_EQ(OperatorSiteFourierTransform(*cells, h.O, &out, QDetNotOrderedFcFaBcBa), 0);
  const Complex16 n0 = optest::Prefactor(&out, {optest::An(0), optest::Cr(0)});
  const Complex16 n1 = optest::Prefactor(&out, {optest::An(1), optest::Cr(1)});
  EXPECT_NEAR(n0.re, -1.0, 1e-15);
  EXPECT_NEAR(n1.re, 1.0, 1e-15);
  EXPECT_NEAR(optest::Prefactor(&out, {optest::An(1), optest::Cr(0)}).re, 0.0, 1e-15);
  FreeOperator(&out);
}

TEST(UnfoldingSiteFourier, ModeCountsMustBeMultiplesOfTheCells) {
  auto cells = SiteFourierCells({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  struct Case {
    unsigned NF, NB;
    const char* message;
  };
  // 6 modes on 4 cells leave a remainder of 2. In the second case the 8 fermion modes pass, so the
  // check of the 2 boson modes is reached.
  const Case cases[] = {{6, 0, "Number of Fermions not a multiple of the number of sites\nError in OperatorSiteFourierTransform\n"},
                        {8, 2, "Number of Bosons not a multiple of the number of sites\nError in OperatorSiteFourierTransform\n"}};
  for (const Case& c : cases) {
    optest::Op h(c.NF, c.NB, 2);
    OperatorType out{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(OperatorSiteFourierTransform(*cells, h.O, &out, QDetNotOrderedFcFaBcBa), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    // Even a refused call leaves the fermion count of the input in out, and out is released in the
    // same way as a full result.
    EXPECT_EQ(out.NFermion, c.NF);
    FreeOperator(&out);
  }
}
