// The restarted Krylov solver's steps on repeatable loops (one vector in the block, H a packed real
// matrix): the ground state of free fermions on a ring against its closed form, and the same state
// to the bit at every thread count, also when every piece not done as the caller's ended runs again
// at once, so that pieces run twice at the same time (as after threads stopped by the system), and
// when pool threads sleep in some pieces, which then run several loops late: alternate steps use
// two sets of working functions, the steps that make the vector the step before left unprojected
// take the six in turn, and a late piece may still read and write its step's functions while the
// next steps run; with partial re-orthogonalisation opened to this basis too (steps that read only
// the band).
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../host/allocation_failures.h"
#include "../kernels/page_kernel_fixtures.h"
#include "host/piece_pool.h"
#include "host/verbosity.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/eigensystem/repeatable_steps.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace krylov_repeatable_test {

constexpr unsigned kSites = 16;
// C(16, 7) = 11440 determinants: every loop of a step runs on several threads. Seven fermions fill
// the levels k = 0, +-1, +-2, +-3 of the ring: a closed shell, a single ground state.
constexpr unsigned kParticles = 7;

double ClosedFormGroundState() { return lanczos_test::FreeRingClosedShell(kSites, 3); }

struct Solved {
  std::vector<double> coefficients;
  double energy = 0.0;
  double residual2 = 0.0;
  std::string out;
};

// The solve from a copy of `start`, the one start function of every run.
Solved Solve(const OperatorType& H, const WaveFunctionType& start) {
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 1;
  // Several restarts, thick ones among them (two re-orthogonalisation passes in their first steps).
  s.NKrylovStart = 14;
  s.NKrylovMax = 60;
  s.Zero = 1e-12;
  WaveFunctionType psi;
  Solved r;
  EXPECT_EQ(WaveFunctionCopy(start, &psi), 0);
  OperatorType h = H;
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x100;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockLanczosGroundStateConserveBasis(&h, &psi, 1, &s), 0);
  r.out = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  for (uint32_t e = 0; e <= psi.N; ++e) r.coefficients.push_back(WaveFunctionRe(psi, e));
  r.energy = PsiHermitianOperatorPsi(H, psi);
  WaveFunctionType hpsi;
  EXPECT_EQ(OperatorPsi(H, psi, &hpsi), 0);
  EXPECT_EQ(WaveFunctionAddMultipliedUnionBasis(&hpsi, psi, -r.energy), 0);
  double re = 0.0, im = 0.0;
  WaveFunctionDotProduct(hpsi, hpsi, &re, &im);
  r.residual2 = re;
  WaveFunctionFree(&hpsi);
  WaveFunctionFree(&psi);
  return r;
}

