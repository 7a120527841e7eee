// The block operations of block Lanczos levels held as dense arrays on a fixed basis.
#include "solvers/block_lanczos/block_lanczos_fixed_basis.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "numeric/lapack_wrappers.h"

namespace korvan::block_lanczos {

namespace {

// Element ranges of a team's threads: thread t of T takes [D t / T, D (t + 1) / T).
inline void FixedLevelShare(uint32_t D, int t, int T, uint32_t* begin, uint32_t* end) {
  *begin = uint32_t(uint64_t(D) * uint64_t(t) / uint64_t(T));
  *end = uint32_t(uint64_t(D) * uint64_t(t + 1) / uint64_t(T));
}

// Sums over the elements into `entries` values, per thread over its range, the threads' parts
// joined in thread order (the result does not depend on the scheduling). `add(e, acc)` adds
// element e's terms into acc[0 .. entries-1].
template <class Add>
void FixedLevelSum(uint32_t D, size_t entries, double perElement, std::vector<double>* total, const Add& add) {
  // Whatever the vector held before is discarded, so callers can hand in an empty one and need not
  // size it.
  total->assign(entries, 0.0);
  const bool team = korvan::WorthParallel(perElement * double(D));
  const int threads = team ? omp_get_max_threads() : 1;
  // The serial path adds straight into the result. A team groups the same terms by thread first,
  // so the two paths may differ in the last bits by rounding.
  if (threads <= 1) {
    for (uint32_t e = 0; e < D; ++e) add(e, total->data());
    return;
  }
  // One zeroed slice of `entries` values per requested thread. The runtime may grant fewer threads
  // than asked for, hence the real team size is recorded in `used` and the surplus slices are
  // never joined.
  std::vector<double> parts(size_t(threads) * entries, 0.0);
  int used = 1;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num(), T = omp_get_num_threads();
#pragma omp single
    // One thread writes the shared variable, which avoids a race; T is the same number for the
    // whole team.
    used = T;
    uint32_t b, f;
    // With D = 10 and T = 4 the ranges are [0,2), [2,5), [5,7) and [7,10): each end is the next
    // begin, so no element is missed or summed twice.
    FixedLevelShare(D, t, T, &b, &f);
    double* acc = parts.data() + size_t(t) * entries;
    // `add` may write only through acc. The slices do not overlap, so no lock is needed.
    for (uint32_t e = b; e < f; ++e) add(e, acc);
  }
  for (int t = 0; t < used; ++t)
    for (size_t k = 0; k < entries; ++k) (*total)[k] += parts[size_t(t) * entries + k];
}

// Each element's slots updated by `visit(e)`, in parallel when the work pays.
template <class Visit>
void FixedLevelForEach(uint32_t D, double perElement, const Visit& visit) {
  // `visit` gets a zero-based element and runs concurrently with others, so it may write only to
  // slots of its own element.
  const long n = long(D);
#pragma omp parallel for if (korvan::WorthParallel(perElement * double(D))) schedule(static)
  for (long e = 0; e < n; ++e) visit(uint32_t(e));
}

// out[m] = sum_o T(m, o) in[o] for m, o < n, each element adding its terms in the order o = 0, 1, ...
template <bool Complex>
void FixedLevelTransform(const FixedBasisLevel& in, const CompactMatrixType& T, unsigned n, FixedBasisLevel* out) {
  // The input's capacity is used as the stride of the output too, so both levels need the same
  // one. They also must not share storage: with in = (3, 5) and T exchanging the two, out[0] = 5
  // would overwrite the 3 still needed for out[1]. Slots from n on are left as they were.
  const unsigned cap = in.capacity;
  FixedLevelForEach(in.D, double(n) * n, [&](uint32_t e) {
    const size_t base = size_t(e) * cap;
    for (unsigned m = 0; m < n; ++m) {
      double ur = 0.0, ui = 0.0;
      for (unsigned o = 0; o < n; ++o) {
        const double xr = in.re[base + o];
        if constexpr (Complex) {
          const Complex16 t = T.ComplexData()[size_t(m) * n + o];
          if (t.re == 0.0 && t.im == 0.0) continue;
          const double xi = in.im[base + o];
          ur += t.re * xr - t.im * xi;
          ui += t.re * xi + t.im * xr;
        } else {
          const double t = T.RealData()[size_t(m) * n + o];
          if (t == 0.0) continue;
          ur += t * xr;
        }
      }
      out->re[base + m] = ur;
      if constexpr (Complex) out->im[base + m] = ui;
    }
  });
}

// Eigenvalues into w (ascending), eigenvectors into the rows of A. 0 or 1 after a line.
template <bool Complex>
int FixedLevelDiagonalise(CompactMatrixType* A, double* w, const char* name) {
  const size_t n = A->Ni;
  // Sizes lie above the minimum the divide-and-conquer eigen-solvers ask for. For n = 4 they give
  // 1044 integers, 1080 doubles and 1048 complex values. The double array serves as work space of
  // the real solver and as the real work space of the complex one.
  const size_t liwork = 5 * n + 1024, lwork = 2 * n * n + 6 * n + 1024, lcwork = n * n + 2 * n + 1024;
  std::unique_ptr<int[]> iwork(new (std::nothrow) int[liwork]);
  std::unique_ptr<double[]> work(new (std::nothrow) double[lwork]);
  std::unique_ptr<Complex16[]> cwork(Complex ? new (std::nothrow) Complex16[lcwork] : nullptr);
  // The nothrow form of new returns null on failure, which this test relies on. A null cwork is
  // normal for real matrices and counts as a failure only in the complex case.
  if (!iwork || !work || (Complex && !cwork)) {
    std::printf("malloc for the eigen-solver's work space failed in %s\n", name);
    std::fflush(stdout);
    return 1;
  }
  int info;
  if constexpr (Complex) {
    // 'U' fits although callers fill h <= i: the matrix is stored by rows and LAPACK reads by
    // columns, so the row-wise lower triangle is its upper one. For the same reason the
    // eigenvectors, columns to LAPACK, appear as rows.
    info = lapack::Zheevd('V', 'U', int(n), A->ComplexData(), int(n), w, cwork.get(), int(lcwork), work.get(),
                          int(lwork), iwork.get(), int(liwork));
    if (info != 0) std::printf("zhevd failed in %s with info value %i\n", name, info);
  } else {
    info = lapack::Dsyevd('V', 'U', int(n), A->RealData(), int(n), w, work.get(), int(lwork), iwork.get(),
                          int(liwork));
    if (info != 0) std::printf("dsyvd failed in %s with info value %i\n", name, info);
  }
  std::fflush(stdout);
  return info != 0 ? 1 : 0;
}

// Selects the routine name that the failure messages print; it has no part in the numerics.
template <bool Complex>
struct FixedLevelNames;
template <>
struct FixedLevelNames<false> {
  static constexpr const char* routine = "RealWaveFunctionListSVDOrthogonalizeSameBasis";
};
template <>
struct FixedLevelNames<true> {
  static constexpr const char* routine = "ComplexWaveFunctionListSVDOrthogonalizeSameBasis";
};

// One Loewdin pass: out = in S^-1/2 over the directions of eigenvalue above the threshold (and
// above noiseFraction times the largest eigenvalue). *kept: the number K of those directions;
// *spread (when given): the smallest kept eigenvalue over the largest. 0 or 1.
template <bool Complex>
int FixedLevelLoewdinPass(const FixedBasisLevel& in, unsigned n, double threshold, double noiseFraction,
                          FixedBasisLevel* out, unsigned* kept, double* spread = nullptr) {
  const char* name = FixedLevelNames<Complex>::routine;
  // n must be at least 1, because w[0] is read below without a test. The shape and kind are set on
  // A before T is copied from it, so that both are initialised as n by n matrices of the same
  // kind.
  CompactMatrixType A;
  A.Ni = n;
  A.Nj = n;
  A.QComplex = Complex ? 1 : 0;
  CompactMatrixType T = A;
  if (InitCompactMatrix(&A) != 0 || InitCompactMatrix(&T) != 0) {
    std::printf("InitCompactMatrix failed in %s\n", name);
    std::fflush(stdout);
    return 1;
  }
  // -S in LAPACK's upper triangle: record entry (i, h), h <= i, holds -<psi_h|psi_i>.
  const size_t pairs = size_t(n) * (n + 1) / 2;
  std::vector<double> sum;
  const unsigned cap = in.capacity;
  // Only the pairs h <= i are summed, in the order (0,0), (1,0), (1,1), (2,0), ... so pair (2,1)
  // is entry 4. The loop that fills A has to walk in the same order. Complex sums take two values
  // per pair, real part first.
  FixedLevelSum(in.D, Complex ? 2 * pairs : pairs, double(pairs), &sum, [&](uint32_t e, double* acc) {
    const size_t base = size_t(e) * cap;
    size_t entry = 0;
    for (unsigned i = 0; i < n; ++i)
      for (unsigned h = 0; h <= i; ++h, ++entry) {
        const double xr = in.re[base + i], yr = in.re[base + h];
        if constexpr (Complex) {
          const double xi = in.im[base + i], yi = in.im[base + h];
          acc[2 * entry] += xr * yr + xi * yi;
          acc[2 * entry + 1] += xr * yi - xi * yr;
        } else {
          acc[entry] += xr * yr;
        }
      }
  });
  size_t entry = 0;
  for (unsigned i = 0; i < n; ++i)
    for (unsigned h = 0; h <= i; ++h, ++entry) {
      if constexpr (Complex) {
        // The real part is negated but the imaginary part is not: the sum holds Im<psi_i|psi_h>,
        // which already is -Im<psi_h|psi_i>. The diagonal of a Hermitian matrix is real, so its
        // imaginary part is written as 0.
        A.ComplexData()[size_t(i) * n + h] = {-sum[2 * entry], h == i ? 0.0 : sum[2 * entry + 1]};
      } else {
        A.RealData()[size_t(i) * n + h] = -sum[entry];
      }
    }
  std::vector<double> w(n);
  // The solver sorts upwards, so the sign put on S makes the largest eigenvalue come first:
  // eigenvalues 4 and 1 of S arrive as w = (-4, -1).
  if (FixedLevelDiagonalise<Complex>(&A, w.data(), name) != 0) return 1;
  // Eigenvalues of S descend; kept while above the threshold and above 0, up to the first gap.
  std::vector<double> d(n, 0.0);
  unsigned K = 0;
  // Relative cut on top of the absolute one. With noiseFraction 1e-12 and a largest eigenvalue of
  // 4 it is 4e-12; with noiseFraction 0 it only asks for a positive eigenvalue.
  const double floor = noiseFraction * std::fmax(-w[0], 0.0);
  for (unsigned k = 0; k < n; ++k) {
    const double lambda = -w[k];
    // The test against 0 is needed even for a threshold of 0 or less, since the root and the
    // division below require a positive lambda. Eigenvalues 4 and 1e-11 with threshold 1e-10 give
    // d = (0.5, 0) and K = 1.
    if (lambda > threshold && lambda > floor && lambda > 0.0) {
      d[k] = 1.0 / std::sqrt(lambda);
      K = k + 1;
    }
  }
  // A d of 0 marks a rejected direction. For properly ordered eigenvalues the accepted ones are
  // already a prefix and nothing changes; a NaN among them would leave a gap, and K is cut there.
  for (unsigned k = 0; k < K; ++k)
    if (d[k] == 0.0) {
      K = k;
      break;
    }
  // Both values are negative, so the ratio is positive: w = (-4, -1) gives 0.25. With nothing
  // kept, 1 is reported and no division takes place.
  if (spread != nullptr) *spread = K > 0 ? w[K - 1] / w[0] : 1.0;
  // T(i, j) = sum_k<K d_k conj(v_k[i]) v_k[j], made exactly symmetric or Hermitian.
  if constexpr (Complex) {
    const Complex16* v = A.ComplexData();
    Complex16* t = T.ComplexData();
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
        // Averages an entry with the conjugate of its mirror image, which removes rounding
        // differences between the two halves. On the diagonal x and y are the same cell, and the
        // imaginary part cancels.
        const Complex16 mean = {(x.re + y.re) / 2.0, (x.im - y.im) / 2.0};
        x = mean;
        y = {mean.re, -mean.im};
      }
  } else {
    const double* v = A.RealData();
    double* t = T.RealData();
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
  // All n slots are written even when K < n. They then span only K directions, and it is up to the
  // caller to choose K of them. With K = 0 the matrix T is zero and so is the output.
  FixedLevelTransform<Complex>(in, T, n, out);
  *kept = K;
  return 0;
}

// The overlap matrix is rounded at about n 2^-52 of its largest eigenvalue, so one pass leaves a
// direction of eigenvalue r times the largest normalised only to about n 2^-52 / r: a residual
// whose directions spread beyond 2^-20 is orthonormalised once more, as after a reduction (a
// faint second start in units of 1e6 came out of one pass 3e-4 off its norm and moved even the
// other start's spectrum by 0.2 %).
constexpr double kOnePassSpread = 0x1p-20;

// Orthonormalises the first *count states of W in place and lowers *count to the number of
// independent ones. Two equal states of norm 1 show the path: S has eigenvalues 2 and 0, so K = 1
// and both outputs are 0.707 times the state; the first is chosen, its overlap 0.5 is scaled by
// 1.414, and the unit state returns. `scratch` must match W in capacity, D and kind, and its
// contents are lost.
template <bool Complex>
int FixedLevelLoewdin(FixedBasisLevel* W, unsigned* count, double threshold, double noiseFraction,
                      FixedBasisLevel* scratch) {
  const unsigned n = *count;
  if (n == 0) return 0;
  unsigned K = 0;
  double spread = 1.0;
  if (FixedLevelLoewdinPass<Complex>(*W, n, threshold, noiseFraction, scratch, &K, &spread) != 0) return 1;
  // Exchanging the vectors moves the result into W without a copy and leaves the old input in
  // scratch. Capacity and D are not exchanged, which is why the two levels have to agree in them.
  std::swap(W->re, scratch->re);
  std::swap(W->im, scratch->im);
  if (K == n) {
    // A noiseFraction of 0 switches the extra pass off. Eigenvalues 4 and 1e-6 have a spread of
    // 2.5e-7, below the limit of about 9.5e-7, and so trigger it.
    if (noiseFraction > 0.0 && spread < kOnePassSpread) {
      // Every direction kept, but one far below the largest: once more (see kOnePassSpread).
      unsigned again = 0;
      if (FixedLevelLoewdinPass<Complex>(*W, n, threshold, 0.0, scratch, &again) != 0) return 1;
      std::swap(W->re, scratch->re);
      std::swap(W->im, scratch->im);
    }
    return 0;
  }
  // The K outputs of largest norm (descending; equal norms in list order), orthonormalised again.
  const unsigned cap = W->capacity;
  std::vector<double> norm2;
  // The n outputs are linearly dependent here, so their norms decide which K represent the space.
  // The imaginary array is read only in the complex case, as it is empty for real levels.
  FixedLevelSum(W->D, n, double(n), &norm2, [&](uint32_t e, double* acc) {
    const size_t base = size_t(e) * cap;
    for (unsigned m = 0; m < n; ++m) {
      const double r = W->re[base + m];
      acc[m] += Complex ? r * r + W->im[base + m] * W->im[base + m] : r * r;
    }
  });
  std::vector<unsigned> order(n);
  std::vector<double> norm(n);
  for (unsigned m = 0; m < n; ++m) {
    order[m] = m;
    norm[m] = std::sqrt(norm2[m]);
  }
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return norm[a] > norm[b]; });
  *count = K;
  // Compares the smallest chosen norm with the largest rejected one. order[K] exists because K ==
  // n has returned above. The message is a notice for real levels only, and the calculation goes
  // on with the same choice.
  if (!Complex && K > 0 && threshold > norm[order[K - 1]] - norm[order[K]]) {
    VerbosityPrintf(0x1,
                    "Warning in RealWaveFunctionListSVDOrthogonalizeSameBasis\nNorm of states after first Lowdin "
                    "orthonormalization are not seperated in large and small norms\nOverlap is:\n");
    for (unsigned m = 0; m < n; ++m) VerbosityPrintf(0x1, "%3g %22.15E\n", double(order[m]), norm[order[m]]);
  }
  // No independent direction is a success, not an error: *count is 0 and the caller has to look at
  // it.
  if (K == 0) return 0;
  // Packs the chosen states into slots 0 to K-1. Copying to scratch keeps W intact as the source,
  // where moving within W could overwrite a state not yet copied.
  FixedLevelForEach(W->D, double(K), [&](uint32_t e) {
    const size_t base = size_t(e) * cap;
    for (unsigned k = 0; k < K; ++k) {
      scratch->re[base + k] = W->re[base + order[k]];
      if constexpr (Complex) scratch->im[base + k] = W->im[base + order[k]];
    }
  });
  unsigned again = 0;
  // This pass reads scratch and writes W, so no exchange follows. It fills just K slots; those
  // from K up to the old count still hold outputs of the first pass, so readers must go by *count.
  if (FixedLevelLoewdinPass<Complex>(*scratch, K, threshold, 0.0, W, &again) != 0) {
    std::printf("%s failed in %s\n", FixedLevelNames<Complex>::routine, FixedLevelNames<Complex>::routine);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace

// Allocates a zeroed level. State k of zero-based element e sits at e * capacity + k, so with
// capacity 3 element 2, state 1 is at index 7, and the states of one element are neighbours. An
// empty im marks a level as real, a test the other functions here rely on. If memory runs out,
// both arrays are emptied and false is returned.
bool InitFixedBasisLevel(FixedBasisLevel* X, unsigned capacity, uint32_t D, bool complex) {
  X->capacity = capacity;
  X->D = D;
  try {
    X->re.assign(size_t(capacity) * D, 0.0);
    if (complex) X->im.assign(size_t(capacity) * D, 0.0);
    else X->im.clear();
  } catch (const std::bad_alloc&) {
    X->re.clear();
    X->im.clear();
    return false;
  }
  return true;
}

// Spreads n wave functions over the basis, matching elements by determinant and not by position.
// The determinants are read from X[0] alone, so the other functions must list the same elements in
// the same order. An element that is not in the basis ends the call with false and leaves Y partly
// filled.
bool PlaceFixedBasisLevel(const WaveFunctionType& basis, const WaveFunctionType* X, unsigned n, FixedBasisLevel* Y) {
  std::fill(Y->re.begin(), Y->re.end(), 0.0);
  std::fill(Y->im.begin(), Y->im.end(), 0.0);
  if (n == 0) return true;
  const korvan::apply::BasisView view(basis);
  const bool complex = !Y->im.empty();
  const unsigned cap = Y->capacity;
  for (uint32_t e = 1; e <= X[0].N; ++e) {
    const uint32_t j = view.Find(WaveFunctionDet(X[0], e));
    // Positions from Find count from 1 and 0 is taken as absent, hence the j - 1 below. The second
    // test keeps the write within the arrays of Y.
    if (j == 0 || j > Y->D) return false;
    const size_t base = size_t(j - 1) * cap;
    for (unsigned k = 0; k < n; ++k) {
      Y->re[base + k] = WaveFunctionRe(X[k], e);
      if (complex) Y->im[base + k] = X[k].QComplex ? WaveFunctionIm(X[k], e) : 0.0;
    }
  }
  return true;
}

// Turns the first n states back into wave functions that share one element list, leaving out
// elements that are zero in all of them. On failure it frees the output records and returns false.
bool ReleaseFixedBasisLevel(const WaveFunctionType& basis, const FixedBasisLevel& X, unsigned n,
                            WaveFunctionType* out) {
  if (n == 0) return true;
  const bool complex = !X.im.empty();
  const unsigned cap = X.capacity;
  auto release = [&]() {
    // All n records are freed, including those not yet built at the time of the failure, so `out`
    // has to arrive with records that WaveFunctionFree can take.
    for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&out[k]);
    return false;
  };
  out[0] = WaveFunctionType();
  out[0].QComplex = complex ? 1 : 0;
  out[0].NFermion = basis.NFermion;
  out[0].NBoson = basis.NBoson;
  out[0].NBitsKey = basis.NBitsKey;
  if (WaveFunctionInit(&out[0]) != 0) return release();
  std::vector<uint32_t> taken;  // the elements of the basis in the order of out's elements
  for (uint32_t e = 0; e < X.D; ++e) {
    const size_t base = size_t(e) * cap;
    bool zero = true;
    // An element stays if one state needs it: values (0, 0.3) keep it, and out[0] then stores an
    // explicit 0 there.
    for (unsigned k = 0; k < n && zero; ++k) zero = X.re[base + k] == 0.0 && (!complex || X.im[base + k] == 0.0);
    if (zero) continue;
    const uint8_t* det = WaveFunctionDet(basis, e + 1);
    const int status = complex ? ComplexWaveFunctionAddElement(&out[0], det, X.re[base], X.im[base])
                               : RealWaveFunctionAddElement(&out[0], det, X.re[base]);
    if (status != 0) return release();
    taken.push_back(e);
  }
  for (unsigned k = 1; k < n; ++k) {
    if (WaveFunctionInitCopyBasis(&out[k], out[0]) != 0) return release();
    // Values go in by position, element i + 1 taking its value from taken[i]. That holds only
    // while out[0] keeps its elements in the order they were added.
    for (uint32_t i = 0; i < taken.size(); ++i) {
      const size_t slot = size_t(taken[i]) * cap + k;
      WaveFunctionRe(out[k], i + 1) = X.re[slot];
      if (complex) WaveFunctionIm(out[k], i + 1) = X.im[slot];
    }
  }
  return true;
}

