// The block Lanczos core: one level step shared by the four families, with the application of H
// (plain or restricted) and the keeping of levels (a ring of three arrays, or the caller's Krylov
// basis) as its exchangeable parts, real and complex from one template; and the dispatchers.
#include "solvers/block_lanczos/block_lanczos_core.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/progress.h"
#include "host/verbosity.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_block_algebra.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "numeric/compact_matrix.h"
#include "solvers/block_lanczos/block_lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_steps.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

namespace korvan::block_lanczos {
namespace {

long gBlockLanczosFailCountdown = 0;

bool BlockLanczosApplicationRefused() {
  if (gBlockLanczosFailCountdown <= 0) return false;
  return --gBlockLanczosFailCountdown == 0;
}

int BlockLanczosErrorLine(const std::string& who, const char* what) {
  std::printf("Error in %s: %s\n", who.c_str(), what);
  std::fflush(stdout);
  return 1;
}

// ---- element kinds -------------------------------------------------------------------------------

// The residual's overlap matrix is summed from products of the size of its largest eigenvalue, so
// each of its n eigenvalues carries a rounding of about n * 2^-52 of the largest: a direction below
// 16 times that is no direction the arithmetic can tell from rounding (in units of 1e13 such a
// direction of eigenvalue 2^32, against 2e26, was kept as a level and moved the spectrum by 1e-7).
// Above the absolute threshold this bites only where the residual's largest eigenvalue exceeds
// about 2e4 / n, in models whose terms are far above 1.
double ResidualNoiseFraction(unsigned n) { return std::ldexp(double(n), -48); }

template <bool Complex>
struct BlockKind;

template <>
struct BlockKind<false> {
  static constexpr const char* kSubtract = "RealBlockWaveFunctionSubtractMultipliedUnionBasis";
  static int Dot(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                 CompactMatrixType* M) {
    return RealBlockWaveFunctionDotProduct(a, na, b, nb, M);
  }
  static int Subtract(WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                      const CompactMatrixType& M) {
    return RealBlockWaveFunctionSubtractMultipliedUnionBasis(a, na, b, nb, M);
  }
  static void Truncate(WaveFunctionType* a, unsigned n, double t) { RealBlockWaveFunctionTruncateBasis(a, n, t); }
  static int Orthonormalize(WaveFunctionType* in, WaveFunctionType* out, unsigned* n, double t) {
    return RealWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, true);
  }
  static int OrthonormalizeResidual(WaveFunctionType* in, WaveFunctionType* out, unsigned* n, double t) {
    return RealWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, true, ResidualNoiseFraction(*n));
  }
  static Complex16 At(const CompactMatrixType& M, unsigned i, unsigned j) {
    return {M.data[size_t(i) * M.Nj + j], 0.0};
  }
};

template <>
struct BlockKind<true> {
  static constexpr const char* kSubtract = "ComplexBlockWaveFunctionSubtractMultipliedUnionBasis";
  static int Dot(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                 CompactMatrixType* M) {
    return ComplexBlockWaveFunctionDotProduct(a, na, b, nb, M);
  }
  static int Subtract(WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                      const CompactMatrixType& M) {
    return ComplexBlockWaveFunctionSubtractMultipliedUnionBasis(a, na, b, nb, M);
  }
  static void Truncate(WaveFunctionType* a, unsigned n, double t) { ComplexBlockWaveFunctionTruncateBasis(a, n, t); }
  static int Orthonormalize(WaveFunctionType* in, WaveFunctionType* out, unsigned* n, double t) {
    return ComplexWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, true);
  }
  static int OrthonormalizeResidual(WaveFunctionType* in, WaveFunctionType* out, unsigned* n, double t) {
    return ComplexWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, true, ResidualNoiseFraction(*n));
  }
  static Complex16 At(const CompactMatrixType& M, unsigned i, unsigned j) { return M.C(i, j); }
};

// Element (a, b) of the diagonal block A[l] or the coupling block B[l].
template <bool Complex>
void SetChainElement(BlockTriDiagonalMatrixType* chain, bool diagonal, unsigned l, unsigned a, unsigned b,
                     Complex16 v) {
  const size_t B = chain->BlockSize;
  const size_t e = size_t(l) * B * B + size_t(a) * B + b;
  if constexpr (Complex) {
    (diagonal ? chain->A : chain->B)[e] = v;
  } else {
    (diagonal ? chain->ARe : chain->BRe)[e] = v.re;
  }
}

template <bool Complex>
void ClearChainBlock(BlockTriDiagonalMatrixType* chain, bool diagonal, unsigned l) {
  const size_t bb = size_t(chain->BlockSize) * chain->BlockSize;
  if constexpr (Complex) {
    auto& v = diagonal ? chain->A : chain->B;
    std::fill(v.begin() + l * bb, v.begin() + (l + 1) * bb, Complex16{0.0, 0.0});
  } else {
    auto& v = diagonal ? chain->ARe : chain->BRe;
    std::fill(v.begin() + l * bb, v.begin() + (l + 1) * bb, 0.0);
  }
}

// ---- applications of H to a whole level ------------------------------------------------------------

// Whatever a failed attempt left in W goes, so that the retry starts from empty records.
void ReleaseLevel(WaveFunctionType* W, unsigned n) {
  for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&W[k]);
}

