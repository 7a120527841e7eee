// Character densities of states and Fermi-surface maps of the one-band lattices: sum rules,
// moments, the square lattice's closed-form density of states, and the unfolded Fermi maps of a
// pure super cell against the primitive band.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lattice/tight_binding_characters.h"
#include "programs/unfolding/band_characters.h"
#include "programs/unfolding/fermi_maps.h"
#include "programs/unfolding/one_band_lattices.h"

namespace {

// Typed in to sixteen digits, so the closed-form energies in the tests below agree with the
// routines to about 1e-15, well inside their tolerances.
constexpr double kFermiTestPi = 3.141592653589793;
// NE counts intervals, so a spectrum or a set of maps has NE + 1 = 1158 energy points. The four
// constants must stay consistent: -1.532 + 1157 * 0.002 = 0.782, the upper edge.
constexpr int kGridNE = 1157;
constexpr double kGridEmin = -1.532, kGridEmax = 0.782, kGridDE = 0.002;

// S[0] serves as the template for the grid: its fields are set first and every spectrum, S[0]
// included, is then allocated from it. n must therefore be at least 1. EXPECT is used because
// ASSERT cannot appear in a function that returns a value.
std::vector<SpectraType> DosTestSpectra(int n) {
  std::vector<SpectraType> S(static_cast<size_t>(n));
  S[0].NE = kGridNE;
  S[0].Emin = kGridEmin;
  S[0].Emax = kGridEmax;
  S[0].dE = kGridDE;
  for (int c = 0; c < n; ++c) EXPECT_EQ(SpectrumAllocate(S[0], &S[static_cast<size_t>(c)]), 0);
  return S;
}

// Zeroth, first and second energy moments: total weight, weight times E and weight times E
// squared.
struct DosMoments {
  double m0 = 0, m1 = 0, m2 = 0;
};

// Plain sums over the points 0 to NE inclusive, with no factor dE, because each entry holds the
// weight collected at its point and not a density. A normalised spectrum therefore gives m0 = 1.
DosMoments DosTestMoments(const SpectraType& S) {
  DosMoments m;
  for (int p = 0; p <= S.NE; ++p) {
    const double E = S.Emin + p * S.dE, w = S.Re[static_cast<size_t>(p)];
    m.m0 += w;
    m.m1 += w * E;
    m.m2 += w * E * E;
  }
  return m;
}

// Mean density of states over [lo, hi]: the average weight per point divided by dE turns the
// weights back into a density. The 1e-9 margin keeps points on the window edges in spite of
// rounding, so -0.3 to -0.2 takes 51 points. The window must contain at least one grid point, or
// the result is 0/0.
double DosWindowMean(const SpectraType& S, double lo, double hi) {
  double sum = 0;
  int count = 0;
  for (int p = 0; p <= S.NE; ++p) {
    const double E = S.Emin + p * S.dE;
    if (E >= lo - 1e-9 && E <= hi + 1e-9) {
      sum += S.Re[static_cast<size_t>(p)];
      ++count;
    }
  }
  return sum / count / S.dE;
}

// Allocates count separate matrices of the same size. The tests rely on the entries starting at
// zero, since they check that refused calls and unused columns still read exactly 0.
std::vector<MatrixType> FermiTestMaps(int count, int rows, int cols) {
  std::vector<MatrixType> maps(static_cast<size_t>(count));
  for (MatrixType& M : maps) {
    M.Ni = rows;
    M.Nj = cols;
    EXPECT_EQ(InitMatrix(&M), 0);
  }
  return maps;
}

// The callback under another address: the Fermi routine then calls it shift by shift.
int FermiTestShiftedOneByOne(const TightBindingDef& model, const MatrixType& H, const double* shift,
                             const MatrixType& V, MatrixType* W) {
  return EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(model, H, shift, V, W);
}

}  // namespace

