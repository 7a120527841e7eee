// The plain Lanczos chain in two passes on a closed fixed basis.
#include "solvers/lanczos/lanczos_two_pass.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "host/fresh_pages.h"
#include "host/parallel_work.h"
#include "host/progress.h"
#include "host/piece_pool.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "host/request_size.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"

namespace korvan::lanczos {

namespace {

namespace ek = eigensystem_detail;

// The elements of page p of a function of n elements (element 0 is the sentinel).
inline void TwoPassPageRange(uint32_t p, uint32_t n, uint32_t* begin, uint32_t* end) {
  *begin = p == 0 ? 1 : 0;
  const uint64_t last = uint64_t(n) + 1 - uint64_t(p) * kWaveFunctionPageSize;
  *end = uint32_t(std::min<uint64_t>(last, kWaveFunctionPageSize));
}

inline long TwoPassPages(uint32_t n) { return long((uint64_t(n) >> kWaveFunctionPageBits) + 1); }

// page(k) for every page of a function of n elements, on the pool when that is worth it.
template <class Page>
void TwoPassForPages(uint32_t n, const Page& page) {
  const long pages = TwoPassPages(n);
  if (!korvan::WorthParallel(double(n))) {
    for (long k = 0; k < pages; ++k) page(k);
  } else {
    korvan::RunPieces(pages, page);
  }
}

using wavefunction_detail::KahanAccumulator;

// The estimated loss of orthogonality above which a new function is swept against the copies:
// the square root of the rounding, which keeps the chain's coefficients those of an orthogonal
// basis to rounding.
constexpr double kSemiOrthogonality = 1.4901161193847656e-08;

// Whether the start drops the classes of rounding-sized weight (SetTwoPassNegligibleClasses). On:
// on the RIXS benchmark (bench/rixs_reference_bench.cpp) the chain on the halved space takes half
// the time and 0.7 GB less. Its spectra lie 7.0e-6 of the maximum from the exact 300-level Krylov
// answer, where the whole start's lie 1.9e-6 from it: the chain's own scatter, not the pruning's
// (either start moved by four units of rounding gives 1.94e-6, and the 300 levels themselves are
// 1.3e-4 from the converged spectrum). Kept, the noise is no help: in a chain without truncation
// the whole start's 1.9e-19 of other classes grows and moves the answer by 9.4e-5.
std::atomic<bool> gDropNegligibleClasses{true};

// Whether any term of H has a value with an imaginary part.
bool KeptOperatorImaginary(const OperatorType& H) {
  for (unsigned L = 0; L <= H.MaxLength; ++L) {  // the constant term too
    const OperatorFixedLengthType& b = H.l[L];
    if (b.QComplex != 1 || b.N == 0) continue;
    for (uint32_t t = 0; t < b.N; ++t)
      if (b.V[t].im != 0.0) return true;
  }
  return false;
}

bool KeptFunctionImaginary(const WaveFunctionType& x) {
  if (!x.QComplex) return false;
  for (uint32_t e = 1; e <= x.N; ++e)
    if (WaveFunctionIm(x, e) != 0.0) return true;
  return false;
}

// The copies as functions for the eigen-solver's page kernels: level k's page p at
// store + k stride + p kWaveFunctionPageSize, its imaginary parts `plane` further on.
template <class S>
struct KeptPages {
  const S* base;
  const S* operator[](long p) const { return base + size_t(p) * kWaveFunctionPageSize; }
};
template <class S>
struct KeptCopy {
  KeptPages<S> ValueRe, ValueIm;
};
template <class S>
struct KeptCopies {
  const S* store;
  size_t stride, plane;
  KeptCopy<S> operator[](unsigned k) const {
    const S* level = store + size_t(k) * stride;
    return KeptCopy<S>{{level}, {level + plane}};
  }
  // The copies from level `first` on.
  KeptCopies From(unsigned first) const { return KeptCopies{store + size_t(first) * stride, stride, plane}; }
};
// The double functions of a sweep by their addresses.
struct RecentFunctions {
  const WaveFunctionType* const* f;
  const WaveFunctionType& operator[](unsigned i) const { return *f[i]; }
};

// The sweeps over a chunk [begin, end) of page p against the copies k < m and the double functions
// `recent`, four functions a pass. Overlaps are conj(f) x, the sums of overlap j in re[j] (and
// im[j] for complex functions): first those of x with the copies and then with recent[0 .. count),
// then (with `cross`) those of each recent function j with each copy k at m + count + j m + k, four
// copies at a time for every target so that their chunks are read once.
template <bool Complex, class S>
void KeptOverlapSlots(const S* store, size_t stride, size_t plane, uint32_t m, const WaveFunctionType* const* recent,
                      unsigned count, bool cross, const WaveFunctionType& x, long p, uint32_t begin, uint32_t end,
                      KahanAccumulator* re, KahanAccumulator* im, KahanAccumulator* norm) {
  const KeptCopies<S> copies{store, stride, plane};
  const unsigned K = m + count;
  if (!cross) {
    ek::AddSlotOverlaps<Complex>(x, copies, m, p, begin, end, re, im);
  } else {
    for (uint32_t first = 0; first < m; first += 4) {
      const unsigned group = std::min<uint32_t>(4, m - first);
      const KeptCopies<S> some = copies.From(first);
      ek::AddSlotOverlaps<Complex>(x, some, group, p, begin, end, re + first, Complex ? im + first : nullptr);
      for (unsigned j = 0; j < count; ++j) {
        const size_t at = K + size_t(j) * m + first;
        ek::AddSlotOverlaps<Complex>(*recent[j], some, group, p, begin, end, re + at, Complex ? im + at : nullptr);
      }
    }
  }
  if (count > 0)
    ek::AddSlotOverlaps<Complex>(x, RecentFunctions{recent}, count, p, begin, end, re + m, Complex ? im + m : nullptr);
  if (norm != nullptr) norm->Add(ek::SlotNormSquared<Complex>(x, p, begin, end));
}

// x -= sum_k (gre[k] + i gim[k]) f_k over the copies k < m and then the recent functions.
template <bool Complex, class S>
void KeptSubtractSlots(const S* store, size_t stride, size_t plane, uint32_t m, const WaveFunctionType* const* recent,
                       unsigned count, const WaveFunctionType& x, long p, uint32_t begin, uint32_t end,
                       const double* gre, const double* gim) {
  if (m > 0) ek::SubtractSlots<Complex>(x, KeptCopies<S>{store, stride, plane}, m, p, begin, end, gre, gim);
  if (count > 0)
    ek::SubtractSlots<Complex>(x, RecentFunctions{recent}, count, p, begin, end, gre + m, Complex ? gim + m : nullptr);
}

// sweep(copies, complex) with the copies of the precision kept and the kind of the functions as
// a compile-time flag.
template <class Sweep>
void KeptDispatch(const float* single, const double* doubles, bool complex, const Sweep& sweep) {
  if (single != nullptr) {
    if (complex) sweep(single, std::true_type());
    else sweep(single, std::false_type());
  } else {
    if (complex) sweep(doubles, std::true_type());
    else sweep(doubles, std::false_type());
  }
}

}  // namespace

TwoPassChain::TwoPassChain() = default;

TwoPassChain::~TwoPassChain() { WaveFunctionFree(&phi_); }

bool SetTwoPassNegligibleClasses(bool on) { return gDropNegligibleClasses.exchange(on); }

uint32_t TwoPassChain::Size() const { return watch_ ? watch_->Basis().N : 0; }
bool TwoPassChain::Complex() const { return watch_ && watch_->Complex(); }
const WaveFunctionType& TwoPassChain::Basis() const { return watch_->Basis(); }
double TwoPassChain::Bytes() const { return watch_ ? watch_->Bytes() : 0.0; }

int TwoPassChain::Prepare(const OperatorType& H, const WaveFunctionType& given, const DeterminantRestrictionType& R,
                          double budget, unsigned arrays, unsigned growth, double truncate) {
  watch_.reset();
  WaveFunctionFree(&phi_);
  truncate_ = truncate;
  if (given.N == 0) return 1;
  // When asked (SetTwoPassNegligibleClasses), the start without the classes whose weight is
  // rounding (together at most DBL_EPSILON of the whole): a ground state's solver noise in the
  // classes of other states doubles the space counted below, the products, the sweeps and the
  // copies, for a part of the chain that its truncation wipes out within a few dozen levels. A
  // class of real weight, however small beside DBL_EPSILON, stays.
  WaveFunctionType rest;
  const int dropped = gDropNegligibleClasses.load(std::memory_order_relaxed)
                          ? DropNegligibleClasses(H, given, DBL_EPSILON, &rest)
                          : 0;
  if (dropped < 0) return 1;
  const WaveFunctionType& phi = dropped == 1 ? rest : given;
  const DeterminantRestrictionType* within = R.N > 0 ? &R : nullptr;
  // H's own restriction would need the watch to follow it as well: not this way.
  if (within == nullptr && H.Restrictions.N > 0) return 1;
  const bool complex = phi.QComplex != 0 || H.QComplex != 0;
  std::unique_ptr<ChainBasisWatch> watch(new (std::nothrow) ChainBasisWatch(H, complex, budget, arrays, within));
  if (!watch || !watch->Active()) return 1;
  // The steps apply H only through the watch's product, which reads every form of the matrix.
  watch->PackValues();
  // Where H's kept numbers can be counted, the union is made at once: the space of phi's sectors,
  // cut down to the part H's entries reach from phi, in the order a grown union is renumbered to
  // (the same basis and matrix, without the applications of H to functions of the whole space).
  // A space whose matrix passes the budget is taken without one only where the part that phi
  // reaches cannot be grown with its matrix either: a symmetry often keeps that part a small share
  // of the space, whose products with a stored matrix cost far less.
  const auto freshWatch = [&]() {
    watch.reset(new (std::nothrow) ChainBasisWatch(H, complex, budget, arrays, within));
    if (watch) watch->PackValues();
    return watch && watch->Active();
  };
  bool spaceWithoutMatrix = false;
  if (watch->StartOnSpace(phi, growth, false)) {
    if (!watch->MatrixFree()) {
      if (!watch->Place(phi, &phi_)) return 1;
      watch_ = std::move(watch);
      return 0;
    }
    spaceWithoutMatrix = true;
    if (!freshWatch()) return 1;
  }
  const auto onSpace = [&]() {
    if (!spaceWithoutMatrix || !freshWatch() || !watch->StartOnSpace(phi, growth, false) || !watch->Place(phi, &phi_))
      return 1;
    watch_ = std::move(watch);
    return 0;
  };
  watch->Observe(phi);
  // Else H^k phi until the union stops growing. The applications keep every term, whatever its size:
  // the union is then closed under H, with determinants that symmetry leaves empty (a truncated
  // union of the vectors' weight would be half the size here, but the truncation noise at its
  // border keeps it growing). Should H still lead out of it from an open element, the first pass
  // checks that no vector has weight there.
  WaveFunctionType x;
  if (WaveFunctionCopy(phi, &x) != 0) return 1;
  bool closed = false;
  for (unsigned k = 0; k < growth && watch->Active(); ++k) {
    WaveFunctionType y;
    const int status = within != nullptr ? OperatorPsiRestricted(H, x, &y, *within) : OperatorPsi(H, x, &y);
    WaveFunctionFree(&x);
    if (status != 0) return onSpace();
    double n2 = 0.0;
    if (y.N > 0) WaveFunctionCalculateNormSqr(y, &n2);
    if (!(n2 > 0.0)) {
      WaveFunctionFree(&y);
      break;
    }
    if (y.QComplex) ComplexWaveFunctionNormalize(&y);
    else RealWaveFunctionNormalize(&y);
    if (watch->Observe(y)) {
      WaveFunctionFree(&y);
      closed = true;
      break;
    }
    x = std::move(y);
  }
  WaveFunctionFree(&x);
  if (!closed || !watch->Active()) return onSpace();
  if (!watch->Place(phi, &phi_)) return 1;
  watch_ = std::move(watch);
  return 0;
}

bool TwoPassChain::MatrixFree() const { return watch_ && watch_->MatrixFree(); }

bool TwoPassChain::Zero(WaveFunctionType* x) const { return watch_->Zero(x); }

double TwoPassChain::Overlap(const WaveFunctionType& x, const WaveFunctionType& y) const {
  return FixedOverlap(x, y);
}

double TwoPassChain::Norm(const WaveFunctionType& x) const { return FixedNorm(x); }

void TwoPassChain::Scale(const WaveFunctionType& x, double s) const { FixedScale(x, s); }

void TwoPassChain::Truncate(const WaveFunctionType& x) const {
  if (truncate_ > 0.0) FixedTruncate(x, truncate_);
}

int TwoPassChain::Start(WaveFunctionType* q, double* b0) {
  // A function on the basis (its numbering shared) with phi's coefficients.
  if (!watch_ || !Zero(q)) return 1;
  const uint32_t n = phi_.N;
  for (uint32_t e = 1; e <= n; ++e) {
    WaveFunctionRe(*q, e) = WaveFunctionRe(phi_, e);
    if (q->QComplex) WaveFunctionIm(*q, e) = WaveFunctionIm(phi_, e);
  }
  if (!(*b0 > 0.0)) *b0 = Norm(*q);
  if (!(*b0 > 0.0)) return 1;
  Scale(*q, 1.0 / *b0);
  Truncate(*q);
  return 0;
}

int TwoPassChain::Product(const WaveFunctionType& q, WaveFunctionType* r) {
  const double begin = omp_get_wtime();
  const int status = watch_->Product(q, r);
  productSeconds_ += omp_get_wtime() - begin;
  ++products_;
  return status;
}

void TwoPassChain::Update(const WaveFunctionType& r, const WaveFunctionType& q, const WaveFunctionType& previous,
                          double a, double b) const {
  const uint32_t n = r.N;
  const bool complex = r.QComplex != 0;
  const auto page = [&](long k) {
    uint32_t begin, end;
    TwoPassPageRange(uint32_t(k), n, &begin, &end);
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
      double* y = part == 0 ? r.ValueRe[size_t(k)] : r.ValueIm[size_t(k)];
      const double* x = part == 0 ? q.ValueRe[size_t(k)] : q.ValueIm[size_t(k)];
      const double* z = part == 0 ? previous.ValueRe[size_t(k)] : previous.ValueIm[size_t(k)];
      for (uint32_t s = begin; s < end; ++s) y[s] = (y[s] - a * x[s]) - b * z[s];
    }
  };
  TwoPassForPages(n, page);
}

