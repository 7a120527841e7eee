// The single-vector Lanczos ground-state bodies: one algorithm for every member, the members'
// differences (chain capacity, cycle sizes, progress rule, report lines, how psi enters the
// expansion, the Ritz row, the growing kernel, the texts) held as data.
#include "solvers/lanczos/lanczos_ground_state.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/green_records.h"
#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "solvers/lanczos/lanczos_ground_state_kernels.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

namespace {

using namespace korvan::lanczos_gs;

// Finds the lowest state of H, orthogonal to any given partners, by alternating growth of the
// basis with Lanczos cycles on a basis held fixed. The entry points at the end check arguments,
// make a real psi complex where H needs it, and pick a body and its settings by the kinds of H and
// psi. The body expands psi with products of H + s, then runs cycles of two passes: one fills a
// and b, the other rebuilds the same vectors to sum the Ritz vector into psi. The shift s moves
// after each cycle and carries into the next expansion.
constexpr double kGsEps = 2.220446049250313e-16;
// A residual norm at or below this counts as zero and the vector is multiplied by 0 instead of
// 1/b. Just above it 1/b is still finite: 1 / 2.2e-307 is about 4.5e306, under the largest double
// of about 1.8e308.
constexpr double kGsTinyNorm = 2.2250738585072014e-307;

// ---- the test hook on the growing application ---------------------------------------------

std::vector<unsigned> gGsFailCalls;
// Counts growing applications only while the list of calls to fail is not empty, starting at 1.
unsigned gGsGrowthCalls = 0;

// The counter goes up before the comparison, so the list {2} lets the first growth pass, refuses
// the second and lets the third pass again. Each retry after a refusal is a growth call of its own
// and takes the next number.
bool GsGrowthRefused() {
  if (gGsFailCalls.empty()) return false;
  ++gGsGrowthCalls;
  for (unsigned c : gGsFailCalls)
    if (c == gGsGrowthCalls) return true;
  return false;
}

// Adds the wall time since its start to one of the phase clocks when it ends.
class GsPhaseTimer {
 public:
  // The slot is a pointer to a member of the clock record, so one class serves every phase; the
  // record itself is looked up when the timer ends.
  explicit GsPhaseTimer(double GroundStatePhaseClock::* slot) : slot_(slot), begin_(omp_get_wtime()) {}
  ~GsPhaseTimer() { GroundStatePhases().*slot_ += omp_get_wtime() - begin_; }
  // A copy would run the destructor a second time and add the same interval to the clock twice.
  GsPhaseTimer(const GsPhaseTimer&) = delete;
  GsPhaseTimer& operator=(const GsPhaseTimer&) = delete;

 private:
  double GroundStatePhaseClock::* slot_;
  double begin_;
};

// ---- what tells the members apart ---------------------------------------------------------

struct GsVariant {
  const char* name;        // start line and own messages
  const char* fatalName;   // the member named by the unrecoverable out-of-memory line
  // Must exceed cycleBase + cycleMod - 1, the longest chain a cycle can ask for: 25 + 74 = 99
  // against 100, or 100 + 199 = 299 against 300.
  unsigned capacity;       // chain and eigenvalue storage
  // With base 25 and mod 75 the chain lengths of successive cycles are 25, 26, ... 99, then 25
  // again; the count n starts at 0 in each outer iteration.
  unsigned cycleBase;      // cycle size base + (n mod cycleMod)
  unsigned cycleMod;
  bool progressEven;       // progress line on even cycles instead of (counter & 15) == 15
  bool extraLines;         // the "Extra:" reports of steps 7 and 8.5
  // Both settings give A = H psi + s psi. When set, psi itself is left multiplied by s, which
  // matters only until psi is replaced by the expanded function.
  bool scalePsiInPlace;    // psi multiplied by s before it is added in step 8.1
  // When not set, the row is the first eigenvector with a noticeable component on the chain's
  // start vector, which can lie above row 0.
  bool ritzRow0;           // always the lowest eigenvector as Ritz vector
  bool conserveBasis;      // H never creates determinants; no truncation at the threshold
  // Lowered once per outer iteration, and the loop goes round while it is not 0: with 3, the first
  // two iterations go back to the top whatever energy they gained. The variance test at the top
  // can still return earlier.
  unsigned countdown;      // outer iterations at least
};

constexpr GsVariant kGsRR{"LanczosGroundStateRR", "LanczosGroundStateRR", 100, 25, 75, false, false, false, false, false, 3};
constexpr GsVariant kGsConserveRR{"LanczosGroundStateConserveBasisRR", "LanczosGroundStateRR", 100, 25, 75,
                                  false, false, false, false, true, 2};
constexpr GsVariant kGsRC{"LanczosGroundStateRC", "LanczosGroundStateRC", 100, 25, 75, false, false, true, false, false, 3};
// The one member with long chains: 100 to 299 steps a cycle, so its eigenvector table reaches 299
// x 299 numbers.
constexpr GsVariant kGsCC{"LanczosGroundStateCC", "LanczosGroundStateCC", 300, 100, 200, true, true, false, false, false, 3};
constexpr GsVariant kGsMC{"LanczosGroundStateMC", "LanczosGroundStateMC", 100, 25, 75, false, false, false, false, false, 3};
constexpr GsVariant kGsRestrictedRR{"LanczosGroundStateRestrictedRR", "LanczosGroundStateRR", 100, 25, 75,
                                    false, false, false, false, false, 3};
constexpr GsVariant kGsRestrictedRC{"LanczosGroundStateRestrictedRC", "LanczosGroundStateRC", 100, 25, 75,
                                    false, false, true, false, false, 3};
// Unlike the unrestricted complex member it uses the short chains of 25 to 99 steps, multiplies
// psi by s in place and takes row 0 without looking at the start component.
constexpr GsVariant kGsRestrictedCC{"LanczosGroundStateRestrictedCC", "LanczosGroundStateCC", 100, 25, 75,
                                    false, false, true, true, false, 3};
constexpr GsVariant kGsRestrictedMC{"LanczosGroundStateRestrictedMC", "LanczosGroundStateMC", 100, 25, 75,
                                    false, false, false, false, false, 3};

// The kind of H, chosen by the dispatchers from H.QComplex: 0 gives R, 1 gives C and any other
// value M. Only R is paired with both real and complex vectors.
enum class GsOp { R, C, M };

// ---- the wave-function operations of a real or complex body ---------------------------------

template <bool Complex>
struct GsVectors;

template <>
struct GsVectors<false> {
  static void Normalize(WaveFunctionType* x) { RealWaveFunctionNormalize(x); }
  static void Scale(const WaveFunctionType& x, double f) { RealScaleSlots(x, f); }
  static void Truncate(WaveFunctionType* x, double t) { RealWaveFunctionTruncateBasis(x, t); }
  static double Norm(const WaveFunctionType& x) { return RealNormSlots(x); }
  static double Modulus(const WaveFunctionType& x, uint32_t e) { return std::fabs(WaveFunctionRe(x, e)); }
  // Works on the basis x already has and returns no status, whereas ProjectUnion may add the
  // partners' determinants to x and so can fail for lack of memory.
  static void ProjectWithin(WaveFunctionType* x, WaveFunctionType* orth, unsigned n) {
    RealWaveFunctionOrthogonalizeConserveBasis(x, orth, n);
  }
  static int ProjectUnion(WaveFunctionType* x, WaveFunctionType* orth, unsigned n) {
    return RealWaveFunctionOrthogonalize(x, orth, n);
  }
  // y += f x on one basis: the page loop (K3) and the library form.
  static void AddPages(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    RealAddScaledSameBasis(y, x, f);
  }
  static void AddSame(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    RealAddScaledSameBasis(y, x, f);
  }
  static void AddKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    RealAddScaledKeepBasis(y, x, f);
  }
  static double Dot(const WaveFunctionType& x, const WaveFunctionType& y) { return RealDot(x, y); }
  // y = x on their common basis.
  static void Assign(const WaveFunctionType& y, const WaveFunctionType& x) {
    // y is cleared and then added to slot by slot, so it must already stand on x's basis; the
    // cycles meet this because their three vectors share A's basis.
    RealWaveFunctionMultiply(y, 0.0);
    RealWaveFunctionAddSameBasis(y, x);
  }
  static int AddElement(WaveFunctionType* y, const WaveFunctionType& x, uint32_t e, double f) {
    return RealWaveFunctionAddElement(y, WaveFunctionDet(x, e), f * WaveFunctionRe(x, e));
  }
};

