// Restarted block (band) Lanczos with deflation inside one fixed determinant basis, one twin for
// real and one for complex functions, and the two entries in front of them (kind dispatch and the
// rerun with a smaller first Krylov space).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "host/parallel_work.h"
#include "host/complex16.h"
#include "host/progress.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/eigensystem/product_choice.h"
#include "solvers/eigensystem/repeatable_steps.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_ground_state_kernels.h"
#include "numeric/lapack_wrappers.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

namespace ek = eigensystem_detail;
namespace gs = korvan::lanczos_gs;
namespace ka = korvan::apply;
using korvan::lanczos::OperatorFingerprint;

constexpr double kTwoToMinus511 = 1.4916681462400413e-154;
// A released matrix (with the Krylov space) of at least this many bytes hands its pages back to the
// system.
constexpr double kReturnMemoryBytes = 64.0 * 1048576.0;

// ---- the matrix carried from one solve to the next ---------------------------------------------

// A basis of which more than this fraction is new gets a fresh matrix.
constexpr double kCarryMaxNewFraction = 0.05;

struct CarriedMatrix {
  unsigned depth = 0;
  uint64_t fingerprint = 0;
  FixedBasisMatrixType matrix;
  // A real matrix with too many distinct values to pack, kept as it was built (then matrix is
  // empty): the variance test after the solve reads it as it would the packed one.
  FixedBasisMatrixType plain;
  std::vector<uint64_t> keys;  // sort keys of the matrix's basis, slot by slot
  // The matrix is that of one class of the closed basis (a part H maps into itself), which the
  // variance test reads for states inside that class.
  bool part = false;
  uint32_t Rows() const { return matrix.N != 0 ? matrix.N : plain.N; }
  void MoveFrom(CarriedMatrix& other) {
    Release();
    fingerprint = other.fingerprint;
    matrix = std::move(other.matrix);
    plain = std::move(other.plain);
    other.plain = FixedBasisMatrixType();
    keys = std::move(other.keys);
    part = other.part;
    other.matrix = FixedBasisMatrixType();
    other.keys = std::vector<uint64_t>();
    other.fingerprint = 0;
    other.part = false;
  }
  void Release() {
    const bool large = double(FixedBasisMatrixBytes(matrix)) + double(FixedBasisMatrixBytes(plain)) >=
                       kReturnMemoryBytes;
    matrix = FixedBasisMatrixType();
    FreeFixedBasisMatrix(&plain);
    keys = std::vector<uint64_t>();
    fingerprint = 0;
    part = false;
    if (large) ReturnFreedMemory();
  }
};

thread_local CarriedMatrix carried;
// Counts the matrices a solve left in `carried`: the solve by classes tells its class's own matrix
// from one an earlier basis left (a class solved densely builds none).
thread_local uint64_t carriedSerial = 0;
// The matrix of one class set aside while the solve by classes solves the others.
thread_local CarriedMatrix carriedAside;

// ---- vector kernels on one shared basis ---------------------------------------------------------

double RealNorm(const WaveFunctionType& a) {
  const double s = ek::CompensatedSum(a, [&](uint32_t p) {
    const double* x = a.ValueRe[p];
    return [x](uint32_t s) { return x[s] * x[s]; };
  });
  return std::sqrt(s);
}

double RealDot(const WaveFunctionType& a, const WaveFunctionType& b) {
  return ek::CompensatedSum(a, [&](uint32_t p) {
    const double* x = a.ValueRe[p];
    const double* y = b.ValueRe[p];
    return [x, y](uint32_t s) { return x[s] * y[s]; };
  });
}

// <a|b> = sum conj(a) b.
Complex16 ComplexDot(const WaveFunctionType& a, const WaveFunctionType& b) {
  double re = 0.0, im = 0.0;
  ek::PlainSum2(
      a,
      [&](uint32_t p) {
        const double* ar = a.ValueRe[p];
        const double* ai = a.ValueIm[p];
        const double* br = b.ValueRe[p];
        const double* bi = b.ValueIm[p];
        return [=](uint32_t s, double& x, double& y) {
          x += ar[s] * br[s] + ai[s] * bi[s];
          y += ar[s] * bi[s] - ai[s] * br[s];
        };
      },
      &re, &im);
  return Complex16{re, im};
}

// u += g x (a subtraction is the addition of -g x).
void RealAxpy(const WaveFunctionType& u, double g, const WaveFunctionType& x) {
  ek::Update(u, [&](uint32_t p) {
    double* y = u.ValueRe[p];
    const double* v = x.ValueRe[p];
    return [=](uint32_t s) { y[s] += g * v[s]; };
  });
}

void ComplexAxpy(const WaveFunctionType& u, Complex16 g, const WaveFunctionType& x) {
  const double gr = g.re, gi = g.im;
  ek::Update(u, [&](uint32_t p) {
    double* yr = u.ValueRe[p];
    double* yi = u.ValueIm[p];
    const double* vr = x.ValueRe[p];
    const double* vi = x.ValueIm[p];
    return [=](uint32_t s) {
      const double a = vr[s], b = vi[s];
      yr[s] += gr * a - gi * b;
      yi[s] += gr * b + gi * a;
    };
  });
}

void Scale(const WaveFunctionType& u, double x) {
  ek::Update(u, [&](uint32_t p) {
    double* y = u.ValueRe[p];
    return [=](uint32_t s) { y[s] *= x; };
  });
  if (u.QComplex) {
    ek::Update(u, [&](uint32_t p) {
      double* y = u.ValueIm[p];
      return [=](uint32_t s) { y[s] *= x; };
    });
  }
}

void ExchangeCoefficients(WaveFunctionType& a, WaveFunctionType& b) {
  std::swap(a.ValueRe, b.ValueRe);
  std::swap(a.ValueIm, b.ValueIm);
}

// ---- the two twins as one algorithm ---------------------------------------------------------------

template <bool C>
struct Twin;

template <>
struct Twin<false> {
  using Scalar = double;
  static constexpr const char* kName = "BlockLanczosGroundStateConserveBasisKrylovReal";
  static constexpr const char* kTimer = "Restarted Block Lanczos Conserve Basis";
  static constexpr const char* kInitFailed = "InitCompactMatrix failed in BlockLanczosGroundStateConserveBasisKrylov";
  static double Norm(const WaveFunctionType& a) { return RealNorm(a); }
  static double Dot(const WaveFunctionType& a, const WaveFunctionType& b) { return RealDot(a, b); }
  static void Axpy(const WaveFunctionType& u, double g, const WaveFunctionType& x) { RealAxpy(u, g, x); }
  static double Conj(double x) { return x; }
  static double Real(double x) { return x; }
  static double Make(double x) { return x; }
  static double Neg(double x) { return -x; }
  static int Apply(const OperatorType* H, const WaveFunctionType* in, WaveFunctionType* out) {
    return OperatorPsiConserveBasisPreAllocatedRR(H, in, out);
  }
  static void DeflationLine(unsigned p, unsigned j, unsigned r) {
    VerbosityPrintf(0x100, "      Deflating from %i to %i at level %i in innerloop %i\n", p, p - 1, j, r);
  }
  // Hermitian eigen-decomposition of the leading K x K block (leading dimension L).
  struct Solver {
    std::vector<int> iwork;
    std::vector<double> work;
    // Work for a decomposition of size K; grown by Run when a restart's space grows (a first
    // space of a hundred functions needs a tenth of what the largest space would).
    void Reserve(unsigned K) {
      if (work.size() >= 2 * size_t(K) * K + 6 * size_t(K) + 1) return;
      iwork.resize(5 * size_t(K) + 3);
      work.resize(2 * size_t(K) * K + 6 * size_t(K) + 1);
    }
    int Run(double* T, unsigned K, unsigned L, double* w) {
      Reserve(K);
      return lapack::Dsyevd('V', 'U', int(K), T, int(L), w, work.data(), int(work.size()), iwork.data(),
                            int(iwork.size()));
    }
  };
  static constexpr const char* kSolverText = "dsyevd failed with info %i in BlockLanczosGroundStateConserveBasisKrylovReal\n";
};

template <>
struct Twin<true> {
  using Scalar = Complex16;
  static constexpr const char* kName = "BlockLanczosGroundStateConserveBasisKrylovComplex";
  static constexpr const char* kTimer = "Restarted Block Lanczos Conserve Basis Complex";
  static constexpr const char* kInitFailed =
      "InitCompactMatrix failed in BlockLanczosGroundStateConserveBasisKrylovComplex";
  static double Norm(const WaveFunctionType& a) {
    double re = 0.0, im = 0.0;
    ek::PlainSum2(
        a,
        [&](uint32_t p) {
          const double* x = a.ValueRe[p];
          const double* y = a.ValueIm[p];
          return [=](uint32_t s, double& u, double&) { u += x[s] * x[s] + y[s] * y[s]; };
        },
        &re, &im);
    return std::sqrt(re);
  }
  static Complex16 Dot(const WaveFunctionType& a, const WaveFunctionType& b) { return ComplexDot(a, b); }
  static void Axpy(const WaveFunctionType& u, Complex16 g, const WaveFunctionType& x) { ComplexAxpy(u, g, x); }
  static Complex16 Conj(Complex16 x) { return Complex16{x.re, -x.im}; }
  static double Real(Complex16 x) { return x.re; }
  static Complex16 Make(double x) { return Complex16{x, 0.0}; }
  static Complex16 Neg(Complex16 x) { return Complex16{-x.re, -x.im}; }
  static int Apply(const OperatorType* H, const WaveFunctionType* in, WaveFunctionType* out) {
    return H->QComplex == 1 ? OperatorPsiConserveBasisPreAllocatedCC(H, in, out)
                            : OperatorPsiConserveBasisPreAllocatedMC(H, in, out);
  }
  static void DeflationLine(unsigned p, unsigned j, unsigned) {
    VerbosityPrintf(0x100, "      Deflating from %i to %i at level %i\n", p, p - 1, j);
  }
  struct Solver {
    std::vector<int> iwork;
    std::vector<double> rwork;
    std::vector<Complex16> cwork;
    void Reserve(unsigned K) {
      if (rwork.size() >= 2 * size_t(K) * K + 6 * size_t(K) + 1) return;
      iwork.resize(5 * size_t(K) + 3);
      rwork.resize(2 * size_t(K) * K + 6 * size_t(K) + 1);
      cwork.resize(size_t(K) * (K + 2));
    }
    int Run(Complex16* T, unsigned K, unsigned L, double* w) {
      Reserve(K);
      return lapack::Zheevd('V', 'U', int(K), T, int(L), w, cwork.data(), int(cwork.size()), rwork.data(),
                            int(rwork.size()), iwork.data(), int(iwork.size()));
    }
  };
  static constexpr const char* kSolverText =
      "zheevd failed with info %i in BlockLanczosGroundStateConserveBasisKrylovComplex\n";
};

template <bool C>
typename Twin<C>::Scalar* TData(CompactMatrixType& T) {
  if constexpr (C) return T.ComplexData();
  else return T.RealData();
}

// The value of H's constant term (real part), adding a zero term when the block has no storage.
int EnsureConstantTerm(OperatorType* H, double* saved) {
  OperatorFixedLengthType& b0 = H->l[0];
  if (b0.NAloc == 0) {
    const int status = b0.QComplex ? ComplexOperatorAddLader(H, nullptr, 0, 0.0, 0.0)
                                   : RealOperatorAddLader(H, nullptr, 0, 0.0);
    if (status != 0) return 1;
  }
  const OperatorFixedLengthType& c = H->l[0];
  *saved = c.QComplex ? c.V[0].re : c.VRe[0];
  return 0;
}

void AddToConstantTerm(OperatorType* H, double s) {
  if (H->l[0].QComplex) ComplexOperatorAddLader(H, nullptr, 0, s, 0.0);
  else RealOperatorAddLader(H, nullptr, 0, s);
}

void SetConstantTerm(OperatorType* H, double value) {
  OperatorFixedLengthType& c = H->l[0];
  if (c.QComplex) c.V[0].re = value;
  else c.VRe[0] = value;
}

// Deterministic pseudo-random coefficients in [-1, 1) on every slot of x but the sentinel.
template <bool C>
void RandomFill(WaveFunctionType& x, uint64_t seed) {
  for (uint32_t e = 1; e <= x.N; ++e) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    WaveFunctionRe(x, e) = double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
    if constexpr (C) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      WaveFunctionIm(x, e) = double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
    }
  }
  WaveFunctionRe(x, 0) = 0.0;
  if constexpr (C) WaveFunctionIm(x, 0) = 0.0;
}

// After a complete deflation that left only K < n Ritz vectors: states K .. n-1 become random
// directions orthogonal to the states before them, and the slots of a first-size Krylov space are
// made again (those beyond n + K were released). False when no direction is left (the basis has
// fewer than n dimensions) or a slot cannot be made; the missing states then stay zero.
template <bool C>
bool RefillMissingStates(WaveFunctionType* v, unsigned n, unsigned K, unsigned nKrylovStart, unsigned restart) {
  using Tw = Twin<C>;
  bool any = false;
  uint64_t seed = 0x9E3779B97F4A7C15ull ^ (uint64_t(restart) << 32) ^ K;
  for (unsigned i = K; i < n; ++i) {
    WaveFunctionType& x = v[i];
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    RandomFill<C>(x, seed);
    const double start = Tw::Norm(x);
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned k = 0; k < i; ++k) Tw::Axpy(x, Tw::Neg(Tw::Dot(v[k], x)), v[k]);
    const double left = Tw::Norm(x);
    if (start > 0.0 && left > 1e-8 * start) {
      Scale(x, 1.0 / left);
      any = true;
    } else {
      Scale(x, 0.0);
    }
  }
  if (!any) return false;
  for (unsigned k = n + K; k < nKrylovStart + 2 * n; ++k) {
    if (v[k].ValueRe) continue;
    if (WaveFunctionInitCopyBasis(&v[k], v[0]) != 0) return false;
  }
  return true;
}

