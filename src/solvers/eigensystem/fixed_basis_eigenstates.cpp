// The lowest eigenstates inside one fixed determinant basis: the full matrix and a dense Hermitian
// solver for small bases, the restarted block Lanczos for large ones; and Rayleigh-Ritz on a given
// set of functions.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/operator_list_matrices.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "numeric/lapack_wrappers.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/eigensystem/product_choice.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"

namespace {

// Bytes the functions of a default Krylov space may take, and the fewest functions (besides 2n) it
// keeps however large the basis. Each step re-orthogonalises against the space so far, and with
// thick restarts a smaller space costs few more products: on the d shell with two bath shells
// (functions of 45 MB) 25 functions take 271 products against 268 with 45, and their steps and
// restarts pass over a function about 6,300 times instead of 8,600 (21 functions: 296 products;
// 18: 350).
constexpr double kLeanKrylovBytes = 1.125 * 1073741824.0;
constexpr unsigned kLeanKrylovLeast = 16;

// Bytes the solver as a whole takes (kDefaultSolverBytes unless set) on a basis whose products can do without a stored
// matrix (a ranked basis, RankedBasisType): the Krylov functions, H's matrix and the numbering the
// products work in together. When the matrix and the default Krylov space would take more, the
// matrix is left out and the Krylov space holds what the budget leaves, at least 2n +
// kRankedKrylovLeast functions.
constexpr double kDefaultSolverBytes = 1.0 * 1073741824.0;
constexpr unsigned kRankedKrylovLeast = 4;
// The matrix-free product is taken only when a row's scan of H's terms is short against the
// entries the row would store: at most this many terms for each entry ...
constexpr double kRankedTermsPerEntry = 8.0;
// ... and when at most this share of the row's entries comes from terms applied one by one (a term
// that moves electrons of one group comes from the group's matrix, when the group has one).
constexpr double kRankedWalkedShare = 0.25;
// Rows sampled for the estimate of the stored matrix.
constexpr unsigned kRankedSampleRows = 4096;

thread_local const RankedBasisType* chosenRanked = nullptr;
thread_local const SortedBasisRankType* chosenRank = nullptr;
thread_local RankedSpaceKeepScope* keptSpace = nullptr;

// The ranked basis of `space` determinants (0: basis's own size) that holds basis, for H: the one
// the innermost keep scope holds when it fits, else built. 0; 1 when basis is not of that kind.
int TakeRankedBasis(const OperatorType& H, const WaveFunctionType& basis, uint32_t space, RankedBasisType* R) {
  const uint32_t N = space > 0 ? space : basis.N;
  if (keptSpace != nullptr && keptSpace->basis.N == N && keptSpace->basis.NWord == basis.NWord &&
      keptSpace->fingerprint == korvan::lanczos::OperatorFingerprint(H) &&
      RankedBasisHolds(keptSpace->basis, basis)) {
    *R = std::move(keptSpace->basis);
    keptSpace->basis = RankedBasisType();
    return 0;
  }
  return BuildRankedBasis(H, basis, R, space);
}

// Hands R back to the innermost keep scope (else it goes).
void KeepRankedBasis(const OperatorType& H, RankedBasisType* R) {
  if (keptSpace != nullptr && R->N != 0) {
    keptSpace->basis = std::move(*R);
    keptSpace->fingerprint = korvan::lanczos::OperatorFingerprint(H);
  }
  *R = RankedBasisType();
}

double solverBytes = kDefaultSolverBytes;

}  // namespace

// The matrix-free product is cheap (few terms walked against the entries a row stores), and the
// stored matrix, the default Krylov space (start functions of `each` bytes) and the numbering do not
// fit the budget.
bool GoesWithoutMatrix(const RankedBasisType& R, unsigned n, bool complexKind, double each, unsigned start) {
  if (R.N == 0 || each <= 0.0) return false;
  const RankedBasisRowCost cost = RankedBasisSampleRows(R, kRankedSampleRows);
  const double N = double(R.N);
  // The stored form: a word per entry when packed (real), else column and value, with the rows'
  // offsets; the numbering: its two tables and the reordering's scratch.
  const double entryBytes = complexKind ? sizeof(uint32_t) + 2 * sizeof(double) : sizeof(uint32_t);
  const double matrixBytes = N * (cost.reached * entryBytes + sizeof(uint32_t));
  const double numberingBytes = N * (2 * sizeof(uint32_t) + sizeof(double));
  const double leanSlots = kLeanKrylovBytes / each;
  const double krylovBytes = std::min<double>(start + 2.0 * n, std::max(leanSlots, 2.0 * n + kLeanKrylovLeast)) * each;
  const double walked = cost.scanned;
  const bool shortScan = walked <= kRankedTermsPerEntry * std::max(1.0, cost.reached);
  // The terms that reach other determinants come from the groups' own matrices (few applied one
  // by one, each with its steps and index), and the scan of the rest is short.
  const bool cheap = shortScan && cost.tested <= kRankedWalkedShare * cost.reached;
  // A stored matrix beyond its share of the memory beside the Krylov space (half of what that
  // leaves, as the Krylov solver budgets it) would not be stored, and the products would go term by
  // term with look-ups: the matrix-free product is then the one to take, cheap or not, as long as
  // its scan stays short.
  const double available = AvailableMemoryBytes();
  const bool beyondMemory = available > 0.0 && matrixBytes > (available - krylovBytes - numberingBytes) / 2.0;
  VerbosityPrintf(0x100,
                  "  Ranked basis of %u groups: %.0f terms scanned, %.1f of them and %.1f grouped entries per row; "
                  "matrix about %.0f MB, Krylov space %.0f MB%s\n",
                  unsigned(R.Groups.size()), walked, cost.tested, cost.grouped, matrixBytes / 1048576.0,
                  krylovBytes / 1048576.0, !cheap && shortScan && beyondMemory ? " (the matrix does not fit)" : "");
  if (shortScan && beyondMemory) return true;
  return cheap && matrixBytes + krylovBytes + numberingBytes > solverBytes;
}

