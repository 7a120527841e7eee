// Thin C++ wrappers over the Fortran BLAS/LAPACK entry points: arguments by value, hidden string
// lengths supplied, LAPACK's info returned as the result. Callers turn info into their status.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <omp.h>

#include "host/complex16.h"
#include "numeric/blas_lapack.h"

namespace lapack {

// Small problems on one thread: a threaded BLAS opens a parallel team (and meets at its barriers)
// for every level-2 step of a small factorisation, which costs far more than the work. The
// OpenMP-threaded OpenBLAS takes its thread count from the calling thread's setting at each call,
// so that setting is lowered for the call and restored.
//
// The threaded routines also cut their sums by the thread count, so that their results differ in
// the last bits between 1, 2 and 4 threads (an eigenvector, an inverse, a Hartree-Fock orbital).
// The decompositions therefore stay on one thread up to kSameBitsWork (an order of 2000, that
// order included, as every border here is), where a script's results are then the same bits at
// every thread count; on a loaded machine the threaded decompositions lost to one thread there
// anyway (order 1000 at 8 threads: dsyevd 6.4 s against 0.26 s on one thread; order 2000: 6.6 s
// against 2.4 s). Products keep the lower border: the solvers' tall products gain from the
// threads.
class SmallProblemScope {
 public:
  explicit SmallProblemScope(double work, double border = kSerialWork)
      : active_(work <= border && omp_get_max_threads() > 1) {
    if (active_) {
      saved_ = omp_get_max_threads();
      omp_set_num_threads(1);
    }
  }
  ~SmallProblemScope() {
    if (active_) omp_set_num_threads(saved_);
  }
  SmallProblemScope(const SmallProblemScope&) = delete;
  SmallProblemScope& operator=(const SmallProblemScope&) = delete;

  // Work in multiply-adds up to which a call stays on one thread (an order of about 200 for the
  // cubic routines).
  static constexpr double kSerialWork = 8.0e6;
  // Work of a decomposition up to which it runs on one thread, for the same bits at every count.
  static constexpr double kSameBitsWork = 8.0e9;

 private:
  bool active_;
  int saved_ = 1;
};
inline double Cube(int n) { return double(n) * double(n) * double(n); }

// A decomposition of order n: one thread up to SmallProblemScope::kSameBitsWork, complex ones counted
// as real ones (their work the cube of the order alike), so that both stay on one thread up to 2000.
class DecompositionScope {
 public:
  explicit DecompositionScope(double work) : scope_(work, SmallProblemScope::kSameBitsWork) {}
  DecompositionScope(const DecompositionScope&) = delete;
  DecompositionScope& operator=(const DecompositionScope&) = delete;

 private:
  SmallProblemScope scope_;
};

// A dense product whose result a script sees: one thread up to kSameBitsProduct multiply-adds (an
// order of 1000, complex ones counted as real ones; above it the threads pay: order 2000, 8
// threads, 0.26 s against 0.74 s).
class DenseProductScope {
 public:
  explicit DenseProductScope(double work) : scope_(work, kSameBitsProduct) {}
  DenseProductScope(const DenseProductScope&) = delete;
  DenseProductScope& operator=(const DenseProductScope&) = delete;
  static constexpr double kSameBitsProduct = 1.0e9;

 private:
  SmallProblemScope scope_;
};

// True when n fits a Fortran INTEGER (LP64).
inline bool FitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// The complex vector kernels of the platform's OpenBLAS (0.3.21, zgemv on Haswell and later
// cores, which every complex reduction calls) load a few hundred bytes past the end of the
// vectors they read. When the caller's block ends a memory mapping (any large allocation) that
// load is a crash, so the complex LAPACK routines work on copies of their matrices and work
// arrays that have room behind their ends, and copy them back. The copies cost O(N^2) against
// the routines' O(N^3). Without memory for a copy the caller's block is used in place.
class PaddedBlock {
 public:
  // The rows x cols column-major block at a with leading dimension ld (nothing when a is null or
  // the block is empty). Only the elements up to the last used row of the last column are
  // copied: a block can be the leading minor of a larger array and end before ld * cols.
  PaddedBlock(Complex16* a, int ld, int cols, int rows = -1) : a_(a) {
    if (rows < 0 || rows > ld) rows = ld;
    if (a == nullptr || ld <= 0 || cols <= 0 || rows == 0) return;
    count_ = static_cast<size_t>(ld) * static_cast<size_t>(cols - 1) + static_cast<size_t>(rows);
    // Below 2^62 elements for any int sizes; the bound lets the compiler see that the sizes below
    // do not wrap.
    if (count_ > PTRDIFF_MAX / sizeof(Complex16) - kTail) {
      count_ = 0;
      return;
    }
    try {
      copy_.resize(count_ + kTail);
    } catch (const std::bad_alloc&) {
      count_ = 0;
      return;
    }
    std::memcpy(static_cast<void*>(copy_.data()), a, count_ * sizeof(Complex16));
  }
  ~PaddedBlock() {
    if (count_ != 0) std::memcpy(static_cast<void*>(a_), copy_.data(), count_ * sizeof(Complex16));
  }
  PaddedBlock(const PaddedBlock&) = delete;
  PaddedBlock& operator=(const PaddedBlock&) = delete;
  Complex16* get() { return count_ != 0 ? copy_.data() : a_; }