// Computes Y = (c + M) X for n states at once, with c the sum of the constant terms of O. Y is
// overwritten and must not be X, since rows read elements that other rows write. A complex M needs
// complex levels, as it reads and writes the imaginary arrays.
void ApplyFixedBasisLevel(const FixedBasisMatrixType& M, const OperatorType& O, const FixedBasisLevel& X, unsigned n,
                          FixedBasisLevel* Y) {
  const Complex16 c = korvan::apply::ConstantTermSum(O);
  const bool complex = !X.im.empty();
  const unsigned cap = X.capacity;
  const long blocks = long(M.Blocks.size());
  const bool parallel = korvan::WorthParallel((double(M.NNonZero) + double(M.N)) * n);
#pragma omp parallel for if (parallel) schedule(dynamic, 1)
  // Blocks are handed out one by one because their cost can differ. A row is summed by a single
  // thread in stored order, so the schedule does not affect its rounding; blocks must not share
  // rows.
  for (long b = 0; b < blocks; ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    for (uint32_t r = 0; r < rows; ++r) {
      // First counts from 1: with First = 5, row 0 of the block is element index 4. Column entries
      // count from 1 as well.
      const size_t self = size_t(B.First + r - 1) * cap;
      double* yr = Y->re.data() + self;
      double* yi = complex ? Y->im.data() + self : nullptr;
      const double* xr = X.re.data() + self;
      const double* xi = complex ? X.im.data() + self : nullptr;
      for (unsigned k = 0; k < n; ++k) {
        if (complex) {
          // The constant term is assigned, not added, which also clears old values of Y before the
          // matrix entries are accumulated.
          yr[k] = c.re * xr[k] - c.im * xi[k];
          yi[k] = c.re * xi[k] + c.im * xr[k];
        } else {
          yr[k] = c.re * xr[k];
        }
      }
      for (uint32_t q = B.RowStart[r], end = B.RowStart[r + 1]; q < end; ++q) {
        const size_t j = size_t(B.Column[q] - 1) * cap;
        const double* zr = X.re.data() + j;
        if (M.QComplex) {
          const Complex16 v = B.Value[q];
          const double* zi = X.im.data() + j;
          for (unsigned k = 0; k < n; ++k) {
            yr[k] += v.re * zr[k] - v.im * zi[k];
            yi[k] += v.re * zi[k] + v.im * zr[k];
          }
        } else {
          const double v = B.ValueRe[q];
          for (unsigned k = 0; k < n; ++k) yr[k] += v * zr[k];
          if (complex) {
            const double* zi = X.im.data() + j;
            for (unsigned k = 0; k < n; ++k) yi[k] += v * zi[k];
          }
        }
      }
    }
  }
}

