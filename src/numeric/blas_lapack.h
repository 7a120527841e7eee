// Fortran BLAS and LAPACK entry points used by the program (LP64: 32-bit integers). Every
// character argument carries a hidden length, passed as a trailing size_t in argument order
// (gfortran convention). Complex arrays are Complex16, which has the layout of COMPLEX*16.
// Prefer the inline wrappers of numeric/lapack_wrappers.h, which supply the hidden lengths.
#pragma once

#include <cstddef>

#include "host/complex16.h"

extern "C" {

// ---- BLAS level 1
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
// The first vector is the conjugated one: x = {i}, y = {1} gives -i. The result comes back by
// value, so Complex16 must be returned exactly as gfortran returns a COMPLEX*16 function value.
Complex16 zdotc_(const int* n, const Complex16* x, const int* incx, const Complex16* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
void zaxpy_(const int* n, const Complex16* alpha, const Complex16* x, const int* incx, Complex16* y,
            const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void zscal_(const int* n, const Complex16* alpha, Complex16* x, const int* incx);
void zdscal_(const int* n, const double* alpha, Complex16* x, const int* incx);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void zcopy_(const int* n, const Complex16* x, const int* incx, Complex16* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
// The result is a plain double, the root of the summed squares of both parts: the single element
// 3+4i gives 5.
double dznrm2_(const int* n, const Complex16* x, const int* incx);

// ---- BLAS level 2
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, size_t ltrans);
// trans 'T' transposes without conjugating and 'C' conjugates as well, a difference that the real
// dgemv_ does not have. With beta zero, y is only written, so it may start uninitialised.
void zgemv_(const char* trans, const int* m, const int* n, const Complex16* alpha, const Complex16* a,
            const int* lda, const Complex16* x, const int* incx, const Complex16* beta, Complex16* y,
            const int* incy, size_t ltrans);
// Only the triangle named by uplo is read. Fortran counts columns first, so the upper triangle of
// a row-major array is 'L' here.
void dsymv_(const char* uplo, const int* n, const double* alpha, const double* a, const int* lda, const double* x,
            const int* incx, const double* beta, double* y, const int* incy, size_t luplo);

// ---- BLAS level 3
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, size_t ltransa, size_t ltransb);
// Arrays are taken column by column. For row-major A (p x k) and B (k x q), the product A B comes
// from passing B first and A second with m = q, n = p, lda = q, ldb = k and ldc = q, because the
// transpose of A B is B^T A^T. c must not overlap a or b.
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const Complex16* alpha, const Complex16* a, const int* lda, const Complex16* b, const int* ldb,
            const Complex16* beta, Complex16* c, const int* ldc, size_t ltransa, size_t ltransb);
// The solution replaces b. The diagonal is not tested for zeros, so a singular triangle yields
// infinities or NaNs without any report; there is no info argument to check.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, size_t lside,
            size_t luplo, size_t ltransa, size_t ldiag);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, size_t lside,
            size_t luplo, size_t ltransa, size_t ldiag);

// ---- LAPACK: linear systems and inverses
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Works on the factors and pivots that dgetrf_ left in a and ipiv, so neither may change in
// between. Calling with lwork = -1 computes nothing but the best workspace length, returned in
// work[0].
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
// ipiv is a sequence of one-based row swaps, not a permutation: {3, 3, 3} swaps rows 1 and 3, then
// 2 and 3, which turns the order 1, 2, 3 into 3, 1, 2.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, size_t ltrans);
// Both inputs are overwritten, a by its LU factors and b by the solution. With info > 0 a pivot is
// exactly zero and b holds no solution.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void zgetrf_(const int* m, const int* n, Complex16* a, const int* lda, int* ipiv, int* info);
void zgetri_(const int* n, Complex16* a, const int* lda, const int* ipiv, Complex16* work, const int* lwork,
             int* info);
// info > 0 is the order of the first leading minor that is not positive: {{1, 2}, {2, 1}} leaves 1
// - 4 = -3 at the second pivot, so info = 2. The opposite triangle is not cleared and keeps its
// old elements.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t luplo);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info, size_t luplo,
             size_t ldiag);
// For symmetric matrices that need not be positive definite. Negative entries in ipiv mark 2 x 2
// pivot blocks, so these factors cannot be handed to dgetrs_.
void dsysv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, double* work, const int* lwork, int* info, size_t luplo);
// ab holds just the band, one matrix column per column of ab. For uplo 'U', the zero-based element
// (i, j) sits at kd + i - j + j * ldab: with kd = 2 and ldab = 3, element (1, 2) is at 7.
void dpbsv_(const char* uplo, const int* n, const int* kd, const int* nrhs, double* ab, const int* ldab, double* b,
            const int* ldb, int* info, size_t luplo);

// ---- LAPACK: tridiagonal reduction
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e, double* tau,
             double* work, const int* lwork, int* info, size_t luplo);
// Expands the reflectors that dsytrd_ left in a and tau into the full orthogonal matrix,
// overwriting a. It needs the same uplo as the reduction, and d and e must be saved separately
// since a no longer holds them.
void dorgtr_(const char* uplo, const int* n, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info, size_t luplo);
// The tridiagonal form is real even for a complex matrix, so d and e are double arrays; the phases
// go into the unitary factor, which zungtr_ builds from a and tau.
void zhetrd_(const char* uplo, const int* n, Complex16* a, const int* lda, double* d, double* e, Complex16* tau,
             Complex16* work, const int* lwork, int* info, size_t luplo);
