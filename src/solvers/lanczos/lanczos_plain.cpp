// The plain and restricted single-vector Lanczos tridiagonalisations: a ring of three vectors,
// no re-orthogonalisation, each new vector truncated at a threshold that grows as the running
// error estimate for the requested broadening falls.
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/parallel_work.h"
#include "host/progress.h"
#include "host/piece_pool.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction_sweep.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_steps.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/step_memory.h"

namespace {

using korvan::lanczos::ComplexKind;
using korvan::lanczos::RealKind;
using korvan::lanczos::ReportDoubling;
using korvan::lanczos::Threshold;

// H applied to in, into the new function *out; on exhausted memory the threshold is doubled and
// the input truncated harder until the application fits.
template <class Kind, class Apply>
void ApplyWithRetry(const Apply& apply, WaveFunctionType* in, WaveFunctionType* out, double* eps, double err) {
  while (apply(*in, out) != 0) {
    std::printf("Allocation of new memory failed in LanczosTriDiagonalize for the function OperatorPsi\n");
    ReportDoubling(eps);
    if (in->NBlok == 1) AllocFailed();
    Kind::Truncate(in, Threshold(*eps, err));
  }
}

// *target += x source over the union of the bases; on exhausted memory the target (restored by
// the addition) is truncated relative to its own norm and the whole addition repeated.
template <class Kind>
void AddWithRetry(WaveFunctionType* target, const WaveFunctionType& source, double x, const char* text, double* eps,
                  double err) {
  while (Kind::AddUnion(target, source, x, 0.0) != 0) {
    std::printf("%s\n", text);
    ReportDoubling(eps);
    const double n = Kind::Norm(*target);
    if (target->NBlok == 1) AllocFailed();
    Kind::Truncate(target, Threshold(n * *eps, err));
  }
}

// The running error estimate for a width w: each b shrinks it by b^2 / (b^2 + 4 w^2). A zero b
// with zero width ends the chain; the estimate is then 0 rather than 0 / 0.
inline double ErrorFactor(double b, double X) {
  const double b2 = b * b;
  return b2 + X > 0.0 ? b2 / (b2 + X) : 0.0;
}

// The budget of the sparse matrix in the chains of this thread (negative: the default one).
thread_local double tPlainLanczosSparseBudget = -1.0;

// Whether the products on a fixed basis may gather from a flat copy of q (SetFixedChainFlatGathers).
std::atomic<bool> gFlatGathers{true};

// The fixed basis a chain of this thread ended on, kept for the next chain while a scope is open.
struct KeptChainBasis {
  unsigned depth = 0;  // scopes open on this thread
  // The basis the next chain finds kept is that of the last chain handed over to the thread's gang
  // (LanczosChainGang), which still makes its steps: watch is then empty.
  bool handedOver = false;
  std::unique_ptr<korvan::lanczos::ChainBasisWatch> watch;
  uint64_t fingerprint = 0;
  double budget = 0.0;  // the thread's budget when the basis was kept (as set, negative: default)
  DeterminantRestrictionType within;  // a copy: the same pointer may be reused for another one
  // The chain's three arrays on the union: a small union's pages cost more to make than its steps.
  WaveFunctionType arrays[3];
  void Release() {
    watch.reset();
    within = DeterminantRestrictionType();
    for (WaveFunctionType& w : arrays) WaveFunctionFree(&w);
  }
};

thread_local KeptChainBasis tKeptChainBasis;

bool SameRestriction(const DeterminantRestrictionType& x, const DeterminantRestrictionType& y) {
  return x.N == y.N && x.NFermion == y.NFermion && x.NBoson == y.NBoson && x.NWord == y.NWord &&
         x.MinOcc == y.MinOcc && x.MaxOcc == y.MaxOcc && x.Mask == y.Mask;
}

const DeterminantRestrictionType* EffectiveRestriction(const DeterminantRestrictionType* within) {
  return within != nullptr && within->N > 0 ? within : nullptr;
}

// The kept basis when it serves a chain of H (with vectors of the given kind, within `within`),
// taken out of the keeping; null otherwise. A kept basis of another operator or restriction goes:
// the chains of one scope mostly share both. One of the other kind of vectors serves when its
// matrix is real (a real H's, which the steps read with either kind): the x and y chains of a
// spectrum, one real and one complex, share their basis.
std::unique_ptr<korvan::lanczos::ChainBasisWatch> TakeKeptBasis(const OperatorType& H, uint64_t fingerprint,
                                                              bool complex, const DeterminantRestrictionType* within) {
  KeptChainBasis& k = tKeptChainBasis;
  if (!k.watch) return nullptr;
  within = EffectiveRestriction(within);
  korvan::lanczos::ChainBasisWatch& w = *k.watch;
  const bool same = &w.Operator() == &H && w.Within() == within &&
                    (within == nullptr || SameRestriction(*within, k.within)) &&
                    k.budget == tPlainLanczosSparseBudget && k.fingerprint == fingerprint && w.ServeKind(complex);
  if (!same) {
    k.Release();
    return nullptr;
  }
  return std::move(k.watch);
}

// Keeps a chain's fixed basis (and its arrays on it) for the thread's next chain: fingerprint is
// that of the watch's operator. Nothing is kept when no scope is open.
void KeepBasis(std::unique_ptr<korvan::lanczos::ChainBasisWatch> watch, uint64_t fingerprint, WaveFunctionType* v) {
  KeptChainBasis& k = tKeptChainBasis;
  if (k.depth == 0 || !watch || watch->Matrix().N == 0) return;
  k.Release();
  const DeterminantRestrictionType* within = watch->Within();
  if (within != nullptr) k.within = *within;
  for (int j = 0; j < 3; ++j) k.arrays[j] = std::move(v[j]);
  k.fingerprint = fingerprint;
  k.budget = tPlainLanczosSparseBudget;
  k.watch = std::move(watch);
  k.handedOver = false;
}

// A kept basis that the chain could not use stays only while it and the chain's own watch both
// fit the budget: the chain's watch gets what the kept one leaves of an explicit budget (the
// default one is half the memory available, which the kept basis already lowers). Returns the
// budget of the chain's watch.
double BudgetBesideKept(std::unique_ptr<korvan::lanczos::ChainBasisWatch>* unused) {
  const double budget = tPlainLanczosSparseBudget;
  if (!*unused) return budget;
  double kept = (*unused)->Bytes();
  for (const WaveFunctionType& w : tKeptChainBasis.arrays)
    if (w.ValueRe) kept += double(w.NBlok) * double(kWaveFunctionPageSize) * 8.0 * (w.QComplex ? 2.0 : 1.0);
  const double whole = budget < 0.0 ? DefaultFixedBasisMatrixBudget() : budget;
  if (2.0 * kept > whole) {
    unused->reset();
    tKeptChainBasis.Release();
    return budget;
  }
  tKeptChainBasis.watch = std::move(*unused);
  return budget < 0.0 ? budget : budget - kept;
}

// The chain's report lines of the sparse steps and of the time in the products with H.
constexpr uint32_t kPlainLanczosReportMask = 0x200;

// Starts of at least this many determinants lose their classes of negligible weight before the
// chain (SetPlainNegligibleClassesFrom): below it the union's growth into them costs less than
// finding H's kept numbers for every small chain.
std::atomic<uint32_t> gPlainNegligibleClassesFrom{uint32_t(1) << 16};

// A watched chain's start without its classes of H's kept numbers of weight at most eps together
// (DropNegligibleClasses), from gPlainNegligibleClassesFrom determinants on and for eps above 0:
// 1 with the rest in *out, 0 when nothing is left out, -1 when memory runs out.
int PlainStartClasses(const OperatorType& H, const WaveFunctionType& v, double eps, WaveFunctionType* out) {
  if (!(eps > 0.0) || v.N < gPlainNegligibleClassesFrom.load(std::memory_order_relaxed)) return 0;
  return korvan::lanczos::DropNegligibleClasses(H, v, eps, out);
}

// New watches of a chain after it left a fixed basis: a union that keeps failing is given up.
constexpr unsigned kPlainLanczosRewatches = 4;

// A b that is exactly 0 ends the Krylov space of the chain: q_i is zero, and so is every later
// vector, a and b (0 * anything, sums of zeros, square roots of them: +0). The steps left would
// only write those zeros, NTri of them (1e8 steps on one mode take a quarter of a minute), so the
// chain writes them at once: the same numbers. Where the steps are printed (0x100) every step
// still runs and prints its line.
bool ChainEndsAt(double bi) { return bi == 0.0 && (GlobalVerbosity & 0x100) == 0; }

// The zeros of an ended chain: a[aFrom .. N] and b[bFrom .. N-1].
void ZeroChainTail(double* a, double* b, uint32_t aFrom, uint32_t bFrom, uint32_t N) {
  for (uint32_t k = aFrom; k <= N; ++k) a[k] = 0.0;
  for (uint32_t k = bFrom; k < N; ++k) b[k] = 0.0;
}

// A piece of the fixed basis that one thread takes at a time: rows r0 .. r1-1 of one block of the
// sparse matrix, the elements First + r0 .. First + r1 - 1. Pieces are small, so that on a loaded
// machine the threads that run take the pieces of those that do not; their sums are kept apart
// and added in the order of the pieces, so that the chain does not depend on who took which.
struct FixedPiece {
  uint32_t block, r0, r1;
};

constexpr uint32_t kFixedPieceRows = 1024;

std::vector<FixedPiece> FixedPieces(const FixedBasisMatrixType& M) {
  std::vector<FixedPiece> pieces;
  for (uint32_t k = 0; k < M.Blocks.size(); ++k) {
    const uint32_t rows = uint32_t(M.Blocks[k].RowStart.size() - 1);
    for (uint32_t r = 0; r < rows; r += kFixedPieceRows)
      pieces.push_back(FixedPiece{k, r, std::min(rows, r + kFixedPieceRows)});
  }
  return pieces;
}

// Compensated sum of the pieces' sums in the pieces' order: every thread gets the same value.
double SumOfPieces(const std::vector<double>& parts) {
  wavefunction_detail::KahanAccumulator k;
  for (const double p : parts) k.Add(p);
  return k.s;
}

// What the loops of the chain on a fixed basis share: the matrix, its pieces, the elements outside
// the restriction (null: none) and H's constant term.
struct FixedTeamShared {
  const FixedBasisMatrixType* M;
  const FixedPiece* pieces;
  const uint8_t* outside;
  Complex16 c;
  bool sizes;
};

// One step i of that chain: its arrays (pages of r_i, q_(i-1), q_i and r_(i+1)), its scalars as far
// as they are known, and the pieces' sums. Its loops read it through a pointer, so that a piece
// that runs late keeps the values of its own step.
struct FixedStep {
  const FixedTeamShared* team = nullptr;
  double* const* rRe = nullptr;
  double* const* rIm = nullptr;
  double* const* pRe = nullptr;
  double* const* pIm = nullptr;
  double* const* qRe = nullptr;
  double* const* qIm = nullptr;
  double* const* nRe = nullptr;
  double* const* nIm = nullptr;
  // q_i once more in one flat array, the parts of a complex coefficient side by side: what the
  // product gathers (null: it gathers from q_i's pages).
  double* g = nullptr;
  // q_(i-1) in its flat array, where the loops read it when q_i is gathered flat: q then lives in
  // the flat arrays only, and its pages are filled where the chain hands it on.
  const double* pg = nullptr;
  double a = 0.0, b = 0.0, x = 0.0, t = 0.0;
  std::vector<double> normParts, overlapParts;
  std::vector<uint32_t> keptParts, reachedParts;
};

constexpr uint32_t kFixedBits = kWaveFunctionPageBits;
constexpr uint32_t kFixedMask = kWaveFunctionSlotMask;

inline double& FixedAt(double* const* pages, uint32_t el) { return pages[el >> kFixedBits][el & kFixedMask]; }

// The elements [first, last) of piece k.
struct PieceElements {
  uint32_t first, last;
};

// Of any step record that holds its team (a lone chain's, a pair's).
template <class Step>
inline PieceElements ElementsOf(const Step& s, long k) {
  const FixedPiece& piece = s.team->pieces[size_t(k)];
  const uint32_t first = s.team->M->Blocks[piece.block].First;
  return {first + piece.r0, first + piece.r1};
}

// Both parts of a complex coefficient in one SSE2 register, for the gathers from the flat copy:
// one load of the pair and one multiplication and addition for both parts. Each lane's product
// and sum are the scalar ones (the scalar arithmetic is SSE2's too), so the rows' sums are those
// of FixedBasisPair bit for bit.
struct FlatPair {
  __m128d v = _mm_setzero_pd();
  FlatPair& operator+=(const FlatPair& o) {
    v = _mm_add_pd(v, o.v);
    return *this;
  }
};
inline FlatPair operator*(double m, const FlatPair& x) { return {_mm_mul_pd(_mm_set1_pd(m), x.v)}; }
inline FlatPair operator+(const FlatPair& a, const FlatPair& b) { return {_mm_add_pd(a.v, b.v)}; }
inline double PairRe(const FlatPair& y) { return _mm_cvtsd_f64(y.v); }
inline double PairIm(const FlatPair& y) { return _mm_cvtsd_f64(_mm_unpackhi_pd(y.v, y.v)); }
inline double PairRe(const FixedBasisPair& y) { return y.re; }
inline double PairIm(const FixedBasisPair& y) { return y.im; }

// q_i and q_(i-1) at element el, from the flat arrays (Flat) or from the pages.
template <bool ComplexVectors, bool Flat>
inline double QRe(const FixedStep& s, uint32_t el) {
  if constexpr (Flat) return s.g[ComplexVectors ? 2 * size_t(el) : size_t(el)];
  else return FixedAt(s.qRe, el);
}
template <bool Flat>
inline double QIm(const FixedStep& s, uint32_t el) {
  if constexpr (Flat) return s.g[2 * size_t(el) + 1];
  else return FixedAt(s.qIm, el);
}
template <bool ComplexVectors, bool Flat>
inline double PRe(const FixedStep& s, uint32_t el) {
  if constexpr (Flat) return s.pg[ComplexVectors ? 2 * size_t(el) : size_t(el)];
  else return FixedAt(s.pRe, el);
}
template <bool Flat>
inline double PIm(const FixedStep& s, uint32_t el) {
  if constexpr (Flat) return s.pg[2 * size_t(el) + 1];
  else return FixedAt(s.pIm, el);
}

// The three loops of a step over one piece. Each reads r_i and q_(i-1) as they came and writes
// only its own output, so that it gives the same values however often it runs:
//   norm:    b_i^2 = |r_i - a_i q_(i-1)|^2, piece by piece;
//   scale:   q_i = truncated (r_i - a_i q_(i-1)) / b_i;
//   product: row by row y = H q_i, a_(i+1) = <y|q_i>, r_(i+1) = y - b_i q_(i-1).
// The operations per element are those of the separate sweeps and product.

template <bool ComplexVectors, bool Flat>
void FixedNormPiece(void* context, long k) noexcept {
  FixedStep& s = *static_cast<FixedStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  wavefunction_detail::KahanAccumulator sum;
  for (uint32_t el = piece.first; el < piece.last; ++el) {
    const double y = FixedAt(s.rRe, el) + -s.a * PRe<ComplexVectors, Flat>(s, el);
    if constexpr (ComplexVectors) {
      const double z = FixedAt(s.rIm, el) + -s.a * PIm<Flat>(s, el);
      sum.Add(y * y + z * z);
    } else {
      sum.Add(y * y);
    }
  }
  s.normParts[size_t(k)] = sum.s;
}

template <bool ComplexVectors, bool Flat>
void FixedScalePiece(void* context, long k) noexcept {
  const FixedStep& s = *static_cast<const FixedStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  // Runs within one page and the scalars in locals, as in PairScalePiece (q_i may be r_i's
  // array: each element is read before it is written).
  // With Flat, q_(i-1) is read from its flat array and q_i written to its own only.
  const double a = s.a, x = s.x, t = s.t, t2 = t * t;
  double* const g = s.g;
  const double* const pg = s.pg;
  for (uint32_t el = piece.first; el < piece.last;) {
    const uint32_t end = std::min(piece.last, (el | kFixedMask) + 1);
    const double* rRe = &FixedAt(s.rRe, el);
    [[maybe_unused]] const double* pRe = Flat ? nullptr : &FixedAt(s.pRe, el);
    [[maybe_unused]] double* qRe = Flat ? nullptr : &FixedAt(s.qRe, el);
    [[maybe_unused]] const double* rIm = ComplexVectors ? &FixedAt(s.rIm, el) : nullptr;
    [[maybe_unused]] const double* pIm = ComplexVectors && !Flat ? &FixedAt(s.pIm, el) : nullptr;
    [[maybe_unused]] double* qIm = ComplexVectors && !Flat ? &FixedAt(s.qIm, el) : nullptr;
    for (uint32_t j = 0, n = end - el; j < n; ++j) {
      const size_t at = size_t(el) + j;
      if constexpr (ComplexVectors) {
        double u = (rRe[j] + -a * (Flat ? pg[2 * at] : pRe[j])) * x;
        double v = (rIm[j] + -a * (Flat ? pg[2 * at + 1] : pIm[j])) * x;
        if (!(u * u + v * v > t2)) u = v = 0.0;
        if constexpr (Flat) {
          g[2 * at] = u;
          g[2 * at + 1] = v;
        } else {
          qRe[j] = u;
          qIm[j] = v;
        }
      } else {
        double u = (rRe[j] + -a * (Flat ? pg[at] : pRe[j])) * x;
        if (!(u > t || -u > t)) u = 0.0;
        if constexpr (Flat) g[at] = u;
        else qRe[j] = u;
      }
    }
    el = end;
  }
}

// The real form of FixedScalePiece two elements at a time: the truncation by a mask instead of a
// branch on each coefficient, which the coefficients near the threshold made mispredicted about
// as often as not. |u| > t is (u > t or -u > t) for every u (NaN, -0.0 included), a cleared lane
// is +0.0 as the branch's, and each lane's product and sum are the scalar ones: bit for bit.
template <bool Flat>
void FixedScaleRealPiece(void* context, long k) noexcept {
  const FixedStep& s = *static_cast<const FixedStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  const __m128d na = _mm_set1_pd(-s.a), x = _mm_set1_pd(s.x), t = _mm_set1_pd(s.t);
  const __m128d sign = _mm_set1_pd(-0.0);
  const auto scaled = [&](__m128d r, __m128d p) {
    const __m128d u = _mm_mul_pd(_mm_add_pd(r, _mm_mul_pd(na, p)), x);
    return _mm_and_pd(u, _mm_cmpgt_pd(_mm_andnot_pd(sign, u), t));
  };
  for (uint32_t el = piece.first; el < piece.last;) {
    const uint32_t end = std::min(piece.last, (el | kFixedMask) + 1);
    const double* rRe = &FixedAt(s.rRe, el);
    // With Flat, q_(i-1) is read from its flat array and q_i written to its own only; else q_i
    // may be r_i's array: both elements are read before either is written.
    const double* pRe = Flat ? s.pg + el : &FixedAt(s.pRe, el);
    double* qRe = Flat ? s.g + el : &FixedAt(s.qRe, el);
    const uint32_t n = end - el;
    uint32_t j = 0;
    for (; j + 2 <= n; j += 2) _mm_storeu_pd(qRe + j, scaled(_mm_loadu_pd(rRe + j), _mm_loadu_pd(pRe + j)));
    for (; j < n; ++j) _mm_store_sd(qRe + j, scaled(_mm_load_sd(rRe + j), _mm_load_sd(pRe + j)));
    el = end;
  }
}

template <bool ComplexMatrix, bool ComplexVectors, FixedBasisForm Form, bool Flat>
void FixedProductPiece(void* context, long k) noexcept {
  FixedStep& s = *static_cast<FixedStep*>(context);
  const FixedTeamShared& team = *s.team;
  const FixedPiece& piece = team.pieces[size_t(k)];
  const FixedBasisMatrixBlockType& B = team.M->Blocks[piece.block];
  const uint32_t* start = B.RowStart.data();
  const FixedBasisEntries<Form> entries(*team.M, B);
  const Complex16 c = team.c;
  wavefunction_detail::KahanAccumulator overlap;
  uint32_t kept = 0, reached = 0;
  if constexpr (!ComplexMatrix && !ComplexVectors) {
    // Real rows four side by side (FixedBasisMatrixRowsOfForm: each row's sum in its own order,
    // the rows emitted in order), the coefficients of large functions asked for ahead.
    const double* g = s.g;
    const auto x = [&s, g](uint32_t j) {
      if constexpr (Flat) return g[j];
      else return FixedAt(s.qRe, j);
    };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double yr) __attribute__((always_inline)) {
      const uint32_t el = B.First + r;
      const double xa = QRe<false, Flat>(s, el);
      const double xb = 0.0;
      yr += c.re * xa - c.im * xb;
      if (team.outside != nullptr && team.outside[el] != 0) yr = 0.0;
      overlap.Add(yr * xa);
      if (team.sizes) {
        kept += xa != 0.0 ? 1 : 0;
        reached += yr != 0.0 ? 1 : 0;
      }
      FixedAt(s.nRe, el) = yr + -s.b * PRe<false, Flat>(s, el);
    };
    if (double(team.M->N) * sizeof(double) > kFixedBasisTouchBytes)
      FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit, [&s, g](uint32_t j) {
        if constexpr (Flat) __builtin_prefetch(&g[j]);
        else __builtin_prefetch(&FixedAt(s.qRe, j));
      });
    else
      FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit);
    s.overlapParts[size_t(k)] = overlap.s;
    if (team.sizes) {
      s.keptParts[size_t(k)] = kept;
      s.reachedParts[size_t(k)] = reached;
    }
    return;
  } else if constexpr (!ComplexMatrix) {
    // The same for complex vectors on the real matrix: both parts of a row summed side by side.
    const double* g = s.g;
    using Pair = std::conditional_t<Flat, FlatPair, FixedBasisPair>;
    const auto x = [&s, g](uint32_t j) {
      if constexpr (Flat) return FlatPair{_mm_loadu_pd(g + 2 * size_t(j))};
      else return FixedBasisPair{FixedAt(s.qRe, j), FixedAt(s.qIm, j)};
    };
    const auto zero = [](uint32_t) { return Pair{}; };
    const auto emit = [&](uint32_t r, Pair y) __attribute__((always_inline)) {
      double yr = PairRe(y), yi = PairIm(y);
      const uint32_t el = B.First + r;
      const double xa = QRe<true, Flat>(s, el);
      const double xb = QIm<Flat>(s, el);
      yr += c.re * xa - c.im * xb;
      yi += c.re * xb + c.im * xa;
      if (team.outside != nullptr && team.outside[el] != 0) yr = yi = 0.0;
      overlap.Add(yr * xa + yi * xb);
      if (team.sizes) {
        kept += (xa != 0.0 || xb != 0.0) ? 1 : 0;
        reached += (yr != 0.0 || yi != 0.0) ? 1 : 0;
      }
      FixedAt(s.nRe, el) = yr + -s.b * PRe<true, Flat>(s, el);
      FixedAt(s.nIm, el) = yi + -s.b * PIm<Flat>(s, el);
    };
    if (double(team.M->N) * sizeof(double) > kFixedBasisTouchBytes)
      FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit, [&s, g](uint32_t j) {
        if constexpr (Flat) {
          __builtin_prefetch(&g[2 * size_t(j)]);
        } else {
          __builtin_prefetch(&FixedAt(s.qRe, j));
          __builtin_prefetch(&FixedAt(s.qIm, j));
        }
      });
    else
      FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit);
    s.overlapParts[size_t(k)] = overlap.s;
    if (team.sizes) {
      s.keptParts[size_t(k)] = kept;
      s.reachedParts[size_t(k)] = reached;
    }
    return;
  }
  for (uint32_t r = piece.r0; r < piece.r1; ++r) {
    double yr = 0.0, yi = 0.0;
    if constexpr (FixedBasisFormFirst(Form) && ComplexMatrix) {
      const uint32_t el = B.First + r;
      const Complex16 d = entries.ComplexFirst(r);
      const double va = QRe<ComplexVectors, Flat>(s, el), vb = QIm<Flat>(s, el);
      yr += d.re * va - d.im * vb;
      yi += d.re * vb + d.im * va;
    } else if constexpr (FixedBasisFormFirst(Form)) {
      const uint32_t el = B.First + r;
      const double d = entries.First(r);
      yr += d * QRe<ComplexVectors, Flat>(s, el);
      if constexpr (ComplexVectors) yi += d * QIm<Flat>(s, el);
    }
    for (uint32_t n = start[r], end = start[r + 1]; n < end; ++n) {
      const uint32_t j = entries.Column(n);
      const double va = Flat ? s.g[2 * size_t(j)] : FixedAt(s.qRe, j);
      if constexpr (ComplexMatrix) {
        const double vb = Flat ? s.g[2 * size_t(j) + 1] : FixedAt(s.qIm, j);
        const Complex16 m = entries.ComplexValue(n, r);
        yr += m.re * va - m.im * vb;
        yi += m.re * vb + m.im * va;
      } else {
        const double m = entries.Value(n, r);
        yr += m * va;
        if constexpr (ComplexVectors) yi += m * (Flat ? s.g[2 * size_t(j) + 1] : FixedAt(s.qIm, j));
      }
    }
    const uint32_t el = B.First + r;
    const double xa = QRe<ComplexVectors, Flat>(s, el);
    const double xb = ComplexVectors ? QIm<Flat>(s, el) : 0.0;
    yr += c.re * xa - c.im * xb;
    if constexpr (ComplexVectors) yi += c.re * xb + c.im * xa;
    if (team.outside != nullptr && team.outside[el] != 0) yr = yi = 0.0;
    overlap.Add(ComplexVectors ? yr * xa + yi * xb : yr * xa);
    if (team.sizes) {
      kept += (xa != 0.0 || xb != 0.0) ? 1 : 0;
      reached += (yr != 0.0 || yi != 0.0) ? 1 : 0;
    }
    FixedAt(s.nRe, el) = yr + -s.b * PRe<ComplexVectors, Flat>(s, el);
    if constexpr (ComplexVectors) FixedAt(s.nIm, el) = yi + -s.b * PIm<Flat>(s, el);
  }
  s.overlapParts[size_t(k)] = overlap.s;
  if (team.sizes) {
    s.keptParts[size_t(k)] = kept;
    s.reachedParts[size_t(k)] = reached;
  }
}