// Fills S(a, b) = <X_a|Y_b>, the conjugate being taken on X: for X = i and Y = 1 the result is -i.
// S must already have its nx by ny shape. Both levels need the same D and kind, while their
// capacities may differ.
void FixedBasisLevelDot(const FixedBasisLevel& X, unsigned nx, const FixedBasisLevel& Y, unsigned ny,
                        CompactMatrixType* S) {
  std::fill(S->data.begin(), S->data.end(), 0.0);
  const bool complex = !X.im.empty();
  const unsigned cx = X.capacity, cy = Y.capacity;
  const size_t entries = size_t(nx) * ny * (complex ? 2 : 1);
  std::vector<double> sum;
  FixedLevelSum(X.D, entries, double(nx) * ny, &sum, [&](uint32_t e, double* acc) {
    const double* xr = X.re.data() + size_t(e) * cx;
    const double* yr = Y.re.data() + size_t(e) * cy;
    if (complex) {
      const double* xi = X.im.data() + size_t(e) * cx;
      const double* yi = Y.im.data() + size_t(e) * cy;
      for (unsigned a = 0; a < nx; ++a)
        for (unsigned b = 0; b < ny; ++b) {
          acc[2 * (size_t(a) * ny + b)] += xr[a] * yr[b] + xi[a] * yi[b];
          acc[2 * (size_t(a) * ny + b) + 1] += xr[a] * yi[b] - xi[a] * yr[b];
        }
    } else {
      for (unsigned a = 0; a < nx; ++a)
        for (unsigned b = 0; b < ny; ++b) acc[size_t(a) * ny + b] += xr[a] * yr[b];
    }
  });
  for (unsigned a = 0; a < nx; ++a)
    for (unsigned b = 0; b < ny; ++b) {
      const size_t k = size_t(a) * ny + b;
      if (complex) S->C(a, b) = {sum[2 * k], sum[2 * k + 1]};
      else S->Re(a, b) = sum[k];
    }
}