TEST(KrylovRepeatableSteps, SameGroundStateAtEveryThreadCountAndWithPiecesRunTwice) {
  lanczos_test::Op H(kSites);
  lanczos_test::FreeRing(H, kSites);
  WaveFunctionType start;
  {
    const lanczos_test::FewThreads one(1);
    ConvergenceSettingsType s = InitConvergenceSettings();
    ASSERT_EQ(CreateStartingFunctions(H.O, 1, lanczos_test::Occupation(kSites, kParticles), &start, s.NBitsKey), 0);
  }
  ASSERT_EQ(start.N, 11440u);
  struct Case {
    int threads;
    bool atOnce;
    long delayEvery;     // one piece in this many that a pool thread takes runs late (0: none)
    unsigned loopsLate;  // beside the loop this many after its own, or at its end
  };
  const Case cases[] = {{1, false, 0, 0}, {3, false, 0, 0}, {8, false, 0, 0}, {8, true, 0, 0},
                        {8, true, 7, 1},  {8, true, 7, 3},  {8, true, 7, 5},  {8, true, 3, 5},  {3, false, 5, 5}};
  // With partial re-orthogonalisation opened to this basis: steps that read only the band (and the
  // carried Ritz vectors) on the same loops.
  const Case openedCases[] = {{1, false, 0, 0}, {8, true, 7, 3}, {8, true, 3, 5}, {3, false, 5, 5}};
  struct Opened {
    eigensystem_detail::KrylovPartialOrthogonalitySettings saved = eigensystem_detail::KrylovPartialOrthogonality();
    explicit Opened(bool open) {
      if (open) eigensystem_detail::KrylovPartialOrthogonality().fromDeterminants = 0;
    }
    ~Opened() { eigensystem_detail::KrylovPartialOrthogonality() = saved; }
  };
  for (const bool open : {false, true}) {
    const Opened opened(open);
    std::vector<Solved> runs;
    for (const Case& c : open ? std::vector<Case>(std::begin(openedCases), std::end(openedCases))
                              : std::vector<Case>(std::begin(cases), std::end(cases))) {
      const lanczos_test::FewThreads team(c.threads);
      korvan::pool_detail::RepeatAtOnce(c.atOnce);
      korvan::pool_detail::DelayPieces(c.delayEvery, c.loopsLate);
      const unsigned bandBefore = eigensystem_detail::KrylovOrthogonality().bandOnly;
      runs.push_back(Solve(H.O, start));
      const unsigned bandOnly = eigensystem_detail::KrylovOrthogonality().bandOnly - bandBefore;
      korvan::pool_detail::DelayPieces(0, 0);
      korvan::pool_detail::RepeatAtOnce(false);
      const Solved& r = runs.back();
      SCOPED_TRACE(std::to_string(c.threads) + " threads, repeat at once " + std::to_string(c.atOnce) +
                   ", one piece in " + std::to_string(c.delayEvery) + " " + std::to_string(c.loopsLate) +
                   " loops late, partial " + std::to_string(open));
      EXPECT_NE(r.out.find("packed"), std::string::npos) << r.out;
      size_t restarts = 0;
      for (size_t at = r.out.find("The eigen-values of the current lowest"); at != std::string::npos;
           at = r.out.find("The eigen-values of the current lowest", at + 1))
        ++restarts;
      EXPECT_GE(restarts, 3u) << r.out;
      // Most steps make the vector the step before left unprojected, on the same repeatable loops.
      const size_t counted = r.out.find(" steps with the projection of the step before");
      ASSERT_NE(counted, std::string::npos) << r.out;
      const size_t from = r.out.rfind('(', counted);
      ASSERT_NE(from, std::string::npos);
      EXPECT_GT(std::stoul(r.out.substr(from + 1, counted - from - 1)), open ? 5ul : 20ul) << r.out;
      if (open) {
        EXPECT_GT(bandOnly, 10u) << r.out;
      } else {
        EXPECT_EQ(bandOnly, 0u) << r.out;
      }
      EXPECT_NEAR(r.energy, ClosedFormGroundState(), 1e-10);
      EXPECT_LT(r.residual2, 1e-14);
      ASSERT_EQ(r.coefficients.size(), runs[0].coefficients.size());
      EXPECT_EQ(
          std::memcmp(r.coefficients.data(), runs[0].coefficients.data(), r.coefficients.size() * sizeof(double)), 0);
    }
  }
  WaveFunctionFree(&start);
}

