// Parallel loops of the single-vector Lanczos ground-state family.
#include "solvers/lanczos/lanczos_ground_state_kernels.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "host/hash.h"
#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace korvan::lanczos_gs {

namespace ka = korvan::apply;

namespace {

constexpr double kGsFactorZero = 2.2250738585072014e-307;
constexpr double kGsSquaredZero = 2.2250738585072014e-306;

// True when x and y hold their determinants in the same pages (one basis of the same size).
bool GsShareBasis(const WaveFunctionType& x, const WaveFunctionType& y) {
  return x.N == y.N && x.Determinant.get() != nullptr && x.Determinant.get() == y.Determinant.get();
}

// Element numbers 0 .. n-1 of a function in pieces that never cross a page: piece k covers
// [k kGsPiece, (k + 1) kGsPiece), so that the loops inside run over one page's contiguous slots.
constexpr unsigned kGsPiece = 2048;
static_assert(kWaveFunctionPageSize % kGsPiece == 0);

inline long GsPieces(long n) { return (n + kGsPiece - 1) / kGsPiece; }

// Page and slot range of piece k of n elements.
inline void GsPiece(long k, long n, unsigned* page, unsigned* begin, unsigned* end) {
  const long first = k * long(kGsPiece);
  const long stop = first + long(kGsPiece) < n ? first + long(kGsPiece) : n;
  *page = unsigned(first >> kWaveFunctionPageBits);
  *begin = unsigned(first & kWaveFunctionSlotMask);
  *end = *begin + unsigned(stop - first);
}

// A determinant buffer per thread; the program cannot go on without one.
uint8_t* GsThreadBuffer(unsigned nword) {
  uint8_t* p = new (std::nothrow) uint8_t[nword > 8 ? nword : 8];
  if (p == nullptr) AllocFailed();
  return p;
}

// Determinant buffers, `count` per thread, made before a team (a thread's k-th by Get(k)).
class GsThreadBuffers {
 public:
  GsThreadBuffers(unsigned nword, unsigned count)
      : width_(nword > 8 ? nword : 8), count_(count),
        store_(size_t(std::max(omp_get_max_threads(), 1)) * count * width_) {}
  uint8_t* Get(unsigned k) const {
    return const_cast<uint8_t*>(store_.data()) + (size_t(omp_get_thread_num()) * count_ + k) * width_;
  }

 private:
  size_t width_;
  unsigned count_;
  std::vector<uint8_t> store_;
};

// Compensated sums of term(page, slot) over the pieces of n slots (GsPiece), each piece's sum in
// its place, joined in piece order: the same bits at every thread count.
template <class Term>
double GsPieceOrderedSum(long n, bool parallel, Term&& term) {
  const long pieces = GsPieces(n);
  if (pieces <= 0) return 0.0;
  std::vector<double> parts(size_t(pieces), 0.0);
#pragma omp parallel for schedule(static) if (parallel && pieces > 1)
  for (long k = 0; k < pieces; ++k) {
    unsigned page, begin, end;
    GsPiece(k, n, &page, &begin, &end);
    double sum = 0.0, err = 0.0;
    for (unsigned i = begin; i < end; ++i) {
      const double t0 = term(page, i) - err;
      const double t = sum + t0;
      err = (t - sum) - t0;
      sum = t;
    }
    parts[size_t(k)] = sum;
  }
  return korvan::CompensatedTotal(parts);
}

}  // namespace

double RealEnergy(const OperatorType& H, const WaveFunctionType& psi) {
  if (psi.N == 0) return 0.0;
  const ka::TermTable<ka::OpKind::R> terms(H);
  const ka::BasisView basis(psi);
  const ka::CoefView coef(psi);
  const unsigned nword = psi.NWord;
  const unsigned nf = H.NFermion;
  const long n = long(psi.N);
  const GsThreadBuffers bufs(nword, 1);
  return korvan::RunOrderedSum(n, true, [&](long i) {
    uint8_t* buf = bufs.Get(0);
    const uint8_t* det = basis.Det(unsigned(i));
    const double ci = coef.Re(unsigned(i));
    double sum = 0.0;
    terms.ForEach(det, [&](const ka::Term& t) {
      ka::DetCopy(buf, det, nword);
      const double f = ka::Ladder(buf, t.codes, t.length, nf);
      if (f != 0.0) {
        const unsigned e = basis.Find(buf);
        if (e != 0) sum += f * ci * coef.Re(e) * t.re;
      }
      return true;
    });
    return sum;
  });
}

