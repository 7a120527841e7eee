// The two Lanczos halves of the resonant spectra, shared by the plain and the self-energy forms:
// the Krylov resolvent of H1 from T1|psi> with its intermediate window, and the final chains of
// H2 from every T2 applied to the intermediate state, with their spectra on the final window;
// and the refusal of both self-energy forms.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "greens/chains/green_spectra.h"
#include "host/parallel_work.h"
#include "host/progress.h"
#include "spectra/create/spectra_warnings.h"
#include "host/verbosity.h"
#include "spectra/resonant/resonant_arguments.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"

// A refusal of ResonantSpectrumCNSED (either form): the message printed, the text also in
// *failure when given; returns the status 1.
inline int ResonantSelfEnergyRefuse(std::string* failure, const std::string& text) {
  std::printf("Error in ResonantSpectrumCNSED: %s\n", text.c_str());
  if (failure) *failure = text;
  return 1;
}

// Final chains whose intermediate and start states have at most this many determinants run whole on
// one thread each (their kernels would run on one thread anyway).
inline constexpr uint32_t kResonantSmallChainStates = 2048;

// Grid points whose final chains share one run (and the fixed basis each chain leaves to the next).
// Short runs keep the threads busy to the end; each run builds its basis once.
inline constexpr uint32_t kResonantPointsPerBasis = 4;

// The memory the final chains' eigensystems for the window may hold at once (each a chain's vectors
// and the solver's work, 16 N^2 bytes): about what the intermediate states' ring held before them.
inline constexpr double kResonantWindowSolveBytes = 80.0 * 1048576.0;

// Test switch: the final window from the first rows of the chains' eigenvectors (true, the default)
// or from their whole eigensystems.
inline std::atomic<bool> gResonantWindowFirstRow{true};

// The intermediate half shared by the self-energy forms: energy origins, excitation, Krylov
// resolvent of H1 and the completed intermediate window. `regenerate`: see KrylovResolventBuild.
int ResonantLanczosIntermediate(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                                const WaveFunctionType& psi, double* E0_1, double* E0_2, ConvergenceSettingsType& cs,
                                KrylovResolventType* K, const char* caller, bool regenerate = false);

