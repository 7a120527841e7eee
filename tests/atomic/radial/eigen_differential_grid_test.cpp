// Eigen-differentials tabulated on a grid for a ladder of energy intervals, and their energies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "atomic/radial/atomic_solver_services.h"
#include "atomic/radial/eigen_differentials.h"

TEST(EigenDifferentialGrid, EnergiesOfTheLadder) {
  // Energies 0 to 0.5 span k = 0 to 1, and the mean of k^2/2 there is 1/6. The average is taken
  // over k, not energy, which would give 0.25.
  const auto one = CreateEigenDifferentialEnergies(1, 0.0, 0.5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0][0], 1.0 / 6.0);
  const auto three = CreateEigenDifferentialEnergies(3, 0.25, 0.5);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      if (i != j) {
        EXPECT_EQ(three[i][j], 0.0);
        continue;
      }
      // The mean of k^2/2 over [k_i, k_(i+1)].
      const double a = std::sqrt(2 * (0.25 + 0.5 * i)), b = std::sqrt(2 * (0.25 + 0.5 * (i + 1)));
      EXPECT_NEAR(three[i][i], (b * b * b - a * a * a) / (3 * (b - a)) / 2, 1e-14);
    }
  EXPECT_TRUE(CreateEigenDifferentialEnergies(0, 0, 1).empty());
}

TEST(EigenDifferentialGrid, TabulatedComponents) {
  const std::vector<double> grid = {0.5, 1.0, 2.0};
  // The ladder starts at energy 0.125 with steps of 0.375. With k = sqrt(2E) the first interval
  // runs from sqrt(0.25) = 0.5 to sqrt(1) = 1.
  const auto ladder = CreateEigenDiffsOnGrid(grid, -1, 0.125, 0.375, 2);
  ASSERT_EQ(ladder.size(), 2u);
  // Interval 0 spans k = 0.5 .. 1.
  const std::vector<double> first = GetEigenDiffOnGrid(grid, -1, 0.5, 1.0);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(ladder[0], first);
  for (size_t i = 0; i < grid.size(); ++i) {
    // The table holds r times G for all grid points, followed by r times F, so F begins at index
    // 3.
    EXPECT_DOUBLE_EQ(first[i], grid[i] * EvaluateEigendifferential(WaveFunFreeParticleG, grid[i], -1, 0.5, 1.0, 4));
    EXPECT_DOUBLE_EQ(first[3 + i], grid[i] * EvaluateEigendifferential(WaveFunFreeParticleF, grid[i], -1, 0.5, 1.0, 4));
  }
  EXPECT_NEAR(first[2], 0.539616540, 1e-8);
  EXPECT_NEAR(first[5], -9.63407e-4, 1e-9);
  // dE = 0: empty intervals, undefined packets.
  const auto empty = CreateEigenDiffsOnGrid(grid, -1, 0.5, 0.0, 1);
  EXPECT_TRUE(std::isnan(empty[0][0]));
}

TEST(EigenDifferentialGrid, CheckedTridiagonalSolve) {
  std::vector<double> x;
  size_t row = 99;
  // The arguments are the diagonal, with the two shorter off-diagonals around it, and the
  // right-hand side. Ones solve this system: 4 + 1 = 5, 1 + 4 + 1 = 6.
  EXPECT_EQ(ThomasAlgorithmChecked({1, 1}, {4, 4, 4}, {1, 1}, {5, 6, 5}, x, row), 0);
  ASSERT_EQ(x.size(), 3u);
  for (double v : x) EXPECT_NEAR(v, 1.0, 1e-15);
  EXPECT_EQ(ThomasAlgorithmChecked({}, {2}, {}, {3}, x, row), 0);
  EXPECT_EQ(x, std::vector<double>{1.5});
  // Elimination leaves 1 - 1*1 = 0 as the pivot of row 1. The matrix itself is regular
  // (determinant -1), but without row exchanges the solve stops, reports the row and empties x.
  EXPECT_EQ(ThomasAlgorithmChecked({1, 1}, {1, 1, 4}, {1, 1}, {1, 1, 1}, x, row), 1);
  EXPECT_EQ(row, 1u);
  EXPECT_TRUE(x.empty());
  // The routine of the splines is unchanged: the same solution.
  std::vector<double> y;
  // The two off-diagonals differ, so mixing them up in one routine would show.
  ThomasAlgorithm({0.5, -1}, {3, 2, 5}, {-1, 0.25}, {1, 4, 2}, y);
  EXPECT_EQ(ThomasAlgorithmChecked({0.5, -1}, {3, 2, 5}, {-1, 0.25}, {1, 4, 2}, x, row), 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(x[i], y[i], 1e-15);
}
