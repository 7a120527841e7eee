// Cell positions and k-vectors of super cells from their vectors.
#include "lattice/super_cell_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The test walks cells and k by the index that DeriveSuperCellGeometry gives each cell, so both
// lists must be in its order: first component slowest, as in (0,0,0), (0,1,0), (1,0,0), (1,1,0).
struct SuperCellCase {
  int S[3][3];
  std::vector<std::vector<int>> cells;
  std::vector<std::vector<double>> k;  // in units of pi
};

TEST(SuperCellGeometry, PositionsAndKVectors) {
  const SuperCellCase cases[] = {
      {{{2, 0, 0}, {0, 2, 0}, {0, 0, 1}},
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}},
      {{{1, 1, 0}, {1, -1, 0}, {0, 0, 1}}, {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 1, 0}}},
  };
  const double pi = std::acos(-1.0);
  for (const SuperCellCase& c : cases) {
    auto S = std::make_unique<CrystalStructureSuperCellType>();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S->SuperCell[i][j] = c.S[i][j];
    ASSERT_EQ(DeriveSuperCellGeometry(S.get(), "test"), 0);
    // The loops below index CellPos and kVector up to the expected count, so a differing count has
    // to end the test here.
    ASSERT_EQ(S->NCell, c.cells.size());
    for (size_t t = 0; t < c.cells.size(); ++t)
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(S->CellPos[t][i], c.cells[t][size_t(i)]) << t;
        EXPECT_NEAR(S->kVector[t][i], pi * c.k[t][size_t(i)], 1e-15) << t;
      }
    // Every phase R_t . k_i of a super-lattice vector n S is a multiple of 2 pi.
    for (size_t t = 0; t < S->NCell; ++t)
      for (int r = 0; r < 3; ++r) {
        double phase = 0.0;
        for (int i = 0; i < 3; ++i) phase += c.S[r][i] * S->kVector[t][i];
        // With the rows (1,1,0) and (1,-1,0) and k = (pi, pi, 0), the phases are 2 pi and 0.
        // std::remainder rounds to the nearest multiple, so a sum slightly below 2 pi gives a tiny
        // negative number, not one close to 2 pi.
        EXPECT_NEAR(std::remainder(phase, 2 * pi), 0.0, 1e-12);
      }
  }
}

TEST(SuperCellGeometry, OddShapeCountsItsCells) {
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  // Expanded along the first row: 2 * (3*2 - 1*1) - 1 * (-1*2 - 1*0) = 10 + 2 = 12.
  const int M[3][3] = {{2, 1, 0}, {-1, 3, 1}, {0, 1, 2}};  // det 12
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S->SuperCell[i][j] = M[i][j];
  ASSERT_EQ(DeriveSuperCellGeometry(S.get(), "test"), 0);
  EXPECT_EQ(S->NCell, 12u);
}

TEST(SuperCellGeometry, RefusesSingularAndOversizedCells) {
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  const int singular[3][3] = {{1, 2, 0}, {2, 4, 0}, {0, 0, 1}};
  const int huge[3][3] = {{5001, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The first matrix has determinant 1*4 - 2*2 = 0, the second asks for 5001 cells. Both go
  // through one structure, and NCell must read 0 after either refusal.
  for (const auto* M : {singular, huge}) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S->SuperCell[i][j] = M[i][j];
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeriveSuperCellGeometry(S.get(), "test"), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in test"), std::string::npos);
    EXPECT_EQ(S->NCell, 0u);
  }
}

}  // namespace