TEST(UnfoldingDos, PureChainMoments) {
  TightBindingDef chain;
  ASSERT_EQ(CreateOneBandChainLaticeTightBindingDef(&chain), 0);
  // The three spectra receive the total, the impurity part and the host part, in this order.
  std::vector<SpectraType> S = DosTestSpectra(3);
  const int mesh[3] = {300, 1, 1};
  ASSERT_EQ(TightBindingDOSCharacter(chain, mesh, S.data(), 3, EigenFunctionToCharactersOnsiteEnergy), 0);
  const DosMoments m = DosTestMoments(S[0]);
  EXPECT_NEAR(m.m0, 1.0, 1e-13);
  EXPECT_NEAR(m.m1, 0.0, 1e-13);
  // The band is E = -0.5 cos k, so the mean of E^2 is 0.25 / 2 = 0.125. Sharing a state linearly
  // between two neighbouring points keeps its weight and mean energy but adds f(1 - f) dE^2 to the
  // second moment. That is never negative and at most 0.002^2 / 4 = 1e-6, which is why the bounds
  // are one-sided.
  EXPECT_GE(m.m2, 0.125 - 1e-13);
  EXPECT_LE(m.m2, 0.125 + 1e-6);
  // Point 890 is the energy -1.532 + 890 * 0.002 = 0.248. The exact share there is arccos(-0.496)
  // / pi = 0.665, while 2/3 belongs to E = 0.25, so the tolerance has to cover this offset of
  // about 0.0015.
  double below = 0;
  for (int p = 0; p <= 890; ++p) below += S[0].Re[static_cast<size_t>(p)];
  EXPECT_NEAR(below, 2.0 / 3.0, 2e-3);  // states below 0.248: cos k > -0.496
  EXPECT_NEAR(DosTestMoments(S[2]).m0, 1.0, 1e-13);  // everything is host
  EXPECT_EQ(DosTestMoments(S[1]).m0, 0.0);
}

TEST(UnfoldingDos, PureSquareLatticeAgainstTheClosedForm) {
  TightBindingDef square;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&square), 0);
  std::vector<SpectraType> S = DosTestSpectra(1);
  // Unequal mesh counts keep the exchange of kx and ky from mapping the mesh onto itself, so fewer
  // k-points fall on the same energy and the window means come out smoother.
  const int mesh[3] = {100, 101, 1};
  ASSERT_EQ(TightBindingDOSCharacter(square, mesh, S.data(), 1, EigenFunctionToCharactersOnsiteEnergy), 0);
  const DosMoments m = DosTestMoments(S[0]);
  EXPECT_NEAR(m.m0, 1.0, 1e-13);
  EXPECT_NEAR(m.m1, 0.0, 1e-13);
  // E = -0.25 (cos kx + cos ky) gives a mean square of 0.0625 * (1/2 + 1/2) = 0.0625. The upper
  // margin is again the dE^2 / 4 of the linear sharing.
  EXPECT_GE(m.m2, 0.0625 - 1e-13);
  EXPECT_LE(m.m2, 0.0625 + 1e-6);
  // rho(E) = (4/pi^2) K(1 - 4E^2): window means, and the mean over the logarithmic van Hove peak.
  EXPECT_NEAR(DosWindowMean(S[0], -0.3, -0.2) / 0.8768, 1.0, 5e-3);
  // Close to the lower band edge at -0.5, where the closed form starts with the finite step 2/pi =
  // 0.637.
  EXPECT_NEAR(DosWindowMean(S[0], -0.49, -0.45) / 0.6566, 1.0, 5e-3);
  // The logarithmic peak has a finite mean, but a finite mesh samples it coarsely, hence the wider
  // tolerance of 2e-2.
  EXPECT_NEAR(DosWindowMean(S[0], -0.02, 0.02) / 2.2719, 1.0, 2e-2);
}

