// The restarted Krylov solver's steps with one vector in the block (in place, and on repeatable
// loops with a packed matrix), where a step leaves its projection out of the Krylov functions to
// the next one: free fermions on a ring (with and
// without a large constant in H, which the made vector's <v|H|v> is taken through) against their
// closed form, the Krylov functions orthonormal to rounding at the end of every restart (thick
// restarts among them), and the same state at one and at three threads; the lowest levels of a
// free ring over one and several restarts, blocks and complex functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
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

// The solve of a free ring's lowest `psi.size()` states with `particles` fermions from random start
// functions, a first Krylov space of `start` and at most `most` (60: long restarts), at `threads`,
// its restart lines in *out and the orthogonality of its Krylov functions measured at every
// restart (*probe).
void SolveProbed(lanczos_test::Op& H, unsigned sites, unsigned particles, unsigned start,
                 std::vector<WaveFunctionType>* psi, std::string* out,
                 eigensystem_detail::KrylovOrthogonalityProbe* probe, int* status, unsigned most = 60,
                 int threads = 2, bool packed = false) {
  const lanczos_test::FewThreads team(threads);
  ConvergenceSettingsType s = InitConvergenceSettings();
  const unsigned states = unsigned(psi->size());
  ASSERT_EQ(CreateStartingFunctions(H.O, states, lanczos_test::Occupation(sites, particles), psi->data(), s.NBitsKey),
            0);
  s.DenseBorder = 1;
  // Term by term: the in-place steps; with the packed matrix, the steps on repeatable loops.
  if (!packed) s.SparseMatrixMemory = 0.0;
  s.NKrylovStart = start;
  s.NKrylovMax = most;
  s.Zero = 1e-12;
  OperatorType h = H.O;
  eigensystem_detail::KrylovOrthogonalityProbe& measured = eigensystem_detail::KrylovOrthogonality();
  measured = eigensystem_detail::KrylovOrthogonalityProbe();
  measured.measure = true;
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x100;
  testing::internal::CaptureStdout();
  *status = BlockLanczosGroundStateConserveBasis(&h, psi->data(), states, &s);
  *out = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  measured.measure = false;
  *probe = measured;
}

// Every state of the level `energy` (normalised, |H psi - E psi|^2 < 1e-14 by a term-by-term
// product), two states two orthogonal directions of it; the states are freed.
void CheckExactStates(const lanczos_test::Op& H, std::vector<WaveFunctionType>& psi, double energy) {
  for (size_t i = 0; i < psi.size(); ++i) {
    double norm = 0.0, im = 0.0;
    WaveFunctionDotProduct(psi[i], psi[i], &norm, &im);
    EXPECT_NEAR(norm, 1.0, 1e-13) << "state " << i;
    const double e = PsiHermitianOperatorPsi(H.O, psi[i]);
    EXPECT_NEAR(e, energy, 1e-10) << "state " << i;
    WaveFunctionType hpsi;
    ASSERT_EQ(OperatorPsi(H.O, psi[i], &hpsi), 0);
    ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&hpsi, psi[i], -e), 0);
    double re = 0.0;
    WaveFunctionDotProduct(hpsi, hpsi, &re, &im);
    EXPECT_LT(re, 1e-14) << "state " << i;
    WaveFunctionFree(&hpsi);
  }
  if (psi.size() == 2) {
    double re = 0.0, im = 0.0;
    WaveFunctionDotProduct(psi[0], psi[1], &re, &im);
    EXPECT_LT(std::hypot(re, im), 1e-10);
  }
  for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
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
    // Term by term: the in-place steps; with the packed matrix, the steps on repeatable loops.
    for (const bool packed : {false, true})
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "constant " << constant << ", " << threads << " threads, packed " << packed);
      const lanczos_test::FewThreads team(threads);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      // Several restarts, thick ones among them.
      if (!packed) s.SparseMatrixMemory = 0.0;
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
      // The loss grows with every thick restart (its Ritz vectors are sums over all K functions),
      // and the term-by-term products at three threads add in the order the threads come: about
      // 1.6e-15 a restart, 1.2e-14 seen after seven. 1e-13 (some 450 rounding units) still leaves
      // nine orders below a projection that is not subtracted (1e-4).
      EXPECT_LT(probe.worst, 1e-13) << out;
      EXPECT_GT(LaggedSteps(out), 20u) << out;
      EXPECT_EQ(out.find("packed") != std::string::npos, packed) << out;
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

