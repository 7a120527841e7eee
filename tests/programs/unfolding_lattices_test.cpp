// One-band lattice models, super cells, bands along paths and the character callbacks: closed-form
// bands, folded bands of super cells, unfolding weights of pure super cells and the cell searches.
#include "programs/unfolding/one_band_lattices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "atomic/orbitals/atoms_from_names.h"
#include "programs/unfolding/band_characters.h"

namespace {

constexpr double kLatticeTestPi = 3.141592653589793;

using LatticeBuilder = int (*)(TightBindingDef*);

// Checks with EXPECT because an ASSERT contains a plain return and does not compile in a function
// that returns a value. After a failed build the test therefore goes on with whatever the model
// holds.
TightBindingDef UnfoldingModel(LatticeBuilder build) {
  TightBindingDef model;
  EXPECT_EQ(build(&model), 0);
  return model;
}

// Repeats the unit model a, b and c times along its three cell vectors. A refused build shows as a
// failed EXPECT, and the record is still returned.
TightBindingDef UnfoldingSuperCell(const TightBindingDef& unit, int a, int b, int c) {
  TightBindingDef super;
  const int n[3] = {a, b, c};
  EXPECT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n), 0);
  return super;
}

// Eigenvalues and eigenvectors of H(k).
struct UnfoldingEigen {
  // Row n of V holds the eigenvector of e[n], with the orbital as column. H is kept as well
  // because the character callbacks take it along with V.
  MatrixType H, V;
  std::vector<double> e;
};

// The energies are sized to the number of orbitals before the solver runs, since it writes them
// through a bare pointer.
UnfoldingEigen UnfoldingEigenAt(const TightBindingDef& model, const double* k) {
  UnfoldingEigen r;
  EXPECT_EQ(CreateHamiltonianFromTightBindingDef(model, k, &r.H), 0);
  r.e.resize(static_cast<size_t>(model.NOrbitals));
  EXPECT_EQ(Eigensystem(r.H, &r.V, r.e.data()), 0);
  return r;
}

// Runs from -0.5 at (0, 0) to 0.5 at (pi, pi), the same width as the chain band.
double SquareBand(double kx, double ky) { return -0.25 * (std::cos(kx) + std::cos(ky)); }

}  // namespace

TEST(UnfoldingLattices, ModelsHaveTheirClosedFormBands) {
  struct Case {
    LatticeBuilder build;
    const char* name;
    int hoppings;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    double (*band)(const double*);
  };
  const Case cases[] = {
      {CreateOneBandChainLaticeTightBindingDef, "chain Nearest Neighbour tb", 3,
       [](const double* k) { return -0.5 * std::cos(k[0]); }},
      {CreateOneBandSquareLaticeTightBindingDef, "Square Nearest Neighbour tb", 5,
       [](const double* k) { return SquareBand(k[0], k[1]); }},
      {CreateOneBandCubicLaticeTightBindingDef, "Cubic Nearest Neighbour tb", 7,
       [](const double* k) { return -(std::cos(k[0]) + std::cos(k[1]) + std::cos(k[2])) / 6.0; }},
  };
  // The counts add up to the rows of the band table: 37 + 41 + 29 + 33 + 1 = 141. Each count
  // belongs to the stretch that starts at its point, and the last point adds its own single row.
  const BandstructurePathType path =
      MakeBandstructurePath({{37, 'G', {0, 0, 0}}, {41, 'M', {kLatticeTestPi, kLatticeTestPi, 0}}, {29, 'X', {kLatticeTestPi, 0, 0}},
                             {33, 'G', {0, 0, 0}}, {1, 'R', {kLatticeTestPi, kLatticeTestPi, kLatticeTestPi}}});
  for (const Case& c : cases) {
    TightBindingDef model = UnfoldingModel(c.build);
    EXPECT_STREQ(model.Name, c.name);
    // One on-site term and two neighbours for each direction of the lattice: 1 + 2 * 1 = 3 for the
    // chain, 5 for the square, 7 for the cubic lattice.
    ASSERT_EQ(model.NHopping(), c.hoppings);
    EXPECT_EQ(model.NOrbitals, 1);
    EXPECT_EQ(model.Crystal.Units, 1u);
    MatrixType bands;
    ASSERT_EQ(TightBindingBANDS(model, path, &bands), 0);
    ASSERT_EQ(bands.Ni, 141);
    ASSERT_EQ(bands.Nj, 1);
    // The start value of emin lies above the upper band edge 0.5, so the first row replaces it.
    double emin = 1, emax = -1;
    ForEachBandstructurePathPoint(path, [&](int r, const double* k) {
      EXPECT_NEAR(bands.re[r][0], c.band(k), 1e-15) << c.name << " row " << r;
      emin = std::min(emin, bands.re[r][0]);
      emax = std::max(emax, bands.re[r][0]);
    });
    // The path passes through G and R: the chain and cubic bands reach both edges of [-0.5, 0.5].
    EXPECT_NEAR(emin, -0.5, 1e-15) << c.name;
  }
}

