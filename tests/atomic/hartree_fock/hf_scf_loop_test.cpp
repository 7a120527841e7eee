// The self-consistent field loop: published Hartree-Fock energies of closed- and open-shell atoms,
// hydrogen exactly, Koopmans orbital energies, the virial theorem, DIIS with one history entry and
// the refusal of settings the arrays cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/hf_atoms.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/radial/bspline_toolkit.h"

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