// Thick restarts of a one-vector block take the couplings of their Ritz vectors to the new
// candidate from the restart itself (H y_i = theta_i y_i + Z(origin, i) w) and project once: free
// fermions, a closed shell and an open one (a doubly degenerate ground state, asked once and with
// its multiplicity), with a constant that the couplings must not see, against the sums of the
// single-particle levels; the Krylov functions orthonormal to rounding at every restart.
TEST(KrylovLaggedProjection, ThickRestartCouplingsKeepExactLevels) {
  struct Case {
    unsigned particles;
    unsigned states;
    double constant;
  };
  // 14 sites (3432 and 3003 determinants), levels -2 cos(2 pi k / 14): seven fermions fill
  // k = 0, +-1, +-2, +-3, an eighth goes to k = 4 or -4.
  constexpr unsigned kRing = 14;
  const Case cases[] = {{7, 1, 0.0}, {8, 1, -50.0}, {8, 2, 30.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " particles, " << c.states << " states, constant " << c.constant);
    const double exact = lanczos_test::FreeRingClosedShell(kRing, 3) +
                         (c.particles == 8 ? -2.0 * std::cos(2.0 * M_PI * 4.0 / kRing) : 0.0);
    lanczos_test::Op H(kRing);
    lanczos_test::FreeRing(H, kRing, c.constant);
    std::vector<WaveFunctionType> psi(c.states);
    std::string out;
    eigensystem_detail::KrylovOrthogonalityProbe probe;
    int status = 1;
    ASSERT_NO_FATAL_FAILURE(SolveProbed(H, kRing, c.particles, 10, &psi, &out, &probe, &status));
    EXPECT_EQ(status, 0) << out;
    EXPECT_GE(probe.restarts, 3u) << out;
    EXPECT_LT(probe.worst, 1e-13) << out;
    if (c.states == 1) {
      EXPECT_GT(LaggedSteps(out), 20u) << out;
    }
    CheckExactStates(H, psi, exact + c.constant);
  }
}