EnergySquareClock& RealEnergySquareClock() {
  static EnergySquareClock clock;
  return clock;
}

GroundStatePhaseClock& GroundStatePhases() {
  static GroundStatePhaseClock clock;
  return clock;
}

namespace {

// The second step of <psi|H H|psi> from the determinant `first` that a first term reached with
// the factor `outer`: adds outer <psi|u|first> for every term u of H, in the terms' order.
template <class Terms>
__attribute__((always_inline)) inline void AddSecondStep(const Terms& terms, const ka::BasisView& basis,
                                                         const ka::CoefView& coef, const uint8_t* first,
                                                         uint8_t* second, unsigned nword, unsigned nf, double outer,
                                                         double& into) {
  terms.ForEach(first, [&](const ka::Term& u) {
    ka::DetCopy(second, first, nword);
    const double g = ka::Ladder(second, u.codes, u.length, nf);
    if (g != 0.0) {
      const unsigned e = basis.Find(second);
      if (e != 0) into += outer * g * u.re * coef.Re(e);
    }
    return true;
  });
}

// Adds the life of the scope to the K2 clock.
struct GsSquareTimer {
  double begin = omp_get_wtime();
  ~GsSquareTimer() {
    EnergySquareClock& c = RealEnergySquareClock();
    c.seconds += omp_get_wtime() - begin;
    ++c.calls;
  }
};

}  // namespace

double RealEnergySquare(const OperatorType& H, const WaveFunctionType& psi) {
  if (psi.N == 0) return 0.0;
  const GsSquareTimer timer;
  const ka::TermTable<ka::OpKind::R> terms(H);
  const ka::BasisView basis(psi);
  const ka::CoefView coef(psi);
  const unsigned nword = psi.NWord;
  const unsigned nf = H.NFermion;
  const long n = long(psi.N);
  const GsThreadBuffers bufs(nword, 2);
  return korvan::RunOrderedSum(n, true, [&](long i) {
    uint8_t* first = bufs.Get(0);
    uint8_t* second = bufs.Get(1);
    const uint8_t* det = basis.Det(unsigned(i));
    const double ci = coef.Re(unsigned(i));
    double sum = 0.0;
    terms.ForEach(det, [&](const ka::Term& t) {
      ka::DetCopy(first, det, nword);
      const double f = ka::Ladder(first, t.codes, t.length, nf);
      if (f == 0.0) return true;
      const double outer = f * ci * t.re;
      AddSecondStep(terms, basis, coef, first, second, nword, nf, outer, sum);
      return true;
    });
    return sum;
  });
}

namespace {

// start + (M x)_e without the constant term, e = B.First + r, in any form of the matrix: the
// same sum in the same order in all, except that a diagonal first comes first.
inline double GsRowProduct(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r,
                           const ka::CoefView& x, double start = 0.0) {
  double sum = 0.0;
  FixedBasisMatrixRows(
      M, B, r, r + 1, [&](uint32_t c) { return x.Re(c); }, [start](uint32_t) { return start; },
      [&sum](uint32_t, double s) { sum = s; });
  return sum;
}

// (M (f x))_e, every coefficient of x multiplied by f as it is read: the same numbers as the
// product with x scaled beforehand.
inline double GsRowProductScaled(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r,
                                 const ka::CoefView& x, double f) {
  double sum = 0.0;
  FixedBasisMatrixRows(
      M, B, r, r + 1, [&](uint32_t c) { return x.Re(c) * f; }, [](uint32_t) { return 0.0; },
      [&sum](uint32_t, double s) { sum = s; });
  return sum;
}

template <class Block>
inline uint32_t GsBlockRows(const Block& B) {
  return uint32_t(B.RowStart.size() - 1);
}

// Rows of a real sparse matrix by element number.
template <class Mat>
class GsMatrixRows {
 public:
  explicit GsMatrixRows(const Mat& M) : M_(M) {
    first_.reserve(M.Blocks.size());
    for (const auto& b : M.Blocks) first_.push_back(b.First);
  }
  // (M x)_e for element e (1 .. N) of the basis.
  double Row(uint32_t e, const ka::CoefView& x) const {
    const size_t k = size_t(std::upper_bound(first_.begin(), first_.end(), e) - first_.begin()) - 1;
    const auto& b = M_.Blocks[k];
    return GsRowProduct(M_, b, e - b.First, x);
  }

