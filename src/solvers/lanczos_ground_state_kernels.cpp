// Parallel loops of the single-vector Lanczos ground-state family.
#include "solvers/lanczos_ground_state_kernels.h"

#include <new>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace korvan::lanczos_gs {

namespace ka = korvan::apply;

namespace {

constexpr double kGsFactorZero = 2.2250738585072014e-307;
// Compared with |v|^2, not |v|: complex contributions of magnitude below about 1.5e-153 are
// skipped.
constexpr double kGsSquaredZero = 2.2250738585072014e-306;

// A determinant buffer per thread; the program cannot go on without one.
uint8_t* GsThreadBuffer(unsigned nword) {
  // The caller owns the buffer and frees it with delete[]; it has at least 8 bytes even for a
  // smaller nword.
  uint8_t* p = new (std::nothrow) uint8_t[nword > 8 ? nword : 8];
  if (p == nullptr) AllocFailed();
  return p;
}

}  // namespace

// Applies each term to each determinant and looks the image up in psi's own basis; an image
// outside it adds nothing, as psi has no coefficient there. The sum is not divided by <psi|psi>,
// so doubling psi's coefficients gives four times the value.
double RealEnergy(const OperatorType& H, const WaveFunctionType& psi) {
  if (psi.N == 0) return 0.0;
  const ka::TermTable<ka::OpKind::R> terms(H);
  const ka::BasisView basis(psi);
  const ka::CoefView coef(psi);
  const unsigned nword = psi.NWord;
  const unsigned nf = H.NFermion;
  const long n = long(psi.N);
  double sum = 0.0;
#pragma omp parallel reduction(+ : sum)
  {
    uint8_t* buf = GsThreadBuffer(nword);
#pragma omp for schedule(static)
    for (long i = 1; i <= n; ++i) {
      const uint8_t* det = basis.Det(unsigned(i));
      const double ci = coef.Re(unsigned(i));
      terms.ForEach(det, [&](const ka::Term& t) {
        // Ladder changes buf in place, so each term needs a fresh copy of the determinant.
        ka::DetCopy(buf, det, nword);
        const double f = ka::Ladder(buf, t.codes, t.length, nf);
        if (f != 0.0) {
          const unsigned e = basis.Find(buf);
          if (e != 0) sum += f * ci * coef.Re(e) * t.re;
        }
        return true;
      });
    }
    delete[] buf;
  }
  return sum;
}

// Nests a second walk over the terms in the first and looks up only the final determinant. The
// intermediate one may lie outside psi's basis and still counts; restricting it to the basis would
// lose part of the second moment. The price is work that grows with the square of the terms per
// determinant.
double RealEnergySquare(const OperatorType& H, const WaveFunctionType& psi) {
  if (psi.N == 0) return 0.0;
  const ka::TermTable<ka::OpKind::R> terms(H);
  const ka::BasisView basis(psi);
  const ka::CoefView coef(psi);
  const unsigned nword = psi.NWord;
  const unsigned nf = H.NFermion;
  const long n = long(psi.N);
  double sum = 0.0;
#pragma omp parallel reduction(+ : sum)
  {
    uint8_t* first = GsThreadBuffer(nword);
    uint8_t* second = GsThreadBuffer(nword);
#pragma omp for schedule(static)
    for (long i = 1; i <= n; ++i) {
      const uint8_t* det = basis.Det(unsigned(i));
      const double ci = coef.Re(unsigned(i));
      terms.ForEach(det, [&](const ka::Term& t) {
        ka::DetCopy(first, det, nword);
        const double f = ka::Ladder(first, t.codes, t.length, nf);
        if (f == 0.0) return true;
        const double outer = f * ci * t.re;
        // The inner walk reads first throughout, so the second application works in a buffer of
        // its own.
        terms.ForEach(first, [&](const ka::Term& u) {
          ka::DetCopy(second, first, nword);
          const double g = ka::Ladder(second, u.codes, u.length, nf);
          if (g != 0.0) {
            const unsigned e = basis.Find(second);
            if (e != 0) sum += outer * g * u.re * coef.Re(e);
          }
          return true;
        });
        return true;
      });
    }
    delete[] first;
    delete[] second;
  }
  return sum;
}

// Adds slot by slot without look-up, so x and y must hold the same determinants in the same order.
void RealAddScaledSameBasis(const WaveFunctionType& y, const WaveFunctionType& x, double s) {
  if (x.N == 0) return;
  // Slots run from 0 to N, with determinants from 1. If a page had 4 slots, N = 9 would give 3
  // pages and last = 9 - 8 = 1: two full pages, then slots 8 and 9.
  const long pages = long(x.N / kWaveFunctionPageSize + 1);
  const ka::CoefView cy(y), cx(x);
#pragma omp parallel for schedule(static)
  for (long p = 0; p < pages - 1; ++p) {
    double* yp = cy.re[p];
    const double* xp = cx.re[p];
    for (unsigned k = 0; k < kWaveFunctionPageSize; ++k) yp[k] += s * xp[k];
  }
  const long last = long(x.N) - (pages - 1) * long(kWaveFunctionPageSize);
  double* yp = cy.re[pages - 1];
  const double* xp = cx.re[pages - 1];
#pragma omp parallel for schedule(static)
  for (long k = 0; k <= last; ++k) yp[k] += s * xp[k];
}