bool SolveGoesWithoutMatrix(const OperatorType& H, const WaveFunctionType& v0, unsigned n,
                            const ConvergenceSettingsType& settings, double* entriesPerRow) {
  *entriesPerRow = 0.0;
  if (!SettingsLeaveProductToSolver(settings) || v0.N <= settings.DenseBorder) return false;
  RankedBasisType R;
  if (TakeRankedBasis(H, v0, 0, &R) != 0) return false;
  const bool complexKind = v0.QComplex != 0 || H.QComplex != 0;
  const double each = eigensystem_detail::FunctionBytes(v0, complexKind);
  const bool without = GoesWithoutMatrix(R, n, complexKind, each, settings.NKrylovStart);
  if (without) *entriesPerRow = RankedBasisSampleRows(R, kRankedSampleRows).reached;
  KeepRankedBasis(H, &R);
  return without;
}

bool SettingsLeaveProductToSolver(const ConvergenceSettingsType& settings) {
  return settings.NKrylovStart == InitConvergenceSettings().NKrylovStart && settings.SparseMatrixMemory < 0.0;
}

namespace {

void PrintMatrixMinimal(const CompactMatrixType& M) {
  for (uint32_t i = 0; i < M.Ni; ++i) {
    for (uint32_t j = 0; j < M.Nj; ++j) {
      if (M.QComplex) {
        const Complex16 z = M.C(i, j);
        std::printf("( %17.10E ", z.re);
        std::printf("%17.10E I) ", z.im);
      } else {
        std::printf("%17.10E ", M.data[size_t(i) * M.Nj + j]);
      }
    }
    std::printf("\n");
  }
}

// A dense solve holds the matrix, its eigenvectors and the divide-and-conquer work space (about
// two more matrices) at once. One that cannot fit in the memory available now is refused before
// anything is allocated: its allocation would fail after the system promised the pages (and the
// search would retry it with ever coarser truncations that do not shrink the basis), or take the
// machine down with it.
void RequireDenseMemory(uint32_t N, bool complexKind) {
  const uint64_t element = complexKind ? 2 * sizeof(double) : sizeof(double);
  korvan::RequestBytes need{4, N, N, element};
  need.Add({16, N, element});
  // Small solves (the usual ones, many per search) are not worth a look at the system's figures.
  constexpr double kAlwaysAllowed = 64.0 * 1048576.0;
  if (!need.Overflowed() && need.Approximate() <= kAlwaysAllowed) return;
  double limit = AvailableMemoryBytes();
  if (!(limit > 0.0)) limit = double(korvan::MachineMemoryBytes());
  if (!(limit > 0.0) || (!need.Overflowed() && need.Approximate() <= limit)) return;
  throw korvan::ScriptError(korvan::Format(
      "Error Eigensystem: a dense solve of %u determinants would need %s GB, more than the %s GB of memory "
      "available (DenseBorder sets the largest basis solved densely; larger ones take the iterative solve)\n",
      N, korvan::GigabytesText(need.Approximate()).c_str(), korvan::GigabytesText(limit).c_str()));
}

}  // namespace

NextLevelRecord& LatestNextLevel() {
  thread_local NextLevelRecord record;
  return record;
}