// The final half: for every grid point w the coefficients coefficients(w, c) of the intermediate
// state on the Krylov vectors, every T2 applied to it, the chains of H2 and the spectra on the
// completed final window.
template <class Coefficients>
inline int ResonantLanczosFinal(const OperatorType& H2, const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi,
                                const KrylovResolventType& K, double E0_2, ConvergenceSettingsType& cs,
                                std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra,
                                Coefficients&& coefficients, const char* caller,
                                std::vector<spectra_warnings::WeightedPoles>* poles = nullptr) {
  const uint32_t NE1 = cs.NE1;
  const size_t count = size_t(NE1 + 1) * nT2;
  // NE1 may have been chosen from Gamma1 only now: the chains it asks for face the memory test
  // before any is made (a narrow width could ask for billions).
  ResonantRequireSettledGrids(caller, cs, count, 0);
  try {
    chains->resize(count);
    spectra->resize(count);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of SpecTri2 failed in ResonantSpectra\n");
    chains->clear();
    spectra->clear();
    return 1;
  }
  // The final width plus a floor of 2^-26 in the units of H2 (an absolute one, in units of 1e-9 and
  // below, cut the chains after a few levels: the spectra were 0.3 .. 1.5 times their maximum off).
  const double broadening = cs.Gamma2 + LanczosWidthFloor(1.4901161193847656e-08, H2);
  // The coefficients of every grid point first: the callers' coefficient functions share scratch.
  const size_t n = K.n;
  std::vector<Complex16> c;
  try {
    c.resize(size_t(NE1 + 1) * std::max<size_t>(n, 1));
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the resolvent coefficients failed in %s\n", caller);
    return 1;
  }
  for (uint32_t i = 0; i <= NE1; ++i) {
    const double w = cs.Emin1 + double(i) * (cs.Emax1 - cs.Emin1) / double(NE1);
    if (coefficients(i, w, c.data() + size_t(i) * n) != 0) return 1;
  }
  // The intermediate states, in batches of grid points when the Krylov vectors are made again.
  KrylovResolventPoints states(K, c.data(), NE1 + 1, psi, "ResonantSpectra");
  if (states.Ready() != 0) return 1;
  // The final chains count as the steps of one task (on the interpreter's thread; the others'
  // steps are not shown).
  const korvan::progress::Scope task("final");
  // The chains of grid point i; *largest: the most determinants of its intermediate and start states.
  const auto point = [&](uint32_t i, uint32_t* largest) -> int {
    WaveFunctionType chi;
    if (states.State(i, &chi) != 0) return 1;
    *largest = chi.N;
    for (unsigned k = 0; k < nT2; ++k) {
      korvan::progress::Step(uint64_t(i) * nT2 + k + 1, uint64_t(NE1 + 1) * nT2);
      TriDiagonalMatrixType& chain = (*chains)[size_t(NE1 + 1) * k + i];
      WaveFunctionType start;
      if (ResonantApply(T2[k], chi, &start, cs.Restrictions2) != 0) {
        std::printf("OperatorPsi failed in %s\n", caller);
        return 1;
      }
      *largest = std::max(*largest, start.N);
      const bool empty = !(ResonantNormSquared(start) > 0.0);
      chain.N = empty ? 1 : cs.NTri2;
      if (InitTriDiagonalMatrix(&chain) != 0) {
        std::printf("InitTriDiagonalMatrix failed in %s\n", caller);
        return 1;
      }
      if (empty) {
        chain.a.assign(2, 0.0);
        chain.b.assign(1, 0.0);
        continue;
      }
      const int status = cs.Restrictions2.N > 0
                             ? LanczosTriDiagonalizeRestricted(H2, std::move(start), cs.Restrictions2, cs.Epsilon,
                                                               &chain, broadening)
                             : LanczosTriDiagonalize(H2, std::move(start), cs.Epsilon, &chain, broadening);
      if (status != 0) {
        std::printf("LanczosTriDiagonalize failed in %s\n", caller);
        return 1;
      }
    }
    return 0;
  };
  // Chains on small bases cost microseconds per step: a team inside each step mostly waits (on a
  // loaded machine for descheduled threads), so such chains run whole, one per thread, sized by the
  // first grid point. Larger chains keep their own teams inside (and the memory of one chain).
  // The chains run one after the other on the interpreter's thread hand their steps on their fixed
  // bases to a gang, which makes those of a few chains at once: one meeting of the threads a loop
  // for all of them.
  std::optional<LanczosChainGang> gang(std::in_place);
  uint32_t largest = 0;
  {
    const LanczosChainBasisScope kept;
    if (point(0, &largest) != 0) return 1;
  }
  // The chains run on nearly one small final basis with one H2: within a run of grid points each
  // chain starts on the fixed basis (and sparse matrix) the one before it ended on. The runs are
  // the same whatever the thread count and whichever thread takes them, so the spectra do not
  // depend on either.
  const uint32_t runs = (NE1 + kResonantPointsPerBasis - 1) / kResonantPointsPerBasis;
  const auto run = [&](uint32_t r) -> int {
    const LanczosChainBasisScope kept;
    const uint32_t end = std::min(NE1, (r + 1) * kResonantPointsPerBasis);
    uint32_t size = 0;
    for (uint32_t i = r * kResonantPointsPerBasis + 1; i <= end; ++i)
      if (point(i, &size) != 0) return 1;
    return 0;
  };
  // The step reports of chains (0x100, 0x200) are lines made of several prints: kept in order.
  const bool spread = runs >= 2 && largest <= kResonantSmallChainStates && states.AllAtOnce() &&
                      omp_get_max_threads() > 1 &&
                      !omp_in_parallel() && (GlobalVerbosity & 0x300u) == 0;
  const auto made = [&]() {
    const int status = gang->Flush();
    if (status != 0) std::printf("LanczosTriDiagonalize failed in %s\n", caller);
    return status;
  };
  if (!spread) {
    for (uint32_t r = 0; r < runs; ++r)
      if (run(r) != 0) return 1;
    if (made() != 0) return 1;
  } else {
    // Whole chains on threads of their own: the gang takes no more.
    if (made() != 0) return 1;
    gang.reset();
    const double budget = LanczosSparseMatrixBudget();
    const int status = korvan::RunWholeTasks(runs, omp_get_max_threads(), [&](size_t r) {
      const LanczosSparseMatrixBudgetScope scope(budget);
      return run(uint32_t(r));
    });
    if (status != 0) return 1;
  }
  for (TriDiagonalMatrixType& chain : *chains) CutResonantChain(&chain);
  if (poles != nullptr) poles->assign(count, spectra_warnings::WeightedPoles());
  // Every chain's eigenvalues and start weights on a thread of its own, from the first row of its
  // eigenvectors (N^2 steps in a few N of memory); the window is then put together in the chains'
  // order, as one after the other. A chain that path refuses takes the whole eigensystem (with its
  // vectors: cubic in the chain's length, 16 N^2 bytes), those chains as many at once as
  // kResonantWindowSolveBytes holds.
  struct WeightedRange {
    double lo = 0.0, hi = 0.0;
    int status = 0;
    bool found = false;
  };
  std::vector<WeightedRange> ranges(count);
  std::vector<size_t> whole;  // the chains the first-row path left
  const auto solve = [&](size_t s, bool firstRowOnly) -> int {
    WeightedRange& w = ranges[s];
    spectra_warnings::WeightedPoles* all = poles != nullptr ? &(*poles)[s] : nullptr;
    w.found = ChainWeightedRange((*chains)[s], spectra_warnings::WindowPoleWeight(cs.Epsilon), &w.lo, &w.hi,
                                 &w.status, caller, all != nullptr ? &all->energy : nullptr,
                                 all != nullptr ? &all->weight : nullptr, firstRowOnly);
    return w.status;
  };
  if (!gResonantWindowFirstRow.load(std::memory_order_relaxed)) {
    for (size_t s = 0; s < count; ++s) whole.push_back(s);
  } else {
    double square = 0.0;
    for (size_t s = 0; s < count; ++s) square += 30.0 * double((*chains)[s].N) * double((*chains)[s].N);
    const int rows = count > 1 && korvan::WorthParallel(square) && !omp_in_parallel()
                         ? int(std::min<size_t>(count, size_t(omp_get_max_threads())))
                         : 1;
    korvan::RunWholeTasks(count, rows, [&](size_t s) {
      solve(s, true);
      return 0;
    });
    for (size_t s = 0; s < count; ++s)
      if (ranges[s].status == 2) whole.push_back(s);
  }
  const auto range = [&](size_t t) -> int { return solve(whole[t], false); };
  double cube = 0.0, largestSolve = 0.0;
  for (const size_t s : whole) {
    const double n = double((*chains)[s].N);
    cube += n * n * n;
    largestSolve = std::max(largestSolve, 16.0 * n * n);  // its vectors and the solver's work
  }
  // As many at once as the memory of kResonantWindowSolveBytes holds (at least one).
  const double room = std::floor(kResonantWindowSolveBytes / std::max(largestSolve, 1.0));
  const int solvers = whole.size() > 1 && korvan::WorthParallel(cube) && !omp_in_parallel()
                          ? int(std::clamp(room, 1.0, double(omp_get_max_threads())))
                          : 1;
  if (solvers > 1) {
    korvan::RunWholeTasks(whole.size(), solvers, range);
  } else {
    for (size_t t = 0; t < whole.size(); ++t)
      if (range(t) != 0) break;
  }
  bool finalPoles = false;
  double Qmin = 0.0, Qmax = 0.0;
  for (size_t s = 0; s < count; ++s) {
    SpectraType& S = (*spectra)[s];
    const WeightedRange& w = ranges[s];
    if (w.found) {
      S.EminPole = w.lo - E0_2;
      S.EmaxPole = w.hi - E0_2;
      Qmin = finalPoles ? std::min(Qmin, S.EminPole) : S.EminPole;
      Qmax = finalPoles ? std::max(Qmax, S.EmaxPole) : S.EmaxPole;
      finalPoles = true;
    }
    if (w.status != 0) return 1;
  }
  if (CompleteResonantWindow(finalPoles, Qmin, Qmax, std::fabs(E0_2) + std::fabs(Qmin) + std::fabs(Qmax) + OperatorLargestTerm(H2), true,
                             &cs.Emin2, &cs.Emax2, &cs.NE2, &cs.Gamma2, caller) != 0)
    return 1;
  ResonantRequireSettledGrids(caller, cs, count, count);
  // Each spectrum is a continued fraction on the final grid: whole spectra per thread, which meet
  // only at the end (also on a loaded machine).
  const auto finish = [&](size_t s) -> int {
    SpectraType& S = (*spectra)[s];
    const unsigned k = unsigned(s / (NE1 + 1)), i = unsigned(s % (NE1 + 1));
    SetResonantGrid(&S, cs, i, NE1);
    const double lo = S.EminPole, hi = S.EmaxPole;
    std::snprintf(S.Name, sizeof S.Name, "Spectrum wres %i/%i T2 %i/%i", int(i), int(NE1), int(k), int(nT2));
    if (SpectrumAllocate(S, &S) != 0) return 1;
    S.EminPole = lo;
    S.EmaxPole = hi;
    if ((*chains)[s].b[0] != 0.0) TriDiagonalMatrixToSpectrum(E0_2, (*chains)[s], &S);
    return 0;
  };
  double depth = 0.0;
  for (size_t s = 0; s < count; ++s) depth += double((*chains)[s].N) + 1.0;
  const double work = depth * (double(cs.NE2) + 1.0);
  const int workers = korvan::WorthParallel(work) && !omp_in_parallel() ? omp_get_max_threads() : 1;
  return korvan::RunWholeTasks(count, workers, finish);
}