// Partial re-orthogonalisation, opened to these small bases: steps that read only the band while
// the bound on their overlaps stays below the level. The levels stay exact, the residuals
// (|H psi - E psi| by a term-by-term product) small, and the functions orthogonal to the level at
// every restart (within a factor of two: the probe also sees the Ritz vectors' overlaps among
// themselves), also where a long first space converges its lowest Ritz vector inside one restart
// (where the overlaps grow fastest), and in short spaces of 7 to 10 (thick restarts one to four
// steps apart, a dozen to three dozen of them, at 1 to 4 threads), where the carried Ritz
// vectors' overlaps with the new functions grew a hundred times past the level while the bound
// took the misses of their Lanczos relation for rounding; in place and on repeatable loops.
TEST(KrylovLaggedProjection, BandOnlyStepsKeepExactLevelsAndBoundedOverlaps) {
  struct Case {
    unsigned particles;
    unsigned states;
    double constant;
    unsigned start;
    unsigned most;
    int threads;
    bool packed = false;
  };
  constexpr unsigned kRing = 14;
  const Case cases[] = {{7, 1, 0.0, 10, 60, 2},       {8, 1, -50.0, 10, 60, 2},     {7, 1, 0.0, 40, 60, 2},
                        {8, 2, 30.0, 10, 60, 2},       {8, 1, 0.0, 4, 7, 2},         {7, 1, 0.0, 5, 8, 1},
                        {8, 1, -50.0, 6, 9, 3},        {7, 1, 0.0, 6, 9, 4},         {8, 1, 0.0, 7, 10, 1},
                        {7, 1, 0.0, 10, 60, 3, true},  {8, 1, -50.0, 10, 60, 2, true}, {7, 1, 0.0, 40, 60, 4, true},
                        {8, 1, 0.0, 4, 7, 2, true},    {8, 1, -50.0, 6, 9, 3, true}};
  struct Opened {
    eigensystem_detail::KrylovPartialOrthogonalitySettings saved = eigensystem_detail::KrylovPartialOrthogonality();
    Opened() { eigensystem_detail::KrylovPartialOrthogonality().fromDeterminants = 0; }
    ~Opened() { eigensystem_detail::KrylovPartialOrthogonality() = saved; }
  } opened;
  const double level = eigensystem_detail::KrylovPartialOrthogonality().level;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " particles, " << c.states << " states, constant " << c.constant
                                    << ", space " << c.start << " to " << c.most << ", " << c.threads << " threads"
                                    << (c.packed ? ", packed" : ""));
    const double exact = lanczos_test::FreeRingClosedShell(kRing, 3) +
                         (c.particles == 8 ? -2.0 * std::cos(2.0 * M_PI * 4.0 / kRing) : 0.0);
    lanczos_test::Op H(kRing);
    lanczos_test::FreeRing(H, kRing, c.constant);
    std::vector<WaveFunctionType> psi(c.states);
    std::string out;
    eigensystem_detail::KrylovOrthogonalityProbe probe;
    int status = 1;
    ASSERT_NO_FATAL_FAILURE(
        SolveProbed(H, kRing, c.particles, c.start, &psi, &out, &probe, &status, c.most, c.threads, c.packed));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("packed") != std::string::npos, c.packed) << out;
    EXPECT_GE(probe.restarts, c.most < 60 ? 10u : 2u) << out;
    EXPECT_LT(probe.worst, 2.0 * level) << out;
    if (c.states == 1) {
      EXPECT_GT(probe.bandOnly, 5u) << out;
    }
    CheckExactStates(H, psi, exact + c.constant);
  }
}

// Band steps after a thick restart that leave their function's overlaps with the carried Ritz
// vectors to the next step, which measures them late and makes the function again past the level:
// short spaces (a thick restart every three or four steps, where those overlaps grow fastest), the
// degenerate pair of eight fermions and a constant in H, at one to three threads, each solved with
// the late measurement off, on, and on with a level so low that functions are made again. Every
// solve keeps the Krylov functions orthogonal to the level at every restart and returns exact
// states; the single ground state is the same in all three.
TEST(KrylovLaggedProjection, CarriedOverlapsMeasuredLateKeepExactLevels) {
  struct Case {
    unsigned particles;
    double constant;
    unsigned start;
    unsigned most;
    int threads;
  };
  constexpr unsigned kRing = 14;
  const Case cases[] = {{7, 0.0, 5, 8, 1}, {8, 0.0, 6, 9, 2}, {8, -50.0, 6, 9, 3}, {7, 0.0, 6, 9, 3}};
  struct Opened {
    eigensystem_detail::KrylovPartialOrthogonalitySettings saved = eigensystem_detail::KrylovPartialOrthogonality();
    Opened() { eigensystem_detail::KrylovPartialOrthogonality().fromDeterminants = 0; }
    ~Opened() { eigensystem_detail::KrylovPartialOrthogonality() = saved; }
  } opened;
  const double level = opened.saved.level;
  enum Mode { kOff, kOn, kMadeAgain };
  for (const Case& c : cases) {
    const double exact = lanczos_test::FreeRingClosedShell(kRing, 3) +
                         (c.particles == 8 ? -2.0 * std::cos(2.0 * M_PI * 4.0 / kRing) : 0.0);
    std::vector<double> states[3];
    for (const Mode mode : {kOff, kOn, kMadeAgain}) {
      SCOPED_TRACE(testing::Message() << c.particles << " particles, constant " << c.constant << ", space " << c.start
                                      << " to " << c.most << ", " << c.threads << " threads, mode " << int(mode));
      eigensystem_detail::KrylovPartialOrthogonalitySettings& settings = eigensystem_detail::KrylovPartialOrthogonality();
      settings.carriedLate = mode != kOff;
      settings.carriedLateLevel = mode == kMadeAgain ? 1e-17 : 0.0;
      lanczos_test::Op H(kRing);
      lanczos_test::FreeRing(H, kRing, c.constant);
      std::vector<WaveFunctionType> psi(1);
      std::string out;
      eigensystem_detail::KrylovOrthogonalityProbe probe;
      int status = 1;
      ASSERT_NO_FATAL_FAILURE(
          SolveProbed(H, kRing, c.particles, c.start, &psi, &out, &probe, &status, c.most, c.threads));
      EXPECT_EQ(status, 0) << out;
      EXPECT_GE(probe.restarts, 10u) << out;
      EXPECT_LT(probe.worst, 2.0 * level) << out;
      EXPECT_GT(probe.bandOnly, 5u) << out;
      if (mode == kOff) {
        EXPECT_EQ(probe.carriedLate, 0u) << out;
      } else {
        EXPECT_GT(probe.carriedLate, 2u) << out;
        EXPECT_EQ(out.find("band steps measured the carried Ritz vectors' overlaps") != std::string::npos, true) << out;
      }
      if (mode == kMadeAgain) {
        EXPECT_GT(probe.carriedRemade, 2u) << out;
      }
      for (uint32_t e = 1; e <= psi[0].N; ++e) states[mode].push_back(WaveFunctionRe(psi[0], e));
      CheckExactStates(H, psi, exact + c.constant);
    }
    // Eight fermions have a pair of levels at k = +-4: any state of the pair is exact.
    if (c.particles != 7) continue;
    for (const Mode mode : {kOn, kMadeAgain}) {
      ASSERT_EQ(states[mode].size(), states[kOff].size());
      double dot = 0.0;
      for (size_t e = 0; e < states[kOff].size(); ++e) dot += states[mode][e] * states[kOff][e];
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10) << "mode " << int(mode);
    }
  }
}