int BlockLanczosGroundStateConserveBasisDense(OperatorType H, WaveFunctionType* psi, unsigned n) {
  VerbosityPrintf(0x100, "Start of BlockLanczosGroundStateConserveBasisDense\n");
  LatestNextLevel() = NextLevelRecord{};
  if (n == 0) return 0;
  if (H.QComplex != 0 && psi[0].QComplex == 0) {
    VerbosityPrintf(0x100, "Complex Hamiltonian on real wave-function, make functions complex\n");
    for (unsigned i = 0; i < n; ++i) {
      if (psi[i].QComplex) continue;
      if (MakeComplexWaveFunctionFromReal(&psi[i], psi[i]) != 0) {
        for (unsigned k = 0; k < i; ++k) {
          psi[k].ValueIm.reset();
          psi[k].QComplex = 0;
        }
        std::puts("MakeComplexWaveFunctionFromReal failed in BlockLanczosGroundStateConserveBasisDense");
        std::fflush(stdout);
        return 1;
      }
    }
  }
  const bool complexKind = psi[0].QComplex != 0;
  const unsigned N = psi[0].N;
  const bool timed = (GlobalTimeOn & 0x40) != 0;
  RequireDenseMemory(N, complexKind);
  if (timed) BeginTiming("Create Hdens", &GlobalTime);

  CompactMatrixType M;
  M.Ni = N;
  M.Nj = N;
  M.QComplex = complexKind ? 1 : 0;
  if (InitCompactMatrix(&M) != 0) {
    std::puts("InitCompactMatrix failed in BlockLanczosGroundStateConserveBasisDense");
    std::fflush(stdout);
    if (timed) EndTiming("Create Hdens", &GlobalTime);
    return 1;
  }
  int failed = 0;
  const WaveFunctionType basis = psi[0];
#pragma omp parallel reduction(| : failed) if (N >= 64)
  {
    WaveFunctionType scratch;
    const bool ready = WaveFunctionInitCopyBasis(&scratch, basis) == 0;
    if (!ready) {
      std::puts("WaveFunctionInitCopyBasis failed in BlockLanczosGroundStateConserveBasisDense");
      failed = 1;
    }
    // Every thread takes its share of columns even without scratch, so that the share is
    // reported missing rather than left as silent zeros.
#pragma omp for schedule(static)
    for (long j = 0; j < long(N); ++j) {
      if (!ready) continue;
      if (OperatorDeterminantPreAllocated(&H, WaveFunctionDet(basis, uint32_t(j + 1)), &scratch) != 0) {
        failed = 1;
        continue;
      }
      if (complexKind) {
        Complex16* m = M.ComplexData();
        for (unsigned k = 0; k < N; ++k) {
          m[size_t(k) * N + size_t(j)].re = WaveFunctionRe(scratch, k + 1);
          m[size_t(k) * N + size_t(j)].im = scratch.QComplex ? WaveFunctionIm(scratch, k + 1) : 0.0;
        }
      } else {
        double* m = M.RealData();
        for (unsigned k = 0; k < N; ++k) m[size_t(k) * N + size_t(j)] = WaveFunctionRe(scratch, k + 1);
      }
    }
    WaveFunctionFreeValues(&scratch);
  }
  if (failed) {
    std::puts("The Hamiltonian matrix could not be built in BlockLanczosGroundStateConserveBasisDense");
    std::fflush(stdout);
    if (timed) EndTiming("Create Hdens", &GlobalTime);
    return 1;
  }
  if (GlobalVerbosity & 0x80000000u) {
    std::printf("matrix to diagonalize\n");
    PrintMatrixMinimal(M);
  }
  if (timed) {
    EndTiming("Create Hdens", &GlobalTime);
    BeginTiming("Diagonalize Hdens", &GlobalTime);
  }
  CompactMatrixType V;
  std::vector<double> E;
  try {
    E.resize(N == 0 ? 1 : N);
  } catch (const std::bad_alloc&) {
    std::puts("malloc for the eigenvalues failed in BlockLanczosGroundStateConserveBasisDense");
    if (timed) EndTiming("Diagonalize Hdens", &GlobalTime);
    return 1;
  }
  // On one thread: the threaded LAPACK splits its sums by the thread count, so that the states of
  // every later step of the search, and the spectra made from them, would differ in their last
  // bits from one thread count to the next.
  const lapack::SmallProblemScope oneThread(0.0);
  if (N > 0 && CompactMatrixEigensystem(&M, &V, E.data()) != 0) {
    std::puts("CompactMatrixEigensystem failed in BlockLanczosGroundStateConserveBasisDense");
    std::fflush(stdout);
    if (timed) EndTiming("Diagonalize Hdens", &GlobalTime);
    return 1;
  }
  M.data.clear();
  M.data.shrink_to_fit();
  if (n < N)
    LatestNextLevel() = {true, E[n - 1], E[n], std::max(std::fabs(E[0]), std::fabs(E[N - 1])), E[N - 1] - E[0], {}};
  LatestNextLevel().energies.assign(E.begin(), E.begin() + std::min<size_t>(n, N));
  for (unsigned i = 0; i < n; ++i) {
    WaveFunctionType& f = psi[i];
    for (unsigned k = 0; k < N; ++k) {
      if (i < N) {
        if (V.QComplex) {
          const Complex16 z = V.C(i, k);
          WaveFunctionRe(f, k + 1) = z.re;
          if (f.QComplex) WaveFunctionIm(f, k + 1) = z.im;
        } else {
          WaveFunctionRe(f, k + 1) = V.data[size_t(i) * N + k];
          if (f.QComplex) WaveFunctionIm(f, k + 1) = 0.0;
        }
      } else {
        WaveFunctionRe(f, k + 1) = 0.0;
        if (f.QComplex) WaveFunctionIm(f, k + 1) = 0.0;
      }
    }
  }
  if (timed) EndTiming("Diagonalize Hdens", &GlobalTime);
  return 0;
}