struct PlainApplication {
  int (*apply)(OperatorType, const WaveFunctionType*, WaveFunctionType*, unsigned);
  int operator()(const OperatorType& H, const WaveFunctionType* Q, WaveFunctionType* W, unsigned n) const {
    return apply(H, Q, W, n);
  }
};

// Every member's image within R, all on one basis: the union of the images and of the level's own
// basis. (Adding the later members' images onto the first member's basis alone would lose their
// contributions on determinants that only they reach.)
struct RestrictedApplication {
  const DeterminantRestrictionType* R;
  int operator()(const OperatorType& H, const WaveFunctionType* Q, WaveFunctionType* W, unsigned n) const {
    VerbosityPrintf(0x100, "Start of BlockOperatorPsiSerialRestricted\n");
    if (n == 0) return 0;
    std::vector<WaveFunctionType> image(n);
    for (unsigned k = 0; k < n; ++k) {
      if (OperatorPsiRestricted(H, Q[k], &image[k], *R) != 0) {
        std::puts("OperatorPsi failed in BlockOperatorPsiSerialRestricted");
        return 1;
      }
    }
    W[0] = image[0];
    bool ok = WaveFunctionAddMultipliedUnionBasis(&W[0], Q[0], 0.0) == 0;
    for (unsigned k = 1; k < n && ok; ++k) ok = WaveFunctionAddMultipliedUnionBasis(&W[0], image[k], 0.0) == 0;
    if (!ok) {
      std::puts("WaveFunctionAddMultipliedUnionBasis failed in BlockOperatorPsiSerialRestricted");
      ReleaseLevel(W, n);
      return 1;
    }
    for (unsigned k = 1; k < n; ++k) {
      if (WaveFunctionInitCopyBasis(&W[k], W[0]) != 0) {
        std::puts("WaveFunctionInitCopyBasis failed in BlockOperatorPsiSerial");
        ReleaseLevel(W, n);
        return 1;
      }
      if (WaveFunctionAddConserveBasis(&W[k], image[k]) != 0) {
        std::puts("WaveFunctionAddConserveBasis failed in BlockOperatorPsiSerialRestricted");
        ReleaseLevel(W, n);
        return 1;
      }
    }
    return 0;
  }
};

// ---- keeping of levels -------------------------------------------------------------------------------

// At most three levels at a time: level l in slot l % 3, released once the recursion is past it.
// The start block is held in an array of the kernel's own and handed back through the caller's
// array at the end, so the caller's entries always describe its start functions. Level 1 lives on
// the start block's basis.
class RingOfLevels {
 public:
  static constexpr bool kLevelOneOnStartBasis = true;
  static constexpr bool kKeepsLevels = false;

  RingOfLevels(WaveFunctionType* caller, unsigned B) : caller_(caller), start_(caller, caller + B) {
    for (auto& slot : slots_) slot.resize(B);
  }
  WaveFunctionType* Start() { return start_.data(); }
  WaveFunctionType* Level(unsigned l) { return slots_[l % 3].data(); }
  WaveFunctionType* NewLevel(unsigned l, unsigned) { return slots_[l % 3].data(); }
  template <class Kind>
  int MakeLevelOne(double eps, unsigned* n) {
    *n = unsigned(start_.size());
    return Kind::Orthonormalize(start_.data(), slots_[1].data(), n, eps);
  }
  void Done(unsigned, unsigned) {}
  void Release(unsigned l, unsigned n) {
    if (l > 0) ReleaseLevel(slots_[l % 3].data(), n);
  }
  void Finish() {
    for (auto& slot : slots_) ReleaseLevel(slot.data(), unsigned(slot.size()));
    std::copy(start_.begin(), start_.end(), caller_);
  }

 private:
  WaveFunctionType* caller_;
  std::vector<WaveFunctionType> start_;
  std::vector<WaveFunctionType> slots_[3];
};

// Every level kept in the caller's Krylov basis; level 1 on a basis of its own (a copy of the start
// block's), so that truncating either block never disturbs the other.
class KrylovLevels {
 public:
  static constexpr bool kLevelOneOnStartBasis = false;
  static constexpr bool kKeepsLevels = true;

  KrylovLevels(WaveFunctionType* start, unsigned B, unsigned N, BlockKrylovBasis* out)
      : start_(start), B_(B), out_(out) {
    out_->clear();
    out_->resize(N);
  }
  WaveFunctionType* Start() { return start_; }
  WaveFunctionType* Level(unsigned l) { return (*out_)[l - 1].data(); }
  WaveFunctionType* NewLevel(unsigned l, unsigned n) {
    (*out_)[l - 1].assign(n, WaveFunctionType());
    return (*out_)[l - 1].data();
  }
  template <class Kind>
  int MakeLevelOne(double eps, unsigned* n) {
    *n = B_;
    std::vector<WaveFunctionType> copy(B_);
    if (WaveFunctionCopy(start_[0], &copy[0]) != 0) return 1;
    for (unsigned k = 1; k < B_; ++k) {
      if (WaveFunctionInitCopyBasis(&copy[k], copy[0]) != 0) return 1;
      if (WaveFunctionAddConserveBasis(&copy[k], start_[k]) != 0) return 1;
    }
    NewLevel(1, B_);
    return Kind::Orthonormalize(copy.data(), Level(1), n, eps);
  }
  void Done(unsigned l, unsigned m) { (*out_)[l - 1].resize(m); }
  void Release(unsigned, unsigned) {}
  void Finish() {}

