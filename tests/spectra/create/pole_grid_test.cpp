// Pole sums on explicit grids: residues from eigenvectors (real and complex storage), the
// dominant-pole selection, the broadened sums and their guards, the grid reader and the table
// form of grids.
#include "spectra/create/pole_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../host/script_fixture.h"
#include "host/script_error.h"
#include "spectra/create/pole_grid_script.h"

namespace {

CompactMatrixType PoleGridMatrix(unsigned rows, unsigned cols, std::vector<double> values) {
  CompactMatrixType U;
  U.Ni = rows;
  U.Nj = cols;
  U.data = std::move(values);
  return U;
}

CompactMatrixType PoleGridComplexCopy(const CompactMatrixType& R) {
  CompactMatrixType C = R;
  EXPECT_EQ(MakeCompactRealMatrixComplex(&C), 0);
  return C;
}

// A rotation by t: the eigenvectors of a 2 x 2 Hermitian matrix.
CompactMatrixType PoleGridRotation(double t) {
  return PoleGridMatrix(2, 2, {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)});
}

std::vector<mypoint> PoleGridPoints(double Emin, double dE, int n) {
  std::vector<mypoint> grid(n);
  for (int i = 0; i < n; ++i) grid[i].Energy = Emin + i * dE;
  return grid;
}