template <>
struct GsVectors<true> {
  static void Normalize(WaveFunctionType* x) { ComplexWaveFunctionNormalize(x); }
  static void Scale(const WaveFunctionType& x, double f) { ComplexWaveFunctionMultiply(x, f); }
  static void Truncate(WaveFunctionType* x, double t) { ComplexWaveFunctionTruncateBasis(x, t); }
  static double Norm(const WaveFunctionType& x) { return ComplexWaveFunctionCalculateNorm(x); }
  static double Modulus(const WaveFunctionType& x, uint32_t e) {
    // The modulus of the complex number is compared with the threshold, not its parts: 3e-9 + 4e-9
    // i has modulus 5e-9 and survives a threshold of 4.5e-9 although neither part would.
    return std::hypot(WaveFunctionRe(x, e), WaveFunctionIm(x, e));
  }
  static void ProjectWithin(WaveFunctionType* x, WaveFunctionType* orth, unsigned n) {
    ComplexProjectWithinBasis(x, orth, n);
  }
  static int ProjectUnion(WaveFunctionType* x, WaveFunctionType* orth, unsigned n) {
    // The partners are taken one after the other, each overlap being computed from the x already
    // freed of the earlier ones. The overlap is used without dividing by the partner's norm, so
    // the result is orthogonal to all of them only when the partners are orthonormal.
    for (unsigned k = 0; k < n; ++k) {
      double re = 0.0, im = 0.0;
      ComplexWaveFunctionDotProduct(&orth[k], x, &re, &im);
      if (ComplexWaveFunctionAddComplexMultipliedUnionBasis(x, orth[k], -re, -im) != 0) return 1;
    }
    return 0;
  }
  static void AddPages(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    ComplexWaveFunctionAddMultipliedSameBasis(y, x, f);
  }
  static void AddSame(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    ComplexWaveFunctionAddMultipliedSameBasis(y, x, f);
  }
  static void AddKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
    // The library call wants a pointer to a function it may change while y is const here. The
    // addition reaches y through the coefficient pages the copy shares with it, so a deep copy at
    // this place would lose the update.
    WaveFunctionType target = y;
    ComplexWaveFunctionAddMultipliedConserveBasis(&target, x, f);
  }
  static double Dot(const WaveFunctionType& x, const WaveFunctionType& y) {
    double re = 0.0, im = 0.0;
    ComplexWaveFunctionDotProduct(&x, &y, &re, &im);
    // Only the real part is handed back: the body uses this for <(H + s) r | r>, which is real for
    // a Hermitian H, so the imaginary part is rounding.
    return re;
  }
  static void Assign(const WaveFunctionType& y, const WaveFunctionType& x) {
    ComplexWaveFunctionMultiply(y, 0.0);
    ComplexAddSameBasisPages(y, x);
  }
  static int AddElement(WaveFunctionType* y, const WaveFunctionType& x, uint32_t e, double f) {
    return ComplexWaveFunctionAddElement(y, WaveFunctionDet(x, e), f * WaveFunctionRe(x, e),
                                         f * WaveFunctionIm(x, e));
  }
};

// ---- the operator kernels of a body --------------------------------------------------------

template <GsOp K, bool Complex>
struct GsKernels;

template <>
struct GsKernels<GsOp::R, false> {
  static int Grow(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y,
                  const DeterminantRestrictionType* R) {
    // A null R selects the unrestricted kernel; otherwise the restriction is passed on to the
    // kernel that grows the basis. The products on a fixed basis below take no restriction, since
    // they add no determinants.
    return R ? OperatorPsiRestrictedRR(H, x, y, *R) : OperatorPsiRR(H, x, y);
  }
  static int OntoBasis(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y) {
    return OperatorPsiConserveBasisRR(H, x, y);
  }
  // Writes into a y that already exists, where OntoBasis sets up y itself; the Lanczos cycles use
  // this form to reuse their three vectors.
  static int Given(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y) {
    return OperatorPsiConserveBasisPreAllocatedRR(&H, &x, y);
  }
  static double Energy(const OperatorType& H, const WaveFunctionType& x) { return RealEnergy(H, x); }
  static double Square(const OperatorType& H, const WaveFunctionType& x) { return RealEnergySquare(H, x); }
};

