// The basis watch of the Lanczos chains and the kernels of their fixed-basis steps.
#include "solvers/lanczos/lanczos_fixed_basis.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/apply/kernel_support.h"
#include "solvers/lanczos/eigensystem_kernels.h"

namespace korvan::lanczos {

namespace {

namespace ek = eigensystem_detail;

// Hash heads of the union: about one per determinant, as the function grows.
constexpr unsigned kWatchLargestKeyBits = 28;

unsigned WatchKeyBits(uint32_t n, unsigned bits) {
  while (bits < kWatchLargestKeyBits && (uint64_t(1) << bits) < n) ++bits;
  return bits;
}

// Unions of at least this many determinants are renumbered in determinant order before their
// matrix is built; smaller ones keep the order they grew in.
std::atomic<uint32_t> gWatchSortFrom{uint32_t(1) << 16};

}  // namespace

uint32_t SetChainBasisSortFrom(uint32_t n) { return gWatchSortFrom.exchange(n); }

ChainBasisWatch::ChainBasisWatch(const OperatorType& H, bool complex, double budget, unsigned arrays,
                                 const DeterminantRestrictionType* within)
    : H_(H),
      complex_(complex),
      budget_(budget < 0.0 ? DefaultFixedBasisMatrixBudget() : budget),
      arrays_(arrays < 3 ? 3 : arrays),
      within_(within != nullptr && within->N > 0 ? within : nullptr) {
  active_ = budget_ > 0.0;
}

void ChainBasisWatch::Stop() {
  active_ = false;
  WaveFunctionFree(&union_);
  FreeFixedBasisMatrix(&matrix_);
}

void ChainBasisWatch::Reopen() {
  FreeFixedBasisMatrix(&matrix_);
  open_.clear();
  outside_.clear();
  checked_ = false;
}

double ChainBasisWatch::Bytes() const {
  const double perDeterminant = double(union_.NWord) + 4.0 + 8.0 * (complex_ ? 2.0 : 1.0);
  return double(union_.N) * perDeterminant + double(uint64_t(1) << union_.NBitsKey) * 4.0 +
         double(FixedBasisMatrixBytes(matrix_)) + double(open_.size() + outside_.size()) * 4.0;
}

bool ChainBasisWatch::Affords(unsigned more) const {
  const double arrays = double(arrays_) + double(more);
  return Bytes() + arrays * double(union_.N) * 8.0 * (complex_ ? 2.0 : 1.0) <= budget_;
}

bool ChainBasisWatch::Start(const WaveFunctionType& v) {
  union_ = WaveFunctionType();
  union_.QComplex = complex_ ? 1 : 0;
  union_.NFermion = v.NFermion;
  union_.NBoson = v.NBoson;
  union_.NBitsKey = WatchKeyBits(v.N, v.NBitsKey < 10 ? 10 : v.NBitsKey);
  if (WaveFunctionInit(&union_) != 0) return false;
  started_ = true;
  return true;
}

// Appends v's determinants that the union lacks; false when the union would pass the budget or
// memory runs out. The count comes first (read only, in parallel): once the chain's basis has
// stopped growing, that is all an observation costs.
bool ChainBasisWatch::Grow(const WaveFunctionType& v) {
  if (v.N == 0) return true;
  const korvan::apply::BasisView view(union_);
  const long n = long(v.N);
  long absent = 0;
  if (!korvan::WorthParallel(double(n))) {
    for (long e = 1; e <= n; ++e)
      if (view.Find(WaveFunctionDet(v, uint32_t(e))) == 0) ++absent;
  } else {
#pragma omp parallel for schedule(static) reduction(+ : absent)
    for (long e = 1; e <= n; ++e)
      if (view.Find(WaveFunctionDet(v, uint32_t(e))) == 0) ++absent;
  }
  if (absent == 0) return true;
  checked_ = false;
  // The union, the chain's coefficient arrays on it (and one for the union's own) and the offsets
  // of the matrix's rows.
  const double perDeterminant =
      double(union_.NWord) + 4.0 + 4.0 + double(arrays_ + 1) * 8.0 * (complex_ ? 2.0 : 1.0);
  if ((double(union_.N) + double(absent)) * perDeterminant > budget_) return false;
  // The hash heads for the grown union first: inserting millions into heads sized for the union
  // as it was walked chains of thousands for every insertion.
  const unsigned grown = WatchKeyBits(uint32_t(std::min<double>(double(union_.N) + double(absent), UINT32_MAX)),
                                      union_.NBitsKey);
  if (grown != union_.NBitsKey && WaveFunctionResetKeylist(&union_, grown) != 0) return false;
  for (uint32_t e = 1; e <= v.N; ++e) {
    const uint8_t* det = WaveFunctionDet(v, e);
    if (WaveFunctionIndexDet(&union_, det) != 0) continue;
    // A coefficient of 1: a new hash table re-inserts only the elements that are not zero.
    const int status = complex_ ? ComplexWaveFunctionAddElement(&union_, det, 1.0, 0.0)
                                : RealWaveFunctionAddElement(&union_, det, 1.0);
    if (status != 0) return false;
  }
  const unsigned bits = WatchKeyBits(union_.N, union_.NBitsKey);
  if (bits != union_.NBitsKey && WaveFunctionResetKeylist(&union_, bits) != 0) return false;
  return true;
}

// The union renumbered in the order of its determinants' bytes, on pages of its own (functions
// made on the union as it was keep theirs). A grown union lies in the order its determinants were
// reached, which scatters the columns of a row of H over the whole of a coefficient array; in
// determinant order a term maps neighbouring rows to neighbouring columns, so that a product
// with the matrix reads the coefficients from a few cache lines that the next rows read again,
// instead of one line from memory for almost every matrix element of a union that passes the
// caches. False when memory runs out (the union then as it was).
bool ChainBasisWatch::Sort() {
  if (union_.N < gWatchSortFrom.load()) return true;
  FixedBasisOrderType order;
  if (FixedBasisSortedOrder(union_, &order) != 0) return false;
  WaveFunctionType sorted;
  sorted.QComplex = union_.QComplex;
  sorted.NFermion = union_.NFermion;
  sorted.NBoson = union_.NBoson;
  sorted.NBitsKey = union_.NBitsKey;
  if (WaveFunctionInit(&sorted) != 0) return false;
  if (WaveFunctionGrowPagesFor(&sorted, union_.N, complex_) != 0) {
    WaveFunctionFree(&sorted);
    return false;
  }
  for (uint32_t s = 1; s <= union_.N; ++s) {
    const uint8_t* det = WaveFunctionDet(union_, order.Element[s]);
    const int status = complex_ ? ComplexWaveFunctionAddElement(&sorted, det, 1.0, 0.0)
                                : RealWaveFunctionAddElement(&sorted, det, 1.0);
    if (status != 0) {
      WaveFunctionFree(&sorted);
      return false;
    }
  }
  WaveFunctionFree(&union_);
  union_ = std::move(sorted);
  return true;
}

bool ChainBasisWatch::Observe(const WaveFunctionType& v) {
  if (!active_) return false;
  if (!started_ && !Start(v)) {
    Stop();
    return false;
  }
  const uint32_t before = union_.N;
  if (!Grow(v)) {
    Stop();
    return false;
  }
  if (union_.N != before && matrix_.N != 0) {
    // The union grew past the matrix built on it: that matrix no longer fits.
    FreeFixedBasisMatrix(&matrix_);
    open_.clear();
    outside_.clear();
  }
  if (matrix_.N != 0) return true;
  if (union_.N != before || checked_ || union_.N == 0) return false;
  checked_ = true;
  const double begin = omp_get_wtime();
  if (!Sort()) {
    Stop();
    return false;
  }
  // The matrix and the open elements come from one walk over the union's rows where H allows it.
  // A union mostly open is no fixed basis yet: its matrix is dropped and the watch goes on.
  int openStatus = 1;
  // A chain that reads either form takes a real H's matrix real whatever its vectors: a complex
  // matrix of real values would stream 20 bytes an element for the same sums.
  const bool complexMatrix = complex_ && !(pack_ && H_.QComplex == 0);
  const int built = BuildFixedBasisMatrixWithOpenElements(H_, union_, budget_, &matrix_, &open_, &openStatus,
                                                          complexMatrix, within_);
  if (built != 0) {
    // Over the budget or out of memory: a union mostly open goes on being watched, as it would
    // not have been built; any other stops the watch.
    const int status = within_ != nullptr ? FixedBasisOpenElementsWithin(H_, union_, *within_, &open_)
                                           : FixedBasisOpenElements(H_, union_, &open_);
    if (status == 0 && open_.size() > union_.N / 4) return false;
    Stop();
    return false;
  }
  if (openStatus != 0 || (within_ != nullptr && FixedBasisOutsideRestriction(union_, *within_, &outside_) != 0)) {
    Stop();
    return false;
  }
  if (open_.size() > union_.N / 4) {
    FreeFixedBasisMatrix(&matrix_);
    outside_.clear();
    return false;
  }
  if (pack_ && matrix_.QComplex == 0) {
    PackFixedBasisMatrixValues(&matrix_);
    if (matrix_.N == 0) {  // memory ran out on the way
      Stop();
      return false;
    }
    ReturnFreedMemory();
  }
  buildSeconds_ = omp_get_wtime() - begin;
  return true;
}

int ChainBasisWatch::Product(const WaveFunctionType& x, WaveFunctionType* y) const {
  // The chain's functions are made on the union (Zero, Place): only their elements 1..N change.
  if (FixedBasisMatrixApplyRows(matrix_, H_, x, y) != 0) return 1;
  for (const uint32_t e : outside_) {
    WaveFunctionRe(*y, e) = 0.0;
    if (y->QComplex) WaveFunctionIm(*y, e) = 0.0;
  }
  return 0;
}

bool ChainBasisWatch::Expectation(const WaveFunctionType& x, double* value) const {
  WaveFunctionType hx;
  if (!Zero(&hx)) return false;
  const bool fits = FixedBasisMatrixApply(matrix_, H_, x, &hx) == 0;
  if (fits) *value = FixedOverlap(x, hx);
  WaveFunctionFree(&hx);
  return fits;
}

bool ChainBasisWatch::Leaves(const WaveFunctionType& x) const {
  for (const uint32_t e : open_) {
    if (WaveFunctionRe(x, e) != 0.0) return true;
    if (x.QComplex && WaveFunctionIm(x, e) != 0.0) return true;
  }
  return false;
}

bool ChainBasisWatch::Exits(const WaveFunctionType& x, std::vector<double>* re, std::vector<double>* im) const {
  re->clear();
  im->clear();
  WaveFunctionType part;
  part.QComplex = x.QComplex;
  part.NFermion = union_.NFermion;
  part.NBoson = union_.NBoson;
  part.NBitsKey = 10;
  if (WaveFunctionInit(&part) != 0) return false;
  bool fits = true;
  for (const uint32_t o : open_) {
    const double r = WaveFunctionRe(x, o);
    const double i = x.QComplex ? WaveFunctionIm(x, o) : 0.0;
    if (r == 0.0 && i == 0.0) continue;
    const uint8_t* det = WaveFunctionDet(union_, o);
    const int status =
        x.QComplex ? ComplexWaveFunctionAddElement(&part, det, r, i) : RealWaveFunctionAddElement(&part, det, r);
    if (status != 0) fits = false;
  }
  WaveFunctionType y;
  if (fits && part.N > 0) {
    fits = (within_ != nullptr ? OperatorPsiRestricted(H_, part, &y, *within_) : OperatorPsi(H_, part, &y)) == 0;
    const korvan::apply::BasisView view(union_);
    try {
      for (uint32_t e = 1; fits && e <= y.N; ++e) {
        if (view.Find(WaveFunctionDet(y, e)) != 0) continue;
        re->push_back(WaveFunctionRe(y, e));
        im->push_back(y.QComplex ? WaveFunctionIm(y, e) : 0.0);
      }
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  WaveFunctionFree(&y);
  WaveFunctionFree(&part);
  return fits;
}

bool ChainBasisWatch::Release(const WaveFunctionType& x, WaveFunctionType* out) const {
  *out = WaveFunctionType();
  out->QComplex = x.QComplex;
  out->NFermion = union_.NFermion;
  out->NBoson = union_.NBoson;
  out->NBitsKey = union_.NBitsKey;
  if (WaveFunctionInit(out) != 0) return false;
  for (uint32_t e = 1; e <= x.N; ++e) {
    const double re = WaveFunctionRe(x, e);
    const double im = x.QComplex ? WaveFunctionIm(x, e) : 0.0;
    if (re == 0.0 && im == 0.0) continue;
    const uint8_t* det = WaveFunctionDet(union_, e);
    const int status = x.QComplex ? ComplexWaveFunctionAddElement(out, det, re, im)
                                  : RealWaveFunctionAddElement(out, det, re);
    if (status != 0) {
      WaveFunctionFree(out);
      return false;
    }
  }
  return true;
}

bool ChainBasisWatch::Zero(WaveFunctionType* out) const {
  return WaveFunctionInitCopyBasis(out, union_) == 0;
}

bool ChainBasisWatch::ZeroOver(WaveFunctionType* out) const {
  const bool fits = out->N == union_.N && out->NBlok == union_.NBlok && (out->QComplex != 0) == complex_ &&
                    out->ValueRe && (!complex_ || out->ValueIm) && out->Determinant && union_.Determinant &&
                    out->Determinant.get() == union_.Determinant.get();
  if (!fits) {
    WaveFunctionFree(out);
    return Zero(out);
  }
  // Only the elements 0 .. N are ever written on a function of the union (the slots behind N stay
  // zero from its making).
  for (uint32_t e = 0; e <= union_.N; ++e) {
    WaveFunctionRe(*out, e) = 0.0;
    if (complex_) WaveFunctionIm(*out, e) = 0.0;
  }
  return true;
}

bool ChainBasisWatch::Place(const WaveFunctionType& v, WaveFunctionType* out) const {
  if (!Zero(out)) return false;
  return Fill(v, out);
}

bool ChainBasisWatch::PlaceOver(const WaveFunctionType& v, WaveFunctionType* out) const {
  if (!ZeroOver(out)) return false;
  return Fill(v, out);
}

bool ChainBasisWatch::Fill(const WaveFunctionType& v, WaveFunctionType* out) const {
  const korvan::apply::BasisView view(union_);
  const long n = long(v.N);
  const bool complexIn = v.QComplex != 0;
  // Small vectors on the calling thread: a region there costs more than the lookups.
  const auto place = [&](long e) -> int {
    const uint32_t j = view.Find(WaveFunctionDet(v, uint32_t(e)));
    if (j == 0) return 1;
    WaveFunctionRe(*out, j) = WaveFunctionRe(v, uint32_t(e));
    if (complex_) WaveFunctionIm(*out, j) = complexIn ? WaveFunctionIm(v, uint32_t(e)) : 0.0;
    return 0;
  };
  int missing = 0;
  if (!korvan::WorthParallel(double(n))) {
    for (long e = 1; e <= n; ++e) missing |= place(e);
  } else {
#pragma omp parallel for schedule(static) reduction(| : missing)
    for (long e = 1; e <= n; ++e) missing |= place(e);
  }
  if (missing != 0 || (complexIn && !complex_)) {
    WaveFunctionFree(out);
    return false;
  }
  return true;
}

// FNV-1a over the mode counts, term counts, codes and value bits of the terms other than the
// constant one, eight bytes a step (a chain of a few dozen levels on a small basis costs about as
// much as the bytes of a large operator one at a time).
uint64_t OperatorFingerprint(const OperatorType& H) {
  uint64_t f = 1469598103934665603ull;
  auto mix = [&f](const void* p, size_t bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      f = (f ^ w) * 1099511628211ull;
      f ^= f >> 29;
    }
    for (; i < bytes; ++i) f = (f ^ b[i]) * 1099511628211ull;
  };
  mix(&H.NFermion, sizeof H.NFermion);
  mix(&H.NBoson, sizeof H.NBoson);
  mix(&H.MaxLength, sizeof H.MaxLength);
  mix(&H.QComplex, sizeof H.QComplex);
  for (unsigned L = 1; L <= H.MaxLength; ++L) {
    const OperatorFixedLengthType& b = H.l[L];
    mix(&b.N, sizeof b.N);
    mix(&b.QComplex, sizeof b.QComplex);
    if (b.N == 0) continue;
    mix(b.o, size_t(b.N) * L * sizeof(uint16_t));
    if (b.QComplex == 1) mix(b.V, size_t(b.N) * sizeof(Complex16));
    else mix(b.VRe, size_t(b.N) * sizeof(double));
  }
  return f;
}

// ---- kernels ----------------------------------------------------------------------------------

double FixedNorm(const WaveFunctionType& v) {
  if (!v.QComplex) {
    return std::sqrt(ek::CompensatedSum(v, [&](uint32_t p) {
      const double* x = v.ValueRe[p];
      return [x](uint32_t s) { return x[s] * x[s]; };
    }));
  }
  return std::sqrt(ek::CompensatedSum(v, [&](uint32_t p) {
    const double* x = v.ValueRe[p];
    const double* y = v.ValueIm[p];
    return [x, y](uint32_t s) { return x[s] * x[s] + y[s] * y[s]; };
  }));
}

double FixedOverlap(const WaveFunctionType& a, const WaveFunctionType& b) {
  if (!a.QComplex) {
    return ek::CompensatedSum(a, [&](uint32_t p) {
      const double* x = a.ValueRe[p];
      const double* y = b.ValueRe[p];
      return [x, y](uint32_t s) { return x[s] * y[s]; };
    });
  }
  return ek::CompensatedSum(a, [&](uint32_t p) {
    const double* ar = a.ValueRe[p];
    const double* ai = a.ValueIm[p];
    const double* br = b.ValueRe[p];
    const double* bi = b.ValueIm[p];
    return [=](uint32_t s) { return ar[s] * br[s] + ai[s] * bi[s]; };
  });
}

void FixedScale(const WaveFunctionType& v, double x) {
  ek::Update(v, [&](uint32_t p) {
    double* y = v.ValueRe[p];
    return [=](uint32_t s) { y[s] *= x; };
  });
  if (v.QComplex) {
    ek::Update(v, [&](uint32_t p) {
      double* y = v.ValueIm[p];
      return [=](uint32_t s) { y[s] *= x; };
    });
  }
}

void FixedTruncate(const WaveFunctionType& v, double t) {
  if (!v.QComplex) {
    ek::Update(v, [&](uint32_t p) {
      double* y = v.ValueRe[p];
      return [=](uint32_t s) {
        if (!(y[s] > t || -y[s] > t)) y[s] = 0.0;
      };
    });
    return;
  }
  const double t2 = t * t;
  ek::Update(v, [&](uint32_t p) {
    double* x = v.ValueRe[p];
    double* y = v.ValueIm[p];
    return [=](uint32_t s) {
      if (!(x[s] * x[s] + y[s] * y[s] > t2)) {
        x[s] = 0.0;
        y[s] = 0.0;
      }
    };
  });
}

namespace {

// The overlaps of the sweeps as accumulators 0 .. m-1 (real parts) and m .. 2m-1 (imaginary
// parts, complex functions only); their totals into re, im.
unsigned OverlapSums(const WaveFunctionType& x, uint32_t m) { return x.QComplex ? 2 * m : m; }

void SplitOverlaps(const WaveFunctionType& x, uint32_t m, const std::vector<double>& totals, double* re, double* im) {
  for (uint32_t k = 0; k < m; ++k) {
    re[k] = totals[k];
    im[k] = x.QComplex ? totals[m + k] : 0.0;
  }
}

// As FixedTruncate, over the slots [begin, end) of page p.
template <bool Complex>
void TruncateSlots(const WaveFunctionType& x, long p, uint32_t begin, uint32_t end, double t) {
  double* xr = x.ValueRe[p];
  if constexpr (Complex) {
    double* xi = x.ValueIm[p];
    const double t2 = t * t;
    for (uint32_t s = begin; s < end; ++s) {
      if (!(xr[s] * xr[s] + xi[s] * xi[s] > t2)) {
        xr[s] = 0.0;
        xi[s] = 0.0;
      }
    }
  } else {
    for (uint32_t s = begin; s < end; ++s)
      if (!(xr[s] > t || -xr[s] > t)) xr[s] = 0.0;
  }
}

template <bool Complex>
void OverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, double(x.N) * double(m), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
               });
  SplitOverlaps(x, m, totals, re, im);
}