TEST(UnfoldingDos, ImpuritySplitAndRefusals) {
  TightBindingDef unit, super;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&unit), 0);
  const int n[3] = {2, 2, 1};
  ASSERT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n), 0);
  super.Hopping[0].H.re[0][0] = -0.6;  // one impurity among four sites
  std::vector<SpectraType> S = DosTestSpectra(3);
  const int mesh[3] = {20, 21, 1};
  ASSERT_EQ(TightBindingDOSCharacter(super, mesh, S.data(), 3, EigenFunctionToCharactersOnsiteEnergy), 0);
  EXPECT_NEAR(DosTestMoments(S[0]).m0, 1.0, 1e-13);
  // Summed over all bands, the eigenvector weight on any one site is 1. Divided by the four bands,
  // one impurity site holds 1/4 and the three host sites 3/4, whatever the hybridisation between
  // them.
  EXPECT_NEAR(DosTestMoments(S[1]).m0, 0.25, 1e-13);
  EXPECT_NEAR(DosTestMoments(S[2]).m0, 0.75, 1e-13);
  // The mean energy is the mean on-site energy, -0.6/4, whatever the hoppings.
  EXPECT_NEAR(DosTestMoments(S[0]).m1, -0.15, 1e-13);

  // Fresh spectra, so the zero check at the end concerns the refused calls and not the successful
  // run above.
  std::vector<SpectraType> T = DosTestSpectra(3);
  const int zero[3] = {0, 1, 1};
  testing::internal::CaptureStdout();
  EXPECT_EQ(TightBindingDOSCharacter(super, zero, T.data(), 3, EigenFunctionToCharactersOnsiteEnergy), 1);
  // T has only three spectra, so the count of four must be refused before a fourth one is touched.
  EXPECT_EQ(TightBindingDOSCharacter(super, mesh, T.data(), 4, EigenFunctionToCharactersOnsiteEnergy), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the callbacks make 3 characters, 4 asked for"), std::string::npos);
  EXPECT_EQ(DosTestMoments(T[0]).m0, 0.0);
}

TEST(UnfoldingFermi, CountingMapsAtTheCorners) {
  TightBindingDef square;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&square), 0);
  const int NE = 10;
  // One map per energy point -0.5 + 0.1 m, m = 0 to 10.
  std::vector<MatrixType> maps = FermiTestMaps(NE + 1, 2, 2);
  const double k0[3] = {0, 0, 0}, b1[3] = {kFermiTestPi, 0, 0}, b2[3] = {0, kFermiTestPi / 2, 0};
  ASSERT_EQ(TightBindingFermi(square, -0.5, 0.5, NE, k0, b1, b2, maps.data()), 0);
  for (int i = 0; i < 2; ++i)
    for (int t = 0; t < 2; ++t) {
      // Rows step along b1 and columns along b2 with both ends included, so on a 2 x 2 map index 1
      // is the full vector. The four energies are -0.5 and -0.25 in row 0, and 0 and 0.25 in row
      // 1.
      const double E = -0.25 * (std::cos(i * kFermiTestPi) + std::cos(t * kFermiTestPi / 2));
      double sum = 0, centre = 0;
      for (int m = 0; m <= NE; ++m) {
        sum += maps[static_cast<size_t>(m)].re[i][t];
        // The weighted mean of the map energies recovers the band energy even between two points,
        // because linear sharing preserves the mean.
        centre += maps[static_cast<size_t>(m)].re[i][t] * (-0.5 + 0.1 * m);
      }
      EXPECT_NEAR(sum, 1.0, 1e-14);
      EXPECT_NEAR(centre, E, 1e-14) << i << " " << t;
    }
  EXPECT_NEAR(maps[0].re[0][0], 1.0, 1e-14);  // at Emin: map 0 alone
  EXPECT_NEAR(maps[7].re[1][1], 0.5, 1e-14);  // E = 0.25 halfway between points 7 and 8
  EXPECT_NEAR(maps[8].re[1][1], 0.5, 1e-14);
}