// Makes the kernel set of one kind of H for complex vectors. K names the GsOp value, XY is pasted
// onto the names of the products and XH onto those of the expectation values.
#define KORVAN_GS_COMPLEX_KERNELS(K, XY, XH)                                                       \
  template <>                                                                                      \
  struct GsKernels<GsOp::K, true> {                                                                \
    static int Grow(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y,         \
                    const DeterminantRestrictionType* R) {                                         \
      return R ? OperatorPsiRestricted##XY(H, x, y, *R) : OperatorPsi##XY(H, x, y);                \
    }                                                                                              \
    static int OntoBasis(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y) {  \
      return OperatorPsiConserveBasis##XY(H, x, y);                                                \
    }                                                                                              \
    static int Given(const OperatorType& H, const WaveFunctionType& x, WaveFunctionType* y) {      \
      return OperatorPsiConserveBasisPreAllocated##XY(&H, &x, y);                                  \
    }                                                                                              \
    static double Energy(const OperatorType& H, const WaveFunctionType& x) {                       \
      double e = 0.0;                                                                              \
      PsiOperatorPsi##XH(H, x, &e);                                                                \
      return e;                                                                                    \
    }                                                                                              \
    static double Square(const OperatorType& H, const WaveFunctionType& x) {                       \
      double e = 0.0;                                                                              \
      PsiOperatorSqrPsi##XH(H, x, &e);                                                             \
      return e;                                                                                    \
    }                                                                                              \
  };
// Expands to OperatorPsiRC and its relatives for products and to PsiOperatorPsiRHC and
// PsiOperatorSqrPsiRHC for the two moments.
KORVAN_GS_COMPLEX_KERNELS(R, RC, RHC)
KORVAN_GS_COMPLEX_KERNELS(C, CC, CHC)
KORVAN_GS_COMPLEX_KERNELS(M, MC, MHC)
#undef KORVAN_GS_COMPLEX_KERNELS

bool GsToleranceUsable(double tolerance, const char* who) {
  // Both bounds are excluded. A NaN fails the first comparison and is refused with the same
  // message.
  if (tolerance > 0.0 && tolerance < 0.5) return true;
  std::printf("Error in %s: Tolerance %22.15E must lie strictly between 0 and 1/2\n", who, tolerance);
  std::fflush(stdout);
  return false;
}

// Number of coefficients of x whose modulus is above t (those a truncation at t keeps).
template <bool Complex>
uint32_t GsKeptByTruncation(const WaveFunctionType& x, double t) {
  // Signed copies of the count serve the parallel loop and its reduction; elements are numbered
  // from 1 to N.
  const long n = long(x.N);
  long kept = 0;
#pragma omp parallel for schedule(static) reduction(+ : kept) if (korvan::WorthParallel(double(n)))
  // The comparison is strict, so a coefficient of exactly t counts as removed. The callers rely on
  // this count being 0 to detect a truncation that would leave an empty function.
  for (long e = 1; e <= n; ++e)
    if (GsVectors<Complex>::Modulus(x, uint32_t(e)) > t) ++kept;
  return uint32_t(kept);
}

// x truncated at t, the work shared out over the threads; a truncation that would keep every
// determinant leaves the function as it is and is skipped.
template <bool Complex>
void GsTruncate(WaveFunctionType* x, double t) {
  // Slot 0 holds no determinant, but the shortcut is taken only when it is zero as well; a value
  // there sends the function through the full truncation even if every determinant would stay.
  if (x->N > 0 && GsKeptByTruncation<Complex>(*x, t) == x->N && WaveFunctionRe(*x, 0) == 0.0 &&
      (!Complex || WaveFunctionIm(*x, 0) == 0.0))
    return;
  // A nonzero status from the parallel form leads to the serial truncation of the same function,
  // so the parallel form must leave x usable when it reports failure.
  const int status = Complex ? ComplexTruncateInParallel(x, t) : RealTruncateInParallel(x, t);
  if (status != 0) GsVectors<Complex>::Truncate(x, t);
}

// y += f x for every determinant of x, those absent from y appended in the order of the serial
// loop (from x's last element down). The look-ups and additions run in parallel: each element of y
// is met by at most one determinant of x. 0, or 1 when an append fails.
template <bool Complex>
int GsAddFunction(WaveFunctionType* y, const WaveFunctionType& x, double f) {
  const long n = long(x.N);
  std::vector<uint32_t> where;
  try {
    where.resize(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    // Without memory for the index table the whole addition runs serially, in the same order from
    // the last element down, so determinants are appended in the same order on either path.
    for (uint32_t j = x.N; j >= 1; --j)
      if (GsVectors<Complex>::AddElement(y, x, j, f) != 0) return 1;
    return 0;
  }
  const WaveFunctionType& target = *y;
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n)))
  // The look-ups need a basis that stands still, so this loop only adds to elements that exist and
  // notes the others as 0; the appends, which change y's basis, wait until all threads are done.
  for (long j = 1; j <= n; ++j) {
    // Found elements have an index of at least 1, which leaves 0 free to mean that y lacks the
    // determinant.
    const uint32_t e = WaveFunctionIndexDet(&target, WaveFunctionDet(x, uint32_t(j)));
    where[size_t(j)] = e;
    if (e == 0) continue;
    WaveFunctionRe(target, e) += f * WaveFunctionRe(x, uint32_t(j));
    if constexpr (Complex) WaveFunctionIm(target, e) += f * WaveFunctionIm(x, uint32_t(j));
  }
  // Runs serially and downwards: if elements 2 and 4 of x are absent from y, 4 is appended first
  // and then 2. A failure here leaves y partly updated, so the caller must discard it.
  for (long j = n; j >= 1; --j)
    if (where[size_t(j)] == 0 && GsVectors<Complex>::AddElement(y, x, uint32_t(j), f) != 0) return 1;
  return 0;
}

// Releases every working function in place (their shared basis stays with any other holder).
void GsRelease(std::initializer_list<WaveFunctionType*> list) {
  for (WaveFunctionType* w : list) WaveFunctionFree(w);
}

// The hand-over of a real body when an orthogonality partner is complex.
int GsHandOver(const OperatorType& H, WaveFunctionType* psi, const DeterminantRestrictionType* R, double* Epsilon,
               double Tolerance, double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);

// ---- the body -------------------------------------------------------------------------------