 private:
  static constexpr size_t kTail = 512;  // 8 KB
  Complex16* a_;
  size_t count_ = 0;
  std::vector<Complex16> copy_;
};

// ---- BLAS
inline double Ddot(int n, const double* x, int incx, const double* y, int incy) {
  return ddot_(&n, x, &incx, y, &incy);
}
inline Complex16 Zdotc(int n, const Complex16* x, int incx, const Complex16* y, int incy) {
  return zdotc_(&n, x, &incx, y, &incy);
}
inline void Daxpy(int n, double a, const double* x, int incx, double* y, int incy) {
  daxpy_(&n, &a, x, &incx, y, &incy);
}
inline void Zaxpy(int n, Complex16 a, const Complex16* x, int incx, Complex16* y, int incy) {
  zaxpy_(&n, &a, x, &incx, y, &incy);
}
inline void Dscal(int n, double a, double* x, int incx) { dscal_(&n, &a, x, &incx); }
inline void Zscal(int n, Complex16 a, Complex16* x, int incx) { zscal_(&n, &a, x, &incx); }
inline void Dgemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x, int incx,
                  double beta, double* y, int incy) {
  const SmallProblemScope scope(double(m) * double(n) * 64.0);
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void Zgemv(char trans, int m, int n, Complex16 alpha, const Complex16* a, int lda, const Complex16* x,
                  int incx, Complex16 beta, Complex16* y, int incy) {
  const SmallProblemScope scope(double(m) * double(n) * 256.0);
  zgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void Dgemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b,
                  int ldb, double beta, double* c, int ldc) {
  const SmallProblemScope scope(double(m) * double(n) * double(k));
  dgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
inline void Zgemm(char ta, char tb, int m, int n, int k, Complex16 alpha, const Complex16* a, int lda,
                  const Complex16* b, int ldb, Complex16 beta, Complex16* c, int ldc) {
  const SmallProblemScope scope(4.0 * double(m) * double(n) * double(k));
  zgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

// ---- LAPACK (each returns info)
inline int Dgetrf(int m, int n, double* a, int lda, int* ipiv) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dgetrf_(&m, &n, a, &lda, ipiv, &info);
  return info;
}
inline int Zgetrf(int m, int n, Complex16* a, int lda, int* ipiv) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n, m);
  zgetrf_(&m, &n, A.get(), &lda, ipiv, &info);
  return info;
}
inline int Dgetri(int n, double* a, int lda, const int* ipiv, double* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dgetri_(&n, a, &lda, ipiv, work, &lwork, &info);
  return info;
}
inline int Zgetri(int n, Complex16* a, int lda, const int* ipiv, Complex16* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n, n), W(work, lwork, 1);
  zgetri_(&n, A.get(), &lda, ipiv, W.get(), &lwork, &info);
  return info;
}
inline int Dsyev(char jobz, char uplo, int n, double* a, int lda, double* w, double* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dsyev_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, &info, 1, 1);
  return info;
}
inline int Dsyevd(char jobz, char uplo, int n, double* a, int lda, double* w, double* work, int lwork, int* iwork,
                  int liwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dsyevd_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, iwork, &liwork, &info, 1, 1);
  return info;
}

