// Orthonormalisation of the rows and columns of dense matrices: modified Gram-Schmidt (plain and
// with the transformation it applies), and Loewdin through dgesvd/zgesvd.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "host/verbosity.h"
#include "manybody/ortho/dependent_members.h"
#include "manybody/ortho/matrix_orthonormalize.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Work per row projection above which the later rows are updated in parallel.
constexpr size_t kParallelProjectionWork = 1u << 15;

// Element arithmetic chosen at compile time, so that each algorithm below is written once for real
// and complex rows. Both specialisations must offer the same names: the element type T, Data,
// NormSqr, Project and Scale.
template <bool Complex>
struct Row;

template <>
struct Row<false> {
  using T = double;
  static T* Data(CompactMatrixType* A) { return A->RealData(); }
  // Returns the squared norm; callers take the square root themselves where they need the norm.
  static double NormSqr(const T* x, size_t n) {
    double s = 0.0;
    for (size_t k = 0; k < n; ++k) s += x[k] * x[k];
    return s;
  }
  // y -= <x|y> x
  static void Project(const T* x, T* y, size_t n) {
    // The full overlap is summed before y changes. Subtracting d * x removes the whole component
    // only if x has unit norm, so callers scale a row before projecting with it.
    double d = 0.0;
    for (size_t k = 0; k < n; ++k) d += x[k] * y[k];
    for (size_t k = 0; k < n; ++k) y[k] -= d * x[k];
  }
  static void Scale(T* x, size_t n, double f) {
    for (size_t k = 0; k < n; ++k) x[k] *= f;
  }
};

template <>
struct Row<true> {
  using T = Complex16;
  static T* Data(CompactMatrixType* A) { return A->ComplexData(); }
  static double NormSqr(const T* x, size_t n) {
    double s = 0.0;
    for (size_t k = 0; k < n; ++k) s += x[k].re * x[k].re + x[k].im * x[k].im;
    return s;
  }
  // The overlap conjugates x: d = sum conj(x) * y, with dr and di its real and imaginary parts.
  // For x = (i) and y = (1) this gives d = -i, and d * x = 1 is subtracted, leaving y = 0.
  // Conjugating y instead would leave a remainder for complex rows.
  static void Project(const T* x, T* y, size_t n) {
    double dr = 0.0, di = 0.0;
    for (size_t k = 0; k < n; ++k) {
      dr += x[k].re * y[k].re + x[k].im * y[k].im;
      di += x[k].re * y[k].im - x[k].im * y[k].re;
    }
    for (size_t k = 0; k < n; ++k) {
      y[k].re -= dr * x[k].re - di * x[k].im;
      y[k].im -= dr * x[k].im + di * x[k].re;
    }
  }
  static void Scale(T* x, size_t n, double f) {
    for (size_t k = 0; k < n; ++k) {
      x[k].re *= f;
      x[k].im *= f;
    }
  }
};