// The product's sums on functions whose pages lie in one run (read as one array) and on functions
// whose pages lie apart (read through their page tables), source and image each either way: the
// matrix's own product to the bit (rows and <x|y>, its constant 0 and scale 1), one result for
// every layout at 1, 3 and 8 threads with a shift and a scale, for the packed and the unpacked
// matrix of a random real symmetric model (hoppings between all of 18 modes and densities, 6
// fermions: 18564 determinants, two pages) in the sorted numbering; and <x|y> is <x|H|x> term by
// term on x moved back to the basis's own numbering.
TEST(KrylovRepeatableSteps, ProductOnPagesInOneRunOrApartAsTheMatrixProduct) {
  constexpr unsigned kModes = 18, kFermions = 6;
  lanczos_test::Op H(kModes);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (unsigned i = 0; i < kModes; ++i) {
    H.Hop(i, i, value(rng));
    for (unsigned j = i + 1; j < kModes; ++j) {
      const double t = value(rng);
      H.Hop(i, j, t);
      H.Hop(j, i, t);
      if ((i + j) % 3 == 0) H.Density(i, j, value(rng));
    }
  }
  SetQComplexOperator(&H.O);
  WaveFunctionType basis;
  {
    const lanczos_test::FewThreads one(1);
    ConvergenceSettingsType s = InitConvergenceSettings();
    ASSERT_EQ(CreateStartingFunctions(H.O, 1, lanczos_test::Occupation(kModes, kFermions), &basis, s.NBitsKey), 0);
  }
  ASSERT_EQ(basis.N, 18564u);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(basis, &order), 0);
  const uint32_t N = basis.N;
  // A function on the basis with the same coefficients in pages of its own, apart from each other.
  const auto pagesApart = [](const WaveFunctionType& f) {
    WaveFunctionType g = f;
    EXPECT_TRUE(g.ValueRe.MakeNew());
    for (uint32_t p = 0; p < f.NBlok; ++p) {
      EXPECT_TRUE(g.ValueRe->AddPage(kWaveFunctionPageSize, true));
      std::memcpy(g.ValueRe[p], f.ValueRe[p], kWaveFunctionPageSize * sizeof(double));
    }
    EXPECT_NE(g.ValueRe[1], g.ValueRe[0] + kWaveFunctionPageSize);
    return g;
  };
  WaveFunctionType x, yRef;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&x, basis), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&yRef, basis), 0);
  ASSERT_GE(x.NBlok, 2u);
  ASSERT_EQ(x.ValueRe[1], x.ValueRe[0] + kWaveFunctionPageSize);
  for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(x, e) = value(rng);
  const WaveFunctionType xApart = pagesApart(x);
  for (const bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "packed" : "unpacked");
    FixedBasisMatrixType M;
    ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, basis, false, -1.0, order, &M, packed), 0);
    ASSERT_EQ(FixedBasisMatrixPacked(M), packed);
    double dotRef = 0.0;
    ASSERT_EQ(FixedBasisMatrixApply(M, H.O, x, &yRef, &dotRef), 0);
    std::vector<double> shifted;  // (M x + 0.37 x) * -0.5 of the first run
    for (const int threads : {1, 3, 8}) {
      const lanczos_test::FewThreads team(threads);
      for (const bool xInOneRun : {true, false})
        for (const bool yInOneRun : {true, false}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, source " + (xInOneRun ? "in one run" : "apart") +
                       ", image " + (yInOneRun ? "in one run" : "apart"));
          WaveFunctionType y;
          ASSERT_EQ(WaveFunctionInitCopyBasis(&y, basis), 0);
          const WaveFunctionType yUsed = yInOneRun ? y : pagesApart(y);
          const auto image = [&](uint32_t e) {
            return yUsed.ValueRe[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
          };
          {
            eigensystem_detail::RepeatableKrylovSteps steps;
            double dot = 0.0;
            steps.Product(M, 0.0, 1.0, xInOneRun ? x : xApart, yUsed, &dot);
            steps.Settle();
            EXPECT_EQ(std::memcmp(&dot, &dotRef, sizeof(double)), 0) << dot << " " << dotRef;
            uint32_t differ = 0;
            for (uint32_t e = 1; e <= N; ++e) {
              const double a = image(e), b = WaveFunctionRe(yRef, e);
              differ += std::memcmp(&a, &b, sizeof(double)) != 0;
            }
            EXPECT_EQ(differ, 0u);
            steps.Product(M, 0.37, -0.5, xInOneRun ? x : xApart, yUsed);
          }
          if (shifted.empty()) {
            for (uint32_t e = 0; e <= N; ++e) shifted.push_back(image(e));
          } else {
            uint32_t differ = 0;
            for (uint32_t e = 0; e <= N; ++e) {
              const double a = image(e);
              differ += std::memcmp(&a, &shifted[e], sizeof(double)) != 0;
            }
            EXPECT_EQ(differ, 0u);
          }
          WaveFunctionFree(&y);
        }
    }
    // The sums against H term by term: <x|M x> is <x|H|x> in the basis's own numbering.
    WaveFunctionType own;
    ASSERT_EQ(WaveFunctionCopy(x, &own), 0);
    std::vector<double> scratch;
    ASSERT_EQ(FixedBasisReorder(&own, order, false, scratch), 0);
    EXPECT_NEAR(dotRef, PsiHermitianOperatorPsi(H.O, own), 1e-11 * std::fabs(dotRef));
    WaveFunctionFree(&own);
    FreeFixedBasisMatrix(&M);
  }
  WaveFunctionFree(&x);
  WaveFunctionFree(&yRef);
  WaveFunctionFree(&basis);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// Both sweeps when the pool threads cannot grow their scratch (more overlaps than any loop of