// Krylov functions that lost their orthogonality give Ritz vectors that overlap by as much: a
// candidate of an image just above the deflation level is normalised up together with the
// rounding of the image it came from (a degenerate level cut by the number of states asked, from
// a small first space: overlaps of 1e-8). The states are then made orthonormal again, in the order
// of their energies (twice, as the Gram-Schmidt of nearly dependent functions needs); states that
// are already orthonormal to rounding are left as they are.
constexpr double kRitzOverlapTolerance = 1e-12;

// The real and imaginary parts of an overlap of real (C false) or complex functions.
template <bool C, class D>
inline void DotParts(const D& d, double* re, double* im) {
  if constexpr (C) {
    *re = d.re;
    *im = d.im;
  } else {
    *re = d;
    *im = 0.0;
  }
}

template <bool C>
void OrthonormaliseRitzVectors(WaveFunctionType* v, unsigned n) {
  using Tw = Twin<C>;
  double worst = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned k = 0; k <= i; ++k) {
      double re, im;
      DotParts<C>(Tw::Dot(v[k], v[i]), &re, &im);
      if (k == i && re == 0.0) break;  // a zero state (beyond a completely deflated space)
      worst = std::max(worst, std::hypot(re - (k == i ? 1.0 : 0.0), im));
    }
  }
  if (!(worst > kRitzOverlapTolerance)) return;
  VerbosityPrintf(0x100, "  The Ritz vectors overlap by up to %.3E: made orthonormal again\n", worst);
  for (unsigned i = 0; i < n; ++i) {
    if (!(Tw::Norm(v[i]) > 0.0)) continue;
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned k = 0; k < i; ++k) Tw::Axpy(v[i], Tw::Neg(Tw::Dot(v[k], v[i])), v[k]);
    const double norm = Tw::Norm(v[i]);
    Scale(v[i], norm > 0.0 ? 1.0 / norm : 0.0);
  }
}

// The loss of orthogonality of the K Krylov functions of restart r and of the `waiting` normalised
// candidates after them (KrylovOrthogonalityProbe), when it is asked for.
template <bool C>
void MeasureOrthogonality(const WaveFunctionType* v, unsigned K, unsigned waiting, unsigned r) {
  ek::KrylovOrthogonalityProbe& probe = ek::KrylovOrthogonality();
  const bool shown = (GlobalVerbosity & 0x10000000u) != 0;
  if (!probe.measure && !shown) return;
  using Tw = Twin<C>;
  double worst = 0.0;
  for (unsigned i = 0; i < K + waiting; ++i) {
    const double ni = i < K ? 1.0 : Tw::Norm(v[i]);
    if (!(ni > 0.0)) continue;
    for (unsigned k = 0; k <= i && k < K; ++k) {
      double re, im;
      DotParts<C>(Tw::Dot(v[k], v[i]), &re, &im);
      re = re / ni - (k == i ? 1.0 : 0.0);
      worst = std::max(worst, std::hypot(re, im / ni));
    }
  }
  probe.worst = std::max(probe.worst, worst);
  ++probe.restarts;
  if (shown) VerbosityPrintf(0x10000000, "  Restart %u: largest |<v_i|v_k> - delta_ik| of the Krylov functions %.3E\n", r, worst);
}

// Ritz vectors a thick restart keeps of a Krylov space of K with p waiting candidates: about half
// of the space, but no more than 2n + kThickKeepExtra, at least the n asked and leaving room for
// new vectors; 0 (a plain restart from the n states) when there is no such room. Every vector kept
// is one more the re-orthogonalisation of each new one reads: beyond the states asked and a few
// more (they carry what the restart learnt of the low spectrum) the space is better spent on new
// directions (a large space, 45 functions on the 5.9 million determinants of a d shell with two
// bath shells: keeping 12 instead of 22 needs about as many products, a sixth fewer reads).
// Several states whose residuals stop falling keep half of the space: the levels just above the n
// asked (a degenerate level that the n split, or close ones) then converge only with their
// neighbours kept. The cap left the largest residual of a d shell with one bath shell near 3e-3
// for 50 restarts at five states through a threefold level (4,355 products; half of the space
// kept: 1,425), while three states of a Hubbard ring fall a thousandfold a restart under it and
// take more products and reads with half of the space kept (315 against 277).
constexpr unsigned kThickKeepExtra = 10;

// The least factor by which the largest squared residual of several states falls over a restart
// before the thick restarts keep half of the space (the residual by about 3).
constexpr double kStalledResidualFall = 10.0;

unsigned ThickKeep(unsigned K, unsigned n, unsigned p, bool wide) {
  if (K < 2 * n + p + 2) return 0;
  const unsigned most = wide ? (K - p) / 2 : std::min((K - p) / 2, 2 * n + kThickKeepExtra);
  const unsigned keep = std::max(n, most);
  return keep + p < K ? keep : 0;
}

// A restart ends before its last step once the residual estimates of every state asked, taken from
// the leading block of T as at a restart's end, are below the target: a restart that reaches the
// target early would otherwise spend the rest of its space on states already converged (a d shell
// with one bath shell, spin-down modes last: the first restart just missed the target, the second
// passed it after a dozen steps and ran its 89 more). The estimate is taken every few steps, fewer
// where the decomposition of the block weighs against the steps it could save (a small basis, a
// large space): at most about kEarlyEndShare of a step's work a step. A faint share of a lower state
// in the start block comes out only over many steps, while a state above it may meet the target
// long before (a start of mostly the first excited state with 1e-8 of the ground state, a first
// space of 20: the second restart's last six steps brought the ground state out): no restart ends
// early before the restarts before it took as many steps as a default first space
// (ek::KrylovEarlyEnd().afterSteps, 100).
constexpr unsigned kEarlyEndEvery = 4;
constexpr double kEarlyEndShare = 0.05;

// Steps between two estimates at a space of m functions on `rows` determinants with about
// `perRow` matrix elements a row (complex functions: four times the work of a decomposition).
unsigned EarlyEndInterval(unsigned m, double rows, double perRow, bool complexValues) {
  const double decomposition = (complexValues ? 40.0 : 10.0) * double(m) * m * m;
  const double step = rows * (2.0 * perRow + 4.0 * m) * (complexValues ? 4.0 : 1.0);
  const double steps = step > 0.0 ? decomposition / (kEarlyEndShare * step) : 1e9;
  return unsigned(std::min(1e6, std::max(double(kEarlyEndEvery), std::ceil(steps))));
}

// The largest share of a Krylov image's squared norm that its overlaps with the kept functions may
// have for their removal to wait for the next step (|g| at most 1e-4 |u|).
constexpr double kLagOverlapShare = 1e-8;

// Classical Gram-Schmidt keeps a new Krylov function orthogonal to rounding of its norm before the
// projection, not after it: where the projection takes most of the image away (a Krylov space near
// its end, a tight deflation tolerance), the overlaps left are normalised up with it, and the
// restarts that follow lose their orthogonality and blow up. Such an image is projected again while
// the overlaps just removed weigh more than what is left (Kahan's "twice is enough" test with the
// usual factor 1/sqrt(2) on the norm), at most this many times more.
constexpr unsigned kProjectAgainLimit = 3;

// Slots of the first restart: the Krylov space of NKrylovStart + n functions and n more.
unsigned KrylovFirstRestartSlots(const ConvergenceSettingsType* settings, unsigned n) { return settings->NKrylovStart + 2 * n; }

// The sorted numbering of the basis for a solve of H, with its rank where the basis is a whole space
// of kept occupations (the fixed-basis solver's analysis of the space gives it, else H and the
// basis are looked at here): the numbering and the matrix's columns come from that one rank.
int SolverSortedOrder(const OperatorType& H, const WaveFunctionType& v0, FixedBasisOrderType* order) {
  const SortedBasisRankType* rank = ChosenSortedRank(v0);
  if (rank != nullptr && SortedBasisRankOrder(*rank, v0, order) == 0) return 0;
  return FixedBasisSortedOrder(H, v0, order);
}

// Bytes the sorted numbering of a basis takes from the matrix's budget: its two tables and the
// scratch function the reordering needs.
double SortedOrderBytes(const FixedBasisOrderType& order) {
  const double slots = order.Element.empty() ? 0.0 : double(order.Element.size() - 1);
  return double(order.Element.size() + order.Position.size()) * sizeof(uint32_t) + slots * sizeof(double);
}

// The most Krylov slots the memory holds (0: no bound), never fewer than the first restart needs.
unsigned KrylovSlotCap(const WaveFunctionType& v0, unsigned n, bool C, const ConvergenceSettingsType* settings,
                       double available) {
  const unsigned cap = ek::KrylovSlotsInMemory(v0, C, available);
  return cap == 0 ? 0 : std::max(cap, KrylovFirstRestartSlots(settings, n));
}

// The budget of H's sparse matrix for a solve on v0's basis: SparseMatrixMemory, or by default half
// of what the largest Krylov space leaves of the available memory.
double KrylovMatrixBudget(const WaveFunctionType& v0, unsigned n, bool C, const ConvergenceSettingsType* settings,
                          double available, unsigned slotCap) {
  double budget = settings->SparseMatrixMemory;
  if (budget < 0.0 && available > 0.0) {
    const double full = double(settings->NKrylovMax) + 2.0 * n;
    const double most = slotCap == 0 ? full : std::min<double>(slotCap, full);
    budget = std::max(0.0, available - (most - n) * ek::FunctionBytes(v0, C)) / 2.0;
  }
  return budget;
}