template <bool Complex>
int GramSchmidtRows(CompactMatrixType* A, double threshold, bool reduce) {
  using R = Row<Complex>;
  using T = typename R::T;
  // Works in place, row by row: each accepted row is normalised and at once projected out of all
  // later rows, so row j has already lost its components along the earlier kept rows when its turn
  // comes.
  const size_t rows = A->Ni, cols = A->Nj;
  T* a = R::Data(A);
  size_t dropped = 0;
  // A row that kept less than half of its squared norm through the projections is projected on the
  // kept rows again: one pass leaves it with rounding of its old size, a large share of what is
  // left (a row 1e-11 from the span of the others came out 3e-6 from orthogonal to them).
  std::vector<double> before(rows);
  // The norms have to be taken before the main loop, since the first accepted row already changes
  // all later ones.
  for (size_t j = 0; j < rows; ++j) before[j] = R::NormSqr(a + j * cols, cols);
  for (size_t j = 0; j < rows; ++j) {
    T* x = a + j * cols;
    double s = R::NormSqr(x, cols);
    // Written as a negated comparison so that a NaN norm also counts as dependent. The second test
    // still rejects a zero row when the threshold is negative, which would otherwise lead to a
    // division by zero below.
    if (!(std::sqrt(s) > threshold) || !(s > 0.0)) {
      ++dropped;
      continue;
    }
    // Example: a row that started with squared norm 1 and now has 0.4 is projected again, one with
    // 0.6 is not. Since j - dropped rows have been kept so far and they sit packed at the front,
    // the loop over k visits exactly those; with none kept there is nothing to repeat.
    if (s < 0.5 * before[j] && j > dropped) {
      for (size_t k = 0; k < j - dropped; ++k) R::Project(a + k * cols, x, cols);
      s = R::NormSqr(x, cols);
      if (!(s > 0.0)) s = 1.0;  // nothing left: the row stays zero
    }
    R::Scale(x, cols, 1.0 / std::sqrt(s));
    // Closes the gap left by dropped rows. The target lies at least one whole row before x, so the
    // ranges cannot overlap, and x itself stays intact for the projections that follow.
    if (dropped > 0) std::copy(x, x + cols, a + (j - dropped) * cols);
    // Each later row is updated by one iteration that only reads x, so the iterations are
    // independent and the result does not depend on the thread count. With 100 later rows of 400
    // columns the work is 40000, above the limit of 32768, and the loop runs in parallel.
    const long first = long(j) + 1, last = long(rows);
#pragma omp parallel for schedule(static) if ((last - first) * cols > kParallelProjectionWork)
    for (long r = first; r < last; ++r) R::Project(x, a + size_t(r) * cols, cols);
  }
  // With 4 rows of which the second is dependent, rows 0, 2 and 3 now sit at 0, 1 and 2. Row 3
  // still holds a stale copy, so it is either cut off or zeroed. The storage counts doubles, hence
  // the factor 2 for complex elements.
  if (dropped > 0) {
    const size_t keep = rows - dropped;
    if (reduce) {
      A->Ni = static_cast<uint32_t>(keep);
      A->data.resize(keep * cols * (Complex ? 2 : 1));
      A->data.shrink_to_fit();
    } else {
      std::fill(a + keep * cols, a + rows * cols, T{});
    }
  }
  return 0;
}

// One pass: rows replaced by U_k V_k^H. *found is the number of singular values counted as zero.
template <bool Complex>
int LoewdinPass(CompactMatrixType* A, double threshold, unsigned* found) {
  using T = typename Row<Complex>::T;
  const size_t R = A->Ni, C = A->Nj;
  // The buffer serves twice: as workspace for the decomposition and then as the target of the
  // matrix product, so it must hold at least R * C elements. The floor of 5 on each factor also
  // covers the minimum workspace LAPACK asks for when a dimension is tiny.
  const size_t lwork = std::max<size_t>(R, 5) * std::max<size_t>(C, 5);
  const size_t minRC = std::min(R, C);
  // LAPACK and BLAS take int sizes here, so the products are checked as size_t before any of the
  // casts below.
  if (!lapack::FitsInt(lwork) || !lapack::FitsInt(R * R) || !lapack::FitsInt(R * C)) {
    std::puts("malloc failed in CompactMatrixSVDOrthogonalize");
    std::fflush(stdout);
    return 1;
  }
  CompactMatrixType VT;
  VT.Ni = static_cast<uint32_t>(R);
  VT.Nj = static_cast<uint32_t>(R);
  VT.QComplex = Complex ? 1 : 0;
  std::vector<double> work, rwork, sigma;
  try {
    work.resize(lwork * (Complex ? 2 : 1));
    if (Complex) rwork.resize(5 * minRC);
    // The decomposition fills only min(R, C) values; the entries beyond that keep this zero.
    sigma.assign(R, 0.0);
  } catch (const std::bad_alloc&) {
    std::puts("malloc failed in CompactMatrixSVDOrthogonalize");
    std::fflush(stdout);
    return 1;
  }
  if (InitCompactMatrix(&VT) != 0) {
    std::puts("malloc failed in CompactMatrixSVDOrthogonalize");
    std::fflush(stdout);
    return 1;
  }
  // Complex elements are stored as consecutive pairs of doubles, so the same storage can be viewed
  // as T.
  T* X = reinterpret_cast<T*>(A->data.data());
  T* V = reinterpret_cast<T*>(VT.data.data());
  T* W = reinterpret_cast<T*>(work.data());
  int info;
  // The row-major rows are the columns of a column-major C x R matrix X = U S V^H.
  if constexpr (Complex) {
    // 'O' writes the left singular vectors over X, so no separate U is passed and the old contents
    // of A are lost even if the call fails. 'A' asks for all R rows of V^H, which is why VT is R x
    // R.
    info = lapack::Zgesvd('O', 'A', int(C), int(R), X, int(C), sigma.data(), nullptr, int(R), V, int(R), W,
                          int(lwork), rwork.data());
    if (info != 0) {
      std::printf("zgesvd failed in CompactMatrixSVDOrthogonalize with INFO %i\n", info);
      std::fflush(stdout);
      return 1;
    }
  } else {
    info = lapack::Dgesvd('O', 'A', int(C), int(R), X, int(C), sigma.data(), nullptr, int(R), V, int(R), W,
                          int(lwork));
    if (info != 0) {
      std::printf("dgesvd failed in CompactMatrixSVDOrthogonalize with INFO %i (A->Ni %u, A->Nj %u)\n", info, A->Ni,
                  A->Nj);
      std::fflush(stdout);
      return 1;
    }
  }
  // With more rows than columns the surplus singular values are zero, whatever the threshold:
  // X holds only min(R, C) left singular vectors.
  unsigned c = 0;
  // LAPACK returns singular values in descending order, so those counted as zero are at the end
  // and the first R - c vectors are the ones to keep.
  for (size_t i = 0; i < R; ++i) {
    if (i < minRC && sigma[i] > threshold) continue;
    if (!Complex) VerbosityPrintf(0x10000, "Singular value found at position %d with value %e \n", int(i), sigma[i]);
    sigma[i] = 0.0;
    ++c;
  }
  const int k = int(R - c);
  // The rows a script gets back: the same bits at every thread count, as the matrix products.
  const lapack::DenseProductScope sameBits(double(C) * double(R) * double(k));
  if constexpr (Complex) {
    // Multiplies the first k columns of U by the first k rows of V^H, leaving out the singular
    // values, which turns each kept one into 1. Rows (2, 0) and (0, 0.5) with threshold 1 have
    // singular values 2 and 0.5, so k = 1 and the result is (1, 0) and (0, 0).
    lapack::Zgemm('N', 'N', int(C), int(R), k, {1.0, 0.0}, X, int(C), V, int(R), {0.0, 0.0}, W, int(C));
  } else {
    lapack::Dgemm('N', 'N', int(C), int(R), k, 1.0, X, int(C), V, int(R), 0.0, W, int(C));
  }
  if (k == 0) std::fill(W, W + R * C, T{});  // BLAS may leave C untouched for an empty product
  // Cuts the workspace down to the exact matrix size before it becomes the storage of A; the
  // product sits at its start and survives the resize.
  work.resize(R * C * (Complex ? 2 : 1));
  work.shrink_to_fit();
  A->data.swap(work);
  *found = c;
  return 0;
}