 private:
  WaveFunctionType* start_;
  unsigned B_;
  BlockKrylovBasis* out_;
};

// ---- the kernel --------------------------------------------------------------------------------------

struct KernelNames {
  std::string kernel;       // its start line and the first line of a recovery name it
  std::string application;  // the application operation named by recovery (a)
  bool progress;            // the basis sizes under mask 0x100
};

// ---- levels on a fixed basis ----------------------------------------------------------------------

// The chain's report lines of the steps on a fixed basis.
constexpr uint32_t kBlockLanczosReportMask = 0x200;

// Three levels and a scratch level on the watch's basis, level k in slot k % 3, allocated once.
struct FixedBasisRing {
  const korvan::lanczos::ChainBasisWatch* watch = nullptr;
  std::vector<uint32_t> open;  // the elements from which H (within the restriction) leads out of the basis
  // The elements outside the chain's restriction (none without one): the restricted application
  // drops them from every image, so the products set them to zero there.
  std::vector<uint32_t> outside;
  FixedBasisLevel slot[3];
  FixedBasisLevel scratch;
};

// Where the steps on the fixed basis stopped: the chain complete or ended (`done`), or the level
// whose block H would take out of the basis (the term-by-term steps go on from there).
struct FixedBasisStop {
  bool done = false;
  unsigned resume = 0;
};

// The level steps from .. N-1 and the closing blocks on the fixed basis: the steps of the kernel's
// term-by-term loop, with H as the sparse matrix on all members at once and truncation as zeroing.
// On entry level from - 1 (*p members) and level `from` (*n members) are in the ring. The closing
// blocks <q_N|H|q_N>, <q_N-1|H|q_N> come from one product: rows of the matrix are the whole of
// H q on the basis, all the projections onto functions held there need.
template <bool Complex>
FixedBasisStop BlockFixedBasisSteps(const KernelNames& names, const OperatorType& H,
                                    BlockTriDiagonalMatrixType* chain, FixedBasisRing& ring, unsigned from,
                                    unsigned* p, unsigned* n, double eps, double residualUnit, CompactMatrixType* M,
                                    unsigned* last, int* status) {
  using Kind = BlockKind<Complex>;
  const unsigned N = chain->N;
  const FixedBasisMatrixType& matrix = ring.watch->Matrix();
  FixedBasisStop stop;
  auto emptyFrom = [&](unsigned l) {
    for (unsigned k = l; k <= N; ++k) chain->BlockSizes[k] = 0;
  };
  unsigned l = from;
  korvan::progress::Basis(ring.watch->Basis().N);
  for (; l < N; ++l) {
    korvan::progress::Step(l, N);
    FixedBasisLevel& P = ring.slot[(l - 1) % 3];
    FixedBasisLevel& Q = ring.slot[l % 3];
    FixedBasisLevel& W = ring.slot[(l + 1) % 3];
    if (FixedBasisLevelTouches(Q, *n, ring.open)) {
      stop.resume = l;
      return stop;
    }
    ApplyFixedBasisLevel(matrix, H, Q, *n, &W);
    ZeroFixedBasisLevelElements(&W, *n, ring.outside);
    if (names.progress) VerbosityPrintf(0x100, "%12i ", int(FixedBasisLevelCount(Q, *n)));
    FixedBasisLevelDot(Q, *n, W, *n, M);
    for (unsigned a = 0; a < *n; ++a)
      for (unsigned b = 0; b < *n; ++b) SetChainElement<Complex>(chain, true, l, a, b, Kind::At(*M, a, b));
    if (l >= 2) {  // B[0] is the start block's coupling to level 1
      FixedBasisLevelDot(P, *p, W, *n, M);
      for (unsigned a = 0; a < *p; ++a)
        for (unsigned b = 0; b < *n; ++b) SetChainElement<Complex>(chain, false, l - 1, a, b, Kind::At(*M, a, b));
    }

    // Projections against Q, Q, P, P, Q, P, then the orthonormalisation, repeated while it loses
    // directions.
    unsigned m = *n;
    while (m > 0) {
      const std::pair<const FixedBasisLevel*, unsigned> order[6] = {{&Q, *n}, {&Q, *n}, {&P, *p},
                                                                    {&P, *p}, {&Q, *n}, {&P, *p}};
      for (const auto& against : order) {
        if (against.second == 0) continue;
        FixedBasisLevelDot(W, m, *against.first, against.second, M);
        FixedBasisLevelSubtract(&W, m, *against.first, against.second, *M);
      }
      unsigned kept = m;
      if (OrthonormalizeFixedBasisLevel(&W, &kept, eps * residualUnit, &ring.scratch, ResidualNoiseFraction(m)) != 0) {
        std::printf("Error in %s: the orthonormalisation failed in level step %u; the chain ends at level %u\n",
                    names.kernel.c_str(), l, l);
        std::fflush(stdout);
        emptyFrom(l + 1);
        *last = l;
        *status = 1;
        stop.done = true;
        return stop;
      }
      if (kept != m) VerbosityPrintf(0x1, "Reduce dimension from %u to %u in block %u\n", m, kept, l);
      if (kept > 0) TruncateFixedBasisLevel(&W, kept, eps);
      if (kept == m) break;
      m = kept;
    }
    chain->BlockSizes[l + 1] = m;
    if (m == 0) {
      emptyFrom(l + 1);
      *last = l;
      stop.done = true;
      return stop;
    }
    *p = *n;
    *n = m;
  }
  FixedBasisLevel& P = ring.slot[(N - 1) % 3];
  FixedBasisLevel& Q = ring.slot[N % 3];
  FixedBasisLevel& W = ring.slot[(N + 1) % 3];
  // The closing blocks are matrix elements of the whole of H, as the term-by-term steps take them
  // (a restriction's rows stay): the rows of the union hold all of them between its functions.
  ApplyFixedBasisLevel(matrix, H, Q, *n, &W);
  FixedBasisLevelDot(Q, *n, W, *n, M);
  for (unsigned a = 0; a < *n; ++a)
    for (unsigned b = 0; b < *n; ++b) SetChainElement<Complex>(chain, true, N, a, b, Kind::At(*M, a, b));
  FixedBasisLevelDot(P, *p, W, *n, M);
  for (unsigned a = 0; a < *p; ++a)
    for (unsigned b = 0; b < *n; ++b) SetChainElement<Complex>(chain, false, N - 1, a, b, Kind::At(*M, a, b));
  *last = N;
  stop.done = true;
  return stop;
}