TEST(UnfoldingLattices, PathRowsAndLastPoint) {
  // G with count 500 steps towards M in 500 equal parts without reaching it, so row 250 is 250/500
  // = 0.5 of the way to (1, 1, 1). M has count 0 and serves just as the end of that stretch. X is
  // last and has no next point, so its 3 rows repeat the same k.
  const BandstructurePathType path = MakeBandstructurePath({{500, 'G', {0, 0, 0}}, {0, 'M', {1, 1, 1}}, {3, 'X', {kLatticeTestPi, 0, 0}}});
  std::vector<std::vector<double>> rows;
  ForEachBandstructurePathPoint(path, [&](int r, const double* k) {
    EXPECT_EQ(r, static_cast<int>(rows.size()));
    rows.push_back({k[0], k[1], k[2]});
  });
  ASSERT_EQ(rows.size(), 503u);  // the point of count 0 gives no row, the last point three
  EXPECT_EQ(rows[0], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(rows[250], (std::vector<double>{0.5, 0.5, 0.5}));
  for (int r = 500; r < 503; ++r) EXPECT_EQ(rows[static_cast<size_t>(r)], (std::vector<double>{kLatticeTestPi, 0, 0}));
}

TEST(UnfoldingLattices, SuperCellOfOneCellIsTheUnitModel) {
  for (LatticeBuilder build : {CreateOneBandChainLaticeTightBindingDef, CreateOneBandSquareLaticeTightBindingDef,
                               CreateOneBandCubicLaticeTightBindingDef}) {
    TightBindingDef unit = UnfoldingModel(build);
    // With a multiple of 1 in each direction, a step to a neighbour still leaves the super cell,
    // so translations, matrices and cell vectors must come through unchanged.
    TightBindingDef super = UnfoldingSuperCell(unit, 1, 1, 1);
    EXPECT_EQ(std::string(super.Name), std::string("Super cell of ") + unit.Name);
    EXPECT_EQ(std::memcmp(super.Crystal.Cell, unit.Crystal.Cell, sizeof unit.Crystal.Cell), 0);
    EXPECT_EQ(std::memcmp(super.Crystal.ReciprocalCell, unit.Crystal.ReciprocalCell, sizeof unit.Crystal.Cell), 0);
    ASSERT_EQ(super.NHopping(), unit.NHopping());
    ASSERT_EQ(super.Crystal.NAtoms(), 1);
    EXPECT_STREQ(super.Crystal.Atom[0].Name, "s");
    for (int h = 0; h < unit.NHopping(); ++h) {
      const TightBindingDefHopping& a = unit.Hopping[static_cast<size_t>(h)];
      const TightBindingDefHopping& b = super.Hopping[static_cast<size_t>(h)];
      // The arrays are copied into vectors so that gtest compares the contents, and not the
      // addresses, and prints them on failure.
      EXPECT_EQ(std::vector<int>(a.Translation, a.Translation + 3), std::vector<int>(b.Translation, b.Translation + 3));
      EXPECT_EQ(b.Atom1, 0);
      EXPECT_EQ(b.Atom2, 0);
      EXPECT_EQ(b.H.re[0][0], a.H.re[0][0]);
    }
  }
}

TEST(UnfoldingLattices, ChainSuperCellFoldsTheBand) {
  TightBindingDef unit = UnfoldingModel(CreateOneBandChainLaticeTightBindingDef);
  for (int N : {1, 2, 4, 5}) {
    // N = 1 is the edge case where the single site is both ends of the chain: both neighbours are
    // site 0, one with translation -1 and one with +1.
    TightBindingDef super = UnfoldingSuperCell(unit, N, 1, 1);
    ASSERT_EQ(super.NOrbitals, N);
    ASSERT_EQ(super.NHopping(), 3 * N);
    // Hopping q*3 + 1 goes to -x, q*3 + 2 to +x: only the ends of the chain leave the super cell.
    for (int q = 0; q < N; ++q) {
      const TightBindingDefHopping& left = super.Hopping[static_cast<size_t>(3 * q + 1)];
      const TightBindingDefHopping& right = super.Hopping[static_cast<size_t>(3 * q + 2)];
      EXPECT_EQ(left.Atom1, q);
      // N is added before the remainder because q - 1 is negative at q = 0 and % would keep the
      // sign. For N = 4, site 0 gives (0 + 3) % 4 = 3, reached with translation -1.
      EXPECT_EQ(left.Atom2, (q + N - 1) % N);
      EXPECT_EQ(left.Translation[0], q == 0 ? -1 : 0);
      EXPECT_EQ(right.Atom2, (q + 1) % N);
      EXPECT_EQ(right.Translation[0], q == N - 1 ? 1 : 0);
      EXPECT_EQ(super.Crystal.Atom[static_cast<size_t>(q)].Position[0], q);
    }
    for (double k : {0.0, 0.3, 1.1, -0.7}) {
      const double kv[3] = {k, 0, 0};
      UnfoldingEigen s = UnfoldingEigenAt(super, kv);
      std::vector<double> folded;
      // k stays in units of the primitive cell, so the N energies at one k are the primitive band
      // at k + 2 pi m / N. For N = 2 and k = 0 these are -0.5 (m = 0) and +0.5 (m = 1).
      for (int m = 0; m < N; ++m) folded.push_back(-0.5 * std::cos(k + 2 * kLatticeTestPi * m / N));
      // The cosine does not rise steadily with m, while the eigenvalues are compared in ascending
      // order. Without the sort, equal sets of energies would be paired wrongly.
      std::sort(folded.begin(), folded.end());
      for (int m = 0; m < N; ++m) EXPECT_NEAR(s.e[static_cast<size_t>(m)], folded[static_cast<size_t>(m)], 1e-14);
    }
  }
}

TEST(UnfoldingLattices, SuperCellOfTwoAtomCells) {
  TightBindingDef unit = UnfoldingModel(CreateOneBandChainLaticeTightBindingDef);
  AtomType second;
  // The second atom starts as a copy of the first, so it has the same single orbital, and then
  // gets its own name and position.
  ASSERT_EQ(CopyAtomType(unit.Crystal.Atom[0], &second), 0);
  std::snprintf(second.Name, sizeof second.Name, "%s", "p-site-with-a-rather-long-name-of-more-than-32-characters");
  second.Position[0] = 0.5;
  unit.Crystal.Atom.push_back(std::move(second));
  unit.Hopping[1].Atom2 = 1;  // the -x neighbour of atom 0 is atom 1 of the cell to the left
  // The atom list was changed by hand, so the orbital numbering has to be rebuilt before the super
  // cell is made from it.
  RebuildTightBindingOrbitalIndex(&unit);
  TightBindingDef super = UnfoldingSuperCell(unit, 3, 1, 1);
  ASSERT_EQ(super.Crystal.NAtoms(), 6);
  // Atoms are numbered cell by cell, cell * 2 + atom, so atom 3 is the second atom of cell 1. Its
  // name is cut to the first 32 characters.
  EXPECT_EQ(std::string(super.Crystal.Atom[3].Name), "p-site-with-a-rather-long-name-o");
  EXPECT_EQ(super.Crystal.Atom[3].Position[0], 1.5);  // atom 1 of cell 1
  EXPECT_EQ(super.Hopping[1].Atom1, 0);
  EXPECT_EQ(super.Hopping[1].Atom2, 2 * 2 + 1);  // from cell 0 to atom 1 of cell 2, one super cell left
  EXPECT_EQ(super.Hopping[1].Translation[0], -1);
  // Each cell contributes 3 hoppings, so index 3 + 1 is the same -x hopping starting from cell 1.
  // It ends on atom 1 of cell 0, number 0 * 2 + 1, inside the super cell.
  EXPECT_EQ(super.Hopping[3 + 1].Atom2, 1);
  EXPECT_EQ(super.OrbitalIndex[5][0], 5);
}

TEST(UnfoldingLattices, SuperCellRefusals) {
  TightBindingDef unit = UnfoldingModel(CreateOneBandSquareLaticeTightBindingDef);
  // A good build comes first, so that the refusals below have contents they could damage.
  TightBindingDef super = UnfoldingSuperCell(unit, 2, 2, 1);
  const std::string name = super.Name;
  testing::internal::CaptureStdout();
  // The first three cases have a multiple below 1, each in another direction. In the last one each
  // multiple is valid by itself, but their product of 10^10 cells does not fit in a 32-bit int.
  for (auto n : {std::vector<int>{0, 1, 1}, std::vector<int>{2, -1, 1}, std::vector<int>{1, 1, 0},
                 std::vector<int>{100000, 100000, 1}})
    EXPECT_EQ(CreateTightBindingSquareSuperCell(unit, &super, n.data()), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in CreateTightBindingSquareSuperCell: the multiples must be at least 1 (0 1 1)"),
            std::string::npos);
  EXPECT_EQ(super.Name, name);  // a refused build leaves the record as it was
  EXPECT_EQ(super.NOrbitals, 4);
}

TEST(UnfoldingLattices, FindCellAndShortestVector) {
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  // The super cell has period 4 along x and period 1 along y and z. The cell list below is written
  // by hand for the lookup and does not have to match these vectors.
  const int vectors[3][3] = {{4, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::memcpy(S->SuperCell, vectors, sizeof vectors);
  S->NCell = 5;
  const int cells[5][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  std::memcpy(S->CellPos, cells, sizeof cells);
  int position = -1;
  const int one[3] = {1, 0, 0}, absent[3] = {7, 0, 0};
  EXPECT_EQ(FindCellPosInCrystalStructureSuperCellType(*S, one, &position), 0);
  EXPECT_EQ(position, 1);  // listed twice: the first
  testing::internal::CaptureStdout();
  EXPECT_EQ(FindCellPosInCrystalStructureSuperCellType(*S, absent, &position), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vector 7 0 0 not found in super cell positions\n");
  // A failed lookup leaves the length of the list, 5, in position. That is no valid index, so the
  // return value has to be checked before position is used.
  EXPECT_EQ(position, 5);

  struct Case {
    std::vector<int> a, b, expected;
  };
  // The result is a - b, shortened by whole super cell vectors. For (3, 0, 0) and the origin one
  // period is taken off, 3 - 4 = -1; with the two swapped, -3 + 4 = 1. In the last case y goes
  // from 3 by two periods of 1 to 1, though 0 would be shorter, and z goes from -2 to 0.
  const Case cases[] = {{{2, 1, 0}, {2, 1, 0}, {0, 0, 0}},
                        {{3, 0, 0}, {0, 0, 0}, {-1, 0, 0}},
                        {{2, 0, 0}, {0, 0, 0}, {2, 0, 0}},  // (-2, 0, 0) is not strictly shorter
                        {{0, 0, 0}, {3, 0, 0}, {1, 0, 0}},
                        {{0, 3, -2}, {0, 0, 0}, {0, 1, 0}}};  // the search reaches 2 periods only
  for (const Case& c : cases) {
    int r[3];
    EXPECT_EQ(ShortesConnectingVectorPeriodicSuperCell(c.a.data(), c.b.data(), *S, r), 0);
    EXPECT_EQ(std::vector<int>(r, r + 3), c.expected);
  }
  // A zero third vector leaves the super cell without volume. The search must then return 1 and
  // give the plain difference a - b, here (3, 0, 0), without shortening it.
  std::memset(S->SuperCell[2], 0, sizeof S->SuperCell[2]);
  int r[3];
  testing::internal::CaptureStdout();
  EXPECT_EQ(ShortesConnectingVectorPeriodicSuperCell(cases[1].a.data(), cases[1].b.data(), *S, r), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{3, 0, 0}));
}

TEST(UnfoldingCharacters, OneSiteCharacters) {
  TightBindingDef model = UnfoldingModel(CreateOneBandChainLaticeTightBindingDef);
  const double k[3] = {0.4, 0, 0};
  UnfoldingEigen s = UnfoldingEigenAt(model, k);
  // A shift by a whole reciprocal vector of the chain turns no phase on a site at x = 0, so the
  // shifted callback must give the same row as the unshifted ones.
  const double g[3] = {2 * kLatticeTestPi, 0, 0};
  struct Case {
    TightBindingCharacterCallback callback;
    std::vector<double> row;
  };
  // The column order differs between callbacks. The on-site one gives 1 / number of orbitals, the
  // impurity part and the host part; the phase one gives impurity, host and total; the RGB ones
  // give impurity, total and host. One host site carries the whole weight, hence the ones.
  const Case cases[] = {{EigenFunctionToCharactersOnsiteEnergy, {1, 0, 1}},
                        {EigenFunctionToCharactersOnsiteEnergyPhase, {0, 1, 1}},
                        {EigenFunctionToCharactersOnsiteEnergyPhaseRGB, {0, 1, 1}},
                        {EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted, {0, 1, 1}}};
  for (const Case& c : cases) {
    MatrixType W;
    ASSERT_EQ(c.callback(model, s.H, g, s.V, &W), 0);
    ASSERT_EQ(W.Ni, 1);
    ASSERT_EQ(W.Nj, 3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(W.re[0][j], c.row[static_cast<size_t>(j)], 1e-15);
  }
  // Each callback has a companion that reports how many columns it makes; callers need the count
  // before they can size their tables.
  for (auto count : {EigenFunctionToCharactersOnsiteEnergySetNCharacter,
                     EigenFunctionToCharactersOnsiteEnergyPhaseSetNCharacter,
                     EigenFunctionToCharactersOnsiteEnergyPhaseRGBSetNCharacter,
                     EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshiftedSetNCharacter}) {
    int n = 0;
    EXPECT_EQ(count(model, &n), 0);
    EXPECT_EQ(n, 3);
  }
  // The class follows the on-site energy, not the diagonal of H(k), which on a one-site cell also
  // holds the hoppings to the site's own images: -0.3 on site at k = pi gives H = 0.2 and is still
  // an impurity, 0 on site at k = 0.4 (H < 0, above) is still host.
  model.Hopping[0].H.re[0][0] = -0.3;
  const double kx[3] = {kLatticeTestPi, 0, 0};
  UnfoldingEigen p = UnfoldingEigenAt(model, kx);
  ASSERT_GT(p.H.re[0][0], 0.0);
  MatrixType Wi;
  ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergy(model, p.H, nullptr, p.V, &Wi), 0);
  EXPECT_EQ(std::vector<double>(Wi.re[0], Wi.re[0] + 3), (std::vector<double>{1, 1, 0}));

  MatrixType W;
  testing::internal::CaptureStdout();
  // The shifted callback cannot work without its shift vector and returns 1, while the others
  // accept a null pointer there.
  EXPECT_EQ(EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(model, s.H, nullptr, s.V, &W), 1);
  testing::internal::GetCapturedStdout();
}

TEST(UnfoldingCharacters, PureSuperCellsUnfoldOntoThePrimitiveBand) {
  struct Case {
    LatticeBuilder build;
    int N;
    int dims;
    double k[3];
  };
  // The k-points lie off the symmetry points and, for the square, off the diagonal kx = ky, where
  // exchanging x and y would make folded bands coincide.
  const Case cases[] = {{CreateOneBandChainLaticeTightBindingDef, 4, 1, {0.3, 0, 0}},
                        {CreateOneBandSquareLaticeTightBindingDef, 3, 2, {0.23, 0.61, 0}}};
  for (const Case& c : cases) {
    TightBindingDef unit = UnfoldingModel(c.build);
    TightBindingDef super = UnfoldingSuperCell(unit, c.N, c.dims > 1 ? c.N : 1, 1);
    auto eps = [&](const double* q) { return c.dims == 1 ? -0.5 * std::cos(q[0]) : SquareBand(q[0], q[1]); };
    UnfoldingEigen s = UnfoldingEigenAt(super, c.k);
    // Within a degenerate level the solver may return any mixture of the states, and the weights
    // would no longer be 1 or 0. The check also confirms that the energies ascend.
    for (size_t n = 1; n < s.e.size(); ++n) ASSERT_GT(s.e[n] - s.e[n - 1], 1e-3) << "degenerate bands";
    // Plain phase weight: 1 on the band eps(k), 0 elsewhere; the impurity column is 0.
    MatrixType W;
    ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergyPhase(super, s.H, nullptr, s.V, &W), 0);
    for (int n = 0; n < super.NOrbitals; ++n) {
      // The window of 1e-12 is far below the spacing of 1e-3 asserted above, so at most one band
      // can be marked.
      const bool on = std::fabs(s.e[static_cast<size_t>(n)] - eps(c.k)) < 1e-12;
      EXPECT_NEAR(W.re[n][2], on ? 1.0 : 0.0, 1e-12) << c.N << " band " << n;
      EXPECT_EQ(W.re[n][0], 0.0);
      EXPECT_NEAR(W.re[n][1], W.re[n][2], 1e-14);
    }
    // Shifted by g = (2 pi / N)(m1, m2, 0): weight 1 on eps(k + g).
    for (int m1 = 0; m1 < c.N; ++m1)
      for (int m2 = 0; m2 < (c.dims > 1 ? c.N : 1); ++m2) {
        // g is a reciprocal vector of the super cell, so the eigenvectors found once at k serve
        // for all shifts. For the chain with N = 4 and m1 = 1, g = pi / 2 and q = 0.3 + 1.571 =
        // 1.871, so the weight moves to the band at -0.5 cos(1.871) = 0.148.
        const double g[3] = {2 * kLatticeTestPi * m1 / c.N, 2 * kLatticeTestPi * m2 / c.N, 0};
        const double q[3] = {c.k[0] + g[0], c.k[1] + g[1], 0};
        MatrixType Wg;
        ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(super, s.H, g, s.V, &Wg), 0);
        double total = 0;
        for (int n = 0; n < super.NOrbitals; ++n) {
          const bool on = std::fabs(s.e[static_cast<size_t>(n)] - eps(q)) < 1e-12;
          // Column 1 is the total weight in the RGB order, where the plain phase callback has it
          // in column 2.
          EXPECT_NEAR(Wg.re[n][1], on ? 1.0 : 0.0, 1e-12) << c.N << " m " << m1 << " " << m2 << " band " << n;
          total += Wg.re[n][1];
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
      }
  }
}

TEST(UnfoldingCharacters, ImpuritySplitAndWeightSums) {
  // Chain of 5 sites, impurities -0.7 on site 0 and +0.4 on site 2 (a positive energy is host).
  TightBindingDef unit = UnfoldingModel(CreateOneBandChainLaticeTightBindingDef);
  TightBindingDef super = UnfoldingSuperCell(unit, 5, 1, 1);
  // Each site has 3 hoppings with the on-site term first, so index 0 belongs to site 0 and index 3
  // * 2 = 6 to site 2.
  super.Hopping[0].H.re[0][0] = -0.7;
  super.Hopping[6].H.re[0][0] = 0.4;
  const double k[3] = {0.9, 0, 0};
  UnfoldingEigen s = UnfoldingEigenAt(super, k);
  MatrixType onsite, phase, rgb;
  ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergy(super, s.H, nullptr, s.V, &onsite), 0);
  ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergyPhase(super, s.H, nullptr, s.V, &phase), 0);
  ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergyPhaseRGB(super, s.H, nullptr, s.V, &rgb), 0);
  for (int n = 0; n < 5; ++n) {
    // Squared size of band n on site 0, the one site with a negative energy. Site 2 must not
    // enter: its +0.4 counts as host.
    const double imp = s.V.re[n][0] * s.V.re[n][0] + s.V.im[n][0] * s.V.im[n][0];
    EXPECT_NEAR(onsite.re[n][0], 0.2, 1e-15);
    EXPECT_NEAR(onsite.re[n][1] + onsite.re[n][2], 0.2, 1e-14);
    EXPECT_NEAR(onsite.re[n][1], imp / 5, 1e-15);
    EXPECT_NEAR(phase.re[n][0] + phase.re[n][1], phase.re[n][2], 1e-14);
    // The impurity part is the total phase weight split in proportion to the band's share on the
    // impurity site, not a phase sum over the impurity alone.
    EXPECT_NEAR(phase.re[n][0], phase.re[n][2] * imp, 1e-14);
    // Compared exactly, because the RGB callback must give the same numbers in another column
    // order.
    EXPECT_EQ(rgb.re[n][0], phase.re[n][0]);
    EXPECT_EQ(rgb.re[n][1], phase.re[n][2]);
    EXPECT_EQ(rgb.re[n][2], phase.re[n][1]);
  }
}

