// Band and character maps: where an energy falls, the weight and centroid of its line, the
// neighbouring k-points and the guide lines of the unfolding programs' windows.
#include "programs/unfolding/band_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

MatrixType BandMapTestMatrix(int rows, int cols, const std::vector<double>& v) {
  MatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  EXPECT_EQ(InitMatrix(&M), 0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) M.re[i][j] = v[static_cast<size_t>(i * cols + j)];
  return M;
}

double BandMapRowSum(const MatrixType& M, int r) {
  double s = 0;
  for (int j = 0; j < M.Nj; ++j) s += M.re[r][j];
  return s;
}

}  // namespace

TEST(UnfoldingBandMaps, EnergyZeroOnTheChainWindow) {
  MatrixType bands = BandMapTestMatrix(1, 1, {0.0});
  MatrixType map;
  ASSERT_EQ(TightBindingBANDSToMatrix(-2.1, 3.1, 500, bands, &map), 0);
  ASSERT_EQ(map.Ni, 1);
  ASSERT_EQ(map.Nj, 501);
  const double x = 501 * 2.1 / 5.2;
  EXPECT_DOUBLE_EQ(map.re[0][202], 1.0);
  EXPECT_NEAR(map.re[0][201], 1.0 - (x - 202), 1e-12);
  EXPECT_NEAR(map.re[0][203], x - 202, 1e-12);
  EXPECT_NEAR(BandMapRowSum(map, 0), 2.0, 1e-13);
}

TEST(UnfoldingBandMaps, LineWeightAndCentroidGiveTheEnergyBack) {
  // A band well inside the window draws weight 2a, centred (in column centres) on its energy.
  const double Emin = -1.532, Emax = 0.782;
  const int NE = 1157;
  for (double E : {-1.2345, -0.5, 0.0, 0.33333, 0.7}) {
    MatrixType bands = BandMapTestMatrix(1, 1, {E});
    MatrixType character = BandMapTestMatrix(1, 1, {0.375});
    MatrixType map;
    ASSERT_EQ(TightBindingBANDSCharacterToMatrix(Emin, Emax, NE, bands, character, &map), 0);
    double w = 0, m = 0;
    for (int j = 0; j < map.Nj; ++j) {
      w += map.re[0][j];
      m += map.re[0][j] * (Emin + (j + 0.5) * (Emax - Emin) / (NE + 1));
    }
    EXPECT_NEAR(w, 0.75, 1e-13) << E;
    EXPECT_NEAR(m / w, E, 1e-12) << E;
  }
}

TEST(UnfoldingBandMaps, WindowEdges) {
  struct Case {
    double E;
    std::vector<std::pair<int, double>> columns;  // the only non-zero columns
  };
  const double Emin = 0.0, Emax = 10.0;  // NE = 9: ten columns of width 1
  const Case cases[] = {
      {0.0, {{0, 1.0}}},         // at Emin: column 0 in full, its right neighbour 0
      {-0.25, {{0, 0.75}}},      // h = -1: only a*f in column 0
      {10.0, {{9, 1.0}}},        // at Emax: h = NE + 1, the part 1 - f = 1 in column NE
      {-1.5, {}},                // two columns outside: nothing
      {11.5, {}},
      {NAN, {}},
  };
  for (const Case& c : cases) {
    MatrixType bands = BandMapTestMatrix(1, 1, {c.E});
    MatrixType map;
    ASSERT_EQ(TightBindingBANDSToMatrix(Emin, Emax, 9, bands, &map), 0);
    std::vector<double> expected(10, 0.0);
    for (auto [j, v] : c.columns) expected[static_cast<size_t>(j)] = v;
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(map.re[0][j], expected[static_cast<size_t>(j)], 1e-14) << c.E << " " << j;
  }
}

