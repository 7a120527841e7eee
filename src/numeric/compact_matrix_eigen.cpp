// Eigen-solvers of compact matrices on LAPACK (Hermitian, generalised, non-Hermitian) and the
// matrix functions built on them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "numeric/compact_matrix.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Workspaces of one Hermitian solve, shared by the standard routine and its fallback.
struct HermitianWork {
  std::vector<int> iwork;
  std::vector<double> work;
  std::vector<Complex16> cwork;
  int lwork = 0, liwork = 0, lcwork = 0;
};

// 0 ok; 1 with the message of the failing allocation.
int AllocateHermitianWork(size_t N, bool complex, HermitianWork* ws, const char* function) {
  lapack::HermitianWorkspaceSizes s;
  if (!lapack::HermitianWorkspace(N, &s)) {
    std::printf("Matrix of order %zu is too large for the LAPACK workspaces in %s\n", N, function);
    return 1;
  }
  try {
    ws->iwork.assign(s.iwork, 0);
  } catch (const std::exception&) {
    std::printf("malloc for iwork failed in %s\n", function);
    return 1;
  }
  try {
    ws->work.assign(s.work, 0.0);
  } catch (const std::exception&) {
    std::printf("malloc for work failed in %s\n", function);
    return 1;
  }
  if (complex) {
    try {
      ws->cwork.assign(s.cwork, Complex16{0.0, 0.0});
    } catch (const std::exception&) {
      std::printf("malloc for cwork failed in %s\n", function);
      return 1;
    }
  }
  ws->lwork = static_cast<int>(s.work);
  ws->liwork = static_cast<int>(s.iwork);
  ws->lcwork = static_cast<int>(s.cwork);
  return 0;
}

// V becomes a copy of A named "Eigenvectors of " + A's name.
int CopyForEigenvectors(const CompactMatrixType& A, CompactMatrixType* V) {
  char name[256];
  std::memcpy(name, A.name, sizeof name);
  name[255] = '\0';
  if (CompactMatrixCopy(A, V)) return 1;
  SetCompactMatrixNamePrefixed(V, "Eigenvectors of ", name, 239);
  return 0;
}

}  // namespace

int CompactMatrixEigensystem(const CompactMatrixType* Ain, CompactMatrixType* V, double* w) {
  // A solve into the input record itself works from a copy of the input.
  CompactMatrixType keep;
  const CompactMatrixType* A = Ain;
  if (V == Ain) {
    keep = *Ain;
    A = &keep;
  }
  const size_t N = A->Ni;
  if (N == 0) return CompactMatrixCopy(*A, V);
  HermitianWork ws;
  if (AllocateHermitianWork(N, A->QComplex != 0, &ws, "CompactMatrixEigensystem")) return 1;
  if (A->Ni != A->Nj) {
    std::puts("CompactMatrixEigensystem called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  const int n = static_cast<int>(N);
  if (!A->QComplex) {
    if (CopyForEigenvectors(*A, V)) {
      std::puts("Error in CompactMatrixCopy in CompactMatrixEigensystem");
      return 1;
    }
    // Divide and conquer first (several times faster on large matrices), the standard routine
    // when it fails.
    int info = lapack::Dsyevd('V', 'U', n, V->RealData(), n, w, ws.work.data(), ws.lwork, ws.iwork.data(), ws.liwork);
    if (info != 0) {
      std::printf("dsyevd failed in CompactMatrixEigensystem with info value %i\n", info);
      std::printf("While working on matrix %s\n", A->name);
      std::puts("continue diagonalization with dsyev");
      std::fflush(stdout);
      FreeCompactMatrix(V);
      if (CopyForEigenvectors(*A, V)) return 1;
      info = lapack::Dsyev('V', 'U', n, V->RealData(), n, w, ws.work.data(), ws.lwork);
      if (info != 0) {
        std::printf("also dsyev failed in CompactMatrixEigensystem with info value %i\n", info);
        std::puts("ERORR!!!!!!!!!!");
        std::fflush(stdout);
        return 1;
      }
    }
    return 0;
  }
  if (CopyForEigenvectors(*A, V)) return 1;
  int info = lapack::Zheevd('V', 'U', n, V->ComplexData(), n, w, ws.cwork.data(), ws.lcwork, ws.work.data(), ws.lwork,
                            ws.iwork.data(), ws.liwork);
  if (info != 0) {
    std::printf("zheevd failed in CompactMatrixEigensystem with info value %i\n", info);
    std::printf("While working on matrix %s\n", A->name);
    std::puts("continue diagonalization with zheev");
    std::fflush(stdout);
    FreeCompactMatrix(V);
    if (CopyForEigenvectors(*A, V)) return 1;
    info = lapack::Zheev('V', 'U', n, V->ComplexData(), n, w, ws.cwork.data(), ws.lcwork, ws.work.data());
    if (info != 0) {
      std::printf("also zheev failed in CompactMatrixEigensystem with info value %i\n", info);
      std::puts("ERORR!!!!!!!!!!");
      std::fflush(stdout);
      return 1;
    }
  }
  // The column-major routine saw the conjugated matrix: conjugate its eigenvectors back.
  CompactMatrixConjugate(V);
  return 0;
}

namespace {

// R = sum over k of f[k] v_k v_k^dagger, that is R(i, j) = sum_k f_k V(k, i) conj(V(k, j)), formed as
// V^T (diag(f) conj(V)) with one BLAS product.
int HermitianFunctionFromEigensystem(const CompactMatrixType& V, const std::vector<double>& f, CompactMatrixType* R) {
  CompactMatrixType B;
  if (CompactMatrixCopy(V, &B)) return 1;
  CompactMatrixConjugate(&B);
  MultiplyDiagonalMatrixCompactMatrix(f.data(), &B);
  CompactMatrixType Out;
  Out.Ni = V.Nj;
  Out.Nj = V.Nj;
  Out.QComplex = V.QComplex;
  if (InitCompactMatrix(&Out)) return 1;
  if (CompactMatrixAddMultiply('T', 'N', V, B, &Out, 1.0, 0.0, 0.0, 0.0)) return 1;
  *R = std::move(Out);
  return 0;
}

}  // namespace

int HermitianCompactMatrixExp(const CompactMatrixType* A, CompactMatrixType* R) {
  CompactMatrixType V;
  std::vector<double> w(A->Ni, 0.0);
  if (CompactMatrixEigensystem(A, &V, w.data())) {
    std::puts("CompactMatrixEigensystem failed in HermitianCompactMatrixExp");
    return 1;
  }
  for (double& x : w) x = std::exp(x);
  return HermitianFunctionFromEigensystem(V, w, R);
}

namespace {

// The root of A from its eigen-decomposition. Eigenvalues at or below `floor` times the sum of their
// sizes are taken as 0 (their eigenvectors dropped); those below -2.2e-13 of it are reported.
int SqrtWithFloor(const CompactMatrixType* A, CompactMatrixType* R, double floor) {
  CompactMatrixType V;
  std::vector<double> w(A->Ni, 0.0);
  if (CompactMatrixEigensystem(A, &V, w.data())) {
    std::puts("CompactMatrixEigensystem failed in CompactMatrixSqrt");
    return -1;
  }
  int reported = 0;
  const size_t N = w.size();
  const size_t rowDoubles = static_cast<size_t>(V.Nj) * (V.QComplex ? 2 : 1);
  double S = 0.0;
  for (double x : w) S += std::fabs(x);
  const double cut = floor > 0.0 ? floor * S : 0.0;
  for (size_t k = 0; k < N; k++) {
    if (w[k] <= cut) {
      if (w[k] < -2.220446049250313e-13 * S) {
        std::printf("Negative value in CompactMatrixSqrt, eigen value is %22.15E at pos %i (trace |val| = %22.15E)\n",
                    w[k], static_cast<int>(k), S);
        reported++;
      }
      std::fill(V.data.begin() + static_cast<std::ptrdiff_t>(k * rowDoubles),
                V.data.begin() + static_cast<std::ptrdiff_t>((k + 1) * rowDoubles), 0.0);
      w[k] = 0.0;
    }
  }
  for (double& x : w) x = std::sqrt(x);
  if (HermitianFunctionFromEigensystem(V, w, R)) return -1;
  return reported;
}

}  // namespace

int CompactMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* R) { return SqrtWithFloor(A, R, 0.0); }

int WeightMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* R) {
  return SqrtWithFloor(A, R, 2.220446049250313e-13);
}