TEST(UnfoldingCharacters, ShiftedPhasesUseTheAtomOfEachOrbital) {
  // Two atoms at x = 0 and x = 1 with two orbitals each: orbitals 2 and 3 sit on atom 1, so the
  // shift (pi, 0, 0) turns their phase to -1.
  TightBindingDef unit = UnfoldingModel(CreateOneBandChainLaticeTightBindingDef);
  // The old contents of the atom are released before it is set up again with two orbitals.
  FreeAtomType(&unit.Crystal.Atom[0]);
  initAtom(unit.Crystal.Atom[0], {"p"}, {{"a", "b"}});
  // The neighbour hoppings carry 1 x 1 matrices that no longer fit an atom with two orbitals, so
  // just the on-site term stays, with a 2 x 2 matrix of zeros.
  unit.Hopping.resize(1);
  unit.Hopping[0].H = zeroMatrix(2, 2);
  RebuildTightBindingOrbitalIndex(&unit);
  TightBindingDef super = UnfoldingSuperCell(unit, 2, 1, 1);
  ASSERT_EQ(super.NOrbitals, 4);
  ASSERT_EQ(super.Crystal.NAtoms(), 2);
  MatrixType H = zeroMatrix(4, 4);
  MatrixType V = zeroMatrix(4, 4);
  // The phases are +1, +1, -1, -1, and the weight is the squared sum divided by the 4 orbitals.
  // Row 0 adds up to 2, giving 4 / 4 = 1; row 1 cancels to 0; row 2 gives 1 / 4 = 0.25; row 3
  // gives (-1.4)^2 / 4 = 0.49. Signs that alternated by orbital number would turn row 0 into 0.
  const double rows[4][4] = {{0.5, 0.5, -0.5, -0.5}, {0.5, 0.5, 0.5, 0.5}, {1, 0, 0, 0}, {0, 0, 0.6, 0.8}};
  for (int n = 0; n < 4; ++n)
    for (int j = 0; j < 4; ++j) V.re[n][j] = rows[n][j];
  const double g[3] = {kLatticeTestPi, 0, 0};
  MatrixType W;
  ASSERT_EQ(EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(super, H, g, V, &W), 0);
  const double expected[4] = {1.0, 0.0, 0.25, 0.49};
  for (int n = 0; n < 4; ++n) EXPECT_NEAR(W.re[n][1], expected[n], 1e-15) << n;
}