// Levels l (p members P) and l + 1 (n members Q) onto the watch's basis: the ring's storage, when it
// fits the budget with the matrix, and the open elements. False: the chain stays term by term.
template <bool Complex>
bool StartFixedBasis(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H, unsigned B,
                     const WaveFunctionType* P, unsigned p, unsigned l, const WaveFunctionType* Q, unsigned n,
                     FixedBasisRing* ring) {
  const WaveFunctionType& basis = watch.Basis();
  const uint32_t D = basis.N;
  double budget = ::LanczosSparseMatrixBudget();
  if (budget < 0.0) budget = DefaultFixedBasisMatrixBudget();
  const double levelBytes = double(B) * double(D) * (Complex ? 16.0 : 8.0);
  if (double(FixedBasisMatrixBytes(watch.Matrix())) + 4.0 * levelBytes > budget) return false;
  ring->watch = &watch;
  // Within a restriction only the ways out to determinants that pass it open an element, and the
  // matrix's rows outside it are dropped: the steps apply P H, P the restriction, as the
  // term-by-term application does.
  if (const DeterminantRestrictionType* R = watch.Within()) {
    if (FixedBasisOpenElementsWithin(H, basis, *R, &ring->open) != 0) return false;
    ring->outside = watch.Outside();
  } else if (FixedBasisOpenElements(H, basis, &ring->open) != 0) {
    return false;
  }
  for (FixedBasisLevel& level : ring->slot)
    if (!InitFixedBasisLevel(&level, B, D, Complex)) return false;
  if (!InitFixedBasisLevel(&ring->scratch, B, D, Complex)) return false;
  return PlaceFixedBasisLevel(basis, P, p, &ring->slot[l % 3]) &&
         PlaceFixedBasisLevel(basis, Q, n, &ring->slot[(l + 1) % 3]);
}