// The solvers read every start function's coefficients in the numbering of psi[0]'s basis. A start
// function with a basis of its own (a copy of another function has one, in a different order) is
// made again on psi[0]'s basis, coefficient by coefficient, when its determinants are all there;
// read slot by slot it would be a different function, and its products a different operator (the
// Krylov relation breaks, the solve never converges, and the state handed back carries
// coefficients of one numbering on the determinants of another). False, after a message, when a
// start function holds a determinant outside psi[0]'s basis or cannot be made again.
static bool StartFunctionsOnFirstBasis(WaveFunctionType* psi, unsigned n) {
  const WaveFunctionType& first = psi[0];
  for (unsigned i = 1; i < n; ++i) {
    const WaveFunctionType& f = psi[i];
    if (f.Determinant.get() == first.Determinant.get() && f.N == first.N) continue;
    const bool comparable = f.NWord == first.NWord && f.NFermion == first.NFermion && f.NBoson == first.NBoson;
    std::vector<uint32_t> slot(size_t(f.N) + 1, 0);
    bool inside = comparable && f.N <= first.N;
    for (uint32_t e = 1; inside && e <= f.N; ++e) {
      slot[e] = GetDeterminantIndex(first, WaveFunctionDet(f, e));
      inside = slot[e] != 0;
    }
    if (!inside) {
      std::printf("BlockLanczosGroundStateConserveBasis called with start function %u not on the basis of the first\n",
                  i + 1);
      std::fflush(stdout);
      return false;
    }
    WaveFunctionType kind = first;
    kind.QComplex = f.QComplex;
    WaveFunctionType made;
    if (WaveFunctionInitCopyBasis(&made, kind) != 0) {
      std::puts("WaveFunctionInitCopyBasis failed in BlockLanczosGroundStateConserveBasis");
      std::fflush(stdout);
      return false;
    }
    std::memcpy(made.name, f.name, sizeof made.name);
    for (uint32_t e = 1; e <= f.N; ++e) {
      WaveFunctionRe(made, slot[e]) = WaveFunctionRe(f, e);
      if (f.QComplex) WaveFunctionIm(made, slot[e]) = WaveFunctionIm(f, e);
    }
    // The record drops its hold on the old storage; whatever else still shares it keeps it.
    psi[i] = made;
  }
  return true;
}

int BlockLanczosGroundStateConserveBasis(OperatorType* H, WaveFunctionType* psi, unsigned n,
                                         ConvergenceSettingsType* settings) {
  return BlockLanczosGroundStateConserveBasisTo(H, psi, n, settings, 0.0);
}