// Slot of element j in a ring of n = 1, 2 or 3 arrays. (Divisions by n itself, chosen at run time
// from these values, are reported as divisions by zero by GCC 12's undefined-behaviour checks.)
inline uint32_t RingSlot(uint32_t j, uint32_t n) { return n == 3 ? j % 3 : n == 2 ? j % 2 : 0; }

// Iterations from .. N-1 of the chain on the watch's fixed basis: the steps of the term-by-term
// loop below, with H as the watch's sparse matrix and truncation as zeroing. f holds the ring on
// that basis: q_(from-1) at (from-1) mod 3, H q_(from-1) - b q_(from-2) at from mod 3, and a
// zero function on the basis at (from+1) mod 3.
// Returns N when the chain is complete, or the level i whose q_i H would take out of the basis:
// q_i (truncated) and q_(i-1) are then in the ring and the chain goes on term by term with the
// product H q_i.
//
// Each step is the three loops above over the same pieces of rows, run on the process's pool (a
// chain passes thousands of steps, and a loop there waits only for its pieces, not for every
// thread). Their outputs go to rings of arrays: q_j to q-array j mod nq, r_j to r-array j mod nr.
// With two and one (the three arrays of the ring), a loop writes what the one before read. With
// three and three, when the budget allows the three more arrays, the loops are repeatable: a
// loop's pieces may still run late during the next four loops, which neither write what it reads
// nor what it writes, so a loop does not wait for a thread that the system stopped in the middle
// of a piece (see RunRepeatablePieces).
template <bool ComplexMatrix, bool ComplexVectors, FixedBasisForm Packed>
uint32_t PlainFixedTeam(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H, WaveFunctionType* f,
                        uint32_t from, uint32_t N, double* a, double* b, double eps, double* err, double X,
                        unsigned* products, double* productTime) {
  using korvan::lanczos::Threshold;
  const FixedBasisMatrixType& M = watch.Matrix();
  const std::vector<FixedPiece> pieces = FixedPieces(M);
  const long count = long(pieces.size());
  const bool sizes = (GlobalVerbosity & 0x100) != 0;
  std::vector<uint8_t> outside(watch.Outside().empty() ? 0 : size_t(M.N) + 1, 0);
  for (const uint32_t e : watch.Outside()) outside[e] = 1;
  const std::vector<uint32_t>& open = watch.Open();
  const FixedTeamShared team{&M, pieces.data(), outside.empty() ? nullptr : outside.data(),
                             korvan::apply::ConstantTermSum(H), sizes};
  const bool parallel = korvan::WorthParallel(double(M.NNonZero) + double(M.N));
  // The ring's arrays, then three more for repeatable loops when they fit.
  WaveFunctionType more[3];
  bool repeat = parallel && korvan::PieceThreads() > 1 && watch.Affords(3);
  for (int k = 0; repeat && k < 3; ++k) repeat = watch.Zero(&more[k]);
  if (!repeat)
    for (WaveFunctionType& w : more) WaveFunctionFree(&w);
  const uint32_t nq = repeat ? 3 : 2, nr = repeat ? 3 : 1;
  WaveFunctionType W[6];
  W[RingSlot(from - 1, nq)] = std::move(f[(from - 1) % 3]);
  W[nq + RingSlot(from, nr)] = std::move(f[from % 3]);
  {
    WaveFunctionType* rest[4] = {&f[(from + 1) % 3], &more[0], &more[1], &more[2]};
    int next = 0;
    for (uint32_t k = 0; k < nq + nr; ++k)
      if (!W[k].ValueRe) W[k] = std::move(*rest[next++]);
  }
  const unsigned apart = nq == 3 ? 4 : 0;
  constexpr bool CV = ComplexVectors;
  // The product's gathers from one flat array of q_i (see FixedStep::g), written by the scale
  // loop instead of q_i's pages, when the budget holds it: a gather then reads one cache line where
  // it read a page pointer and one line for each part, and the scale loop writes one array, not
  // two or three. The loops read q_(i-1) there too, so q_i and q_(i-1) each have one; three with
  // repeatable loops: a step's late product pieces still read q_i's and q_(i-1)'s while the next
  // step's scale writes q_(i+1)'s. The pages of q get their values where the chain hands q on.
  const uint32_t ng = repeat ? 3 : 2;
  const size_t flatSize = (size_t(M.N) + 1) * (CV ? 2 : 1);
  const unsigned flatUnits = CV == watch.Complex() ? ng : CV ? 2 * ng : (ng + 1) / 2;
  std::vector<double> flat[3];
  bool gathersFlat = gFlatGathers.load(std::memory_order_relaxed) && watch.Affords((repeat ? 3u : 0u) + flatUnits);
  try {
    for (uint32_t k = 0; gathersFlat && k < ng; ++k) flat[k].resize(flatSize);
  } catch (const std::bad_alloc&) {
    gathersFlat = false;
  }
  if (!gathersFlat)
    for (std::vector<double>& g : flat) std::vector<double>().swap(g);
  void (*const normPiece)(void*, long) = gathersFlat ? &FixedNormPiece<CV, true> : &FixedNormPiece<CV, false>;
  void (*const scalePiece)(void*, long) =
      CV ? (gathersFlat ? &FixedScalePiece<CV, true> : &FixedScalePiece<CV, false>)
         : (gathersFlat ? &FixedScaleRealPiece<true> : &FixedScaleRealPiece<false>);
  void (*const productPiece)(void*, long) = gathersFlat ? &FixedProductPiece<ComplexMatrix, CV, Packed, true>
                                                        : &FixedProductPiece<ComplexMatrix, CV, Packed, false>;
  std::vector<double*> re[6], im[6];
  for (uint32_t k = 0; k < nq + nr; ++k) {
    re[k].resize(W[k].NBlok);
    for (uint32_t p = 0; p < W[k].NBlok; ++p) re[k][p] = W[k].ValueRe[p];
    if (ComplexVectors) {
      im[k].resize(W[k].NBlok);
      for (uint32_t p = 0; p < W[k].NBlok; ++p) im[k][p] = W[k].ValueIm[p];
    }
  }
  const auto qPages = [&](uint32_t j, bool imag) { return (imag ? im : re)[RingSlot(j, nq)].data(); };
  // q_j between its flat array and its pages (elements 0 .. N).
  const auto flatOf = [&](uint32_t j) { return flat[j % ng].data(); };
  const auto toFlat = [&](uint32_t j) {
    double* g = flatOf(j);
    double* const* pr = qPages(j, false);
    double* const* pi = CV ? qPages(j, true) : nullptr;
    for (uint32_t el = 0; el <= M.N; ++el) {
      if (CV) {
        g[2 * size_t(el)] = FixedAt(pr, el);
        g[2 * size_t(el) + 1] = FixedAt(pi, el);
      } else {
        g[el] = FixedAt(pr, el);
      }
    }
  };
  const auto toPages = [&](uint32_t j) {
    const double* g = flatOf(j);
    double* const* pr = qPages(j, false);
    double* const* pi = CV ? qPages(j, true) : nullptr;
    for (uint32_t el = 0; el <= M.N; ++el) {
      if (CV) {
        FixedAt(pr, el) = g[2 * size_t(el)];
        FixedAt(pi, el) = g[2 * size_t(el) + 1];
      } else {
        FixedAt(pr, el) = g[el];
      }
    }
  };
  const auto rPages = [&](uint32_t j, bool imag) { return (imag ? im : re)[nq + RingSlot(j, nr)].data(); };
  // The steps' records: one step's late pieces may run until two steps later.
  FixedStep steps[3];
  for (FixedStep& s : steps) {
    s.team = &team;
    s.normParts.assign(size_t(count), 0.0);
    s.overlapParts.assign(size_t(count), 0.0);
    if (sizes) {
      s.keptParts.assign(size_t(count), 0);
      s.reachedParts.assign(size_t(count), 0);
    }
  }
  const auto run = [&](void (*piece)(void*, long), FixedStep* s) {
    if (!parallel) {
      for (long k = 0; k < count; ++k) piece(s, k);
    } else if (apart > 0) {
      korvan::RunRepeatablePieces(count, piece, s, apart);
    } else {
      korvan::RunPieces(count, [&](long k) { piece(s, k); });
    }
  };
  // Where the steps stopped: the level that leaves the basis (N when none did).
  uint32_t left = N;
  double leftErr = 0.0;
  double errOut = *err;
  double ai = a[from];
  double e = *err;
  // A q_i that is not zero on an open element takes H q_i out of the union. Where that part of
  // H q_i (its exits, few) is small enough for the truncation of q_(i+1) to remove all of it, as
  // it is where q_i holds rounding noise at the union's border, the term-by-term chain never
  // holds those determinants: the step goes on on the union with the exits' weight added to
  // b_(i+1)^2, as the term-by-term norm has it. Otherwise the chain leaves at level i once that
  // is known (the ring still holds q_i and q_(i-1) then).
  std::vector<double> exitRe, exitIm;
  bool exits = false;
  double exitErr = 0.0;
  bool printedLeft = false;
  if (gathersFlat && from < N) toFlat(from - 1);
  for (uint32_t i = from; i < N; ++i) {
    korvan::progress::Step(i, N);
    FixedStep& s = steps[i % 3];
    s.rRe = rPages(i, false);
    s.pRe = qPages(i - 1, false);
    s.qRe = qPages(i, false);
    s.nRe = rPages(i + 1, false);
    if (CV) {
      s.rIm = rPages(i, true);
      s.pIm = qPages(i - 1, true);
      s.qIm = qPages(i, true);
      s.nIm = rPages(i + 1, true);
    }
    s.g = gathersFlat ? flatOf(i) : nullptr;
    s.pg = gathersFlat ? flatOf(i - 1) : nullptr;
    s.a = ai;
    run(normPiece, &s);
    double norm2 = SumOfPieces(s.normParts);
    if (exits) {
      wavefunction_detail::KahanAccumulator sum;
      sum.Add(norm2);
      for (size_t k = 0; k < exitRe.size(); ++k) sum.Add(exitRe[k] * exitRe[k] + exitIm[k] * exitIm[k]);
      norm2 = sum.s;
    }
    const double bi = std::sqrt(norm2);
    s.x = bi == 0.0 ? 0.0 : 1.0 / bi;
    s.t = Threshold(eps, e);
    if (exits) {
      exits = false;
      bool kept = false;
      for (size_t k = 0; k < exitRe.size() && !kept; ++k) {
        const double u = exitRe[k] * s.x, v = exitIm[k] * s.x;
        kept = CV ? u * u + v * v > s.t * s.t : (u > s.t || -u > s.t);
      }
      if (kept) {
        left = i - 1;
        leftErr = exitErr;
        printedLeft = true;
        break;
      }
    }
    run(scalePiece, &s);
    bool leaves = false;
    for (const uint32_t o : open) {
      const bool on = gathersFlat ? (QRe<CV, true>(s, o) != 0.0 || (CV && QIm<true>(s, o) != 0.0))
                                  : (FixedAt(s.qRe, o) != 0.0 || (CV && FixedAt(s.qIm, o) != 0.0));
      if (on) {
        leaves = true;
        break;
      }
    }
    // The last product's exits change nothing the chain holds (b_N is not formed).
    if (leaves && i + 1 < N) {
      if (gathersFlat) toPages(i);
      if (!watch.Exits(W[RingSlot(i, nq)], &exitRe, &exitIm)) {
        b[i] = bi;
        left = i;
        leftErr = e;
        break;
      }
      exits = !exitRe.empty();  // none: every way out cancelled, q_i stays inside
      exitErr = e;
    }
    const double begin = omp_get_wtime();
    s.b = bi;
    run(productPiece, &s);
    const double next = SumOfPieces(s.overlapParts);
    *productTime += omp_get_wtime() - begin;
    ++*products;
    b[i] = bi;
    a[i + 1] = next;
    if (sizes) {
      uint32_t kept = 0, reached = 0;
      for (long k = 0; k < count; ++k) {
        kept += s.keptParts[size_t(k)];
        reached += s.reachedParts[size_t(k)];
      }
      VerbosityPrintf(0x100, "%12i ", int(kept));
      VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                      e);
      VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(reached));
    }
    e *= ErrorFactor(bi, X);
    ai = next;
    errOut = e;
    if (ChainEndsAt(bi) && !sizes) {
      ZeroChainTail(a, b, i + 2, i + 1, N);
      break;
    }
  }
  // The late pieces end before the arrays and the steps' records go.
  korvan::SettlePieces();
  *err = errOut;
  // The ring laid out as the caller reads it: at the end any three arrays (a kept basis reuses
  // them), after leaving at level i q_i at i mod 3 and q_(i-1) at (i-1) mod 3.
  if (gathersFlat && left < N) {
    toPages(left);
    toPages(left - 1);
  }
  const uint32_t at = left >= N ? N : left;
  const uint32_t qi = RingSlot(at, nq), qm = RingSlot(at - 1, nq);
  f[at % 3] = std::move(W[qi]);
  f[(at - 1) % 3] = std::move(W[qm]);
  for (uint32_t k = 0; k < nq + nr; ++k) {
    if (!W[k].ValueRe) continue;
    if (!f[(at + 1) % 3].ValueRe) f[(at + 1) % 3] = std::move(W[k]);
    else WaveFunctionFree(&W[k]);
  }
  if (left >= N) return N;
  if (!printedLeft) {
    if (sizes) VerbosityPrintf(0x100, "%12i ", int(korvan::lanczos::FixedCount(f[left % 3])));
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(left), int(left - 1), a[left],
                    b[left - 1], leftErr);
  }
  *err = leftErr * ErrorFactor(b[left], X);
  return left;
}