// The call ends at the first restart after which every Ritz vector's residual |H y - theta y|^2 is
// at most residualTarget, or when the block deflates completely; a candidate (an image with the
// Krylov space removed) deflates when its squared norm is below residualTarget / n. The target is
// absolute: a test relative to the squared diagonal of T, as the deflation test of the start block
// has it, grows with H's constant term and with every accepted vector, and accepts Ritz vectors
// far from converged. residualTarget <= 0: the target of the basis itself (EigenstateVarianceTest
// with the spread of H measured on a random function of the basis).
template <bool C>
int BlockLanczosKrylovTwin(OperatorType* H, WaveFunctionType* v, unsigned n, ConvergenceSettingsType* settings,
                           double residualTarget = 0.0) {
  using Tw = Twin<C>;
  using S = typename Tw::Scalar;
  VerbosityPrintf(0x100, "In %s\n", Tw::kName);
  if (n == 0 || settings->NKrylovStart > settings->NKrylovMax) {
    std::printf("%s called with %u states and NKrylovStart %u > NKrylovMax %u\n", Tw::kName, n,
                settings->NKrylovStart, settings->NKrylovMax);
    std::fflush(stdout);
    return 1;
  }
  double saved = 0.0;
  if (EnsureConstantTerm(H, &saved) != 0) return 1;

  const unsigned L = settings->NKrylovMax + n;
  std::vector<double> theta;
  typename Tw::Solver solver;
  CompactMatrixType T;
  try {
    theta.resize(L);
    solver.Reserve(std::min(L, settings->NKrylovStart + n));
  } catch (const std::bad_alloc&) {
    std::printf("malloc for work failed in %s\n", Tw::kName);
    std::fflush(stdout);
    return 1;
  }
  T.Ni = L;
  T.Nj = L;
  T.QComplex = C ? 1 : 0;
  if (InitCompactMatrix(&T) != 0) {
    std::puts(Tw::kInitFailed);
    std::fflush(stdout);
    return 1;
  }
  S* t = TData<C>(T);
  // T(i, k) = <v_i|H|v_k> at Fortran position (i, k).
  auto at = [&](unsigned i, unsigned k) -> S& { return t[size_t(i) + size_t(k) * L]; };

  const bool timed = (GlobalTimeOn & 0x40) != 0;
  if (timed) BeginTiming(Tw::kTimer, &GlobalTime);
  // H on the fixed basis as a sparse matrix when it fits the budget; else term by term.
  // The Krylov space grows only inside half of the available memory; the default budget of the
  // matrix is half of what the largest Krylov space leaves (its working functions are not yet
  // touched here, so the system still counts them as available).
  const double available = AvailableMemoryBytes();
  const unsigned slotCap = KrylovSlotCap(v[0], n, C, settings, available);
  const double budget = KrylovMatrixBudget(v[0], n, C, settings, available, slotCap);
  // The matrix acts in the sorted numbering of the basis (FixedBasisSortedOrder), where its
  // products read the coefficients far more from cache; every Krylov function of this call lives in
  // that numbering, and the start functions move into it here and back at the end.
  FixedBasisMatrixType matrix;
  FixedBasisOrderType order;
  std::vector<double> reorderScratch;
  bool sparse = false;
  double orthoTime = 0.0;
  // A real matrix with few distinct values (hoppings, interactions) is kept as one word per
  // element, column and value index: a third of the memory, and of the bytes every product reads.
  FixedBasisMatrixType packed;
  // Inside a carry scope: the packed matrix of the last solve with this H, made over for this basis.
  const bool carry = !C && carried.depth > 0 && v[0].NWord <= 8;
  const uint64_t fingerprint = carry ? OperatorFingerprint(*H) : 0;
  std::vector<uint64_t> keys;
  bool carriedOver = false;
  // The matrix-free product the fixed-basis solver chose, in the ranked numbering of the basis.
  const RankedBasisType* ranked = ChosenRankedProduct(v[0]);
  if (ranked != nullptr && RankedBasisOrder(*ranked, v[0], &order) != 0) ranked = nullptr;
  if (ranked != nullptr) {
    if (carry) carried.Release();
    sparse = true;
    for (unsigned i = 0; sparse && i < n; ++i) sparse = FixedBasisReorder(&v[i], order, true, reorderScratch) == 0;
    if (!sparse) ranked = nullptr;
    else VerbosityPrintf(0x100, "  Products of H on %i determinants without a stored matrix (ranked basis)\n", v[0].N);
  } else if (const double numbering = omp_get_wtime();
             budget > 0.0 && SolverSortedOrder(*H, v[0], &order) == 0) {
    const double built = omp_get_wtime();
    const double orderBytes = SortedOrderBytes(order);
    if (carry && carried.matrix.N != 0 && carried.fingerprint == fingerprint &&
        FixedBasisSortKeys(v[0], order, &keys) == 0) {
      const double begin = omp_get_wtime();
      // The same basis (sorted numberings agree slot for slot): the carried matrix as it is.
      if (keys == carried.keys) {
        packed = std::move(carried.matrix);
        carriedOver = true;
      } else {
        carriedOver = ExtendPackedFixedBasisMatrix(carried.matrix, carried.keys, *H, v[0], order, keys,
                                                 kCarryMaxNewFraction, &packed) == 0;
      }
      // Within the budget a fresh build would be held to (it is built packed).
      if (carriedOver && double(FixedBasisMatrixBytes(packed)) > budget - orderBytes) {
        carriedOver = false;
        packed = FixedBasisMatrixType();
      }
      if (carriedOver)
        VerbosityPrintf(0x100, "  Sparse matrix of H on %i determinants made over from the last solve's in %.3f s\n",
                        v[0].N, omp_get_wtime() - begin);
    }
    if (carry) carried.Release();
    // A real matrix is built packed: its peak is the packed matrix, not its values unpacked.
    // A complex matrix is packed right after its build where its values allow (16 bytes less an
    // element for every product to read); else it stays as built.
    sparse = carriedOver || BuildFixedBasisMatrixInOrder(*H, v[0], C, budget - orderBytes, order, &matrix, !C) == 0;
    if (C && sparse && !carriedOver) PackFixedBasisMatrixValues(&matrix, FixedBasisPackOrder::DiagonalFirst);
    if (sparse && !carriedOver)
      VerbosityPrintf(0x100, "  Sparse matrix of H built in %.3f s (its numbering %.3f s)\n", omp_get_wtime() - built,
                      built - numbering);
    for (unsigned i = 0; sparse && i < n; ++i) {
      if (FixedBasisReorder(&v[i], order, true, reorderScratch) == 0) continue;
      // Only the scratch can fail, before anything moved.
      sparse = false;
    }
  }
  if (!sparse) {
    FreeFixedBasisMatrix(&matrix);
    order = FixedBasisOrderType();
    reorderScratch = std::vector<double>();
  }
  if (sparse && !carriedOver && ranked == nullptr) {
    const double bytes = FixedBasisMatrixUnpackedBytes(matrix);
    const double elements = double(matrix.NNonZero);
    if (FixedBasisMatrixPacked(matrix)) {
      packed = std::move(matrix);
      matrix = FixedBasisMatrixType();
      VerbosityPrintf(0x100, "  Sparse matrix of H on %i determinants with %.0f elements (%.1f MB, packed %.1f MB)\n",
                      v[0].N, elements, bytes / 1048576.0,
                      double(FixedBasisMatrixBytes(packed)) / 1048576.0);
    } else {
      VerbosityPrintf(0x100, "  Sparse matrix of H on %i determinants with %.0f elements (%.1f MB)\n", v[0].N,
                      elements, bytes / 1048576.0);
    }
  }
  unsigned products = 0;
  double productTime = 0.0;
  // With `dot` (real functions): <in|out> too, from the packed matrix's rows as they are made,
  // else by a sweep.
  auto apply = [&](WaveFunctionType* in, WaveFunctionType* out, double* dot = nullptr) {
    const double begin = omp_get_wtime();
    const bool fused = !C && dot != nullptr && sparse && ranked == nullptr && packed.N != 0;
    const int s = !sparse          ? Tw::Apply(H, in, out)
                  : ranked != nullptr ? RankedBasisApply(*ranked, *H, *in, out)
                  : packed.N != 0 ? FixedBasisMatrixApply(packed, *H, *in, out, fused ? dot : nullptr)
                                  : FixedBasisMatrixApply(matrix, *H, *in, out);
    if (dot != nullptr && !fused) *dot = RealDot(*in, *out);
    productTime += omp_get_wtime() - begin;
    ++products;
    return s;
  };
  const bool automatic = settings->ShiftScheme != nullptr && std::strcmp(settings->ShiftScheme, "Automatic") == 0;
  const double zero = settings->Zero;
  // The steps with one vector in the block run as repeatable loops (RepeatableKrylovSteps) when H
  // is a packed real matrix and three more functions fit beside the largest Krylov space: the
  // product's image (a), the image less the band (b), and the scaled step vector (x), which then
  // takes the place of the step vector, whose pages become the next step's x. The ring of
  // functions is released after the steps' late pieces (declared before them).
  // With six, two sets of three serve alternate steps. A step then writes nothing that the step
  // before read or wrote, and the late pieces of a loop may run during the next kSetsApart loops:
  // a thread that the system stops in a piece for a time slice of another process (milliseconds,
  // several loops) is waited for only that many loops later, not two loops later.
  constexpr unsigned kSetsApart = 5;
  WaveFunctionType setsA[2], setsB[2], setsX[2];
  ek::RepeatableKrylovSteps steps;
  bool repeatable = false;
  unsigned sets = 1;
  if constexpr (!C) {
    const auto makeSet = [&](unsigned d) {
      return WaveFunctionInitCopyBasis(&setsA[d], v[0]) == 0 && WaveFunctionInitCopyBasis(&setsB[d], v[0]) == 0 &&
             WaveFunctionInitCopyBasis(&setsX[d], v[0]) == 0;
    };
    const auto fits = [&](unsigned extra) {
      return slotCap == 0 || uint64_t(settings->NKrylovMax) + 2 * n + extra <= slotCap;
    };
    repeatable = packed.N != 0 && fits(3) && makeSet(0);
    if (repeatable && fits(6)) {
      if (makeSet(1)) {
        sets = 2;
        steps.SetApart(kSetsApart);
      } else {
        for (WaveFunctionType* f : {&setsA[1], &setsB[1], &setsX[1]}) WaveFunctionFreeValues(f);
      }
    }
  }

  unsigned K = settings->NKrylovStart + n;
  unsigned r = 0;
  bool complete = false;
  int status = 0;
  std::vector<unsigned> deflated;
  deflated.reserve(n);
  // Overlaps and coefficients of the sweeps of a step, and the functions a sweep reads: a band of
  // up to n + 1 vectors with up to n deflated ones, or every vector of a restart.
  const size_t sweepSlots = size_t(L) + 2 * size_t(n) + 2;
  std::vector<double> projRe(sweepSlots), projIm(sweepSlots), coefRe(sweepSlots), coefIm(sweepSlots);
  std::vector<double> overRe(sweepSlots), overIm(sweepSlots);
  std::vector<unsigned> listed;
  listed.reserve(sweepSlots);
  // The spread of H on this basis, from a random function in the first working slots.
  // Without two working slots the first restart's Ritz values give the spread.
  auto measureSpread = [&](bool inSlots) {
    double spread = 0.0, level = 0.0;
    if (inSlots) {
      RandomFill<C>(v[n], 0x5DEECE66Dull ^ v[0].N);
      Scale(v[n], 1.0 / Tw::Norm(v[n]));
      apply(&v[n], &v[n + 1]);
      const double e = Tw::Real(Tw::Dot(v[n], v[n + 1]));
      Tw::Axpy(v[n + 1], Tw::Neg(Tw::Make(e)), v[n]);
      spread = Tw::Norm(v[n + 1]);
      level = std::fabs(e);
    }
    residualTarget = EigenstateVarianceTest(zero, spread, level);
    VerbosityPrintf(0x100, "  Spread of H on the basis %.6E: residuals to %.3E\n", spread, std::sqrt(residualTarget));
  };
  bool measureLater = false;
  if (residualTarget <= 0.0) {
    measureLater = !(K >= 2 && v[n].ValueRe && v[n + 1].ValueRe);
    measureSpread(!measureLater);
  }

  // Thick restart: the lowest `keep` Ritz vectors of a restart stay as the first vectors of the next
  // one (T diagonal there), and the Lanczos run goes on from the waiting candidates (the parts of
  // the last images outside the Krylov space), so a restart loses nothing of what it learnt about
  // the low spectrum; only the n states asked are kept without it when there is no room.
  // origin[s]: the vector whose image the candidate in slot s is.
  std::vector<unsigned> origin(size_t(settings->NKrylovMax) + 2 * n + 1, 0);
  // made2[s]: the squared norm the candidate in slot s had when its image's projection was done (< 0:
  // not known). In a block the candidates then lose their parts along the vectors made before them
  // one by one; where that takes most of one away, it is projected again (as an image, above).
  std::vector<double> made2(origin.size(), -1.0);
  // start2[s]: the squared norm the start function in slot s came with. The start block of the
  // first restart need not be of unit functions: the search hands over its images (H + shift) psi,
  // and the shift that lifts the highest state to the top leaves the images of the states near it
  // (a degenerate level, a converged one) a thousandth or less of the others' norm. Whether one
  // depends on those before it is a question of its direction only, so what is left of it is
  // measured against its own norm: against 1 such images were dropped as dependent, and with them
  // states of the space that nothing brought back (a returned set of exact eigenstates that is
  // not the lowest).
  std::vector<double> start2(origin.size(), 1.0);
  for (unsigned i = 0; i < n; ++i) {
    const double norm = Tw::Norm(v[i]);
    start2[i] = norm * norm;
  }
  unsigned thick = 0;  // Ritz vectors carried into this restart
  unsigned carriedBlock = n;
  double shiftAdded = 0.0;
  std::vector<double> carriedTheta;
  // With one candidate (real functions): the couplings of the carried Ritz vectors y_i to it, by
  // the restart's own relation H y_i = theta_i y_i + Z(origin, i) w for the candidate w, so that
  // <y_i|H w / |w|> = Z(origin, i) |w|: carriedArrow[i] = Z(origin, i) (empty otherwise). The first
  // step of the restart subtracts them as it does the band, and one projection then removes what
  // rounding left, as after any band step.
  std::vector<double> carriedArrow;
  // The norm of the one candidate a thick restart carries (< 0: not known), from the sweep of the
  // restart's last step, for its residuals and as the first step's norm.
  double candidateNorm = -1.0;
  std::vector<S> gram;
  // A step's last projection out of the Krylov functions left to the next step (real functions,
  // one vector in the block, in place): v_(j+1) then holds its image less the band, with overlaps
  // lagG over v_0 .. v_j and norm nextNorm of what the projection leaves, and the next step makes
  // it in the sweep that takes its own image's overlaps (RunLaggedKrylovSweep). Only overlaps of
  // rounding size wait (at most kLagOverlapShare of the squared norm): the norm left is then
  // |u|^2 - |g|^2 to rounding, and the image of the made vector differs from a product with it by
  // terms of the overlaps' size times rounding.
  bool lagged = false;
  std::vector<double> lagG, lagT;
  // The last step's candidate whose overlaps candidateG with the restart's K functions wait for
  // the thick restart's pass (ek::KrylovCandidateProjection): its norm is |u|^2 - |g|^2 to
  // rounding, as a lagged step's. In-place steps only (the repeatable loops keep their sweep).
  bool candidateWaits = false;
  std::vector<double> candidateG;
  // A lagged step's diagonal entry: with t = T g (T symmetric from its upper triangle, into lagT)
  // and <u|H u> of the unmade vector u, <u|H u> = nu^2 a + 2 nu^2 g_(m-1) + g^T T g.
  // Real steps only: complex ones never lag.
  auto laggedDiagonal = [&](unsigned m, double uhu, double nu) -> double {
    if constexpr (C) {
      return 0.0;
    } else {
      lagT.assign(m, 0.0);
      double gtg = 0.0;
      for (unsigned i = 0; i < m; ++i) {
        double sum = 0.0;
        for (unsigned k = 0; k < m; ++k) sum += (i <= k ? at(i, k) : at(k, i)) * lagG[k];
        lagT[i] = sum;
        gtg += lagG[i] * sum;
      }
      return (uhu - gtg) / (nu * nu) - 2.0 * lagG[m - 1];
    }
  };
  unsigned lagSteps = 0;
  unsigned bandOnlySteps = 0;
  // Partial re-orthogonalisation (KrylovPartialOrthogonality): omJ[k] bounds |<v_j|v_k>| for
  // k < j, omJm1 the same for v_(j-1), omNext for the function a step makes. A function made with
  // its overlaps removed has them at rounding (kMadeOverlap).
  const ek::KrylovPartialOrthogonalitySettings partialSettings = ek::KrylovPartialOrthogonality();
  const bool partial = !C && v[0].N >= partialSettings.fromDeterminants;
  const bool candidateIntoRestart = !C && !repeatable && ek::KrylovCandidateProjection().intoRestart;
  constexpr double kMadeOverlap = 4.0 * 2.220446049250313e-16;
  std::vector<double> omJ, omJm1, omNext;
  std::vector<double> zeroG(partial ? sweepSlots : 0, 0.0);
  // The overlaps of the candidate w a thick restart carries with its Ritz vectors y_k = V z_k
  // (carriedCandidate[k]): w was made orthogonal to each function of V.
  std::vector<double> carriedCandidate;
  bool partialUsed = false;
  // Band steps after a thick restart measure the overlaps of their new function with the carried
  // Ritz vectors only every other step (in place, one vector in the block): a step after a measured
  // one leaves them unknown (carriedPending), and the next step takes them from v_j in the sweep
  // that takes its own image's, from the chunks of the carried vectors it reads anyway. Past the
  // level v_j is made again from them as a lagged step makes its vector (a second product), so no
  // function stays with overlaps past the level; the bounds of the other overlaps are taken again
  // with the measured ones before the step is accepted.
  bool carriedPending = false;
  // A vector made again from its carried overlaps keeps its other bounds (set before its lagged step).
  bool keepBounds = false;
  unsigned pendingMeasured = 0, pendingRemade = 0;
  std::vector<double> pendingG;
  // After step j: v_j, when `made`, has had its overlaps removed in that step (the lagged sweep);
  // the function the step made has its bounds in omNext.
  auto AdvanceEstimates = [&](unsigned j, bool made) {
    if (made) omJ.assign(j, kMadeOverlap);
    omNext.resize(j + 1, kMadeOverlap);
    std::swap(omJm1, omJ);
    std::swap(omJ, omNext);
  };
  // Overlaps of the projections again (ProjectAgain), and how many there were.
  std::vector<double> againRe(sweepSlots), againIm(sweepSlots);
  unsigned projectedAgain = 0;

  // u, the image of step j just projected out of v_0 .. v_j (the overlaps removed weighing removed2,
  // squared norm norm2 left), projected again while kProjectAgainLimit allows and the test above
  // asks; what each pass removes belongs to column j of T. Returns the squared norm left.
  auto ProjectAgain = [&](WaveFunctionType& u, unsigned j, double removed2, double norm2) {
    for (unsigned again = 0; again < kProjectAgainLimit && removed2 > norm2; ++again) {
      norm2 = ek::ProjectOut<C>(u, v, j + 1, againRe.data(), againIm.data(), true);
      removed2 = 0.0;
      for (unsigned i = 0; i <= j; ++i) {
        removed2 += againRe[i] * againRe[i] + againIm[i] * againIm[i];
        if constexpr (C) at(i, j) = Complex16{at(i, j).re + againRe[i], at(i, j).im + againIm[i]};
        else at(i, j) += againRe[i];
      }
      ++projectedAgain;
    }
    return norm2;
  };

  // One step with one vector in the block on repeatable loops: what the in-place sweeps below do
  // for scaleLater, with the same numbers. v_j (norm nu) scaled into ringX, which then takes its
  // place; its image into ringA, the band out of it into ringB, the projections (twice in the
  // first steps after a thick restart, through ringX, then holding the old v_j) into v_(j+1).
  std::vector<ek::RepeatableKrylovSteps::Table> tables;
  // The end of a real one-vector step j whose image u = v_(j+1) has the overlaps projRe[0 .. j]
  // with the Krylov functions and squared norm norm2 (before their removal): the removal left to
  // the next step when it may be (see lagG), else done here. Returns the norm it leaves. Real
  // functions only (the complex twin never leaves its projection).
  auto FinishProjection = [&](unsigned j, double norm2) {
    double g2 = 0.0, largest = 0.0;
    for (unsigned i = 0; i <= j; ++i) {
      g2 += projRe[i] * projRe[i];
      largest = std::max(largest, std::fabs(projRe[i]));
    }
    WaveFunctionType& u = v[j + 1];
    omNext.assign(j + 1, kMadeOverlap);
    if (partial && j + 1 < K && largest <= partialSettings.left * std::sqrt(norm2)) {
      // Left in the function (and out of T), as a step without re-orthogonalisation would.
      const double norm = std::sqrt(norm2);
      for (unsigned i = 0; i <= j; ++i) {
        at(i, j) -= projRe[i];
        omNext[i] = std::fabs(projRe[i]) / norm + kMadeOverlap;
      }
      partialUsed = true;
      return norm;
    }
    if (!C && j + 1 < K && g2 <= kLagOverlapShare * norm2) {
      lagged = true;
      lagG.assign(projRe.begin(), projRe.begin() + j + 1);
      return std::sqrt(norm2 - g2);
    }
    if (candidateIntoRestart && j + 1 == K && g2 <= kLagOverlapShare * norm2) {
      candidateWaits = true;
      candidateG.assign(projRe.begin(), projRe.begin() + j + 1);
      return std::sqrt(norm2 - g2);
    }
    std::fill(projIm.begin(), projIm.begin() + j + 1, 0.0);
    ek::KrylovSweep update;
    update.w = ek::FunctionList{v, nullptr};
    update.ms = j + 1;
    update.cre = projRe.data();
    update.cim = projIm.data();
    update.norm = true;
    return std::sqrt(ProjectAgain(u, j, g2, ek::RunKrylovSweep<C>(u, update, nullptr, nullptr)));
  };

  // Steps whose vector the step before left unprojected (lagG) on repeatable loops: the product
  // into a free function of the ring, then the lagged sweep (RunLaggedKrylovSweep out of place)
  // makes v_j in another and writes the image less the band into v_(j+1); v_j's old pages, and the
  // product's, go back to the ring. Such a step has two loops (product, sweep) where the others
  // have four, so the ring's functions are taken in turn (ringFree, oldest first): with six, one is
  // written again five loops after the loop that last read it, and the late pieces of a loop may
  // run during the next lagApart = 4 loops; with three, two loops after, one apart. The other
  // steps take the ring's functions by their sets, after the lagged ones' late pieces ended
  // (ringFresh). A step reads the kept functions once where the projection of its own read them
  // twice.
  std::deque<WaveFunctionType*> ringFree;
  bool ringFresh = true;
  const unsigned baseApart = sets > 1 ? kSetsApart : 1;
  const unsigned lagApart = sets > 1 ? kSetsApart - 1 : 1;
  auto SettleRing = [&]() {
    if (ringFresh) return;
    steps.Settle();
    steps.SetApart(baseApart);
    ringFresh = true;
  };
  // The ring's two functions of a step: the product's image, and the function v_j is made in.
  auto TakeRing = [&](WaveFunctionType** image, WaveFunctionType** made) {
    if (ringFresh) {
      steps.Settle();
      ringFree.clear();
      for (unsigned d = 0; d < sets; ++d)
        for (WaveFunctionType* f : {&setsA[d], &setsB[d], &setsX[d]}) ringFree.push_back(f);
      steps.SetApart(lagApart);
      ringFresh = false;
    }
    *image = ringFree.front();
    ringFree.pop_front();
    *made = ringFree.front();
    ringFree.pop_front();
  };
  // The lagged sweep of step j on the ring (v_j unmade, its image in `image`): v_j made in `made`,
  // which then takes its place, the image less the band into v_(j+1), the overlaps with the m
  // functions v[list[i]] (v_i without a list; the last one is v_(j-1), whose b is subtracted) in
  // over[0 .. m-1], <v_j|v_(j+1)> in over[m]. Returns |v_(j+1)|^2.
  auto RingSweep = [&](unsigned j, WaveFunctionType* image, WaveFunctionType* made, const unsigned* list,
                       unsigned m, const double* g, const double* t, double scale, double c, double b,
                       double* over) {
    ek::RepeatableKrylovSteps::LaggedSweep sweep;
    sweep.xin = v[j].ValueRe.get();
    sweep.xout = made->ValueRe.get();
    sweep.in = image->ValueRe.get();
    sweep.out = v[j + 1].ValueRe.get();
    for (unsigned i = 0; i < m; ++i) sweep.v.push_back(v[list != nullptr ? list[i] : i].ValueRe.get());
    sweep.g.assign(g, g + m);
    sweep.t.assign(t, t + m);
    sweep.scale = scale;
    sweep.c = c;
    sweep.b = b;
    const double norm2 = steps.RunLagged(v[0], sweep, over);
    ExchangeCoefficients(v[j], *made);
    ringFree.push_back(image);
    ringFree.push_back(made);
    return norm2;
  };
  // Whether FinishProjection(j, norm2) leaves v_(j+1) as it is: the overlaps projRe[0 .. j] left
  // in it (partial re-orthogonalisation) or to the next step.
  auto LeavesImage = [&](unsigned j, double norm2) {
    double g2 = 0.0, largest = 0.0;
    for (unsigned i = 0; i <= j; ++i) {
      g2 += projRe[i] * projRe[i];
      largest = std::max(largest, std::fabs(projRe[i]));
    }
    return j + 1 < K && ((partial && largest <= partialSettings.left * std::sqrt(norm2)) ||
                         (!C && g2 <= kLagOverlapShare * norm2));
  };
  auto RepeatableStep = [&](unsigned j, double nu, double* nextNorm) {
    if constexpr (!C) {
      SettleRing();
      const unsigned p = 1;
      WaveFunctionType& u = v[j + p];
      // The set of step j.
      WaveFunctionType& ringA = setsA[j % sets];
      WaveFunctionType& ringB = setsB[j % sets];
      WaveFunctionType& ringX = setsX[j % sets];
      origin[j + p] = j;
      const double begin = omp_get_wtime();
      steps.Product(packed, ka::ConstantTermSum(*H).re, 1.0 / nu, v[j], ringA);
      productTime += omp_get_wtime() - begin;
      ++products;
      const unsigned nd = unsigned(deflated.size());
      const unsigned band = std::min(j, p) + 1;
      ek::RepeatableKrylovSteps::Sweep first;
      first.xin = v[j].ValueRe.get();
      first.xout = ringX.ValueRe.get();
      first.scale = 1.0 / nu;
      first.in = ringA.ValueRe.get();
      first.v.push_back(ringX.ValueRe.get());
      for (const unsigned d : deflated) first.v.push_back(v[d].ValueRe.get());
      steps.Run(v[0], first, overRe.data());
      ExchangeCoefficients(v[j], ringX);
      at(j, j) = overRe[0];
      listed.clear();
      for (unsigned k = j + 1 - band; k <= j; ++k) {
        at(k, j) = at(j, k);
        listed.push_back(k);
      }
      for (unsigned i = 0; i < nd; ++i) {
        const unsigned d = deflated[i];
        listed.push_back(d);
        at(d, j) = overRe[1 + i];
        at(j, d) = overRe[1 + i];
      }
      const double orthoBegin = omp_get_wtime();
      const unsigned passes = thick > 0 && j < thick + carriedBlock ? 2 : 1;
      tables.clear();
      for (unsigned i = 0; i <= j; ++i) tables.push_back(v[i].ValueRe.get());
      ek::RepeatableKrylovSteps::Sweep sweep;
      sweep.in = ringA.ValueRe.get();
      sweep.out = ringB.ValueRe.get();
      for (const unsigned k : listed) {
        sweep.w.push_back(v[k].ValueRe.get());
        sweep.coef.push_back(at(k, j));
      }
      sweep.v = tables;
      // A single pass may leave its projection to the next step, as in the in-place steps: the
      // image less the band then becomes v_(j+1) as it is.
      const bool mayLag = passes == 1 && nd == 0 && j + 1 < K;
      sweep.norm = mayLag;
      for (unsigned pass = 0; pass < passes; ++pass) {
        // The second pass writes x, whose pages (the old v_j) this step's product read.
        if (pass > 0 && sets > 1) steps.Settle();
        const double bandNorm2 = steps.Run(v[0], sweep, projRe.data());
        for (unsigned i = 0; i <= j; ++i) at(i, j) += projRe[i];
        if (mayLag) {
          if (LeavesImage(j, bandNorm2)) {
            ExchangeCoefficients(u, ringB);
            *nextNorm = FinishProjection(j, bandNorm2);
            AdvanceEstimates(j, false);
            orthoTime += omp_get_wtime() - orthoBegin;
            return;
          }
          sweep.norm = false;
        }
        sweep.in = sweep.out;
        sweep.out = ringX.ValueRe.get();
        sweep.w = tables;
        sweep.coef.assign(projRe.begin(), projRe.begin() + j + 1);
      }
      sweep.out = u.ValueRe.get();
      sweep.v.clear();
      sweep.norm = true;
      double norm2 = steps.Run(v[0], sweep, nullptr);
      double removed2 = 0.0;
      for (unsigned i = 0; i <= j; ++i) removed2 += projRe[i] * projRe[i];
      if (removed2 > norm2) {
        // The plain sweeps below read u, which the loops' late pieces may still write.
        steps.Settle();
        std::fill(againIm.begin(), againIm.end(), 0.0);
        norm2 = ProjectAgain(u, j, removed2, norm2);
      }
      *nextNorm = std::sqrt(norm2);
      omNext.assign(j + 1, kMadeOverlap);
      AdvanceEstimates(j, false);
      orthoTime += omp_get_wtime() - orthoBegin;
    }
  };


  auto LaggedRepeatableStep = [&](unsigned j, double nu, double* nextNorm) {
    if constexpr (!C) {
      lagged = false;
      origin[j + 1] = j;
      WaveFunctionType *image = nullptr, *made = nullptr;
      TakeRing(&image, &made);
      double uhu = 0.0;
      const double begin = omp_get_wtime();
      steps.Product(packed, ka::ConstantTermSum(*H).re, 1.0, v[j], *image, &uhu);
      productTime += omp_get_wtime() - begin;
      ++products;
      const double orthoBegin = omp_get_wtime();
      const unsigned m = j;  // lagG over v_0 .. v_(j-1)
      const double a = laggedDiagonal(m, uhu, nu);
      at(j, j) = a;
      at(j - 1, j) = at(j, j - 1);
      const double norm2 = RingSweep(j, image, made, nullptr, m, lagG.data(), lagT.data(), 1.0 / nu,
                                     lagG[m - 1] + a, at(j - 1, j), projRe.data());
      for (unsigned i = 0; i <= j; ++i) at(i, j) += projRe[i];
      ++lagSteps;
      // A projection of its own runs in place, after the late pieces.
      if (!LeavesImage(j, norm2)) SettleRing();
      *nextNorm = FinishProjection(j, norm2);
      AdvanceEstimates(j, true);
      orthoTime += omp_get_wtime() - orthoBegin;
    }
  };

  // The largest squared residual |H y_i - theta_i y_i|^2 of the n lowest Ritz vectors of a space of
  // m functions, H y_i - theta_i y_i = sum_q Z(origin_q, i) w_q over its p waiting candidates w_q in
  // v[m .. m + p - 1] (T holds every coupling inside the space), with Z(k, i) at z[k + i ld]; one
  // candidate of known norm (norm >= 0) is not read.
  auto LargestResidual = [&](unsigned m, unsigned p, const S* z, size_t ld, double norm) {
    gram.assign(size_t(p) * p, Tw::Make(0.0));
    if (p == 1 && norm >= 0.0) {
      gram[0] = Tw::Make(norm * norm);
    } else {
      for (unsigned a = 0; a < p; ++a)
        for (unsigned b = a; b < p; ++b) {
          gram[size_t(a) * p + b] = Tw::Dot(v[m + a], v[m + b]);
          gram[size_t(b) * p + a] = Tw::Conj(gram[size_t(a) * p + b]);
        }
    }
    double worst = 0.0;
    for (unsigned i = 0; i < n; ++i) {
      double r2 = 0.0;
      for (unsigned a = 0; a < p; ++a)
        for (unsigned b = 0; b < p; ++b) {
          const S ca = z[origin[m + a] + i * ld], cb = z[origin[m + b] + i * ld];
          const S g = gram[size_t(a) * p + b];
          if constexpr (C) {
            // conj(ca) g cb
            const double gr = g.re * cb.re - g.im * cb.im, gi = g.re * cb.im + g.im * cb.re;
            r2 += ca.re * gr + ca.im * gi;
          } else {
            r2 += ca * g * cb;
          }
        }
      worst = std::max(worst, r2);
    }
    return worst;
  };
  // Ending a restart early (kEarlyEndEvery): the leading block of T and its eigenvalues, the
  // elements a product reads a row, the restart's own K while a shorter one ends (fullK, 0: none),
  // and whether early ends are still taken (not after one whose states missed the target).
  std::vector<S> early;
  std::vector<double> earlyTheta;
  double perRow = packed.N != 0   ? double(packed.NNonZero) / packed.N
                  : matrix.N != 0 ? double(matrix.NNonZero) / matrix.N
                                  : 32.0;
  if (!sparse) perRow *= 4.0;
  unsigned fullK = 0;
  bool earlyEnds = ek::KrylovEarlyEnd().on;
  const double estimateFactor = ek::KrylovEarlyEnd().estimateFactor;
  const unsigned earlyAfterSteps = ek::KrylovEarlyEnd().afterSteps;
  // Steps of the restarts before this one.
  unsigned stepsBefore = 0;
  unsigned earlyEndCount = 0;

  // Exhausted memory inside a restart ends the call like a failed decomposition: the constant term
  // of H is restored below and v[0 .. n-1] keep the last start block.
  try {
  const korvan::progress::Scope restarts("restart");
  // The largest squared residual of the restart before (< 0: none yet), and whether the thick
  // restarts keep half of the space (ThickKeep).
  double lastWorst = -1.0;
  bool wideKeep = false;
  while (true) {
    ++r;
    korvan::progress::Step(r);
    const korvan::progress::Scope levels("level");
    korvan::progress::Basis(v[0].N);
    unsigned p = thick > 0 ? carriedBlock : n;
    // A first space of one function (one state, NKrylovStart 0) has a single Ritz value and leaves
    // the target at its floor; the space grown after it is measured before its candidates are
    // tested: against the floor the rounding left of an image in an invariant space (an exact
    // start function, a start inside a small symmetry sector) was normalised into Krylov
    // functions, whose lost orthogonality gave Ritz values below the spectrum and a returned state
    // that is no eigenstate.
    if (measureLater && K >= 2 && thick == 0 && v[n].ValueRe && v[n + 1].ValueRe) {
      measureLater = false;
      steps.Settle();
      measureSpread(true);
    }
    deflated.clear();
    std::fill(made2.begin(), made2.end(), -1.0);
    // The restart reads the leading K x K block, in the first K columns.
    std::fill_n(T.data.begin(), std::min(T.data.size(), size_t(K) * L * (C ? 2 : 1)), 0.0);
    for (unsigned i = 0; i < thick; ++i) at(i, i) = Tw::Make(carriedTheta[i]);
    unsigned nextEstimate = 0;
    bool endedEarly = false;
    // The norm of v_j when a sweep of step j - 1 left it (< 0: not known): with one vector in the
    // block v_j is that step's image after its last sweep, with more the next vector of the block
    // after its subtraction of v_(j-1).
    double nextNorm = thick > 0 && carriedBlock == 1 ? candidateNorm : -1.0;
    candidateNorm = -1.0;
    // The carried functions and the candidate: orthonormal to rounding (the candidate against each
    // function of the last restart, so against y_k = V z_k to rounding times |z_k|).
    omJ.assign(thick, kMadeOverlap);
    if (partial && carriedCandidate.size() == thick) omJ = carriedCandidate;
    carriedPending = false;
    omJm1.assign(thick > 0 ? thick - 1 : 0, kMadeOverlap);
    for (unsigned j = thick; j < K; ++j) {
      korvan::progress::Step(j + 1, K);
      if (thick > 0 ? j == thick : j == n + 1)
        VerbosityPrintf(0x2, "  Restart loop %i with a Krylov basis of %i and a full basis of %i\n", r, K, v[0].N);
      double nu = nextNorm >= 0.0 ? nextNorm : Tw::Norm(v[j]);
      nextNorm = -1.0;
      // A candidate of a block that the subtractions of the vectors made after it took most of: it
      // is projected out of v_0 .. v_(j-1) again before it is tested or normalised. What that
      // removes is rounding of the norm it was made with, far below T's elements: T goes without.
      auto reproject = [&]() {
        if (p < 2 || j == 0 || !(made2[j] > 0.0) || !(nu * nu < 0.5 * made2[j])) return;
        steps.Settle();
        double left2 = nu * nu;
        for (unsigned again = 0; again < kProjectAgainLimit; ++again) {
          left2 = ek::ProjectOut<C>(v[j], v, j, againRe.data(), againIm.data(), true);
          double removed2 = 0.0;
          for (unsigned i = 0; i < j; ++i) removed2 += againRe[i] * againRe[i] + againIm[i] * againIm[i];
          ++projectedAgain;
          if (!(removed2 > left2)) break;
        }
        nu = std::sqrt(left2);
        made2[j] = left2;
      };
      reproject();
      // Start vectors (j < p) deflate by a relative test (a dependent start function); an image
      // only when it is below the absolute target. The start vectors are unit functions, so what
      // is left of one outside those before it is measured against 1: against the diagonal of T
      // (the energies) the test would grow with H's constant term and drop independent start
      // functions of an H with a large constant.
      auto deflate = [&]() {
        if (j < p && thick == 0) {
          // Later restarts start from unit Ritz vectors.
          const double own2 = r == 1 ? start2[j] : 1.0;
          if (!(nu * nu < std::fabs(zero) * own2) && nu > 0.0) return false;
          // Below the number of states asked only a start vector that is nothing at all.
          return r == 1 || nu < kTwoToMinus511;
        }
        // The target of an H that is zero on the basis is the smallest normal double, and a
        // share of it flushes to zero: a zero image must still deflate, not be normalised to NaN.
        return nu * nu < std::max(residualTarget / n, std::numeric_limits<double>::min());
      };
      while (deflate()) {
        // The functions move: no late piece may still use them. A vector left to be made is
        // dropped with its image.
        steps.Settle();
        lagged = false;
        carriedPending = false;
        Tw::DeflationLine(p, j, r);
        if (j >= p + thick) deflated.push_back(j - p);
        --p;
        if (p == 0) {
          complete = true;
          for (unsigned k = n + j; k < n + K; ++k) WaveFunctionFreeValues(&v[k]);
          K = j;
          break;
        }
        for (unsigned k = j; k < j + p; ++k) {
          ExchangeCoefficients(v[k], v[k + 1]);
          std::swap(origin[k], origin[k + 1]);
          std::swap(made2[k], made2[k + 1]);
          std::swap(start2[k], start2[k + 1]);
        }
        nu = Tw::Norm(v[j]);
        reproject();
      }
      if (complete) break;
      // The space v_0 .. v_(j-1) with its candidates v_j .. v_(j+p-1) is that of a restart of j
      // functions at its end: its residual estimates, as there; below the target the restart ends
      // here (the waiting projections and measurements of the candidates with it, as they are
      // dropped with them).
      if (earlyEnds && stepsBefore >= earlyAfterSteps && !measureLater && j >= n && j >= thick + p + kEarlyEndEvery && j + n <= K &&
          j + 2 <= K && j >= nextEstimate) {
        nextEstimate = j + EarlyEndInterval(j, double(v[0].N), perRow, C);
        early.resize(size_t(j) * j);
        earlyTheta.resize(j);
        for (unsigned k = 0; k < j; ++k)
          for (unsigned i = 0; i <= k; ++i) early[i + size_t(k) * j] = at(i, k);
        if (p > 1) steps.Settle();
        if (solver.Run(early.data(), j, j, earlyTheta.data()) == 0) {
          const double worst = estimateFactor * LargestResidual(j, p, early.data(), j, p == 1 ? nu : -1.0);
          if (worst <= residualTarget) {
            steps.Settle();
            VerbosityPrintf(0x100, "  Residual estimates to %.3E after %u of %u functions: the restart ends there\n",
                            std::sqrt(std::max(worst, 0.0)), j, K);
            lagged = false;
            carriedPending = false;
            keepBounds = false;
            nextNorm = p == 1 ? nu : -1.0;
            fullK = K;
            K = j;
            endedEarly = true;
            ++earlyEndCount;
            break;
          }
        }
      }
      // The couplings of the first candidates after a thick restart to the carried Ritz vectors
      // are not band elements: the projection below finds them.
      if (j >= p + thick) at(j, j - p) = Tw::Make(nu);
      // With one vector in the block nothing reads v_j before the product, and H is linear: the
      // scale waits for the sweep after the product, which scales v_j and its image together.
      const bool scaleLater = p == 1;
      const bool bandStep = partial && !lagged && scaleLater && j >= thick + 1 && j + 1 < K && deflated.empty() &&
                            omJ.size() == j && omJm1.size() == j - 1;
      if constexpr (!C) {
        if (repeatable && scaleLater && !bandStep) {
          if (lagged) LaggedRepeatableStep(j, nu, &nextNorm);
          else RepeatableStep(j, nu, &nextNorm);
          continue;
        }
      }
      // The band step on repeatable loops (the product and its sweep on the ring) goes on with them.
      if (!(repeatable && bandStep)) steps.Settle();
      if constexpr (!C) {
        if (bandStep) {
          // A step that reads the band only: v_j scaled, its image less alpha v_j and beta v_(j-1);
          // the overlaps with the older functions stay, bounded by the recurrence of the Lanczos
          // relation (|<v_(j+1)|v_k>| beta_j <= sum_i |T_ik| |<v_j|v_i>| + |T_kk - alpha_j| |<v_j|v_k>|
          // + beta_(j-1) |<v_(j-1)|v_k>| + rounding), and measured once the bound passes the level.
          WaveFunctionType& u = v[j + 1];
          double uhu = 0.0;
          // On repeatable loops: the product into the ring's image, v_j made in the ring's other
          // function (RingSweep).
          WaveFunctionType *image = nullptr, *made = nullptr;
          if (repeatable) {
            TakeRing(&image, &made);
            const double begin = omp_get_wtime();
            steps.Product(packed, ka::ConstantTermSum(*H).re, 1.0, v[j], *image, &uhu);
            productTime += omp_get_wtime() - begin;
            ++products;
          } else {
            apply(&v[j], &u, &uhu);
          }
          origin[j + 1] = j;
          const double orthoBegin = omp_get_wtime();
          const double alpha = uhu / (nu * nu);
          at(j, j) = alpha;
          at(j - 1, j) = at(j, j - 1);
          const double bPrev = at(j - 1, j);
          // The bound times beta_j, for k <= j - 2 in omNext; the overlaps with v_(j-1) and v_j
          // the band's sweep measures.
          const double rounding = kMadeOverlap * (std::fabs(alpha) + 2.0 * bPrev);
          auto bound = [&]() {
            omNext.assign(j + 1, kMadeOverlap);
            double largest = 0.0;
            for (unsigned k = 0; k + 2 <= j; ++k) {
              // Both triangles of T: the relation of column k holds with the lower one, the
              // decomposition reads the upper one. What the relation of v_k misses: rounding of its
              // step, within |H v_k| (the column's sum). The carried Ritz vectors' overlaps are
              // measured below; their bounds only feed the others'.
              double sum = std::fabs(at(k, k) - alpha) * omJ[k] + bPrev * omJm1[k] + rounding;
              double column = std::fabs(at(k, k));
              for (unsigned i = 0; i < j; ++i)
                if (i != k) {
                  const double tik = std::max(std::fabs(at(i, k)), std::fabs(at(k, i)));
                  sum += tik * omJ[i];
                  column += tik;
                }
              sum += kMadeOverlap * column;
              omNext[k] = sum;
              if (k >= thick) largest = std::max(largest, sum);
            }
            return largest;
          };
          // v_j's overlaps with the carried vectors (carriedPending): unknown until this step's sweep
          // measures them, they count as nothing in the bound that decides whether to try the band;
          // the bound is taken again with them before the step is accepted.
          const bool pendingHere = carriedPending;
          carriedPending = false;
          if (pendingHere) std::fill(omJ.begin(), omJ.begin() + thick, 0.0);
          // A step after a measured one leaves its function's carried overlaps to the next step,
          // which must then be a band step (the last step of a restart is not).
          const bool trust = partialSettings.carriedLate && !repeatable && thick > 0 && !pendingHere && j + 2 < K;
          double scaled = bound();
          double norm2 = 0.0;
          bool measured = false;
          bool remake = false;
          pendingG.assign(thick, 0.0);
          // After the sweep that measured v_j's carried overlaps: past the level v_j is made again,
          // else their bounds are the measured ones.
          auto judgePending = [&]() {
            double largest = 0.0;
            for (unsigned k = 0; k < thick; ++k) largest = std::max(largest, std::fabs(pendingG[k]));
            ++pendingMeasured;
            __atomic_fetch_add(&ek::KrylovOrthogonality().carriedLate, 1u, __ATOMIC_RELAXED);
            const double late =
                partialSettings.carriedLateLevel > 0.0 ? partialSettings.carriedLateLevel : partialSettings.level;
            if (!(largest <= late)) return true;
            for (unsigned k = 0; k < thick; ++k) omJ[k] = std::fabs(pendingG[k]) + kMadeOverlap;
            return false;
          };
          // beta_(j-1) stands in for beta_j until the sweep gives it: a bound well past the level
          // takes the step with every function at once.
          if (scaled <= partialSettings.level * bPrev) {
            // local: the overlaps with the carried Ritz vectors, then v_(j-1) and v_j.
            double* local = overRe.data();
            if (repeatable) {
              // The carried Ritz vectors and v_(j-1), measured as above: the lagged sweep with
              // nothing left to it.
              listed.clear();
              for (unsigned k = 0; k < thick; ++k) listed.push_back(k);
              listed.push_back(j - 1);
              norm2 = RingSweep(j, image, made, listed.data(), thick + 1, zeroG.data(), zeroG.data(), 1.0 / nu,
                                alpha, bPrev, local);
              image = made = nullptr;
              local += thick;
            } else if (thick == 0 || trust) {
              norm2 = ek::RunLaggedKrylovSweep(v[j], u, v + (j - 1), 1, zeroG.data(), zeroG.data(), 1.0 / nu, alpha,
                                               bPrev, local);
            } else {
              // A carried y_k misses H y_k = theta_k y_k + s_k w by rounding and by what the overlaps
              // of its restart's functions (at the level) make of the relation: the decomposition
              // reads T's upper triangle, while each column's relation holds with the lower one
              // (measured overlaps a step removes go into its column only). That miss, mostly
              // outside the kept vectors, enters every later function's overlap with y_k and grows
              // with |theta_k - alpha_j| / beta_j at each step; a bound on it (the misses add up
              // restart by restart) passes the level after a few restarts, a bound that took it for
              // rounding let short restarts grow overlaps a hundred times past it. The overlaps
              // with the carried vectors are measured with the band's instead.
              listed.clear();
              for (unsigned k = 0; k < thick; ++k) listed.push_back(k);
              listed.push_back(j - 1);
              listed.push_back(j);
              coefRe[0] = bPrev;
              coefRe[1] = alpha;
              ek::KrylovSweep band;
              band.x = &v[j];
              band.scale = 1.0 / nu;
              band.w = ek::FunctionList{v, listed.data() + thick};
              band.ms = 2;
              band.cre = coefRe.data();
              band.v = ek::FunctionList{v, listed.data()};
              band.mo = thick + 2;
              band.norm = true;
              if (pendingHere) {
                band.xv = ek::FunctionList{v, listed.data()};
                band.mx = thick;
              }
              norm2 = ek::RunKrylovSweep<C>(u, band, local, projIm.data(), pendingG.data());
              local += thick;
            }
            remake = pendingHere && judgePending();
            if (pendingHere && !remake) scaled = bound();
            const double beta = std::sqrt(norm2);
            double carried = 0.0;
            for (unsigned k = 0; k < thick && !trust; ++k) carried = std::max(carried, std::fabs(overRe[k]));
            if (!remake && beta > 0.0 && scaled <= partialSettings.level * beta &&
                std::max({std::fabs(local[0]), std::fabs(local[1]), carried}) <= partialSettings.level * beta) {
              for (unsigned k = 0; k + 2 <= j; ++k) omNext[k] /= beta;
              // Left unknown (0) by a step that trusts them to the next one.
              for (unsigned k = 0; k < thick; ++k) omNext[k] = trust ? 0.0 : std::fabs(overRe[k]) / beta + kMadeOverlap;
              carriedPending = trust;
              omNext[j - 1] = std::fabs(local[0]) / beta + kMadeOverlap;
              omNext[j] = std::fabs(local[1]) / beta + kMadeOverlap;
              partialUsed = true;
              __atomic_fetch_add(&ek::KrylovOrthogonality().bandOnly, 1u, __ATOMIC_RELAXED);
              ++bandOnlySteps;
              nextNorm = beta;
              AdvanceEstimates(j, false);
              orthoTime += omp_get_wtime() - orthoBegin;
              continue;
            }
            if (!remake) {
              // The bound passed the level after all: the overlaps measured in a sweep of their own.
              ek::KrylovSweep measure;
              measure.v = ek::FunctionList{v, nullptr};
              measure.mo = j + 1;
              ek::RunKrylovSweep<C>(u, measure, projRe.data(), projIm.data());
              measured = true;
            }
          }
          if (!measured && !remake && repeatable) {
            norm2 = RingSweep(j, image, made, nullptr, j, zeroG.data(), zeroG.data(), 1.0 / nu, alpha, bPrev,
                              projRe.data());
          } else if (!measured && !remake && pendingHere) {
            // Every function read, v_j's carried overlaps taken with them: the band out of the image
            // and the image's overlaps, as the lagged sweep below takes them.
            listed.assign({j - 1, j});
            coefRe[0] = bPrev;
            coefRe[1] = alpha;
            ek::KrylovSweep all;
            all.x = &v[j];
            all.scale = 1.0 / nu;
            all.w = ek::FunctionList{v, listed.data()};
            all.ms = 2;
            all.cre = coefRe.data();
            all.v = ek::FunctionList{v, nullptr};
            all.mo = j + 1;
            all.norm = true;
            all.xv = ek::FunctionList{v, nullptr};
            all.mx = thick;
            norm2 = ek::RunKrylovSweep<C>(u, all, projRe.data(), projIm.data(), pendingG.data());
            remake = judgePending();
          } else if (!measured && !remake) {
            norm2 = ek::RunLaggedKrylovSweep(v[j], u, v, j, zeroG.data(), zeroG.data(), 1.0 / nu, alpha, bPrev,
                                             projRe.data());
          }
          if (!remake) {
            // Removed, or left as after any step (FinishProjection).
            for (unsigned i = 0; i <= j; ++i) at(i, j) += projRe[i];
            if (repeatable && !LeavesImage(j, norm2)) SettleRing();
            nextNorm = FinishProjection(j, norm2);
            AdvanceEstimates(j, false);
            orthoTime += omp_get_wtime() - orthoBegin;
            continue;
          }
          // v_j (now of unit norm) made again as the vector of a lagged step: x = c x' + sum_k g_k y_k
          // puts nu_j g_k into the relation of v_(j-1) and leaves nu_j c as its coupling to x'; the
          // product with x is taken again. Its other overlaps stay as they were (their bounds
          // grow by what the carried vectors' overlaps with the older functions, at most the
          // level, bring).
          double g2 = 0.0, g1 = 0.0;
          for (unsigned k = 0; k < thick; ++k) {
            g2 += pendingG[k] * pendingG[k];
            g1 += std::fabs(pendingG[k]);
          }
          const double c = std::sqrt(std::max(0.0, 1.0 - g2));
          lagG.assign(j, 0.0);
          for (unsigned k = 0; k < thick; ++k) {
            lagG[k] = pendingG[k];
            at(k, j - 1) += bPrev * pendingG[k];
          }
          at(j, j - 1) = bPrev * c;
          for (unsigned i = 0; i < j; ++i)
            omJ[i] = i < thick ? kMadeOverlap : (omJ[i] + g1 * partialSettings.level) / c + kMadeOverlap;
          nu = c;
          lagged = true;
          keepBounds = true;
          ++pendingRemade;
          __atomic_fetch_add(&ek::KrylovOrthogonality().carriedRemade, 1u, __ATOMIC_RELAXED);
          orthoTime += omp_get_wtime() - orthoBegin;
        }
        if (lagged) {
          // v_j is still the last step's image less the band: its product, then one sweep that
          // makes v_j and the band-free image of it (see lagG).
          lagged = false;
          WaveFunctionType& u = v[j + 1];
          double uhu = 0.0;
          apply(&v[j], &u, &uhu);
          origin[j + 1] = j;
          const double orthoBegin = omp_get_wtime();
          const unsigned m = j;  // lagG over v_0 .. v_(j-1)
          const double a = laggedDiagonal(m, uhu, nu);
          at(j, j) = a;
          at(j - 1, j) = at(j, j - 1);
          const double norm2 = ek::RunLaggedKrylovSweep(v[j], u, v, m, lagG.data(), lagT.data(), 1.0 / nu,
                                                        lagG[m - 1] + a, at(j - 1, j), projRe.data());
          for (unsigned i = 0; i <= j; ++i) at(i, j) += projRe[i];
          ++lagSteps;
          nextNorm = FinishProjection(j, norm2);
          AdvanceEstimates(j, !keepBounds);
          keepBounds = false;
          orthoTime += omp_get_wtime() - orthoBegin;
          continue;
        }
      }
      if constexpr (!C) {
        if (scaleLater && j == thick && thick > 0 && deflated.empty() && carriedArrow.size() == thick) {
          // The first step of a thick restart with one candidate: <v_j|H v_j> comes with the
          // product, so one sweep scales v_j and its image, takes the couplings to the carried
          // Ritz vectors (carriedArrow) and alpha out of the image and measures what rounding left.
          WaveFunctionType& u = v[j + 1];
          double vhv = 0.0;
          apply(&v[j], &u, &vhv);
          origin[j + 1] = j;
          const double orthoBegin = omp_get_wtime();
          listed.clear();
          for (unsigned k = 0; k < thick; ++k) {
            at(k, j) = carriedArrow[k] * nu;
            at(j, k) = at(k, j);
            listed.push_back(k);
            coefRe[k] = at(k, j);
          }
          at(j, j) = vhv / (nu * nu);
          listed.push_back(j);
          coefRe[thick] = at(j, j);
          ek::KrylovSweep sweep;
          sweep.x = &v[j];
          sweep.scale = 1.0 / nu;
          sweep.w = ek::FunctionList{v, listed.data()};
          sweep.ms = thick + 1;
          sweep.cre = coefRe.data();
          sweep.v = ek::FunctionList{v, nullptr};
          sweep.mo = j + 1;
          sweep.norm = true;
          const double norm2 = ek::RunKrylovSweep<C>(u, sweep, projRe.data(), projIm.data());
          for (unsigned i = 0; i <= j; ++i) at(i, j) += projRe[i];
          nextNorm = FinishProjection(j, norm2);
          AdvanceEstimates(j, false);
          orthoTime += omp_get_wtime() - orthoBegin;
          continue;
        }
      }
      if (!scaleLater) {
        // The rest of the block out of the normalised v_j: its overlaps in the scaling sweep, the
        // subtractions in one more, which leaves the norm of v_(j+1) for the next step.
        listed.clear();
        for (unsigned k = j + 1; k < j + p; ++k) listed.push_back(k);
        ek::KrylovSweep block;
        block.x = &v[j];
        block.scale = 1.0 / nu;
        block.v = ek::FunctionList{v, listed.data()};
        block.mo = p - 1;
        ek::RunKrylovSweep<C>(v[j], block, overRe.data(), overIm.data());
        for (unsigned i = 0; i + 1 < p; ++i) {
          // <v_j|v_k> is the conjugate of the overlap <v_k|v_j> the sweep gives.
          S g;
          if constexpr (C) g = Complex16{overRe[i], -overIm[i]};
          else g = overRe[i];
          if (j + 1 + i >= p + thick) at(j, j + 1 + i - p) = g;
          coefRe[i] = overRe[i];
          coefIm[i] = -overIm[i];
        }
        nextNorm = std::sqrt(
            ek::SubtractFromEachThenNorm<C>(v[j], ek::FunctionList{v, listed.data()}, p - 1, coefRe.data(), coefIm.data()));
      }
      WaveFunctionType& u = v[j + p];
      apply(&v[j], &u);
      origin[j + p] = j;
      // <v_j|u> and the overlaps with the deflated vectors in one sweep: the deflated ones are
      // orthogonal to the band, so they do not change (beyond rounding) with its subtraction.
      const unsigned nd = unsigned(deflated.size());
      const unsigned band = std::min(j, p) + 1;
      listed.assign(1, j);
      listed.insert(listed.end(), deflated.begin(), deflated.end());
      ek::KrylovSweep first;
      if (scaleLater) {
        first.x = &v[j];
        first.scale = 1.0 / nu;
      }
      first.v = ek::FunctionList{v, listed.data()};
      first.mo = 1 + nd;
      ek::RunKrylovSweep<C>(u, first, overRe.data(), overIm.data());
      if constexpr (C) at(j, j) = Complex16{overRe[0], 0.0};
      else at(j, j) = overRe[0];
      // The band and the deflated vectors out of u in one sweep, which also takes the overlaps of
      // the result with every Krylov vector of this restart for the re-orthogonalisation.
      listed.clear();
      for (unsigned k = j + 1 - band; k <= j; ++k) {
        at(k, j) = Tw::Conj(at(j, k));
        listed.push_back(k);
      }
      const unsigned banded = unsigned(listed.size());
      for (unsigned i = 0; i < nd; ++i) {
        const unsigned d = deflated[i];
        listed.push_back(d);
        S g;
        if constexpr (C) g = Complex16{overRe[1 + i], overIm[1 + i]};
        else g = overRe[1 + i];
        at(d, j) = g;
        at(j, d) = Tw::Conj(g);
      }
      for (unsigned i = 0; i < banded + nd; ++i) {
        const S g = at(listed[i], j);
        if constexpr (C) {
          coefRe[i] = g.re;
          coefIm[i] = g.im;
        } else {
          coefRe[i] = g;
          coefIm[i] = 0.0;
        }
      }
      // Full re-orthogonalisation against every Krylov vector of this restart; what it removes
      // belongs to T (rounding after the band step, the couplings to the carried Ritz vectors
      // after a thick restart: there twice, as those are large). Each pass's overlaps come with
      // the sweep before; the last update gives the norm of the result.
      const double orthoBegin = omp_get_wtime();
      const unsigned passes = thick > 0 && j < thick + carriedBlock ? 2 : 1;
      // A single pass of a real one-vector step may leave its projection to the next step (the
      // last step's to the thick restart).
      const bool mayLag = !C && passes == 1 && p == 1 && nd == 0 && !repeatable && (j + 1 < K || candidateIntoRestart);
      ek::KrylovSweep sweep;
      sweep.w = ek::FunctionList{v, listed.data()};
      sweep.ms = banded + nd;
      sweep.cre = coefRe.data();
      sweep.cim = coefIm.data();
      sweep.v = ek::FunctionList{v, nullptr};
      sweep.mo = j + 1;
      sweep.norm = mayLag;
      if (mayLag) {
        const double norm2 = ek::RunKrylovSweep<C>(u, sweep, projRe.data(), projIm.data());
        for (unsigned i = 0; i <= j; ++i) at(i, j) += Tw::Make(projRe[i]);
        at(j, j) = Tw::Make(Tw::Real(at(j, j)));
        nextNorm = FinishProjection(j, norm2);
        AdvanceEstimates(j, false);
        orthoTime += omp_get_wtime() - orthoBegin;
        continue;
      }
      for (unsigned pass = 0; pass < passes; ++pass) {
        ek::RunKrylovSweep<C>(u, sweep, projRe.data(), projIm.data());
        for (unsigned i = 0; i <= j; ++i) {
          if constexpr (C) at(i, j) = Complex16{at(i, j).re + projRe[i], at(i, j).im + projIm[i]};
          else at(i, j) += projRe[i];
        }
        std::swap(projRe, coefRe);
        std::swap(projIm, coefIm);
        sweep.w = ek::FunctionList{v, nullptr};
        sweep.ms = j + 1;
        sweep.cre = coefRe.data();
        sweep.cim = coefIm.data();
      }
      sweep.mo = 0;
      sweep.norm = true;
      double removed2 = 0.0;
      for (unsigned i = 0; i <= j; ++i) removed2 += coefRe[i] * coefRe[i] + coefIm[i] * coefIm[i];
      const double norm2 = ProjectAgain(u, j, removed2, ek::RunKrylovSweep<C>(u, sweep, nullptr, nullptr));
      made2[j + p] = norm2;
      if (p == 1) nextNorm = std::sqrt(norm2);
      at(j, j) = Tw::Make(Tw::Real(at(j, j)));
      omNext.assign(j + 1, kMadeOverlap);
      AdvanceEstimates(j, false);
      orthoTime += omp_get_wtime() - orthoBegin;
    }

    steps.Settle();
    // A candidate whose projection waits is measured as a carried function of the next restart.
    stepsBefore += K - std::min(K, thick);
    MeasureOrthogonality<C>(v, K, complete || candidateWaits || endedEarly ? 0 : p, r);
    int info = 0;
    try {
      info = solver.Run(t, K, L, theta.data());
    } catch (const std::bad_alloc&) {
      // The work grows with the space; the first block was reserved before the first step.
      std::printf("malloc for work failed in %s\n", Tw::kName);
      std::fflush(stdout);
      status = 1;
      break;
    }
    if (info != 0) {
      std::printf("\n\n\nWARNING\n");
      std::printf(Tw::kSolverText, info);
      std::printf("The restarted block Lanczos stops here\n\n");
      std::fflush(stdout);
      // The start block of this restart is orthonormalised and stays in v[0 .. n-1].
      status = 1;
      break;
    }
    VerbosityPrintf(0x100, "  The eigen-values of the current lowest %i states are:\n", n);
    for (unsigned i = 0; i < n && i < K; ++i) VerbosityPrintf(0x100, "    Eigenvalue %3i = %22.15E\n", i, theta[i]);
    if (K >= 1 && K - 1 > n) {
      VerbosityPrintf(0x100, "    Eigenvalue ...\n");
      VerbosityPrintf(0x100, "    Eigenvalue %3i = %22.15E\n", K - 1, theta[K - 1]);
    }
    std::fflush(stdout);
    if (measureLater && K >= 2) {
      measureLater = false;
      residualTarget = EigenstateVarianceTest(zero, theta[K - 1] - theta[0],
                                              std::max(std::fabs(theta[0]), std::fabs(theta[K - 1])));
    }
    // Residuals of the n lowest Ritz vectors, H y_i - theta_i y_i = sum_q Z(origin_q, i) w_q over
    // the waiting candidates w_q (T holds every coupling inside the space): the call ends when
    // all are below the target.
    if (!complete && K >= n) {
      // One candidate: its squared norm from the sweep of the last step, which made it.
      if (p == 1 && nextNorm >= 0.0) candidateNorm = nextNorm;
      const double worst = (endedEarly ? estimateFactor : 1.0) * LargestResidual(K, p, t, L, p == 1 ? nextNorm : -1.0);
      VerbosityPrintf(0x100, "  Largest residual of the Ritz vectors %.3E (target %.3E)\n", std::sqrt(std::max(worst, 0.0)),
                      std::sqrt(residualTarget));
      // Several states whose residuals stall keep half of the space from here on.
      if (n > 1 && lastWorst > 0.0 && !(worst * kStalledResidualFall < lastWorst)) wideKeep = true;
      lastWorst = worst;
      if (worst <= residualTarget) {
        VerbosityPrintf(0x100, "  Residuals below %.3E after restart %i\n", std::sqrt(residualTarget), r);
        complete = true;
      }
    }
    if (automatic && K >= 1) {
      const double top = theta[std::min(n, K) - 1];
      const double s = -(top + theta[K - 1]) / 2.0;
      AddToConstantTerm(H, s);
      shiftAdded = s;
    } else {
      shiftAdded = 0.0;
    }
    // Thick restart: the lowest `keep` Ritz vectors in place of the Krylov vectors, the candidates
    // after them.
    // A restart that ended early and missed the target after all restarts plainly from its states,
    // and the restarts after it run to their ends.
    if (endedEarly && !complete) earlyEnds = false;
    const unsigned keep = complete || endedEarly ? 0 : ThickKeep(K, n, p, wideKeep);
    // Without a thick restart the candidate is dropped, and its projection with it.
    const bool candidateProjected = candidateWaits && keep > 0;
    candidateWaits = false;
    if (keep > 0) {
      if constexpr (!C) {
        if (candidateProjected) {
          ek::CombineRealInPlaceAndProject(v, K, &at(0, 0), L, keep, &v[K], candidateG.data());
          __atomic_fetch_add(&ek::KrylovOrthogonality().candidatesIntoRestart, 1u, __ATOMIC_RELAXED);
        } else {
          ek::CombineInPlace<C>(v, K, &at(0, 0), L, keep);
        }
      } else {
        ek::CombineInPlace<C>(v, K, &at(0, 0), L, keep);
      }
      for (unsigned q = 0; q < p; ++q) ExchangeCoefficients(v[keep + q], v[K + q]);
      carriedTheta.assign(theta.begin(), theta.begin() + keep);
      for (double& x : carriedTheta) x += shiftAdded;
      carriedArrow.clear();
      if constexpr (!C) {
        if (p == 1)
          for (unsigned i = 0; i < keep; ++i) carriedArrow.push_back(at(origin[K], i));
        carriedCandidate.clear();
        for (unsigned k = 0; partial && k < keep; ++k) {
          double spread = 0.0;
          for (unsigned i = 0; i < K; ++i) spread += std::fabs(at(i, k));
          carriedCandidate.push_back(kMadeOverlap * spread);
        }
      }
      thick = keep;
      carriedBlock = p;
      if (r >= kBlockLanczosMaxRestarts) {
        std::printf("%s: no convergence after %u restarts, the states are not converged\n", Tw::kName, r);
        std::fflush(stdout);
        LatestNextLevel().unconverged = true;
        status = 1;
        break;
      }
      VerbosityPrintf(0x100, "\n");
      continue;
    }
    thick = 0;
    // Ritz vectors: Z(k, i) sits at Fortran position (k, i) after the decomposition. Directions
    // beyond a completely deflated space of fewer than n vectors come out as zero functions.
    for (unsigned i = 0; i < n; ++i) {
      WaveFunctionType& x = v[K + i];
      if (i >= K) {
        Scale(x, 0.0);
        continue;
      }
      ek::Combine<C>(x, v, K, &at(0, i));
    }
    for (unsigned i = 0; i < n; ++i) ExchangeCoefficients(v[i], v[K + i]);
    // Functions with overlaps left at the level make Ritz vectors of a norm off by about as much.
    for (unsigned i = 0; partialUsed && i < n && i < K; ++i) {
      const double norm = Tw::Norm(v[i]);
      if (norm > 0.0) Scale(v[i], 1.0 / norm);
    }
    OrthonormaliseRitzVectors<C>(v, std::min(n, K));
    if (complete && endedEarly && K >= n) {
      // The estimates ended the restart, the states' own residuals decide: each state's image less
      // its Rayleigh quotient. Above the target the restarts go on from these states as after any
      // restart (and run to their ends from here on).
      steps.Settle();
      double worstTrue = 0.0;
      for (unsigned i = 0; i < n; ++i) {
        WaveFunctionType& hy = v[n + i];
        apply(&v[i], &hy);
        const double e = Tw::Real(Tw::Dot(v[i], hy));
        Tw::Axpy(hy, Tw::Neg(Tw::Make(e)), v[i]);
        const double left = Tw::Norm(hy);
        worstTrue = std::max(worstTrue, left * left);
      }
      VerbosityPrintf(0x100, "  Largest residual of the states %.3E (target %.3E)\n", std::sqrt(worstTrue),
                      std::sqrt(residualTarget));
      if (!(worstTrue <= residualTarget)) {
        complete = false;
        earlyEnds = false;
        VerbosityPrintf(0x100, "  The states missed the target: the restarts go on, each to its end\n");
      }
    }
    if (complete && K < n && r < kBlockLanczosMaxRestarts && RefillMissingStates<C>(v, n, K, settings->NKrylovStart, r)) {
      // The start block spanned fewer than n directions of an invariant space (a block of
      // images of a singular H, for example); the new random directions get another restart.
      complete = false;
      K = settings->NKrylovStart + n;
      VerbosityPrintf(0x100, "\n");
      continue;
    }
    if (complete) {
      // The Ritz value above the block comes free with the space's decomposition.
      if (K > n)
        LatestNextLevel() = {true, theta[n - 1], theta[n], std::max(std::fabs(theta[0]), std::fabs(theta[K - 1])),
                             theta[K - 1] - theta[0], {}};
      // The Ritz values are those of H with the shifts of the restarts before this one.
      if (K >= n) {
        const OperatorFixedLengthType& c0 = H->l[0];
        const double shiftNow = (c0.QComplex ? c0.V[0].re : c0.VRe[0]) - saved - shiftAdded;
        LatestNextLevel().energies.assign(theta.begin(), theta.begin() + n);
        for (double& x : LatestNextLevel().energies) x -= shiftNow;
      }
      break;
    }
    if (endedEarly) {
      K = fullK;
      fullK = 0;
    }
    if (r >= kBlockLanczosMaxRestarts) {
      std::printf("%s: no complete deflation after %u restarts, the states are not converged\n", Tw::kName, r);
      std::fflush(stdout);
      LatestNextLevel().unconverged = true;
      status = 1;
      break;
    }
    const bool roomToGrow = n + settings->NKrylovStep + K < settings->NKrylovMax;
    // A space of the states alone that may never grow: every restart would be the Rayleigh-Ritz
    // problem of the same span again (a first space of 0 with NKrylovMax at most 2n + NKrylovStep).
    // Where the settings forbid the growth, no repetition or memory changes that.
    if (K <= n && !roomToGrow) {
      std::printf("%s: a Krylov space of %u functions for %u states cannot grow (NKrylovMax %u, NKrylovStep %u), "
                  "the states are not converged\n",
                  Tw::kName, K, n, settings->NKrylovMax, settings->NKrylovStep);
      std::fflush(stdout);
      LatestNextLevel().unconverged = true;
      status = 1;
      break;
    }
    if (roomToGrow && (slotCap == 0 || K + settings->NKrylovStep + 2 * n <= slotCap)) {
      const unsigned first = K + n;
      const unsigned last = K + settings->NKrylovStep + 2 * n;  // one past
      unsigned made = first;
      for (; made < last; ++made)
        if (WaveFunctionInitCopyBasis(&v[made], v[0]) != 0) break;
      if (made == last) {
        K += settings->NKrylovStep + n;
      } else {
        for (unsigned k = first; k < made; ++k) WaveFunctionFreeValues(&v[k]);
      }
    }
    VerbosityPrintf(0x100, "\n");
  }
  } catch (const std::bad_alloc&) {
    std::printf("Allocation failed in %s\n", Tw::kName);
    std::fflush(stdout);
    status = 1;
  }
  steps.Settle();
  VerbosityPrintf(0x100, "\n");

  if (timed) EndTiming(Tw::kTimer, &GlobalTime);
  if (products > 0) {
    // Steps that read only the band (partial re-orthogonalisation) are named when there were any.
    char bandOnlyText[64] = "";
    if (bandOnlySteps > 0) std::snprintf(bandOnlyText, sizeof bandOnlyText, ", %u on the band only", bandOnlySteps);
    VerbosityPrintf(0x100,
                    "  %u products with H (%s) in %.6f s, %.3e s each; re-orthogonalisation %.6f s (%u steps "
                    "with the projection of the step before%s)\n",
                    products, ranked != nullptr ? "ranked basis" : sparse ? "sparse matrix" : "term by term",
                    productTime, productTime / products, orthoTime, lagSteps, bandOnlyText);
  }
  if (projectedAgain > 0)
    VerbosityPrintf(0x100, "  %u projections of an image repeated (the first took most of it)\n", projectedAgain);
  if (pendingMeasured > 0)
    VerbosityPrintf(0x100, "  %u band steps measured the carried Ritz vectors' overlaps of the step before (%u vectors made again)\n",
                    pendingMeasured, pendingRemade);
  if (earlyEndCount > 0) VerbosityPrintf(0x100, "  %u restarts ended before their last step\n", earlyEndCount);
  for (unsigned k = n; k < std::max(K, fullK) + n; ++k) WaveFunctionFreeValues(&v[k]);
  // Kept for the next solve inside a carry scope (its basis's sort keys with it).
  bool kept = false;
  if (carry && packed.N != 0 && (!keys.empty() || FixedBasisSortKeys(v[0], order, &keys) == 0)) {
    kept = double(FixedBasisMatrixBytes(packed)) >= kReturnMemoryBytes;
    carried.matrix = std::move(packed);
    carried.keys = std::move(keys);
    carried.fingerprint = fingerprint;
    ++carriedSerial;
  } else if (carry && status == 0 && sparse && matrix.N != 0 && matrix.QComplex == 0 &&
             (!keys.empty() || FixedBasisSortKeys(v[0], order, &keys) == 0)) {
    // Not packed: kept as built for the test that follows the solve (the images of the truncated
    // states term by term cost several products of the matrix).
    kept = double(FixedBasisMatrixBytes(matrix)) >= kReturnMemoryBytes;
    carried.plain = std::move(matrix);
    matrix = FixedBasisMatrixType();
    carried.keys = std::move(keys);
    carried.fingerprint = fingerprint;
    ++carriedSerial;
  }
  const bool large =
      kept || double(FixedBasisMatrixBytes(matrix) + FixedBasisMatrixBytes(packed)) >= kReturnMemoryBytes;
  FreeFixedBasisMatrix(&matrix);
  packed = FixedBasisMatrixType();
  if (large) ReturnFreedMemory();
  // Back into the basis's own numbering, through the scratch taken at the start (cannot fail).
  for (unsigned i = 0; sparse && i < n; ++i) FixedBasisReorder(&v[i], order, false, reorderScratch);
  SetConstantTerm(H, saved);
  return status;
}

}  // namespace