template <bool Complex, class Levels, class Application>
int BlockLanczosKernel(const KernelNames& names, const OperatorType& H, double Epsilon,
                       BlockTriDiagonalMatrixType* chain, Levels& levels, const Application& apply) {
  using Kind = BlockKind<Complex>;
  const unsigned B = chain->BlockSize, N = chain->N;
  const char* kernel = names.kernel.c_str();
  double eps = Epsilon;
  int status = 0;
  // The residual H Q - Q A - P B carries the unit of H's energies: its overlap eigenvalues are
  // compared with eps times the square of H's largest term, so that a model in units of 1e-6 keeps
  // the directions it keeps in units of 1. Never above eps itself: models with terms of 1 and more
  // keep exactly their former choices.
  const double largest = OperatorLargestTerm(H);
  const double residualUnit = std::min(1.0, largest * largest);

  for (unsigned l = 0; l < N; ++l) ClearChainBlock<Complex>(chain, false, l);
  ClearChainBlock<Complex>(chain, true, 0);
  auto emptyFrom = [&](unsigned l) {
    for (unsigned k = l; k <= N; ++k) chain->BlockSizes[k] = 0;
  };
  if (B == 0) {
    emptyFrom(1);
    levels.Finish();
    return 0;
  }

  CompactMatrixType M;
  M.Ni = B;
  M.Nj = B;
  M.QComplex = Complex ? 1 : 0;
  if (InitCompactMatrix(&M) != 0) {
    emptyFrom(1);
    levels.Finish();
    return BlockLanczosErrorLine(names.kernel, "no storage for the overlap matrix");
  }
  std::vector<WaveFunctionType> scratch(B);

  WaveFunctionType* start = levels.Start();
  unsigned n1 = B;
  if (levels.template MakeLevelOne<Kind>(eps, &n1) != 0) {
    emptyFrom(1);
    levels.Finish();
    return BlockLanczosErrorLine(names.kernel, "the orthonormalisation of the start block failed; the chain is empty");
  }
  if (n1 != B && (n1 > 0 || !Levels::kKeepsLevels))
    VerbosityPrintf(0x1, "Reduce dimension from %u to %u in block %u\n", B, n1, 0u);
  levels.Done(1, n1);
  chain->BlockSizes[1] = n1;
  if (n1 == 0) {
    emptyFrom(1);
    levels.Finish();
    return 0;
  }
  WaveFunctionType* Q = levels.Level(1);
  if (Kind::Dot(Q, n1, start, B, &M) != 0) {
    emptyFrom(1);
    levels.Finish();
    return BlockLanczosErrorLine(names.kernel, "the block dot product of the start coupling failed; the chain is empty");
  }
  for (unsigned i = 0; i < B; ++i)
    for (unsigned j = 0; j < n1; ++j) SetChainElement<Complex>(chain, false, 0, i, j, Kind::At(M, j, i));
  if (names.progress) VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(start[0].N));

  // The application on a ring of levels may go on on a fixed basis once the union of the levels'
  // bases stops growing (and not while a test fails chosen applications). Within a restriction the
  // watch follows the restricted images (what the levels' bases hold) and opens only the elements
  // from which H leads to determinants outside the union that pass the restriction.
  constexpr bool kRestricted = std::is_same_v<Application, RestrictedApplication>;
  constexpr bool kMayFix =
      !Levels::kKeepsLevels && (std::is_same_v<Application, PlainApplication> || kRestricted);
  std::optional<korvan::lanczos::ChainBasisWatch> watch;
  if (kMayFix && N >= 3 && gBlockLanczosFailCountdown == 0) {
    const DeterminantRestrictionType* within = nullptr;
    if constexpr (kRestricted) within = apply.R;
    watch.emplace(H, Complex, ::LanczosSparseMatrixBudget(), 3u, within);
    // The levels' products read a real H's matrix real with complex levels too: a complex matrix
    // of real values streamed 20 bytes an element instead of 12 (X1's x, y, z block: 349 MB).
    watch->RealValues();
    if (watch->Active()) watch->Observe(start[0]);  // level 1 lives on the start block's basis
    if (!watch->Active()) watch.reset();
  }
  FixedBasisRing fixedRing;
  bool closed = false;  // the closing blocks are set
  unsigned last = N;    // the last level that holds functions
  // Levels from `from` on on the fixed basis, level from - 1 (p members P) and `from` (n members Q)
  // placed there. False: the steps go on term by term from level `resume`, P and Q back on growing
  // bases (with the start block itself as level 0).
  unsigned resume = 0;
  auto runFixed = [&](unsigned from, unsigned* p, unsigned* n, WaveFunctionType** P, WaveFunctionType** Q) {
    VerbosityPrintf(kBlockLanczosReportMask,
                    "  Block Lanczos levels from %u on a fixed basis of %i determinants, sparse matrix of H with "
                    "%.0f elements (%.1f MB)\n",
                    from, int(watch->Basis().N), double(watch->Matrix().NNonZero),
                    double(FixedBasisMatrixBytes(watch->Matrix())) / 1048576.0);
    const FixedBasisStop stop =
        BlockFixedBasisSteps<Complex>(names, H, chain, fixedRing, from, p, n, eps, residualUnit, &M, &last, &status);
    if (stop.done) {
      closed = last == N;
      return true;
    }
    // Level stop.resume would leave the basis: back to growing functions, from its product on.
    const unsigned k = stop.resume;
    bool released = true;
    if (k - 1 > 0) {
      *P = levels.NewLevel(k - 1, *p);
      released = ReleaseFixedBasisLevel(watch->Basis(), fixedRing.slot[(k - 1) % 3], *p, *P);
    } else {
      *P = start;  // untouched by the fixed steps
    }
    *Q = levels.NewLevel(k, *n);
    if (!released || !ReleaseFixedBasisLevel(watch->Basis(), fixedRing.slot[k % 3], *n, *Q)) AllocFailed();
    fixedRing = FixedBasisRing();
    watch.reset();
    VerbosityPrintf(kBlockLanczosReportMask, "  Block Lanczos level %u leaves the fixed basis: term by term from there\n",
                    k);
    resume = k;
    return false;
  };

  // Level 1 and the start block share one basis while level 1 lives (ring of levels): truncating
  // one of them alone would leave the other's coefficients out of step with the compacted basis.
  bool levelOneShares = Levels::kLevelOneOnStartBasis;
  auto truncateLevel = [&](unsigned l, WaveFunctionType* X, unsigned x) {
    if (levelOneShares && l <= 1) {
      std::vector<WaveFunctionType> both(start, start + B);
      WaveFunctionType* one = levels.Level(1);
      both.insert(both.end(), one, one + n1);
      Kind::Truncate(both.data(), unsigned(both.size()), eps);
      std::copy(both.begin(), both.begin() + B, start);
      std::copy(both.begin() + B, both.end(), one);
    } else if (x > 0) {
      Kind::Truncate(X, x, eps);
    }
  };

  WaveFunctionType* P = start;
  unsigned p = B, n = n1;
  unsigned first = 1;
  // A start block whose basis H keeps (nearly) to itself: a second look finds the union unchanged,
  // and every level runs on the fixed basis, the start block as level 0.
  if (kMayFix && watch && watch->Observe(start[0])) {
    if (StartFixedBasis<Complex>(*watch, H, B, start, B, 0, Q, n, &fixedRing)) {
      levels.Release(1, n);
      levelOneShares = false;
      first = N;  // no term-by-term steps, unless a level leaves the basis
      if (!runFixed(1, &p, &n, &P, &Q)) first = resume;
    } else {
      fixedRing = FixedBasisRing();
      watch.reset();
    }
  }
  for (unsigned l = first; l < N; ++l) {
    korvan::progress::Step(l, N);
    korvan::progress::Basis(Q[0].N);
    WaveFunctionType* W = levels.NewLevel(l + 1, n);
    for (;;) {
      const bool refused = BlockLanczosApplicationRefused();
      if (!refused && apply(H, Q, W, n) == 0) break;
      ReleaseLevel(W, n);
      std::printf("Allocation of new memory failed in %s for the function %s\n", kernel, names.application.c_str());
      korvan::lanczos::ReportDoubling(&eps);
      if (Q[0].NBlok == 1) AllocFailed();
      truncateLevel(l, Q, n);
    }
    if (names.progress) VerbosityPrintf(0x100, "%12i ", int(Q[0].N));

    auto endChain = [&](const char* what) {
      std::printf("Error in %s: the %s failed in level step %u; the chain ends at level %u\n", kernel, what, l, l);
      std::fflush(stdout);
      ReleaseLevel(W, n);
      levels.Done(l + 1, 0);
      emptyFrom(l + 1);
      last = l;
      status = 1;
    };
    if (Kind::Dot(Q, n, W, n, &M) != 0) {
      endChain("block dot product");
      break;
    }
    for (unsigned a = 0; a < n; ++a)
      for (unsigned b = 0; b < n; ++b) SetChainElement<Complex>(chain, true, l, a, b, Kind::At(M, a, b));
    if (l >= 2) {
      if (Kind::Dot(P, p, W, n, &M) != 0) {
        endChain("block dot product");
        break;
      }
      for (unsigned a = 0; a < p; ++a)
        for (unsigned b = 0; b < n; ++b) SetChainElement<Complex>(chain, false, l - 1, a, b, Kind::At(M, a, b));
    }

    // Projections against Q, Q, P, P, Q, P, then the orthonormalisation, repeated while it loses
    // directions.
    unsigned m = n;
    bool failed = false;
    while (m > 0 && !failed) {
      struct Against {
        unsigned level;
        WaveFunctionType* X;
        unsigned x;
      };
      const Against order[6] = {{l, Q, n}, {l, Q, n}, {l - 1, P, p}, {l - 1, P, p}, {l, Q, n}, {l - 1, P, p}};
      for (const Against& against : order) {
        if (against.x == 0) continue;
        if (Kind::Dot(W, m, against.X, against.x, &M) != 0) {
          failed = true;
          break;
        }
        while (Kind::Subtract(W, m, against.X, against.x, M) != 0) {
          std::printf("Allocation of new memory failed in %s for the function %s\n", kernel, Kind::kSubtract);
          korvan::lanczos::ReportDoubling(&eps);
          if (against.X[0].NBlok == 1 && W[0].NBlok == 1) AllocFailed();
          truncateLevel(against.level, against.X, against.x);
          Kind::Truncate(W, m, eps);
        }
      }
      if (failed) {
        endChain("block dot product");
        break;
      }
      unsigned kept = m;
      if (Kind::OrthonormalizeResidual(W, scratch.data(), &kept, eps * residualUnit) != 0) {
        failed = true;
        endChain("orthonormalisation");
        break;
      }
      if (kept != m) VerbosityPrintf(0x1, "Reduce dimension from %u to %u in block %u\n", m, kept, l);
      ReleaseLevel(W, m);
      for (unsigned k = 0; k < kept; ++k) {
        W[k] = scratch[k];
        WaveFunctionFree(&scratch[k]);
      }
      if (kept > 0) Kind::Truncate(W, kept, eps);
      if (kept == m) break;
      m = kept;
    }
    if (failed) break;

    levels.Release(l - 1, p);
    if (l == 2) levelOneShares = false;  // level 1 is gone
    levels.Done(l + 1, m);
    chain->BlockSizes[l + 1] = m;
    if (m == 0) {
      emptyFrom(l + 1);
      last = l;
      break;
    }
    P = Q;
    p = n;
    Q = W;
    n = m;

    // Every level lies in the union of the bases seen so far; once the union stops growing and
    // steps are left, they run on it.
    if (!kMayFix || !watch || l + 1 >= N) continue;
    if (!watch->Observe(Q[0])) {
      if (!watch->Active()) watch.reset();
      continue;
    }
    if (!StartFixedBasis<Complex>(*watch, H, B, P, p, l, Q, n, &fixedRing)) {
      fixedRing = FixedBasisRing();
      watch.reset();
      continue;
    }
    levels.Release(l, p);
    levels.Release(l + 1, n);
    levelOneShares = false;
    if (runFixed(l + 1, &p, &n, &P, &Q)) break;
    l = resume - 1;
  }

  // The last level's blocks from matrix elements: H is applied to whole levels only N - 1 times.
  if (!closed && last == N && n > 0) {
    double re = 0.0, im = 0.0;
    for (unsigned a = 0; a < n; ++a)
      for (unsigned b = 0; b < n; ++b) {
        PsiPrimeOperatorPsi(H, Q[a], Q[b], &re, &im);
        SetChainElement<Complex>(chain, true, N, a, b, {re, Complex ? im : 0.0});
      }
    if (N >= 2)
      for (unsigned a = 0; a < p; ++a)
        for (unsigned b = 0; b < n; ++b) {
          PsiPrimeOperatorPsi(H, P[a], Q[b], &re, &im);
          SetChainElement<Complex>(chain, false, N - 1, a, b, {re, Complex ? im : 0.0});
        }
  }
  ClearChainBlock<Complex>(chain, true, 0);
  levels.Finish();
  std::fflush(stdout);
  return status;
}