TEST(PoleGrid, ResolventOverloads) {
  const std::vector<double> poles = {-1.0, 0.5, 2.0}, residues = {0.25, 0.75};
  const Complex16 z = {0.3, 0.2};
  // Only the first residues.size() poles enter.
  Complex16 expected = 0.25 / (z - (-1.0)) + 0.75 / (z - 0.5);
  Complex16 G = Resolvent(z, poles, residues);
  EXPECT_NEAR(G.re, expected.re, 1e-15);
  EXPECT_NEAR(G.im, expected.im, 1e-15);
  // Fewer poles than residues: 0 after the message.
  testing::internal::CaptureStdout();
  G = Resolvent(z, {1.0}, residues);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in Resolvent: poles.size() = 1 < 2 = residues.size()\n");
  EXPECT_EQ(G.re, 0.0);
  EXPECT_EQ(G.im, 0.0);

  const std::vector<Complex16> sigma = {{0.1, -0.3}, {-0.2, -0.1}};
  expected = 0.25 / (z - (-1.0) - sigma[0]) + 0.75 / (z - 0.5 - sigma[1]);
  G = Resolvent(z, poles, residues, sigma);
  EXPECT_NEAR(G.re, expected.re, 1e-15);
  EXPECT_NEAR(G.im, expected.im, 1e-15);
  testing::internal::CaptureStdout();
  G = Resolvent(z, poles, residues, std::vector<Complex16>{{0.0, 0.0}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in Resolvent: poles.size() = 3 < 2 = residues.size() !+ 1 > selfenergy.size()\n");
  EXPECT_EQ(G.re, 0.0);

  // Per-pole grids: only Im of column col enters, and the real parts of that column become 0.
  std::vector<std::vector<mypoint>> grids(3, PoleGridPoints(0.0, 1.0, 2));
  for (auto& g : grids) g[1].Value = {5.0, -0.4};
  expected = 0.25 / (z - (-1.0) - Complex16{0.0, -0.4}) + 0.75 / (z - 0.5 - Complex16{0.0, -0.4});
  G = Resolvent(z, poles, residues, grids, 1);
  EXPECT_NEAR(G.re, expected.re, 1e-15);
  EXPECT_NEAR(G.im, expected.im, 1e-15);
  EXPECT_EQ(grids[0][1].Value.re, 0.0);
  EXPECT_EQ(grids[1][1].Value.re, 0.0);
  EXPECT_EQ(grids[2][1].Value.re, 5.0);  // beyond residues.size()
  EXPECT_EQ(grids[0][1].Value.im, -0.4);
  // A column beyond a grid is refused before anything is read or written.
  grids[1].resize(1);
  testing::internal::CaptureStdout();
  G = Resolvent(z, poles, residues, grids, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error in Resolvent: col = 1"), std::string::npos);
  EXPECT_EQ(G.re, 0.0);
  EXPECT_EQ(G.im, 0.0);
  // One grid per pole is required.
  grids.resize(2);
  testing::internal::CaptureStdout();
  Resolvent(z, poles, residues, grids, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in Resolvent: poles.size() = 3 < 2 = residues.size() !+ 2 = selfenergy.size()\n");
}

TEST(PoleGrid, ResiduesAndSelection) {
  EXPECT_EQ(GetNumberOfPolesBelowCutoff({-1.0, 0.0, 2.0, -5.0}, 1.0), 2u);  // stops at the first miss
  EXPECT_EQ(GetNumberOfPolesBelowCutoff({1.0, 2.0}, 1.0), 0u);

  // Residues of a rotation seen from v are the squared projections; they sum to |v|^2.
  const CompactMatrixType U = PoleGridRotation(0.3);
  const std::vector<double> v = {0.6, -0.8};
  std::vector<double> real, complex;
  CalculateResidues(v, &U, 2, real);
  ASSERT_EQ(real.size(), 2u);
  EXPECT_NEAR(real[0], std::pow(std::cos(0.3) * 0.6 - std::sin(0.3) * 0.8, 2), 1e-15);
  EXPECT_NEAR(real[0] + real[1], 1.0, 1e-15);
  // The same eigenvectors stored complex give the same residues (the components interfere).
  const CompactMatrixType C = PoleGridComplexCopy(U);
  CalculateResidues(v, &C, 2, complex);
  ASSERT_EQ(complex.size(), 2u);
  EXPECT_NEAR(complex[0], real[0], 1e-15);
  EXPECT_NEAR(complex[1], real[1], 1e-15);
  // A phase on an eigenvector changes no residue; complex components interfere through |.|^2.
  CompactMatrixType P = C;
  P.C(1, 0) = {0.0, -std::sin(0.3)};
  P.C(1, 1) = {0.0, std::cos(0.3)};
  CalculateResidues(v, &P, 2, complex);
  EXPECT_NEAR(complex[1], real[1], 1e-15);

  // v = (b, 0): b^2 U(j,0)^2 in both forms.
  CalculateResidues({2.0, 0.0}, &C, 1, complex);
  EXPECT_NEAR(complex[0], 4.0 * std::cos(0.3) * std::cos(0.3), 1e-15);
  CalculateResidues(v, &U, 0, real);
  EXPECT_TRUE(real.empty());
  // Too few rows: a message and the residues stay.
  real = {7.0};
  testing::internal::CaptureStdout();
  CalculateResidues(v, &U, 3, real);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in CalculateResidues: CompactMatrix has wrong dimensions: Ni = 2 Nj = 2\n v.size = 2\t "
            "Nresidues = 3\n");
  EXPECT_EQ(real, std::vector<double>{7.0});

  std::vector<double> P1 = {9.0}, R1 = {9.0};
  SelectDominantResiduesAndPoles({1, 2, 3, 4}, {0.5, 0.0, 0.2, 0.2}, 0.19, P1, R1);
  EXPECT_EQ(P1, (std::vector<double>{9.0, 1.0, 3.0, 4.0}));  // appended, in order
  P1.clear();
  R1.clear();
  SelectDominantResiduesAndPoles({1, 2, 3}, {0.5, 0.0, 0.2}, 0.0, P1, R1);
  EXPECT_EQ(R1, (std::vector<double>{0.5, 0.2}));  // threshold 0 drops zero residues
  P1.clear();
  SelectDominantResiduesAndPoles({1, 2, 3}, {0.5, 0.0, 0.2}, 0.2, P1, R1);
  EXPECT_EQ(P1, std::vector<double>{1.0});  // equal to the threshold is dropped
}

TEST(PoleGrid, BroadenedPoleSums) {
  const CompactMatrixType U = PoleGridRotation(0.7);
  const std::vector<double> poles = {-0.5, 0.8}, v = {1.0, 0.0};
  const double Gamma = 0.2, shift = 0.1;
  std::vector<mypoint> grid = PoleGridPoints(-2.0, 0.01, 401);
  CalcSpectrumFromPolesAdd(0.0, Gamma, shift, poles, v, &U, grid);
  const double r0 = std::cos(0.7) * std::cos(0.7), r1 = std::sin(0.7) * std::sin(0.7);
  double maxError = 0.0;
  for (const mypoint& p : grid) {
    const Complex16 z = {p.Energy - shift, Gamma / 2};
    const Complex16 G = r0 / (z - (-0.5)) + r1 / (z - 0.8);
    maxError = std::max(maxError, std::hypot(p.Value.re - G.re, p.Value.im - G.im));
    EXPECT_LT(p.Value.im, 0.0);
  }
  EXPECT_LT(maxError, 1e-13);
  // A second call adds; the stored-complex U gives the same values.
  std::vector<mypoint> twice = grid;
  const CompactMatrixType C = PoleGridComplexCopy(U);
  CalcSpectrumFromPolesAdd(0.0, Gamma, shift, poles, v, &C, twice);
  for (size_t i = 0; i < grid.size(); ++i) {
    EXPECT_NEAR(twice[i].Value.re, 2 * grid[i].Value.re, 1e-13 * (1 + std::fabs(grid[i].Value.re)));
    EXPECT_NEAR(twice[i].Value.im, 2 * grid[i].Value.im, 1e-13 * (1 + std::fabs(grid[i].Value.im)));
    EXPECT_EQ(twice[i].Energy, grid[i].Energy);
  }
  // The overwriting twin gives the single contribution again.
  PlotSpectrumFromPoles(0.0, Gamma, shift, poles, v, &C, twice);
  for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(twice[i].Value.im, grid[i].Value.im, 1e-13);

  // A pole at the last grid energy never contributes, whatever the shift.
  std::vector<mypoint> cut = PoleGridPoints(-2.0, 0.01, 281);
  cut.back().Energy = 0.8;
  CalcSpectrumFromPolesAdd(0.0, Gamma, -5.0, poles, v, &U, cut);
  for (const mypoint& p : cut) {
    const Complex16 G = r0 / (Complex16{p.Energy + 5.0, Gamma / 2} - (-0.5));
    EXPECT_NEAR(p.Value.re, G.re, 1e-13);
    EXPECT_NEAR(p.Value.im, G.im, 1e-13);
  }
  // An empty grid is left alone after the message.
  std::vector<mypoint> empty;
  testing::internal::CaptureStdout();
  CalcSpectrumFromPolesAdd(0.0, Gamma, shift, poles, v, &U, empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in CalcSpectrumFromPolesAdd: the energy grid holds no point\n");
  EXPECT_TRUE(empty.empty());
}

TEST(PoleGrid, SelfEnergyFormIndexesSelectedPoles) {
  // Identity eigenvectors and v = (0, 1, 1): pole 0 has residue 0 and is dropped, so the
  // self-energy list of each point is indexed by the surviving poles 1 and 2.
  const CompactMatrixType U = PoleGridMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  const std::vector<double> poles = {-1.0, 0.0, 1.0}, v = {0.0, 1.0, 1.0};
  std::vector<mypoint> grid = PoleGridPoints(-1.5, 0.5, 7);
  std::vector<std::vector<Complex16>> sigma(grid.size(), {{0.1, -0.2}, {-0.1, -0.3}});
  sigma[3] = {{0.0, 0.0}};  // too short for two selected poles
  testing::internal::CaptureStdout();
  PlotSpectrumFromPoles(0.0, 0.1, 0.0, poles, v, &U, grid, sigma);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in Resolvent: poles.size() = 2 < 2 = residues.size() !+ 1 > selfenergy.size()\n");
  // Poles below the last energy (1.5): all three; residues 0, 1, 1.
  for (size_t u = 0; u < grid.size(); ++u) {
    if (u == 3) {
      EXPECT_EQ(grid[u].Value.re, 0.0);
      EXPECT_EQ(grid[u].Value.im, 0.0);
      continue;
    }
    const Complex16 z = {grid[u].Energy, 0.05};
    const Complex16 G = 1.0 / (z - 0.0 - sigma[u][0]) + 1.0 / (z - 1.0 - sigma[u][1]);
    EXPECT_NEAR(grid[u].Value.re, G.re, 1e-14) << u;
    EXPECT_NEAR(grid[u].Value.im, G.im, 1e-14) << u;
  }
}

TEST(PoleGrid, ConvertAndPrint) {
  SpectraType t;
  t.NE = 2;
  t.Emin = 0;
  t.Emax = 1;
  t.dE = 0.5;
  SpectraType S;
  ASSERT_EQ(SpectrumAllocate(t, &S), 0);
  S.Gamma = 0.3;
  S.ZerothMoment = 1;
  std::vector<mypoint> grid = PoleGridPoints(0.0, 0.5, 3);
  for (int i = 0; i < 3; ++i) grid[i].Value = {double(i), -double(i) - 1};
  ConvertSpectrum(&S, grid);
  EXPECT_EQ(S.Re, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(S.Im, (std::vector<double>{-1, -2, -3}));
  EXPECT_TRUE(std::isnan(S.ZerothMoment));
  EXPECT_TRUE(std::isnan(S.FirstMoment));
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(S.ChainA[k]) && std::isnan(S.ChainB[k]));
  EXPECT_EQ(S.Gamma, 0.3);
  EXPECT_EQ(S.NE, 2);
  // A grid shorter than the spectrum copies nothing.
  grid.pop_back();
  grid[0].Value = {42, 42};
  testing::internal::CaptureStdout();
  ConvertSpectrum(&S, grid);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in ConvertSpectrum: the grid holds 2 points, the spectrum needs 3\n");
  EXPECT_EQ(S.Re[0], 0.0);

  testing::internal::CaptureStdout();
  PrintMySpectrum(grid);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Spectrum : \n0.000000000000E+00\t4.200000000000E+01\t4.200000000000E+01\n"
            "5.000000000000E-01\t1.000000000000E+00\t-2.000000000000E+00\n");
}

class PoleGridScript : public ScriptTest {};

int PoleGridReadGrid(lua_State* L) {
  int index = 1;
  std::vector<mypoint> grid = PoleGridPoints(5.0, 1.0, 2);
  InitializeSpectrum(L, index, grid);
  lua_settop(L, 0);
  lua_pushinteger(L, index);
  lua_push(L, grid);
  return 2;
}

TEST_F(PoleGridScript, InitializeSpectrumAndGridTables) {
  lua_pushcfunction(L, korvan::LuaProtected<PoleGridReadGrid>);
  lua_setglobal(L, "ReadGrid");
  // Counts, energies (i*dE + Emin), zero complex values and the advanced index.
  EXPECT_EQ(Run(R"(
    local function same(a, b) assert(math.abs(a - b) < 1e-15, a .. " ~= " .. b) end
    local k, g = ReadGrid(0, 1, 0.25)
    assert(k == 4 and #g == 5)
    for i = 1, 5 do same(g[i][1], (i - 1) * 0.25) end
    assert(Complex.Re(g[3][2]) == 0 and Complex.Im(g[3][2]) == 0 and type(g[3][2]) == "userdata")
    k, g = ReadGrid(0, 1, 0.3)
    assert(#g == 4); same(g[4][1], 0.9)
    k, g = ReadGrid(2, 2, 0.1)
    assert(#g == 1 and g[1][1] == 2)
  )"),
            "");
  const struct {
    const char* arguments;
    const char* fault;
  } faults[] = {
      {"0, 1, 0", "the step dE must not be 0"},
      {"1, 0, 0.1", "Emax must not lie below Emin"},
      {"1, 0.95, 0.1", "Emax must not lie below Emin"},
      {"0, 1, -0.1", "the grid holds no point"},
      {"0, 1/0, 1", "is not a finite number"},
      {"0, 0/0, 1", "Emax must not lie below Emin"},
      {"0, 1, 1e-10", "more than 4294967295 points"},
  };
  for (const auto& f : faults) {
    const std::string error = Run(std::string("ReadGrid(") + f.arguments + ")");
    EXPECT_NE(error.find("Error in ReadGrid: "), std::string::npos) << f.arguments << ": " << error;
    EXPECT_NE(error.find(f.fault), std::string::npos) << f.arguments << ": " << error;
  }
  EXPECT_NE(Run("ReadGrid(0, 'x', 1)").find("number expected"), std::string::npos);
}

}  // namespace