int HermitianCompactMatrixToPosAndNeg(const CompactMatrixType* A, CompactMatrixType* P, CompactMatrixType* M,
                                      bool* positive, bool* negative, double* negativeWeight) {
  if (A->Ni != A->Nj) {
    std::puts("Error in HermitianCompactMatrixToPosAndNeg. A not a square matrix");
    return 1;
  }
  CompactMatrixType V;
  std::vector<double> w(A->Ni, 0.0);
  if (CompactMatrixEigensystem(A, &V, w.data())) {
    std::puts("CompactMatrixEigensystem failed in HermitianCompactMatrixToPosAndNeg");
    return 1;
  }
  const size_t N = w.size();
  std::vector<double> p(N, 0.0), m(N, 0.0);
  size_t nPos = 0, nNeg = 0, nZero = 0;
  double weight = 0.0;
  for (size_t k = 0; k < N; k++) {
    if (w[k] > 0) {
      p[k] = w[k];
      nPos++;
    } else if (w[k] < 0) {
      m[k] = w[k];
      weight += w[k];
      nNeg++;
    } else {
      nZero++;
    }
  }
  CompactMatrixType Pout, Mout;
  if (HermitianFunctionFromEigensystem(V, p, &Pout) || HermitianFunctionFromEigensystem(V, m, &Mout)) return 1;
  *positive = false;
  *negative = false;
  if (nNeg + nZero == N)
    *negative = true;
  else if (nPos + nZero == N)
    *positive = true;
  *negativeWeight = weight;
  *P = std::move(Pout);
  *M = std::move(Mout);
  return 0;
}

