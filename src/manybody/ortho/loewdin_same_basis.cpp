// Loewdin's symmetric orthonormalisation of wave functions on one shared basis: phi_m =
// sum_o psi_o (S^-1/2)_om over the overlap eigen-directions kept, then, when directions were
// dropped, the survivors chosen by norm and orthonormalised once more.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/ortho/dependent_members.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"
#include "numeric/lapack_wrappers.h"

namespace {

struct NormAndPosition {
  double norm;
  double position;
};

// Descending norms; equal norms keep their list order so that the choice is reproducible.
int CompareNormAndPosition(const void* a, const void* b) {
  const int c = cmpdouble(a, b);
  if (c != 0) return c;
  const double pa = static_cast<const NormAndPosition*>(a)->position;
  const double pb = static_cast<const NormAndPosition*>(b)->position;
  return (pa > pb) - (pa < pb);
}

template <bool Complex>
struct Names;
template <>
struct Names<false> {
  static constexpr const char* routine = "RealWaveFunctionListSVDOrthogonalizeSameBasis";
};
template <>
struct Names<true> {
  static constexpr const char* routine = "ComplexWaveFunctionListSVDOrthogonalizeSameBasis";
};

template <bool Complex>
int SameBasisLoewdin(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count, double threshold, bool reduce,
                     double noiseFraction);

// The overlap matrix is rounded at about n 2^-52 of its largest eigenvalue, so one pass leaves a
// direction of eigenvalue r times the largest normalised only to about n 2^-52 / r: with a noise
// fraction (the block Lanczos residual), directions that spread beyond 2^-20 are orthonormalised
// once more, as after a reduction.
constexpr double kOnePassSpread = 0x1p-20;

// The slots of the shared pages as the parallel sweeps split them: the full pages 0 .. P-2 page by
// page over the threads, the used slots of the last page slot by slot. `visit(page, begin, end)`
// runs on the calling thread for its share; `begin_thread()` and `end_thread(region)` bracket each
// thread's work in each of the two regions (region 0 the last page, 1 the full pages). `perSlot`, the work per slot, decides whether a team
// pays off (small levels of block Lanczos come here once or twice per level).
template <class Begin, class Visit, class End>
void SweepShares(const WaveFunctionType& shape, double perSlot, Begin begin_thread, Visit visit, End end_thread) {
  const long last = wavefunction_detail::LastPageSlots(shape);
  const long pages = long(shape.NBlok);
  const bool team = korvan::WorthParallel(perSlot * (double(last + 1) + double(pages - 1) * kWaveFunctionPageSize));
  if (last >= 0 && pages >= 1) {
#pragma omp parallel if(team)
    {
      long b, e;
      wavefunction_detail::StaticShare(last + 1, &b, &e);
      begin_thread();
      visit(uint32_t(pages - 1), uint32_t(b), uint32_t(e));
      end_thread(0);
    }
  }
  if (pages >= 2) {
#pragma omp parallel if(team)
    {
      begin_thread();
#pragma omp for schedule(static) nowait
      for (long p = 0; p < pages - 1; ++p) visit(uint32_t(p), 0u, kWaveFunctionPageSize);
      end_thread(1);
    }
  }
}

// Slots handled together, so that the pieces of all n functions stay in cache while every pair
// (or every output) goes over them.
constexpr uint32_t kChunk = 512;

// A = -S in LAPACK's upper triangle (the record's lower triangle, read column-major). One sweep
// forms every entry: per piece of the sweep (quarters of pages, cut by the basis alone), one
// compensated (real) or plain (complex) sum per entry over the piece's slots in order, the pieces
// joined in their order. Joined as the threads came, the overlap, and so the orthonormal functions,
// differed in their last bits from run to run; joined per thread's share, from one thread count to
// the next.
template <bool Complex>
void FillNegativeOverlap(const std::vector<WaveFunctionType>& psi, CompactMatrixType* A) {
  const unsigned n = static_cast<unsigned>(psi.size());
  const size_t pairs = size_t(n) * (n + 1) / 2;  // entry (i, h), h <= i, at i(i+1)/2 + h
  std::vector<double> re(pairs, 0.0), im(pairs, 0.0);
  const long slots = std::max(0L, wavefunction_detail::LastPageSlots(psi[0]) + 1) +
                     long(psi[0].NBlok - 1) * long(kWaveFunctionPageSize);
  const wavefunction_detail::SweepPieces w(psi[0], korvan::WorthParallel(double(pairs) * double(slots)) ? 1 : 0);
  // Each piece's sums, two doubles an entry (the compensated sum and its correction, or re and
  // im), made here, zero, so that no piece allocates.
  std::vector<double> partials(size_t(std::max(0L, w.count)) * 2 * pairs, 0.0);
  wavefunction_detail::ForSweepPieces(w, [&](long q, uint32_t page, uint32_t begin, uint32_t end) {
    double* mine = partials.data() + size_t(q) * 2 * pairs;
    for (uint32_t c = begin; c < end; c += kChunk) {
      const uint32_t stop = std::min(end, c + kChunk);
      size_t entry = 0;
      for (unsigned i = 0; i < n; ++i)
        for (unsigned h = 0; h <= i; ++h, ++entry) {
          const double* xr = psi[i].ValueRe[page];
          const double* yr = psi[h].ValueRe[page];
          if constexpr (Complex) {
            const double* xi = psi[i].ValueIm[page];
            const double* yi = psi[h].ValueIm[page];
            double a = 0.0, b = 0.0;
            for (uint32_t slot = c; slot < stop; ++slot) {
              a += xr[slot] * yr[slot] + xi[slot] * yi[slot];
              b += xr[slot] * yi[slot] - xi[slot] * yr[slot];
            }
            mine[2 * entry] += a;
            mine[2 * entry + 1] += b;
          } else {
            // A local copy: through the array every step would go to memory.
            wavefunction_detail::KahanAccumulator k{mine[2 * entry], mine[2 * entry + 1]};
            for (uint32_t slot = c; slot < stop; ++slot) k.Add(xr[slot] * yr[slot]);
            mine[2 * entry] = k.s;
            mine[2 * entry + 1] = k.c;
          }
        }
    }
  });
  for (long q = 0; q < w.count; ++q) {
    const double* mine = partials.data() + size_t(q) * 2 * pairs;
    for (size_t e = 0; e < pairs; ++e) {
      re[e] += mine[2 * e];
      if constexpr (Complex) im[e] += mine[2 * e + 1];
    }
  }
  size_t entry = 0;
  for (unsigned i = 0; i < n; ++i)
    for (unsigned h = 0; h <= i; ++h, ++entry) {
      // x = <psi_i|psi_h>; the record holds -conj(x) = -<psi_h|psi_i>.
      if constexpr (Complex) {
        A->ComplexData()[size_t(i) * n + h] = {-re[entry], h == i ? 0.0 : im[entry]};
      } else {
        A->RealData()[size_t(i) * n + h] = -re[entry];
      }
    }
}

// out[m] = sum_o T(m, o) psi_o on fresh zeroed pages, every output in one sweep; each slot adds
// its terms in the order o = 0, 1, ...
template <bool Complex>
void Transform(const std::vector<WaveFunctionType>& psi, const CompactMatrixType& T, WaveFunctionType* out) {
  const unsigned n = static_cast<unsigned>(psi.size());
  SweepShares(
      out[0], double(n) * n, [] {},
      [&](uint32_t page, uint32_t begin, uint32_t end) {
        for (uint32_t c = begin; c < end; c += kChunk) {
          const uint32_t stop = std::min(end, c + kChunk);
          for (unsigned m = 0; m < n; ++m) {
            double* ur = out[m].ValueRe[page];
            double* ui = Complex ? out[m].ValueIm[page] : nullptr;
            for (unsigned o = 0; o < n; ++o) {
              const double* xr = psi[o].ValueRe[page];
              if constexpr (Complex) {
                const Complex16 t = T.C(m, o);
                if (t.re == 0.0 && t.im == 0.0) continue;
                const double* xi = psi[o].ValueIm[page];
#pragma omp simd
                for (uint32_t slot = c; slot < stop; ++slot) {
                  ur[slot] += t.re * xr[slot] - t.im * xi[slot];
                  ui[slot] += t.re * xi[slot] + t.im * xr[slot];
                }
              } else {
                const double t = T.RealData()[size_t(m) * n + o];
                if (t == 0.0) continue;
#pragma omp simd
                for (uint32_t slot = c; slot < stop; ++slot) ur[slot] += t * xr[slot];
              }
            }
          }
        }
      },
      [](int) {});
}

// Eigenvalues into w (ascending for -S), eigenvectors into the rows of A. 0 or 1.
template <bool Complex>
int Diagonalise(CompactMatrixType* A, double* w) {
  const size_t n = A->Ni;
  const char* name = Names<Complex>::routine;
  const size_t liwork = 5 * n + 1024;
  const size_t lwork = 2 * n * n + 6 * n + 1024;
  const size_t lcwork = n * n + 2 * n + 1024;
  if (!lapack::FitsInt(lwork) || !lapack::FitsInt(lcwork) || !lapack::FitsInt(liwork)) {
    std::printf("%s: %zu functions are too many for one overlap matrix\n", name, n);
    std::fflush(stdout);
    return 1;
  }
  std::unique_ptr<int[]> iwork(new (std::nothrow) int[liwork]);
  if (!iwork) {
    std::printf("malloc for iwork failed in %s\n", name);
    std::fflush(stdout);
    return 1;
  }
  std::unique_ptr<double[]> work(new (std::nothrow) double[lwork]);
  if (!work) {
    std::printf("malloc for work failed in %s\n", name);
    std::fflush(stdout);
    return 1;
  }
  int info;
  if constexpr (Complex) {
    std::unique_ptr<Complex16[]> cwork(new (std::nothrow) Complex16[lcwork]);
    if (!cwork) {
      std::printf("malloc for cwork failed in %s\n", name);
      std::fflush(stdout);
      return 1;
    }
    info = lapack::Zheevd('V', 'U', int(n), A->ComplexData(), int(n), w, cwork.get(), int(lcwork), work.get(),
                          int(lwork), iwork.get(), int(liwork));
    if (info != 0) std::printf("zhevd failed in %s with info value %i\n", name, info);
  } else {
    info = lapack::Dsyevd('V', 'U', int(n), A->RealData(), int(n), w, work.get(), int(lwork), iwork.get(),
                          int(liwork));
    if (info != 0) std::printf("dsyvd failed in %s with info value %i\n", name, info);
  }
  if (info != 0) {
    std::puts("ERORR!!!!!!!!!!");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// T(i, j) = sum_k<K d_k conj(v_k[i]) v_k[j], made exactly symmetric or Hermitian.
template <bool Complex>
void BuildTransformation(const CompactMatrixType& V, const double* d, unsigned K, CompactMatrixType* T) {
  const unsigned n = V.Ni;
  if constexpr (Complex) {
    const Complex16* v = V.ComplexData();
    Complex16* t = T->ComplexData();
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) {
        double re = 0.0, im = 0.0;
        for (unsigned k = 0; k < K; ++k) {
          const Complex16 a = v[size_t(k) * n + i];
          const Complex16 b = v[size_t(k) * n + j];
          re += d[k] * (a.re * b.re + a.im * b.im);
          im += d[k] * (a.re * b.im - a.im * b.re);
        }
        t[size_t(i) * n + j] = {re, im};
      }
    for (unsigned j = 0; j < n; ++j)
      for (unsigned k = 0; k <= j; ++k) {
        Complex16& x = t[size_t(j) * n + k];
        Complex16& y = t[size_t(k) * n + j];
        const Complex16 mean = {(x.re + y.re) / 2.0, (x.im - y.im) / 2.0};
        x = mean;
        y = {mean.re, -mean.im};
      }
  } else {
    const double* v = V.RealData();
    double* t = T->RealData();
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) {
        double s = 0.0;
        for (unsigned k = 0; k < K; ++k) s += d[k] * v[size_t(k) * n + i] * v[size_t(k) * n + j];
        t[size_t(i) * n + j] = s;
      }
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < i; ++j) {
        const double mean = (t[size_t(i) * n + j] + t[size_t(j) * n + i]) / 2.0;
        t[size_t(i) * n + j] = mean;
        t[size_t(j) * n + i] = mean;
      }
  }
}

