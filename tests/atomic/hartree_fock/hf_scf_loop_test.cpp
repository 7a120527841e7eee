// The self-consistent field loop: published Hartree-Fock energies of closed- and open-shell atoms,
// hydrogen exactly, Koopmans orbital energies, the virial theorem, DIIS with one history entry and
// the refusal of settings the arrays cannot hold.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/hf_atoms.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/radial/bspline_toolkit.h"
#include "host/request_size.h"
#include "../../host/allocation_failures.h"

namespace {

struct HfRun {
  HartreeFock::SCResult result;
  HartreeFock::MatrixSet energies, coefficients;
  std::vector<double> knots;
  unsigned N = 0;
};

HfRun RunAtom(const std::string& symbol, double precision, double gridR = 0.0) {
  int Z = 0, electrons = 0;
  HartreeFock::ShellList closed, open;
  double a = 0, b = 0, f = 0.5;
  EXPECT_TRUE(HartreeFock::InitializeAtom(symbol, Z, electrons, closed, open, a, b, f));
  HfRun run;
  BSpline::GenerateFisherGrid(3, 0.375, gridR > 0 ? gridR : 15.0 * Z, Z, 7, run.knots);
  run.N = static_cast<unsigned>(run.knots.size() - 10);
  const unsigned lMax = electrons < 5 ? 0 : 1;
  run.energies.assign(lMax + 1, {});
  run.coefficients.assign(lMax + 1, {});
  testing::internal::CaptureStdout();
  run.result = HartreeFock::SCScheme(run.knots, 7, Z, electrons, closed, open, 100, 5, precision, run.energies,
                                     run.coefficients, a, b, f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Hartree-Fock Converged to precision of"), std::string::npos) << symbol << "\n" << out;
  return run;
}

}  // namespace

TEST(HfScfLoop, PublishedEnergiesOfLightAtoms) {
  struct Case {
    const char* symbol;
    double energy, tolerance;
  };
  // Li feels the 15-bohr box through its diffuse 2s. B and F are open p shells far from half
  // filling, where a virtual orbital could sink below the open one. (Be within 1e-5, N and Ne
  // within 1e-6 as well; Ne is checked by the virial test.)
  const Case cases[] = {{"He", -2.8616800, 1e-6}, {"Li", -7.4327269, 2e-5}, {"B", -24.5290607, 1e-6},
                        {"F", -99.4093493, 1e-6}};
  for (const Case& c : cases) {
    const HfRun run = RunAtom(c.symbol, 1e-10);
    EXPECT_TRUE(run.result.converged) << c.symbol;
    EXPECT_NEAR(run.result.energy, c.energy, c.tolerance) << c.symbol;
    EXPECT_LE(run.result.iterations, 40u) << c.symbol;
    if (std::string(c.symbol) == "B") {
      EXPECT_NEAR(run.energies[0][1], -0.4947, 1e-4);
      EXPECT_NEAR(run.energies[1][0], -0.3099, 1e-4);
    }
    if (std::string(c.symbol) == "Li") {
      EXPECT_NEAR(run.energies[0][1], -0.1963, 1e-4);
    }
  }
}

// The wall of the 15-bohr box: what it costs the diffuse outer s shells, and the limit the widened
// box reaches. Reference energies are the published Hartree-Fock limits (ground terms, which for
// these closed shells and single s electrons are also the configuration averages); the orbital
// energies are those of runs on the default grid widened to 1e-12 of the total energy.
namespace {

struct BoxRun {
  HartreeFock::SCResult result;
  HartreeFock::MatrixSet energies, coefficients;
  std::vector<double> knots;
  std::string out;
};

BoxRun RunInBox(const std::string& symbol, double hMax, bool widen, double precision = 1e-10) {
  int Z = 0, electrons = 0;
  HartreeFock::ShellList closed, open;
  double a = 0, b = 0, f = 0.5;
  EXPECT_TRUE(HartreeFock::InitializeAtom(symbol, Z, electrons, closed, open, a, b, f));
  BoxRun run;
  const HartreeFock::FisherGridSettings grid{3, hMax, 15.0 * Z, static_cast<double>(Z)};
  BSpline::GenerateFisherGrid(grid.m, grid.hMax, grid.R, grid.scale, 7, run.knots);
  // d functions are not occupied up to Ca and leave the energies alone.
  const unsigned lMax = electrons < 5 ? 0 : 1;
  run.energies.assign(lMax + 1, {});
  run.coefficients.assign(lMax + 1, {});
  testing::internal::CaptureStdout();
  run.result = HartreeFock::SolveInWideEnoughBox(grid, widen, run.knots, 7, Z, electrons, closed, open, 100, 5,
                                                 precision, run.energies, run.coefficients, a, b, f);
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

}  // namespace

TEST(HfScfLoop, WideEnoughBoxReachesTheLimitOfDiffuseShells) {
  struct Case {
    const char* symbol;
    double hMax, energy, e1s, eOuter;  // eOuter: the outermost s orbital
    unsigned outer;
  };
  // Coarse outer steps keep K and Ca fast; they move no energy by more than 1e-7. On the plain
  // 15-bohr box Ca lay 2.9e-5 above its limit, its orbital energies up to 1.7e-4.
  const Case cases[] = {{"Li", 0.375, -7.432726931, -2.477741517, -0.196322797, 1},
                        {"Na", 8.0, -161.858911617, -40.478501077, -0.182102656, 2},
                        {"K", 8.0, -599.164786766, -133.533050237, -0.147475239, 3},
                        {"Ca", 8.0, -676.758185924, -149.363725918, -0.195529626, 3}};
  for (const Case& c : cases) {
    const BoxRun run = RunInBox(c.symbol, c.hMax, true);
    EXPECT_TRUE(run.result.converged) << c.symbol;
    EXPECT_NEAR(run.result.energy, c.energy, 1e-7) << c.symbol;
    EXPECT_NEAR(run.energies[0][0], c.e1s, 3e-7) << c.symbol;
    EXPECT_NEAR(run.energies[0][c.outer], c.eOuter, 3e-7) << c.symbol;
    EXPECT_GT(run.knots.back(), 16.0) << c.symbol;
  }
}

TEST(HfScfLoop, WallEstimateIsWhatWideningGains) {
  const BoxRun boxed = RunInBox("Li", 0.375, false), wide = RunInBox("Li", 0.375, true);
  int Z = 0, electrons = 0;
  HartreeFock::ShellList closed, open;
  double a = 0, b = 0, f = 0.5;
  HartreeFock::InitializeAtom("Li", Z, electrons, closed, open, a, b, f);
  const HartreeFock::WallEstimate wall =
      HartreeFock::EstimateWallEnergy(boxed.knots, 7, closed, open, f, boxed.energies, boxed.coefficients);
  const double gain = boxed.result.energy - wide.result.energy;
  EXPECT_GT(gain, 1e-5);
  EXPECT_NEAR(wall.energy / gain, 1.0, 0.3);
  EXPECT_NEAR(wall.kappa, std::sqrt(2 * 0.1963), 1e-3);  // the 2s decides
  const HartreeFock::WallEstimate after =
      HartreeFock::EstimateWallEnergy(wide.knots, 7, closed, open, f, wide.energies, wide.coefficients);
  EXPECT_LT(after.energy, 1e-12 * 7.5);
  // The widening costs few B-splines, and the coarse grid that finds it leaves one solve to report.
  EXPECT_LT(wide.knots.size(), boxed.knots.size() + 40);
  EXPECT_NE(wide.out.find("Converged"), std::string::npos);
  EXPECT_EQ(wide.out.find("Converged"), wide.out.rfind("Converged"));
}

TEST(HfScfLoop, ExtendedKnotsGrowTowardsTheirStepLimit) {
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 30, 2, 7, knots);  // ends near 15 with steps of 0.1875
  const double R = knots.back();
  const std::vector<double> out = HartreeFock::ExtendKnots(knots, 7, 40.0, 1.125, 0.5);
  ASSERT_GT(out.size(), knots.size());
  for (size_t i = 0; i + 8 < knots.size(); ++i) EXPECT_EQ(out[i], knots[i]);
  for (size_t i = out.size() - 8; i < out.size(); ++i) EXPECT_EQ(out[i], 40.0);
  EXPECT_EQ(std::count(out.begin(), out.end(), R), 1);
  double previous = 0.1875;
  for (size_t i = knots.size() - 8; i + 8 < out.size(); ++i) {
    const double step = out[i + 1] - out[i];
    EXPECT_GT(step, 0.5 * 0.1875);
    EXPECT_LE(step, std::max(0.5, previous) * 1.5 + 1e-12);
    previous = step;
  }
  EXPECT_EQ(HartreeFock::ExtendKnots(knots, 7, 10.0, 1.125, 0.5), knots);  // not narrowed
}

TEST(HfScfLoop, HydrogenIsOneElectronExactly) {
  const HfRun run = RunAtom("H", 1e-10);
  EXPECT_NEAR(run.result.energy, -0.5, 1e-9);
  EXPECT_NEAR(run.energies[0][0], -0.5, 1e-9);
}

TEST(HfScfLoop, VirialTheoremForNeon) {
  const HfRun run = RunAtom("Ne", 1e-10);
  EXPECT_NEAR(run.result.energy, -128.5470981, 1e-6);
  // T = sum over occupied orbitals of N_a <a| -1/2 d^2/dr^2 + l(l+1)/2r^2 |a>.
  std::vector<double> lap;
  HartreeFock::CreateLaplacian(run.knots, 7, lap);
  double T = 0.0;
  const unsigned N = run.N;
  const struct {
    unsigned l, v;
  } shells[] = {{0, 0}, {0, 1}, {1, 0}};
  for (const auto& s : shells) {
    std::vector<double> pot;
    HartreeFock::CreatePotentialMatrix(run.knots, 7, pot, 0.0, static_cast<int>(s.l));
    std::vector<double> band(lap.size());
    for (size_t i = 0; i < band.size(); ++i) band[i] = 0.5 * lap[i] + pot[i];
    const std::vector<double> t = HartreeFock::HfDenseFromBand(band, N, 7);
    const double* c = &run.coefficients[s.l][static_cast<size_t>(s.v) * N];
    double e = 0.0;
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) e += c[i] * t[i * N + j] * c[j];
    T += 2.0 * (2 * s.l + 1) * e;
  }
  EXPECT_NEAR(run.result.energy, -T, 3e-7);  // measured 1.2e-7 on the default grid
}