// Subtracts sum_l conj(S(k, l)) X_l from state k. With S made by FixedBasisLevelDot of W and X, in
// that order, this removes the projection on orthonormal X. For W = i and X = 1, S is -i, its
// conjugate i, and nothing remains.
void FixedBasisLevelSubtract(FixedBasisLevel* W, unsigned nw, const FixedBasisLevel& X, unsigned nx,
                             const CompactMatrixType& S) {
  const bool complex = !W->im.empty();
  const unsigned cw = W->capacity, cx = X.capacity;
  FixedLevelForEach(W->D, double(nw) * nx, [&](uint32_t e) {
    double* wr = W->re.data() + size_t(e) * cw;
    const double* xr = X.re.data() + size_t(e) * cx;
    if (complex) {
      double* wi = W->im.data() + size_t(e) * cw;
      const double* xi = X.im.data() + size_t(e) * cx;
      for (unsigned k = 0; k < nw; ++k)
        for (unsigned l = 0; l < nx; ++l) {
          const Complex16 s = S.C(k, l);
          wr[k] -= s.re * xr[l] + s.im * xi[l];
          wi[k] -= s.re * xi[l] - s.im * xr[l];
        }
    } else {
      for (unsigned k = 0; k < nw; ++k)
        for (unsigned l = 0; l < nx; ++l) wr[k] -= S.data[size_t(k) * S.Nj + l] * xr[l];
    }
  });
}