// The steps of PlainFixedTeam where the watch's products go without a stored matrix (on a whole
// counted space, which H does not leave): one sweep after the other, the product most of the time.
uint32_t PlainMatrixFreeIterations(const korvan::lanczos::ChainBasisWatch& watch, WaveFunctionType* f,
                                   uint32_t from, uint32_t N, double* a, double* b, double eps, double* err,
                                   double X, unsigned* products, double* productTime, int* status) {
  using korvan::lanczos::Threshold;
  const bool sizes = (GlobalVerbosity & 0x100) != 0;
  const double zero = 0.0;
  double e = *err;
  for (uint32_t i = from; i < N; ++i) {
    korvan::progress::Step(i, N);
    WaveFunctionType& q = f[i % 3];
    const WaveFunctionType& p = f[(i - 1) % 3];
    WaveFunctionType& r = f[(i + 1) % 3];
    // q_i = truncated (r_i - a_i q_(i-1)) / b_i.
    const double ai = a[i];
    const double bi = korvan::lanczos::FixedSubtractThenNorm(&p, 1, q, &ai, &zero);
    korvan::lanczos::FixedScale(q, bi == 0.0 ? 0.0 : 1.0 / bi);
    korvan::lanczos::FixedTruncate(q, Threshold(eps, e));
    const double begin = omp_get_wtime();
    if (watch.Product(q, &r) != 0) {
      *status = 1;
      return i;
    }
    *productTime += omp_get_wtime() - begin;
    ++*products;
    // a_(i+1) = <H q_i|q_i>, r_(i+1) = H q_i - b_i q_(i-1).
    a[i + 1] = korvan::lanczos::FixedOverlap(r, q);
    korvan::lanczos::FixedSubtractThenNorm(&p, 1, r, &bi, &zero);
    b[i] = bi;
    if (sizes) {
      VerbosityPrintf(0x100, "%12i ", int(korvan::lanczos::FixedCount(q)));
      VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                      e);
      VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(korvan::lanczos::FixedCount(r)));
    }
    e *= ErrorFactor(bi, X);
    if (ChainEndsAt(bi) && !sizes) {
      ZeroChainTail(a, b, i + 2, i + 1, N);
      break;
    }
  }
  *err = e;
  return N;
}

uint32_t PlainFixedIterations(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H,
                              WaveFunctionType* f, uint32_t from, uint32_t N, double* a, double* b, double eps,
                              double* err, double X, unsigned* products, double* productTime, int* status) {
  *status = 0;
  if (watch.MatrixFree()) {
    const bool complexVectors = f[0].QComplex != 0;
    for (int k = 0; k < 3; ++k)
      if (f[k].N != watch.Basis().N || (f[k].QComplex != 0) != complexVectors || !f[k].ValueRe) *status = 1;
    if (*status != 0) return from;
    return PlainMatrixFreeIterations(watch, f, from, N, a, b, eps, err, X, products, productTime, status);
  }
  const FixedBasisMatrixType& M = watch.Matrix();
  const bool complexVectors = f[0].QComplex != 0;
  for (int k = 0; k < 3; ++k) {
    if (f[k].N != M.N || f[k].NBlok != f[0].NBlok || (f[k].QComplex != 0) != complexVectors || !f[k].ValueRe ||
        (complexVectors && !f[k].ValueIm))
      *status = 1;
  }
  if (M.N == 0 || (M.QComplex != 0 && !complexVectors)) *status = 1;
  if (*status != 0) return from;
  return VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    constexpr FixedBasisForm F = decltype(form)::value;
    if (M.QComplex != 0)
      return PlainFixedTeam<true, true, F>(watch, H, f, from, N, a, b, eps, err, X, products, productTime);
    if (complexVectors)
      return PlainFixedTeam<false, true, F>(watch, H, f, from, N, a, b, eps, err, X, products, productTime);
    return PlainFixedTeam<false, false, F>(watch, H, f, from, N, a, b, eps, err, X, products, productTime);
  });
}

// ---- two real chains on one fixed basis ------------------------------------------------------

// Whether a chain may make the companion offered to it (SetPairedChains).
std::atomic<bool> gPairedChains{true};

// One chain of a pair step: the pages of its ring (r_i, which the scale turns into q_i in place,
// q_(i-1), and r_(i+1)) and its scalars.
struct PairLane {
  double* const* r = nullptr;
  double* const* p = nullptr;
  double* const* n = nullptr;
  double a = 0.0, b = 0.0, x = 0.0, t = 0.0;
};

struct PairStep {
  const FixedTeamShared* team = nullptr;
  PairLane lane[2];
  // q_i of both chains side by side (g[2 el + chain]): one gather reads both.
  double* g = nullptr;
  std::vector<double> normParts[2], overlapParts[2];
};

// The loops of FixedNormPiece, FixedScalePiece and FixedProductPiece (real vectors, real matrix)
// for both chains in one pass, each chain's operations and sums those of its own loop.
void PairNormPiece(void* context, long k) noexcept {
  PairStep& s = *static_cast<PairStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  const PairLane &u = s.lane[0], &v = s.lane[1];
  wavefunction_detail::KahanAccumulator su, sv;
  for (uint32_t el = piece.first; el < piece.last; ++el) {
    const double y = FixedAt(u.r, el) + -u.a * FixedAt(u.p, el);
    const double z = FixedAt(v.r, el) + -v.a * FixedAt(v.p, el);
    su.Add(y * y);
    sv.Add(z * z);
  }
  s.normParts[0][size_t(k)] = su.s;
  s.normParts[1][size_t(k)] = sv.s;
}

// The loop over runs of elements within one page each, with the scalars in locals: looking up
// each element's page and reading the scalars again after every store (a double written may be
// one of them, as far as the compiler knows) made it three times the time its bytes take. Two
// elements of each chain at a time, truncated by a mask as in FixedScaleRealPiece (bit for bit the
// scalar loop's values), the pair for the gathers made by unpacking.
void PairScalePiece(void* context, long k) noexcept {
  const PairStep& s = *static_cast<const PairStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  const PairLane &U = s.lane[0], &V = s.lane[1];
  const __m128d ua = _mm_set1_pd(-U.a), ux = _mm_set1_pd(U.x), ut = _mm_set1_pd(U.t);
  const __m128d va = _mm_set1_pd(-V.a), vx = _mm_set1_pd(V.x), vt = _mm_set1_pd(V.t);
  const __m128d sign = _mm_set1_pd(-0.0);
  const auto scaled = [sign](__m128d r, __m128d p, __m128d a, __m128d x, __m128d t) {
    const __m128d u = _mm_mul_pd(_mm_add_pd(r, _mm_mul_pd(a, p)), x);
    return _mm_and_pd(u, _mm_cmpgt_pd(_mm_andnot_pd(sign, u), t));
  };
  for (uint32_t el = piece.first; el < piece.last;) {
    const uint32_t end = std::min(piece.last, (el | kFixedMask) + 1);
    double* __restrict ur = &FixedAt(U.r, el);
    const double* __restrict up = &FixedAt(U.p, el);
    double* __restrict vr = &FixedAt(V.r, el);
    const double* __restrict vp = &FixedAt(V.p, el);
    double* __restrict g = s.g + 2 * size_t(el);
    const uint32_t n = end - el;
    uint32_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const __m128d u = scaled(_mm_loadu_pd(ur + j), _mm_loadu_pd(up + j), ua, ux, ut);
      const __m128d v = scaled(_mm_loadu_pd(vr + j), _mm_loadu_pd(vp + j), va, vx, vt);
      _mm_storeu_pd(ur + j, u);
      _mm_storeu_pd(vr + j, v);
      _mm_storeu_pd(g + 2 * size_t(j), _mm_unpacklo_pd(u, v));
      _mm_storeu_pd(g + 2 * size_t(j) + 2, _mm_unpackhi_pd(u, v));
    }
    for (; j < n; ++j) {
      const __m128d u = scaled(_mm_load_sd(ur + j), _mm_load_sd(up + j), ua, ux, ut);
      const __m128d v = scaled(_mm_load_sd(vr + j), _mm_load_sd(vp + j), va, vx, vt);
      _mm_store_sd(ur + j, u);
      _mm_store_sd(vr + j, v);
      _mm_storeu_pd(g + 2 * size_t(j), _mm_unpacklo_pd(u, v));
    }
    el = end;
  }
}