TEST(UnfoldingFermi, PureSquareSuperCellUnfoldsOntoThePrimitiveBand) {
  TightBindingDef unit, super;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&unit), 0);
  const int N = 3;
  const int n[3] = {N, N, 1};
  ASSERT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n), 0);
  const int R = 12, C = 9;  // coarse grid 4 x 3 per zone
  // Three maps for each energy point: character c at point m is map 3 * m + c.
  std::vector<MatrixType> maps = FermiTestMaps(3 * (kGridNE + 1), R, C);
  const double k0[3] = {0.01, 0.02, 0}, b1[3] = {2 * kFermiTestPi / N, 0, 0}, b2[3] = {0, 2 * kFermiTestPi / N, 0};
  ASSERT_EQ(TightBindingFermiCharacterUnfolding(super, kGridEmin, kGridEmax, kGridNE, k0, b1, b2, N, N, maps.data(), 3,
                                                EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted),
            0);
  for (int i = 0; i < R; ++i)
    for (int t = 0; t < C; ++t) {
      // Unlike the counting maps, the end of the range is left out. The quotient selects the zone
      // and the remainder the coarse point inside it: row 5 is zone 1, point 1, so kx = k0 + 1.25
      // * b1.
      const double kx = k0[0] + (i / 4 + (i % 4) / 4.0) * b1[0];
      const double ky = k0[1] + (t / 3 + (t % 3) / 3.0) * b2[1];
      double sum = 0, centre = 0, impurity = 0;
      for (int m = 0; m <= kGridNE; ++m) {
        // Character 1 is the unfolding weight. Without impurities only the band of the primitive
        // cell at this k carries any, so the weights add up to 1 and their centre is the primitive
        // energy. Character 0 must stay exactly zero.
        const double w = maps[static_cast<size_t>(3 * m + 1)].re[i][t];
        sum += w;
        centre += w * (kGridEmin + m * kGridDE);
        impurity += maps[static_cast<size_t>(3 * m)].re[i][t];
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << i << " " << t;
      EXPECT_NEAR(centre / sum, -0.25 * (std::cos(kx) + std::cos(ky)), 1e-12) << i << " " << t;
      EXPECT_EQ(impurity, 0.0);
    }
}

TEST(UnfoldingFermi, AllShiftsAtOnceAgreeWithOneShiftAtATime) {
  TightBindingDef unit, super;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&unit), 0);
  const int n[3] = {2, 2, 1};
  ASSERT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n), 0);
  // The two changed entries break the small-cell periodicity, so the weight spreads over several
  // bands and the two ways of calling are compared on more than single lines.
  super.Hopping[0].H.re[0][0] = -0.4;
  super.Hopping[15].H.re[0][0] = -0.4;
  const int NE = 40;
  // With 2 x 3 zones, six rows give 3 coarse rows per zone and seven columns give 7 / 3 = 2 coarse
  // columns. The spare seventh column tests the remainder.
  std::vector<MatrixType> fast = FermiTestMaps(3 * (NE + 1), 6, 7), slow = FermiTestMaps(3 * (NE + 1), 6, 7);
  const double k0[3] = {0, 0, 0}, b1[3] = {kFermiTestPi, 0, 0}, b2[3] = {0, kFermiTestPi, 0};
  ASSERT_EQ(TightBindingFermiCharacterUnfolding(super, -1.0, 0.6, NE, k0, b1, b2, 2, 3, fast.data(), 3,
                                                EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted),
            0);
  ASSERT_EQ(TightBindingFermiCharacterUnfolding(super, -1.0, 0.6, NE, k0, b1, b2, 2, 3, slow.data(), 3,
                                                FermiTestShiftedOneByOne),
            0);
  double total = 0;
  for (size_t m = 0; m < fast.size(); ++m)
    for (int i = 0; i < 6; ++i)
      for (int t = 0; t < 7; ++t) {
        EXPECT_NEAR(fast[m].re[i][t], slow[m].re[i][t], 1e-13) << m << " " << i << " " << t;
        total += fast[m].re[i][t];
      }
  // Guards against two sets of empty maps agreeing with each other.
  EXPECT_GT(total, 1.0);
  // Column 6 lies beyond f2 * nz2 = 2 * 3 and is never written.
  for (size_t m = 0; m < fast.size(); ++m)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fast[m].re[i][6], 0.0);
}