template <GsOp K, bool Complex>
int GsBody(const GsVariant& V, const OperatorType& H, WaveFunctionType* psi, const DeterminantRestrictionType* R,
           double* Epsilon, double Tolerance, double ShiftMargin, WaveFunctionType* Orthogonal,
           unsigned NOrthogonal) {
  using Vec = GsVectors<Complex>;
  using Ker = GsKernels<K, Complex>;

  // 1. Start.
  VerbosityPrintf(0x1, "Start of %s\n", V.name);
  std::fflush(stdout);
  // Comes before anything touches psi, so a refused tolerance leaves the function as it was given.
  if (!GsToleranceUsable(Tolerance, V.name)) return 1;
  // The body reads coefficients by its template kind, so psi's own kind must agree with it; the
  // wrappers convert psi beforehand where that is needed.
  if (psi == nullptr || Epsilon == nullptr || psi->QComplex != (Complex ? 1u : 0u)) {
    std::printf("Error in %s: the wave function must exist and be %s, and the threshold be given\n", V.name,
                Complex ? "complex" : "real");
    std::fflush(stdout);
    return 1;
  }
  TriDiagonalMatrixType T;
  // The storage is set up once for the longest chain; each cycle then lowers T.N to its own length
  // without allocating again.
  T.N = V.capacity;
  if (InitTriDiagonalMatrix(&T) != 0) return 1;
  std::vector<double> values(V.capacity);
  std::vector<double> vectors;
  // A working copy, since the settings are constants shared by every call.
  unsigned countdown = V.countdown;

  // 2. Orthogonality partners of the other kind.
  if (NOrthogonal > 0 && Orthogonal == nullptr) {
    std::printf("Error in %s: %u orthogonality functions announced but none given\n", V.name, NOrthogonal);
    std::fflush(stdout);
    return 1;
  }
  if constexpr (!Complex) {
    // The first complex partner settles it: psi becomes complex in the caller's hands and the
    // complex body takes over the whole solve. That body converts the partners that are still
    // real.
    for (unsigned k = 0; k < NOrthogonal; ++k) {
      if (Orthogonal[k].QComplex == 0) continue;
      if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) return 1;
      return GsHandOver(H, psi, R, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
    }
  } else {
    for (unsigned k = 0; k < NOrthogonal; ++k) {
      if (Orthogonal[k].QComplex != 0) continue;
      // The caller's partner is changed in place and stays complex after the solve. Converting all
      // of them here lets every later projection assume one kind.
      if (MakeComplexWaveFunctionFromReal(&Orthogonal[k], Orthogonal[k]) != 0) {
        std::printf("Error in %s: orthogonality function %u could not be made complex\n", V.name, k);
        std::fflush(stdout);
        return 1;
      }
    }
  }

  // 3.-6. Preparation, moments, shift, report.
  Vec::ProjectWithin(psi, Orthogonal, NOrthogonal);
  // The projection shortens psi, so the norm is restored afterwards; the energy and variance
  // formulas below hold only for a function of unit norm.
  Vec::Normalize(psi);
  double E = Ker::Energy(H, *psi);
  double H2 = Ker::Square(H, *psi);
  // <H^2> - <H>^2 is zero for an exact eigenstate, which makes it the measure of convergence at
  // the top of the outer loop.
  double variance = H2 - E * E;
  const double t4 = 4.0 * Tolerance;
  // A provisional negative shift until the first cycle has measured H's upper end. With a
  // tolerance of 1e-6 it is -1.000004 for a negative energy and -1.000008 otherwise.
  double s = E < 0.0 ? -std::fabs(t4) - 1.0 : -2.0 * t4 - 1.0;
  std::printf("Energy: %22.15E variance %22.15E Number of determinants %d\n", E, variance, int(psi->N));

  for (;;) {
    // 7. Outer iteration.
    if (!(variance > (std::fabs(E) + kGsEps) * Tolerance)) return 0;
    if (V.extraLines) {
      const double e1 = Ker::Energy(H, *psi);
      const double h1 = Ker::Square(H, *psi);
      std::printf("Extra: E %22.15E var %22.15E before loop\n", e1, h1 - e1 * e1);
    }
    if (countdown > 0) --countdown;
    unsigned cycles = 0;
    // Kept because E is overwritten in the cycles; the end of the outer iteration judges its gain
    // against this value.
    const double Eouter = E;

    // 8./9. Expansion, repeated with a raised threshold while memory runs out. Once A is formed,
    // every product until the end of the outer iteration lands on A's basis: with H's sparse
    // matrix there (when it fits the budget of the thread's chains) it is a row-wise product
    // without look-ups or atomic adds.
    WaveFunctionType A, B, C;
    FixedBasisMatrixType matrix;
    // The real bodies keep H's matrix packed (where its values fit a packed form), with the
    // elements from which H leads out of A's basis found in the same walk.
    std::vector<uint32_t> open;
    // The list of open elements may be used for the second moment only when it belongs to the
    // current matrix, so the flag is cleared with every rebuild.
    bool openKnown = false;
    auto matrixN = [&] { return matrix.N; };
    auto apply = [&](const WaveFunctionType& x, WaveFunctionType* y) { return FixedBasisMatrixApply(matrix, H, x, y); };
    auto onto = [&](const WaveFunctionType& x, WaveFunctionType* y) {
      // The matrix is valid only for vectors on A's own determinants, in the same numbering.
      // Comparing the page pointers as well as N rules out another basis that happens to have the
      // same size.
      if (matrixN() != 0 && x.N == matrixN() && x.Determinant.get() == A.Determinant.get()) {
        if (WaveFunctionInitCopyBasis(y, x) != 0) return 1;
        if (apply(x, y) == 0) return 0;
        // The half-made y is given back before the library product, which sets up y from scratch.
        WaveFunctionFree(y);
      }
      return Ker::OntoBasis(H, x, y);
    };
    // These two remember the size of psi at the last failed attempt, to recognise a retry that has
    // nothing new to offer.
    bool lastAttemptFailed = false;
    uint32_t lastFailedN = 0;
    for (;;) {
      // The first step that fails sets this, and every later step of the attempt is skipped down
      // to the recovery in step 9, which releases whatever was made.
      int fail = 0;
      // 8.1 A = (H + s) psi
      std::optional<GsPhaseTimer> phase(std::in_place, &GroundStatePhaseClock::growth);
      if (V.conserveBasis) {
        // H's product is cut to the determinants psi already has, so this path needs neither the
        // restriction nor the test hook.
        fail = Ker::OntoBasis(H, *psi, &A);
      } else {
        fail = GsGrowthRefused() ? 1 : Ker::Grow(H, *psi, &A, R);
      }
      if (fail == 0) {
        double factor = s;
        if (V.scalePsiInPlace) {
          Vec::Scale(*psi, s);
          factor = 1.0;
        }
        // H psi need not contain all of psi's determinants, so the shift term is added by
        // determinant and may append some. From step 8.3 on both functions share a basis and a
        // slot-wise addition is enough.
        fail = GsAddFunction<Complex>(&A, *psi, factor);
      }
      phase.reset();
      // 8.2
      if (fail == 0) fail = Vec::ProjectUnion(&A, Orthogonal, NOrthogonal);
      if (fail == 0) {
        // The threshold is meant for a function of unit norm, so A is normalised before it is
        // compared with *Epsilon.
        Vec::Normalize(&A);
        std::printf("BasisSetSize After Expansion: %12i Truncation: ", int(A.N));
        if (!V.conserveBasis) {
          // Checked before truncating, so that the solve stops with a message while psi still
          // holds the last good function, instead of going on with an empty A.
          if (GsKeptByTruncation<Complex>(A, *Epsilon) == 0) {
            std::printf("\nError in %s: the threshold %22.15E removes every determinant\n", V.name, *Epsilon);
            std::fflush(stdout);
            GsRelease({&A});
            return 1;
          }
          const GsPhaseTimer truncation(&GroundStatePhaseClock::truncation);
          GsTruncate<Complex>(&A, *Epsilon);
        }
        std::printf("%12i\n", int(A.N));
        std::fflush(stdout);
      }
      // 8.3 B = (H + s) A, C = (H + s) B on A's basis
      phase.emplace(&GroundStatePhaseClock::matrix);
      // A matrix left from a failed attempt belongs to an A that no longer exists, and its memory
      // is wanted for the new one.
      FreeFixedBasisMatrix(&matrix);
      openKnown = false;
      if constexpr (K == GsOp::R && !Complex) {
        // Starts as failed, so that openKnown stays false when the build is skipped or does not
        // deliver the list.
        int openStatus = 1;
        if (fail == 0 &&
            BuildFixedBasisMatrixWithOpenElements(H, A, ::LanczosSparseMatrixBudget(), &matrix, &open, &openStatus) != 0)
          FreeFixedBasisMatrix(&matrix);
        // On failure the full form stays.
        if (matrix.N != 0) PackFixedBasisMatrixValues(&matrix, FixedBasisPackOrder::DiagonalFirst);
        // The matrix and its list must both exist; a matrix alone still serves the products, while
        // the moments then go through the operator.
        openKnown = matrixN() != 0 && openStatus == 0;
      } else {
        // The flag asks for complex values only when H is not purely real. A failed build is no
        // error: onto and given fall back to the operator's own products.
        if (fail == 0 && BuildFixedBasisMatrix(H, A, K != GsOp::R, ::LanczosSparseMatrixBudget(), &matrix) != 0)
          FreeFixedBasisMatrix(&matrix);
      }
      phase.emplace(&GroundStatePhaseClock::products);
      if (fail == 0) fail = onto(A, &B);
      if (fail == 0) {
        // With y = H x in hand, adding s x completes (H + s) x. Normalising after each product
        // keeps repeated factors of the shift from growing the coefficients; only the direction
        // matters.
        Vec::AddPages(B, A, s);
        Vec::Normalize(&B);
        fail = onto(B, &C);
      }
      if (fail == 0) {
        Vec::AddPages(C, B, s);
        Vec::Normalize(&C);
      }
      // 8.4 psi = (H + s) C, formed aside and swapped in only when it exists
      WaveFunctionType next;
      if (fail == 0) fail = onto(C, &next);
      if (fail == 0) {
        Vec::AddPages(next, C, s);
        // The new function takes the caller's name for psi, which would otherwise be lost in the
        // swap.
        std::memcpy(next.name, psi->name, sizeof next.name);
        WaveFunctionFree(psi);
        *psi = std::move(next);
        // Leaves with A, B and C still alive: the cycles below use them as work vectors and the
        // matrix stays tied to A's basis, on which psi now lies too.
        break;
      }
      phase.reset();
      // 9. Out of memory.
      if (V.conserveBasis && A.N > psi->N && A.KeyList.get() == psi->KeyList.get()) {
        // The orthogonalisation appended determinants to the basis psi shares; psi takes them
        // over with zero coefficients, so that its look-ups stay within its own pages.
        WaveFunctionType wider;
        if (WaveFunctionInitCopyBasis(&wider, A) != 0) {
          std::printf("Error in %s: no memory to keep the wave function on its grown basis\n", V.name);
          std::fflush(stdout);
          GsRelease({&A, &B, &C, &next});
          return 1;
        }
        Vec::Scale(wider, 0.0);
        // Appended determinants come after the existing ones, so element e of psi is element e of
        // the wider function and the copy needs no look-up. The rest stay at zero.
        for (uint32_t e = 1; e <= psi->N; ++e) {
          WaveFunctionRe(wider, e) = WaveFunctionRe(*psi, e);
          if constexpr (Complex) WaveFunctionIm(wider, e) = WaveFunctionIm(*psi, e);
        }
        std::memcpy(wider.name, psi->name, sizeof wider.name);
        WaveFunctionFree(psi);
        *psi = std::move(wider);
      }
      // The work functions go before psi is truncated, so that the retry starts with as much
      // memory as possible.
      GsRelease({&A, &B, &C, &next});
      const double old = *Epsilon;
      // The raised threshold is written back through the pointer, so it stays in force for later
      // outer iterations and the caller sees it after the solve.
      const double raised = 2.0 * old;
      std::printf("Out off memory increase epsilon from %22.15E to %22.15E\n", old, raised);
      *Epsilon = raised;
      if (psi->NBlok == 1) {
        std::printf("Outof memory in %s,\npsi->NBLok=1 so no way to recover.\n", V.fatalName);
        std::fflush(stdout);
        AllocFailed();
      }
      // Doubling fails to raise a threshold of 0, a negative one or an infinite one. Going on
      // would repeat the same expansion for ever; members that keep the basis do not truncate at
      // it and end through the check further down.
      if (!(raised > old) && !V.conserveBasis) {
        std::printf("Error in %s: the threshold %22.15E cannot be raised\n", V.name, old);
        std::fflush(stdout);
        return 1;
      }
      std::printf("BasisSetSize Before Truncation: %12i ", int(psi->N));
      if (!V.conserveBasis) {
        if (GsKeptByTruncation<Complex>(*psi, *Epsilon) == 0) {
          std::printf("\nError in %s: the threshold %22.15E removes every determinant\n", V.name, *Epsilon);
          std::fflush(stdout);
          return 1;
        }
        // psi is not normalised after this. The next A is, and since expansion and projection are
        // linear the length of psi drops out.
        Vec::Truncate(psi, *Epsilon);
      }
      std::printf("After Truncation: %12i\n", int(psi->N));
      std::fflush(stdout);
      // Members that keep the basis cannot shrink it by a higher threshold, so a second failure at
      // the same size would be followed by endless identical attempts.
      if (lastAttemptFailed && lastFailedN == psi->N && V.conserveBasis) {
        std::printf("Error in %s: memory ran out twice on an unchanged basis\n", V.name);
        std::fflush(stdout);
        return 1;
      }
      lastAttemptFailed = true;
      lastFailedN = psi->N;
    }
    // 8.5
    for (int pass = 0; pass < 2; ++pass) {
      // The first projection can leave a rounding-sized part along the partners, which normalising
      // a shortened psi enlarges; the second pass removes it.
      Vec::ProjectWithin(psi, Orthogonal, NOrthogonal);
      Vec::Normalize(psi);
    }
    if (V.extraLines) {
      const double e2 = Ker::Energy(H, *psi);
      const double h2 = Ker::Square(H, *psi);
      std::printf("Extra: E %22.15E var %22.15E\n", e2, h2 - e2 * e2);
    }

    // 10. Lanczos cycles in the fixed basis; A, B, C are the three rotating vectors. With the open
    // elements known, the second moment takes the rest from the matrix's rows.
    auto given = [&](const WaveFunctionType& x, WaveFunctionType* w) {
      const void* basis = A.Determinant.get();
      // Both vectors must stand on A's pages, and the matrix product must report success;
      // otherwise the operator's product writes the same result into w.
      if (matrixN() != 0 && x.Determinant.get() == basis && w->Determinant.get() == basis && apply(x, w) == 0)
        return 0;
      return Ker::Given(H, x, w);
    };
    // A, B and C serve as a ring: at step i, slot i % 3 holds the current vector, the slot before
    // it the previous one, and the third receives the next product.
    WaveFunctionType* Q[3] = {&A, &B, &C};
    // The first cycle is compared with this value, not with the energy before the expansion. With
    // a tolerance of 1e-6 and a first energy of -5, the drop of about 5 far exceeds 6e-6, so a
    // second cycle follows.
    E = 2.0 * Tolerance;
    for (;;) {
      // 10.1
      unsigned N = V.cycleBase + cycles % V.cycleMod;
      // A chain in a space of n determinants has at most n independent vectors, so a basis of 10
      // is given at most 10 steps instead of 25.
      if (V.conserveBasis && psi->N < N) N = psi->N;
      // An empty psi would otherwise ask for a chain of length 0, and values[N - 1] would be read
      // before the array's start.
      if (N == 0) N = 1;
      T.N = N;
      ++cycles;
      // The count was already raised, so the usual rule reports cycles 15, 31, 47 and so on; the
      // energy shown is that of the cycle before.
      if (V.progressEven ? (cycles % 2 == 0) : ((cycles & 15u) == 15u)) {
        std::printf("Reached %i-th cycle with energy %22.15E\n", int(cycles), E);
        std::fflush(stdout);
      }
      const double Ecycle = E;
      std::vector<double>& a = T.a;
      std::vector<double>& b = T.b;
      // On H's real matrix without orthogonality partners one team runs each pass whole.
      bool chained = false;
      if constexpr (K == GsOp::R && !Complex)
        chained = NOrthogonal == 0 && RealChainFitsMatrix(matrix, *psi, Q);
      // 10.2 first pass
      std::optional<GsPhaseTimer> pass(std::in_place, &GroundStatePhaseClock::chain);
      if (chained) {
        RealLanczosChainOnMatrix(matrix, H, s, kGsTinyNorm, *psi, Q, N, a.data(), b.data());
      } else {
        // psi is copied and not touched in this pass, because the second pass has to start from
        // the very same vector.
        Vec::Assign(*Q[0], *psi);
        given(*Q[0], Q[1]);
        Vec::AddPages(*Q[1], *Q[0], s);
        // a is filled from index 1 to N and b from 1 to N - 1: a[i + 1] is the diagonal element of
        // vector i, counted from 0, and b[i] couples vectors i - 1 and i.
        a[1] = Vec::Dot(*Q[1], *Q[0]);
        for (unsigned i = 1; i < N; ++i) {
          WaveFunctionType& r = *Q[i % 3];
          WaveFunctionType& p = *Q[(i - 1) % 3];
          WaveFunctionType& w = *Q[(i + 1) % 3];
          // On entry r holds (H + s) times the previous vector, already freed of the one before
          // that. Taking out the previous vector leaves the residual, whose norm is b[i].
          Vec::AddKeepBasis(r, p, -a[i]);
          b[i] = Vec::Norm(r);
          // When the chain has exhausted its space the residual is zero, and scaling by 0 makes
          // all further vectors and coefficients zero instead of spreading divisions by a tiny
          // norm. The matrix T then splits into the true chain and a block of zeros.
          Vec::Scale(r, b[i] > kGsTinyNorm ? 1.0 / b[i] : 0.0);
          // Rounding lets the partners' directions creep back in with each product, and a
          // lower-lying partner would soon dominate the chain.
          Vec::ProjectWithin(&r, Orthogonal, NOrthogonal);
          given(r, &w);
          Vec::AddSame(w, r, s);
          a[i + 1] = Vec::Dot(w, r);
          // p is still needed here, so the product above must go to the third slot of the ring; p
          // is overwritten only in the next step.
          Vec::AddKeepBasis(w, p, -b[i]);
        }
      }
      pass.reset();
      // 10.3 the small eigenproblem
      if (TriDiagonalMatrixToEigensystemVectors(T, values.data(), vectors) != 0) {
        // psi still holds the function from before this cycle, since the first pass only read it,
        // so the caller keeps a usable result beside the error code.
        std::printf("Error in %s: the chain of cycle %u could not be diagonalised; psi kept as before the cycle\n",
                    V.name, cycles);
        std::fflush(stdout);
        GsRelease({&A, &B, &C});
        return 1;
      }
      // A NaN takes the value before it, and a run of them the last number before the run: -3, 1,
      // NaN, NaN becomes -3, 1, 1, 1. Without this the shift taken from values[N - 1] could turn
      // NaN and spoil every later product.
      if (V.conserveBasis)
        for (unsigned k = 1; k < N; ++k)
          if (std::isnan(values[k])) values[k] = values[k - 1];
      unsigned row = 0;
      if (!V.ritzRow0) {
        // Eigenvectors are stored one after another, N numbers each, so entry j * N is the
        // component of eigenvector j on the start vector. One of a split-off zero block has none
        // there and would give a null Ritz vector, hence the search for the first with a square
        // above rounding. If none passes, row 0 stays.
        for (unsigned j = 0; j < N; ++j) {
          const double v0 = vectors[size_t(j) * N];
          if (v0 * v0 > kGsEps) {
            row = j;
            break;
          }
        }
      }
      const double* v = vectors.data() + size_t(row) * N;
      // 10.4 second pass: the Ritz vector from the stored chain
      pass.emplace(&GroundStatePhaseClock::ritz);
      if (chained) {
        RealLanczosRitzOnMatrix(matrix, H, s, kGsTinyNorm, *psi, Q, N, a.data(), b.data(), v);
      } else {
        // The chain's vectors were not kept, so they are made again from psi with the stored a and
        // b. This costs a second round of products but needs three vectors instead of N, and no
        // inner products or norms.
        Vec::Assign(*Q[0], *psi);
        // Must follow the copy into Q[0]: psi now turns into the sum, beginning with v[0] times
        // the start vector.
        Vec::Scale(*psi, v[0]);
        given(*Q[0], Q[1]);
        Vec::AddSame(*Q[1], *Q[0], s);
        for (unsigned i = 1; i < N; ++i) {
          WaveFunctionType& r = *Q[i % 3];
          WaveFunctionType& p = *Q[(i - 1) % 3];
          WaveFunctionType& w = *Q[(i + 1) % 3];
          Vec::AddSame(r, p, -a[i]);
          // The same cut-off as in the first pass, so that a vector zeroed there is zero here too
          // and the sum belongs to the T that was diagonalised.
          Vec::Scale(r, b[i] > kGsTinyNorm ? 1.0 / b[i] : 0.0);
          Vec::ProjectWithin(&r, Orthogonal, NOrthogonal);
          given(r, &w);
          Vec::AddSame(w, r, s);
          Vec::AddSame(w, p, -b[i]);
          // Here r is vector i of the chain, counted from 0, and v[i] its weight in the chosen
          // eigenvector.
          Vec::AddSame(*psi, r, v[i]);
        }
      }
      // The shift may move only now, since both passes need the same s. Subtracting the top Ritz
      // value and the margin puts the chain's upper end at -ShiftMargin: from s = -1 with a top
      // value of 7 and a margin of 0.5, s becomes -8.5, and the level at 8 in H lies at -0.5. The
      // ground state then has the largest modulus, so products with H + s favour it.
      pass.reset();
      // 10.5 shift
      s = s - (V.conserveBasis ? kGsEps : 0.0) - ShiftMargin - values[N - 1];
      // 10.6
      pass.emplace(&GroundStatePhaseClock::moments);
      Vec::ProjectWithin(psi, Orthogonal, NOrthogonal);
      Vec::Normalize(psi);
      if constexpr (K == GsOp::R && !Complex) {
        // The shortcut needs psi on the matrix's basis and the open elements known: <H^2> also
        // counts the part of H psi outside the basis, which the rows alone do not hold.
        if (openKnown && psi->Determinant.get() == A.Determinant.get()) {
          E = RealEnergyOnMatrix(matrix, H, *psi);
          H2 = RealEnergySquareOnMatrix(matrix, open, H, *psi);
        } else {
          E = Ker::Energy(H, *psi);
          H2 = Ker::Square(H, *psi);
        }
      } else {
        E = Ker::Energy(H, *psi);
        H2 = Ker::Square(H, *psi);
      }
      // Also read at the top of the next outer iteration, where it decides whether the solve is
      // finished.
      variance = H2 - E * E;
      pass.reset();
      // 10.7
      if (!(Ecycle - E > (std::fabs(E) + 1.0) * Tolerance)) break;
    }

    // 11. End of the outer iteration.
    GsRelease({&A, &B, &C});
    {
      const GsPhaseTimer truncation(&GroundStatePhaseClock::truncation);
      // Drops only rounding-sized coefficients, at a fixed threshold and for every member, also
      // those that keep the basis. The next expansion thus starts from fewer determinants.
      GsTruncate<Complex>(psi, kGsEps);
    }
    Vec::Normalize(psi);
    // The eigenvector table, up to N x N numbers, is given back before the next expansion, which
    // needs the memory for its growing basis.
    vectors.clear();
    vectors.shrink_to_fit();
    // E and H2 are those of the last cycle, taken before the small coefficients were dropped.
    std::printf("Energy: %22.15E variance %22.15E ", E, H2 - E * E);
    std::printf("NumberOfLaczosCycles: %i\n", int(cycles));
    std::fflush(stdout);
    // Goes round again while the outer iteration lowered the energy by more than the tolerance or
    // the minimum count is not used up. From -10 to -10.001 with a tolerance of 1e-6 the gain of
    // 1e-3 exceeds 1.1e-5, so another expansion follows.
    if (Eouter - E > (std::fabs(Eouter) + 1.0) * Tolerance || countdown != 0) continue;
    return 0;
  }
}