// From this size of the pair's gathered array (both chains' q side by side) on, the pair's
// product asks for the coefficients of the rows ahead (as the single chains do for functions
// beyond the last-level cache's share): at 8 MB (X1's 504 k determinants) the gathers from the
// shared cache wait on each other without it, and the product takes a third longer; at the 2 MB
// of a single chain of 252 k determinants the requests cost what they save.
constexpr double kPairTouchBytes = 4.0 * 1048576.0;
// With true, the pair's product asks ahead whatever the size (SetPairedChainsAskAhead).
std::atomic<bool> gPairAskAhead{false};

template <FixedBasisForm Form>
void PairProductPiece(void* context, long k) noexcept {
  PairStep& s = *static_cast<PairStep*>(context);
  const FixedTeamShared& team = *s.team;
  const FixedPiece& piece = team.pieces[size_t(k)];
  const FixedBasisMatrixBlockType& B = team.M->Blocks[piece.block];
  const Complex16 c = team.c;
  const double* g = s.g;
  wavefunction_detail::KahanAccumulator overlap[2];
  const auto x = [g](uint32_t j) { return FlatPair{_mm_loadu_pd(g + 2 * size_t(j))}; };
  const auto zero = [](uint32_t) { return FlatPair{}; };
  const auto emit = [&](uint32_t r, FlatPair y) __attribute__((always_inline)) {
    const uint32_t el = B.First + r;
    const bool out = team.outside != nullptr && team.outside[el] != 0;
    const double sums[2] = {PairRe(y), PairIm(y)};
    for (int l = 0; l < 2; ++l) {
      const PairLane& L = s.lane[l];
      double yr = sums[l];
      const double xa = g[2 * size_t(el) + size_t(l)];
      const double xb = 0.0;
      yr += c.re * xa - c.im * xb;
      if (out) yr = 0.0;
      overlap[l].Add(yr * xa);
      FixedAt(L.n, el) = yr + -L.b * FixedAt(L.p, el);
    }
  };
  if (gPairAskAhead.load(std::memory_order_relaxed) || 2.0 * double(team.M->N) * sizeof(double) > kPairTouchBytes)
    FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit,
                                     [g](uint32_t j) { __builtin_prefetch(&g[2 * size_t(j)]); });
  else
    FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit);
  s.overlapParts[0][size_t(k)] = overlap[0].s;
  s.overlapParts[1][size_t(k)] = overlap[1].s;
}

// One chain of a pair: its ring f (laid out as PlainFixedIterations reads it from level `from`),
// its coefficients, threshold, error estimate and counts.
struct PairChain {
  WaveFunctionType* f;
  uint32_t from;
  double* a;
  double* b;
  double eps;
  double* err;
  unsigned* products;
  double* productTime;
};

// Steps of two real chains on the watch's fixed basis at once, each from its own level: while
// both have levels left and neither q_i has weight on an open element. Such a step is not made:
// r_i and q_(i-1) are still in each ring, for the chains' own loops to go on from (which deal
// with the open elements). Returns the steps made; a, b, the error estimates and the counts of
// each chain are then those its own loop leaves after as many steps. The loops wait for all
// their pieces (the rings hold three arrays each, the scale writes q_i over r_i).
template <FixedBasisForm Form>
uint32_t PairFixedTeam(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H, PairChain* chains,
                       uint32_t N, double X) {
  using korvan::lanczos::Threshold;
  const FixedBasisMatrixType& M = watch.Matrix();
  const std::vector<FixedPiece> pieces = FixedPieces(M);
  const long count = long(pieces.size());
  std::vector<uint8_t> outside(watch.Outside().empty() ? 0 : size_t(M.N) + 1, 0);
  for (const uint32_t e : watch.Outside()) outside[e] = 1;
  const std::vector<uint32_t>& open = watch.Open();
  const FixedTeamShared team{&M, pieces.data(), outside.empty() ? nullptr : outside.data(),
                             korvan::apply::ConstantTermSum(H), false};
  const bool parallel = korvan::WorthParallel(2.0 * (double(M.NNonZero) + double(M.N)));
  std::vector<double> flat;
  PairStep s;
  try {
    flat.assign(2 * (size_t(M.N) + 1), 0.0);
    for (int l = 0; l < 2; ++l) {
      s.normParts[l].assign(size_t(count), 0.0);
      s.overlapParts[l].assign(size_t(count), 0.0);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  s.team = &team;
  s.g = flat.data();
  std::vector<double*> pages[2][3];
  for (int l = 0; l < 2; ++l)
    for (int j = 0; j < 3; ++j) {
      const WaveFunctionType& w = chains[l].f[j];
      pages[l][j].resize(w.NBlok);
      for (uint32_t p = 0; p < w.NBlok; ++p) pages[l][j][p] = w.ValueRe[p];
    }
  const auto run = [&](void (*piece)(void*, long)) {
    if (!parallel) {
      for (long k = 0; k < count; ++k) piece(&s, k);
    } else {
      korvan::RunPieces(count, [&](long k) { piece(&s, k); });
    }
  };
  double e[2] = {*chains[0].err, *chains[1].err};
  double ai[2] = {chains[0].a[chains[0].from], chains[1].a[chains[1].from]};
  uint32_t steps = 0;
  for (;; ++steps) {
    const uint32_t i[2] = {chains[0].from + steps, chains[1].from + steps};
    if (i[0] >= N || i[1] >= N) break;
    korvan::progress::Step(i[0], N);
    double bi[2];
    for (int l = 0; l < 2; ++l) {
      PairLane& L = s.lane[l];
      L.r = pages[l][i[l] % 3].data();
      L.p = pages[l][(i[l] - 1) % 3].data();
      L.n = pages[l][(i[l] + 1) % 3].data();
      L.a = ai[l];
    }
    run(&PairNormPiece);
    bool open_reached = false;
    for (int l = 0; l < 2; ++l) {
      PairLane& L = s.lane[l];
      bi[l] = std::sqrt(SumOfPieces(s.normParts[l]));
      L.x = bi[l] == 0.0 ? 0.0 : 1.0 / bi[l];
      L.t = Threshold(chains[l].eps, e[l]);
      // The last product's exits change nothing the chain holds (b_N is not formed).
      if (i[l] + 1 >= N) continue;
      for (const uint32_t o : open) {
        const double u = (FixedAt(L.r, o) + -L.a * FixedAt(L.p, o)) * L.x;
        if (u > L.t || -u > L.t) open_reached = true;
      }
    }
    if (open_reached) break;
    run(&PairScalePiece);
    const double begin = omp_get_wtime();
    for (int l = 0; l < 2; ++l) s.lane[l].b = bi[l];
    run(&PairProductPiece<Form>);
    const double elapsed = omp_get_wtime() - begin;
    for (int l = 0; l < 2; ++l) {
      const double next = SumOfPieces(s.overlapParts[l]);
      chains[l].b[i[l]] = bi[l];
      chains[l].a[i[l] + 1] = next;
      *chains[l].productTime += 0.5 * elapsed;
      ++*chains[l].products;
      e[l] *= ErrorFactor(bi[l], X);
      ai[l] = next;
    }
    // A chain that ended writes its zeros in its own loop, which the other one then finishes.
    if (ChainEndsAt(bi[0]) || ChainEndsAt(bi[1])) {
      ++steps;
      break;
    }
  }
  *chains[0].err = e[0];
  *chains[1].err = e[1];
  return steps;
}

}  // namespace

// The offer of a companion chain and, once made, what its own run would have printed.
struct LanczosChainCompanion::State {
  const OperatorType* H = nullptr;
  WaveFunctionType start;  // the start as the real chain takes it (real parts, or the imaginary ones)
  double eps = 0.0;
  double broadening = 0.0;
  TriDiagonalMatrixType* M = nullptr;
  const char* member = "";
  bool made = false;
  std::string basisLine;  // its line of the fixed basis
  uint32_t basis = 0;      // the determinants of that basis
  unsigned products = 0;
  double productTime = 0.0;
};

namespace {

// The companion offered on this thread (null: none, or already tried).
thread_local LanczosChainCompanion::State* tCompanion = nullptr;

// The steps of PlainFixedIterations of a real chain from `from`, with the companion's chain made
// beside them where the watch's basis serves it as a kept basis would serve its own run: its
// truncated start placed on the basis without weight on an open element, r_1 by the watch's
// product, then the steps of both in pairs, the rest of each by its own loop. The companion is made
// only when both chains end on the basis.
uint32_t FixedIterationsWithCompanion(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H,
                                      WaveFunctionType* f, uint32_t from, uint32_t N, double* a, double* b, double eps,
                                      double* err, double X, unsigned* products, double* productTime, int* status,
                                      LanczosChainCompanion::State& c) {
  const auto alone = [&] {
    return PlainFixedIterations(watch, H, f, from, N, a, b, eps, err, X, products, productTime, status);
  };
  const FixedBasisMatrixType& M = watch.Matrix();
  if (watch.MatrixFree() || M.N == 0 || M.QComplex != 0 || f[0].QComplex != 0 || c.M->N != N) return alone();
  // The companion's start as its chain takes it: without its classes of negligible weight
  // (PlainStartClasses), normalised, truncated at eps, then placed.
  const double b0 = RealWaveFunctionCalculateNorm(c.start);
  WaveFunctionType rest;
  const int dropped = PlainStartClasses(H, c.start, c.eps, &rest);
  const WaveFunctionType& start = dropped == 1 ? rest : c.start;
  const double n0 = dropped == 1 ? RealWaveFunctionCalculateNorm(rest) : b0;
  WaveFunctionType g[3];
  bool ready = dropped >= 0 && n0 != 0.0 && watch.Affords(5) && watch.PlaceScaled(start, 1.0 / n0, c.eps, &g[0]);
  WaveFunctionFree(&rest);
  const double begin = omp_get_wtime();
  ready = ready && !watch.Leaves(g[0]) && watch.Zero(&g[1]) && watch.Zero(&g[2]) && watch.Product(g[0], &g[1]) == 0;
  if (!ready) {
    for (WaveFunctionType& w : g) WaveFunctionFree(&w);
    return alone();
  }
  double* ca = c.M->a.data();
  double* cb = c.M->b.data();
  unsigned cProducts = 1;
  double cTime = omp_get_wtime() - begin;
  double cErr = 1.0;
  ca[0] = 0.0;
  cb[0] = b0;
  ca[1] = korvan::lanczos::FixedOverlap(g[1], g[0]);
  PairChain chains[2] = {{f, from, a, b, eps, err, products, productTime},
                         {g, 1, ca, cb, c.eps, &cErr, &cProducts, &cTime}};
  const uint32_t steps = VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    return PairFixedTeam<decltype(form)::value>(watch, H, chains, N, X);
  });
  *status = 0;
  uint32_t left = N;
  // A chain that ended in the pair steps has its zeros to write, no steps.
  const auto ended = [&](const double* bs, uint32_t last) { return steps > 0 && ChainEndsAt(bs[last]); };
  if (from + steps < N) {
    if (ended(b, from + steps - 1)) ZeroChainTail(a, b, from + steps + 1, from + steps, N);
    else left = PlainFixedIterations(watch, H, f, from + steps, N, a, b, eps, err, X, products, productTime, status);
  }
  if (*status == 0 && left >= N) {
    int cStatus = 0;
    uint32_t cLeft = N;
    if (1 + steps < N) {
      if (ended(cb, steps)) ZeroChainTail(ca, cb, steps + 2, steps + 1, N);
      else
        cLeft =
            PlainFixedIterations(watch, H, g, 1 + steps, N, ca, cb, c.eps, &cErr, X, &cProducts, &cTime, &cStatus);
    }
    if (cStatus == 0 && cLeft >= N) {
      c.made = true;
      c.products = cProducts;
      c.productTime = cTime;
      char line[512];
      std::snprintf(line, sizeof line,
                    "  Lanczos steps from 1 on a fixed basis of %i determinants, sparse matrix of H with %.0f "
                    "elements (%.1f MB%s, made in %.2f s), %i open elements\n",
                    int(watch.Basis().N), double(M.NNonZero), double(FixedBasisMatrixBytes(M)) / 1048576.0,
                    FixedBasisMatrixPacked(M) ? ", values packed" : "", watch.BuildSeconds(),
                    int(watch.Open().size()));
      c.basisLine = line;
      c.basis = watch.Basis().N;
    }
  }
  for (WaveFunctionType& w : g) WaveFunctionFree(&w);
  return left;
}

// ---- chains whose fixed steps run together -------------------------------------------------

// Whether a gang takes the chains handed to it (SetChainGangs), and what gangs took (ChainGangTallies).
std::atomic<bool> gChainGangs{true};
std::atomic<uint64_t> gGangChains{0}, gGangPaired{0}, gGangRepeatable{0};
// Whether a gang's chains take the six arrays of repeatable loops where they fit (SetChainGangRepeats).
std::atomic<bool> gGangRepeats{true};

// Whether the chains a gang makes now take the six arrays: where the pool runs the loops.
bool GangRings() { return gGangRepeats.load(std::memory_order_relaxed) && korvan::PieceThreads() > 1; }

// The chains a gang holds at once, and the bytes of their bases, matrices and arrays: beyond, the
// ones held are made first. Four chains of the two emission channels of two grid points on an
// impurity model's final halves of 92 k determinants hold 20 MB each: at 64 MB the fourth was
// made alone after the others, 1,500 steps that met the threads three times each, without its
// pair.
constexpr size_t kGangChains = 4;
constexpr double kGangBytes = 128.0 * 1048576.0;