// A super cell of 256 orbitals: its diagonalisation and its product with the phases are the same
// bits at one thread and at up to 4 (the threaded routines cut their sums by the thread count).
TEST(UnfoldingFermi, LargeSuperCellTheSameAtEveryThreadCount) {
  TightBindingDef unit, super;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&unit), 0);
  const int N = 16;
  const int n[3] = {N, N, 1};
  ASSERT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n), 0);
  // On-site energies that lift the degeneracies of the pure cell.
  for (int a = 0; a < super.NAtoms(); ++a) {
    // Each energy is appended as a further entry from an atom to itself. Ni and Nj must be set
    // before InitMatrix, which allocates from them, and the entry is moved into the list only once
    // it is filled.
    TightBindingDefHopping onsite;
    onsite.Atom1 = onsite.Atom2 = a;
    onsite.H.Ni = onsite.H.Nj = 1;
    ASSERT_EQ(InitMatrix(&onsite.H), 0);
    onsite.H.re[0][0] = 0.05 * std::sin(1.3 * a);
    super.Hopping.push_back(std::move(onsite));
  }
  const int NE = 30;
  // The maps have N x N elements for N x N zones, so the coarse grid is the single point k0 and
  // one super cell problem supplies all 256 map elements.
  const double k0[3] = {0.01, 0.02, 0}, b1[3] = {2 * kFermiTestPi / N, 0, 0}, b2[3] = {0, 2 * kFermiTestPi / N, 0};
  const int saved = omp_get_max_threads();
  auto maps = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<MatrixType> m = FermiTestMaps(3 * (NE + 1), N, N);
    EXPECT_EQ(TightBindingFermiCharacterUnfolding(super, -1.2, 1.2, NE, k0, b1, b2, N, N, m.data(), 3,
                                                  EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted),
              0);
    // Restored before returning, so the setting does not leak into later tests or the next call.
    omp_set_num_threads(saved);
    return m;
  };
  const std::vector<MatrixType> one = maps(1);
  // With a single processor the upper limit is 1 and the loop makes no comparison.
  for (int threads = 2; threads <= std::min(4, omp_get_num_procs()); ++threads) {
    const std::vector<MatrixType> other = maps(threads);
    int differ = 0;
    for (size_t m = 0; m < one.size(); ++m)
      for (int i = 0; i < N; ++i)
        for (int t = 0; t < N; ++t)  // bit for bit: a zero of the other sign prints otherwise
          differ += std::memcmp(&one[m].re[i][t], &other[m].re[i][t], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0) << threads << " threads";
  }
}