TEST(HfScfLoop, DiisWithOneEntryReturnsIt) {
  const unsigned N = 3;
  HartreeFock::MatrixSet F1{{1, 2, 3, 2, 4, 5, 3, 5, 6}}, E1{{0, 1, -2, -1, 0, 3, 2, -3, 0}}, F;
  HartreeFock::CreateDIISFockMatrix({F1}, {E1}, N, 0, F);
  for (size_t i = 0; i < F1[0].size(); ++i) EXPECT_DOUBLE_EQ(F[0][i], F1[0][i]);
  EXPECT_DOUBLE_EQ(HartreeFock::MatrixSkalarProduct(E1[0], E1[0], N), -28.0);
}

TEST(HfScfLoop, RefusesSettingsTheArraysCannotHold) {
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 30, 2, 7, knots);
  HartreeFock::MatrixSet e(1), c(1);
  EXPECT_THROW(HartreeFock::SCScheme(knots, 7, 2, 2, {{0, 0}}, {{1, 0}}, 10, 5, 1e-6, e, c, 0, 0, 0.5),
               std::invalid_argument);
  EXPECT_THROW(HartreeFock::SCScheme(knots, 7, 2, 2, {{0, 0}}, {}, 10, 0, 1e-6, e, c, 0, 0, 0.5),
               std::invalid_argument);
  EXPECT_THROW(HartreeFock::SCScheme(knots, 7, 2, 2, {{0, 5000}}, {}, 10, 5, 1e-6, e, c, 0, 0, 0.5),
               std::invalid_argument);
}