// A chain handed over to a gang: what PlainLanczos holds at its first step on the fixed basis,
// then, once Flush prepares it, its steps as PlainFixedTeam makes them: q_j in q-array j mod nq,
// r_j in r-array j mod nr, q_j's flat array j mod nq. With two and one (the ring of three arrays)
// a loop writes what the one before read and the gang's loops wait for all their pieces; with
// three and three, where the budget allows the three more arrays, they are repeatable as the lone
// chain's (a loop's late pieces may run during the next four loops).
struct GangChain {
  std::unique_ptr<korvan::lanczos::ChainBasisWatch> watch;
  const OperatorType* H = nullptr;
  WaveFunctionType v[3];  // laid out as PlainFixedIterations reads it from `from`
  uint32_t from = 0, N = 0;
  double* a = nullptr;
  double* b = nullptr;
  double eps = 0.0, err = 0.0, X = 0.0;
  unsigned products = 0, fixedSteps = 0;
  double productTime = 0.0, fixedTime = 0.0;
  uint64_t fingerprint = 0;
  const char* who = "";
  bool prepared = false;
  // Its chain ended (a b exactly 0): its zeros are written; in a pair it steps on uncounted.
  bool ended = false;
  std::string basisLine;  // the report line of its fixed basis
  double bytes = 0.0;
  // The steps.
  std::vector<FixedPiece> pieces;
  std::vector<uint8_t> outside;
  FixedTeamShared team{};
  WaveFunctionType W[6];  // the q-arrays, then the r-arrays
  uint32_t nq = 2, nr = 1;
  std::vector<double> flat[3];
  bool gathersFlat = false;
  bool complexVectors = false;
  std::vector<double*> re[6], im[6];
  // The steps' records, step i in i mod 3: a step's late pieces may run until two steps later.
  FixedStep steps[3];
  void (*norm)(void*, long) = nullptr;
  void (*scale)(void*, long) = nullptr;
  void (*product)(void*, long) = nullptr;
  double work = 0.0;  // its share of a loop: the matrix's elements and rows
  uint32_t i = 0;
  double ai = 0.0, e = 0.0, bi = 0.0;
};

}  // namespace

struct LanczosChainGang::State {
  std::vector<std::unique_ptr<GangChain>> chains;
  double bytes = 0.0;
  bool failed = false;  // a chain made before Flush was called could not be made
};

namespace {

// The gang open on this thread (null: none).
thread_local LanczosChainGang::State* tGang = nullptr;

// The pages of a prepared chain's q_j and r_j, and q_j's flat array.
double* const* GangQ(const GangChain& c, uint32_t j, bool imag) { return (imag ? c.im : c.re)[RingSlot(j, c.nq)].data(); }
double* const* GangR(const GangChain& c, uint32_t j, bool imag) {
  return (imag ? c.im : c.re)[c.nq + RingSlot(j, c.nr)].data();
}
double* GangFlat(GangChain& c, uint32_t j) { return c.flat[RingSlot(j, c.nq)].data(); }

// q_j of a prepared chain from its pages to its flat array (elements 0 .. N).
void GangToFlat(GangChain& c, uint32_t j) {
  double* g = GangFlat(c, j);
  double* const* pr = GangQ(c, j, false);
  double* const* pi = c.complexVectors ? GangQ(c, j, true) : nullptr;
  const uint32_t n = c.watch->Matrix().N;
  for (uint32_t el = 0; el <= n; ++el) {
    if (c.complexVectors) {
      g[2 * size_t(el)] = FixedAt(pr, el);
      g[2 * size_t(el) + 1] = FixedAt(pi, el);
    } else {
      g[el] = FixedAt(pr, el);
    }
  }
}

// The loops and arrays of PlainFixedTeam<ComplexMatrix, ComplexVectors, Form> for chain c, its
// ring moved into them, with the three more arrays of repeatable loops when `ring` asks for them
// and they fit. False (c as it was) when memory runs out.
template <bool ComplexMatrix, bool CV, FixedBasisForm Form>
bool PrepareGangChain(GangChain& c, bool ring) {
  const korvan::lanczos::ChainBasisWatch& watch = *c.watch;
  const FixedBasisMatrixType& M = watch.Matrix();
  const uint32_t from = c.from;
  WaveFunctionType more[3];
  bool repeat = ring && watch.Affords(3);
  for (int k = 0; repeat && k < 3; ++k) repeat = watch.Zero(&more[k]);
  if (!repeat)
    for (WaveFunctionType& w : more) WaveFunctionFree(&w);
  const uint32_t nq = repeat ? 3 : 2, nr = repeat ? 3 : 1;
  // The arrays that become the q-arrays and r-arrays: q_(from-1) and r_from where they belong, the
  // rest anywhere.
  WaveFunctionType* source[6] = {};
  source[RingSlot(from - 1, nq)] = &c.v[(from - 1) % 3];
  source[nq + RingSlot(from, nr)] = &c.v[from % 3];
  {
    WaveFunctionType* rest[4] = {&c.v[(from + 1) % 3], &more[0], &more[1], &more[2]};
    int next = 0;
    for (uint32_t k = 0; k < nq + nr; ++k)
      if (source[k] == nullptr) source[k] = rest[next++];
  }
  bool prepared = true;
  try {
    c.pieces = FixedPieces(M);
    if (!watch.Outside().empty()) {
      c.outside.assign(size_t(M.N) + 1, 0);
      for (const uint32_t e : watch.Outside()) c.outside[e] = 1;
    }
    const size_t count = c.pieces.size();
    for (FixedStep& s : c.steps) {
      s.normParts.assign(count, 0.0);
      s.overlapParts.assign(count, 0.0);
    }
    for (uint32_t k = 0; k < nq + nr; ++k) {
      const WaveFunctionType& w = *source[k];
      c.re[k].resize(w.NBlok);
      for (uint32_t p = 0; p < w.NBlok; ++p) c.re[k][p] = w.ValueRe[p];
      if (CV) {
        c.im[k].resize(w.NBlok);
        for (uint32_t p = 0; p < w.NBlok; ++p) c.im[k][p] = w.ValueIm[p];
      }
    }
    const unsigned units = CV == watch.Complex() ? nq : CV ? 2 * nq : (nq + 1) / 2;
    c.gathersFlat = gFlatGathers.load(std::memory_order_relaxed) && watch.Affords((repeat ? 3u : 0u) + units);
    try {
      for (uint32_t k = 0; c.gathersFlat && k < nq; ++k) c.flat[k].resize((size_t(M.N) + 1) * (CV ? 2 : 1));
    } catch (const std::bad_alloc&) {
      c.gathersFlat = false;
    }
    if (!c.gathersFlat)
      for (std::vector<double>& g : c.flat) std::vector<double>().swap(g);
  } catch (const std::bad_alloc&) {
    prepared = false;
  }
  if (!prepared) {
    for (WaveFunctionType& w : more) WaveFunctionFree(&w);
    return false;
  }
  c.complexVectors = CV;
  c.team = FixedTeamShared{&M, c.pieces.data(), c.outside.empty() ? nullptr : c.outside.data(),
                           korvan::apply::ConstantTermSum(*c.H), false};
  for (FixedStep& s : c.steps) s.team = &c.team;
  c.norm = c.gathersFlat ? &FixedNormPiece<CV, true> : &FixedNormPiece<CV, false>;
  c.scale = CV ? (c.gathersFlat ? &FixedScalePiece<CV, true> : &FixedScalePiece<CV, false>)
               : (c.gathersFlat ? &FixedScaleRealPiece<true> : &FixedScaleRealPiece<false>);
  c.product = c.gathersFlat ? &FixedProductPiece<ComplexMatrix, CV, Form, true>
                            : &FixedProductPiece<ComplexMatrix, CV, Form, false>;
  for (uint32_t k = 0; k < nq + nr; ++k) c.W[k] = std::move(*source[k]);
  c.nq = nq;
  c.nr = nr;
  c.work = double(M.NNonZero) + double(M.N);
  c.i = from;
  c.ai = c.a[from];
  c.e = c.err;
  c.prepared = true;
  if (c.gathersFlat && from < c.N) GangToFlat(c, from - 1);
  return true;
}

bool PrepareGangChain(GangChain& c, bool ring) {
  const FixedBasisMatrixType& M = c.watch->Matrix();
  const bool complexVectors = c.v[0].QComplex != 0;
  return VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    constexpr FixedBasisForm F = decltype(form)::value;
    if (M.QComplex != 0) return PrepareGangChain<true, true, F>(c, ring);
    if (complexVectors) return PrepareGangChain<false, true, F>(c, ring);
    return PrepareGangChain<false, false, F>(c, ring);
  });
}

// Two chains of complex functions on one real matrix (the same matrix, entry for entry: the same
// basis and H), at the same level: their loops in one pass, both q side by side in one flat array
// (g[4 el + 2 chain + part]) that one gather reads for both, and every entry of the matrix read
// once for both. Each chain's operations and sums are those of its own FixedNormPiece,
// FixedScalePiece and FixedProductPiece (complex vectors gathered flat, real matrix).
struct ComplexPairLane {
  double* const* rRe = nullptr;  // r_i
  double* const* rIm = nullptr;
  double* const* nRe = nullptr;  // r_(i+1) (r_i's array in the ring of three)
  double* const* nIm = nullptr;
  double a = 0.0, b = 0.0, x = 0.0, t = 0.0;
  std::vector<double> normParts, overlapParts;
};

struct ComplexPairStep {
  const FixedTeamShared* team = nullptr;
  ComplexPairLane lane[2];
  double* g = nullptr;         // q_i of both chains
  const double* pg = nullptr;  // q_(i-1) of both chains
};

void ComplexPairNormPiece(void* context, long k) noexcept {
  ComplexPairStep& s = *static_cast<ComplexPairStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  const double* const pg = s.pg;
  for (int l = 0; l < 2; ++l) {
    const ComplexPairLane& L = s.lane[l];
    wavefunction_detail::KahanAccumulator sum;
    for (uint32_t el = piece.first; el < piece.last; ++el) {
      const double y = FixedAt(L.rRe, el) + -L.a * pg[4 * size_t(el) + 2 * l];
      const double z = FixedAt(L.rIm, el) + -L.a * pg[4 * size_t(el) + 2 * l + 1];
      sum.Add(y * y + z * z);
    }
    s.lane[l].normParts[size_t(k)] = sum.s;
  }
}

void ComplexPairScalePiece(void* context, long k) noexcept {
  const ComplexPairStep& s = *static_cast<const ComplexPairStep*>(context);
  const PieceElements piece = ElementsOf(s, k);
  double* const g = s.g;
  const double* const pg = s.pg;
  for (int l = 0; l < 2; ++l) {
    const ComplexPairLane& L = s.lane[l];
    const double a = L.a, x = L.x, t = L.t, t2 = t * t;
    for (uint32_t el = piece.first; el < piece.last;) {
      const uint32_t end = std::min(piece.last, (el | kFixedMask) + 1);
      const double* rRe = &FixedAt(L.rRe, el);
      const double* rIm = &FixedAt(L.rIm, el);
      for (uint32_t j = 0, n = end - el; j < n; ++j) {
        const size_t at = 4 * (size_t(el) + j) + 2 * size_t(l);
        double u = (rRe[j] + -a * pg[at]) * x;
        double v = (rIm[j] + -a * pg[at + 1]) * x;
        if (!(u * u + v * v > t2)) u = v = 0.0;
        g[at] = u;
        g[at + 1] = v;
      }
      el = end;
    }
  }
}

// Both chains' coefficients of one element: two pairs, each summed as FlatPair sums it alone.
struct FlatQuad {
  __m128d u = _mm_setzero_pd(), v = _mm_setzero_pd();
  FlatQuad& operator+=(const FlatQuad& o) {
    u = _mm_add_pd(u, o.u);
    v = _mm_add_pd(v, o.v);
    return *this;
  }
};
inline FlatQuad operator*(double m, const FlatQuad& x) {
  const __m128d f = _mm_set1_pd(m);
  return {_mm_mul_pd(f, x.u), _mm_mul_pd(f, x.v)};
}
inline FlatQuad operator+(const FlatQuad& a, const FlatQuad& b) {
  return {_mm_add_pd(a.u, b.u), _mm_add_pd(a.v, b.v)};
}

template <FixedBasisForm Form>
void ComplexPairProductPiece(void* context, long k) noexcept {
  ComplexPairStep& s = *static_cast<ComplexPairStep*>(context);
  const FixedTeamShared& team = *s.team;
  const FixedPiece& piece = team.pieces[size_t(k)];
  const FixedBasisMatrixBlockType& B = team.M->Blocks[piece.block];
  const Complex16 c = team.c;
  const double* const g = s.g;
  const double* const pg = s.pg;
  wavefunction_detail::KahanAccumulator overlap[2];
  const auto x = [g](uint32_t j) {
    return FlatQuad{_mm_loadu_pd(g + 4 * size_t(j)), _mm_loadu_pd(g + 4 * size_t(j) + 2)};
  };
  const auto zero = [](uint32_t) { return FlatQuad{}; };
  const auto emit = [&](uint32_t r, FlatQuad y) __attribute__((always_inline)) {
    const uint32_t el = B.First + r;
    const bool out = team.outside != nullptr && team.outside[el] != 0;
    const __m128d sums[2] = {y.u, y.v};
    for (int l = 0; l < 2; ++l) {
      const FlatPair p{sums[l]};
      double yr = PairRe(p), yi = PairIm(p);
      const size_t at = 4 * size_t(el) + 2 * size_t(l);
      const double xa = g[at];
      const double xb = g[at + 1];
      yr += c.re * xa - c.im * xb;
      yi += c.re * xb + c.im * xa;
      if (out) yr = yi = 0.0;
      overlap[l].Add(yr * xa + yi * xb);
      const ComplexPairLane& L = s.lane[l];
      FixedAt(L.nRe, el) = yr + -L.b * pg[at];
      FixedAt(L.nIm, el) = yi + -L.b * pg[at + 1];
    }
  };
  if (4.0 * double(team.M->N) * sizeof(double) > kFixedBasisTouchBytes)
    FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit,
                                     [g](uint32_t j) { __builtin_prefetch(&g[4 * size_t(j)]); });
  else
    FixedBasisMatrixRowsOfForm<Form>(*team.M, B, piece.r0, piece.r1, x, zero, emit);
  s.lane[0].overlapParts[size_t(k)] = overlap[0].s;
  s.lane[1].overlapParts[size_t(k)] = overlap[1].s;
}