TEST(UnfoldingFermi, SpreadingOverFourEnergyPoints) {
  // One site at on-site energy e (a 1 x 1 model with no neighbours) on the grid 0, 1, ..., 10.
  TightBindingDef site;
  ASSERT_EQ(CreateOneBandChainLaticeTightBindingDef(&site), 0);
  // Keeps only the on-site entry, which makes the band flat: its energy is e at every k.
  site.Hopping.resize(1);
  struct Case {
    double e;
    std::vector<std::pair<int, double>> weights;  // of character 1 (the unfolding weight, 1)
  };
  // For e = h + f the points h - 1 to h + 2 get (1 - f)/4, (1 - f)/2 + f/4, (1 - f)/4 + f/2 and
  // f/4. With e = 4.25 that is 0.1875, 0.4375, 0.3125 and 0.0625, whose mean is 4.25 again. When
  // the four points do not fit on the grid, as for 0.5, -3 or 9, weight 2 goes to the edge point
  // instead.
  const Case cases[] = {{4.0, {{3, 0.25}, {4, 0.5}, {5, 0.25}}},
                        {4.25, {{3, 0.1875}, {4, 0.4375}, {5, 0.3125}, {6, 0.0625}}},
                        {0.5, {{0, 2.0}}},
                        {-3.0, {{0, 2.0}}},
                        {9.0, {{10, 2.0}}},
                        {8.999, {{7, 0.00025}, {8, 0.25025}, {9, 0.49975}, {10, 0.24975}}}};
  for (const Case& c : cases) {
    site.Hopping[0].H.re[0][0] = c.e;
    std::vector<MatrixType> maps = FermiTestMaps(3 * 11, 1, 1);
    const double k0[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    ASSERT_EQ(TightBindingFermiCharacterUnfolding(site, 0.0, 10.0, 10, k0, b, b, 1, 1, maps.data(), 3,
                                                  EigenFunctionToCharactersOnsiteEnergyPhaseRGB),
              0);
    std::vector<double> expected(11, 0.0);
    for (auto [m, w] : c.weights) expected[static_cast<size_t>(m)] = w;
    for (int m = 0; m <= 10; ++m) EXPECT_NEAR(maps[static_cast<size_t>(3 * m + 1)].re[0][0], expected[static_cast<size_t>(m)], 1e-12) << c.e << " " << m;
  }
}

TEST(UnfoldingFermi, RefusalsLeaveTheMapsUntouched) {
  TightBindingDef square;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&square), 0);
  const double k0[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  std::vector<MatrixType> thin = FermiTestMaps(3 * 11, 1, 4);
  std::vector<MatrixType> maps = FermiTestMaps(3 * 11, 4, 4);
  // Only the declared row count changes, not the storage. Map 17 is character 2 of energy point 5,
  // so the mismatch is found only if the whole array is checked and not just its first map.
  maps[17].Ni = 3;
  testing::internal::CaptureStdout();
  // The counting and plain character maps include both ends of b1 and b2, so a single row is
  // refused. The unfolding calls below accept one row and fail for another reason each: no energy
  // interval, no zone, a fourth character, and unequal maps.
  EXPECT_EQ(TightBindingFermi(square, 0, 1, 10, k0, b, b, thin.data()), 1);
  EXPECT_EQ(TightBindingFermiCharacter(square, 0, 1, 10, k0, b, b, thin.data(), 3,
                                       EigenFunctionToCharactersOnsiteEnergy),
            1);
  EXPECT_EQ(TightBindingFermiCharacterUnfolding(square, 0, 1, 0, k0, b, b, 1, 1, thin.data(), 3,
                                                EigenFunctionToCharactersOnsiteEnergy),
            1);
  EXPECT_EQ(TightBindingFermiCharacterUnfolding(square, 0, 1, 10, k0, b, b, 0, 1, thin.data(), 3,
                                                EigenFunctionToCharactersOnsiteEnergy),
            1);
  EXPECT_EQ(TightBindingFermiCharacterUnfolding(square, 0, 1, 10, k0, b, b, 1, 1, thin.data(), 4,
                                                EigenFunctionToCharactersOnsiteEnergy),
            1);
  EXPECT_EQ(TightBindingFermiCharacterUnfolding(square, 0, 1, 10, k0, b, b, 1, 1, maps.data(), 3,
                                                EigenFunctionToCharactersOnsiteEnergy),
            1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in TightBindingFermi: maps of 1 x 4 elements are too small (at least 2 x 2)"),
            std::string::npos);
  EXPECT_NE(out.find("Error in TightBindingFermiCharacterUnfolding: map 17 is not a real 4 x 4 matrix like map 0"),
            std::string::npos);
  // The thin maps went through five refused calls and must still be zero in their only row.
  for (const MatrixType& M : thin)
    for (int t = 0; t < 4; ++t) EXPECT_EQ(M.re[0][t], 0.0);
}