// Sets values of magnitude below t to 0; a magnitude equal to t stays in the real case. Complex
// values are judged by their modulus, so with t = 0.1 the value (0.08, 0.08) survives although
// both parts are smaller than t.
void TruncateFixedBasisLevel(FixedBasisLevel* X, unsigned n, double t) {
  const bool complex = !X->im.empty();
  const unsigned cap = X->capacity;
  const double t2 = t * t;
  FixedLevelForEach(X->D, double(n), [&](uint32_t e) {
    double* r = X->re.data() + size_t(e) * cap;
    if (complex) {
      double* i = X->im.data() + size_t(e) * cap;
      for (unsigned k = 0; k < n; ++k)
        if (r[k] * r[k] + i[k] * i[k] < t2) {
          r[k] = 0.0;
          i[k] = 0.0;
        }
    } else {
      for (unsigned k = 0; k < n; ++k)
        if (r[k] < t && -r[k] < t) r[k] = 0.0;
    }
  });
}

// Counts the elements with a nonzero value in at least one of the n states, the same test by which
// ReleaseFixedBasisLevel keeps an element. The break stops an element from being counted once per
// state.
uint32_t FixedBasisLevelCount(const FixedBasisLevel& X, unsigned n) {
  const bool complex = !X.im.empty();
  uint32_t count = 0;
  for (uint32_t e = 0; e < X.D; ++e) {
    const size_t base = size_t(e) * X.capacity;
    for (unsigned k = 0; k < n; ++k)
      if (X.re[base + k] != 0.0 || (complex && X.im[base + k] != 0.0)) {
        ++count;
        break;
      }
  }
  return count;
}