// The count of B-splines the memory check makes before any knot is laid: that of the grid laid
// and, for a box the script sets, that of the knots up to the first one at or beyond R. The cut
// count must not exceed the real one (a grid that fits would be refused): Grid_m = 10 in a box of
// 30 has 8100 B-splines where the whole growing steps hold 10700.
TEST(HfScfLoop, FisherGridSplinesCountsTheKnotsLaidAndCut) {
  struct Case {
    int m;
    double hMax, R;
    unsigned degree;
  };
  for (const Case& c : std::vector<Case>{{3, 0.375, 30, 7},    {0, 1, 1, 1},       {5, 0.05, 60, 7},
                                         {6, 0.375, 2, 7},     {8, 0.375, 30, 5},  {10, 0.375, 30, 7},
                                         {10, 1e4, 30, 7},     {3, 3e-3, 350, 15}, {12, 0.375, 0.5, 7},
                                         {7, 0.375, 1e3, 7},   {3, 0.375, 0.8, 7}, {9, 2.0, 4.0, 3}}) {
    SCOPED_TRACE("m = " + std::to_string(c.m) + ", hMax = " + std::to_string(c.hMax) + ", R = " + std::to_string(c.R));
    std::vector<double> knots;
    ASSERT_EQ(BSpline::GenerateFisherGrid(c.m, c.hMax, c.R, 1.0, c.degree, knots), 0);
    const double laid = double(knots.size() - c.degree - 3);
    EXPECT_LE(std::fabs(HartreeFock::FisherGridSplines(c.m, c.hMax, c.R, c.degree, false) - laid), 1.0);
    size_t last = c.degree + 1;
    while (last + 1 < knots.size() && knots[last] < c.R) ++last;
    const double cut = double(last) - 2.0;  // knots 0 .. last and degree more at the end
    const double counted = HartreeFock::FisherGridSplines(c.m, c.hMax, c.R, c.degree, true);
    EXPECT_LE(counted, cut + 1.0);
    if (c.R >= (c.m + 1) * std::ldexp(1.0, -c.m)) {
      EXPECT_GE(counted, cut - 1.0);
    }
  }
}

