// The restarted Krylov solver's in-place steps with one vector in the block, where a step leaves
// its projection out of the Krylov functions to the next one: free fermions on a ring (with and
// without a large constant in H, which the made vector's <v|H|v> is taken through) against their
// closed form, the Krylov functions orthonormal to rounding at the end of every restart (thick
// restarts among them), and the same state at one and at three threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace krylov_lagged_test {

constexpr unsigned kSites = 16;
// C(16, 7) = 11440 determinants; seven fermions fill k = 0, +-1, +-2, +-3: one ground state.
constexpr unsigned kParticles = 7;


// The count in "(N steps with the projection of the step before)" of the solver's report.
unsigned LaggedSteps(const std::string& out) {
  const std::string tail = " steps with the projection of the step before";
  const size_t at = out.find(tail);
  if (at == std::string::npos) return 0;
  const size_t open = out.rfind('(', at);
  return open == std::string::npos ? 0 : unsigned(std::strtoul(out.c_str() + open + 1, nullptr, 10));
}

TEST(KrylovLaggedProjection, FreeFermionsOrthonormalFunctionsAtEveryThreadCount) {
  for (const double constant : {0.0, -50.0}) {
    lanczos_test::Op H(kSites);
    lanczos_test::FreeRing(H, kSites, constant);
    WaveFunctionType start;
    {
      const lanczos_test::FewThreads one(1);
      ConvergenceSettingsType s = InitConvergenceSettings();
      ASSERT_EQ(CreateStartingFunctions(H.O, 1, lanczos_test::Occupation(kSites, kParticles), &start, s.NBitsKey), 0);
    }
    ASSERT_EQ(start.N, 11440u);
    std::vector<double> first;
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "constant " << constant << ", " << threads << " threads");
      const lanczos_test::FewThreads team(threads);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      // Term by term: the in-place steps. Several restarts, thick ones among them.
      s.SparseMatrixMemory = 0.0;
      s.NKrylovStart = 14;
      s.NKrylovMax = 60;
      s.Zero = 1e-12;
      WaveFunctionType psi;
      ASSERT_EQ(WaveFunctionCopy(start, &psi), 0);
      OperatorType h = H.O;
      eigensystem_detail::KrylovOrthogonalityProbe& probe = eigensystem_detail::KrylovOrthogonality();
      probe = eigensystem_detail::KrylovOrthogonalityProbe();
      probe.measure = true;
      const uint32_t saved = GlobalVerbosity;
      GlobalVerbosity = 0x100;
      testing::internal::CaptureStdout();
      EXPECT_EQ(BlockLanczosGroundStateConserveBasis(&h, &psi, 1, &s), 0);
      const std::string out = testing::internal::GetCapturedStdout();
      GlobalVerbosity = saved;
      probe.measure = false;
      EXPECT_GE(probe.restarts, 3u) << out;
      EXPECT_LT(probe.worst, 1e-14) << out;
      EXPECT_GT(LaggedSteps(out), 20u) << out;
      const double energy = PsiHermitianOperatorPsi(H.O, psi);
      EXPECT_NEAR(energy, lanczos_test::FreeRingClosedShell(kSites, 3) + constant, 1e-10);
      WaveFunctionType hpsi;
      ASSERT_EQ(OperatorPsi(H.O, psi, &hpsi), 0);
      ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&hpsi, psi, -energy), 0);
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(hpsi, hpsi, &re, &im);
      EXPECT_LT(re, 1e-14);
      // The sign of the state is the solver's; the thread count changes only rounding.
      std::vector<double> c;
      for (uint32_t e = 1; e <= psi.N; ++e) c.push_back(WaveFunctionRe(psi, e));
      if (first.empty()) {
        first = c;
      } else {
        ASSERT_EQ(c.size(), first.size());
        double dot = 0.0;
        for (size_t e = 0; e < c.size(); ++e) dot += c[e] * first[e];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10);
      }
      WaveFunctionFree(&hpsi);
      WaveFunctionFree(&psi);
    }
    WaveFunctionFree(&start);
  }
}

}  // namespace krylov_lagged_test