TEST(UnfoldingCharacters, BandsWithCharactersAlongAPath) {
  TightBindingDef super = UnfoldingSuperCell(UnfoldingModel(CreateOneBandChainLaticeTightBindingDef), 3, 1, 1);
  const BandstructurePathType path = MakeBandstructurePath({{10, 'G', {0, 0, 0}}, {1, 'X', {kLatticeTestPi, 0, 0}}});
  MatrixType bands, plain;
  MatrixType characters[3];
  ASSERT_EQ(TightBindingBANDSCharacter(super, path, &bands, 3, characters, EigenFunctionToCharactersOnsiteEnergy), 0);
  ASSERT_EQ(TightBindingBANDS(super, path, &plain), 0);
  ASSERT_EQ(bands.Ni, 11);
  ASSERT_EQ(bands.Nj, 3);
  for (int r = 0; r < 11; ++r)
    for (int n = 0; n < 3; ++n) {
      // Asking for characters must not change the energies at all, so the two tables are compared
      // exactly.
      EXPECT_EQ(bands.re[r][n], plain.re[r][n]);
      EXPECT_NEAR(characters[0].re[r][n], 1.0 / 3, 1e-15);
      EXPECT_EQ(characters[1].re[r][n], 0.0);
      EXPECT_NEAR(characters[2].re[r][n], 1.0 / 3, 1e-14);
    }
  MatrixType more[4];
  MatrixType b2;
  testing::internal::CaptureStdout();
  // Asking for 4 tables where the callback makes 3 is refused, and the band table b2 stays empty.
  EXPECT_EQ(TightBindingBANDSCharacter(super, path, &b2, 4, more, EigenFunctionToCharactersOnsiteEnergy), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error in TightBindingBANDSCharacter: the callbacks make 3 characters, 4 asked for\n");
  EXPECT_EQ(b2.Ni, 0);
}