TEST(UnfoldingBandMaps, NeighbouringKPointsAtHalfWeightFromTheirOwnRow) {
  // Three k-points, one band; character weights 1, 2, 4. Row 1 holds its own band at weight 2 and
  // those of rows 0 and 2 at half their own weights.
  MatrixType bands = BandMapTestMatrix(3, 1, {1.5, 4.5, 7.5});
  MatrixType character = BandMapTestMatrix(3, 1, {1.0, 2.0, 4.0});
  MatrixType map;
  ASSERT_EQ(TightBindingBANDSCharacterToMatrix(0.0, 10.0, 9, bands, character, &map), 0);
  const std::vector<std::vector<double>> expected = {
      {0.5, 1, 0.5, 0.5, 1, 0.5, 0, 0, 0, 0},  // own band (weight 1) and row 1's at 0.5 * 2
      {0.25, 0.5, 0.25, 1, 2, 1, 1, 2, 1, 0},
      {0, 0, 0, 0.5, 1, 0.5, 2, 4, 2, 0}};
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(map.re[r][j], expected[r][j], 1e-14) << r << " " << j;

  MatrixType wrong = BandMapTestMatrix(2, 1, {1.0, 1.0});
  MatrixType refused;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TightBindingBANDSCharacterToMatrix(0.0, 10.0, 9, bands, wrong, &refused), 1);
  EXPECT_EQ(TightBindingBANDSToMatrix(0.0, 10.0, -1, bands, &refused), 1);
  testing::internal::GetCapturedStdout();
}

TEST(UnfoldingBandMaps, GuideLineColumnsOfTheProgramWindows) {
  struct Case {
    double Emin, Emax;
    int columns;
    std::vector<double> energies;
    std::vector<int> expected;
  };
  std::vector<double> square;
  for (int k = 0; k < 10; ++k) square.push_back(-1.5 + 0.25 * k);
  const Case cases[] = {
      {-2.1, 3.1, 501, {-2, -1, 0, 1, 2, 3}, {9, 105, 201, 298, 394, 490}},
      {-4.2, 6.2, 514, {-4, -2, 0, 2, 4, 6}, {9, 108, 207, 305, 404, 503}},
      {-6.3, 9.3, 517, {-6, -3, 0, 3, 6, 9}, {9, 109, 208, 307, 406, 506}},
      {-2.3, 5.3, 501, {-2, -1, 0, 1, 2, 3, 4, 5}, {19, 85, 151, 217, 282, 348, 414, 480}},
      {-1.532, 0.782, 1158, square, {16, 141, 266, 391, 516, 641, 766, 890, 1015, 1141}},
  };
  const BandstructurePathType none;
  for (const Case& c : cases) {
    MatrixType map;
    map.Ni = 1;
    map.Nj = c.columns;
    ASSERT_EQ(InitMatrix(&map), 0);
    TightBindingAddAxesToMatrix(c.Emin, c.Emax, static_cast<int>(c.energies.size()), c.energies.data(), none, &map);
    std::vector<int> drawn;
    for (int j = 0; j < map.Nj; ++j)
      if (map.re[0][j] != 0.0) {
        EXPECT_EQ(map.re[0][j], 0.5);
        drawn.push_back(j);
      }
    EXPECT_EQ(drawn, c.expected) << c.Emin;
  }
}

TEST(UnfoldingBandMaps, GuideLinesOutsideTheMapAreReportedAndSkipped) {
  MatrixType map;
  map.Ni = 4;
  map.Nj = 10;
  ASSERT_EQ(InitMatrix(&map), 0);
  // Rows 0 and 3 are drawn, the last point (count 0) would sit on row 4, one past the map.
  const BandstructurePathType path = MakeBandstructurePath({{3, 'G', {0, 0, 0}}, {1, 'X', {1, 0, 0}}, {0, 'M', {}}});
  const double lines[] = {-0.5, -2.0, 11.2, 9.99};
  testing::internal::CaptureStdout();
  EXPECT_EQ(TightBindingAddAxesToMatrix(0.0, 10.0, 4, lines, path, &map), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Value outside range i=4 iPoint=2\n"
            "Value outside range j=-1 jE=1 Elines[jE]=-2.000000000000000E+00\n"
            "Value outside range j=10 jE=2 Elines[jE]= 1.120000000000000E+01\n");
  // -0.5 truncates toward zero into column 0; 9.99 falls on column 8.
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 10; ++j) {
      const double expected = ((r == 0 || r == 3) ? 0.5 : 0.0) + ((j == 0 || j == 8) ? 0.5 : 0.0);
      EXPECT_EQ(map.re[r][j], expected) << r << " " << j;
    }
}