// The last step's removal of the candidate's overlaps left to the thick restart's pass that forms
// the kept Ritz vectors: the candidate is checked as a carried function of the next restart (the
// probe), and the levels, residuals and states are those of the step's own sweep (the state where
// the level is single), in long and short restarts, with a constant, at one to three threads, the
// partial path opened too. (Each solve draws its own start functions.)
TEST(KrylovLaggedProjection, CandidateProjectedInTheRestartKeepsExactLevels) {
  struct Case {
    unsigned particles;
    double constant;
    unsigned start;
    unsigned most;
    int threads;
    bool partial;
  };
  constexpr unsigned kRing = 14;
  const Case cases[] = {{7, 0.0, 10, 60, 2, false}, {7, 0.0, 5, 8, 1, false}, {8, -50.0, 6, 9, 3, false},
                        {7, 0.0, 6, 9, 3, true}};
  struct Saved {
    eigensystem_detail::KrylovPartialOrthogonalitySettings partial = eigensystem_detail::KrylovPartialOrthogonality();
    eigensystem_detail::KrylovCandidateProjectionSettings candidate = eigensystem_detail::KrylovCandidateProjection();
    ~Saved() {
      eigensystem_detail::KrylovPartialOrthogonality() = partial;
      eigensystem_detail::KrylovCandidateProjection() = candidate;
    }
  } saved;
  for (const Case& c : cases) {
    const double exact = lanczos_test::FreeRingClosedShell(kRing, 3) +
                         (c.particles == 8 ? -2.0 * std::cos(2.0 * M_PI * 4.0 / kRing) : 0.0);
    eigensystem_detail::KrylovPartialOrthogonality().fromDeterminants = c.partial ? 0 : saved.partial.fromDeterminants;
    std::vector<double> states[2];
    for (const bool into : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.particles << " particles, constant " << c.constant << ", space " << c.start
                                      << " to " << c.most << ", " << c.threads << " threads, partial " << c.partial
                                      << ", into the restart " << into);
      eigensystem_detail::KrylovCandidateProjection().intoRestart = into;
      lanczos_test::Op H(kRing);
      lanczos_test::FreeRing(H, kRing, c.constant);
      std::vector<WaveFunctionType> psi(1);
      std::string out;
      eigensystem_detail::KrylovOrthogonalityProbe probe;
      int status = 1;
      ASSERT_NO_FATAL_FAILURE(
          SolveProbed(H, kRing, c.particles, c.start, &psi, &out, &probe, &status, c.most, c.threads));
      EXPECT_EQ(status, 0) << out;
      EXPECT_GE(probe.restarts, c.most < 60 ? 10u : 2u) << out;
      EXPECT_LT(probe.worst, c.partial ? 2.0 * saved.partial.level : 1e-13) << out;
      if (into) EXPECT_GE(probe.candidatesIntoRestart + 2, probe.restarts) << out;
      else EXPECT_EQ(probe.candidatesIntoRestart, 0u) << out;
      for (uint32_t e = 1; e <= psi[0].N; ++e) states[into].push_back(WaveFunctionRe(psi[0], e));
      CheckExactStates(H, psi, exact + c.constant);
    }
    // Eight fermions have a pair of levels at k = +-4: any state of the pair is exact.
    if (c.particles != 7) continue;
    ASSERT_EQ(states[0].size(), states[1].size());
    double dot = 0.0;
    for (size_t e = 0; e < states[0].size(); ++e) dot += states[0][e] * states[1][e];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10);
  }
}

