// Generalised eigensystems of row-pointer matrices on LAPACK's dsygv/zhegv, with the
// divide-and-conquer routines as fallback, and the treatment of singular overlaps.
#include "numeric/matrix_generalized_eigen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "numeric/lapack_wrappers.h"

namespace {

// The messages of the two entry points.
struct Texts {
  // The first three strings are printed with puts and get their line end there; the other four are
  // printf formats and must take exactly one int, the info value.
  const char* nonSquare;
  const char* copyS;
  const char* copyM;
  const char* dsygv;
  const char* dsygvd;
  const char* zhegv;
  const char* zhegvd;
};

// The strings are matched to the fields of Texts by position, so both tables must follow the order
// of the declaration.
constexpr Texts kSystem = {
    "Generalized Eigensystem called with non-square matrix",
    "MatrixCopy failed to copy S to Sroot in GeneralizedEigensystem",
    "MatrixCopy failed to copy M to T in GeneralizedEigensystem",
    "dsygv failed in Generalized Eigensystem with info value %i\n",
    "also dsygvd failed in Eigensystem with info value %i\n",
    "zhegv failed in Generalized Eigensystem with info value %i\n",
    "also zhegvd failed in Generalized Eigensystem with info value %i\n",
};

constexpr Texts kValues = {
    "Generalized Eigenvalues called with non-square matrix",
    "MatrixCopy failed to copy S to Sroot in GeneralizedEigenvalues",
    "MatrixCopy failed to copy M to T in GeneralizedEigenvalues",
    "dsygv failed in Generalized Eigenvalues with info value %i\n",
    "also dsygvd failed in Eigenvalues with info value %i\n",
    "zhegv failed in Generalized Eigenvalues with info value %i\n",
    "also zhegvd failed in Generalized Eigenvalues with info value %i\n",
};

void Errors(int count) {
  for (int k = 0; k < count; ++k) std::puts("ERORR!!!!!!!!!!");
  std::fflush(stdout);
}

bool CheckShapes(const MatrixType& M, const MatrixType& S, const Texts& t, const char* function) {
  if (M.Ni != M.Nj) {
    std::puts(t.nonSquare);
    std::puts("ERORR!!!!!!");
    return false;
  }
  if (S.Ni != M.Ni || S.Nj != M.Nj) {
    std::printf("Error in %s: the overlap of size %dx%d does not match the matrix of size %dx%d\n", function, S.Ni,
                S.Nj, M.Ni, M.Nj);
    return false;
  }
  return true;
}

// Row-major interleaved copy of A (imaginary parts 0 for a real A).
void Interleave(const MatrixType& A, std::vector<Complex16>* c) {
  const size_t n = A.ElementCount();
  c->resize(n);
  for (size_t k = 0; k < n; ++k) (*c)[k] = Complex16{A.re.block[k], A.complex ? A.im.block[k] : 0.0};
}

void ZeroStrictUpper(MatrixType* A, bool bothParts) {
  for (int i = 0; i < A->Ni; ++i)
    for (int j = i + 1; j < A->Nj; ++j) {
      A->re[i][j] = 0.0;
      if (bothParts && A->complex) A->im[i][j] = 0.0;
    }
}

// The solve behind GeneralizedEigensystem (vectors) and GeneralizedEigenvalues (V and Sroot
// null: the copies are temporaries of the call).
int Solve(const MatrixType& M, const MatrixType& S, MatrixType* Vout, MatrixType* Srootout, double* w, const Texts& t,
          const char* function) {
  // The real path solves inside V and Sroot; the complex one works on interleaved copies and
  // splits them afterwards. A null Vout requests eigenvalues alone and sends both overwritten
  // matrices to locals.
  if (!CheckShapes(M, S, t, function)) return 1;
  const bool vectors = Vout != nullptr;
  const char job = vectors ? 'V' : 'N';
  const size_t N = static_cast<size_t>(std::max(M.Ni, 0));
  lapack::HermitianWorkspaceSizes sizes;
  if (!lapack::HermitianWorkspace(N, &sizes)) {
    std::printf("Error in %s: a matrix of size %zu is too large\n", function, N);
    return 1;
  }
  const int n = static_cast<int>(N), ld = std::max(n, 1);
  std::vector<double> work;
  std::vector<int> iwork;
  try {
    work.resize(sizes.work);
    iwork.resize(sizes.iwork);
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s: the workspace cannot be allocated\n", function);
    return 1;
  }
  MatrixType Vlocal, Slocal;
  MatrixType* V = vectors ? Vout : &Vlocal;
  MatrixType* Sroot = vectors ? Srootout : &Slocal;

  if (!M.complex) {
    auto fill = [&]() -> int {
      if (MatrixCopy(Sroot, S)) {
        std::puts(t.copyS);
        return 1;
      }
      std::snprintf(Sroot->name, sizeof Sroot->name, "Sqrt of %.247s", S.name);
      // 'U' in column-major terms is the row-major lower triangle, so the elements cleared here
      // are not read by the solver. The Cholesky factor replaces that lower triangle, and Sroot
      // ends as a lower-triangular L with S = L L^T.
      ZeroStrictUpper(Sroot, false);
      if (MatrixCopy(V, M)) {
        std::puts(t.copyM);
        FreeMatrix(Sroot);
        return 1;
      }
      std::snprintf(V->name, sizeof V->name, "Eigenvectors of %.239s", M.name);
      return 0;
    };
    if (fill()) return 1;
    // Type 1 is the problem M x = w S x. The eigenvalues come in ascending order and, with job
    // 'V', the vectors, normalised to x^T S x = 1, fill the rows of V.
    int info = lapack::Dsygv(1, job, 'U', n, V->re.data(), ld, Sroot->re.data(), ld, w, work.data(),
                             static_cast<int>(sizes.work));
    if (info != 0) {
      std::printf(t.dsygv, info);
      std::printf("While working on matrix %s\n", M.name);
      std::puts("continue diagonalization with dsygvd");
      std::fflush(stdout);
      // The failed call has overwritten both matrices, so they are built anew, and the data
      // pointers are fetched again for the second attempt.
      FreeMatrix(V);
      FreeMatrix(Sroot);
      if (fill()) return 1;
      info = lapack::Dsygvd(1, job, 'U', n, V->re.data(), ld, Sroot->re.data(), ld, w, work.data(),
                            static_cast<int>(sizes.work), iwork.data(), static_cast<int>(sizes.iwork));
      if (info != 0) {
        std::printf(t.dsygvd, info);
        Errors(5);
        return 1;
      }
    }
    return 0;
  }

  // Complex M: the row-major blocks read column-major are the conjugated Hermitian matrices; the
  // conjugation on the way back turns the columns into eigenvectors of M and the factor into
  // the conjugate of L.
  for (MatrixType* X : {V, Sroot}) {
    X->Ni = n;
    X->Nj = M.Nj;
    X->complex = M.complex;
    if (InitMatrix(X)) {
      if (X == Sroot) FreeMatrix(V);
      return 1;
    }
  }
  std::snprintf(V->name, sizeof V->name, "Eigenvectors of %.239s", M.name);
  std::snprintf(Sroot->name, sizeof Sroot->name, "Sqrt of %.247s", S.name);
  std::vector<Complex16> a, b, cwork;
  try {
    Interleave(M, &a);
    Interleave(S, &b);
    cwork.resize(std::max<size_t>(sizes.cwork, 1));
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s: the workspace cannot be allocated\n", function);
    return 1;
  }
  const int lcwork = static_cast<int>(std::max<size_t>(sizes.cwork, 1));
  int info = lapack::Zhegv(1, job, 'U', n, a.data(), ld, b.data(), ld, w, cwork.data(), lcwork, work.data());
  if (info != 0) {
    std::printf(t.zhegv, info);
    std::printf("While working on matrix %s\n", M.name);
    std::puts("continue diagonalization with zhegvd");
    std::fflush(stdout);
    Interleave(M, &a);
    Interleave(S, &b);
    info = lapack::Zhegvd(1, job, 'U', n, a.data(), ld, b.data(), ld, w, cwork.data(), lcwork, work.data(),
                          static_cast<int>(sizes.work), iwork.data(), static_cast<int>(sizes.iwork));
    if (info != 0) {
      std::printf(t.zhegvd, info);
      Errors(6);
      return 1;
    }
  }
  for (size_t k = 0; k < N * N; ++k) {
    V->re.block[k] = a[k].re;
    V->im.block[k] = -a[k].im;
    Sroot->re.block[k] = b[k].re;
    Sroot->im.block[k] = -b[k].im;
  }
  // The other triangle of b was not touched by LAPACK and still holds elements of S; clearing it
  // leaves the factor alone in Sroot.
  ZeroStrictUpper(Sroot, true);
  return 0;
}

// A change of sign is exact, so a second call restores the matrix as it was.
void Negate(MatrixType* A) {
  for (double& x : A->re.block) x = -x;
  if (A->complex)
    for (double& x : A->im.block) x = -x;
}

}  // namespace