int BlockLanczosGroundStateConserveBasisTo(OperatorType* H, WaveFunctionType* psi, unsigned n,
                                           ConvergenceSettingsType* settings, double residualTarget) {
  VerbosityPrintf(0x10000000, "Start of BlockLanczosGroundStateConserveBasis\n");
  LatestNextLevel() = NextLevelRecord{};
  if (n == 0) return 0;
  if (!StartFunctionsOnFirstBasis(psi, n)) return 1;
  if (psi[0].N <= settings->DenseBorder) return BlockLanczosGroundStateConserveBasisDense(*H, psi, n);
  if (settings->NKrylovStart > settings->NKrylovMax) {
    std::printf("BlockLanczosGroundStateConserveBasis called with NKrylovStart %u > NKrylovMax %u\n",
                settings->NKrylovStart, settings->NKrylovMax);
    std::fflush(stdout);
    return 1;
  }
  // A first Krylov space as large as the basis spans all of it: the dense solve is exact, and the
  // Krylov solver would go on normalising the rounding left after the basis is exhausted, whose
  // spurious directions diverge (a low DenseBorder on a small basis).
  if (uint64_t(psi[0].N) <= uint64_t(settings->NKrylovStart) + 2 * uint64_t(n))
    return BlockLanczosGroundStateConserveBasisDense(*H, psi, n);
  std::vector<WaveFunctionType> v;
  try {
    v.resize(size_t(settings->NKrylovMax) + 2 * size_t(n));
  } catch (const std::bad_alloc&) {
    std::puts("malloc failed in BlockLanczosGroundStateConserveBasis");
    std::fflush(stdout);
    return 1;
  }
  for (unsigned i = 0; i < n; ++i) v[i] = psi[i];

  if (H->QComplex != 0) {
    for (unsigned i = 0; i < n; ++i) {
      if (v[i].QComplex) continue;
      if (MakeComplexWaveFunctionFromReal(&v[i], v[i]) != 0) {
        std::puts(
            "BlockLanczosGroundStateConserveBasisKrylov called with allocation of v[i] being real.\nAllocation faild "
            "when tried to expand real to complex");
        std::puts("BlockLanczosGroundStateConserveBasisKrylov failed in BlockLanczosGroundStateConserveBasis");
        std::fflush(stdout);
        return 1;
      }
    }
  } else {
    bool anyComplex = false;
    for (unsigned i = 0; i < n; ++i) anyComplex = anyComplex || v[i].QComplex != 0;
    if (anyComplex) {
      if (v[0].QComplex) MakeRealWaveFunctionFromComplexAccordingToNorm(v[0], &v[0]);
      for (unsigned i = 1; i < n; ++i) {
        if (!v[i].QComplex) continue;
        RealWaveFunctionOrthogonalizeSameBasis(&v[i], v.data(), i - 1);
        MakeRealWaveFunctionFromComplexAccordingToNorm(v[i], &v[i]);
      }
    }
  }
  // The records now carry the converted kinds; the caller sees them whatever happens below.
  for (unsigned i = 0; i < n; ++i) psi[i] = v[i];

  // A first Krylov space larger than half of the available memory starts smaller, as after an
  // allocation failure, but without waiting for the system to refuse pages it first promised.
  const unsigned kept = settings->NKrylovStart;
  const bool leftToSolver = SettingsLeaveProductToSolver(*settings);
  const unsigned room = eigensystem_detail::KrylovSlotsInMemory(v[0], v[0].QComplex != 0, AvailableMemoryBytes());
  if (room > 2 * n && room < settings->NKrylovStart + 2 * n) {
    settings->NKrylovStart = room - 2 * n;
    VerbosityPrintf(0x100, "  Krylov space of %u functions on %u determinants, as the available memory holds\n",
                    room, v[0].N);
  }
  // The default solve on a ranked basis: the stored matrix and the Krylov space against the
  // solver's budget, the matrix-free product where they do not fit it together.
  RankedBasisType ranked;
  // Kept for the solves and tests after this one once the solve is done (after its product scope).
  struct KeptAfter {
    const OperatorType& H;
    RankedBasisType& R;
    ~KeptAfter() { KeepRankedBasis(H, &R); }
  } keptAfter{*H, ranked};
  bool matrixFree = false;
  if (leftToSolver && TakeRankedBasis(*H, v[0], 0, &ranked) == 0) {
    const double each = eigensystem_detail::FunctionBytes(v[0], v[0].QComplex != 0);
    const double numberingBytes = double(v[0].N) * (2 * sizeof(uint32_t) + sizeof(double));
    if (GoesWithoutMatrix(ranked, n, v[0].QComplex != 0, each, settings->NKrylovStart)) {
      const double slots = std::max(0.0, (solverBytes - numberingBytes) / each);
      const unsigned least = 2 * n + kRankedKrylovLeast;
      unsigned lean = std::max(least, unsigned(std::min(slots, double(kept + 2 * n)))) - 2 * n;
      // Functions too large for the budget to hold even that many (the d shell with three bath
      // shells: 587 MB each against 1 GiB): so small a space restarts after every few products and
      // gains some 15 % of the residual a restart (measured there), so the space is the lean one's
      // fewest functions, as far as the memory holds them.
      if (slots < double(least)) lean = std::max(lean, std::min(settings->NKrylovStart, kLeanKrylovLeast));
      if (lean < settings->NKrylovStart) settings->NKrylovStart = lean;
      matrixFree = true;
      VerbosityPrintf(0x100, "  Krylov space of %u functions on %u determinants (%.0f MB each), no stored matrix\n",
                      settings->NKrylovStart + 2 * n, v[0].N, each / 1048576.0);
    }
  }
  // The stored matrix's numbering and columns come from the same analysis of the space.
  SortedBasisRankType rank;
  if (!matrixFree && ranked.N != 0 && BuildSortedBasisRank(ranked, &rank, SolverModePlaces(*H)) != 0)
    rank = SortedBasisRankType();
  if (!matrixFree) KeepRankedBasis(*H, &ranked);
  const FixedBasisProductScope productScope(matrixFree ? &ranked : nullptr, rank.N != 0 ? &rank : nullptr);
  // A solve held to its budget hands the pages it freed (the Krylov functions, the numbering)
  // back to the system when it ends, so that the steps after it, and the budget of the next, find
  // them available; the freed pages of what came before it go back first.
  struct ReturnedPages {
    bool on;
    ~ReturnedPages() {
      if (on) ReturnFreedMemory();
    }
  } returned{matrixFree};
  if (matrixFree) ReturnFreedMemory();
  // The default first Krylov space is held to kLeanKrylovBytes of functions (the thick restarts
  // keep what a restart learnt, so a smaller space costs few products); a size the script chose is
  // taken as it is, within the memory.
  if (kept == InitConvergenceSettings().NKrylovStart && !matrixFree) {
    const double each = eigensystem_detail::FunctionBytes(v[0], v[0].QComplex != 0);
    const double slots = each > 0.0 ? kLeanKrylovBytes / each : 1e18;
    const unsigned least = 2 * n + kLeanKrylovLeast;
    const unsigned lean = slots >= double(kept + 2 * n)
                              ? kept
                              : std::max(least, unsigned(std::max(0.0, slots - 2.0 * n)));
    if (lean < settings->NKrylovStart) {
      settings->NKrylovStart = lean;
      VerbosityPrintf(0x100, "  Krylov space of %u functions on %u determinants (%.0f MB each)\n", lean + 2 * n,
                      v[0].N, each / 1048576.0);
    }
  }
  // Only this call's own lowering is undone: a lowering after a failed rerun stays for the retry.
  struct KeptStart {
    ConvergenceSettingsType* s;
    unsigned value, lowered;
    ~KeptStart() {
      if (s->NKrylovStart == lowered) s->NKrylovStart = value;
    }
  } restoreStart{settings, kept, settings->NKrylovStart};
  const unsigned want = settings->NKrylovStart + 2 * n;
  for (unsigned i = n; i < want; ++i) {
    if (WaveFunctionInitCopyBasis(&v[i], v[0]) == 0) continue;
    if (i < 2 * n + 1) return 1;
    const int status = BlockLanczosGroundStateConserveBasisKrylovRecalculate(H, v.data(), n, i - 1, settings);
    for (unsigned k = 0; k < n; ++k) psi[k] = v[k];
    if (status == 0) return 0;
    std::puts("BlockLanczosGroundStateConserveBasisKrylovRecalculate failed in BlockLanczosGroundStateConserveBasis");
    std::fflush(stdout);
    return 1;
  }
  const int status = BlockLanczosGroundStateConserveBasisKrylovTo(H, v.data(), n, settings, residualTarget);
  // Even after a failure the first n records hold valid orthonormal functions on the basis.
  for (unsigned k = 0; k < n; ++k) psi[k] = v[k];
  if (status != 0) {
    std::puts("BlockLanczosGroundStateConserveBasisKrylov failed in BlockLanczosGroundStateConserveBasis");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

const RankedBasisType* ChosenRankedProduct(const WaveFunctionType& v0) {
  const RankedBasisType* R = chosenRanked;
  return R != nullptr && R->N == v0.N && R->NWord == v0.NWord ? R : nullptr;
}

const SortedBasisRankType* ChosenSortedRank(const WaveFunctionType& v0) {
  const SortedBasisRankType* S = chosenRank;
  return S != nullptr && S->N == v0.N && S->NWord == v0.NWord ? S : nullptr;
}

RankedSpaceKeepScope::RankedSpaceKeepScope() : previous_(keptSpace) { keptSpace = this; }
RankedSpaceKeepScope::~RankedSpaceKeepScope() { keptSpace = previous_; }

FixedBasisProductScope::FixedBasisProductScope(const RankedBasisType* R, const SortedBasisRankType* S)
    : previous_(chosenRanked), previousRank_(chosenRank) {
  chosenRanked = R;
  chosenRank = S;
}
FixedBasisProductScope::~FixedBasisProductScope() {
  chosenRanked = previous_;
  chosenRank = previousRank_;
}

double& FixedBasisSolverBytes() { return solverBytes; }

bool BasisIsRankedSpace(const OperatorType& H, const WaveFunctionType& basis) {
  RankedBasisType R;
  if (TakeRankedBasis(H, basis, 0, &R) != 0) return false;
  KeepRankedBasis(H, &R);
  return true;
}

int RankedSpaceVarianceTest(const OperatorType& H, const WaveFunctionType* psi, unsigned n, uint32_t space,
                            const ConvergenceSettingsType& settings, double* E, double* HH, double* V,
                            uint32_t* reached, WaveFunctionType* images) {
  if (n == 0 || space == 0 || H.QComplex != 0 || psi[0].N == 0 || psi[0].N > space) return 1;
  if (!SettingsLeaveProductToSolver(settings)) return 1;
  for (unsigned i = 0; i < n; ++i)
    if (psi[i].QComplex != 0) return 1;
  RankedBasisType R;
  if (TakeRankedBasis(H, psi[0], space, &R) != 0) return 1;
  struct KeptAfter {
    const OperatorType& H;
    RankedBasisType& R;
    ~KeptAfter() { KeepRankedBasis(H, &R); }
  } keptAfter{H, R};
  // A function on the space: its pages (slots 0 .. space).
  const double each = double((space >> kWaveFunctionPageBits) + 1) * kWaveFunctionPageSize * sizeof(double);
  if (!GoesWithoutMatrix(R, n, false, each, settings.NKrylovStart)) return 1;
  const uint32_t N = psi[0].N;
  const bool whole = N == space;
  WaveFunctionType shell, x, y;
  // The images made so far, released again when the test fails.
  unsigned made = 0;
  const auto releaseImages = [&] {
    for (unsigned k = 0; k < made; ++k) WaveFunctionFree(&images[k]);
  };
  try {
    shell.NFermion = psi[0].NFermion;
    shell.NBoson = psi[0].NBoson;
    shell.NBitsKey = 7;
    if (WaveFunctionInit(&shell) != 0 || WaveFunctionGrowPagesFor(&shell, space, false) != 0) return 1;
    shell.N = space;
    if (WaveFunctionInitCopyBasis(&x, shell) != 0 || WaveFunctionInitCopyBasis(&y, shell) != 0) return 1;
    const unsigned nw = psi[0].NWord;
    // The slot of each of psi's determinants in the space.
    std::vector<uint32_t> slotOf(size_t(N) + 1, 0);
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(N)))
    for (long e = 1; e <= long(N); ++e) {
      uint64_t w = 0;
      std::memcpy(&w, WaveFunctionDet(psi[0], uint32_t(e)), nw);
      slotOf[size_t(e)] = RankedBasisIndex(R, w) + 1;
    }
    // The images on a copy of psi's basis, in the order a copy has (its element e is psi's
    // element N + 1 - e).
    const bool giveImages = images != nullptr && whole;
    if (giveImages) {
      if (WaveFunctionCopy(psi[0], &images[0]) != 0) return 1;
      for (made = 1; made < n; ++made)
        if (WaveFunctionInitCopyBasis(&images[made], images[0]) != 0) {
          releaseImages();
          return 1;
        }
    }
    namespace ek = eigensystem_detail;
    const auto dot = [](const WaveFunctionType& a, const WaveFunctionType& b) {
      return ek::CompensatedSum(a, [&](uint32_t p) {
        const double* u = a.ValueRe[p];
        const double* w = b.ValueRe[p];
        return [u, w](uint32_t t) { return u[t] * w[t]; };
      });
    };
    uint64_t hit = 0;
    for (unsigned i = 0; i < n; ++i) {
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(N)))
      for (long e = 1; e <= long(N); ++e) WaveFunctionRe(x, slotOf[size_t(e)]) = WaveFunctionRe(psi[i], uint32_t(e));
      if (RankedBasisApply(R, H, x, &y) != 0) {
        releaseImages();
        return 1;
      }
      E[i] = dot(x, y);
      HH[i] = dot(y, y);
      // |H psi - E psi|^2 itself (HH - E^2 cancels to the rounding of E^2), with the image kept.
      const double e = E[i];
      V[i] = ek::CompensatedSum(y, [&](uint32_t p) {
        const double* u = y.ValueRe[p];
        const double* w = x.ValueRe[p];
        return [u, w, e](uint32_t t) {
          const double d = u[t] - e * w[t];
          return d * d;
        };
      });
      uint64_t count = 0;
#pragma omp parallel for schedule(static) reduction(+ : count) if (korvan::WorthParallel(double(space)))
      for (long s = 1; s <= long(space); ++s)
        count += WaveFunctionRe(y, uint32_t(s)) != 0.0 || WaveFunctionRe(x, uint32_t(s)) != 0.0 ? 1 : 0;
      hit = std::max(hit, count);
      if (giveImages) {
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(N)))
        for (long e = 1; e <= long(N); ++e)
          WaveFunctionRe(images[i], uint32_t(e)) = WaveFunctionRe(y, slotOf[N + 1 - uint32_t(e)]);
        WaveFunctionRe(images[i], 0) = 0.0;
      }
    }
    *reached = uint32_t(hit);
  } catch (const std::bad_alloc&) {
    releaseImages();
    return 1;
  }
  VerbosityPrintf(0x100, "  Variance test on the whole space of %u determinants without a stored matrix\n", space);
  return 0;
}