// The count in "N products with H" of the solver's report.
unsigned Products(const std::string& out) {
  const size_t at = out.find(" products with H");
  if (at == std::string::npos) return 0;
  size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(out[begin - 1]))) --begin;
  return unsigned(std::strtoul(out.c_str() + begin, nullptr, 10));
}

// The `count` lowest energies of `particles` free fermions on a ring of `sites` with the phase
// `flux` on every bond (levels -2 cos(2 pi k / sites + flux)): the sums of the levels they fill.
std::vector<double> FreeRingLevels(unsigned sites, unsigned particles, double flux, unsigned count) {
  std::vector<double> eps, sums;
  for (unsigned k = 0; k < sites; ++k) eps.push_back(-2.0 * std::cos(2.0 * M_PI * k / sites + flux));
  for (uint32_t mask = 0; mask < (1u << sites); ++mask) {
    if (unsigned(__builtin_popcount(mask)) != particles) continue;
    double e = 0.0;
    for (unsigned k = 0; k < sites; ++k)
      if (mask & (1u << k)) e += eps[k];
    sums.push_back(e);
  }
  std::sort(sums.begin(), sums.end());
  sums.resize(count);
  return sums;
}

// A free ring's lowest states from first Krylov spaces of one to three hundred functions, and from
// short spaces over several thick restarts: levels against the closed form to 1e-10,
// |H psi - E psi|^2 < 1e-14 by a term-by-term product, orthonormal. One state in place and on
// repeatable loops, the degenerate pair of eight fermions and five states over degenerate levels
// (a block of candidates), a flux through the ring (complex functions), at one to three threads.
TEST(KrylovLaggedProjection, FreeRingLevelsOverRestartsAndBlocks) {
  struct Case {
    unsigned particles;
    unsigned states;
    double flux;
    unsigned start;
    int threads;
    bool packed;
    // A short first space: the solve goes over thick restarts.
    bool thickRestarts;
  };
  constexpr unsigned kRing = 14;
  constexpr double kConstant = -20.0;
  const Case cases[] = {{7, 1, 0.0, 100, 2, false, false}, {7, 1, 0.0, 100, 3, true, false},
                        {8, 2, 0.0, 150, 1, false, false}, {7, 5, 0.0, 300, 3, false, false},
                        {7, 1, 0.1, 100, 2, false, false}, {8, 3, 0.1, 200, 3, false, false},
                        {7, 1, 0.0, 12, 2, false, true},   {8, 1, 0.0, 12, 3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " particles, " << c.states << " states, flux " << c.flux << ", "
                                    << c.threads << " threads" << (c.packed ? ", packed" : ""));
    lanczos_test::Op H(kRing);
    for (unsigned i = 0; i < kRing; ++i) {
      const unsigned j = (i + 1) % kRing;
      // c_j^+ c_i with -e^(i flux): the level of k is -2 cos(2 pi k / L + flux).
      const lanczos_test::Cplx t = -std::polar(1.0, c.flux);
      H.Hop(j, i, t);
      H.Hop(i, j, std::conj(t));
    }
    // A constant, which the residuals must not see.
    OperatorAddLader(&H.O, nullptr, 0, kConstant, 0.0);
    SetQComplexOperator(&H.O);
    std::vector<WaveFunctionType> psi(c.states);
    std::string out;
    eigensystem_detail::KrylovOrthogonalityProbe probe;
    int status = 1;
    ASSERT_NO_FATAL_FAILURE(
        SolveProbed(H, kRing, c.particles, c.start, &psi, &out, &probe, &status, c.start + 50, c.threads, c.packed));
    EXPECT_EQ(status, 0) << out;
    EXPECT_GT(Products(out), 0u) << out;
    if (c.thickRestarts) {
      EXPECT_GE(probe.restarts, 3u) << out;
    }
    EXPECT_LT(probe.worst, 1e-13) << out;
    const std::vector<double> exact = FreeRingLevels(kRing, c.particles, c.flux, c.states);
    for (unsigned i = 0; i < c.states; ++i) {
      double norm = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[i], psi[i], &norm, &im);
      EXPECT_NEAR(norm, 1.0, 1e-13) << "state " << i;
      const double e = PsiHermitianOperatorPsi(H.O, psi[i]);
      EXPECT_NEAR(e, exact[i] + kConstant, 1e-10) << "state " << i;
      WaveFunctionType hpsi;
      ASSERT_EQ(OperatorPsi(H.O, psi[i], &hpsi), 0);
      ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&hpsi, psi[i], -e), 0);
      double re = 0.0;
      WaveFunctionDotProduct(hpsi, hpsi, &re, &im);
      EXPECT_LT(re, 1e-14) << "state " << i;
      WaveFunctionFree(&hpsi);
      for (unsigned k = 0; k < i; ++k) {
        WaveFunctionDotProduct(psi[k], psi[i], &re, &im);
        EXPECT_LT(std::hypot(re, im), 1e-10) << "states " << k << " and " << i;
      }
    }
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