int TwoPassChain::Chain(TriDiagonalMatrixType* M) {
  const uint32_t N = M->N;
  if (!watch_ || N == 0) return 1;
  if (Keeps()) {
    const double begin = omp_get_wtime();
    sweepSeconds_ = 0.0;
    const int status = ChainKept(M);
    chainSeconds_ = omp_get_wtime() - begin;
    return status;
  }
  for (uint32_t i = 0; i <= N; ++i) M->a[i] = 0.0;
  for (uint32_t i = 0; i < N; ++i) M->b[i] = 0.0;
  WaveFunctionType v[3];
  double b0 = 0.0;
  int status = Start(&v[0], &b0);
  if (status == 0 && !(Zero(&v[1]) && Zero(&v[2]))) status = 1;
  if (status == 0 && watch_->Leaves(v[0])) status = 2;
  M->b[0] = status == 0 ? b0 : 0.0;
  double scale = 0.0;
  for (uint32_t i = 0; status == 0 && i < N; ++i) {
    korvan::progress::Step(i + 1, N);
    const WaveFunctionType& q = v[i % 3];
    WaveFunctionType& r = v[(i + 1) % 3];
    if (Product(q, &r) != 0) {
      status = 1;
      break;
    }
    M->a[i + 1] = Overlap(r, q);
    if (i + 1 >= N) break;
    Update(r, q, v[(i + 2) % 3], M->a[i + 1], i > 0 ? M->b[i] : 0.0);
    const double b = Norm(r);
    scale = std::max({scale, std::fabs(M->a[i + 1]), i > 0 ? M->b[i] : 0.0});
    // An exhausted Krylov space leaves a residual of rounding only: the chain ends there.
    if (!(b > 64.0 * DBL_EPSILON * scale)) break;
    M->b[i + 1] = b;
    Scale(r, 1.0 / b);
    Truncate(r);
    // H would take the next vector out of the basis: the matrix does not hold its product.
    if (i + 2 < N + 1 && watch_->Leaves(r)) {
      status = 2;
      break;
    }
  }
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  return status;
}

}  // namespace korvan::lanczos

