// The general super-cell model against the box super cell of the unfolding programs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lattice/super_cell_files.h"
#include "lattice/super_cell_geometry.h"
#include "programs/unfolding/one_band_lattices.h"

namespace {

// Values are compared exactly, without a tolerance, so both builders must arrive at the same
// doubles. The sizes are asserted first because the loops index b with the sizes of a. A failed
// ASSERT leaves just this helper, and the calling loop goes on with the next hopping. h is the
// hopping's index, printed with a failure.
void ExpectSameMatrix(const MatrixType& a, const MatrixType& b, int h) {
  ASSERT_EQ(a.Ni, b.Ni) << h;
  ASSERT_EQ(a.Nj, b.Nj) << h;
  ASSERT_EQ(a.complex, b.complex) << h;
  for (int i = 0; i < a.Ni; ++i)
    for (int j = 0; j < a.Nj; ++j) {
      EXPECT_EQ(a.re[i][j], b.re[i][j]) << h;
      if (a.complex) {
        EXPECT_EQ(a.im[i][j], b.im[i][j]) << h;
      }
    }
}

TEST(UnfoldingGeneralSuperCell, DiagonalSuperCellIsTheBoxSuperCell) {
  TightBindingDef unit;
  ASSERT_EQ(CreateOneBandSquareLaticeTightBindingDef(&unit), 0);
  // A longer atom name shows the same cut of names in both builders.
  std::snprintf(unit.Crystal.Atom[0].Name, kAtomNameLength, "%s", "a_site_name_of_more_than_thirty_two_characters");
  const int n[3] = {3, 2, 1};
  TightBindingDef box;
  ASSERT_EQ(CreateTightBindingSquareSuperCell(unit, &box, n), 0);

  auto S = std::make_unique<CrystalStructureSuperCellType>();
  // Just the diagonal is written; the other entries must already be zero from make_unique for this
  // to be the 3 x 2 x 1 box.
  for (int i = 0; i < 3; ++i) S->SuperCell[i][i] = n[i];
  ASSERT_EQ(DeriveSuperCellGeometry(S.get(), "test"), 0);
  TightBindingDef general;
  ASSERT_EQ(CreateTightBindingSuperCell(unit, &general, *S), 0);

  EXPECT_STREQ(general.Name, box.Name);
  EXPECT_EQ(general.NOrbitals, box.NOrbitals);
  EXPECT_EQ(general.OrbitalIndex, box.OrbitalIndex);
  // memcmp compares bits, so even 0.0 against -0.0 would fail here.
  EXPECT_EQ(std::memcmp(general.Crystal.Cell, box.Crystal.Cell, sizeof box.Crystal.Cell), 0);
  EXPECT_EQ(general.Crystal.Units, box.Crystal.Units);
  ASSERT_EQ(general.NAtoms(), box.NAtoms());
  for (int a = 0; a < box.NAtoms(); ++a) {
    EXPECT_STREQ(general.Crystal.Atom[size_t(a)].Name, box.Crystal.Atom[size_t(a)].Name) << a;
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(general.Crystal.Atom[size_t(a)].Position[c], box.Crystal.Atom[size_t(a)].Position[c]) << a;
  }
  ASSERT_EQ(general.NHopping(), box.NHopping());
  // Hoppings are paired by index, so both builders must list them in the same order, not merely
  // hold the same set.
  for (int h = 0; h < box.NHopping(); ++h) {
    const TightBindingDefHopping& g = general.Hopping[size_t(h)];
    const TightBindingDefHopping& b = box.Hopping[size_t(h)];
    EXPECT_EQ(g.Atom1, b.Atom1) << h;
    EXPECT_EQ(g.Shell1, b.Shell1) << h;
    EXPECT_EQ(g.Atom2, b.Atom2) << h;
    EXPECT_EQ(g.Shell2, b.Shell2) << h;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g.Translation[c], b.Translation[c]) << h;
    ExpectSameMatrix(g.H, b.H, h);
  }
}

}  // namespace