template <class T>
bool SameBits(const std::vector<T>& x, const std::vector<T>& y) {
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

// Whether two matrices are the same bit for bit (values compared as bits: a product with either
// gives the same numbers).
bool SameFixedBasisMatrix(const FixedBasisMatrixType& x, const FixedBasisMatrixType& y) {
  if (&x == &y) return true;
  if (x.N != y.N || x.QComplex != y.QComplex || x.NNonZero != y.NNonZero || x.ColumnBits != y.ColumnBits ||
      x.DiagonalPlace != y.DiagonalPlace || !SameBits(x.Table, y.Table) || !SameBits(x.ComplexTable, y.ComplexTable) ||
      x.Blocks.size() != y.Blocks.size())
    return false;
  for (size_t k = 0; k < x.Blocks.size(); ++k) {
    const FixedBasisMatrixBlockType &a = x.Blocks[k], &b = y.Blocks[k];
    if (a.First != b.First || !SameBits(a.RowStart, b.RowStart) || !SameBits(a.Column, b.Column) ||
        !SameBits(a.ValueRe, b.ValueRe) || !SameBits(a.Value, b.Value) || !SameBits(a.Index, b.Index) ||
        !SameBits(a.Diagonal, b.Diagonal) || !SameBits(a.ComplexDiagonal, b.ComplexDiagonal))
      return false;
  }
  return true;
}

// Whether two prepared chains run as a ComplexPairStep: complex functions gathered flat, one real
// matrix entry for entry, the same level and length, no elements outside a restriction.
bool GangPairs(const GangChain& x, const GangChain& y) {
  const FixedBasisMatrixType& M = x.watch->Matrix();
  return x.complexVectors && y.complexVectors && x.gathersFlat && y.gathersFlat && M.QComplex == 0 &&
         x.from == y.from && x.N == y.N && x.outside.empty() && y.outside.empty() &&
         x.team.c.re == y.team.c.re && x.team.c.im == y.team.c.im && SameFixedBasisMatrix(M, y.watch->Matrix());
}

// What one pass of the gang's loops runs: a chain alone, or two as a ComplexPairStep (its record
// of step i in pair[i mod 3], as a chain's own).
struct GangUnit {
  GangChain* chain[2] = {nullptr, nullptr};
  ComplexPairStep pair[3];
  std::vector<double> flat[3];  // of a pair: q of both chains side by side, as the chains' own
  void (*norm)(void*, long) = nullptr;
  void (*scale)(void*, long) = nullptr;
  void (*product)(void*, long) = nullptr;
  long pieces = 0;
  double work = 0.0;
  bool Paired() const { return chain[1] != nullptr; }
  // The record the loops of step i read.
  void* Context(uint32_t i) { return Paired() ? static_cast<void*>(&pair[i % 3]) : &chain[0]->steps[i % 3]; }
  std::vector<double>& NormParts(int l, uint32_t i) {
    return Paired() ? pair[i % 3].lane[l].normParts : chain[l]->steps[i % 3].normParts;
  }
  std::vector<double>& OverlapParts(int l, uint32_t i) {
    return Paired() ? pair[i % 3].lane[l].overlapParts : chain[l]->steps[i % 3].overlapParts;
  }
};

// Chains x and y as one unit u (GangPairs holds): both q_(from-1) in the pair's flat array, the
// chains' own flat arrays given back. False when memory runs out (u then unchanged).
bool MakeGangPair(GangChain& x, GangChain& y, GangUnit* u) {
  const FixedBasisMatrixType& M = x.watch->Matrix();
  const size_t n = size_t(M.N) + 1;
  // Both chains' rings alike (the ring of three or the six arrays).
  if (x.nq != y.nq || x.nr != y.nr) return false;
  try {
    for (uint32_t k = 0; k < x.nq; ++k) u->flat[k].assign(4 * n, 0.0);
    for (ComplexPairStep& p : u->pair)
      for (int l = 0; l < 2; ++l) {
        p.lane[l].normParts.assign(x.pieces.size(), 0.0);
        p.lane[l].overlapParts.assign(x.pieces.size(), 0.0);
      }
  } catch (const std::bad_alloc&) {
    for (std::vector<double>& f : u->flat) std::vector<double>().swap(f);
    return false;
  }
  u->chain[0] = &x;
  u->chain[1] = &y;
  for (ComplexPairStep& p : u->pair) p.team = &x.team;
  const uint32_t j = x.from - 1;
  GangChain* lanes[2] = {&x, &y};
  for (int l = 0; l < 2; ++l) {
    const double* own = GangFlat(*lanes[l], j);
    double* g = u->flat[RingSlot(j, x.nq)].data();
    for (size_t el = 0; el < n; ++el) {
      g[4 * el + 2 * size_t(l)] = own[2 * el];
      g[4 * el + 2 * size_t(l) + 1] = own[2 * el + 1];
    }
  }
  for (GangChain* c : lanes)
    for (std::vector<double>& f : c->flat) std::vector<double>().swap(f);
  u->norm = &ComplexPairNormPiece;
  u->scale = &ComplexPairScalePiece;
  u->product = VisitFixedBasisForm(FixedBasisFormOf(M), [](auto form) -> void (*)(void*, long) {
    return &ComplexPairProductPiece<decltype(form)::value>;
  });
  u->pieces = long(x.pieces.size());
  u->work = 2.0 * x.work;
  return true;
}

// One loop of a pass of the gang: the pieces of its units one after the other, unit l's from
// first[l] on, each with the record and function of its step. The pass's loops read it through a
// pointer, and it stays as it is for the next two passes, so that a piece that runs late keeps
// its own.
struct GangLoop {
  std::vector<long> first;
  std::vector<void*> context;
  std::vector<void (*)(void*, long)> call;
};

void GangLoopPiece(void* context, long k) noexcept {
  const GangLoop& loop = *static_cast<const GangLoop*>(context);
  size_t l = loop.first.size() - 1;
  while (loop.first[l] > k) --l;
  loop.call[l](loop.context[l], k - loop.first[l]);
}

// The steps of the prepared chains from their levels to N, the loops of all of them in one pass
// over their pieces each: each chain's steps and sums those of PlainFixedTeam without open
// elements, whoever takes its pieces. When every chain holds the six arrays the loops are
// repeatable with late pieces during the next four loops, as the lone chain's: each chain's
// arrays, records and flat arrays go in rings of three by its level, the loops' records by the
// pass, and every chain passes one level a pass, so that for each of them the loops after one are
// those of its own run.
void GangSteps(const std::vector<GangChain*>& chains) {
  using korvan::lanczos::Threshold;
  // Pairs where they fit, in the chains' order; the rest alone.
  std::vector<GangUnit> units;
  units.reserve(chains.size());
  std::vector<bool> taken(chains.size(), false);
  for (size_t m = 0; m < chains.size(); ++m) {
    if (taken[m]) continue;
    taken[m] = true;
    units.emplace_back();
    GangUnit& u = units.back();
    bool paired = false;
    for (size_t n = m + 1; n < chains.size() && !paired; ++n)
      if (!taken[n] && GangPairs(*chains[m], *chains[n]) && MakeGangPair(*chains[m], *chains[n], &u)) {
        paired = taken[n] = true;
        gGangPaired.fetch_add(2, std::memory_order_relaxed);
      }
    if (!paired) {
      GangChain& c = *chains[m];
      u.chain[0] = &c;
      u.norm = c.norm;
      u.scale = c.scale;
      u.product = c.product;
      u.pieces = long(c.pieces.size());
      u.work = c.work;
    }
  }
  bool repeat = korvan::PieceThreads() > 1;
  for (const GangChain* c : chains) repeat = repeat && c->nq == 3 && c->nr == 3;
  const unsigned apart = repeat ? 4 : 0;
  // The loops of pass p in loops[p mod 3]: norm, scale, product. Their room is taken before the
  // first loop, so that nothing here throws while late pieces may still run.
  GangLoop loops[3][3];
  std::vector<GangUnit*> active;
  active.reserve(units.size());
  for (GangLoop(&pass)[3] : loops)
    for (GangLoop& l : pass) {
      l.first.reserve(units.size());
      l.context.reserve(units.size());
      l.call.reserve(units.size());
    }
  for (uint64_t p = 0;; ++p) {
    GangLoop* const loop = loops[p % 3];
    active.clear();
    for (int w = 0; w < 3; ++w) {
      loop[w].first.clear();
      loop[w].context.clear();
      loop[w].call.clear();
    }
    long count = 0;
    double work = 0.0;
    for (GangUnit& u : units) {
      const uint32_t i = u.chain[0]->i;
      if (i >= u.chain[0]->N) continue;
      active.push_back(&u);
      void* const context = u.Context(i);
      for (int w = 0; w < 3; ++w) {
        loop[w].first.push_back(count);
        loop[w].context.push_back(context);
      }
      loop[0].call.push_back(u.norm);
      loop[1].call.push_back(u.scale);
      loop[2].call.push_back(u.product);
      count += u.pieces;
      work += u.work;
    }
    if (active.empty()) break;
    korvan::progress::Step(active[0]->chain[0]->i, active[0]->chain[0]->N);
    for (GangUnit* u : active) {
      const uint32_t i = u->chain[0]->i;
      if (u->Paired()) {
        ComplexPairStep& s = u->pair[i % 3];
        for (int l = 0; l < 2; ++l) {
          const GangChain& c = *u->chain[l];
          s.lane[l].rRe = GangR(c, i, false);
          s.lane[l].rIm = GangR(c, i, true);
          s.lane[l].nRe = GangR(c, i + 1, false);
          s.lane[l].nIm = GangR(c, i + 1, true);
          s.lane[l].a = c.ai;
        }
        const uint32_t nq = u->chain[0]->nq;
        s.g = u->flat[RingSlot(i, nq)].data();
        s.pg = u->flat[RingSlot(i - 1, nq)].data();
        continue;
      }
      GangChain& c = *u->chain[0];
      FixedStep& s = c.steps[i % 3];
      s.rRe = GangR(c, i, false);
      s.pRe = GangQ(c, i - 1, false);
      s.qRe = GangQ(c, i, false);
      s.nRe = GangR(c, i + 1, false);
      if (c.complexVectors) {
        s.rIm = GangR(c, i, true);
        s.pIm = GangQ(c, i - 1, true);
        s.qIm = GangQ(c, i, true);
        s.nIm = GangR(c, i + 1, true);
      }
      s.g = c.gathersFlat ? GangFlat(c, i) : nullptr;
      s.pg = c.gathersFlat ? GangFlat(c, i - 1) : nullptr;
      s.a = c.ai;
    }
    const bool parallel = korvan::WorthParallel(work);
    if (p == 0 && parallel && repeat) gGangRepeatable.fetch_add(chains.size(), std::memory_order_relaxed);
    const auto run = [&](GangLoop* l) {
      if (!parallel) {
        // On this thread alone, after the late pieces of the loops before.
        korvan::SettlePieces();
        for (long k = 0; k < count; ++k) GangLoopPiece(l, k);
      } else if (repeat) {
        korvan::RunRepeatablePieces(count, &GangLoopPiece, l, apart);
      } else {
        korvan::RunPieces(count, [l](long k) { GangLoopPiece(l, k); });
      }
    };
    // The scalars of chain l of unit u at level i: b, x and t of its loops.
    const auto scalars = [](GangUnit& u, int l, uint32_t i, double b, double x, double t) {
      if (u.Paired()) {
        ComplexPairLane& lane = u.pair[i % 3].lane[l];
        lane.b = b;
        lane.x = x;
        lane.t = t;
      } else {
        FixedStep& s = u.chain[0]->steps[i % 3];
        s.b = b;
        s.x = x;
        s.t = t;
      }
    };
    run(&loop[0]);
    for (GangUnit* u : active)
      for (int l = 0; l < (u->Paired() ? 2 : 1); ++l) {
        GangChain& c = *u->chain[l];
        c.bi = std::sqrt(SumOfPieces(u->NormParts(l, c.i)));
        scalars(*u, l, c.i, c.bi, c.bi == 0.0 ? 0.0 : 1.0 / c.bi, Threshold(c.eps, c.e));
      }
    run(&loop[1]);
    const double begin = omp_get_wtime();
    run(&loop[2]);
    const double elapsed = omp_get_wtime() - begin;
    for (GangUnit* u : active)
      for (int l = 0; l < (u->Paired() ? 2 : 1); ++l) {
        GangChain& c = *u->chain[l];
        const uint32_t i = c.i;
        c.i = i + 1;
        if (c.ended) continue;
        const double next = SumOfPieces(u->OverlapParts(l, i));
        c.b[i] = c.bi;
        c.a[i + 1] = next;
        const double share = elapsed * c.work / work;
        c.productTime += share;
        c.fixedTime += share;
        ++c.products;
        ++c.fixedSteps;
        c.e *= ErrorFactor(c.bi, c.X);
        c.ai = next;
        if (ChainEndsAt(c.bi)) {
          ZeroChainTail(c.a, c.b, c.i + 1, c.i, c.N);
          c.ended = true;
        }
      }
    // A unit whose chains all ended is done (the two chains of a pair step together).
    for (GangUnit* u : active) {
      bool ended = true;
      for (int l = 0; l < (u->Paired() ? 2 : 1); ++l) ended = ended && u->chain[l]->ended;
      if (ended)
        for (int l = 0; l < (u->Paired() ? 2 : 1); ++l) u->chain[l]->i = u->chain[l]->N;
    }
  }
  // The late pieces end before the units, the chains' records and their arrays go or move.
  korvan::SettlePieces();
}

// The end of a chain the gang made, as PlainLanczos ends one that ended on its fixed basis: the ring
// back in v, the basis kept for the thread's next chain when it is the one that chain would find
// kept, the report lines.
void GangChainEnd(GangChain& c, bool keep) {
  if (c.prepared) {
    // Any three arrays (their values stay in the flat arrays where the chain gathered flat): a
    // kept basis reuses them.
    const uint32_t N = c.N;
    c.v[N % 3] = std::move(c.W[RingSlot(N, c.nq)]);
    c.v[(N - 1) % 3] = std::move(c.W[RingSlot(N - 1, c.nq)]);
    for (uint32_t k = 0; k < c.nq + c.nr; ++k) {
      if (!c.W[k].ValueRe) continue;
      if (!c.v[(N + 1) % 3].ValueRe) c.v[(N + 1) % 3] = std::move(c.W[k]);
      else WaveFunctionFree(&c.W[k]);
    }
  }
  VerbosityPrintf(kPlainLanczosReportMask, "%s", c.basisLine.c_str());
  if (keep && c.fingerprint != 0) KeepBasis(std::move(c.watch), c.fingerprint, c.v);
  if (c.products > 0)
    VerbosityPrintf(kPlainLanczosReportMask, "  %u products with H (%u with the sparse matrix) in %.6f s, %.3e s each\n",
                    c.products, c.fixedSteps, c.productTime, c.productTime / c.products);
  if (c.fixedSteps > 0)
    VerbosityPrintf(kPlainLanczosReportMask, "  %u products with the sparse matrix in %.6f s, %.3e s each\n",
                    c.fixedSteps, c.fixedTime, c.fixedTime / c.fixedSteps);
  for (WaveFunctionType& w : c.v) WaveFunctionFree(&w);
  std::fflush(stdout);
}

// Makes the chains the gang holds, in their order, and empties it. 0, or 1 after the error line of
// a chain that could not be made.
int GangFlush(LanczosChainGang::State& g) {
  if (g.chains.empty()) return 0;
  std::vector<std::unique_ptr<GangChain>> chains;
  chains.swap(g.chains);
  g.bytes = 0.0;
  // The last chain handed over is the basis the thread's next chain finds kept, while no other
  // chain ended or a scope closed since.
  KeptChainBasis& k = tKeptChainBasis;
  const bool keepLast = k.handedOver;
  k.handedOver = false;
  {
    // The chains handed over were counted as made when they were handed over: their steps, made
    // now, lie outside the counts of the tasks around this one, and tell the time left of the batch.
    char label[40];
    std::snprintf(label, sizeof label, "%zu chains at once", chains.size());
    const korvan::progress::Scope chainProgress(label);
    korvan::progress::Batch();
    // The arrays of repeatable loops where the pool runs the loops.
    const bool ring = GangRings();
    std::vector<GangChain*> ready;
    for (const std::unique_ptr<GangChain>& c : chains)
      if (PrepareGangChain(*c, ring)) ready.push_back(c.get());
    GangSteps(ready);
  }
  int status = 0;
  for (size_t n = 0; n < chains.size(); ++n) {
    GangChain& c = *chains[n];
    if (!c.prepared) {
      // Memory for the gang's arrays ran out: the chain's own loop, which needs fewer.
      int own = 0;
      const unsigned before = c.products;
      const double timeBefore = c.productTime;
      const uint32_t left = PlainFixedIterations(*c.watch, *c.H, c.v, c.from, c.N, c.a, c.b, c.eps, &c.err, c.X,
                                                 &c.products, &c.productTime, &own);
      c.fixedSteps += c.products - before;
      c.fixedTime += c.productTime - timeBefore;
      if (own != 0 || left < c.N) {
        std::printf("Error in %s: the sparse matrix of H does not fit the chain's basis\n", c.who);
        std::fflush(stdout);
        status = 1;
        for (WaveFunctionType& w : c.v) WaveFunctionFree(&w);
        continue;
      }
    }
    GangChainEnd(c, keepLast && n + 1 == chains.size());
  }
  return status;
}

// Whether the chain that starts (of H, with vectors of the given kind, within `within`, from the
// truncated q0 of norm b0) might find the basis of the last chain handed over kept and run on it:
// false only where it plainly would not (that basis then stays kept, unless it takes the room a
// kept basis beside the chain's own may have: then it goes, as it would).
bool GangMayServe(const OperatorType& H, uint64_t fingerprint, bool complex, const DeterminantRestrictionType* within,
                  const WaveFunctionType& q0, double b0) {
  KeptChainBasis& k = tKeptChainBasis;
  const GangChain& c = *tGang->chains.back();
  const korvan::lanczos::ChainBasisWatch& w = *c.watch;
  if (&w.Operator() != &H || c.fingerprint != fingerprint || w.Complex() != complex ||
      EffectiveRestriction(within) != nullptr || w.Within() != nullptr)
    return true;
  if (b0 != 0.0) {
    WaveFunctionType placed;
    const bool inside = w.Place(q0, &placed);
    WaveFunctionFree(&placed);
    if (inside) return true;
  }
  double kept = w.Bytes();
  for (const WaveFunctionType& v : c.v)
    if (v.ValueRe) kept += double(v.NBlok) * double(kWaveFunctionPageSize) * 8.0 * (v.QComplex ? 2.0 : 1.0);
  if (2.0 * kept > DefaultFixedBasisMatrixBudget()) k.handedOver = false;
  return false;
}


// Whether the gang open on this thread takes the steps of a chain on watch w from the ring f, as
// PlainFixedIterations would make them: a stored matrix H does not leave, the ring on its basis,
// the thread's default budget, and no report of the steps, nor start lines among the reports.
bool GangTakes(const korvan::lanczos::ChainBasisWatch& w, const WaveFunctionType* f) {
  if (tGang == nullptr || !gChainGangs.load(std::memory_order_relaxed)) return false;
  if ((GlobalVerbosity & 0x100) != 0 || ((GlobalVerbosity & 0x1) != 0 && (GlobalVerbosity & kPlainLanczosReportMask) != 0))
    return false;
  if (tPlainLanczosSparseBudget >= 0.0 || w.MatrixFree() || !w.Open().empty()) return false;
  const FixedBasisMatrixType& M = w.Matrix();
  const bool complexVectors = f[0].QComplex != 0;
  if (M.N == 0 || (M.QComplex != 0 && !complexVectors)) return false;
  for (int k = 0; k < 3; ++k)
    if (f[k].N != M.N || f[k].NBlok != f[0].NBlok || (f[k].QComplex != 0) != complexVectors || !f[k].ValueRe ||
        (complexVectors && !f[k].ValueIm))
      return false;
  return true;
}

// Before a chain that the gang did not take prints its report lines: the chains held come first,
// so that the lines stay in the chains' order.
void GangFlushBeforeReport() {
  if ((GlobalVerbosity & kPlainLanczosReportMask) == 0 || tGang == nullptr || tGang->chains.empty()) return;
  if (GangFlush(*tGang) != 0) tGang->failed = true;
}

// The bytes a chain holds in the gang: its watch, its ring and the gang's flat arrays, with the
// three more arrays and one more flat array of repeatable loops where the pool runs the loops.
double GangChainBytes(const korvan::lanczos::ChainBasisWatch& w, const WaveFunctionType* f) {
  const double parts = f[0].QComplex != 0 ? 2.0 : 1.0;
  const double rings = GangRings() ? 2.0 : 1.0;
  return w.Bytes() + rings * 3.0 * double(f[0].NBlok) * double(kWaveFunctionPageSize) * 8.0 * parts +
         (rings + 1.0) * (double(w.Basis().N) + 1.0) * 8.0 * parts;
}

// The chain (its watch and ring f) to the gang of this thread, whose chains are made first when it
// would pass its bounds with it; its basis is then the one the thread's next chain finds kept.
// False, nothing moved, when it passes the bounds alone or memory runs out.
bool HandOver(std::unique_ptr<GangChain>& chain, std::unique_ptr<korvan::lanczos::ChainBasisWatch>& watch,
              WaveFunctionType* f) {
  LanczosChainGang::State& g = *tGang;
  if (chain->bytes > kGangBytes) return false;
  if ((g.chains.size() >= kGangChains || g.bytes + chain->bytes > kGangBytes) && GangFlush(g) != 0) g.failed = true;
  try {
    g.chains.reserve(g.chains.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  chain->watch = std::move(watch);
  for (int k = 0; k < 3; ++k) chain->v[k] = std::move(f[k]);
  g.bytes += chain->bytes;
  g.chains.push_back(std::move(chain));
  gGangChains.fetch_add(1, std::memory_order_relaxed);
  KeptChainBasis& k = tKeptChainBasis;
  if (k.depth > 0) {
    k.Release();
    k.handedOver = true;
  }
  return true;
}

// `watched`: the operator whose growing basis may become fixed (null: always term by term);
// `within`: the restriction of the chain's application (null for the plain members).
template <class Kind, class Apply>
int PlainLanczos(const char* start_line, const char* who, const Apply& timedApply, const OperatorType* watched,
                 WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M, double Broadening,
                 const DeterminantRestrictionType* within = nullptr) {
  if (!korvan::lanczos::ChainUsable(M, who)) return 1;
  VerbosityPrintf(0x1, "%s", start_line);
  std::fflush(stdout);
  const korvan::progress::Scope chainProgress("Lanczos");
  const uint32_t N = M->N;
  double* a = M->a.data();
  double* b = M->b.data();
  double eps = Epsilon;
  double err = 1.0;
  unsigned products = 0;
  double productTime = 0.0;
  auto apply = [&](const WaveFunctionType& in, WaveFunctionType* out) {
    const double begin = omp_get_wtime();
    const int status = timedApply(in, out);
    productTime += omp_get_wtime() - begin;
    ++products;
    return status;
  };
  constexpr bool kComplex = std::is_same_v<Kind, ComplexKind>;
  // Only chains of at least three levels can have steps left after the basis is known.
  const bool watching = watched != nullptr && N >= 3;
  // The operator's fingerprint, when a scope may keep this chain's basis or offer one.
  const uint64_t fingerprint =
      watching && tKeptChainBasis.depth > 0 ? korvan::lanczos::OperatorFingerprint(*watched) | 1u : 0;
  std::unique_ptr<korvan::lanczos::ChainBasisWatch> watch;
  const auto newWatch = [&](double budget) {
    watch.reset(new (std::nothrow) korvan::lanczos::ChainBasisWatch(*watched, kComplex, budget, 3, within));
    if (watch && !watch->Active()) watch.reset();
    // The steps here read either form of the matrix.
    if (watch) watch->PackValues();
  };
  WaveFunctionType v[3];
  v[0] = std::move(psi);
  a[0] = 0.0;
  b[0] = Kind::Norm(v[0]);
  // A start whose classes of H's kept numbers hold a part of weight at most Epsilon (a ground
  // state's solver noise in the classes of other states, some 1e-15 of T psi) goes on without
  // it: H never carries weight between classes, so that part adds lines below the truncation's
  // own error, while the chain's union grows into its classes level after level for dozens of
  // levels (tens of millions of determinants) and never settles on the classes the start is in.
  // b_0 stays the whole start's norm: the spectrum's integral is T psi's weight, as before.
  double b0 = b[0];
  if (watching) {
    WaveFunctionType rest;
    const int dropped = PlainStartClasses(*watched, v[0], eps, &rest);
    if (dropped < 0) {
      WaveFunctionFree(&v[0]);
      AllocFailed();
    }
    if (dropped == 1) {
      WaveFunctionFree(&v[0]);
      v[0] = std::move(rest);
      b0 = Kind::Norm(v[0]);
    }
  }
  Kind::Scale(v[0], b0 == 0.0 ? 0.0 : 1.0 / b0);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  Kind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i\n", int(v[0].N));
  const double X = Broadening * (Broadening * 4.0);
  unsigned fixedSteps = 0;
  double fixedTime = 0.0;  // the part of productTime on the sparse matrix
  unsigned rewatches = 0;
  // The chain ended on a fixed basis: its watch may serve the thread's next chain.
  bool endedFixed = false;
  // Its steps on the fixed basis were handed over to the thread's gang.
  bool handedOver = false;
  // The report line of a chain started on its counted space, printed with that of its fixed basis.
  std::string spaceLine;
  // Steps from `from` on the watch's basis, the ring laid out as PlainFixedIterations reads it.
  // Returns N when the chain is complete, the level from which it goes on term by term (the ring
  // then holds q_left and q_(left-1) as growing functions), or 0 after the error line.
  const auto onFixedBasis = [&](uint32_t from) -> uint32_t {
    char line[512];
    if (watch->MatrixFree())
      std::snprintf(line, sizeof line,
                    "  Lanczos steps from %i on a fixed basis of %i determinants, products with H without a "
                    "stored matrix (its terms and slot tables %.1f MB, made in %.2f s), %i open elements\n",
                    int(from), int(watch->Basis().N), watch->MatrixFreeBytes() / 1048576.0, watch->BuildSeconds(),
                    int(watch->Open().size()));
    else
      std::snprintf(line, sizeof line,
                    "  Lanczos steps from %i on a fixed basis of %i determinants, sparse matrix of H with %.0f "
                    "elements (%.1f MB%s, made in %.2f s), %i open elements\n",
                    int(from), int(watch->Basis().N), double(watch->Matrix().NNonZero),
                    double(FixedBasisMatrixBytes(watch->Matrix())) / 1048576.0,
                    FixedBasisMatrixPacked(watch->Matrix()) ? ", values packed" : "", watch->BuildSeconds(),
                    int(watch->Open().size()));
    korvan::progress::Basis(watch->Basis().N);
    // A companion offered to this chain: made beside it on this, its first fixed basis, if at all.
    LanczosChainCompanion::State* companion = tCompanion;
    tCompanion = nullptr;
    // Or the steps handed over to the gang open on this thread, with the chain's state as it stands.
    if (companion == nullptr && from < N && GangTakes(*watch, v)) {
      auto chain = std::unique_ptr<GangChain>(new (std::nothrow) GangChain);
      if (chain) {
        GangChain& c = *chain;
        c.H = watched;
        c.from = from;
        c.N = N;
        c.a = a;
        c.b = b;
        c.eps = eps;
        c.err = err;
        c.X = X;
        c.products = products;
        c.fixedSteps = fixedSteps;
        c.productTime = productTime;
        c.fixedTime = fixedTime;
        c.fingerprint = fingerprint;
        c.who = who;
        c.basisLine = spaceLine + line;
        c.bytes = GangChainBytes(*watch, v);
        if (HandOver(chain, watch, v)) {
          handedOver = true;
          korvan::progress::Deferred();
          return N;
        }
      }
    }
    GangFlushBeforeReport();
    VerbosityPrintf(kPlainLanczosReportMask, "%s%s", spaceLine.c_str(), line);
    spaceLine.clear();
    int status = 0;
    const unsigned before = products;
    const double timeBefore = productTime;
    const bool paired = companion != nullptr && std::is_same_v<Kind, RealKind> && within == nullptr &&
                        fingerprint != 0 && (GlobalVerbosity & 0x100) == 0 &&
                        gPairedChains.load(std::memory_order_relaxed) && companion->H == watched &&
                        companion->eps == Epsilon && eps == Epsilon && companion->broadening == Broadening;
    const uint32_t left =
        paired ? FixedIterationsWithCompanion(*watch, *watched, v, from, N, a, b, eps, &err, X, &products,
                                              &productTime, &status, *companion)
               : PlainFixedIterations(*watch, *watched, v, from, N, a, b, eps, &err, X, &products, &productTime,
                                      &status);
    fixedSteps += products - before;
    fixedTime += productTime - timeBefore;
    if (status != 0) {
      std::printf("Error in %s: the sparse matrix of H does not fit the chain's basis\n", who);
      for (WaveFunctionType& w : v) WaveFunctionFree(&w);
      std::fflush(stdout);
      return 0;
    }
    if (left >= N) {
      endedFixed = true;
      return N;
    }
    // q_left would leave the basis: back to the growing functions, from its product on.
    WaveFunctionType q, qm;
    const bool released = watch->Release(v[left % 3], &q) && watch->Release(v[(left - 1) % 3], &qm);
    for (WaveFunctionType& w : v) WaveFunctionFree(&w);
    if (!released) AllocFailed();
    v[left % 3] = std::move(q);
    v[(left - 1) % 3] = std::move(qm);
    VerbosityPrintf(kPlainLanczosReportMask, "  Lanczos step %i leaves the fixed basis: term by term from there\n",
                    int(left));
    // The union grows on with the chain (within a restriction often by a few determinants at its
    // border) and may be fixed again a few steps later.
    if (++rewatches <= kPlainLanczosRewatches) watch->Reopen();
    else watch.reset();
    return left;
  };
  // The chain's first product on a fixed basis w, from q (the start function placed on it) into r:
  // on success a_1 is set and q, r and spare become the ring (v[0] .. v[2]); false leaves them.
  const auto firstProduct = [&](const korvan::lanczos::ChainBasisWatch& w, WaveFunctionType* q,
                                WaveFunctionType* r, WaveFunctionType* spare) {
    const double begin = omp_get_wtime();
    const bool fits = w.Product(*q, r) == 0;
    productTime += omp_get_wtime() - begin;
    if (!fits) return false;
    ++products;
    ++fixedSteps;
    fixedTime += omp_get_wtime() - begin;
    a[1] = korvan::lanczos::FixedOverlap(*r, *q);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(korvan::lanczos::FixedCount(*r)));
    WaveFunctionFree(&v[0]);
    v[0] = std::move(*q);
    v[1] = std::move(*r);
    v[2] = std::move(*spare);
    return true;
  };
  // A basis kept from the thread's last chain that holds the truncated start function and that H
  // does not leave from it: the chain runs on it from its first step, r_1 = H q_0 by its matrix.
  uint32_t first = 1;  // the first iteration of the term-by-term loop
  bool resume = false;  // the first half of that iteration (q_i) was done on the fixed basis
  bool fromKept = false;  // the chain started on a kept basis
  bool fromSpace = false;  // the chain started on the whole space its restriction allows
  if (watching) {
    std::unique_ptr<korvan::lanczos::ChainBasisWatch> kept;
    // A basis handed over with its chain that might serve this one: that chain is made first, and
    // its basis kept, as it would be had it run to its end.
    if (fingerprint != 0 && tKeptChainBasis.handedOver && tGang != nullptr && !tGang->chains.empty() &&
        GangMayServe(*watched, fingerprint, kComplex, within, v[0], b[0]) && GangFlush(*tGang) != 0)
      tGang->failed = true;
    if (fingerprint != 0) kept = TakeKeptBasis(*watched, fingerprint, kComplex, within);
    WaveFunctionType q, r, spare;
    if (kept) {
      q = std::move(tKeptChainBasis.arrays[0]);
      r = std::move(tKeptChainBasis.arrays[1]);
      spare = std::move(tKeptChainBasis.arrays[2]);
    }
    if (kept && b[0] != 0.0 && kept->PlaceOver(v[0], &q) && !kept->Leaves(q) && kept->ZeroOver(&r) &&
        kept->ZeroOver(&spare) && firstProduct(*kept, &q, &r, &spare)) {
      watch = std::move(kept);
      fromKept = true;
      const uint32_t left = onFixedBasis(1);
      if (left == 0) return 1;
      first = left;
      resume = true;
    }
    if (kept) {
      tKeptChainBasis.arrays[0] = std::move(q);
      tKeptChainBasis.arrays[1] = std::move(r);
      tKeptChainBasis.arrays[2] = std::move(spare);
    }
    WaveFunctionFree(&q);
    WaveFunctionFree(&r);
    WaveFunctionFree(&spare);
    if (!fromKept) newWatch(BudgetBesideKept(&kept));
    // Where the space H keeps (within the restriction, if any) can be counted, the chain runs on
    // that space from its first step instead of growing into it level by level: the growing steps,
    // finding or adding every determinant each term reaches, cost far more than the products on
    // the space.
    if (!fromKept && watch && b[0] != 0.0 &&
        watch->StartOnSpace(v[0], N, true, korvan::lanczos::UnrestrictedChainsSpaceFrom())) {
      WaveFunctionType q, r, spare;
      if (watch->Place(v[0], &q) && watch->Zero(&r) && watch->Zero(&spare) &&
          firstProduct(*watch, &q, &r, &spare)) {
        fromSpace = true;
        char line[256];
        std::snprintf(line, sizeof line,
                      "  Lanczos chain on the space %s, where its start reaches: %i determinants of %i counted\n",
                      within != nullptr ? "its restriction allows" : "its operator keeps", int(watch->Basis().N),
                      int(watch->SpaceCount()));
        spaceLine = line;
        const uint32_t left = onFixedBasis(1);
        if (left == 0) return 1;
        first = left;
        resume = true;
      }
      if (!fromSpace) {
        WaveFunctionFree(&q);
        WaveFunctionFree(&r);
        WaveFunctionFree(&spare);
        watch.reset();
      }
    }
  }
  // A growing product that cannot fit is refused before it starts; the size of the last one
  // tells how much the next grows.
  double growth = 1.0;
  const auto fits = [&](const WaveFunctionType& in, uint32_t level) {
    if (korvan::lanczos::StepFitsMemory(
            who, "the product with H of level", level,
            korvan::lanczos::GrowingProductBytes(double(in.N), growth, in.NWord, in.NBitsKey, kComplex)))
      return true;
    for (WaveFunctionType& w : v) WaveFunctionFree(&w);
    return false;
  };
  if (!fromKept && !fromSpace) {
    if (!fits(v[0], 0)) return 1;
    ApplyWithRetry<Kind>(apply, &v[0], &v[1], &eps, err);
    growth = double(v[1].N) / double(std::max(1u, v[0].N));
    if (watch) {
      watch->Observe(v[0]);
      watch->Observe(v[1]);
    }
    double re, im;
    Kind::Overlap(v[1], v[0], &re, &im);
    a[1] = re;
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[1].N));
  }
  for (uint32_t i = first; i < N; ++i) {
    WaveFunctionType& vi = v[i % 3];
    WaveFunctionType& vim = v[(i - 1) % 3];
    WaveFunctionType& vip = v[(i + 1) % 3];
    korvan::progress::Step(i, N);
    korvan::progress::Basis(vi.N);
    if (!resume) {
      AddWithRetry<Kind>(&vi, vim, -a[i],
                         "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                         "RealWaveFunctionAddMultipliedUnionBasis(&(v[vi]),v[vim],-M->a[i])",
                         &eps, err);
      b[i] = Kind::Norm(vi);
      Kind::Scale(vi, b[i] == 0.0 ? 0.0 : 1.0 / b[i]);
      Kind::Truncate(&vi, Threshold(eps, err));
      VerbosityPrintf(0x100, "%12i ", int(vi.N));
      VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i],
                      b[i - 1], err);
      err *= ErrorFactor(b[i], X);
      if (ChainEndsAt(b[i])) {
        ZeroChainTail(a, b, i + 1, i + 1, N);
        break;
      }
    }
    resume = false;
    double re, im;
    if (!fits(vi, i)) return 1;
    ApplyWithRetry<Kind>(apply, &vi, &vip, &eps, err);
    growth = double(vip.N) / double(std::max(1u, vi.N));
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(vip.N));
    Kind::Overlap(vip, vi, &re, &im);
    a[i + 1] = re;
    AddWithRetry<Kind>(&vip, vim, -b[i],
                       "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                       "RealWaveFunctionAddMultipliedUnionBasis(&(v[vip]),v[vim],-M->b[i])",
                       &eps, err);
    WaveFunctionFree(&vim);
    // Every vector of the chain lies in the union of the bases seen so far; once the union stops
    // growing and steps are left, they run on it.
    if (!watch || i + 1 >= N) continue;
    if (!watch->Observe(vip)) {
      if (!watch->Active()) watch.reset();
      continue;
    }
    WaveFunctionType& spare = v[(i + 2) % 3];
    WaveFunctionType qi, ri;
    if (!watch->Place(vi, &qi) || !watch->Place(vip, &ri) || !watch->Zero(&spare)) {
      WaveFunctionFree(&qi);
      WaveFunctionFree(&ri);
      WaveFunctionFree(&spare);
      watch.reset();
      continue;
    }
    vi = std::move(qi);
    vip = std::move(ri);
    const uint32_t left = onFixedBasis(i + 1);
    if (left == 0) return 1;
    if (left >= N) break;
    i = left - 1;
    resume = true;
  }
  if (handedOver) {
    std::fflush(stdout);
    return 0;
  }
  GangFlushBeforeReport();
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  if (endedFixed && fingerprint != 0) KeepBasis(std::move(watch), fingerprint, v);
  if (products > 0)
    VerbosityPrintf(kPlainLanczosReportMask, "  %u products with H (%u with the sparse matrix) in %.6f s, %.3e s each\n",
                    products, fixedSteps, productTime, productTime / products);
  if (fixedSteps > 0)
    VerbosityPrintf(kPlainLanczosReportMask, "  %u products with the sparse matrix in %.6f s, %.3e s each\n",
                    fixedSteps, fixedTime, fixedTime / fixedSteps);
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  std::fflush(stdout);
  return 0;
}