int CarriedMatrixVarianceTest(OperatorType* H, const WaveFunctionType* psi, unsigned n, uint32_t closedCount,
                              const ConvergenceSettingsType* settings, double* E, double* HH, uint32_t* reached,
                              WaveFunctionType* images, double* variance) {
  if (carried.depth == 0 || n == 0 || closedCount == 0 || H->QComplex != 0 || psi[0].N == 0 ||
      psi[0].N > closedCount || psi[0].NWord > 8 || psi[0].NWord == 0)
    return 1;
  for (unsigned i = 0; i < n; ++i)
    if (psi[i].QComplex != 0) return 1;
  const uint32_t N = psi[0].N;
  const bool whole = N == closedCount;
  const uint64_t fingerprint = OperatorFingerprint(*H);
  // The working records hand their pages back when they go out of scope.
  std::vector<WaveFunctionType> x(n), y(n);
  WaveFunctionType shell;
  try {
    FixedBasisOrderType order;
    std::vector<uint64_t> keys;
    if (FixedBasisSortedOrder(*H, psi[0], &order) != 0 || FixedBasisSortKeys(psi[0], order, &keys) != 0) return 1;
    // A class's matrix serves states inside its class; states on the whole basis take the whole one.
    if ((carried.Rows() != closedCount && !(carried.part && !whole)) || carried.fingerprint != fingerprint) {
      // Only the whole basis can give the matrix the later tests look into.
      if (!whole) return 1;
      carried.Release();
      const double available = AvailableMemoryBytes();
      const unsigned slotCap = KrylovSlotCap(psi[0], n, false, settings, available);
      const double budget = KrylovMatrixBudget(psi[0], n, false, settings, available, slotCap);
      const double orderBytes = SortedOrderBytes(order);
      FixedBasisMatrixType matrix;
      const bool built = budget > orderBytes && BuildFixedBasisMatrixInOrder(*H, psi[0], false, budget - orderBytes,
                                                                             order, &matrix, true) == 0;
      const double elements = double(matrix.NNonZero), bytes = FixedBasisMatrixUnpackedBytes(matrix);
      if (!built) return 1;
      if (FixedBasisMatrixPacked(matrix)) {
        VerbosityPrintf(0x100, "  Sparse matrix of H on %i determinants with %.0f elements (%.1f MB, packed %.1f MB)\n",
                        N, elements, bytes / 1048576.0, double(FixedBasisMatrixBytes(matrix)) / 1048576.0);
        carried.matrix = std::move(matrix);
      } else {
        VerbosityPrintf(0x100, "  Sparse matrix of H on %i determinants with %.0f elements (%.1f MB)\n", N, elements,
                        bytes / 1048576.0);
        carried.plain = std::move(matrix);
      }
      carried.keys = keys;
      carried.fingerprint = fingerprint;
    }
    const FixedBasisMatrixType& M = carried.matrix;
    const FixedBasisMatrixType& plain = carried.plain;
    const uint32_t rows = carried.Rows();
    auto product = [&](const WaveFunctionType& in, WaveFunctionType* out) {
      return M.N != 0 ? FixedBasisMatrixApply(M, *H, in, out) : FixedBasisMatrixApply(plain, *H, in, out);
    };
    const std::vector<uint64_t>& all = carried.keys;
    // The slot of every element of psi in the matrix's numbering: both key lists ascend, so each
    // share of psi's slots walks forward from where its first key lies.
    std::vector<uint32_t> slotOf(size_t(N) + 1, 0);
    bool missing = false;
    const bool parallel = korvan::WorthParallel(double(N));
    const long shares = korvan::LoopShares(N, parallel, 8);
#pragma omp parallel for schedule(static) reduction(|| : missing) if (parallel)
    for (long c = 0; c < shares; ++c) {
      const uint32_t s0 = uint32_t(1 + uint64_t(N) * uint64_t(c) / uint64_t(shares));
      const uint32_t s1 = uint32_t(1 + uint64_t(N) * uint64_t(c + 1) / uint64_t(shares));
      if (s0 >= s1) continue;
      size_t t = size_t(std::lower_bound(all.begin() + 1, all.end(), keys[s0]) - all.begin());
      for (uint32_t q = s0; q < s1; ++q, ++t) {
        while (t < all.size() && all[t] < keys[q]) ++t;
        if (t >= all.size() || all[t] != keys[q]) {
          missing = true;
          break;
        }
        slotOf[order.Element[q]] = uint32_t(t);
      }
    }
    if (missing) return 1;
    // Functions on the matrix's numbering: a shell record gives the pages, its copies the values.
    shell.NFermion = psi[0].NFermion;
    shell.NBoson = psi[0].NBoson;
    shell.QComplex = 0;
    shell.NBitsKey = 7;
    if (WaveFunctionInit(&shell) != 0 || WaveFunctionGrowPagesFor(&shell, rows, false) != 0) return 1;
    shell.N = rows;
    for (unsigned i = 0; i < n; ++i)
      if (WaveFunctionInitCopyBasis(&x[i], shell) != 0 || WaveFunctionInitCopyBasis(&y[i], shell) != 0) return 1;
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(N)))
    for (long e = 1; e <= long(N); ++e)
      for (unsigned i = 0; i < n; ++i) WaveFunctionRe(x[i], slotOf[size_t(e)]) = WaveFunctionRe(psi[i], uint32_t(e));
    for (unsigned i = 0; i < n; ++i) {
      if (product(x[i], &y[i]) != 0) return 1;
      E[i] = RealDot(x[i], y[i]);
      HH[i] = RealDot(y[i], y[i]);
      // |H psi - E psi|^2 itself: HH - E^2 cancels to the rounding of E^2.
      if (variance != nullptr) {
        RealAxpy(y[i], -E[i], x[i]);
        variance[i] = RealDot(y[i], y[i]);
        RealAxpy(y[i], E[i], x[i]);
      }
    }
    // The determinants the images hold: psi's and those a stored entry of a row of psi's reaches.
    if (whole) {
      *reached = N;
    } else {
      std::vector<uint8_t> in(size_t(rows) + 1, 0), hit(size_t(rows) + 1, 0);
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(N)))
      for (long e = 1; e <= long(N); ++e) in[slotOf[size_t(e)]] = hit[slotOf[size_t(e)]] = 1;
      // Every column a row of psi's reaches, in either form of the matrix.
      auto mark = [&](const auto& blocks, auto column) {
        const long count = long(blocks.size());
#pragma omp parallel for schedule(dynamic, 1) if (korvan::WorthParallel(double(rows)))
        for (long b = 0; b < count; ++b) {
          const auto& B = blocks[size_t(b)];
          for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r) {
            if (!in[B.First + r]) continue;
            for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k)
              __atomic_store_n(&hit[column(B, k)], uint8_t(1), __ATOMIC_RELAXED);
          }
        }
      };
      const FixedBasisMatrixType& held = M.N != 0 ? M : plain;
      const uint32_t mask = FixedBasisColumnMask(held);
      mark(held.Blocks, [mask](const FixedBasisMatrixBlockType& B, uint32_t k) { return B.Column[k] & mask; });
      uint64_t count = 0;