int CompactMatrixQRDecompositionEigenHermitian(const CompactMatrixType* A, double tolerance, CompactMatrixType* Q,
                                               CompactMatrixType* R) {
  // Works for any shape: the eigenproblem is that of A^dagger A (Nj x Nj).
  CompactMatrixType B;
  B.Ni = A->Nj;
  B.Nj = A->Nj;
  B.QComplex = A->QComplex;
  if (InitCompactMatrix(&B)) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    return -1;
  }
  if (CompactMatrixAddMultiply('C', 'N', *A, *A, &B, 1.0, 0.0, 0.0, 0.0)) return -1;
  CompactMatrixType V;
  const size_t N = B.Ni;
  std::vector<double> w(N, 0.0);
  if (CompactMatrixEigensystem(&B, &V, w.data())) {
    std::puts("CompactMatrixEigensystem failed in CompactMatrixQRDecompositionEigenHermitian");
    return -1;
  }
  int count = 0;
  for (size_t i = 0; i < N; i++)
    if (w[i] < tolerance) {
      std::printf("Singular value found (i=%i val=%22.15E) in CompactMatrixQRDecompositionEigenHermitian\n",
                  static_cast<int>(i), w[i]);
      count++;
      w[i] = 0.0;
    }
  // D = diag(sqrt(w)); R = V^T D conj(V) = (A^dagger A)^(1/2) without the small eigenvalues.
  std::vector<double> d(N);
  for (size_t i = 0; i < N; i++) d[i] = std::sqrt(w[i]);
  if (HermitianFunctionFromEigensystem(V, d, R)) std::puts("Error in CompactMatrixMultiply3");
  // Q = V^T D^-1 conj(V) A^dagger on the kept directions.
  for (size_t i = 0; i < N; i++) d[i] = (w[i] >= tolerance) ? 1.0 / (std::sqrt(std::fabs(w[i])) + CompactMatrixTiny) : 0.0;
  CompactMatrixType U = V;  // V^T D formed as (D V)^T
  MultiplyDiagonalMatrixCompactMatrix(d.data(), &U);
  CompactMatrixTranspose(&U);
  CompactMatrixType W;
  if (CompactMatrixMultiply('*', 'C', V, *A, &W) || CompactMatrixMultiply('N', 'N', U, W, Q))
    std::puts("Error in CompactMatrixMultiply4");
  return count;
}

namespace {

// LU inversion in place; 1 (with LAPACK's message unless quiet) for a singular matrix.
double InvertInPlace(CompactMatrixType* A, int n, int lwork, bool quiet = false) {
  const size_t N = A->Ni;
  std::vector<int> ipiv(N + 1, 0);
  if (!A->QComplex) {
    int info = lapack::Dgetrf(n, n, A->RealData(), n, ipiv.data());
    if (info != 0) {
      if (!quiet) std::printf("dgetrf failed in CompactMatrixInverse with INFO %i\n", info);
      return 1.0;
    }
    std::vector<double> work(N * N);
    info = lapack::Dgetri(n, A->RealData(), n, ipiv.data(), work.data(), lwork);
    if (info != 0) {
      if (!quiet) std::printf("dgetri failed in CompactMatrixInverse with INFO %i\n", info);
      return 1.0;
    }
    return 0.0;
  }
  int info = lapack::Zgetrf(n, n, A->ComplexData(), n, ipiv.data());
  if (info != 0) {
    if (!quiet) std::printf("zgetrf failed in CompactMatrixInverse with INFO %i\n", info);
    return 1.0;
  }
  std::vector<Complex16> work(N * N);
  info = lapack::Zgetri(n, A->ComplexData(), n, ipiv.data(), work.data(), lwork);
  if (info != 0) {
    if (!quiet) std::printf("zgetri failed in CompactMatrixInverse with INFO %i\n", info);
    return 1.0;
  }
  return 0.0;
}

}  // namespace

double CompactMatrixInverse(CompactMatrixType* A) {
  if (A->Ni != A->Nj) {
    std::printf("In CompactMatrixInverse tried to inverse a rectangular matrix Ni=%i, Nj=%i\n",
                static_cast<int>(A->Ni), static_cast<int>(A->Nj));
    return -1.0;
  }
  const size_t N = A->Ni;
  if (N == 0) return 0.0;  // the empty matrix is its own inverse
  if (!lapack::FitsInt(N * N)) {
    std::printf("In CompactMatrixInverse matrix of order %zu is too large\n", N);
    return -1.0;
  }
  const int n = static_cast<int>(N), lwork = static_cast<int>(N * N);
  // The inverse of a matrix of 1e307 has elements of 1e-307, and the factors' products on the way
  // fall below the smallest normal number, which this program flushes to 0 ({{2, 1}, {1, 2}} * 1e307
  // gave 3/4 of its (1, 1) element). Far from 1 the matrix is inverted times a power of two (exact)
  // and the inverse scaled back; near 1 nothing changes.
  // Scaling down stops where the smallest element would fall below the normal range: flushed to 0
  // it made diag(1e70, 1e-250) singular.
  double* d = A->RealData();
  const size_t parts = N * N * (A->QComplex ? 2 : 1);
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  bool finite = true;
  for (size_t k = 0; k < parts; ++k) {
    const double x = std::fabs(d[k]);
    if (!std::isfinite(x)) {
      finite = false;
      continue;
    }
    largest = std::max(largest, x);
    if (x > 0.0) smallest = std::min(smallest, x);
  }
  int exponent = 0;
  if (largest > 0.0) std::frexp(largest, &exponent);
  if (exponent > 0) {
    int low = 0;
    std::frexp(smallest, &low);
    exponent = std::min(exponent, low + 1021);
  }
  if (std::abs(exponent) <= 64) return InvertInPlace(A, n, lwork);
  // The scaled inversion is kept only when it succeeds with a finite inverse. An inverse beyond the
  // double range (a nearly singular matrix of 1e-300) came back as inf after the scaling, and a
  // pivot under the normal range once scaled (a nearly singular block of 1e-200 beside an element
  // of 1e300) made a matrix singular that is not: both are inverted again as they stand.
  const std::vector<double> original(d, d + parts);
  for (size_t k = 0; k < parts; ++k) d[k] = std::ldexp(d[k], -exponent);
  bool kept = InvertInPlace(A, n, lwork, true) == 0.0;
  for (size_t k = 0; kept && k < parts; ++k) {
    d[k] = std::ldexp(d[k], -exponent);
    if (finite && !std::isfinite(d[k])) kept = false;
  }
  if (kept) return 0.0;
  std::copy(original.begin(), original.end(), d);
  return InvertInPlace(A, n, lwork);
}