// Defined after the body because the real body calls it while it itself instantiates the complex
// one. A restriction, if present, stays in force under the settings of the restricted member.
int GsHandOver(const OperatorType& H, WaveFunctionType* psi, const DeterminantRestrictionType* R, double* Epsilon,
               double Tolerance, double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::R, true>(R ? kGsRestrictedRC : kGsRC, H, psi, R, Epsilon, Tolerance, ShiftMargin,
                                Orthogonal, NOrthogonal);
}

// Makes a real psi complex for a wrapper; false after the wrapper's text.
bool GsMakeComplex(WaveFunctionType* psi, const char* text) {
  if (MakeComplexWaveFunctionFromReal(psi, *psi) == 0) return true;
  std::printf("%s\n", text);
  std::fflush(stdout);
  return false;
}

bool GsArgumentsUsable(const WaveFunctionType* psi, double Tolerance, const char* who) {
  // The dispatchers read psi's kind right after this check, so a null pointer has to be caught
  // here and not in the body.
  if (psi == nullptr) {
    std::printf("Error in %s: no wave function given\n", who);
    std::fflush(stdout);
    return false;
  }
  // Checking the tolerance here as well lets a wrapper refuse it before psi is made complex, a
  // change the caller would keep.
  return GsToleranceUsable(Tolerance, who);
}

}  // namespace