#pragma omp parallel for schedule(static) reduction(+ : count) if (korvan::WorthParallel(double(rows)))
      for (long s = 1; s <= long(rows); ++s) count += hit[size_t(s)];
      *reached = uint32_t(count);
    }
    // The images themselves when psi holds the whole basis (they lie on it): on a copy of psi's
    // basis, in the order a copy has.
    if (images != nullptr && whole) {
      if (WaveFunctionCopy(psi[0], &images[0]) != 0) return 1;
      for (unsigned i = 1; i < n; ++i)
        if (WaveFunctionInitCopyBasis(&images[i], images[0]) != 0) {
          for (unsigned k = 0; k < i; ++k) WaveFunctionFree(&images[k]);
          return 1;
        }
      const uint32_t copied = images[0].N;
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(copied)))
      for (long e = 1; e <= long(copied); ++e) {
        const uint32_t from = slotOf[N + 1 - uint32_t(e)];
        for (unsigned i = 0; i < n; ++i) WaveFunctionRe(images[i], uint32_t(e)) = WaveFunctionRe(y[i], from);
      }
      for (unsigned i = 0; i < n; ++i) WaveFunctionRe(images[i], 0) = 0.0;
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

void SetCarriedMatrixAside() {
  if (carried.Rows() == 0) return;
  carriedAside.MoveFrom(carried);
}