// ---- names and checks ----------------------------------------------------------------------------------

const char* FamilyPrefix(Family f) {
  switch (f) {
    case Family::Plain: return "LanczosBlockTriDiagonalize";
    case Family::Restricted: return "LanczosBlockTriDiagonalizeRestricted";
    case Family::Krylov: return "LanczosBlockTriDiagonalizeKrylov";
    default: return "LanczosBlockTriDiagonalizeKrylovRestricted";
  }
}

const char* DispatcherStartLine(Family f) {
  switch (f) {
    case Family::Plain: return "Start of LanczosBlockTriDiagonalize\n";
    case Family::Restricted: return "Start of LanczosBlockTriDiagonalizeRestricted\n";
    case Family::Krylov: return "Start of LanczosBlockTriDiagonalize Krylov\n";
    default: return "Start of LanczosBlockTriDiagonalize Krylov Restricted \n";
  }
}

bool IsRestricted(Family f) { return f == Family::Restricted || f == Family::KrylovRestricted; }
bool IsKrylov(Family f) { return f == Family::Krylov || f == Family::KrylovRestricted; }

const char* MemberLetters(Member m) {
  static const char* const letters[] = {"RR", "RC", "CC", "MC", "CR", "MR"};
  return letters[int(m)];
}

// The chain, the start block and the extra arguments fit the call; false after an "Error ..." line.
bool BlockLanczosCallFits(const std::string& who, Family family, const Call& c, bool complexChain) {
  const BlockTriDiagonalMatrixType* chain = c.chain;
  if (chain == nullptr) return BlockLanczosErrorLine(who, "no chain given") == 0;
  if (chain->N == 0)
    return BlockLanczosErrorLine(who, "the chain must have at least one level (N = 0); nothing computed") == 0;
  const size_t B = chain->BlockSize, N = chain->N, bb = B * B;
  const bool complexStorage = chain->QComplex != 0;
  const size_t na = complexStorage ? chain->A.size() : chain->ARe.size();
  const size_t nb = complexStorage ? chain->B.size() : chain->BRe.size();
  if (chain->BlockSizes.size() < N + 1 || na < (N + 1) * bb || nb < N * bb)
    return BlockLanczosErrorLine(who, "the chain is not initialised for its N and BlockSize") == 0;
  if (complexStorage != complexChain)
    return BlockLanczosErrorLine(who, complexChain ? "the chain must hold complex elements (QComplex set) for a "
                                                     "complex operator or complex start functions"
                                                   : "the chain must hold real elements (QComplex 0) for a real "
                                                     "operator and real start functions") == 0;
  if (B > 0 && c.psi == nullptr) return BlockLanczosErrorLine(who, "no start functions given") == 0;
  for (size_t k = 0; k < B; ++k) {
    const WaveFunctionType& s = c.psi[k];
    if (s.NFermion != c.H.NFermion || s.NBoson != c.H.NBoson)
      return BlockLanczosErrorLine(who, "the start functions and the operator have different modes") == 0;
    if (s.Determinant.get() != c.psi[0].Determinant.get() || s.N != c.psi[0].N)
      return BlockLanczosErrorLine(who, "the start functions must share one determinant basis") == 0;
  }
  if (IsRestricted(family) && c.R == nullptr) return BlockLanczosErrorLine(who, "no restriction given") == 0;
  if (IsKrylov(family) && c.basis == nullptr) return BlockLanczosErrorLine(who, "no Krylov basis given") == 0;
  if (IsRestricted(family) && !korvan::lanczos::RestrictionFits(c.H, *c.R, who.c_str())) return false;
  return true;
}