void LanczosGroundStateFailGrowthOnCalls(std::vector<unsigned> calls) {
  // Replaces the whole list and restarts the numbering at 1, so a test can arm it before each
  // solve; an empty list switches the hook off. Both variables are global and serve all solves of
  // the process.
  gGsFailCalls = std::move(calls);
  gGsGrowthCalls = 0;
}

// ---- unrestricted family ----------------------------------------------------------------------

int LanczosGroundStateRR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::R, false>(kGsRR, H, psi, nullptr, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}
int LanczosGroundStateConserveBasisRR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                                      double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  // Runs the same real body; the settings alone replace growth by products on psi's basis and
  // switch off truncation at *Epsilon.
  return GsBody<GsOp::R, false>(kGsConserveRR, H, psi, nullptr, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                NOrthogonal);
}
int LanczosGroundStateRC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::R, true>(kGsRC, H, psi, nullptr, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}
int LanczosGroundStateCC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::C, true>(kGsCC, H, psi, nullptr, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}
int LanczosGroundStateMC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::M, true>(kGsMC, H, psi, nullptr, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}
int LanczosGroundStateCR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  // The order matters: arguments are tested first, then psi is converted for good, and only then
  // does the complex solve begin.
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundStateCR")) return 1;
  if (!GsMakeComplex(psi, "Lanczos called with a real wave-function and a complex Hamiltonian.\n"
                          "Turned the wave-function complex in step 1.\nBut failed."))
    return 1;
  return LanczosGroundStateCC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}