// Every change the advice names makes the laid grid smaller, and the Grid_hMax it names is the
// direction that does: at Grid_m = 10 the growing steps hold 10700 B-splines at Grid_hMax 0.375
// and 21200 at 1e4, so there "a larger Grid_hMax" would have made the grid twice as large.
TEST(HfScfLoop, FisherGridShrinkAdviceNamesWhatMakesTheGridSmaller) {
  struct Case {
    int m;
    double hMax, R;
    bool box;
    const char* advice;
  };
  const auto splines = [](int m, double hMax, double R, bool box) {
    std::vector<double> knots;
    EXPECT_EQ(BSpline::GenerateFisherGrid(m, hMax, R, 1.0, 7, knots), 0);
    size_t last = knots.size() - 1 - 7;
    if (box) {
      last = 8;
      while (last + 1 < knots.size() && knots[last] < R) ++last;
    }
    return double(last) - 2.0;
  };
  for (const Case& c : std::vector<Case>{
           {10, 0.375, 30, false, "a smaller Grid_m or a smaller Grid_hMax"},
           {10, 1e4, 30, false, "a smaller Grid_m or a smaller Grid_hMax"},
           {3, 3e-3, 350, false, "a smaller Grid_m, a larger Grid_hMax or a smaller Grid_R"},
           {10, 0.375, 30, true, "a smaller Grid_m or a smaller Grid_R"},
           {0, 0.01, 300, false, "a larger Grid_hMax or a smaller Grid_R"},
       }) {
    SCOPED_TRACE("m = " + std::to_string(c.m) + ", hMax = " + std::to_string(c.hMax) + ", R = " + std::to_string(c.R));
    EXPECT_EQ(HartreeFock::FisherGridShrinkAdvice(c.m, c.hMax, c.R, 7, c.box), c.advice);
    const double now = splines(c.m, c.hMax, c.R, c.box);
    const std::string advice = c.advice;
    if (advice.find("smaller Grid_m") != std::string::npos) {
      EXPECT_LT(splines(c.m - 1, c.hMax, c.R, c.box), now);
    }
    if (advice.find("larger Grid_hMax") != std::string::npos) {
      EXPECT_LT(splines(c.m, 2 * c.hMax, c.R, c.box), now);
    }
    if (advice.find("smaller Grid_hMax") != std::string::npos) {
      EXPECT_LT(splines(c.m, c.hMax / 2, c.R, c.box), now);
    }
    if (advice.find("larger Grid_hMax") == std::string::npos) {
      EXPECT_GE(splines(c.m, 2 * c.hMax, c.R, c.box), now);
    }
    if (advice.find("smaller Grid_R") != std::string::npos) {
      EXPECT_LT(splines(c.m, c.hMax, c.R / 2, c.box), now);
    }
  }
}