// The plain kernels' applications by member.
PlainApplication PlainApplicationOf(Member m) {
  switch (m) {
    case Member::RR: return {BlockOperatorPsiRR};
    case Member::RC: return {BlockOperatorPsiRC};
    case Member::CC: return {BlockOperatorPsiCC};
    default: return {BlockOperatorPsiMC};
  }
}

template <bool Complex>
int RunKernelOfKind(Family f, Member m, const Call& c) {
  const char* letters = MemberLetters(m);
  const KernelNames names{std::string(FamilyPrefix(f)) + letters,
                          std::string(IsRestricted(f) ? "BlockOperatorPsiRestricted" : "BlockOperatorPsi") + letters,
                          f == Family::Plain && m == Member::RR};
  VerbosityPrintf(0x1, "Start of %s\n", names.kernel.c_str());
  std::fflush(stdout);
  if (!BlockLanczosCallFits(names.kernel, f, c, Complex)) return 1;
  const korvan::progress::Scope chainProgress("block Lanczos");
  const unsigned B = c.chain->BlockSize;
  for (unsigned k = 0; k < B; ++k)
    if ((c.psi[k].QComplex != 0) != Complex)
      return BlockLanczosErrorLine(names.kernel, Complex ? "the kernel needs complex start functions"
                                                         : "the kernel needs real start functions");
  if (IsKrylov(f)) {
    KrylovLevels levels(c.psi, B, c.chain->N, c.basis);
    if (IsRestricted(f)) return BlockLanczosKernel<Complex>(names, c.H, c.Epsilon, c.chain, levels, RestrictedApplication{c.R});
    return BlockLanczosKernel<Complex>(names, c.H, c.Epsilon, c.chain, levels, PlainApplicationOf(m));
  }
  RingOfLevels levels(c.psi, B);
  if (IsRestricted(f)) return BlockLanczosKernel<Complex>(names, c.H, c.Epsilon, c.chain, levels, RestrictedApplication{c.R});
  return BlockLanczosKernel<Complex>(names, c.H, c.Epsilon, c.chain, levels, PlainApplicationOf(m));
}