int LanczosGroundStateMR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundStateMR")) return 1;
  if (!GsMakeComplex(psi, "Lanczos called with a real wave-function and a mixed complex Hamiltonian.\n"
                          "Turned the wave-function complex in step 1.\nBut failed."))
    return 1;
  return LanczosGroundStateMC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}

int LanczosGroundState(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                       double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundState")) return 1;
  // A complex psi keeps its kind even for a real H, which takes the mixed pair of real operator
  // and complex vectors. Only a real psi with a real H runs in real arithmetic.
  if (psi->QComplex != 0) {
    if (H.QComplex == 0) return LanczosGroundStateRC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
    if (H.QComplex == 1) return LanczosGroundStateCC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
    return LanczosGroundStateMC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
  }
  if (H.QComplex == 0) return LanczosGroundStateRR(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
  // Reached with a real psi and an H that is not real: its eigenstates are complex in general, so
  // psi is converted in place before the choice between the two complex members.
  if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal in LanczosGroundState failed\n");
    return 1;
  }
  if (H.QComplex == 1) return LanczosGroundStateCC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
  return LanczosGroundStateMC(H, psi, Epsilon, Tolerance, ShiftMargin, Orthogonal, NOrthogonal);
}

// ---- restricted family ------------------------------------------------------------------------

