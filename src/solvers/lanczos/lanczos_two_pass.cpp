// The plain Lanczos chain in two passes on a closed fixed basis.
#include "solvers/lanczos/lanczos_two_pass.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"

namespace korvan::lanczos {

namespace {

// The elements of page p of a function of n elements (element 0 is the sentinel).
inline void TwoPassPageRange(uint32_t p, uint32_t n, uint32_t* begin, uint32_t* end) {
  *begin = p == 0 ? 1 : 0;
  const uint64_t last = uint64_t(n) + 1 - uint64_t(p) * kWaveFunctionPageSize;
  *end = uint32_t(std::min<uint64_t>(last, kWaveFunctionPageSize));
}

inline long TwoPassPages(uint32_t n) { return long((uint64_t(n) >> kWaveFunctionPageBits) + 1); }

}  // namespace

TwoPassChain::TwoPassChain() = default;

TwoPassChain::~TwoPassChain() { WaveFunctionFree(&phi_); }

uint32_t TwoPassChain::Size() const { return watch_ ? watch_->Basis().N : 0; }
bool TwoPassChain::Complex() const { return watch_ && watch_->Complex(); }
const WaveFunctionType& TwoPassChain::Basis() const { return watch_->Basis(); }
double TwoPassChain::Bytes() const { return watch_ ? watch_->Bytes() : 0.0; }

int TwoPassChain::Prepare(const OperatorType& H, const WaveFunctionType& phi, const DeterminantRestrictionType& R,
                          double budget, unsigned arrays, unsigned growth, double truncate) {
  watch_.reset();
  WaveFunctionFree(&phi_);
  truncate_ = truncate;
  if (phi.N == 0) return 1;
  const DeterminantRestrictionType* within = R.N > 0 ? &R : nullptr;
  // H's own restriction would need the watch to follow it as well: not this way.
  if (within == nullptr && H.Restrictions.N > 0) return 1;
  const bool complex = phi.QComplex != 0 || H.QComplex != 0;
  std::unique_ptr<ChainBasisWatch> watch(new (std::nothrow) ChainBasisWatch(H, complex, budget, arrays, within));
  if (!watch || !watch->Active()) return 1;
  watch->Observe(phi);
  // H^k phi until the union stops growing. The applications keep every term, whatever its size:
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
    if (status != 0) return 1;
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
  if (!closed || !watch->Active()) return 1;
  if (!watch->Place(phi, &phi_)) return 1;
  watch_ = std::move(watch);
  return 0;
}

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
  const long pages = TwoPassPages(n);
  if (!korvan::WorthParallel(double(n))) {
    for (long k = 0; k < pages; ++k) page(k);
  } else {
    korvan::RunPieces(pages, page);
  }
}

int TwoPassChain::Chain(TriDiagonalMatrixType* M) {
  const uint32_t N = M->N;
  if (!watch_ || N == 0) return 1;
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
