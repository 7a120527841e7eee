// Integration weights, dual functions, multipole kernels and Transpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "atomic/relativistic/continuum_kernels.h"
#include "atomic/radial/dual_functions.h"

namespace {
// Runs the action with stdout captured and returns what it printed. Captures cannot be nested, so
// the action must not start one itself.
std::string DualCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

// The three forms of CreateWeights must agree. The weights add up to the last grid point, the
// integral of 1 from 0 to there: for 0.5h, 1.5h, 2.5h they are h + 1.5h + 0 = 2.5h. In these cases
// the last point has weight 0.
TEST(DualWeights, ClosedFormsOfSmallGrids) {
  const double h = 0.3;
  struct Case {
    std::vector<double> grid;
    std::vector<double> weights;
  };
  const std::vector<Case> cases = {
      {{h, 2 * h, 3 * h, 4 * h}, {2 * h, 0, 2 * h, 0}},
      {{0.5 * h, 1.5 * h, 2.5 * h}, {h, 1.5 * h, 0}},
      {{1.0, 3.0}, {3.0, 0.0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> w = CreateWeights(c.grid);
    ASSERT_EQ(w.size(), c.grid.size());
    double sum = 0.0;
    for (size_t j = 0; j < w.size(); ++j) {
      EXPECT_NEAR(w[j], c.weights[j], 1e-15);
      sum += w[j];
    }
    EXPECT_NEAR(sum, c.grid.back(), 1e-14);

    // The forms that take n return 2n weights, the second half repeating the first, so that one
    // list serves both components of a two-component function. The pointer form hands its array to
    // the caller in a unique_ptr.
    const unsigned n = static_cast<unsigned>(c.grid.size());
    const std::vector<double> w2 = CreateWeights(n, c.grid);
    const std::unique_ptr<double[]> wa = CreateWeights(n, c.grid.data());
    ASSERT_EQ(w2.size(), 2 * c.grid.size());
    ASSERT_TRUE(wa);
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(w2[j], w[j]);
      EXPECT_EQ(w2[n + j], w[j]);
      EXPECT_EQ(wa[j], w[j]);
      EXPECT_EQ(wa[n + j], w[j]);
    }
  }
}

// The grid grows by a factor e^0.1 per step and starts at 0.01, not 0. The sum must still equal
// the last point, about 3.65, so the stretch from 0 to the first point is included.
TEST(DualWeights, RuleIntegratesAConstantOnAnyGrid) {
  std::vector<double> grid;
  for (int j = 0; j < 60; ++j) grid.push_back(0.01 * std::exp(0.1 * j));
  double sum = 0.0;
  for (double w : CreateWeights(grid)) sum += w;
  EXPECT_NEAR(sum, grid.back(), 1e-12 * grid.back());
}

TEST(DualWeights, DualsAndTheirOverlaps) {
  const std::vector<double> grid = {0.5, 1.5, 2.5};
  // These are six weights, 1, 1.5, 0 and the same again.
  const std::vector<double> w = CreateWeights(3, grid);
  std::string said = DualCaptured([&] {
    // Three values against six weights: the mismatch is reported, yet the products are still
    // returned: 1*1, 2*1.5, 3*0. An ASSERT inside the lambda leaves only the lambda, so the output
    // check below still runs.
    const std::vector<double> d = Dual({1.0, 2.0, 3.0}, w);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_DOUBLE_EQ(d[0], 1.0);
    EXPECT_DOUBLE_EQ(d[1], 3.0);
    EXPECT_DOUBLE_EQ(d[2], 0.0);
  });
  EXPECT_EQ(said, "error in Dual: 3 = size(f) != size(w) = 6");
  said = DualCaptured([&] {
    // The result keeps the length of f. Elements 6 and 7 have no weight and become 0.
    const std::vector<double> d = Dual({1, 1, 1, 1, 1, 1, 1, 1}, w);
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(d[6], 0.0);
    EXPECT_EQ(d[7], 0.0);
  });
  EXPECT_EQ(said, "error in Dual: 8 = size(f) != size(w) = 6");

  // Two-component overlap: <a|b> = sum of w (P_a P_b + Q_a Q_b).
  const std::vector<std::vector<double>> F = {{1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}};
  // The stale entry shows that the output list is replaced, not appended to.
  std::vector<std::vector<double>> duals = {{42.0}};
  said = DualCaptured([&] { CreateDualFunctions(F, grid, duals, true); });
  EXPECT_EQ(said, "");
  ASSERT_EQ(duals.size(), 2u);
  double overlap = 0.0;
  for (size_t i = 0; i < 6; ++i) overlap += duals[0][i] * F[1][i];
  // F[1] is all ones, so the overlap is the sum of the first dual: 1 + 3 from P, 4 + 7.5 from Q,
  // 15.5 in all. The third point of each component has weight 0.
  EXPECT_DOUBLE_EQ(overlap, (1 * 1 + 2 * 1.5) + (4 * 1 + 5 * 1.5));
  // Without the second component only three weights apply: 2*1, 4*1.5, 6*0. The list also shrinks
  // from two duals to one.
  CreateDualFunctions({{2, 4, 6}}, grid, duals, false);
  ASSERT_EQ(duals.size(), 1u);
  EXPECT_EQ(duals[0], (std::vector<double>{2, 6, 0}));
  CreateDualFunctions({}, grid, duals, true);
  EXPECT_TRUE(duals.empty());
}

TEST(ContinuumKernels, BlocksOfASmallGrid) {
  const std::vector<double> grid = {0, 1, 2};
  // kmax = 1 gives two kernels, k = 0 and 1. For radii 1 and 2 the entry is 1/2 at k = 0 and 1/4
  // at k = 1. Entries at radius 0 are set to 0, even where the formula for k = 0 would give 1.
  const std::vector<std::vector<double>> kernels = CreateAllKernels(1, 3, grid);
  ASSERT_EQ(kernels.size(), 2u);
  const double block0[3][3] = {{0, 0, 0}, {0, 1, 0.5}, {0, 0.5, 0.5}};
  const double block1[3][3] = {{0, 0, 0}, {0, 1, 0.25}, {0, 0.25, 0.5}};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(kernels[k].size(), 36u);
    // Each kernel is a 6 by 6 row-major table of four 3 by 3 blocks, and all four hold the same
    // values. Passing false, as below, keeps a single block of 9.
    for (int bi = 0; bi < 2; ++bi)
      for (int bj = 0; bj < 2; ++bj)
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(kernels[k][(bi * 3 + i) * 6 + bj * 3 + j], k == 0 ? block0[i][j] : block1[i][j]);
  }
  const std::vector<std::vector<double>> single = CreateAllKernels(1, 3, grid, false);
  ASSERT_EQ(single.size(), 2u);
  ASSERT_EQ(single[1].size(), 9u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(single[1][i * 3 + j], block1[i][j]);
  std::vector<std::vector<double>> refused;
  // Asking for more points than the grid has prints a message and returns an empty list.
  EXPECT_EQ(DualCaptured([&] { refused = CreateAllKernels(0, 4, grid); }),
            "error in CreateAllKernels: the grid has 3 points, 4 needed\n");
  EXPECT_TRUE(refused.empty());
}

TEST(ContinuumKernels, ArrayFormHoldsTheVectorFormsKernels) {
  // A graded grid: entry (i, j) of order k is r<^k / r>^(k+1) in all four blocks, 0 in row and
  // column 0 of each block.
  std::vector<double> grid;
  for (int i = 0; i < 7; ++i) grid.push_back(0.05 * i * (1 + 0.3 * i));
  const unsigned n = unsigned(grid.size()), kmax = 3;
  const std::vector<std::vector<double>> vectors = CreateAllKernels(kmax, n, grid);
  // The caller owns these kmax + 1 arrays and must release them through FreeAllKernels with the
  // same kmax.
  double** arrays = CreateAllKernels(kmax, n, grid.data());
  ASSERT_NE(arrays, nullptr);
  ASSERT_EQ(vectors.size(), kmax + 1);
  for (unsigned k = 0; k <= kmax; ++k) {
    ASSERT_EQ(vectors[k].size(), 4u * n * n);
    for (unsigned a = 0; a < 2 * n; ++a)
      for (unsigned b = 0; b < 2 * n; ++b) {
        const unsigned i = a % n, j = b % n;
        const double expected = i == 0 || j == 0 ? 0.0
                                : i <= j         ? std::pow(grid[i], k) / std::pow(grid[j], k + 1)
                                                 : std::pow(grid[j], k) / std::pow(grid[i], k + 1);
        EXPECT_EQ(arrays[k][a * 2 * n + b], vectors[k][a * 2 * n + b]);
        // The tolerance is relative, so where the expected value is 0 it is 0 too and the entry
        // must be exactly 0.
        EXPECT_NEAR(arrays[k][a * 2 * n + b], expected, 1e-13 * std::fabs(expected)) << k << " " << a << " " << b;
      }
  }
  FreeAllKernels(arrays, kmax);
  // A null pointer is accepted whatever kmax is given.
  FreeAllKernels(nullptr, 5);
  // One point: kernels of 4 zeros.
  const double origin = 0;
  double** tiny = CreateAllKernels(0, 1, &origin);
  ASSERT_NE(tiny, nullptr);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(tiny[0][e], 0.0);
  FreeAllKernels(tiny, 0);
}

// Returns 0 and fills out, or returns 1 and empties it when the rows differ in length. The ragged
// case follows a successful one, so out holds old data that must be cleared. An empty table counts
// as success.
TEST(ContinuumKernels, TransposeOfTables) {
  std::vector<std::vector<double>> out;
  EXPECT_EQ(Transpose({{1, 2, 3}, {4, 5, 6}}, out), 0);
  EXPECT_EQ(out, (std::vector<std::vector<double>>{{1, 4}, {2, 5}, {3, 6}}));
  EXPECT_EQ(Transpose({{7}}, out), 0);
  EXPECT_EQ(out, (std::vector<std::vector<double>>{{7}}));
  EXPECT_EQ(Transpose({{1, 2}, {3}}, out), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Transpose({}, out), 0);
  EXPECT_TRUE(out.empty());
}