void TurnBackReal(WaveFunctionType* psi) {
  psi->ValueIm.reset();
  psi->QComplex = 0;
}

// Turns the real ones of the B start functions complex in ascending order. -1, or the index that
// failed after the functions turned by this call were turned back (highest first).
int TurnStartBlockComplex(WaveFunctionType* psi, unsigned B) {
  std::vector<unsigned> turned;
  for (unsigned k = 0; k < B; ++k) {
    if (psi[k].QComplex) continue;
    if (MakeComplexWaveFunctionFromReal(&psi[k], psi[k]) != 0) {
      for (auto it = turned.rbegin(); it != turned.rend(); ++it) TurnBackReal(&psi[*it]);
      return int(k);
    }
    turned.push_back(k);
  }
  return -1;
}

int RunComplexEntry(Family f, Member m, const Call& c) {
  const std::string name = std::string(FamilyPrefix(f)) + MemberLetters(m);
  VerbosityPrintf(0x1, "Start of %s\n", name.c_str());
  std::fflush(stdout);
  if (!BlockLanczosCallFits(name, f, c, true)) return 1;
  const int failedAt = TurnStartBlockComplex(c.psi, c.chain->BlockSize);
  if (failedAt >= 0) {
    std::printf("%s called with a real wave-function and a complex Hamiltonian.\nTurned the wave-function complex in "
                "step 1.\nBut failed at function %i.\n",
                name.c_str(), failedAt);
    std::fflush(stdout);
    return 1;
  }
  return RunKernelOfKind<true>(f, m == Member::CR ? Member::CC : Member::MC, c);
}

Member ComplexKernelFor(const OperatorType& H) {
  return H.QComplex == 0 ? Member::RC : H.QComplex == 1 ? Member::CC : Member::MC;
}

}  // namespace

void SetBlockLanczosFailCountdown(long count) { gBlockLanczosFailCountdown = count > 0 ? count : 0; }

int RunMember(Family family, Member member, const Call& call) {
  switch (member) {
    case Member::RR: return RunKernelOfKind<false>(family, member, call);
    case Member::RC:
    case Member::CC:
    case Member::MC: return RunKernelOfKind<true>(family, member, call);
    default: return RunComplexEntry(family, member, call);
  }
}

int RunDispatcher(Family family, const Call& call) {
  VerbosityPrintf(0x1, "%s", DispatcherStartLine(family));
  std::fflush(stdout);
  const std::string name = FamilyPrefix(family);
  const OperatorType& H = call.H;
  const unsigned B = call.chain != nullptr ? call.chain->BlockSize : 0;
  unsigned complexCount = 0;
  if (call.psi != nullptr)
    for (unsigned k = 0; k < B; ++k) complexCount += call.psi[k].QComplex != 0 ? 1 : 0;
  const bool complexChain = H.QComplex != 0 || complexCount > 0;

  if (!IsRestricted(family) && H.Restrictions.N > 0) {
    // The operator's own restriction: the start block is cut to the allowed determinants first.
    Call restricted = call;
    restricted.R = &H.Restrictions;
    const Family target = family == Family::Plain ? Family::Restricted : Family::KrylovRestricted;
    if (!BlockLanczosCallFits(name, target, restricted, complexChain)) return 1;
    if (B > 0) BlockWaveFunctionRestrict(call.psi, B, H.Restrictions);
    return RunDispatcher(target, restricted);
  }
  if (!BlockLanczosCallFits(name, family, call, complexChain)) return 1;
  if (complexCount > 0 && complexCount < B) {
    const int failedAt = TurnStartBlockComplex(call.psi, B);
    if (failedAt >= 0) {
      std::printf("%s called with a set of wave-functions that are mixed real and complex.\nTurned the "
                  "wave-function complex in step 1.\nBut failed at function %i.\n",
                  name.c_str(), failedAt);
      std::fflush(stdout);
      return 1;
    }
  }
  if (complexCount > 0) return RunMember(family, ComplexKernelFor(H), call);
  if (H.QComplex == 0) return RunMember(family, Member::RR, call);
  return RunMember(family, H.QComplex == 1 ? Member::CR : Member::MR, call);
}

}  // namespace korvan::block_lanczos