 private:
  const Mat& M_;
  std::vector<uint32_t> first_;
};

bool GsMatrixFits(const FixedBasisMatrixType& M, const WaveFunctionType& psi) {
  return M.N == psi.N && M.QComplex == 0 && !psi.QComplex;
}

template <class Mat>
double GsEnergyOnMatrix(const Mat& M, const OperatorType& H, const WaveFunctionType& psi) {
  if (!GsMatrixFits(M, psi)) return RealEnergy(H, psi);
  if (psi.N == 0) return 0.0;
  const GsMatrixRows<Mat> rows(M);
  const ka::CoefView coef(psi);
  const double c = ka::ConstantTermSum(H).re;
  const long n = long(psi.N);
  return korvan::RunOrderedSum(n, korvan::WorthParallel(double(M.NNonZero)), [&](long i) {
    const double ci = coef.Re(unsigned(i));
    return ci != 0.0 ? ci * (rows.Row(uint32_t(i), coef) + c * ci) : 0.0;
  });
}

template <class Mat>
double GsEnergySquareOnMatrix(const Mat& M, const std::vector<uint32_t>& open, const OperatorType& H,
                              const WaveFunctionType& psi) {
  if (!GsMatrixFits(M, psi)) return RealEnergySquare(H, psi);
  if (psi.N == 0) return 0.0;
  const GsSquareTimer timer;
  const ka::CoefView coef(psi);
  const double c = ka::ConstantTermSum(H).re;
  // Inside the basis: the rows of M, each element of H psi squared as it is formed.
  // Each block's sum kept in its place and added in block order: the blocks are taken by whichever
  // thread is free, and a sum joined in that order would change from run to run.
  const long blocks = long(M.Blocks.size());
  std::vector<double> blockSums(size_t(blocks), 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (korvan::WorthParallel(double(M.NNonZero) + double(M.N)))
  for (long b = 0; b < blocks; ++b) {
    const auto& B = M.Blocks[size_t(b)];
    const uint32_t rows = GsBlockRows(B);
    double sum = 0.0;
    for (uint32_t r = 0; r < rows; ++r) {
      const double y = GsRowProduct(M, B, r, coef, c * coef.Re(B.First + r));
      sum += y * y;
    }
    blockSums[size_t(b)] = sum;
  }
  double inside = 0.0;
  for (const double x : blockSums) inside += x;
  if (open.empty()) return inside;
  // Outside: from the open elements, the terms that leave the basis, with the element of H psi
  // they reach formed term by term (H^+ = H).
  const ka::TermTable<ka::OpKind::R> terms(H);
  const ka::BasisView basis(psi);
  const unsigned nword = psi.NWord;
  const unsigned nf = H.NFermion;
  const long n = long(open.size());
  // Chunks of open elements taken by whichever thread is free, each chunk's sum kept in its place
  // and added in chunk order (the same at every run).
  constexpr long kOpenChunk = 64;
  const long chunks = (n + kOpenChunk - 1) / kOpenChunk;
  std::vector<double> chunkSums(size_t(chunks), 0.0);
#pragma omp parallel if (korvan::WorthParallel(double(n) * double(terms.Size())))
  {
    uint8_t* first = GsThreadBuffer(nword);
    uint8_t* second = GsThreadBuffer(nword);
#pragma omp for schedule(dynamic, 1)
    for (long chunk = 0; chunk < chunks; ++chunk) {
      double outside = 0.0;
      for (long k = chunk * kOpenChunk; k < std::min(n, (chunk + 1) * kOpenChunk); ++k) {
        const unsigned i = open[size_t(k)];
        const uint8_t* det = basis.Det(i);
        const double ci = coef.Re(i);
        if (ci == 0.0) continue;
        terms.ForEach(det, [&](const ka::Term& t) {
          ka::DetCopy(first, det, nword);
          const double f = ka::Ladder(first, t.codes, t.length, nf);
          if (f == 0.0 || basis.Find(first) != 0) return true;
          const double outer = f * ci * t.re;
          AddSecondStep(terms, basis, coef, first, second, nword, nf, outer, outside);
          return true;
        });
      }
      chunkSums[size_t(chunk)] = outside;
    }
    delete[] first;
    delete[] second;
  }
  double outside = 0.0;
  for (const double x : chunkSums) outside += x;
  return inside + outside;
}

}  // namespace

double RealEnergyOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& psi) {
  return GsEnergyOnMatrix(M, H, psi);
}
double RealEnergySquareOnMatrix(const FixedBasisMatrixType& M, const std::vector<uint32_t>& open,
                                const OperatorType& H, const WaveFunctionType& psi) {
  return GsEnergySquareOnMatrix(M, open, H, psi);
}