int CompactMatrixPow(const CompactMatrixType* A, CompactMatrixType* R, int p) {
  if (p == 0) {
    CompactMatrixType I;
    I.Ni = A->Ni;
    I.Nj = A->Nj;
    I.QComplex = 0;
    if (InitCompactIdentityMatrix(&I)) {
      std::puts("CompactMatrixPow faild at InitCompactIdentityMatrix");
      return 1;
    }
    *R = std::move(I);
    return 0;
  }
  if (p == 1) {
    CompactMatrixType C;
    if (CompactMatrixCopy(*A, &C)) {
      std::puts("CompactMatrixPow faild at CompactMatrixCopy");
      return 1;
    }
    *R = std::move(C);
    return 0;
  }
  if (p < 0) {
    if (p == INT_MIN) {
      std::puts("CompactMatrixPow faild at CompactMatrixPow(-2147483648): power out of range");
      return 1;
    }
    CompactMatrixType T;
    if (CompactMatrixCopy(*A, &T)) {
      std::puts("CompactMatrixPow faild at CompactMatrixCopy");
      return 1;
    }
    if (CompactMatrixInverse(&T) != 0.0) {
      std::puts("CompactMatrixPow faild at CompactMatrixInverse");
      return 1;
    }
    if (CompactMatrixPow(&T, R, -p)) {
      std::printf("CompactMatrixPow faild at CompactMatrixPow(%d)\n", -p);
      return 1;
    }
    return 0;
  }
  if (p % 2 == 1) {
    CompactMatrixType T;
    if (CompactMatrixPow(A, &T, p - 1)) {
      std::printf("CompactMatrixPow faild at CompactMatrixPow(%d)\n", p - 1);
      return 1;
    }
    CompactMatrixType P;
    P.Ni = A->Ni;
    P.Nj = T.Nj;
    P.QComplex = (A->QComplex || T.QComplex) ? 1 : 0;
    if (InitCompactMatrix(&P)) {
      std::puts("Could not initialize matrix in CompactMatrixMultiply");
      std::puts("CompactMatrixPow faild at CompactMatrixMultiply");
      return 1;
    }
    if (CompactMatrixAddMultiply('N', 'N', *A, T, &P, 1.0, 0.0, 0.0, 0.0)) {
      std::puts("CompactMatrixPow faild at CompactMatrixMultiply");
      return 1;
    }
    *R = std::move(P);
    return 0;
  }
  CompactMatrixType T;
  if (CompactMatrixSqr(*A, &T)) {
    std::puts("CompactMatrixPow faild at CompactMatrixSqr");
    return 1;
  }
  if (CompactMatrixPow(&T, R, p / 2)) {
    std::printf("CompactMatrixPow faild at CompactMatrixPow(%d)\n", p / 2);
    return 1;
  }
  return 0;
}

int RotateStates(CompactMatrixType* V, unsigned first, unsigned last, const char* method) {
  if (method != nullptr && std::strcmp(method, "QRDecomposition") == 0) return 0;
  std::printf("ERROR: Unknown method in Rotate: %s", method ? method : "(null)");
  return 1;
}