// A real start function made complex for a complex or mixed operator; false after the caller's
// line when the imaginary pages cannot be had.
bool ComplexCopy(WaveFunctionType* copy, WaveFunctionType&& psi) {
  if (MakeComplexWaveFunctionFromReal(copy, psi) != 0) return false;
  WaveFunctionFree(&psi);  // the copy now holds the only reference to the shared pages
  return true;
}

int CopyFailure(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  return 1;
}

}  // namespace

double LanczosSparseMatrixBudget() { return tPlainLanczosSparseBudget; }

namespace korvan::lanczos {
bool SetFixedChainFlatGathers(bool on) { return gFlatGathers.exchange(on); }
bool SetPairedChains(bool on) { return gPairedChains.exchange(on); }
uint32_t SetPlainNegligibleClassesFrom(uint32_t n) { return gPlainNegligibleClassesFrom.exchange(n); }
uint32_t PlainNegligibleClassesFrom() { return gPlainNegligibleClassesFrom.load(std::memory_order_relaxed); }
bool SetPairedChainsAskAhead(bool on) { return gPairAskAhead.exchange(on); }
bool SetChainGangs(bool on) { return gChainGangs.exchange(on); }
bool SetChainGangRepeats(bool on) { return gGangRepeats.exchange(on); }
ChainGangTally ChainGangTallies() {
  return ChainGangTally{gGangChains.load(std::memory_order_relaxed), gGangPaired.load(std::memory_order_relaxed),
                        gGangRepeatable.load(std::memory_order_relaxed)};
}
}  // namespace korvan::lanczos