template <bool Complex>
double Norm(const WaveFunctionType& psi) {
  return Complex ? ComplexWaveFunctionCalculateNorm(psi) : std::sqrt(RealWaveFunctionCalculateNormSqr(psi));
}

// Keeps the K outputs of largest norm (first-pass outputs, in descending order of norm) and
// orthonormalises them again; releases the others.
template <bool Complex>
int Reduce(WaveFunctionType* out, unsigned int n, unsigned int K, unsigned int* count, double threshold) {
  const char* name = Names<Complex>::routine;
  std::vector<NormAndPosition> order(n);
  for (unsigned m = 0; m < n; ++m) order[m] = {Norm<Complex>(out[m]), double(m)};
  std::qsort(order.data(), n, sizeof(NormAndPosition), CompareNormAndPosition);
  std::vector<WaveFunctionType> kept(K);
  for (unsigned k = 0; k < K; ++k) kept[k] = out[unsigned(order[k].position)];
  for (unsigned k = K; k < n; ++k) WaveFunctionFreeValues(&out[unsigned(order[k].position)]);
  *count = K;
  if (!Complex && K > 0 && threshold > order[K - 1].norm - order[K].norm) {
    VerbosityPrintf(0x1,
                    "Warning in RealWaveFunctionListSVDOrthogonalizeSameBasis\nNorm of states after first Lowdin "
                    "orthonormalization are not seperated in large and small norms\nOverlap is:\n");
    for (unsigned m = 0; m < n; ++m) VerbosityPrintf(0x1, "%3g %22.15E\n", order[m].position, order[m].norm);
  }
  int status = SameBasisLoewdin<Complex>(kept.data(), out, count, threshold, false, 0.0);
  for (WaveFunctionType& f : kept) WaveFunctionFreeValues(&f);
  for (unsigned m = K; m < n; ++m) WaveFunctionFreeValues(&out[m]);
  if (status != 0) {
    std::printf("%s failed in %s\n", name, name);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// A zeroed n x n record of the routine's kind. 0 or 1.
template <bool Complex>
int InitSquare(CompactMatrixType* M, unsigned n) {
  M->Ni = n;
  M->Nj = n;
  M->QComplex = Complex ? 1 : 0;
  if (InitCompactMatrix(M) == 0) return 0;
  std::printf("InitCompactMatrix failed in %s\n", Names<Complex>::routine);
  std::fflush(stdout);
  return 1;
}

// The record -S of the members (all of the routine's kind). 0 or 1.
template <bool Complex>
int NegativeOverlapOfMembers(const std::vector<WaveFunctionType>& psi, CompactMatrixType* A) {
  if constexpr (Complex) {
    // A real member has no imaginary pages to read.
    for (unsigned k = 0; k < psi.size(); ++k)
      if (!psi[k].QComplex) {
        std::printf("Error in %s: member %u is real, all members must be complex\n", Names<Complex>::routine, k);
        std::fflush(stdout);
        return 1;
      }
  }
  if (InitSquare<Complex>(A, unsigned(psi.size())) != 0) return 1;
  FillNegativeOverlap<Complex>(psi, A);
  return 0;
}

template <bool Complex>
int SameBasisLoewdin(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count, double threshold, bool reduce,
                     double noiseFraction) {
  const unsigned n = *count;
  if (n == 0) return 0;
  const char* name = Names<Complex>::routine;
  // Handles of the inputs: the outputs may overwrite the caller's input records.
  const std::vector<WaveFunctionType> psi(in, in + n);

  CompactMatrixType A;
  if (NegativeOverlapOfMembers<Complex>(psi, &A) != 0) return 1;
  std::vector<double> w(n);
  if (Diagonalise<Complex>(&A, w.data()) != 0) return 1;

  // Eigenvalues of S descend; a direction stays when its eigenvalue lies above the threshold (and
  // above 0, so that a negative threshold cannot ask for the inverse root of nothing).
  // With a noise fraction, also only while above that fraction of the largest eigenvalue.
  std::vector<double> d(n, 0.0);
  unsigned K = 0;
  const double floor = noiseFraction * std::fmax(-w[0], 0.0);
  for (unsigned k = 0; k < n; ++k) {
    const double lambda = -w[k];
    if (lambda > threshold && lambda > floor && lambda > 0.0) {
      d[k] = 1.0 / std::sqrt(lambda);
      K = k + 1;
    }
  }
  // Rounding could in principle leave a kept direction after a dropped one; the descending order
  // makes the first K the kept ones, so drop anything past the first gap.
  for (unsigned k = 0; k < K; ++k)
    if (d[k] == 0.0) {
      K = k;
      break;
    }
  const unsigned dropped = n - K;
  const double spread = K > 0 ? w[K - 1] / w[0] : 1.0;

  CompactMatrixType T;
  if (InitSquare<Complex>(&T, n) != 0) return 1;
  BuildTransformation<Complex>(A, d.data(), K, &T);
  FreeCompactMatrix(&A);

  for (unsigned m = 0; m < n; ++m) {
    if (WaveFunctionInitCopyBasis(&out[m], psi[m]) != 0) {
      std::printf("WaveFunctionInitCopyBasis failed in %s\n", name);
      std::fflush(stdout);
      return 1;
    }
  }
  Transform<Complex>(psi, T, out);
  FreeCompactMatrix(&T);

  if (dropped == 0 && noiseFraction > 0.0 && spread < kOnePassSpread) {
    // Every direction kept, but one far below the largest: once more (see kOnePassSpread).
    std::vector<WaveFunctionType> first(out, out + n);
    const int status = SameBasisLoewdin<Complex>(first.data(), out, count, threshold, false, 0.0);
    for (WaveFunctionType& f : first) WaveFunctionFreeValues(&f);
    return status;
  }
  if (!reduce || dropped == 0) return 0;
  return Reduce<Complex>(out, n, K, count, threshold);
}

// The record -S of the given members (ascending positions) taken from the record of all members.
template <bool Complex>
int NegativeOverlapOf(const CompactMatrixType& A, const std::vector<unsigned>& members, CompactMatrixType* B) {
  const unsigned k = static_cast<unsigned>(members.size()), n = A.Ni;
  if (InitSquare<Complex>(B, k) != 0) return 1;
  for (unsigned i = 0; i < k; ++i)
    for (unsigned h = 0; h <= i; ++h) {
      const size_t from = size_t(members[i]) * n + members[h], to = size_t(i) * k + h;
      if constexpr (Complex) {
        B->ComplexData()[to] = A.ComplexData()[from];
      } else {
        B->RealData()[to] = A.RealData()[from];
      }
    }
  return 0;
}

template <bool Complex>
int SameBasisLoewdinZeroDependent(WaveFunctionType* in, WaveFunctionType* out, unsigned int n, double threshold,
                                  std::vector<char>* independent) {
  if (n == 0) {
    independent->clear();
    return 0;
  }
  const char* name = Names<Complex>::routine;
  const std::vector<WaveFunctionType> psi(in, in + n);
  CompactMatrixType A;
  if (NegativeOverlapOfMembers<Complex>(psi, &A) != 0) return 1;

  // A set passes when the smallest eigenvalue of its overlap matrix lies above the threshold.
  std::vector<double> w;
  const int status = IndependentMembersInOrder(
      n,
      [&](const std::vector<unsigned>& members, bool* passes) {
        CompactMatrixType B;
        if (NegativeOverlapOf<Complex>(A, members, &B) != 0) return 1;
        w.assign(members.size(), 0.0);
        if (Diagonalise<Complex>(&B, w.data()) != 0) return 1;
        const double smallest = -w.back();
        *passes = smallest > threshold && smallest > 0.0;
        return 0;
      },
      independent);
  if (status != 0) return 1;

  std::vector<unsigned> kept;
  for (unsigned m = 0; m < n; ++m)
    if ((*independent)[m]) kept.push_back(m);
  for (unsigned m = 0; m < n; ++m) {
    if (WaveFunctionInitCopyBasis(&out[m], psi[m]) != 0) {
      std::printf("WaveFunctionInitCopyBasis failed in %s\n", name);
      std::fflush(stdout);
      return 1;
    }
  }
  if (kept.empty()) return 0;

  // S^-1/2 of the independent members over all their directions: they passed the threshold
  // together, so every eigenvalue is positive (checked again against rounding).
  const unsigned K = static_cast<unsigned>(kept.size());
  CompactMatrixType B;
  if (NegativeOverlapOf<Complex>(A, kept, &B) != 0) return 1;
  FreeCompactMatrix(&A);
  w.assign(K, 0.0);
  if (Diagonalise<Complex>(&B, w.data()) != 0) return 1;
  std::vector<double> d(K, 0.0);
  unsigned directions = 0;
  for (unsigned k = 0; k < K && -w[k] > 0.0; ++k) {
    d[k] = 1.0 / std::sqrt(-w[k]);
    directions = k + 1;
  }
  CompactMatrixType T;
  if (InitSquare<Complex>(&T, K) != 0) return 1;
  BuildTransformation<Complex>(B, d.data(), directions, &T);
  FreeCompactMatrix(&B);
  std::vector<WaveFunctionType> source(K), target(K);
  for (unsigned k = 0; k < K; ++k) {
    source[k] = psi[kept[k]];
    target[k] = out[kept[k]];
  }
  Transform<Complex>(source, T, target.data());
  return 0;
}

}  // namespace

int RealWaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                                  double threshold, bool reduce, double noiseFraction) {
  return SameBasisLoewdin<false>(in, out, count, threshold, reduce, noiseFraction);
}

int ComplexWaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out,
                                                     unsigned int* count, double threshold, bool reduce,
                                                     double noiseFraction) {
  return SameBasisLoewdin<true>(in, out, count, threshold, reduce, noiseFraction);
}

namespace {

// The real form when no member is complex; otherwise the real members are made complex in place
// and the complex form runs.
template <class RealForm, class ComplexForm>
int ByKindOfMembers(WaveFunctionType* in, unsigned int n, RealForm real, ComplexForm complexForm) {
  bool complex = false;
  for (unsigned k = 0; k < n; ++k)
    if (in[k].QComplex) complex = true;
  if (!complex) return real();
  for (unsigned k = 0; k < n; ++k) {
    if (in[k].QComplex) continue;
    if (MakeComplexWaveFunctionFromReal(&in[k], in[k]) != 0) {
      std::puts("MakeComplexWaveFunctionFromReal failed in WaveFunctionListSVDOrthogonalize");
      std::fflush(stdout);
      return 1;
    }
  }
  return complexForm();
}

}  // namespace

int WaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                              double threshold, bool reduce) {
  return ByKindOfMembers(
      in, *count, [&] { return RealWaveFunctionListSVDOrthogonalizeSameBasis(in, out, count, threshold, reduce); },
      [&] { return ComplexWaveFunctionListSVDOrthogonalizeSameBasis(in, out, count, threshold, reduce); });
}

int WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent(WaveFunctionType* in, WaveFunctionType* out,
                                                           unsigned int n, double threshold,
                                                           std::vector<char>* independent) {
  std::vector<char> flags;
  if (independent == nullptr) independent = &flags;
  return ByKindOfMembers(
      in, n, [&] { return SameBasisLoewdinZeroDependent<false>(in, out, n, threshold, independent); },
      [&] { return SameBasisLoewdinZeroDependent<true>(in, out, n, threshold, independent); });
}