// The check before the first iteration, reached where the script's count of the matrices fits but the
// DIIS history tips the whole over: its advice is the one of the grid refusal, never "a larger
// Grid_hMax" where that adds growing steps. N_DIIS is chosen from this machine's memory so that the
// history alone fits and the whole does not; nothing of that size is allocated.
TEST(HfScfLoop, WorkingMemoryRefusalAdvisesWhatShrinksTheGrid) {
  const HartreeFock::FisherGridSettings grid{10, 0.375, 30, 2};
  std::vector<double> knots;
  ASSERT_EQ(BSpline::GenerateFisherGrid(grid.m, grid.hMax, grid.R, grid.scale, 7, knots), 0);
  const double N = double(knots.size() - 10), machine = double(korvan::MachineMemoryBytes());
  const double histories = std::floor(machine / (2.0 * 8.0 * N * N));  // N_DIIS + 1 that fit alone
  if (!(histories >= 2.0) || histories > 1e5) GTEST_SKIP() << "memory of " << machine << " bytes";
  const unsigned nDiis = unsigned(histories) - 1;
  HartreeFock::MatrixSet e(1), c(1);
  std::string said;
  try {
    HartreeFock::SolveInWideEnoughBox(grid, false, knots, 7, 2, 2, {{0, 0}}, {}, 10, nDiis, 1e-6, e, c, 0, 0, 0.5);
  } catch (const std::invalid_argument& error) {
    said = error.what();
  }
  EXPECT_NE(said.find("the grid holds " + std::to_string(knots.size() - 10) + " B-splines"), std::string::npos)
      << said;
  const std::string advice = HartreeFock::FisherGridShrinkAdvice(grid.m, grid.hMax, grid.R, 7, true);
  EXPECT_EQ(advice, "a smaller Grid_m or a smaller Grid_R");
  EXPECT_NE(said.find("take " + advice + " (or a smaller N_DIIS)"), std::string::npos) << said;
  EXPECT_EQ(said.find("larger Grid_hMax"), std::string::npos) << said;
  EXPECT_TRUE(e[0].empty());
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The loop's tables, super matrices and eigen solves are made by a team of threads. When the
// threads other than the first cannot allocate, the run ends with bad_alloc on the caller's thread
// (the program then reports it as an error) instead of the end of the program; with the memory
// back, the same run gives the same energy to the bit.
TEST(HfScfLoop, ShortOfMemoryInTheTeamEndsTheRunNotTheProgram) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  const HfRun fed = RunAtom("Li", 1e-8);
  ASSERT_TRUE(fed.result.converged);
  korvan_test::SetTeamAllocations(4, 0);
  bool threw = false;
  try {
    RunAtom("Li", 1e-8);
  } catch (const std::bad_alloc&) {
    threw = true;
    // RunAtom's capture of the standard output ends here.
    testing::internal::GetCapturedStdout();
  }
  korvan_test::SetTeamAllocations(4, -1);
  EXPECT_TRUE(threw);
  const HfRun again = RunAtom("Li", 1e-8);
  omp_set_num_threads(saved);
  EXPECT_EQ(again.result.energy, fed.result.energy);
}
#endif

TEST(HfAtoms, TableAndPowerGrid) {
  int Z = 0, n = 0;
  HartreeFock::ShellList closed, open;
  double a = 0, b = 0, f = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(HartreeFock::InitializeAtom("ne", Z, n, closed, open, a, b, f));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in HartreeFock::InitializeAtom : Atom not found\n");
  EXPECT_TRUE(HartreeFock::InitializeAtom("Mg", Z, n, closed, open, a, b, f));
  EXPECT_EQ(closed, (HartreeFock::ShellList{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
  std::vector<double> knots;
  HartreeFock::CreateGrid(10, 3, 2.0, 1, knots);
  const std::vector<double> expect{0, 0, 0, 0, 2.0 / 3, 4.0 / 3, 2, 2, 2, 2};
  ASSERT_EQ(knots.size(), expect.size());
  for (size_t i = 0; i < knots.size(); ++i) EXPECT_NEAR(knots[i], expect[i], 1e-15);
}