LanczosChainCompanion::LanczosChainCompanion(const OperatorType& H, const WaveFunctionType& psi, double Epsilon,
                                             TriDiagonalMatrixType* M, double Broadening)
    : state_(new (std::nothrow) State) {
  if (!state_ || tCompanion != nullptr || M == nullptr || M->N < 3 || H.QComplex != 0 || H.Restrictions.N > 0 ||
      psi.N == 0 || !psi.ValueRe)
    return;
  State& s = *state_;
  s.H = &H;
  s.eps = Epsilon;
  s.broadening = Broadening;
  s.M = M;
  // As LanczosTriDiagonalize takes it: a complex start of real or of imaginary coefficients runs as
  // the real chain of those.
  s.start = psi;
  s.member = "RR";
  if (psi.QComplex != 0) {
    if (!psi.ValueIm) return;
    bool real = true, imaginary = true;
    for (uint32_t e = 1; e <= psi.N && (real || imaginary); ++e) {
      real = real && WaveFunctionIm(psi, e) == 0.0;
      imaginary = imaginary && WaveFunctionRe(psi, e) == 0.0;
    }
    if (!real && !imaginary) return;
    if (!real) s.start.ValueRe = psi.ValueIm;
    s.start.ValueIm.reset();
    s.start.QComplex = 0;
    s.member = "RC";
  }
  tCompanion = &s;
}

LanczosChainCompanion::~LanczosChainCompanion() { Close(); }

LanczosChainGang::LanczosChainGang() {
  if (tGang != nullptr) return;  // the outer one takes the chains
  state_.reset(new (std::nothrow) State);
  if (state_) tGang = state_.get();
}

LanczosChainGang::~LanczosChainGang() {
  if (!state_ || tGang != state_.get()) return;
  tGang = nullptr;
  if (!state_->chains.empty()) tKeptChainBasis.handedOver = false;
}

int LanczosChainGang::Flush() {
  if (!state_ || tGang != state_.get()) return 0;
  const int status = GangFlush(*state_) != 0 || state_->failed ? 1 : 0;
  state_->failed = false;
  return status;
}

void LanczosChainCompanion::Close() {
  if (state_ && tCompanion == state_.get()) tCompanion = nullptr;
}

bool LanczosChainCompanion::Take() {
  Close();
  if (!state_ || !state_->made) return false;
  const State& s = *state_;
  // The progress line shows the chain as its own run would, at its last level.
  const korvan::progress::Scope chainProgress("Lanczos");
  korvan::progress::Basis(s.basis);
  korvan::progress::Step(s.M->N - 1, s.M->N);
  VerbosityPrintf(0x1, "Start of LanczosTriDiagonalize%s\n", s.member);
  VerbosityPrintf(kPlainLanczosReportMask, "%s", s.basisLine.c_str());
  VerbosityPrintf(kPlainLanczosReportMask, "  %u products with H (%u with the sparse matrix) in %.6f s, %.3e s each\n",
                  s.products, s.products, s.productTime, s.productTime / s.products);
  VerbosityPrintf(kPlainLanczosReportMask, "  %u products with the sparse matrix in %.6f s, %.3e s each\n", s.products,
                  s.productTime, s.productTime / s.products);
  std::fflush(stdout);
  return true;
}

LanczosSparseMatrixBudgetScope::LanczosSparseMatrixBudgetScope(double bytes) : saved_(tPlainLanczosSparseBudget) {
  tPlainLanczosSparseBudget = bytes;
}

LanczosSparseMatrixBudgetScope::~LanczosSparseMatrixBudgetScope() { tPlainLanczosSparseBudget = saved_; }

LanczosChainBasisScope::LanczosChainBasisScope() { ++tKeptChainBasis.depth; }

LanczosChainBasisScope::~LanczosChainBasisScope() {
  if (--tKeptChainBasis.depth == 0) {
    tKeptChainBasis.Release();
    tKeptChainBasis.handedOver = false;
  }
}

// ---- plain members --------------------------------------------------------------------------

int LanczosTriDiagonalizeRR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRR(H, in, out); };
  return PlainLanczos<RealKind>("Start of LanczosTriDiagonalizeRR\n", "LanczosTriDiagonalizeRR", apply, &H,
                                std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeRC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRC\n", "LanczosTriDiagonalizeRC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeCC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiCC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeCC\n", "LanczosTriDiagonalizeCC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeMC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiMC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeMC\n", "LanczosTriDiagonalizeMC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}

int LanczosTriDiagonalizeCR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeCR called with a real wave-function and a complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeCC(H, std::move(copy), Epsilon, M, Broadening);
  return 0;
}
int LanczosTriDiagonalizeMR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeMR called with a real wave-function and a mixed complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeMC(H, std::move(copy), Epsilon, M, Broadening);
  return 0;
}

// ---- restricted members ---------------------------------------------------------------------

int LanczosTriDiagonalizeRestrictedRR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedRR")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedRR(H, in, out, R);
  };
  return PlainLanczos<RealKind>("Start of LanczosTriDiagonalizeRestrictedRR\n", "LanczosTriDiagonalizeRestrictedRR",
                                apply, &H, std::move(psi), Epsilon, M, Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedRC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedRC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedRC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedRC\n",
                                   "LanczosTriDiagonalizeRestrictedRC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedCC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedCC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedCC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedCC\n",
                                   "LanczosTriDiagonalizeRestrictedCC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedMC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedMC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedMC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedMC\n",
                                   "LanczosTriDiagonalizeRestrictedMC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}

int LanczosTriDiagonalizeRestrictedCR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeRestrictedCR called with a real wave-function and a complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeRestrictedCC(H, std::move(copy), R, Epsilon, M, Broadening);
  return 0;
}
int LanczosTriDiagonalizeRestrictedMR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeRestrictedMR called with a real wave-function and a mixed complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeRestrictedMC(H, std::move(copy), R, Epsilon, M, Broadening);
  return 0;
}

// ---- dispatchers ------------------------------------------------------------------------------

int LanczosTriDiagonalizeRestricted(const OperatorType& H, WaveFunctionType psi, const DeterminantRestrictionType& R,
                                    double Epsilon, TriDiagonalMatrixType* M, double Broadening) {
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) return LanczosTriDiagonalizeRestrictedRC(H, std::move(psi), R, Epsilon, M, Broadening);
    if (H.QComplex == 1) return LanczosTriDiagonalizeRestrictedCC(H, std::move(psi), R, Epsilon, M, Broadening);
    return LanczosTriDiagonalizeRestrictedMC(H, std::move(psi), R, Epsilon, M, Broadening);
  }
  if (H.QComplex == 0) return LanczosTriDiagonalizeRestrictedRR(H, std::move(psi), R, Epsilon, M, Broadening);
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi))) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n");
    return 1;
  }
  if (H.QComplex == 1) return LanczosTriDiagonalizeRestrictedCC(H, std::move(copy), R, Epsilon, M, Broadening);
  return LanczosTriDiagonalizeRestrictedMC(H, std::move(copy), R, Epsilon, M, Broadening);
}

int LanczosTriDiagonalize(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                          double Broadening) {
  if (H.Restrictions.N > 0) {
    if (psi.QComplex != 0) {
      ComplexWaveFunctionRestrict(&psi, H.Restrictions);
    } else {
      RealWaveFunctionRestrict(&psi, H.Restrictions);
    }
    return LanczosTriDiagonalizeRestricted(H, std::move(psi), H.Restrictions, Epsilon, M, Broadening);
  }
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) {
      // A start whose coefficients are all real, or all imaginary, is a real function times 1 or i:
      // a real H gives both the same chain, which the real chain makes with half the bytes a step
      // (and on a real basis kept from the chain before, as the dipole operators of one edge give).
      bool real = true, imaginary = true;
      for (uint32_t e = 1; e <= psi.N && (real || imaginary); ++e) {
        real = real && WaveFunctionIm(psi, e) == 0.0;
        imaginary = imaginary && WaveFunctionRe(psi, e) == 0.0;
      }
      if (!real && !imaginary) return LanczosTriDiagonalizeRC(H, std::move(psi), Epsilon, M, Broadening);
      if (!real) std::swap(psi.ValueRe, psi.ValueIm);
      psi.ValueIm.reset();
      psi.QComplex = 0;
      // The caller still sees the member its start asks for: the start line and the messages
      // name the complex-start member, whatever vectors it runs with.
      auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRR(H, in, out); };
      return PlainLanczos<RealKind>("Start of LanczosTriDiagonalizeRC\n", "LanczosTriDiagonalizeRC", apply, &H,
                                    std::move(psi), Epsilon, M, Broadening);
    }
    if (H.QComplex == 1) return LanczosTriDiagonalizeCC(H, std::move(psi), Epsilon, M, Broadening);
    return LanczosTriDiagonalizeMC(H, std::move(psi), Epsilon, M, Broadening);
  }
  if (H.QComplex == 0) return LanczosTriDiagonalizeRR(H, std::move(psi), Epsilon, M, Broadening);
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi))) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n");
    return 1;
  }
  if (H.QComplex == 1) return LanczosTriDiagonalizeCC(H, std::move(copy), Epsilon, M, Broadening);
  return LanczosTriDiagonalizeMC(H, std::move(copy), Epsilon, M, Broadening);
}