int LanczosGroundStateRestrictedRR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  // The address of the by-value parameter is passed on; it stays valid because the body has
  // finished before this function returns.
  return GsBody<GsOp::R, false>(kGsRestrictedRR, H, psi, &Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                NOrthogonal);
}
int LanczosGroundStateRestrictedRC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::R, true>(kGsRestrictedRC, H, psi, &Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                               NOrthogonal);
}
int LanczosGroundStateRestrictedCC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::C, true>(kGsRestrictedCC, H, psi, &Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                               NOrthogonal);
}
int LanczosGroundStateRestrictedMC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  return GsBody<GsOp::M, true>(kGsRestrictedMC, H, psi, &Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                               NOrthogonal);
}
int LanczosGroundStateRestrictedCR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  // Same order as in the unrestricted wrapper, so a refused call leaves psi real.
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundStateRestrictedCR")) return 1;
  if (!GsMakeComplex(psi, "LanczosGroundStateRestrictedCR called with a real wave-function and a complex "
                          "Hamiltonian.\nTurned the wave-function complex in step 1.\nBut failed."))
    return 1;
  return LanczosGroundStateRestrictedCC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                        NOrthogonal);
}
int LanczosGroundStateRestrictedMR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundStateRestrictedMR")) return 1;
  if (!GsMakeComplex(psi, "LanczosGroundStateRestrictedMR called with a real wave-function and a mixed complex "
                          "Hamiltonian.\nTurned the wave-function complex in step 1.\nBut failed."))
    return 1;
  return LanczosGroundStateRestrictedMC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                        NOrthogonal);
}

int LanczosGroundStateRestricted(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                 double* Epsilon, double Tolerance, double ShiftMargin,
                                 WaveFunctionType* Orthogonal, unsigned NOrthogonal) {
  if (!GsArgumentsUsable(psi, Tolerance, "LanczosGroundStateRestricted")) return 1;
  // Chooses by the kinds of psi and H as the unrestricted dispatcher does, with the restriction
  // handed through to the growth step of the chosen member.
  if (psi->QComplex != 0) {
    if (H.QComplex == 0)
      return LanczosGroundStateRestrictedRC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                            NOrthogonal);
    if (H.QComplex == 1)
      return LanczosGroundStateRestrictedCC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                            NOrthogonal);
    return LanczosGroundStateRestrictedMC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                          NOrthogonal);
  }
  if (H.QComplex == 0)
    return LanczosGroundStateRestrictedRR(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                          NOrthogonal);
  // On failure the solve ends before any member has started; on success the caller's psi remains
  // complex afterwards.
  if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal in LanczosGroundState failed\n");
    return 1;
  }
  if (H.QComplex == 1)
    return LanczosGroundStateRestrictedCC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                          NOrthogonal);
  return LanczosGroundStateRestrictedMC(H, psi, Restriction, Epsilon, Tolerance, ShiftMargin, Orthogonal,
                                        NOrthogonal);
}