template <bool Complex>
int LoewdinRows(CompactMatrixType* A, double threshold, bool reduce) {
  using R = Row<Complex>;
  // Each further turn starts with one row fewer and works on the rows the last pass produced, so
  // the threshold is then compared with their singular values and not with those of the input.
  for (;;) {
    if (A->Ni == 0) return 0;
    // Rows without columns cannot be orthonormalised, so the row count becomes 0 here even when
    // reduce is false.
    if (A->Nj == 0) {
      A->Ni = 0;
      return 0;
    }
    unsigned found = 0;
    if (LoewdinPass<Complex>(A, threshold, &found) != 0) return 1;
    if (found == 0 || !reduce) return 0;
    // Drop the row that carries least after the transformation (the last of equal ones).
    const size_t cols = A->Nj;
    // Fetched anew in every turn, because the pass swaps in a different buffer.
    const typename R::T* a = R::Data(A);
    double minimum = DBL_MAX;
    unsigned p = 0;
    for (unsigned i = 0; i < A->Ni; ++i) {
      const double q = R::NormSqr(a + i * cols, cols);
      VerbosityPrintf(0x30000, "Determining which vector to remove, norm found at %d is %24.16e \n", int(i), q);
      // For two rows (1, 0) and threshold 0.1, the pass yields two rows of about (0.707, 0), each
      // with squared norm 0.5. On an exact tie the <= picks the later one; the next pass finds the
      // singular value 0.707 and scales the remaining row to (1, 0).
      if (q <= minimum) {
        minimum = q;
        p = i;
      }
    }
    VerbosityPrintf(0x10000, "Singular value removed at position %d \n", int(p));
    CompactMatrixRemoveRow(A, p);
    A->data.shrink_to_fit();
  }
}