void RealAddScaledSameBasis(const WaveFunctionType& y, const WaveFunctionType& x, double s) {
  if (x.N == 0) return;
  const ka::CoefView cy(y), cx(x);
  const long n = long(x.N) + 1;  // element 0 (zero in both) included, as the page loop has it
  // One region over the used slots of every page.
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n)))
  for (long k = 0; k < GsPieces(n); ++k) {
    unsigned page, begin, end;
    GsPiece(k, n, &page, &begin, &end);
    double* yp = cy.re[page];
    const double* xp = cx.re[page];
    for (unsigned i = begin; i < end; ++i) yp[i] += s * xp[i];
  }
}

double RealNormSlots(const WaveFunctionType& x) {
  if (x.N == 0) return 0.0;
  const ka::CoefView c(x);
  const long n = long(x.N) + 1;
  return std::sqrt(GsPieceOrderedSum(n, korvan::WorthParallel(double(n)), [&](unsigned page, unsigned i) {
    const double a = c.re[page][i];
    return a * a;
  }));
}

void RealScaleSlots(const WaveFunctionType& x, double f) {
  if (x.N == 0) return;
  const ka::CoefView c(x);
  const long n = long(x.N) + 1;
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n)))
  for (long k = 0; k < GsPieces(n); ++k) {
    unsigned page, begin, end;
    GsPiece(k, n, &page, &begin, &end);
    double* a = c.re[page];
    for (unsigned i = begin; i < end; ++i) a[i] *= f;
  }
}

double RealDot(const WaveFunctionType& x, const WaveFunctionType& y) {
  // Walk the operand with fewer determinants and look the other one up.
  const bool walkX = x.N <= y.N;
  const WaveFunctionType& walk = walkX ? x : y;
  const WaveFunctionType& other = walkX ? y : x;
  if (walk.N == 0 || other.N == 0) return 0.0;
  const ka::CoefView wc(walk), oc(other);
  const long n = long(walk.N);
  if (GsShareBasis(x, y)) {
    // One basis: element i of one is element i of the other, no look-up (element 0 is zero in both).
    return GsPieceOrderedSum(n + 1, korvan::WorthParallel(double(n)),
                             [&](unsigned page, unsigned i) { return wc.re[page][i] * oc.re[page][i]; });
  }
  const ka::BasisView wb(walk), ob(other);
  return korvan::RunOrderedSum(n, true, [&](long i) {
    const unsigned e = ob.Find(wb.Det(unsigned(i)));
    return e == 0 ? 0.0 : wc.Re(unsigned(i)) * oc.Re(e);
  });
}

void RealAddScaledKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
  if (x.N == 0 || y.N == 0) return;
  const ka::CoefView xc(x), yc(y);
  const long n = long(x.N);
  if (GsShareBasis(x, y)) {
    // One basis: every determinant of x is y's element of the same number; each thread owns its
    // elements, no atomics.
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n)))
    for (long k = 0; k < GsPieces(n + 1); ++k) {
      unsigned page, begin, end;
      GsPiece(k, n + 1, &page, &begin, &end);
      double* yp = yc.re[page];
      const double* xp = xc.re[page];
      for (unsigned i = begin; i < end; ++i) {
        const double v = f * xp[i];
        if (!(v < kGsFactorZero && -v < kGsFactorZero)) yp[i] += v;
      }
    }
    return;
  }
  const ka::BasisView xb(x), yb(y);