// Several states over thick restarts of a short space, through degenerate levels of a free ring
// (14 sites, 7 fermions: a single ground state, then levels of two and four states), from first
// spaces that keep few and many Ritz vectors at a restart: levels against the closed form to
// 1e-10, orthonormal to 1e-13, within a bound of products.
TEST(KrylovLaggedProjection, SeveralStatesOverThickRestartsDoNotStall) {
  struct Case {
    unsigned states;
    unsigned start;
    int threads;
    unsigned mostProducts;
  };
  constexpr unsigned kRing = 14, kParticles = 7;
  const Case cases[] = {{3, 30, 2, 400}, {5, 30, 3, 600}, {5, 80, 3, 600}, {6, 100, 2, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.states << " states, first space " << c.start << ", " << c.threads << " threads");
    lanczos_test::Op H(kRing);
    lanczos_test::FreeRing(H, kRing);
    std::vector<WaveFunctionType> psi(c.states);
    std::string out;
    eigensystem_detail::KrylovOrthogonalityProbe probe;
    int status = 1;
    ASSERT_NO_FATAL_FAILURE(SolveProbed(H, kRing, kParticles, c.start, &psi, &out, &probe, &status, c.start + 50, c.threads));
    EXPECT_EQ(status, 0) << out;
    EXPECT_GE(probe.restarts, 3u) << out;
    EXPECT_GT(Products(out), 0u) << out;
    EXPECT_LE(Products(out), c.mostProducts) << out;
    const std::vector<double> exact = FreeRingLevels(kRing, kParticles, 0.0, c.states);
    for (unsigned i = 0; i < c.states; ++i) {
      EXPECT_NEAR(PsiHermitianOperatorPsi(H.O, psi[i]), exact[i], 1e-10) << "state " << i;
      for (unsigned k = 0; k <= i; ++k) {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(psi[k], psi[i], &re, &im);
        EXPECT_LT(std::hypot(re - (k == i ? 1.0 : 0.0), im), 1e-13) << "states " << k << " and " << i;
      }
    }
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

// Restarts that end once the residual estimates of their states are below the target, against the
// same solves with every restart run to its end: a free ring's lowest states over thick restarts
// of a short space (one state in place, on repeatable loops and with the band-only steps of partial
// re-orthogonalisation; the degenerate pair of eight fermions; three states of seven fermions, of
// which the ground state converges first; a flux, complex functions), at one and three threads.
// The same levels (closed form, 1e-10), |H psi - E psi|^2 < 1e-14 by a term-by-term product,
// orthonormal to 1e-13, and fewer products where both take the same steps up to the early end. Then the estimates taken far smaller than they are:
// the restart that ends on them gives states that miss the target, and the restarts go on to the
// same levels.
TEST(KrylovLaggedProjection, RestartsEndOnceTheEstimatesMeetTheTarget) {
  struct Case {
    unsigned particles;
    unsigned states;
    double flux;
    unsigned start;
    int threads;
    bool packed;
    bool partial;
    // Steps before the first early end: a default first space's (100), or none.
    unsigned after;
    bool compare;
  };
  constexpr unsigned kRing = 16;
  // One state or a pair: both solves take the same steps up to the early end, which then saves
  // products (`compare`). Three and five states through a fourfold level take a restart more or
  // less from one solve to the next whatever the early ends (two solves of three states in a row,
  // both with every restart to its end: 206 and 233 products), since each solve gets other random
  // start coefficients (the generator goes on from call to call): there the states are checked.
  const Case cases[] = {{7, 1, 0.0, 30, 1, false, false, 0, true},  {7, 1, 0.0, 30, 3, true, false, 0, true},
                        {7, 1, 0.0, 30, 1, false, true, 0, true},   {8, 2, 0.0, 20, 1, true, false, 0, true},
                        {7, 3, 0.0, 40, 1, true, false, 0, false},  {7, 5, 0.0, 40, 3, true, false, 0, false},
                        {7, 3, 0.0, 40, 3, true, false, 100, false}, {7, 1, 0.1, 30, 3, true, false, 0, true},
                        {8, 2, 0.1, 30, 1, false, false, 0, true}};
  // A constant, which the residuals must not see.
  constexpr double kConstant = -20.0;
  eigensystem_detail::KrylovEarlyEndSettings& early = eigensystem_detail::KrylovEarlyEnd();
  eigensystem_detail::KrylovPartialOrthogonalitySettings& partial = eigensystem_detail::KrylovPartialOrthogonality();
  const eigensystem_detail::KrylovPartialOrthogonalitySettings savedPartial = partial;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " particles, " << c.states << " states, flux " << c.flux << ", "
                                    << c.threads << " threads" << (c.packed ? ", packed" : "")
                                    << (c.partial ? ", band-only steps" : "") << ", early ends after " << c.after
                                    << " steps");
    lanczos_test::Op H(kRing);
    for (unsigned i = 0; i < kRing; ++i) {
      const unsigned j = (i + 1) % kRing;
      const lanczos_test::Cplx t = -std::polar(1.0, c.flux);
      H.Hop(j, i, t);
      H.Hop(i, j, std::conj(t));
    }
    OperatorAddLader(&H.O, nullptr, 0, kConstant, 0.0);
    if (c.flux != 0.0) SetQComplexOperator(&H.O);
    const std::vector<double> exact = FreeRingLevels(kRing, c.particles, c.flux, c.states);
    if (c.partial) partial.fromDeterminants = 1;
    unsigned products[3] = {0, 0, 0};
    // 0: every restart to its end; 1: early ends; 2: early ends on estimates 1e-30 of what they are.
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run == 0 ? "restarts to their ends" : run == 1 ? "early ends" : "early ends on wrong estimates");
      early.on = run > 0;
      early.estimateFactor = run == 2 ? 1e-30 : 1.0;
      early.afterSteps = c.after;
      std::vector<WaveFunctionType> psi(c.states);
      std::string out;
      eigensystem_detail::KrylovOrthogonalityProbe probe;
      int status = 1;
      SolveProbed(H, kRing, c.particles, c.start, &psi, &out, &probe, &status, c.start + 50, c.threads, c.packed);
      early = eigensystem_detail::KrylovEarlyEndSettings();
      ASSERT_EQ(status, 0) << out;
      products[run] = Products(out);
      const bool ended = out.find("restarts ended before their last step") != std::string::npos;
      if (run == 0 || c.compare) {
        EXPECT_EQ(ended, run > 0) << out;
      }
      if (run == 2) {
        EXPECT_NE(out.find("The states missed the target"), std::string::npos) << out;
      }
      EXPECT_LT(probe.worst, c.partial ? 2.0 * savedPartial.level : 1e-13) << out;
      for (unsigned i = 0; i < c.states; ++i) {
        const double e = PsiHermitianOperatorPsi(H.O, psi[i]);
        EXPECT_NEAR(e, exact[i] + kConstant, 1e-10) << "state " << i;
        WaveFunctionType hpsi;
        ASSERT_EQ(OperatorPsi(H.O, psi[i], &hpsi), 0);
        ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&hpsi, psi[i], -e), 0);
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(hpsi, hpsi, &re, &im);
        EXPECT_LT(re, 1e-14) << "state " << i;
        WaveFunctionFree(&hpsi);
        for (unsigned k = 0; k <= i; ++k) {
          WaveFunctionDotProduct(psi[k], psi[i], &re, &im);
          EXPECT_LT(std::hypot(re - (k == i ? 1.0 : 0.0), im), 1e-13) << "states " << k << " and " << i;
        }
      }
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
    partial = savedPartial;
    if (c.compare) {
      EXPECT_LT(products[1], products[0]);
    }
  }
}

}  // namespace krylov_lagged_test