// The smallest singular value of the given rows of A (0 when there are more rows than columns).
template <bool Complex>
int SmallestSingularValueOfRows(const CompactMatrixType& A, const std::vector<unsigned>& rows, double* smallest) {
  using T = typename Row<Complex>::T;
  const size_t k = rows.size(), C = A.Nj;
  *smallest = 0.0;
  // More rows than columns are necessarily dependent, so the answer is 0 without a decomposition;
  // an empty set reports 0 as well.
  if (k == 0 || k > C) return 0;
  const size_t lwork = 5 * (k + C) + 64;
  if (!lapack::FitsInt(lwork) || !lapack::FitsInt(k * C)) {
    std::puts("malloc failed in CompactMatrixSVDOrthogonalize");
    std::fflush(stdout);
    return 1;
  }
  // The decomposition destroys its input even when no vectors are requested, so it runs on a copy
  // and A stays usable for the next set of rows.
  std::vector<T> X(k * C), work(lwork);
  std::vector<double> sigma(k), rwork(Complex ? 5 * k : 0);
  const T* a = reinterpret_cast<const T*>(A.data.data());
  for (size_t r = 0; r < k; ++r) std::copy(a + rows[r] * C, a + (rows[r] + 1) * C, X.data() + r * C);
  int info;
  // The rows are the columns of a column-major C x k matrix; k <= C singular values.
  if constexpr (Complex) {
    // 'N', 'N' computes singular values only. They come in descending order, so the last of the k
    // values is the smallest.
    info = lapack::Zgesvd('N', 'N', int(C), int(k), X.data(), int(C), sigma.data(), nullptr, 1, nullptr, 1,
                          work.data(), int(lwork), rwork.data());
  } else {
    info = lapack::Dgesvd('N', 'N', int(C), int(k), X.data(), int(C), sigma.data(), nullptr, 1, nullptr, 1,
                          work.data(), int(lwork));
  }
  if (info != 0) {
    std::printf("%s failed in CompactMatrixSVDOrthogonalize with INFO %i\n", Complex ? "zgesvd" : "dgesvd", info);
    std::fflush(stdout);
    return 1;
  }
  *smallest = sigma[k - 1];
  return 0;
}

// Rows that add no direction, in order, become zero rows; the others are replaced by the Loewdin
// orthonormal set of their own span.
template <bool Complex>
int LoewdinRowsZeroDependent(CompactMatrixType* A, double threshold) {
  using T = typename Row<Complex>::T;
  const size_t R = A->Ni, C = A->Nj;
  if (R == 0 || C == 0) return 0;
  std::vector<char> independent;
  // The callback judges a set of rows by its smallest singular value, always on the unmodified A.
  // Its return value reports a failed decomposition, separately from the verdict in *passes.
  const int status = IndependentMembersInOrder(
      unsigned(R),
      [&](const std::vector<unsigned>& rows, bool* passes) {
        double sigma = 0.0;
        if (SmallestSingularValueOfRows<Complex>(*A, rows, &sigma) != 0) return 1;
        *passes = sigma > threshold && sigma > 0.0;
        return 0;
      },
      &independent);
  if (status != 0) return 1;
  std::vector<unsigned> kept;
  for (unsigned r = 0; r < R; ++r)
    if (independent[r]) kept.push_back(r);
  // The kept rows are gathered in a matrix of their own, so the dependent ones have no influence
  // on the orthonormal set. If no row is kept, K gets no storage and every row of A is zeroed
  // below.
  CompactMatrixType K;
  K.Ni = static_cast<uint32_t>(kept.size());
  K.Nj = A->Nj;
  K.QComplex = A->QComplex;
  if (!kept.empty()) {
    if (InitCompactMatrix(&K) != 0) {
      std::puts("malloc failed in CompactMatrixSVDOrthogonalize");
      std::fflush(stdout);
      return 1;
    }
    T* a = reinterpret_cast<T*>(A->data.data());
    T* k = reinterpret_cast<T*>(K.data.data());
    for (size_t r = 0; r < kept.size(); ++r) std::copy(a + kept[r] * C, a + (kept[r] + 1) * C, k + r * C);
    // The kept rows passed the threshold together: no direction of theirs is dropped now.
    unsigned found = 0;
    // Singular values are never negative, so the cut-off -1 keeps all of them.
    if (LoewdinPass<Complex>(&K, -1.0, &found) != 0) return 1;
  }
  // A is written only from here on, so a failure in any earlier step leaves its contents as they
  // were.
  T* a = reinterpret_cast<T*>(A->data.data());
  const T* k = reinterpret_cast<const T*>(K.data.data());
  size_t next = 0;
  for (size_t r = 0; r < R; ++r) {
    // The kept rows were collected in ascending order, so one running index finds each again. With
    // independent = 1, 0, 1, rows 0 and 2 of A receive rows 0 and 1 of K, and row 1 becomes zero.
    if (independent[r]) {
      std::copy(k + next * C, k + (next + 1) * C, a + r * C);
      ++next;
    } else {
      std::fill(a + r * C, a + (r + 1) * C, T{});
    }
  }
  return 0;
}