int GeneralizedEigensystem(const MatrixType& Min, const MatrixType& Sin, MatrixType* V, MatrixType* Sroot,
                           double* w) {
  // The outputs may be the inputs themselves: solve from copies then.
  const bool alias = V == &Min || V == &Sin || Sroot == &Min || Sroot == &Sin;
  // One shared object is enough to copy both inputs, since Solve fills Sroot and V while it still
  // needs M and S.
  const MatrixType Mcopy = alias ? Min : MatrixType(), Scopy = alias ? Sin : MatrixType();
  return Solve(alias ? Mcopy : Min, alias ? Scopy : Sin, V, Sroot, w, kSystem, "GeneralizedEigensystem");
}

int MatrixToGeneralizedEigensystem(const MatrixType& M, const MatrixType& S, MatrixType* V, MatrixType* Sroot,
                                   double* w) {
  return GeneralizedEigensystem(M, S, V, Sroot, w);
}

int GeneralizedEigenvalues(const MatrixType& M, const MatrixType& S, double* w) {
  return Solve(M, S, nullptr, nullptr, w, kValues, "GeneralizedEigenvalues");
}

// Solves the problem in the eigenbasis of S, where the overlap is diagonal. Directions whose norm
// is negligible are decoupled instead of being removed, so the matrices keep the order N; the
// vectors are rotated back to the original basis at the end.
int GeneralizedEigensystemSingular(const MatrixType& M, const MatrixType& S, MatrixType* V, MatrixType* Sroot,
                                   double* w) {
  if (!CheckShapes(M, S, kSystem, "GeneralizedEigensystemSingular")) return 1;
  const int N = M.Ni;
  int status = 0;
  // The eigenvectors of S by decreasing eigenvalue: those of -S by increasing one.
  MatrixType D, U, Hu, Vt;
  if (MatrixCopy(&D, S)) return 1;
  Negate(&D);
  std::vector<double> e(static_cast<size_t>(std::max(N, 0)));
  // A failed decomposition of S leaves nothing to build on: report it instead of going on.
  if (Eigensystem(D, &U, e.data())) {
    std::puts("Eigensystem failed in GeneralizedEigensystemSingular");
    return 1;
  }
  std::vector<double> s(e.size());
  for (size_t i = 0; i < e.size(); ++i) s[i] = -e[i];
  std::fill(D.re.block.begin(), D.re.block.end(), 0.0);
  if (D.complex) std::fill(D.im.block.begin(), D.im.block.end(), 0.0);
  if (MatrixTransform(&Hu, M, U)) {
    std::puts("MatrixTransform failed in GeneralizedEigensystemSingular");
    return 1;
  }
  double trace = 0.0;
  for (double x : s) trace += x;
  // The limit scales with the sum of the norms: a trace of 10 gives about 2.2e-13. The tiny second
  // term keeps it above 0 when the trace is 0.
  const double border = 2.220446049250313e-14 * trace + 2.2250738585072014e-306;
  // Because s decreases, the kept states are the indices 0 to kept - 1, and kept ends as one more
  // than the last index that passed. It starts at 1, so it is never 0.
  int kept = 1;
  for (int i = 0; i < N; ++i) {
    if (s[i] > border) {
      D.re[i][i] = s[i];
      kept = i + 1;
      continue;
    }
    // Clearing row and column i cuts the state off from the others, and the overlap of 1 set below
    // keeps D positive definite, as the Cholesky factorisation requires.
    for (int k = 0; k < N; ++k) {
      Hu.re[i][k] = Hu.re[k][i] = 0.0;
      if (Hu.complex) Hu.im[i][k] = Hu.im[k][i] = 0.0;
    }
    D.re[i][i] = 1.0;
  }
  std::printf("Singularity border =%10.3E : Number of states kept = %i\n", border, kept);
  std::printf("Norm of basis ( 0...7): ");
  for (int i = 0; i < std::min(N, 8); ++i) std::printf("%10.3E ", s[i]);
  std::puts("..........");
  // This first solve is there for the largest eigenvalue; the decoupled states take part in it
  // with eigenvalue 0.
  if (GeneralizedEigenvalues(Hu, D, w)) {
    std::puts("GeneralizedEigenvalues failed in GeneralizedEigensystemSingular");
    status = 1;
  }
  if (kept < N) {
    // Decoupled states (zero row and column, overlap 1) take exactly this eigenvalue, just above
    // every other.
    const double Emax = w[N - 1];
    for (int i = kept; i < N; ++i) Hu.re[i][i] = Emax + 2.220446049250313e-14 * std::fabs(Emax);
  }
  // The second solve overwrites w and yields the vectors. Sroot becomes the factor of D, thus of
  // the overlap in the eigenbasis and not of S itself.
  if (GeneralizedEigensystem(Hu, D, &Vt, Sroot, w)) {
    std::puts("GeneralizedEigensystem failed in GeneralizedEigensystemSingular");
    status = 1;
  }
  if (kept < N && Vt.Ni == N && Vt.Nj == N)
    for (int k = 0; k < N; ++k)
      for (int j = kept; j < N; ++j) {
        // Column j holds the components along a decoupled direction. Without them the decoupled
        // states themselves, rows kept to N - 1, become zero vectors up to rounding.
        Vt.re[k][j] = 0.0;
        if (Vt.complex) Vt.im[k][j] = 0.0;
      }
  if (Vt.Ni == N && Vt.Nj == N && Vt.re.block.size() == size_t(N) * size_t(N)) {
    // Row k of Vt combines the rows of U, the eigenvectors of S, which expresses state k in the
    // original basis.
    if (MatrixMultiply(V, Vt, U)) status = 1;
  } else {
    status = 1;
  }
  return status;
}