namespace korvan::lanczos {

double TwoPassChain::KeptBytes(uint32_t levels, uint32_t size, bool complex, bool single) {
  return double(levels) * (double(size) + 1.0) * (complex ? 2.0 : 1.0) * (single ? 4.0 : 8.0);
}

double TwoPassChain::CopiesBytes() const {
  return double(keptLevels_) * double(keptStride_) * (single_ ? 4.0 : 8.0);
}

int TwoPassChain::Keep(uint32_t levels, bool single, double budget, bool everyLevel) {
  everyLevel_ = everyLevel;
  single_ = nullptr;
  double_ = nullptr;
  copies_ = WaveFunctionSlab();
  keptLevels_ = keptCount_ = 0;
  if (!watch_ || levels == 0) return 1;
  // Real copies hold the chain exactly when neither H nor phi has an imaginary part: the chain's
  // complex arithmetic then keeps every imaginary part zero.
  const bool complex = watch_->Complex() && (KeptOperatorImaginary(watch_->Operator()) || KeptFunctionImaginary(phi_));
  const uint32_t n = Size();
  const double bytes = KeptBytes(levels, n, complex, single);
  if (!(bytes + Bytes() <= budget)) return 1;
  keptPlanes_ = complex ? 2 : 1;
  keptStride_ = size_t(keptPlanes_) * (size_t(n) + 1);
  const size_t count = size_t(levels) * keptStride_;
  const size_t unit = single ? sizeof(float) : sizeof(double);
  if (count > SIZE_MAX / sizeof(double) || !copies_.Map(count * unit)) return 1;
  // Faulted in by all threads at once: each level's first stores would otherwise fault in its two
  // or so huge pages while the other threads wait, which on memory fresh from the system (about
  // 1.7 s a GB of one thread's time on a virtual machine) took a quarter of the chain.
  korvan::FaultInPages(copies_.data(), count * unit);
  if (single) single_ = static_cast<float*>(copies_.data());
  else double_ = static_cast<double*>(copies_.data());
  keptLevels_ = levels;
  // The orthogonality of a new function to the two it was made from, and to a copy it was swept
  // against: the rounding of sums over the basis, and of the copies.
  omegaLocal_ = DBL_EPSILON * std::sqrt(double(n));
  omegaSwept_ = std::max(omegaLocal_, (single ? double(FLT_EPSILON) : DBL_EPSILON) / std::sqrt(double(n)));
  return 0;
}

bool TwoPassChain::Store(uint32_t level, const WaveFunctionType& x) {
  if (level >= keptLevels_) return false;
  if (keptPlanes_ == 1 && KeptFunctionImaginary(x)) return false;
  const uint32_t n = x.N;
  const size_t plane = size_t(n) + 1;
  const auto copy = [&](auto* store) {
    auto* level0 = store + size_t(level) * keptStride_;
    using S = std::remove_reference_t<decltype(*store)>;
    const auto page = [&](long k) {
      uint32_t begin, end;
      TwoPassPageRange(uint32_t(k), n, &begin, &end);
      const size_t base = size_t(k) * kWaveFunctionPageSize;
      for (unsigned part = 0; part < keptPlanes_; ++part) {
        const double* y = part == 0 ? x.ValueRe[size_t(k)] : x.ValueIm[size_t(k)];
        S* d = level0 + part * plane + base;
        for (uint32_t s = begin; s < end; ++s) d[s] = S(y[s]);
      }
      if (k == 0)
        for (unsigned part = 0; part < keptPlanes_; ++part) level0[part * plane] = S(0);
    };
    TwoPassForPages(n, page);
  };
  if (single_) copy(single_);
  else copy(double_);
  return true;
}

bool TwoPassChain::ScaleTruncateStore(uint32_t level, const WaveFunctionType& x, double s) {
  if (level >= keptLevels_) return false;
  const uint32_t n = x.N;
  const size_t plane = size_t(n) + 1;
  const bool complex = x.QComplex != 0;
  const bool truncate = truncate_ > 0.0;
  const double t = truncate_, t2 = t * t;
  // An imaginary part left after the truncation that real copies cannot hold (then nothing is
  // kept, as Store refuses it).
  std::atomic<bool> imaginary{false};
  const auto copy = [&](auto* store) {
    auto* level0 = store + size_t(level) * keptStride_;
    using S = std::remove_reference_t<decltype(*store)>;
    const auto page = [&](long k) {
      uint32_t begin, end;
      TwoPassPageRange(uint32_t(k), n, &begin, &end);
      const size_t base = size_t(k) * kWaveFunctionPageSize;
      double* yr = x.ValueRe[size_t(k)];
      S* dr = level0 + base;
      if (!complex) {
        for (uint32_t e = begin; e < end; ++e) {
          double u = yr[e] * s;
          if (truncate && !(u > t || -u > t)) u = 0.0;
          yr[e] = u;
          dr[e] = S(u);
        }
      } else {
        double* yi = x.ValueIm[size_t(k)];
        S* di = level0 + plane + base;
        bool left = false;
        for (uint32_t e = begin; e < end; ++e) {
          double u = yr[e] * s, v = yi[e] * s;
          if (truncate && !(u * u + v * v > t2)) u = v = 0.0;
          yr[e] = u;
          yi[e] = v;
          dr[e] = S(u);
          if (keptPlanes_ == 2) di[e] = S(v);
          else left = left || v != 0.0;
        }
        if (left) imaginary.store(true, std::memory_order_relaxed);
      }
      if (k == 0)
        for (unsigned part = 0; part < keptPlanes_; ++part) level0[part * plane] = S(0);
    };
    TwoPassForPages(n, page);
  };
  if (single_) copy(single_);
  else copy(double_);
  return !imaginary.load(std::memory_order_relaxed);
}

void TwoPassChain::Load(uint32_t level, const WaveFunctionType& x) const {
  const uint32_t n = x.N;
  const size_t plane = size_t(n) + 1;
  const bool complex = x.QComplex != 0;
  const auto copy = [&](const auto* store) {
    const auto* level0 = store + size_t(level) * keptStride_;
    const auto page = [&](long k) {
      uint32_t begin, end;
      TwoPassPageRange(uint32_t(k), n, &begin, &end);
      const size_t base = size_t(k) * kWaveFunctionPageSize;
      double* yr = x.ValueRe[size_t(k)];
      for (uint32_t s = begin; s < end; ++s) yr[s] = double(level0[base + s]);
      if (!complex) return;
      double* yi = x.ValueIm[size_t(k)];
      if (keptPlanes_ == 2) {
        for (uint32_t s = begin; s < end; ++s) yi[s] = double(level0[plane + base + s]);
      } else {
        for (uint32_t s = begin; s < end; ++s) yi[s] = 0.0;
      }
    };
    TwoPassForPages(n, page);
  };
  if (single_) copy(single_);
  else copy(double_);
}

void TwoPassChain::KeptOverlaps(const WaveFunctionType& x, uint32_t m, const WaveFunctionType* const* recent,
                                unsigned count, double* re, double* im, double* norm2, double* crossRe,
                                double* crossIm) const {
  const bool cross = crossRe != nullptr;
  const unsigned K = m + count;
  const unsigned overlaps = K + (cross ? count * m : 0);
  const bool complex = x.QComplex != 0 && keptPlanes_ == 2;
  const unsigned sums = overlaps * (complex ? 2 : 1) + (norm2 != nullptr ? 1 : 0);
  std::vector<double> totals(sums);
  const size_t plane = size_t(x.N) + 1;
  const double begin = omp_get_wtime();
  const auto sweep = [&](auto* store, auto complexTag) {
    constexpr bool C = decltype(complexTag)::value;
    ek::ChunkedSweep(x, double(x.N) * double(K + 1), sums, totals.data(),
                     [&](long p, uint32_t begin, uint32_t end, KahanAccumulator* acc) {
                       KeptOverlapSlots<C>(store, keptStride_, plane, m, recent, count, cross, x, p, begin, end, acc,
                                           acc + overlaps, norm2 != nullptr ? acc + sums - 1 : nullptr);
                     });
  };
  // Real copies of a complex chain: its imaginary parts are zero (checked as they are kept).
  KeptDispatch(single_, double_, complex, sweep);
  for (unsigned k = 0; k < K; ++k) {
    re[k] = totals[k];
    im[k] = complex ? totals[overlaps + k] : 0.0;
  }
  for (unsigned k = K; cross && k < overlaps; ++k) {
    crossRe[k - K] = totals[k];
    crossIm[k - K] = complex ? totals[overlaps + k] : 0.0;
  }
  if (norm2 != nullptr) *norm2 = totals[sums - 1];
  sweepSeconds_ += omp_get_wtime() - begin;
}

double TwoPassChain::KeptSubtract(const WaveFunctionType& x, uint32_t m, const WaveFunctionType* const* recent,
                                  unsigned count, const double* cre, const double* cim) const {
  const unsigned K = m + count;
  const bool complex = x.QComplex != 0 && keptPlanes_ == 2;
  const size_t plane = size_t(x.N) + 1;
  double total = 0.0;
  const double begin = omp_get_wtime();
  const auto sweep = [&](auto* store, auto complexTag) {
    constexpr bool C = decltype(complexTag)::value;
    ek::ChunkedSweep(x, 2.0 * double(x.N) * double(K + 1), 1, &total,
                     [&](long p, uint32_t begin, uint32_t end, KahanAccumulator* acc) {
                       KeptSubtractSlots<C>(store, keptStride_, plane, m, recent, count, x, p, begin, end, cre, cim);
                       acc->Add(ek::SlotNormSquared<C>(x, p, begin, end));
                     });
  };
  KeptDispatch(single_, double_, complex, sweep);
  sweepSeconds_ += omp_get_wtime() - begin;
  return std::sqrt(total);
}

// The loss of orthogonality of a new level as the recurrence of the chain's coefficients carries
// it (the rounding of every step entering as its size): <q_k|q_(i+1)> from the estimates of
// levels i and i - 1, with the new level's b.
double TwoPassChain::EstimateOrthogonality(const TriDiagonalMatrixType& M, uint32_t i, double b, double scale) {
  const double* w = omegaCurrent_.data();
  const double* u = omegaPrevious_.data();
  double* next = omegaNext_.data();
  const double theta = DBL_EPSILON * scale;
  double worst = 0.0;
  for (uint32_t k = 0; k < i; ++k) {
    double t = M.b[k + 1] * w[k + 1] + (M.a[k + 1] - M.a[i + 1]) * w[k] - M.b[i] * u[k];
    if (k > 0) t += M.b[k] * w[k - 1];
    t += t >= 0.0 ? theta : -theta;
    next[k] = t / b;
    worst = std::max(worst, std::fabs(next[k]));
  }
  next[i] = omegaLocal_;
  next[i + 1] = 1.0;
  omegaPrevious_.swap(omegaCurrent_);
  omegaCurrent_.swap(omegaNext_);
  return worst;
}

void TwoPassChain::ResetOrthogonality(uint32_t i) {
  for (uint32_t k = 0; k < i; ++k) omegaCurrent_[k] = omegaSwept_;
}

int TwoPassChain::ChainKept(TriDiagonalMatrixType* M) {
  const uint32_t N = M->N;
  for (uint32_t i = 0; i <= N; ++i) M->a[i] = 0.0;
  for (uint32_t i = 0; i < N; ++i) M->b[i] = 0.0;
  keptCount_ = 0;
  secondSweeps_ = sweptLevels_ = 0;
  lastOverlap_ = 0.0;
  if (N > keptLevels_) return 1;
  bool forceNext = false;
  // The estimates of <q_k|q_i> for the levels i - 1 and i.
  try {
    omegaPrevious_.assign(size_t(N) + 2, 0.0);
    omegaCurrent_.assign(size_t(N) + 2, 0.0);
    omegaNext_.assign(size_t(N) + 2, 0.0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  omegaCurrent_[0] = 1.0;
  WaveFunctionType v[3];
  double b0 = 0.0;
  int status = Start(&v[0], &b0);
  if (status == 0 && !(Zero(&v[1]) && Zero(&v[2]))) status = 1;
  if (status == 0 && watch_->Leaves(v[0])) status = 2;
  if (status == 0 && !Store(0, v[0])) status = 1;
  M->b[0] = status == 0 ? b0 : 0.0;
  if (status == 0) keptCount_ = 1;
  std::vector<double> cre(N + 1), cim(N + 1), xre(2 * size_t(N) + 2), xim(2 * size_t(N) + 2);
  double scale = 0.0;
  uint32_t last = 0;  // the level of the last function kept
  for (uint32_t i = 0; status == 0 && i < N; ++i) {
    korvan::progress::Step(i + 1, N);
    const WaveFunctionType& q = v[i % 3];
    WaveFunctionType& r = v[(i + 1) % 3];
    const WaveFunctionType& previous = v[(i + 2) % 3];
    if (Product(q, &r) != 0) {
      status = 1;
      break;
    }
    // The two latest functions in double, the earlier ones from the copies: the recurrence's own
    // coefficients act on the exact functions, the copies only take the rounding-sized rest.
    const WaveFunctionType* recent[2] = {&previous, &q};
    const unsigned count = i > 0 ? 2 : 1;
    const WaveFunctionType* const* latest = i > 0 ? recent : recent + 1;
    const uint32_t m = i > 0 ? i - 1 : 0;
    const unsigned K = m + count;
    double norm2 = 0.0, b = 0.0;
    bool enough = false;  // no second sweep needed
    if (everyLevel_) {
      // One sweep gives the overlaps of H q with every function and those of the two latest with
      // the copies; the second removes the recurrence's components and, with them, what that
      // leaves along the copies (the first sweep's overlaps corrected by the cross overlaps), so
      // that the rounding-sized rest is taken off a vector already free of the large components.
      KeptOverlaps(r, m, latest, count, cre.data(), cim.data(), &norm2, xre.data(), xim.data());
      M->a[i + 1] = cre[K - 1];
      if (i + 1 >= N) break;
      double recurrence = norm2;
      for (unsigned k = m; k < K; ++k) recurrence -= cre[k] * cre[k] + cim[k] * cim[k];
      for (unsigned j = 0; j < count; ++j) {
        const double gr = cre[m + j], gi = cim[m + j];
        for (uint32_t k = 0; k < m; ++k) {
          const double hr = xre[size_t(j) * m + k], hi = xim[size_t(j) * m + k];
          cre[k] -= gr * hr - gi * hi;
          cim[k] -= gr * hi + gi * hr;
        }
      }
      b = KeptSubtract(r, m, latest, count, cre.data(), cim.data());
      enough = !(b * b < 0.5 * recurrence || b * b < 1e-10 * norm2);
      ++sweptLevels_;
    } else {
      // The recurrence's step, then the estimate of the orthogonality it leaves.
      KeptOverlaps(r, 0, latest, count, cre.data(), cim.data(), &norm2, nullptr, nullptr);
      M->a[i + 1] = cre[count - 1];
      if (i + 1 >= N) break;
      b = KeptSubtract(r, 0, latest, count, cre.data(), cim.data());
      scale = std::max({scale, std::fabs(M->a[i + 1]), i > 0 ? M->b[i] : 0.0});
      if (!(b > 64.0 * DBL_EPSILON * scale)) break;
      const double worst = EstimateOrthogonality(*M, i, b, scale);
      if (worst > kSemiOrthogonality || forceNext) {
        // Semi-orthogonality would be lost: this function and the next are swept against all
        // others, their estimates reset.
        const double before = b;
        KeptOverlaps(r, m, latest, count, cre.data(), cim.data(), nullptr, nullptr, nullptr);
        b = KeptSubtract(r, m, latest, count, cre.data(), cim.data());
        enough = !(b * b < 0.5 * before * before);
        ResetOrthogonality(i);
        forceNext = !forceNext;
        ++sweptLevels_;
      } else {
        enough = true;
      }
    }
    // Again when the sweep removed much beyond the recurrence, or the recurrence cancelled to
    // rounding: a classical sweep over every function.
    if (!enough) {
      ++secondSweeps_;
      KeptOverlaps(r, m, latest, count, cre.data(), cim.data(), nullptr, nullptr, nullptr);
      const double again = KeptSubtract(r, m, latest, count, cre.data(), cim.data());
      // Still pointing into the span of the kept functions: the rounding of an exhausted Krylov
      // space, which ends the chain.
      if (again * again < 0.5 * b * b) break;
      b = again;
    }
    scale = std::max({scale, std::fabs(M->a[i + 1]), i > 0 ? M->b[i] : 0.0});
    if (!(b > 64.0 * DBL_EPSILON * scale)) break;
    M->b[i + 1] = b;
    if (!ScaleTruncateStore(i + 1, r, 1.0 / b)) {
      status = 1;
      break;
    }
    keptCount_ = i + 2;
    last = i + 1;
    if (i + 2 < N + 1 && watch_->Leaves(r)) {
      status = 2;
      break;
    }
  }
  if (status == 0 && last > 0) {
    // The orthogonality left: the last function against every earlier copy.
    KeptOverlaps(v[last % 3], last, nullptr, 0, cre.data(), cim.data(), nullptr, nullptr, nullptr);
    for (uint32_t k = 0; k < last; ++k) lastOverlap_ = std::max(lastOverlap_, std::hypot(cre[k], cim[k]));
  }
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  return status;
}

}  // namespace korvan::lanczos