#pragma omp parallel for schedule(static)
  for (long j = 1; j <= n; ++j) {
    const double v = f * xc.Re(unsigned(j));
    if (v < kGsFactorZero && -v < kGsFactorZero) continue;
    const unsigned e = yb.Find(xb.Det(unsigned(j)));
    if (e == 0) continue;
    double& target = yc.Re(e);
#pragma omp atomic update
    target += v;
  }
}

void ComplexProjectWithinBasis(WaveFunctionType* x, const WaveFunctionType* f, unsigned n) {
  if (x->N == 0) return;
  const ka::BasisView xb(*x);
  const ka::CoefView xc(*x);
  for (unsigned k = 0; k < n; ++k) {
    const WaveFunctionType& fk = f[k];
    if (fk.N == 0) continue;
    double dre = 0.0, dim = 0.0;
    ComplexWaveFunctionDotProduct(&fk, x, &dre, &dim);
    const ka::BasisView fb(fk);
    const ka::CoefView fc(fk);
    const long m = long(fk.N);
#pragma omp parallel for schedule(static)
    for (long j = 1; j <= m; ++j) {
      const double a = fc.Re(unsigned(j)), b = fc.Im(unsigned(j));
      const double vre = -(dre * a - dim * b);
      const double vim = -(dre * b + dim * a);
      if (vre * vre + vim * vim < kGsSquaredZero) continue;
      const unsigned e = xb.Find(fb.Det(unsigned(j)));
      if (e == 0) continue;
      double& tr = xc.Re(e);
      double& ti = xc.Im(e);
#pragma omp atomic update
      tr += vre;
#pragma omp atomic update
      ti += vim;
    }
  }
}

void ComplexAddSameBasisPages(const WaveFunctionType& y, const WaveFunctionType& x) {
  if (x.N == 0) return;
  const ka::CoefView cy(y), cx(x);
  const long n = long(x.N) + 1;
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n)))
  for (long k = 0; k < GsPieces(n); ++k) {
    unsigned page, begin, end;
    GsPiece(k, n, &page, &begin, &end);
    double* yr = cy.re[page];
    double* yi = cy.im[page];
    const double* xr = cx.re[page];
    const double* xi = cx.im[page];
    for (unsigned i = begin; i < end; ++i) {
      yr[i] += xr[i];
      yi[i] += xi[i];
    }
  }
}

}  // namespace korvan::lanczos_gs