// The listed elements count from 1, unlike the loops over D, so an entry must lie in 1 to D.
// Repeated entries do no harm.
void ZeroFixedBasisLevelElements(FixedBasisLevel* X, unsigned n, const std::vector<uint32_t>& elements) {
  const bool complex = !X->im.empty();
  for (const uint32_t e : elements) {
    const size_t base = size_t(e - 1) * X->capacity;
    for (unsigned k = 0; k < n; ++k) {
      X->re[base + k] = 0.0;
      if (complex) X->im[base + k] = 0.0;
    }
  }
}

// True as soon as one listed element, again counted from 1, is nonzero in one of the n states. An
// empty list gives false.
bool FixedBasisLevelTouches(const FixedBasisLevel& X, unsigned n, const std::vector<uint32_t>& open) {
  const bool complex = !X.im.empty();
  for (const uint32_t e : open) {
    const size_t base = size_t(e - 1) * X.capacity;
    for (unsigned k = 0; k < n; ++k)
      if (X.re[base + k] != 0.0 || (complex && X.im[base + k] != 0.0)) return true;
  }
  return false;
}

// The kind of W picks the real or complex version at run time. scratch has to be of the same kind,
// because the two exchange their arrays.
int OrthonormalizeFixedBasisLevel(FixedBasisLevel* W, unsigned* count, double threshold, FixedBasisLevel* scratch,
                                  double noiseFraction) {
  return W->im.empty() ? FixedLevelLoewdin<false>(W, count, threshold, noiseFraction, scratch)
                       : FixedLevelLoewdin<true>(W, count, threshold, noiseFraction, scratch);
}

}  // namespace korvan::block_lanczos