namespace krylov_lagged_test {
namespace {

// Many states of a free ring of 9 sites with 3 fermions (84 determinants, levels up to sixfold):
// counts that cut a multiplet, that leave room for a thick restart only of half the space or none
// at all, one less than the whole space and the whole space itself. Energies against the closed
// form, the states orthonormal.
TEST(KrylovLaggedProjection, ManyStatesUpToTheWholeSpace) {
  constexpr unsigned kRing = 9, kParticles = 3, kSpace = 84;
  struct Case {
    unsigned states, start, most;
    int threads;
  };
  const Case cases[] = {{7, 12, 40, 1}, {13, 20, 60, 3}, {30, 40, 84, 2}, {40, 44, 100, 3},
                        {kSpace - 1, 10, 200, 2}, {kSpace, 10, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.states << " states, first space " << c.start << ", at most " << c.most << ", "
                                    << c.threads << " threads");
    lanczos_test::Op H(kRing);
    lanczos_test::FreeRing(H, kRing);
    std::vector<WaveFunctionType> psi(c.states);
    std::string out;
    eigensystem_detail::KrylovOrthogonalityProbe probe;
    int status = 1;
    ASSERT_NO_FATAL_FAILURE(SolveProbed(H, kRing, kParticles, c.start, &psi, &out, &probe, &status, c.most, c.threads));
    EXPECT_EQ(status, 0) << out;
    const std::vector<double> exact = FreeRingLevels(kRing, kParticles, 0.0, c.states);
    ASSERT_EQ(exact.size(), c.states);
    double worstEnergy = 0.0, worstOverlap = 0.0;
    for (unsigned i = 0; i < c.states; ++i) {
      worstEnergy = std::max(worstEnergy, std::fabs(PsiHermitianOperatorPsi(H.O, psi[i]) - exact[i]));
      for (unsigned k = 0; k <= i; ++k) {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(psi[k], psi[i], &re, &im);
        worstOverlap = std::max(worstOverlap, std::hypot(re - (k == i ? 1.0 : 0.0), im));
      }
    }
    EXPECT_LT(worstEnergy, 1e-10) << out;
    EXPECT_LT(worstOverlap, 1e-13);
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

}  // namespace
}  // namespace krylov_lagged_test