void zungtr_(const char* uplo, const int* n, Complex16* a, const int* lda, const Complex16* tau, Complex16* work,
             const int* lwork, int* info, size_t luplo);
// There is no tau: the rotations are accumulated directly in q. vect 'V' starts from the identity,
// 'U' multiplies onto the matrix already in q, and 'N' does not use q.
void dsbtrd_(const char* vect, const char* uplo, const int* n, const int* kd, double* ab, const int* ldab,
             double* d, double* e, double* q, const int* ldq, double* work, int* info, size_t lvect, size_t luplo);
void zhbtrd_(const char* vect, const char* uplo, const int* n, const int* kd, Complex16* ab, const int* ldab,
             double* d, double* e, Complex16* q, const int* ldq, Complex16* work, int* info, size_t lvect,
             size_t luplo);

// ---- LAPACK: symmetric and Hermitian eigenproblems
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, size_t ljobz, size_t luplo);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, size_t ljobz, size_t luplo);
// Eigenvalues come out ascending. Jobz 'V' replaces a with the eigenvectors, vector k starting at
// a + k * lda; 'N' still destroys the triangle. A row-major Hermitian matrix is read as its
// conjugate, so its eigenvectors come out conjugated.
void zheev_(const char* jobz, const char* uplo, const int* n, Complex16* a, const int* lda, double* w,
            Complex16* work, const int* lwork, double* rwork, int* info, size_t ljobz, size_t luplo);
void zheevd_(const char* jobz, const char* uplo, const int* n, Complex16* a, const int* lda, double* w,
             Complex16* work, const int* lwork, double* rwork, const int* lrwork, int* iwork, const int* liwork,
             int* info, size_t ljobz, size_t luplo);
// b is overwritten by its Cholesky factor, so a second call needs a fresh copy. info > n means
// that b is not positive definite: n = 4 with info = 6 points at its leading minor of order 2.
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
            const int* ldb, double* w, double* work, const int* lwork, int* info, size_t ljobz, size_t luplo);
void dsygvd_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
             double* b, const int* ldb, double* w, double* work, const int* lwork, int* iwork, const int* liwork,
             int* info, size_t ljobz, size_t luplo);
void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n, Complex16* a, const int* lda,
            Complex16* b, const int* ldb, double* w, Complex16* work, const int* lwork, double* rwork, int* info,
            size_t ljobz, size_t luplo);
void zhegvd_(const int* itype, const char* jobz, const char* uplo, const int* n, Complex16* a, const int* lda,
             Complex16* b, const int* ldb, double* w, Complex16* work, const int* lwork, double* rwork,
             const int* lrwork, int* iwork, const int* liwork, int* info, size_t ljobz, size_t luplo);
// Here b must already be the Cholesky factor from dpotrf_ with the same uplo, not the matrix
// itself.
void dsygst_(const int* itype, const char* uplo, const int* n, double* a, const int* lda, const double* b,
             const int* ldb, int* info, size_t luplo);
void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work, int* info,
            size_t ljobz);
void dstevd_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, size_t ljobz);
// compz 'V' expects z to hold the matrix from dorgtr_ and turns it into eigenvectors of the
// original matrix; 'I' gives those of the tridiagonal matrix alone. d and e are overwritten.
void dsteqr_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             int* info, size_t lcompz);
// bb must be the split Cholesky factor from dpbstf_; an ordinary band Cholesky factor does not
// fit. The band of b may not be wider than that of a (kb <= ka).
void dsbgst_(const char* vect, const char* uplo, const int* n, const int* ka, const int* kb, double* ab,
             const int* ldab, const double* bb, const int* ldbb, double* x, const int* ldx, double* work, int* info,
             size_t lvect, size_t luplo);
void dpbstf_(const char* uplo, const int* n, const int* kd, double* ab, const int* ldab, int* info, size_t luplo);

// ---- LAPACK: general eigenproblems and singular values
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr, double* wi,
            double* vl, const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info,
            size_t ljobvl, size_t ljobvr);
// Each eigenvalue is one complex w, in no guaranteed order, whereas dgeev_ splits them into wr and
// wi and stores a conjugate pair's vector as two real columns.
void zgeev_(const char* jobvl, const char* jobvr, const int* n, Complex16* a, const int* lda, Complex16* w,
            Complex16* vl, const int* ldvl, Complex16* vr, const int* ldvr, Complex16* work, const int* lwork,
            double* rwork, int* info, size_t ljobvl, size_t ljobvr);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             size_t ljobu, size_t ljobvt);
// vt receives the conjugate transpose of the right singular vectors, so they are its conjugated
// rows. The singular values in s are real and descending, and a is destroyed.
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, Complex16* a, const int* lda,
             double* s, Complex16* u, const int* ldu, Complex16* vt, const int* ldvt, Complex16* work,
             const int* lwork, double* rwork, int* info, size_t ljobu, size_t ljobvt);

}  // extern "C"