int RotateDegenerateStates(CompactMatrixType* V, double* w, double tolerance, const char* method) {
  const size_t N = V->Ni;
  size_t b = 0;
  while (b < N) {
    size_t e = b + 1;
    while (e < N && std::fabs(w[b] - w[e]) <= tolerance) e++;
    if (e - b >= 2) RotateStates(V, static_cast<unsigned>(b), static_cast<unsigned>(e - 1), method);
    b = e;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Generalised Hermitian problem M v = E S v

namespace {

int CopyOverlapFactor(const CompactMatrixType& S, CompactMatrixType* Sroot, bool complex) {
  char name[256];
  std::memcpy(name, S.name, sizeof name);
  name[255] = '\0';
  if (CompactMatrixCopy(S, Sroot)) {
    std::puts("CompactMatrixCopy failed to copy S to Sroot in GeneralizedEigensystem");
    return 1;
  }
  SetCompactMatrixNamePrefixed(Sroot, "Sqrt of ", name, 247);
  const size_t N = Sroot->Ni;
  for (size_t i = 0; i < N; i++)
    for (size_t j = i + 1; j < N; j++) {
      if (Sroot->QComplex)
        Sroot->C(i, j) = Complex16{0.0, 0.0};
      else
        Sroot->Re(i, j) = 0.0;
    }
  if (complex && MakeCompactRealMatrixComplex(Sroot)) return 1;
  return 0;
}

}  // namespace

int CompactMatrixGeneralEigensystem(const CompactMatrixType* M, const CompactMatrixType* S, CompactMatrixType* V,
                                    CompactMatrixType* Sroot, double* w) {
  if (M->Ni != M->Nj) {
    std::puts("Generalized Eigensystem called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  if (S->Ni != M->Ni || S->Nj != M->Nj) {
    std::printf("Generalized Eigensystem called with an overlap of dimension %u %u for a matrix of dimension %u %u\n",
                S->Ni, S->Nj, M->Ni, M->Nj);
    return 1;
  }
  // Inputs that share storage with an output are read from copies.
  CompactMatrixType keepM, keepS;
  if (M == V || M == Sroot) {
    keepM = *M;
    M = &keepM;
  }
  if (S == V || S == Sroot) {
    keepS = *S;
    S = &keepS;
  }
  const size_t N = M->Ni;
  // A complex overlap makes the problem complex even for a real M.
  const bool complex = M->QComplex || S->QComplex;
  HermitianWork ws;
  if (AllocateHermitianWork(N, complex, &ws, "GeneralizedEigensystem")) return 1;
  auto prepare = [&](bool again) -> int {
    if (CopyOverlapFactor(*S, Sroot, complex)) return 1;
    if (CopyForEigenvectors(*M, V)) {
      std::puts(again ? "MatrixCopy failed to copy M to T in GeneralizedEigensystem"
                      : "CompactMatrixCopy failed to copy M to T in GeneralizedEigensystem");
      FreeCompactMatrix(Sroot);
      return 1;
    }
    if (complex && MakeCompactRealMatrixComplex(V)) return 1;
    return 0;
  };
  if (prepare(false)) return 1;
  if (N == 0) return 0;
  const int n = static_cast<int>(N);
  if (!complex) {
    int info = lapack::Dsygv(1, 'V', 'U', n, V->RealData(), n, Sroot->RealData(), n, w, ws.work.data(), ws.lwork);
    if (info != 0) {
      std::printf("dsygv failed in Generalized Eigensystem with info value %i\n", info);
      std::printf("While working on matrix %s\n", M->name);
      std::puts("continue diagonalization with dsygvd");
      std::fflush(stdout);
      FreeCompactMatrix(V);
      FreeCompactMatrix(Sroot);
      if (prepare(true)) return 1;
      info = lapack::Dsygvd(1, 'V', 'U', n, V->RealData(), n, Sroot->RealData(), n, w, ws.work.data(), ws.lwork,
                            ws.iwork.data(), ws.liwork);
      if (info != 0) {
        std::printf("ERORR also dsygvd failed in Eigensystem with info value %i\n", info);
        std::fflush(stdout);
        return 1;
      }
    }
    return 0;
  }
  int info = lapack::Zhegv(1, 'V', 'U', n, V->ComplexData(), n, Sroot->ComplexData(), n, w, ws.cwork.data(),
                           ws.lcwork, ws.work.data());
  if (info != 0) {
    std::printf("zhegv failed in Generalized Eigensystem with info value %i\n", info);
    std::printf("While working on matrix %s\n", M->name);
    std::puts("continue diagonalization with zhegvd");
    std::fflush(stdout);
    FreeCompactMatrix(V);
    FreeCompactMatrix(Sroot);
    if (prepare(true)) return 1;
    info = lapack::Zhegvd(1, 'V', 'U', n, V->ComplexData(), n, Sroot->ComplexData(), n, w, ws.cwork.data(),
                          ws.lcwork, ws.work.data(), ws.lwork, ws.iwork.data(), ws.liwork);
    if (info != 0) {
      std::printf("ERORR, also zhegvd failed in Generalized Eigensystem with info value %i\n", info);
      std::fflush(stdout);
      return 1;
    }
  }
  CompactMatrixConjugate(V);
  return 0;
}

int TransformMatrixToONB(const CompactMatrixType& S, const CompactMatrixType& H, CompactMatrixType& X,
                         CompactMatrixType& Y) {
  if (S.Ni != S.Nj || H.Ni != S.Ni || H.Nj != S.Nj) {
    std::printf("Error in TransformMatrixToONB: overlap of dimension %u %u and matrix of dimension %u %u\n", S.Ni,
                S.Nj, H.Ni, H.Nj);
    return 1;
  }
  CompactMatrixType V;
  std::vector<double> s(S.Ni, 0.0);
  if (CompactMatrixEigensystem(&S, &V, s.data())) {
    std::puts("CompactMatrixEigensystem failed in TransformMatrixToONB");
    return 1;
  }
  // The inverse root amplifies every direction by 1/sqrt(s): an overlap with (nearly) dependent
  // vectors is refused rather than turned into garbage.
  double largest = 0.0;
  for (double x : s) largest = std::fmax(largest, std::fabs(x));
  for (size_t k = 0; k < s.size(); k++)
    if (!(s[k] > 2.220446049250313e-14 * largest) || !(s[k] > CompactMatrixTiny)) {
      std::printf("Error in TransformMatrixToONB: overlap eigenvalue %22.15E at position %zu is too small\n", s[k], k);
      return 1;
    }
  std::vector<double> root(s.size()), inverseRoot(s.size());
  for (size_t k = 0; k < s.size(); k++) {
    root[k] = std::sqrt(s[k]);
    inverseRoot[k] = 1.0 / root[k];
  }
  CompactMatrixType Xout, C, W, Yout;
  if (HermitianFunctionFromEigensystem(V, root, &Xout) || HermitianFunctionFromEigensystem(V, inverseRoot, &C)) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  if (CompactMatrixMultiply('N', 'N', H, C, &W) || CompactMatrixMultiply('N', 'N', C, W, &Yout)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  X = std::move(Xout);
  Y = std::move(Yout);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Non-Hermitian problem

int NonHermitianCompactMatrixEigensystem(const CompactMatrixType* A, CompactMatrixType* L, CompactMatrixType* R,
                                         Complex16* w) {
  if (A->Ni != A->Nj) {
    std::puts("NonHermitianCompactMatrixEigensystem called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  const size_t N = A->Ni;
  CompactMatrixType keep;
  if (A == L || A == R) {
    keep = *A;
    A = &keep;
  }
  const size_t lworkSize = 2 * N * N + 6 * N + 1;
  if (N > 30000 || !lapack::FitsInt(lworkSize)) {
    std::printf("Matrix of order %zu is too large for NonHermitianCompactMatrixEigensystem\n", N);
    return 1;
  }
  CompactMatrixType Lout, Rout;
  Lout.Ni = Lout.Nj = Rout.Ni = Rout.Nj = static_cast<uint32_t>(N);
  Lout.QComplex = Rout.QComplex = 1;
  if (InitCompactMatrix(&Lout) || InitCompactMatrix(&Rout)) {
    std::puts("InitCompactMatrix failed in NonHermitianCompactMatrixEigensystem");
    return 1;
  }
  SetCompactMatrixName(&Lout, "Left Eigen vectors");
  SetCompactMatrixName(&Rout, "Right Eigen vectors");
  const int n = static_cast<int>(N), ld = std::max(1, n), lwork = static_cast<int>(lworkSize);
  if (N > 0 && !A->QComplex) {
    std::vector<double> work, wr, wi, copy, VL, VR;
    try {
      work.assign(lworkSize, 0.0);
    } catch (const std::exception&) {
      std::puts("malloc for work failed in CompactMatrixEigensystem");
      return 1;
    }
    try {
      wr.assign(N, 0.0);
      wi.assign(N, 0.0);
      copy = A->data;
      VL.assign(N * N, 0.0);
      VR.assign(N * N, 0.0);
    } catch (const std::exception&) {
      std::puts("malloc failed in NonHermitianCompactMatrixEigensystem");
      return 1;
    }
    int info = lapack::Dgeev('V', 'V', n, copy.data(), ld, wr.data(), wi.data(), VL.data(), ld, VR.data(), ld,
                             work.data(), lwork);
    if (info != 0) {
      std::printf("dgeev failed in NonHermitianCompactMatrixEigensystem with info value %i\n", info);
      std::printf("While working on matrix %s\n", A->name);
      std::fflush(stdout);
      return 1;
    }
    // The routine saw A^T: its left vectors are A's right vectors and vice versa (conjugated).
    Complex16* r = Rout.ComplexData();
    Complex16* l = Lout.ComplexData();
    for (size_t k = 0; k < N;) {
      w[k] = Complex16{wr[k], wi[k]};
      if (wi[k] == 0.0 || k + 1 == N) {
        for (size_t j = 0; j < N; j++) {
          r[k * N + j] = Complex16{VL[k * N + j], 0.0};
          l[k * N + j] = Complex16{VR[k * N + j], 0.0};
        }
        k += 1;
      } else {
        w[k + 1] = Complex16{wr[k + 1], wi[k + 1]};
        for (size_t j = 0; j < N; j++) {
          const double a = VL[k * N + j], b = VL[(k + 1) * N + j];
          const double c = VR[k * N + j], d = VR[(k + 1) * N + j];
          r[k * N + j] = Complex16{a, -b};
          r[(k + 1) * N + j] = Complex16{a, b};
          l[k * N + j] = Complex16{c, -d};
          l[(k + 1) * N + j] = Complex16{c, d};
        }
        k += 2;
      }
    }
  } else if (N > 0) {
    std::vector<double> copy;
    std::vector<Complex16> work;
    std::vector<double> rwork;
    try {
      copy = A->data;
      work.assign(lworkSize, Complex16{0.0, 0.0});
      rwork.assign(2 * N, 0.0);
    } catch (const std::exception&) {
      std::puts("malloc failed in NonHermitianCompactMatrixEigensystem");
      return 1;
    }
    int info = lapack::Zgeev('V', 'V', n, reinterpret_cast<Complex16*>(copy.data()), ld, w, Rout.ComplexData(), ld,
                             Lout.ComplexData(), ld, work.data(), lwork, rwork.data());
    if (info != 0) {
      std::printf("zgeev failed in NonHermitianCompactMatrixEigensystem with info value %i\n", info);
      std::printf("While working on matrix %s\n", A->name);
      std::fflush(stdout);
      return 1;
    }
    CompactMatrixConjugate(&Lout);
    CompactMatrixConjugate(&Rout);
  }
  CompactMatrixLeftRightNormalize(&Lout, &Rout);
  NonHermitianEigensystemOrder(w, &Lout, &Rout);
  *L = std::move(Lout);
  *R = std::move(Rout);
  return 0;
}

int CompactMatrixLeftRightNormalize(CompactMatrixType* L, CompactMatrixType* R) {
  if (L->Ni != R->Ni || L->Nj != R->Nj) {
    std::printf("Dimensions of matrices in CompactMatrixLeftRightNormalize not ok to calculate funL^* . funR^T (%i %i)(%i %i)\n",
                static_cast<int>(L->Ni), static_cast<int>(L->Nj), static_cast<int>(R->Ni), static_cast<int>(R->Nj));
    return 1;
  }
  if (MakeCompactRealMatrixComplex(L) || MakeCompactRealMatrixComplex(R)) return 1;
  const size_t Ni = L->Ni, Nj = L->Nj;
  Complex16* l = L->ComplexData();
  Complex16* r = R->ComplexData();
  for (size_t k = 0; k < Ni; k++) {
    Complex16 c{0.0, 0.0};
    for (size_t j = 0; j < Nj; j++) c += Conjugate(l[k * Nj + j]) * r[k * Nj + j];
    const double h = std::sqrt(std::sqrt(c.re * c.re + c.im * c.im));
    const double f = h < 2.220446049250313e-14 ? 0.0 : 1.0 / h;
    const double theta = std::atan2(c.im, c.re) / 2.0;
    const Complex16 fl{f * std::cos(theta), f * std::sin(theta)};
    const Complex16 fr{f * std::cos(theta), -f * std::sin(theta)};
    for (size_t j = 0; j < Nj; j++) {
      l[k * Nj + j] = l[k * Nj + j] * fl;
      r[k * Nj + j] = r[k * Nj + j] * fr;
    }
  }
  return 0;
}

int SortNonHermitianEigensystemOrder(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

int NonHermitianEigensystemOrder(Complex16* w, CompactMatrixType* L, CompactMatrixType* R) {
  if (L->Ni != R->Ni) {
    std::puts("Number of rows for funL and funR need to be equal in NonHermitianEigensystemOrder");
    return 1;
  }
  const size_t N = L->Ni;
  // One stable sort of the indices by real part; the rows then move with their eigenvalue.
  std::vector<size_t> order(N);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return w[i].re < w[j].re; });
  auto permuteRows = [&](CompactMatrixType* M) {
    const size_t rowDoubles = static_cast<size_t>(M->Nj) * (M->QComplex ? 2 : 1);
    std::vector<double> fresh(M->data.size());
    for (size_t k = 0; k < N; k++)
      std::copy_n(M->data.begin() + static_cast<std::ptrdiff_t>(order[k] * rowDoubles), rowDoubles,
                  fresh.begin() + static_cast<std::ptrdiff_t>(k * rowDoubles));
    M->data.swap(fresh);
  };
  try {
    permuteRows(L);
    permuteRows(R);
  } catch (const std::exception&) {
    std::puts("malloc failed in NonHermitianEigensystemOrder");
    return 1;
  }
  std::vector<Complex16> sorted(N);
  for (size_t k = 0; k < N; k++) sorted[k] = w[order[k]];
  std::copy(sorted.begin(), sorted.end(), w);
  return 0;
}

namespace {

// Largest |l_k| |r_k| for which exp(A) is always summed over the eigenpairs. Above it the series
// serves where it loses less: its s squarings multiply its rounding by up to 2^s, the sum's
// rounding goes with |l_k| |r_k|.
constexpr double kExpLargestPairConditioning = 1e3;
constexpr double kExpSquaringsLoss = 16.0;

// The squarings that bring A's row-sum norm to at most 1/2.
int ExpSquarings(const CompactMatrixType& A) {
  const size_t N = A.Ni;
  auto rowSumNorm = [&A, N](double scale) {
    double norm = 0.0;
    for (size_t i = 0; i < N; i++) {
      double row = 0.0;
      for (size_t j = 0; j < N; j++) {
        const Complex16 a = A.QComplex ? A.C(i, j) : Complex16{A.RealData()[i * N + j], 0.0};
        row += std::hypot(a.re, a.im) * scale;
      }
      norm = std::max(norm, row);
    }
    return norm;
  };
  const double norm = rowSumNorm(1.0);
  if (norm <= 0.5 * std::numeric_limits<double>::max())
    return norm > 0.5 ? static_cast<int>(std::ceil(std::log2(norm / 0.5))) : 0;
  // A row sum (or twice it) beyond the double range, elements near 1e308, made the count infinite,
  // and its conversion gave no squarings of a zero matrix: exp({{-1e308, 1e308}, {0, -1e308}}) and
  // exp({{0, 1.7e308}, {0, 0}}) came out the identity. Summed 2^-64 times smaller it is finite.
  return static_cast<int>(std::ceil(std::log2(rowSumNorm(0x1p-64)) + 65.0));
}

// exp(A) by scaling and squaring of its Taylor series: A / 2^s with a row-sum norm of at most 1/2,
// the series summed until its terms no longer count, then squared s times. Serves the matrices
// whose eigen-decomposition cannot represent them; E is complex.
int ExpByScalingAndSquaring(const CompactMatrixType& A, CompactMatrixType* E) {
  const size_t N = A.Ni;
  CompactMatrixType B;
  if (CompactMatrixCopy(A, &B) || MakeCompactRealMatrixComplex(&B)) return 1;
  const int squarings = ExpSquarings(A);
  // Beyond 1022 squarings 2^-s is no normal number, and the program runs with denormals flushed to
  // zero: the scale is applied in two normal steps there.
  if (squarings <= 1000) {
    CompactMatrixScale(&B, std::ldexp(1.0, -squarings));
  } else {
    CompactMatrixScale(&B, std::ldexp(1.0, -squarings / 2));
    CompactMatrixScale(&B, std::ldexp(1.0, squarings / 2 - squarings));
  }
  CompactMatrixType T, term;
  T.Ni = T.Nj = term.Ni = term.Nj = static_cast<uint32_t>(N);
  T.QComplex = term.QComplex = 1;
  if (InitCompactIdentityMatrix(&T) || InitCompactIdentityMatrix(&term)) return 1;
  CompactMatrixType next = term;
  for (int k = 1; k <= 60; k++) {
    // term_k = term_(k-1) B / k
    if (CompactMatrixAddMultiply('N', 'N', term, B, &next, 1.0 / k, 0.0, 0.0, 0.0)) return 1;
    std::swap(term, next);
    double largestTerm = 0.0, largestSum = 0.0;
    for (size_t e = 0; e < N * N; e++) {
      Complex16& t = T.ComplexData()[e];
      const Complex16 d = term.ComplexData()[e];
      t = t + d;
      largestTerm = std::max(largestTerm, std::hypot(d.re, d.im));
      largestSum = std::max(largestSum, std::hypot(t.re, t.im));
    }
    if (largestTerm <= 1e-17 * largestSum) break;
  }
  for (int s = 0; s < squarings; s++) {
    if (CompactMatrixAddMultiply('N', 'N', T, T, &next, 1.0, 0.0, 0.0, 0.0)) return 1;
    std::swap(T, next);
  }
  *E = std::move(T);
  return 0;
}

// The Euclidean norm of row k of X.
double RowNorm(const CompactMatrixType& X, size_t k) {
  const size_t M = X.Nj;
  double sum = 0.0;
  for (size_t j = 0; j < M; j++) {
    const Complex16 x = X.QComplex ? X.C(k, j) : Complex16{X.RealData()[k * M + j], 0.0};
    sum += x.re * x.re + x.im * x.im;
  }
  return std::sqrt(sum);
}

// How many times the terms of the eigenpair sum E = sum_k e^(w_k) r_k l_k^+ exceed E: the sum of
// their Frobenius norms, |e^(w_k)| |l_k| |r_k|, over E's. The sum's rounding is about that many
// times the rounding of E.
double ExpPairSumCancellation(const std::vector<Complex16>& expw, const CompactMatrixType& L,
                              const CompactMatrixType& R, const CompactMatrixType& E) {
  const size_t N = L.Ni;
  double terms = 0.0;
  for (size_t k = 0; k < N; k++) terms += std::hypot(expw[k].re, expw[k].im) * RowNorm(L, k) * RowNorm(R, k);
  // E's norm, scaled by its largest element so that elements beyond 1e154 do not overflow.
  const size_t values = E.Ni * E.Nj * (E.QComplex ? 2 : 1);
  double largest = 0.0;
  for (size_t e = 0; e < values; e++)
    if (!(std::fabs(E.data[e]) <= largest)) largest = std::fabs(E.data[e]);  // a NaN stays
  if (!(largest > 0.0)) return largest == 0.0 && terms == 0.0 ? 0.0 : terms / largest;
  double scaled = 0.0;
  for (size_t e = 0; e < values; e++) scaled += (E.data[e] / largest) * (E.data[e] / largest);
  return terms / (largest * std::sqrt(scaled));  // NaN or infinite where E has no finite norm
}

}  // namespace

double CompactMatrixLeftRightCompleteness(const CompactMatrixType& L, const CompactMatrixType& R) {
  const size_t N = L.Ni;
  std::vector<Complex16> ones(N, Complex16{1.0, 0.0});
  CompactMatrixType P;
  if (TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(ones.data(), L, R, &P) != 0)
    return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (size_t i = 0; i < N; i++)
    for (size_t j = 0; j < N; j++) {
      const Complex16 p = P.QComplex ? P.C(i, j) : Complex16{P.RealData()[i * N + j], 0.0};
      const double d = std::hypot(p.re - (i == j ? 1.0 : 0.0), p.im);
      if (!(d <= largest)) largest = d;  // a NaN stays
    }
  return largest;
}

double CompactMatrixLeftRightConditioning(const CompactMatrixType& L, const CompactMatrixType& R) {
  const size_t N = L.Ni;
  double largest = 0.0;
  for (size_t k = 0; k < N; k++) {
    const double c = RowNorm(L, k) * RowNorm(R, k);
    if (!(c <= largest)) largest = c;  // a NaN stays
  }
  return largest;
}

int NonHermitianCompactMatrixExp(const CompactMatrixType* A, CompactMatrixType* E) {
  CompactMatrixType L, R;
  std::vector<Complex16> w(A->Ni);
  if (NonHermitianCompactMatrixEigensystem(A, &L, &R, w.data())) {
    std::puts("NonHermitianCompactMatrixEigensystem failed in NonHermitianCompactMatrixExp");
    return 1;
  }
  // Summing exp(w_k) r_k l_k^+ over pairs that do not resolve the identity gave silently wrong
  // matrices (the zero matrix for a Jordan block); such matrices take the series instead. So do
  // nearly defective ones (two eigenvalues 1e-12 apart on a Jordan-like block): their pairs still
  // resolve the identity, but the sum cancels terms of size |l_k| |r_k| (1e12 there), and its
  // rounding was 2e-4 of the result, 8% at a split of 1e-15. Below the bound the sum loses at most
  // about 1e-13, or what the series would lose.
  // Large pairs alone do not make the sum lose: where the result is as large as its terms (a large
  // off-diagonal element over a split that is small only against it, {{0, 1e10}, {0, 1e-2}}) the
  // sum was exact to rounding and the series' 35 squarings lost 1e-6. So the series serves only
  // where the terms, sum_k |e^(w_k)| |l_k| |r_k|, exceed the result by more than the bound too.
  const double bound = std::max(kExpLargestPairConditioning, kExpSquaringsLoss * std::ldexp(1.0, ExpSquarings(*A)));
  if (!(CompactMatrixLeftRightCompleteness(L, R) <= 1e-10)) return ExpByScalingAndSquaring(*A, E);
  const bool largePairs = !(CompactMatrixLeftRightConditioning(L, R) <= bound);
  for (Complex16& z : w) {
    const double m = std::exp(z.re);
    z = Complex16{m * std::cos(z.im), m * std::sin(z.im)};
  }
  if (TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(w.data(), L, R, E) != 0) return 1;
  if (largePairs && !(ExpPairSumCancellation(w, L, R, *E) <= bound)) return ExpByScalingAndSquaring(*A, E);
  return 0;
}

int NonHermitianCompactMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* E) { return 1; }