double RealDot(const WaveFunctionType& x, const WaveFunctionType& y) {
  // Walk the operand with fewer determinants and look the other one up.
  const bool walkX = x.N <= y.N;
  const WaveFunctionType& walk = walkX ? x : y;
  const WaveFunctionType& other = walkX ? y : x;
  if (walk.N == 0 || other.N == 0) return 0.0;
  const ka::BasisView wb(walk), ob(other);
  const ka::CoefView wc(walk), oc(other);
  const long n = long(walk.N);
  double total = 0.0;
#pragma omp parallel reduction(+ : total)
  {
    double sum = 0.0, err = 0.0;
#pragma omp for schedule(static)
    for (long i = 1; i <= n; ++i) {
      const unsigned e = ob.Find(wb.Det(unsigned(i)));
      if (e == 0) continue;
      // err holds what rounding added too much to sum in the previous step, and is taken off the
      // next term. Compiler options that reorder floating-point sums would cancel this correction.
      const double term = wc.Re(unsigned(i)) * oc.Re(e) - err;
      const double t = sum + term;
      err = (t - sum) - term;
      sum = t;
    }
    // The threads' sums are joined by a plain reduction, so the last digits can depend on the
    // number of threads.
    total += sum;
  }
  return total;
}

void RealAddScaledKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f) {
  if (x.N == 0 || y.N == 0) return;
  const ka::BasisView xb(x), yb(y);
  const ka::CoefView xc(x), yc(y);
  const long n = long(x.N);
#pragma omp parallel for schedule(static)
  for (long j = 1; j <= n; ++j) {
    const double v = f * xc.Re(unsigned(j));
    // Tests |v| before the costlier look-up; a NaN fails both comparisons and so is passed on to y
    // rather than skipped.
    if (v < kGsFactorZero && -v < kGsFactorZero) continue;
    const unsigned e = yb.Find(xb.Det(unsigned(j)));
    if (e == 0) continue;
    double& target = yc.Re(e);
#pragma omp atomic update
    target += v;
  }
}

// The functions f must be normalised, as the overlap is not divided by their norm. Parts of f
// outside x's basis are dropped, so x is left exactly orthogonal only to functions that lie within
// it: with an overlap of 0.5 and 0.8 of the weight of f inside, 0.5 * (1 - 0.8) = 0.1 remains.
void ComplexProjectWithinBasis(WaveFunctionType* x, const WaveFunctionType* f, unsigned n) {
  if (x->N == 0) return;
  const ka::BasisView xb(*x);
  const ka::CoefView xc(*x);
  for (unsigned k = 0; k < n; ++k) {
    const WaveFunctionType& fk = f[k];
    if (fk.N == 0) continue;
    double dre = 0.0, dim = 0.0;
    // Taken from x as the earlier projections left it, so the loop over k has to stay sequential.
    ComplexWaveFunctionDotProduct(&fk, x, &dre, &dim);
    const ka::BasisView fb(fk);
    const ka::CoefView fc(fk);
    const long m = long(fk.N);
#pragma omp parallel for schedule(static)
    for (long j = 1; j <= m; ++j) {
      const double a = fc.Re(unsigned(j)), b = fc.Im(unsigned(j));
      // Minus the complex product of overlap and coefficient: for 1 + 2i and 3 + i this gives vre
      // = -(3 - 2) = -1 and vim = -(1 + 6) = -7.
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

// Both functions need imaginary pages and the same determinants in the same order, since slots are
// paired by position alone.
void ComplexAddSameBasisPages(const WaveFunctionType& y, const WaveFunctionType& x) {
  if (x.N == 0) return;
  const long pages = long(x.N / kWaveFunctionPageSize + 1);
  const ka::CoefView cy(y), cx(x);
#pragma omp parallel for schedule(static)
  for (long p = 0; p < pages - 1; ++p) {
    for (unsigned k = 0; k < kWaveFunctionPageSize; ++k) {
      cy.re[p][k] += cx.re[p][k];
      cy.im[p][k] += cx.im[p][k];
    }
  }
  // Index of the last used slot on the final page, hence the inclusive loop bound; it is 0 when N
  // is a multiple of the page size.
  const long last = long(x.N) - (pages - 1) * long(kWaveFunctionPageSize);
  const long lp = pages - 1;
#pragma omp parallel for schedule(static)
  for (long k = 0; k <= last; ++k) {
    cy.re[lp][k] += cx.re[lp][k];
    cy.im[lp][k] += cx.im[lp][k];
  }
}

}  // namespace korvan::lanczos_gs
