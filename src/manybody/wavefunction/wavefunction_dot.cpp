// Scalar products <a|b> = sum over determinants of conj(a_d) b_d, over a shared basis (slot by
// slot) or over different bases (hash look-up of the iterated function's determinants).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::CompensatedSweepSum;
using wavefunction_detail::KahanAccumulator;
using wavefunction_detail::PlainSweepSum;

namespace {

enum class Pair { kComplexComplex, kComplexReal, kRealComplex };

// Functions over different modes have no determinant in common, and a look-up with the other
// function's determinant size would read past the end of a determinant.
bool SameModes(const WaveFunctionType& x, const WaveFunctionType& y) {
  if (x.NWord == y.NWord) return true;
  std::printf("Error in WaveFunctionDotProduct: determinants of %u and %u bytes\n", x.NWord, y.NWord);
  return false;
}

// Plain same-basis sums for the pairings with a complex side.
template <Pair K>
void SameBasisPlain(const WaveFunctionType& a, const WaveFunctionType& b, double* re, double* im) {
  double sr = 0.0, si = 0.0;
  PlainSweepSum(
      a,
      [&a, &b](uint32_t p) {
        const double* ar = a.ValueRe[p];
        const double* ai = K == Pair::kRealComplex ? nullptr : a.ValueIm[p];
        const double* br = b.ValueRe[p];
        const double* bi = K == Pair::kComplexReal ? nullptr : b.ValueIm[p];
        return [ar, ai, br, bi](uint32_t s, double& x, double& y, double&) {
          if constexpr (K == Pair::kComplexComplex) {
            x += ar[s] * br[s] + ai[s] * bi[s];
            y += ar[s] * bi[s] - ai[s] * br[s];
          } else if constexpr (K == Pair::kComplexReal) {
            x += ar[s] * br[s];
            y -= ai[s] * br[s];
          } else {
            x += ar[s] * br[s];
            y += ar[s] * bi[s];
          }
        };
      },
      &sr, &si, nullptr);
  *re = sr;
  *im = si;
}

// Elements 1 .. n in pieces of kElementPiece, on the pool when worth it: piece(q, e0, e1, out)
// writes its Sums values to out; totals[k] is the compensated sum of value k over the pieces in
// their order, the same at every thread count.
constexpr long kElementPiece = 4096;
template <unsigned Sums, class Piece>
void ForElementPieces(long n, Piece piece, double* totals) {
  const long pieces = (n + kElementPiece - 1) / kElementPiece;
  KahanAccumulator total[Sums];
  const auto one = [&](long q, double* out) {
    const long e0 = 1 + q * kElementPiece;
    piece(q, e0, std::min(n + 1, e0 + kElementPiece), out);
  };
  if (pieces > 1 && korvan::WorthParallel(double(n))) {
    std::vector<double> parts(size_t(pieces) * Sums, 0.0);
    korvan::RunPieces(pieces, [&](long q) { one(q, parts.data() + size_t(q) * Sums); });
    for (long q = 0; q < pieces; ++q)
      for (unsigned k = 0; k < Sums; ++k) total[k].Add(parts[size_t(q) * Sums + k]);
  } else {
    for (long q = 0; q < pieces; ++q) {
      double out[Sums] = {};
      one(q, out);
      for (unsigned k = 0; k < Sums; ++k) total[k].Add(out[k]);
    }
  }
  for (unsigned k = 0; k < Sums; ++k) totals[k] = total[k].s;
  // An overflowing compensated sum reads NaN (inf - inf in its compensation); such a total is the
  // plain sum of the pieces again (inf where the pieces overflow, NaN only from NaN products).
  for (unsigned k = 0; k < Sums; ++k) {
    if (!std::isnan(totals[k])) continue;
    double plain = 0.0;
    for (long q = 0; q < pieces; ++q) {
      double out[Sums] = {};
      one(q, out);
      plain += out[k];
    }
    totals[k] = plain;
  }
}

// Different-basis product: every element of x is looked up in y; x is the bra.
template <Pair K>
void DifferentBasisPlain(const WaveFunctionType& x, const WaveFunctionType& y, double* re, double* im) {
  double sr = 0.0, si = 0.0;
  if (!SameModes(x, y)) {
    *re = 0.0;
    *im = 0.0;
    return;
  }
  const long n = long(x.N);
  // Elements [e0, e1) into x, y.
  const auto range = [&](long e0, long e1, double& px, double& py) {
    for (long e = e0; e < e1; ++e) {
      const uint32_t f = WaveFunctionIndexDet(&y, WaveFunctionDet(x, uint32_t(e)));
      if (f == 0) continue;
      const double ar = WaveFunctionRe(x, uint32_t(e));
      const double br = WaveFunctionRe(y, f);
      if constexpr (K == Pair::kComplexComplex) {
        const double ai = WaveFunctionIm(x, uint32_t(e));
        const double bi = WaveFunctionIm(y, f);
        px += ar * br + ai * bi;
        py += ar * bi - ai * br;
      } else if constexpr (K == Pair::kComplexReal) {
        px += ar * br;
        py -= WaveFunctionIm(x, uint32_t(e)) * br;
      } else {
        px += ar * br;
        py += ar * WaveFunctionIm(y, f);
      }
    }
  };
  double t[2];
  ForElementPieces<2>(n, [&](long, long e0, long e1, double* out) { range(e0, e1, out[0], out[1]); }, t);
  sr = t[0];
  si = t[1];
  *re = sr;
  *im = si;
}

double DifferentBasisReal(const WaveFunctionType& x, const WaveFunctionType& y) {
  double total = 0.0;
  if (!SameModes(x, y)) return 0.0;
  ForElementPieces<1>(
      long(x.N),
      [&](long, long e0, long e1, double* out) {
        KahanAccumulator k;
        double plain = 0.0;
        for (long e = e0; e < e1; ++e) {
          const uint32_t f = WaveFunctionIndexDet(&y, WaveFunctionDet(x, uint32_t(e)));
          if (f == 0) continue;
          const double product = WaveFunctionRe(x, uint32_t(e)) * WaveFunctionRe(y, f);
          k.Add(product);
          plain += product;
        }
        // Overflow makes the compensated sum NaN; the plain one is inf then.
        out[0] = std::isnan(k.s) ? plain : k.s;
      },
      &total);
  return total;
}

}  // namespace

double RealWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b) {
  return CompensatedSweepSum(a, [&a, &b](uint32_t p) {
    const double* x = a.ValueRe[p];
    const double* y = b.ValueRe[p];
    return [x, y](uint32_t s) { return x[s] * y[s]; };
  });
}

void ComplexWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im) {
  SameBasisPlain<Pair::kComplexComplex>(a, b, re, im);
}
void ComplexRealWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im) {
  SameBasisPlain<Pair::kComplexReal>(a, b, re, im);
}
void RealComplexWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im) {
  SameBasisPlain<Pair::kRealComplex>(a, b, re, im);
}

void WaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im) {
  if (a.QComplex && b.QComplex) {
    ComplexWaveFunctionDotProductSameBasis(a, b, re, im);
  } else if (a.QComplex) {
    ComplexRealWaveFunctionDotProductSameBasis(a, b, re, im);
  } else if (b.QComplex) {
    RealComplexWaveFunctionDotProductSameBasis(a, b, re, im);
  } else {
    *im = 0.0;
    *re = RealWaveFunctionDotProductSameBasis(a, b);
  }
}

void ComplexWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im) {
  if (a->N <= b->N) {
    DifferentBasisPlain<Pair::kComplexComplex>(*a, *b, re, im);
  } else {
    // <b|a> = conj(<a|b>): iterate the smaller function and flip the imaginary part.
    DifferentBasisPlain<Pair::kComplexComplex>(*b, *a, re, im);
    *im = -*im;
  }
}

double RealWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b) {
  return a->N <= b->N ? DifferentBasisReal(*a, *b) : DifferentBasisReal(*b, *a);
}

void RealComplexWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im) {
  DifferentBasisPlain<Pair::kRealComplex>(*a, *b, re, im);
}
void ComplexRealWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im) {
  DifferentBasisPlain<Pair::kComplexReal>(*a, *b, re, im);
}

void WaveFunctionDotProduct(WaveFunctionType a, WaveFunctionType b, double* re, double* im) {
  if (a.QComplex && b.QComplex) {
    ComplexWaveFunctionDotProduct(&a, &b, re, im);
  } else if (a.QComplex) {
    ComplexRealWaveFunctionDotProduct(&a, &b, re, im);
  } else if (b.QComplex) {
    RealComplexWaveFunctionDotProduct(&a, &b, re, im);
  } else {
    *im = 0.0;
    *re = RealWaveFunctionDotProduct(&a, &b);
  }
}

double VectorDotProduct(const double* x, const double* y, unsigned n) {
  double sum = 0.0;
#pragma omp simd reduction(+ : sum)
  for (unsigned long i = 0; i <= n; ++i) sum += x[i] * y[i];
  return sum;
}