// this program before, so every thread must): the sweep still ends whole, with the bits of the
// same sweep on threads that can, outputs and sums; a piece that threw would end the program
// (pieces of these loops run on the pool's threads outside any catch), one that returned at once
// would leave its chunks of the outputs unwritten.
TEST(KrylovRepeatableSteps, SweepsEndWholeWhenPoolThreadsRunOutOfMemory) {
  using Steps = eigensystem_detail::RepeatableKrylovSteps;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  const uint32_t N = 100000;
  const unsigned m = 150;
  WaveFunctionType basis = page_kernel_test::KernelTestBasis(N, false);
  uint64_t seed = 7;
  // v_0 .. v_(m-1), then xin, in, and the outputs xout, out
  std::vector<WaveFunctionType> f(m + 4);
  for (WaveFunctionType& g : f) {
    ASSERT_EQ(WaveFunctionInitCopyBasis(&g, basis), 0);
    for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(g, e) = page_kernel_test::KernelTestValue(seed);
  }
  const auto table = [&](unsigned i) { return f[i].ValueRe.get(); };
  Steps::Sweep sweep;
  sweep.xin = table(m);
  sweep.xout = table(m + 2);
  sweep.scale = 0.75;
  sweep.in = table(m + 1);
  sweep.out = table(m + 3);
  Steps::LaggedSweep lagged;
  lagged.xin = table(m);
  lagged.xout = table(m + 2);
  lagged.in = table(m + 1);
  lagged.out = table(m + 3);
  lagged.scale = 1.25;
  lagged.c = -0.3;
  lagged.b = 0.6;
  for (unsigned i = 0; i < m; ++i) {
    sweep.v.push_back(table(i));
    lagged.v.push_back(table(i));
    lagged.g.push_back(page_kernel_test::KernelTestValue(seed));
    lagged.t.push_back(page_kernel_test::KernelTestValue(seed));
    if (i < 6) {
      sweep.w.push_back(table(i));
      sweep.coef.push_back(page_kernel_test::KernelTestValue(seed));
    }
  }
  sweep.norm = true;
  struct Result {
    std::vector<double> over, xout, out;
  };
  for (const bool isLagged : {false, true}) {
    SCOPED_TRACE(isLagged ? "lagged sweep" : "sweep");
    const auto run = [&](bool starve) {
      for (unsigned i : {m + 2, m + 3})
        for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(f[i], e) = 0.0;
      Result r;
      r.over.assign(m + 2, 0.0);
      if (starve) {
        EXPECT_GT(korvan_test::StarvePoolThreads(), 0u);
      }
      {
        Steps steps;
        EXPECT_NO_THROW(r.over[m + 1] = isLagged ? steps.RunLagged(basis, lagged, r.over.data())
                                                  : steps.Run(basis, sweep, r.over.data()));
      }
      if (starve) korvan_test::FeedPoolThreads();
      for (uint32_t e = 0; e <= N; ++e) {
        r.xout.push_back(WaveFunctionRe(f[m + 2], e));
        r.out.push_back(WaveFunctionRe(f[m + 3], e));
      }
      return r;
    };
    // The starved sweep first: the pool threads' scratch has not grown for it yet.
    const Result starved = run(true), fed = run(false);
    EXPECT_EQ(std::memcmp(starved.over.data(), fed.over.data(), fed.over.size() * sizeof(double)), 0);
    uint32_t differ = 0;
    for (uint32_t e = 0; e <= N; ++e)
      differ += starved.xout[e] != fed.xout[e] || starved.out[e] != fed.out[e];
    EXPECT_EQ(differ, 0u);
  }
  for (WaveFunctionType& g : f) WaveFunctionFreeValues(&g);
  WaveFunctionFree(&basis);
  omp_set_num_threads(threads);
}
#endif

}  // namespace krylov_repeatable_test