uint64_t CarriedMatrixSerial() { return carriedSerial; }

void TakeCarriedMatrixBack() {
  if (carried.depth == 0 || carriedAside.Rows() == 0) return;
  carried.MoveFrom(carriedAside);
  carried.part = true;
}

void ReleaseCarriedMatrixAside() { carriedAside.Release(); }

void ReleaseCarriedMatrix() { carried.Release(); }

KrylovMatrixCarryScope::KrylovMatrixCarryScope() { ++carried.depth; }

KrylovMatrixCarryScope::~KrylovMatrixCarryScope() {
  if (--carried.depth == 0) {
    carried.Release();
    carriedAside.Release();
  }
}

int TimeToDeflateInBlockLanczosKrylov(double Norm, double Zero, unsigned level, unsigned NAsked,
                                      CompactMatrixType* T, unsigned loop) {
  double tot = kTwoToMinus511;
  const size_t L = T->Ni;
  for (unsigned i = 0; i < level; ++i) {
    const double d = T->QComplex ? T->ComplexData()[i + i * L].re : T->RealData()[i + i * L];
    tot += d * d;
  }
  const double n2 = Norm * Norm;
  VerbosityPrintf(0x10000000, "The deflation test yields Sqr(Norm) = %E < tot(%E) * Zero(%E) = %E\n", n2, tot,
                  Zero, Zero * tot);
  if (!(n2 < std::fabs(Zero) * tot)) return 0;
  if (loop != 1 && level < NAsked) {
    if (Norm < kTwoToMinus511) {
      VerbosityPrintf(0x100, "  Deflating below the number of states asked from %i to %i at level %i at loop %i\n",
                      NAsked, NAsked - 1, level, loop);
      return 1;
    }
    VerbosityPrintf(0x100,
                    "  According to the norm we should deflate, but we do not want to make the number of states "
                    "asked %i smaller so we should not deflate at level %i at loop %i\n",
                    NAsked, level, loop);
    return 0;
  }
  return 1;
}