template <bool Complex>
int RowplusT(const CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T, CompactMatrixType* D,
             double threshold) {
  using Elem = typename Row<Complex>::T;
  const size_t rows = A->Ni, cols = A->Nj;
  if (!lapack::FitsInt(cols) || !lapack::FitsInt(rows)) {
    std::puts("Matrix too large in CompactMatrixGramSchmidtOrthogonalizeRowplusT");
    std::fflush(stdout);
    return 1;
  }
  if (CompactMatrixCopy(*A, B) != 0) {
    std::puts("CompactMatrixCopy failed in CompactMatrixGramSchmidtOrthogonalizeRowplusT");
    std::fflush(stdout);
    return 1;
  }
  T->Ni = A->Ni;
  T->Nj = A->Ni;
  T->QComplex = A->QComplex;
  // Starting from B = A and T = identity, B = T A holds. Every later step applies the same row
  // operation to both matrices, which keeps it true.
  if (InitCompactIdentityMatrix(T) != 0) {
    std::puts("InitCompactIdentityMatrix failed in CompactMatrixGramSchmidtOrthogonalizeRowplusT");
    std::fflush(stdout);
    return 1;
  }
  Elem* b = reinterpret_cast<Elem*>(B->data.data());
  Elem* t = reinterpret_cast<Elem*>(T->data.data());
  const int nc = int(cols), nr = int(rows);
  for (size_t i = 0; i < rows; ++i) {
    Elem* bi = b + i * cols;
    Elem* ti = t + i * rows;
    // Here row i is cleaned against the finished rows before it, whereas GramSchmidtRows pushes
    // each finished row into the later ones. The overlap is taken from the current bi, after the
    // earlier subtractions; this is what makes it the modified form. Rows zeroed earlier give d =
    // 0 and change nothing.
    for (size_t j = 0; j < i; ++j) {
      const Elem* bj = b + j * cols;
      const Elem* tj = t + j * rows;
      if constexpr (Complex) {
        const Complex16 d = lapack::Zdotc(nc, bj, 1, bi, 1);
        const Complex16 minus = {-d.re, -d.im};
        lapack::Zaxpy(nc, minus, bj, 1, bi, 1);
        lapack::Zaxpy(nr, minus, tj, 1, ti, 1);
      } else {
        const double d = lapack::Ddot(nc, bj, 1, bi, 1);
        lapack::Daxpy(nc, -d, bj, 1, bi, 1);
        lapack::Daxpy(nr, -d, tj, 1, ti, 1);
      }
    }
    double s;
    if constexpr (Complex) {
      s = lapack::Zdotc(nc, bi, 1, bi, 1).re;
    } else {
      s = lapack::Ddot(nc, bi, 1, bi, 1);
    }
    // The threshold is compared with the squared norm: 1e-6 drops rows of norm up to 1e-3. A
    // factor of 0 clears the row in B and in T alike, so B = T A still holds. For the single row
    // (3, 4), s = 25 and f = 0.2, giving B = (0.6, 0.8), T = 0.2 and later D = 5.
    const double f = !(s > threshold) || !(s > 0.0) ? 0.0 : std::sqrt(1.0 / s);
    if constexpr (Complex) {
      lapack::Zscal(nc, {f, 0.0}, bi, 1);
      lapack::Zscal(nr, {f, 0.0}, ti, 1);
    } else {
      lapack::Dscal(nc, f, bi, 1);
      lapack::Dscal(nr, f, ti, 1);
    }
  }
  // Needs the original A, which is why the orthonormalisation ran on the copy in B. Element (i, j)
  // of D is the overlap of row i of A with the conjugate of row j of B.
  if (CompactMatrixMultiply('N', 'C', *A, *B, D) != 0) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// The row form with transformation on the transpose of A; B transposed back.
int ColplusT(const CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T, CompactMatrixType* D,
             double threshold, bool reduce, const char* transposeMessage, const char* transposeBackMessage) {
  // Works on a transposed copy, so A stays unchanged. T and D keep the row convention of that
  // transpose: in terms of the columns of A, the returned B equals A times the transpose of T. The
  // message texts are parameters because two public functions share these steps.
  CompactMatrixType L;
  if (CompactMatrixCopy(*A, &L) != 0) {
    std::puts("CompactMatrixCopy failed in CompactMatrixGramSchmidtOrthogonalizeColplusT");
    std::fflush(stdout);
    return 1;
  }
  if (CompactMatrixTranspose(&L) != 0) {
    std::puts(transposeMessage);
    std::fflush(stdout);
    return 1;
  }
  if (CompactMatrixGramSchmidtOrthogonalizeRowplusT(&L, B, T, D, threshold, reduce) != 0) return 1;
  if (CompactMatrixTranspose(B) != 0) {
    std::puts(transposeBackMessage);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace

// The matrix's own QComplex flag selects the instantiation, so it must agree with how the data is
// stored.
int CompactMatrixGramSchmidtOrthogonalizeRow(CompactMatrixType* A, double threshold, bool reduce) {
  return A->QComplex ? GramSchmidtRows<true>(A, threshold, reduce) : GramSchmidtRows<false>(A, threshold, reduce);
}

int CompactMatrixSVDOrthogonalizeRow(CompactMatrixType* A, double threshold, bool reduce) {
  return A->QComplex ? LoewdinRows<true>(A, threshold, reduce) : LoewdinRows<false>(A, threshold, reduce);
}

int CompactMatrixSVDOrthogonalizeRowZeroDependent(CompactMatrixType* A, double threshold) {
  return A->QComplex ? LoewdinRowsZeroDependent<true>(A, threshold) : LoewdinRowsZeroDependent<false>(A, threshold);
}

int CompactMatrixGramSchmidtOrthogonalizeCol(CompactMatrixType* A, double threshold, bool reduce) {
  if (CompactMatrixTranspose(A) != 0) {
    std::puts("CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeCol");
    std::fflush(stdout);
    return 1;
  }
  // The status is not checked because the row form has no failing path and returns 0 in every
  // case.
  CompactMatrixGramSchmidtOrthogonalizeRow(A, threshold, reduce);
  if (CompactMatrixTranspose(A) != 0) {
    std::puts("CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeCol");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

int CompactMatrixSVDOrthogonalizeCol(CompactMatrixType* A, double threshold, bool reduce) {
  if (CompactMatrixTranspose(A) != 0) {
    std::puts("CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeCol");
    std::fflush(stdout);
    return 1;
  }
  // Unlike the Gram-Schmidt row form, this one can fail, through allocation or the decomposition,
  // so its status is passed on.
  if (CompactMatrixSVDOrthogonalizeRow(A, threshold, reduce) != 0) {
    std::puts("CompactMatrixSVDOrthogonalizeRow failed in CompactMatrixSVDOrthogonalizeCol");
    std::fflush(stdout);
    return 1;
  }
  if (CompactMatrixTranspose(A) != 0) {
    std::puts("CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeCol");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

int CompactMatrixGramSchmidtOrthogonalizeRowplusT(const CompactMatrixType* A, CompactMatrixType* B,
                                                  CompactMatrixType* T, CompactMatrixType* D, double threshold,
                                                  bool reduce) {
  (void)reduce;
  return A->QComplex ? RowplusT<true>(A, B, T, D, threshold) : RowplusT<false>(A, B, T, D, threshold);
}

int CompactMatrixGramSchmidtOrthogonalizeColplusT(const CompactMatrixType* A, CompactMatrixType* B,
                                                  CompactMatrixType* T, CompactMatrixType* D, double threshold,
                                                  bool reduce) {
  return ColplusT(A, B, T, D, threshold, reduce,
                  "CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeCol",
                  "CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeColplusT");
}

int CompactMatrixSVDOrthogonalizeColplusT(const CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T,
                                          CompactMatrixType* D, double threshold, bool reduce) {
  return ColplusT(A, B, T, D, threshold, reduce, "CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeCol",
                  "CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeColplusT");
}

int CompactMatrixSVDOrthogonalizeRowplusT(CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T,
                                          CompactMatrixType* D, double threshold, bool reduce) {
  return 1;
}

int cmpdouble(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  if (y > x) return 1;
  if (x > y) return -1;
  // Reached when the values are equal or at least one is NaN, as both comparisons are then false.
  // A NaN against a number gives 1 - 0 = 1 and sorts after it, the reverse gives -1, and two NaNs
  // give 0. This keeps the order consistent, which qsort requires.
  return int(std::isnan(x)) - int(std::isnan(y));
}