namespace korvan::lanczos_gs {

namespace {


// y += f x unless f x is below the smallest normal (the skip of K5).
inline void GsAddSkippingTiny(double& y, double f, double x) {
  const double v = f * x;
  if (!(v < kGsFactorZero && -v < kGsFactorZero)) y += v;
}

// psi and q[0..2] real on one basis of N elements.
bool GsChainFits(uint32_t N, const WaveFunctionType& psi, WaveFunctionType* const q[3]) {
  const void* basis = psi.Determinant.get();
  if (N == 0 || basis == nullptr || psi.QComplex || psi.N != N) return false;
  for (unsigned k = 0; k < 3; ++k)
    if (q[k]->QComplex || q[k]->N != N || q[k]->Determinant.get() != basis || q[k]->NBlok != psi.NBlok) return false;
  return true;
}

}  // namespace

bool RealChainFitsMatrix(const FixedBasisMatrixType& M, const WaveFunctionType& psi, WaveFunctionType* const q[3]) {
  return M.QComplex == 0 && !M.Blocks.empty() && GsChainFits(M.N, psi, q);
}

namespace {

template <class Mat>
void GsChainOnMatrix(const Mat& M, const OperatorType& H, double s, double tiny, const WaveFunctionType& psi,
                     WaveFunctionType* const q[3], unsigned n, double* a, double* b) {
  const ka::CoefView x(psi);
  const ka::CoefView Q[3] = {ka::CoefView(*q[0]), ka::CoefView(*q[1]), ka::CoefView(*q[2])};
  const double c = ka::ConstantTermSum(H).re;
  const long blocks = long(M.Blocks.size());
  // Partials of the norms and of the dot products in two arrays: a thread still adding up one
  // never meets another thread writing it.
  std::vector<double> norms(size_t(blocks), 0.0), dots(size_t(blocks), 0.0);
  const bool parallel = korvan::WorthParallel(double(M.NNonZero) + double(M.N));
#pragma omp parallel if (parallel)
  {
    const bool first = omp_get_thread_num() == 0;
#pragma omp for schedule(static)
    for (long k = 0; k < blocks; ++k) {
      const auto& B = M.Blocks[size_t(k)];
      for (uint32_t e = B.First, end = B.First + GsBlockRows(B); e < end; ++e) Q[0].Re(e) = x.Re(e);
    }
    // q1 = (H + s) q0 and <q1|q0>
#pragma omp for schedule(dynamic, 1)
    for (long k = 0; k < blocks; ++k) {
      const auto& B = M.Blocks[size_t(k)];
      double sum = 0.0, err = 0.0;
      for (uint32_t r = 0, rows = GsBlockRows(B); r < rows; ++r) {
        const uint32_t e = B.First + r;
        const double xe = Q[0].Re(e);
        double y = GsRowProduct(M, B, r, Q[0]) + c * xe;
        y += s * xe;
        Q[1].Re(e) = y;
        const double term = y * xe - err;
        const double t = sum + term;
        err = (t - sum) - term;
        sum = t;
      }
      dots[size_t(k)] = sum;
    }
    double ai = korvan::CompensatedTotal(dots);
    if (first) a[1] = ai;
    // r *= 1/b_i is not a pass of its own: r stays as it is in memory and every read multiplies
    // it by its factor (the same numbers as a scaled r), until the pass that follows; p's factor
    // is the one of the step before (1 for q0).
    double pScale = 1.0, rScale = 1.0;
    for (unsigned i = 1; i < n; ++i) {
      const ka::CoefView& R = Q[i % 3];
      const ka::CoefView& P = Q[(i - 1) % 3];
      const ka::CoefView& W = Q[(i + 1) % 3];
      pScale = rScale;
      // r += -a_i p and |r|^2
#pragma omp for schedule(static)
      for (long k = 0; k < blocks; ++k) {
        const auto& B = M.Blocks[size_t(k)];
        double sum = 0.0, err = 0.0;
        for (uint32_t e = B.First, end = B.First + GsBlockRows(B); e < end; ++e) {
          double& re = R.Re(e);
          GsAddSkippingTiny(re, -ai, P.Re(e) * pScale);
          const double term = re * re - err;
          const double t = sum + term;
          err = (t - sum) - term;
          sum = t;
        }
        norms[size_t(k)] = sum;
      }
      const double bi = std::sqrt(korvan::CompensatedTotal(norms));
      if (first) b[i] = bi;
      rScale = bi > tiny ? 1.0 / bi : 0.0;
      // w = (H + s) r, <w|r>, w += -b_i p
#pragma omp for schedule(dynamic, 1)
      for (long k = 0; k < blocks; ++k) {
        const auto& B = M.Blocks[size_t(k)];
        double sum = 0.0, err = 0.0;
        for (uint32_t r = 0, rows = GsBlockRows(B); r < rows; ++r) {
          const uint32_t e = B.First + r;
          const double re = R.Re(e) * rScale;
          double y = GsRowProductScaled(M, B, r, R, rScale) + c * re;
          y += s * re;
          const double term = y * re - err;
          const double t = sum + term;
          err = (t - sum) - term;
          sum = t;
          GsAddSkippingTiny(y, -bi, P.Re(e) * pScale);
          W.Re(e) = y;
        }
        dots[size_t(k)] = sum;
      }
      ai = korvan::CompensatedTotal(dots);
      if (first) a[i + 1] = ai;
    }
    // The last r and p take their factors, as after passes of their own.
    if (n > 1) {
      const ka::CoefView& R = Q[(n - 1) % 3];
      const ka::CoefView& P = Q[(n - 2) % 3];
#pragma omp for schedule(static)
      for (long k = 0; k < blocks; ++k) {
        const auto& B = M.Blocks[size_t(k)];
        for (uint32_t e = B.First, end = B.First + GsBlockRows(B); e < end; ++e) {
          R.Re(e) *= rScale;
          P.Re(e) *= pScale;
        }
      }
    }
  }
}

template <class Mat>
void GsRitzOnMatrix(const Mat& M, const OperatorType& H, double s, double tiny, const WaveFunctionType& psi,
                    WaveFunctionType* const q[3], unsigned n, const double* a, const double* b, const double* v) {
  const ka::CoefView x(psi);
  const ka::CoefView Q[3] = {ka::CoefView(*q[0]), ka::CoefView(*q[1]), ka::CoefView(*q[2])};
  const double c = ka::ConstantTermSum(H).re;
  const long blocks = long(M.Blocks.size());
  const bool parallel = korvan::WorthParallel(double(M.NNonZero) + double(M.N));
  auto inverse = [&](unsigned i) { return b[i] > tiny ? 1.0 / b[i] : 0.0; };
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(static)
    for (long k = 0; k < blocks; ++k) {
      const auto& B = M.Blocks[size_t(k)];
      for (uint32_t e = B.First, end = B.First + GsBlockRows(B); e < end; ++e) {
        Q[0].Re(e) = x.Re(e);
        x.Re(e) *= v[0];
      }
    }
    // Step i forms w = (H + s) r - b_i p and at once, since a and b are known, turns it into the
    // next r (w += -a_{i+1} r, w *= 1/b_{i+1}) and adds v_{i+1} of it to psi; q1 the same from q0.
    // The product of the last r would only make a vector that nothing reads.
    for (unsigned i = 0; i + 1 < n; ++i) {
      const ka::CoefView& R = Q[i % 3];
      const ka::CoefView& P = Q[(i + 2) % 3];
      const ka::CoefView& W = Q[(i + 1) % 3];
      const double ai = a[i + 1];
      const double scale = inverse(i + 1);
      const double vi = v[i + 1];
      const double bi = i > 0 ? b[i] : 0.0;
#pragma omp for schedule(dynamic, 1)
      for (long k = 0; k < blocks; ++k) {
        const auto& B = M.Blocks[size_t(k)];
        for (uint32_t r = 0, rows = GsBlockRows(B); r < rows; ++r) {
          const uint32_t e = B.First + r;
          const double re = R.Re(e);
          double y = GsRowProduct(M, B, r, R) + c * re;
          y += s * re;
          if (i > 0) y += -bi * P.Re(e);
          y += -ai * re;
          y *= scale;
          x.Re(e) += vi * y;
          W.Re(e) = y;
        }
      }
    }
  }
}

}  // namespace

void RealLanczosChainOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                              const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, double* a,
                              double* b) {
  GsChainOnMatrix(M, H, s, tiny, psi, q, n, a, b);
}
void RealLanczosRitzOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                             const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, const double* a,
                             const double* b, const double* v) {
  GsRitzOnMatrix(M, H, s, tiny, psi, q, n, a, b, v);
}

}  // namespace korvan::lanczos_gs

namespace korvan::lanczos_gs {

namespace {

template <bool Complex>
int GsTruncateInParallel(WaveFunctionType* x, double t) {
  const uint32_t n = x->N;
  const unsigned nword = x->NWord;
  const unsigned bits = x->NBitsKey;
  const size_t slots = size_t(1) << bits;
  std::vector<uint32_t>& heads = *x->KeyList.get();
  if (heads.size() < slots) return 1;
  const bool parallel = korvan::WorthParallel(double(n));
  const int threads = parallel ? omp_get_max_threads() : 1;
  const double t2 = t * t;
  auto keep = [&](uint32_t e) {
    const double re = WaveFunctionRe(*x, e);
    if constexpr (Complex) {
      const double im = WaveFunctionIm(*x, e);
      return re * re + im * im > t2;
    } else {
      return re > t || -re > t;
    }
  };
  std::vector<uint32_t> first;    // per thread: new number of its first survivor
  std::vector<uint8_t> dets;      // survivors in order
  std::vector<double> re, im;
  std::vector<uint32_t> hashes;
  try {
    first.assign(size_t(threads) + 1, 0u);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // Survivors per thread's range of elements 1 .. n, then their new numbers.
  int failed = 0;
#pragma omp parallel num_threads(threads) if (parallel)
  {
    const int tid = omp_get_thread_num(), team = omp_get_num_threads();
    const uint32_t lo = uint32_t(uint64_t(n) * tid / team) + 1, hi = uint32_t(uint64_t(n) * (tid + 1) / team);
    uint32_t count = 0;
    for (uint32_t e = lo; e <= hi; ++e)
      if (keep(e)) ++count;
    first[size_t(tid) + 1] = count;
#pragma omp barrier
#pragma omp single
    {
      for (int k = 0; k < team; ++k) first[size_t(k) + 1] += first[size_t(k)];
      try {
        const size_t kept = first[size_t(team)];
        dets.resize(kept * nword);
        re.resize(kept + 1);
        if (Complex) im.resize(kept + 1);
        hashes.resize(kept + 1);
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
    }
    if (!failed) {
      uint32_t k = first[size_t(tid)];
      for (uint32_t e = lo; e <= hi; ++e) {
        if (!keep(e)) continue;
        const uint8_t* det = WaveFunctionDet(*x, e);
        std::memcpy(dets.data() + size_t(k) * nword, det, nword);
        re[k + 1] = WaveFunctionRe(*x, e);
        if constexpr (Complex) im[k + 1] = WaveFunctionIm(*x, e);
        hashes[k + 1] = hash(det, nword, bits);
        ++k;
      }
    }
#pragma omp barrier
    if (!failed) {
      const uint32_t kept = first[size_t(team)];
      // Back into the pages at the new numbers; the heads cleared.
#pragma omp for schedule(static) nowait
      for (long k = 1; k <= long(kept); ++k) {
        std::memcpy(WaveFunctionDet(*x, uint32_t(k)), dets.data() + size_t(k - 1) * nword, nword);
        WaveFunctionRe(*x, uint32_t(k)) = re[size_t(k)];
        if constexpr (Complex) WaveFunctionIm(*x, uint32_t(k)) = im[size_t(k)];
      }
#pragma omp for schedule(static) nowait
      for (long k = long(kept) + 1; k <= long(n); ++k) WaveFunctionLink(*x, uint32_t(k)) = 0;
#pragma omp for schedule(static)
      for (long h = 0; h < long(slots); ++h) heads[size_t(h)] = 0;
      // Each thread links the chains of its range of hash slots, walking the survivors in order.
      const size_t s0 = slots * size_t(tid) / size_t(team), s1 = slots * size_t(tid + 1) / size_t(team);
      std::vector<uint32_t> tail;
      try {
        tail.assign(s1 - s0, 0u);
      } catch (const std::bad_alloc&) {
        // Cannot happen for a few hundred kilobytes; the serial form below takes over.
#pragma omp atomic write
        failed = 2;
      }
#pragma omp barrier
      if (failed == 0) {
        for (uint32_t k = 1; k <= kept; ++k) {
          const uint32_t h = hashes[k];
          if (h < s0 || h >= s1) continue;
          uint32_t& last = tail[h - s0];
          if (last == 0) heads[h] = k;
          else WaveFunctionLink(*x, last) = k;
          WaveFunctionLink(*x, k) = 0;
          last = k;
        }
      }
    }
  }
  if (failed == 1) return 1;
  const uint32_t kept = first[size_t(threads)];
  if (failed == 2) {
    // Serial links (the values are already in place).
    std::fill(heads.begin(), heads.end(), 0u);
    for (uint32_t k = 1; k <= kept; ++k) {
      const uint32_t h = hashes[k];
      uint32_t e = heads[h], last = 0;
      while (e != 0) {
        last = e;
        e = WaveFunctionLink(*x, e);
      }
      if (last == 0) heads[h] = k;
      else WaveFunctionLink(*x, last) = k;
      WaveFunctionLink(*x, k) = 0;
    }
  }
  WaveFunctionLink(*x, 0) = 0;
  WaveFunctionRe(*x, 0) = 0.0;
  if constexpr (Complex) WaveFunctionIm(*x, 0) = 0.0;
  x->N = kept;
  WaveFunctionShrinkPages(x);
  return 0;
}

}  // namespace

int RealTruncateInParallel(WaveFunctionType* x, double t) { return GsTruncateInParallel<false>(x, t); }
int ComplexTruncateInParallel(WaveFunctionType* x, double t) { return GsTruncateInParallel<true>(x, t); }

}  // namespace korvan::lanczos_gs