template <bool Complex>
void SubtractThenOverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                            const double* cim, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, 2.0 * double(x.N) * double(m), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::SubtractSlots<Complex>(x, v, m, p, begin, end, cre, cim);
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
               });
  SplitOverlaps(x, m, totals, re, im);
}

template <bool Complex>
double SubtractThenNormOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                          const double* cim) {
  double total = 0.0;
  ek::ChunkedSweep(x, double(x.N) * double(m + 1), 1, &total,
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::SubtractSlots<Complex>(x, v, m, p, begin, end, cre, cim);
                 acc->Add(ek::SlotNormSquared<Complex>(x, p, begin, end));
               });
  return std::sqrt(total);
}

template <bool Complex>
void ScaleThenOverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double scale,
                         bool truncate, double t, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, double(x.N) * double(m + 1), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::ScaleSlots<Complex>(x, p, begin, end, scale);
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
                 if (truncate) TruncateSlots<Complex>(x, p, begin, end, t);
               });
  SplitOverlaps(x, m, totals, re, im);
}

}  // namespace

void FixedOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double* re, double* im) {
  if (x.QComplex) OverlapsOf<true>(v, m, x, re, im);
  else OverlapsOf<false>(v, m, x, re, im);
}

void FixedSubtractThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                               const double* cim, double* re, double* im) {
  if (x.QComplex) SubtractThenOverlapsOf<true>(v, m, x, cre, cim, re, im);
  else SubtractThenOverlapsOf<false>(v, m, x, cre, cim, re, im);
}

double FixedSubtractThenNorm(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                             const double* cim) {
  return x.QComplex ? SubtractThenNormOf<true>(v, m, x, cre, cim) : SubtractThenNormOf<false>(v, m, x, cre, cim);
}

void FixedScaleThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double scale,
                            bool truncate, double t, double* re, double* im) {
  if (x.QComplex) ScaleThenOverlapsOf<true>(v, m, x, scale, truncate, t, re, im);
  else ScaleThenOverlapsOf<false>(v, m, x, scale, truncate, t, re, im);
}

uint32_t FixedCount(const WaveFunctionType& v) {
  uint32_t count = 0;
  for (uint32_t e = 1; e <= v.N; ++e) {
    const bool zero = WaveFunctionRe(v, e) == 0.0 && (!v.QComplex || WaveFunctionIm(v, e) == 0.0);
    if (!zero) ++count;
  }
  return count;
}

}  // namespace korvan::lanczos