int BlockLanczosGroundStateConserveBasisKrylovReal(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                   ConvergenceSettingsType* settings) {
  return BlockLanczosKrylovTwin<false>(H, v, n, settings);
}

int BlockLanczosGroundStateConserveBasisKrylovComplex(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                      ConvergenceSettingsType* settings) {
  return BlockLanczosKrylovTwin<true>(H, v, n, settings);
}

int BlockLanczosGroundStateConserveBasisKrylovTo(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                 ConvergenceSettingsType* settings, double residualTarget) {
  return H->QComplex != 0 ? BlockLanczosKrylovTwin<true>(H, v, n, settings, residualTarget)
                          : BlockLanczosKrylovTwin<false>(H, v, n, settings, residualTarget);
}

int BlockLanczosGroundStateConserveBasisKrylov(OperatorType* H, WaveFunctionType* v, unsigned n,
                                               ConvergenceSettingsType* settings) {
  if (H->QComplex != 0) {
    for (unsigned i = 0; i < n; ++i) {
      if (v[i].QComplex) continue;
      if (MakeComplexWaveFunctionFromReal(&v[i], v[i]) != 0) {
        std::puts(
            "BlockLanczosGroundStateConserveBasisKrylov called with allocation of v[i] being real.\nAllocation faild "
            "when tried to expand real to complex");
        std::fflush(stdout);
        return 1;
      }
    }
    return BlockLanczosGroundStateConserveBasisKrylovComplex(H, v, n, settings);
  }
  bool anyComplex = false;
  for (unsigned i = 0; i < n; ++i) anyComplex = anyComplex || v[i].QComplex != 0;
  if (anyComplex) {
    for (unsigned i = 0; i < n; ++i) {
      if (!v[i].QComplex) continue;
      if (i >= 1) RealWaveFunctionOrthogonalizeSameBasis(&v[i], v, i - 1);
      MakeRealWaveFunctionFromComplexAccordingToNorm(v[i], &v[i]);
    }
  }
  return BlockLanczosGroundStateConserveBasisKrylovReal(H, v, n, settings);
}

int BlockLanczosGroundStateConserveBasisKrylovRecalculate(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                          unsigned b, ConvergenceSettingsType* settings) {
  std::puts("to do BlockLanczosGroundStateConserveBasisKrylovRecalculate");
  std::puts("Cheap fix needs to be improved");
  std::fflush(stdout);
  const unsigned kept = settings->NKrylovStart;
  // b >= 2n + 1 is guaranteed by the caller; the unsigned difference then cannot wrap.
  const unsigned room = b >= 2 * n ? b - 2 * n : 0;
  settings->NKrylovStart = std::min(settings->NKrylovStart, room);
  if (BlockLanczosGroundStateConserveBasisKrylov(H, v, n, settings) == 0) {
    settings->NKrylovStart = kept;
    return 0;
  }
  std::puts("BlockLanczosGroundStateConserveBasisKrylov failed in BlockLanczosGroundStateConserveBasis");
  std::fflush(stdout);
  return 1;
}