// Rotates M and S into the eigenbasis of S, ordered by decreasing eigenvalue, and leaves the
// rotation in the rows of U. Both matrices keep their order.
int RemoveStatesWithNegligibleNorm(MatrixType* M, MatrixType* S, MatrixType* U) {
  if (S->Ni != S->Nj || M->Ni != S->Ni || M->Nj != S->Nj) {
    std::printf("Error in RemoveStatesWithNegligibleNorm: the overlap of size %dx%d does not match the matrix of size "
                "%dx%d\n",
                S->Ni, S->Nj, M->Ni, M->Nj);
    return 1;
  }
  std::vector<double> e(static_cast<size_t>(std::max(S->Ni, 0)));
  // The solver sorts upwards, so -S is decomposed to get the largest norms first. S is restored
  // before the status is looked at, which keeps it intact on failure too.
  Negate(S);
  const int failed = Eigensystem(*S, U, e.data());
  Negate(S);
  // A failed decomposition gives no rotation: M and S stay as they are.
  if (failed) {
    std::puts("Eigensystem failed in RemoveStatesWithNegligibleNorm");
    return 1;
  }
  MatrixType Mt, St;
  // Both results exist before either input is replaced, so a failure of the second transform
  // leaves M and S as they were.
  if (MatrixTransform(&Mt, *M, *U) || MatrixTransform(&St, *S, *U)) {
    std::puts("MatrixTransform failed in RemoveStatesWithNegligibleNorm");
    return 1;
  }
  *M = std::move(Mt);
  *S = std::move(St);
  return 0;
}