// ---- Rayleigh-Ritz ---------------------------------------------------------------------------------

void CalculateEigensystemOnBasis(const std::vector<WaveFunctionType>& basis, const OperatorType& H,
                                 CompactMatrixType& vectors, std::vector<double>& values) {
  const unsigned m = unsigned(basis.size());
  values.assign(m, 0.0);
  if (m == 0) return;
  // Hm(i, j) = <basis_i|H|basis_j>. The matrix-element routine stores <basis_c|H|basis_j> at (j, c),
  // the conjugate of that orientation for a Hermitian H.
  CompactMatrixType Hm;
  if (CalculateHermitianMatrixElements(basis, H, Hm) != 0) {
    std::puts("CalculateHermitianMatrixElements failed in CalculateEigensystemOnBasis");
    std::fflush(stdout);
    return;
  }
  if (Hm.QComplex) CompactMatrixConjugate(&Hm);
  // S(i, j) = <basis_i|basis_j>. For real functions the real parts are all there is; as soon as
  // one function is complex the overlap is the full Hermitian one, else the Ritz values of a
  // complex span come out wrong.
  bool complexBasis = false;
  for (const WaveFunctionType& f : basis) complexBasis = complexBasis || (f.QComplex && f.ValueIm);
  CompactMatrixType S;
  S.Ni = m;
  S.Nj = m;
  S.QComplex = complexBasis ? 1 : 0;
  if (InitCompactMatrix(&S) != 0) {
    std::puts("InitCompactMatrix failed in CalculateEigensystemOnBasis");
    std::fflush(stdout);
    return;
  }
  for (unsigned i = 0; i < m; ++i) {
    for (unsigned j = i; j < m; ++j) {
      const WaveFunctionType& a = basis[i];
      const WaveFunctionType& b = basis[j];
      const double s = eigensystem_detail::CompensatedSum(a, [&](uint32_t p) {
        const double* x = a.ValueRe[p];
        const double* y = b.ValueRe[p];
        return [x, y](uint32_t t) { return x[t] * y[t]; };
      });
      if (!complexBasis) {
        S.Re(i, j) = s;
        S.Re(j, i) = s;
        continue;
      }
      // conj(a) b = (ar br + ai bi) + i (ar bi - ai br), the parts of a real function being zero.
      const bool ai = a.QComplex && a.ValueIm, bi = b.QComplex && b.ValueIm;
      double re = s, im = 0.0;
      if (ai && bi)
        re += eigensystem_detail::CompensatedSum(a, [&](uint32_t p) {
          const double* x = a.ValueIm[p];
          const double* y = b.ValueIm[p];
          return [x, y](uint32_t t) { return x[t] * y[t]; };
        });
      if (bi)
        im += eigensystem_detail::CompensatedSum(a, [&](uint32_t p) {
          const double* x = a.ValueRe[p];
          const double* y = b.ValueIm[p];
          return [x, y](uint32_t t) { return x[t] * y[t]; };
        });
      if (ai)
        im -= eigensystem_detail::CompensatedSum(a, [&](uint32_t p) {
          const double* x = a.ValueIm[p];
          const double* y = b.ValueRe[p];
          return [x, y](uint32_t t) { return x[t] * y[t]; };
        });
      if (i == j) im = 0.0;
      S.C(i, j) = Complex16{re, im};
      S.C(j, i) = Complex16{re, -im};
    }
  }
  CompactMatrixType T, Hon, V;
  if (TransformMatrixToONB(S, Hm, T, Hon) != 0) {
    std::puts("TransformMatrixToONB failed in CalculateEigensystemOnBasis");
    std::fflush(stdout);
    return;
  }
  // The transformation comes back as S^(1/2); the coefficients over the given functions need
  // S^(-1/2) (c = S^(-1/2) y for an eigenvector y of S^(-1/2) H S^(-1/2)).
  if (CompactMatrixInverse(&T) != 0.0) {
    std::puts("CompactMatrixInverse failed in CalculateEigensystemOnBasis");
    std::fflush(stdout);
    return;
  }
  if (CompactMatrixEigensystem(&Hon, &V, values.data()) != 0) {
    std::puts("CompactMatrixEigensystem failed in CalculateEigensystemOnBasis");
    std::fflush(stdout);
    return;
  }
  vectors.Ni = V.Ni;
  vectors.Nj = T.Nj;
  vectors.QComplex = (V.QComplex || T.QComplex) ? 1 : 0;
  if (InitCompactMatrix(&vectors) != 0) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    std::fflush(stdout);
    return;
  }
  // Row i holds c_i = S^(-1/2) y_i as a row: y_i^T (S^(-1/2))^T, the transpose being the
  // conjugate of the Hermitian S^(-1/2) (and the matrix itself when it is real).
  CompactMatrixAddMultiply('N', 'T', V, T, &vectors, 1.0, 0.0, 0.0, 0.0);
}

int CompSortPair2(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x > y ? 1 : -1;
}