inline int Zheev(char jobz, char uplo, int n, Complex16* a, int lda, double* w, Complex16* work, int lwork,
                 double* rwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n, n), W(work, lwork, 1);
  zheev_(&jobz, &uplo, &n, A.get(), &lda, w, W.get(), &lwork, rwork, &info, 1, 1);
  return info;
}
inline int Zheevd(char jobz, char uplo, int n, Complex16* a, int lda, double* w, Complex16* work, int lwork,
                  double* rwork, int lrwork, int* iwork, int liwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n, n), W(work, lwork, 1);
  zheevd_(&jobz, &uplo, &n, A.get(), &lda, w, W.get(), &lwork, rwork, &lrwork, iwork, &liwork, &info, 1, 1);
  return info;
}
inline int Dsygv(int itype, char jobz, char uplo, int n, double* a, int lda, double* b, int ldb, double* w,
                 double* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dsygv_(&itype, &jobz, &uplo, &n, a, &lda, b, &ldb, w, work, &lwork, &info, 1, 1);
  return info;
}
inline int Dsygvd(int itype, char jobz, char uplo, int n, double* a, int lda, double* b, int ldb, double* w,
                  double* work, int lwork, int* iwork, int liwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dsygvd_(&itype, &jobz, &uplo, &n, a, &lda, b, &ldb, w, work, &lwork, iwork, &liwork, &info, 1, 1);
  return info;
}
inline int Zhegv(int itype, char jobz, char uplo, int n, Complex16* a, int lda, Complex16* b, int ldb, double* w,
                 Complex16* work, int lwork, double* rwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n), B(b, ldb, n), W(work, lwork, 1);
  zhegv_(&itype, &jobz, &uplo, &n, A.get(), &lda, B.get(), &ldb, w, W.get(), &lwork, rwork, &info, 1, 1);
  return info;
}
inline int Zhegvd(int itype, char jobz, char uplo, int n, Complex16* a, int lda, Complex16* b, int ldb, double* w,
                  Complex16* work, int lwork, double* rwork, int lrwork, int* iwork, int liwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n), B(b, ldb, n), W(work, lwork, 1);
  zhegvd_(&itype, &jobz, &uplo, &n, A.get(), &lda, B.get(), &ldb, w, W.get(), &lwork, rwork, &lrwork, iwork, &liwork,
          &info, 1, 1);
  return info;
}
inline int Dgeev(char jobvl, char jobvr, int n, double* a, int lda, double* wr, double* wi, double* vl, int ldvl,
                 double* vr, int ldvr, double* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dgeev_(&jobvl, &jobvr, &n, a, &lda, wr, wi, vl, &ldvl, vr, &ldvr, work, &lwork, &info, 1, 1);
  return info;
}
inline int Zgeev(char jobvl, char jobvr, int n, Complex16* a, int lda, Complex16* w, Complex16* vl, int ldvl,
                 Complex16* vr, int ldvr, Complex16* work, int lwork, double* rwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock W(work, lwork, 1);
  PaddedBlock A(a, lda, n), VL(jobvl == 'V' ? vl : nullptr, ldvl, n), VR(jobvr == 'V' ? vr : nullptr, ldvr, n);
  zgeev_(&jobvl, &jobvr, &n, A.get(), &lda, w, jobvl == 'V' ? VL.get() : vl, &ldvl, jobvr == 'V' ? VR.get() : vr,
         &ldvr, W.get(), &lwork, rwork, &info, 1, 1);
  return info;
}
inline int Dgesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu,
                  double* vt, int ldvt, double* work, int lwork) {
  const DecompositionScope scope(double(m) * double(n) * double(m < n ? m : n));
  int info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1);
  return info;
}
inline int Zgesvd(char jobu, char jobvt, int m, int n, Complex16* a, int lda, double* s, Complex16* u, int ldu,
                  Complex16* vt, int ldvt, Complex16* work, int lwork, double* rwork) {
  const DecompositionScope scope(double(m) * double(n) * double(m < n ? m : n));
  int info = 0;
  const bool withU = jobu == 'A' || jobu == 'S', withVT = jobvt == 'A' || jobvt == 'S';
  const int ucols = jobu == 'A' ? m : (m < n ? m : n);
  PaddedBlock A(a, lda, n), U(withU ? u : nullptr, ldu, ucols), VT(withVT ? vt : nullptr, ldvt, n);
  PaddedBlock W(work, lwork, 1);
  zgesvd_(&jobu, &jobvt, &m, &n, A.get(), &lda, s, withU ? U.get() : u, &ldu, withVT ? VT.get() : vt, &ldvt,
          W.get(), &lwork, rwork, &info, 1, 1);
  return info;
}
inline int Dstev(char jobz, int n, double* d, double* e, double* z, int ldz, double* work) {
  int info = 0;
  dstev_(&jobz, &n, d, e, z, &ldz, work, &info, 1);
  return info;
}
inline int Dstevd(char jobz, int n, double* d, double* e, double* z, int ldz, double* work, int lwork, int* iwork,
                  int liwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dstevd_(&jobz, &n, d, e, z, &ldz, work, &lwork, iwork, &liwork, &info, 1);
  return info;
}
inline int Dsteqr(char compz, int n, double* d, double* e, double* z, int ldz, double* work) {
  int info = 0;
  dsteqr_(&compz, &n, d, e, z, &ldz, work, &info, 1);
  return info;
}
// Householder reduction of a symmetric (Hermitian) matrix to tridiagonal form and the
// orthogonal (unitary) matrix of its reflectors.
inline int Dsytrd(char uplo, int n, double* a, int lda, double* d, double* e, double* tau, double* work,
                  int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dsytrd_(&uplo, &n, a, &lda, d, e, tau, work, &lwork, &info, 1);
  return info;
}
inline int Dorgtr(char uplo, int n, double* a, int lda, const double* tau, double* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dorgtr_(&uplo, &n, a, &lda, tau, work, &lwork, &info, 1);
  return info;
}
inline int Zhetrd(char uplo, int n, Complex16* a, int lda, double* d, double* e, Complex16* tau, Complex16* work,
                  int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  PaddedBlock A(a, lda, n), T(tau, n, 1), W(work, lwork, 1);
  zhetrd_(&uplo, &n, A.get(), &lda, d, e, T.get(), W.get(), &lwork, &info, 1);
  return info;
}
inline int Zungtr(char uplo, int n, Complex16* a, int lda, const Complex16* tau, Complex16* work, int lwork) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  std::vector<Complex16> tauCopy(tau, tau + (n > 0 ? n : 0));
  tauCopy.resize(tauCopy.size() + 512);
  PaddedBlock A(a, lda, n), W(work, lwork, 1);
  zungtr_(&uplo, &n, A.get(), &lda, tauCopy.data(), W.get(), &lwork, &info, 1);
  return info;
}
inline int Dpotrf(char uplo, int n, double* a, int lda) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dpotrf_(&uplo, &n, a, &lda, &info, 1);
  return info;
}
// Inverse of a triangular matrix in place.
inline int Dtrtri(char uplo, char diag, int n, double* a, int lda) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dtrtri_(&uplo, &diag, &n, a, &lda, &info, 1, 1);
  return info;
}
// B := alpha op(A) B (side 'L') or alpha B op(A) (side 'R'), A triangular.
inline void Dtrmm(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* a, int lda,
                  double* b, int ldb) {
  const SmallProblemScope scope(double(m) * double(n) * double(side == 'L' ? m : n));
  dtrmm_(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}
// General system A X = B (A overwritten by its LU factors, B by X).
inline int Dgesv(int n, int nrhs, double* a, int lda, int* ipiv, double* b, int ldb) {
  const DecompositionScope scope(Cube(n));
  int info = 0;
  dgesv_(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
  return info;
}
// Symmetric positive definite band system (band in LAPACK band storage, overwritten by its
// Cholesky factor; B by X).
inline int Dpbsv(char uplo, int n, int kd, int nrhs, double* ab, int ldab, double* b, int ldb) {
  const SmallProblemScope scope(double(n) * (kd + 1) * (kd + 1));
  int info = 0;
  dpbsv_(&uplo, &n, &kd, &nrhs, ab, &ldab, b, &ldb, &info, 1);
  return info;
}

// Workspace sizes of the Hermitian solvers: large enough for the divide-and-conquer routines with
// eigenvectors, so that one set of arrays serves the standard routine and its fallback without a
// workspace query. False when a size does not fit a Fortran INTEGER.
struct HermitianWorkspaceSizes {
  size_t work = 0;   // doubles: 2N^2 + 6N + 1
  size_t iwork = 0;  // integers: 5N + 3
  size_t cwork = 0;  // complex: N(N + 2)
};
inline bool HermitianWorkspace(size_t N, HermitianWorkspaceSizes* s) {
  s->work = 2 * N * N + 6 * N + 1;
  s->iwork = 5 * N + 3;
  s->cwork = N * (N + 2);
  return N <= 30000 && FitsInt(s->work) && FitsInt(s->cwork);
}

}  // namespace lapack
