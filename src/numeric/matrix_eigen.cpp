// Row-pointer matrices: basis transforms, the Hermitian eigensystem on LAPACK and the
// Gauss-Jordan inverse.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "numeric/lapack_wrappers.h"
#include "numeric/matrix.h"

namespace {

inline Complex16 Elem(const MatrixType& M, size_t i, size_t j) {
  return Complex16{M.re[i][j], M.complex ? M.im[i][j] : 0.0};
}

// Compact storage is one row-major array, so element (i, j) sits at i * Nj + j: with Nj = 3,
// element (2, 1) is at index 7.
inline Complex16 Elem(const CompactMatrixType& M, size_t i, size_t j) {
  if (M.QComplex) return M.ComplexData()[i * M.Nj + j];
  return Complex16{M.RealData()[i * M.Nj + j], 0.0};
}

// Out[i - i0][j - j0] = sum over k, l of conj(L(i, l)) A(l, k) R(j, k) for i0 <= i <= i1 and
// j0 <= j <= j1; the sum over l is formed once per row i (one scratch row), so the cost is
// O(rows x (A.Ni x A.Nj + cols x A.Nj)) instead of a quadruple loop.
template <class LeftT, class RightT>
void TransformSums(MatrixType* Out, const MatrixType& A, const LeftT& L, bool leftComplex, const RightT& R,
                   bool rightComplex, size_t i0, size_t i1, size_t j0, size_t j1) {
  const size_t Ni = A.Ni, Nj = A.Nj;
  // The callers make Out complex as soon as one operand is, so a real Out means real A, L and R,
  // and the imaginary parts can be left out.
  if (!Out->complex) {
    std::vector<double> u(Nj);
    for (size_t i = i0; i <= i1; i++) {
      // u collects row i of conj(L) A and is used for every column j; it must start from 0 for
      // each i.
      std::fill(u.begin(), u.end(), 0.0);
      for (size_t l = 0; l < Ni; l++) {
        const double t = Elem(L, i, l).re;
        const double* a = A.re[l];
        for (size_t k = 0; k < Nj; k++) u[k] += t * a[k];
      }
      for (size_t j = j0; j <= j1; j++) {
        double s = 0.0;
        for (size_t k = 0; k < Nj; k++) s += u[k] * Elem(R, j, k).re;
        Out->re[i - i0][j - j0] = s;
      }
    }
    return;
  }
  std::vector<Complex16> u(Nj);
  for (size_t i = i0; i <= i1; i++) {
    std::fill(u.begin(), u.end(), Complex16{0.0, 0.0});
    for (size_t l = 0; l < Ni; l++) {
      Complex16 t = Elem(L, i, l);
      // Just the left factor is conjugated. R enters below as it is, which makes the result L^* A
      // R^T with the new basis states in the rows of L and R.
      if (leftComplex) t = Conjugate(t);
      for (size_t k = 0; k < Nj; k++) u[k] += t * Elem(A, l, k);
    }
    for (size_t j = j0; j <= j1; j++) {
      Complex16 s{0.0, 0.0};
      for (size_t k = 0; k < Nj; k++) s += u[k] * Elem(R, j, k);
      Out->re[i - i0][j - j0] = s.re;
      Out->im[i - i0][j - j0] = s.im;
    }
  }
  (void)rightComplex;
}

// Each name is cut to 116 characters: with the 19 fixed ones that is at most 251, so that both
// names and the closing bracket fit into 256 bytes.
void TransformName(MatrixType* Out, const char* Tname, const char* Aname) {
  std::snprintf(Out->name, sizeof Out->name, "U^* A U^T U=(%.116s) A=(%.116s)", Tname, Aname);
}

bool CheckSquareAgainst(const MatrixType& A, int TNi, int TNj, bool compact) {
  if (A.Ni != A.Nj || A.Ni != TNj) {
    if (compact) {
      std::puts("Invallid dimensions for matrix transformation A.Ni should be T->Nj and A should be square");
      std::printf("A.Ni=%i A.Nj=%i T->Ni=%i T->Nj=%i \n", A.Ni, A.Nj, TNi, TNj);
    } else {
      std::puts("Invallid dimensions for matrix transformation A.Ni should be T.Nj and A should be square");
      std::printf("A.Ni=%i A.Nj=%i T.Ni=%i T.Nj=%i \n", A.Ni, A.Nj, TNi, TNj);
    }
    return false;
  }
  return true;
}

int InitResult(MatrixType* Out, int Ni, int Nj, bool complex) {
  MatrixType R;
  R.Ni = Ni;
  R.Nj = Nj;
  R.complex = complex ? 1 : 0;
  if (InitMatrix(&R)) {
    *Out = std::move(R);
    return 1;
  }
  *Out = std::move(R);
  return 0;
}

}  // namespace

// Forms T^* A T^T, a square matrix of order T.Ni. A dimension error returns before Out is touched;
// a failed allocation replaces it.
int MatrixTransform(MatrixType* Out, const MatrixType& A, const MatrixType& T) {
  if (!CheckSquareAgainst(A, T.Ni, T.Nj, false)) return 1;
  const MatrixType Acopy = (Out == &A) ? A : MatrixType();
  const MatrixType Tcopy = (Out == &T) ? T : MatrixType();
  const MatrixType& a = (Out == &A) ? Acopy : A;
  const MatrixType& t = (Out == &T) ? Tcopy : T;
  MatrixType R;
  if (InitResult(&R, t.Ni, t.Ni, a.complex || t.complex)) {
    *Out = std::move(R);
    return 1;
  }
  TransformName(&R, t.name, a.name);
  // TransformSums takes inclusive size_t bounds: for T.Ni = 0 the upper bound -1 would wrap to the
  // largest size_t.
  if (t.Ni > 0) TransformSums(&R, a, t, t.complex != 0, t, t.complex != 0, 0, t.Ni - 1, 0, t.Ni - 1);
  *Out = std::move(R);
  return 0;
}

int MatrixTransformByCompactMatrix(MatrixType* Out, const MatrixType& A, const CompactMatrixType* T) {
  // The sizes of a compact matrix are compared as unsigned values. Those above 2^31 - 1 are
  // refused without a message before the casts to int could change them.
  if (T->Ni > 0x7fffffffu || T->Nj > 0x7fffffffu ||
      !CheckSquareAgainst(A, static_cast<int>(T->Ni), static_cast<int>(T->Nj), true))
    return 1;
  const MatrixType Acopy = (Out == &A) ? A : MatrixType();
  const MatrixType& a = (Out == &A) ? Acopy : A;
  MatrixType R;
  const int n = static_cast<int>(T->Ni);
  if (InitResult(&R, n, n, a.complex || T->QComplex)) {
    *Out = std::move(R);
    return 1;
  }
  TransformName(&R, T->name, a.name);
  if (n > 0) TransformSums(&R, a, *T, T->QComplex != 0, *T, T->QComplex != 0, 0, n - 1, 0, n - 1);
  *Out = std::move(R);
  return 0;
}

// A need not be square here: an L of 2 x 4, an A of 4 x 5 and an R of 3 x 5 give a 2 x 3 result.
int MatrixTransformLeftRight(MatrixType* Out, const MatrixType& A, const MatrixType& L, const MatrixType& R) {
  if (A.Ni != L.Nj || A.Nj != R.Nj) {
    std::puts("Invallid dimensions for matrix transformation L^* * A * R^T");
    std::printf("A.Ni=%i A.Nj=%i L.Ni=%i L.Nj=%i R.Ni=%i R.Nj=%i \n", A.Ni, A.Nj, L.Ni, L.Nj, R.Ni, R.Nj);
    return 1;
  }
  const MatrixType Acopy = (Out == &A) ? A : MatrixType();
  const MatrixType Lcopy = (Out == &L) ? L : MatrixType();
  const MatrixType Rcopy = (Out == &R) ? R : MatrixType();
  const MatrixType& a = (Out == &A) ? Acopy : A;
  const MatrixType& l = (Out == &L) ? Lcopy : L;
  const MatrixType& r = (Out == &R) ? Rcopy : R;
  MatrixType P;
  if (InitResult(&P, l.Ni, r.Ni, a.complex || l.complex || r.complex)) {
    *Out = std::move(P);
    return 1;
  }
  std::snprintf(P.name, sizeof P.name, "L^* A R^T A=(%.116s)", a.name);
  if (l.Ni > 0 && r.Ni > 0) TransformSums(&P, a, l, l.complex != 0, r, r.complex != 0, 0, l.Ni - 1, 0, r.Ni - 1);
  *Out = std::move(P);
  return 0;
}

// Computes a rectangular piece of T^* A T^T without forming the rest. Both ranges are inclusive:
// MNiMin = 2 with MNiMax = 4 gives 3 rows, and row 2 of the full product becomes row 0.
int MatrixTransformPart(MatrixType* Out, const MatrixType& A, const MatrixType& T, unsigned MNiMin, unsigned MNiMax,
                        unsigned MNjMin, unsigned MNjMax) {
  if (!CheckSquareAgainst(A, T.Ni, T.Nj, false)) return 1;
  if (MNiMax < MNiMin) {
    std::puts("MNiMin should be smaller then MNiMax");
    return 1;
  }
  if (MNjMax < MNjMin) {
    std::puts("MNjMin should be smaller then MNjMax");
    return 1;
  }
  // Testing the upper ends suffices, because the lower ones are known to be no larger. std::max
  // keeps a negative T.Ni from turning into a huge unsigned limit.
  if (MNjMax >= static_cast<unsigned>(std::max(T.Ni, 0))) {
    std::printf("MNjMax=%i should be smaller then T.Ni=%i\n", static_cast<int>(MNjMax), T.Ni);
    return 1;
  }
  if (MNiMax >= static_cast<unsigned>(std::max(T.Ni, 0))) {
    std::printf("MNiMax=%i should be smaller then T.Ni=%i", static_cast<int>(MNiMax), T.Ni);
    return 1;
  }
  const MatrixType Acopy = (Out == &A) ? A : MatrixType();
  const MatrixType Tcopy = (Out == &T) ? T : MatrixType();
  const MatrixType& a = (Out == &A) ? Acopy : A;
  const MatrixType& t = (Out == &T) ? Tcopy : T;
  MatrixType R;
  if (InitResult(&R, static_cast<int>(MNiMax - MNiMin + 1), static_cast<int>(MNjMax - MNjMin + 1),
                 a.complex || t.complex)) {
    *Out = std::move(R);
    return 1;
  }
  TransformName(&R, t.name, a.name);
  TransformSums(&R, a, t, t.complex != 0, t, t.complex != 0, MNiMin, MNiMax, MNjMin, MNjMax);
  *Out = std::move(R);
  return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

struct Workspaces {
  std::vector<double> work;
  std::vector<int> iwork;
  std::vector<Complex16> cwork;
  int lwork = 0, liwork = 0, lcwork = 0;
};

// 0 ok; 1 after the message of the failing allocation (messages of the row-pointer solver).
int AllocateWorkspaces(size_t N, bool complex, Workspaces* ws) {
  lapack::HermitianWorkspaceSizes s;
  if (!lapack::HermitianWorkspace(N, &s)) {
    std::printf("Matrix of order %zu is too large for the LAPACK workspaces in Eigensystem\n", N);
    return 1;
  }
  try {
    ws->work.assign(s.work, 0.0);
  } catch (const std::exception&) {
    std::puts("malloc of work failed in Eigensystem");
    return 1;
  }
  try {
    ws->iwork.assign(s.iwork, 0);
    if (complex) ws->cwork.assign(s.cwork, Complex16{0.0, 0.0});
  } catch (const std::exception&) {
    std::puts("malloc of iwork failed in Eigensystem");
    return 1;
  }
  ws->lwork = static_cast<int>(s.work);
  ws->liwork = static_cast<int>(s.iwork);
  ws->lcwork = static_cast<int>(s.cwork);
  return 0;
}

// The source is copied first because snprintf must not read from the buffer it writes. The prefix
// of 16 characters and 239 of the name fill 255 bytes and leave one for the terminator.
void NameEigenvectors(char* target, const char* source) {
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", source);
  std::snprintf(target, 256, "Eigenvectors of %.239s", copy);
}

// Solves the Hermitian problem held in `block` (real N x N doubles or complex N x N pairs), with the
// standard routine and the divide-and-conquer fallback; `refill` restores the input before the
// fallback. Messages are those of the row-pointer solver. 0 ok, 1 failure.
template <class Refill>
int SolveHermitian(bool complex, int n, double* block, double* w, Workspaces& ws, const char* name,
                   Refill refill) {
  // LAPACK demands a leading dimension of at least 1, so an empty problem is answered here as a
  // success.
  if (n == 0) return 0;
  if (!complex) {
    // The eigenvectors overwrite block and the eigenvalues arrive in w in ascending order. LAPACK
    // stores the vectors as columns in column-major order, so read row-major each row is one
    // eigenvector. 'U' likewise means the lower triangle of the row-major matrix.
    int info = lapack::Dsyev('V', 'U', n, block, n, w, ws.work.data(), ws.lwork);
    if (info == 0) return 0;
    std::printf("dsyv failed in Eigensystem with info value %i\n", info);
    std::printf("While working on matrix %s\n", name);
    std::puts("continue diagonalization with dsyvd");
    std::fflush(stdout);
    if (refill()) return 1;
    info = lapack::Dsyevd('V', 'U', n, block, n, w, ws.work.data(), ws.lwork, ws.iwork.data(), ws.liwork);
    if (info == 0) return 0;
    std::printf("also dsyvd failed in Eigensystem with info value %i\n", info);
    std::puts("ERORR!!!!!!!!!!");
    std::fflush(stdout);
    return 1;
  }
  Complex16* a = reinterpret_cast<Complex16*>(block);
  int info = lapack::Zheev('V', 'U', n, a, n, w, ws.cwork.data(), ws.lcwork, ws.work.data());
  if (info == 0) return 0;
  std::printf("zheev failed in Eigensystem with info value %i\n", info);
  std::printf("While working on matrix %s\n", name);
  std::puts("continue diagonalization with zheevd");
  std::fflush(stdout);
  if (refill()) return 1;
  info = lapack::Zheevd('V', 'U', n, a, n, w, ws.cwork.data(), ws.lcwork, ws.work.data(), ws.lwork, ws.iwork.data(),
                        ws.liwork);
  if (info == 0) return 0;
  std::printf("also zheevd failed in Eigensystem with info value %i\n", info);
  std::puts("ERORR!!!!!!!!!!");
  std::fflush(stdout);
  return 1;
}

// LAPACK expects each complex number as a neighbouring pair, while MatrixType keeps two separate
// blocks: element k goes to positions 2k and 2k + 1.
void Interleave(const MatrixType& M, std::vector<double>* out) {
  const size_t n = M.ElementCount();
  out->assign(2 * n, 0.0);
  const double* r = M.re.data();
  const double* i = M.complex ? M.im.data() : nullptr;
  for (size_t k = 0; k < n; k++) {
    (*out)[2 * k] = r[k];
    (*out)[2 * k + 1] = i ? i[k] : 0.0;
  }
}

}  // namespace

// Eigenvectors end up in the rows of V, the form MatrixTransform expects of T. A real matrix is
// solved inside V's own storage; a complex one goes through an interleaved array and is split up
// afterwards.
int Eigensystem(const MatrixType& Min, MatrixType* V, double* w) {
  // With V the same object as Min the input is copied, because V is overwritten while M is still
  // needed for the refill and the messages.
  const MatrixType keep = (V == &Min) ? Min : MatrixType();
  const MatrixType& M = (V == &Min) ? keep : Min;
  const size_t N = M.Ni > 0 ? static_cast<size_t>(M.Ni) : 0;
  Workspaces ws;
  if (AllocateWorkspaces(N, M.complex != 0, &ws)) return 1;
  if (M.Ni != M.Nj) {
    std::puts("Eigensystem called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  const int n = static_cast<int>(N);
  if (!M.complex) {
    auto fill = [&]() -> int {
      if (MatrixCopy(V, M)) return 1;
      NameEigenvectors(V->name, M.name);
      return 0;
    };
    if (fill()) return 1;
    return SolveHermitian(false, n, V->re.data(), w, ws, M.name, [&]() {
      FreeMatrix(V);
      return fill();
    });
  }
  MatrixType R;
  R.Ni = R.Nj = n;
  R.complex = M.complex;
  if (InitMatrix(&R)) {
    *V = std::move(R);
    return 1;
  }
  NameEigenvectors(R.name, M.name);
  std::vector<double> c;
  try {
    Interleave(M, &c);
  } catch (const std::exception&) {
    std::puts("malloc of work failed in Eigensystem");
    return 1;
  }
  // The refill assigns as many values as before, so c keeps its storage and the pointer handed to
  // SolveHermitian stays valid.
  int status = SolveHermitian(true, n, c.data(), w, ws, M.name, [&]() {
    Interleave(M, &c);
    return 0;
  });
  if (status == 0) {
    // The column-major routine saw the conjugated matrix: conjugate its eigenvectors back.
    const size_t count = N * N;
    double* r = R.re.data();
    double* im = R.im.data();
    for (size_t k = 0; k < count; k++) {
      r[k] = c[2 * k];
      im[k] = -c[2 * k + 1];
    }
  }
  *V = std::move(R);
  return status;
}

int MatrixToEigensystem(const MatrixType& M, MatrixType* V, double* w) { return Eigensystem(M, V, w); }

// The compact form is already contiguous with complex values in pairs, so R is solved in place,
// without the detour of Eigensystem. V receives R on a failed solve as well; the status tells the
// two apart.
int EigensystemToCompact(const MatrixType& A, CompactMatrixType* V, double* w) {
  if (A.Ni != A.Nj) {
    std::puts("Eigensystem called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  const size_t N = A.Ni > 0 ? static_cast<size_t>(A.Ni) : 0;
  Workspaces ws;
  if (AllocateWorkspaces(N, A.complex != 0, &ws)) return 1;
  CompactMatrixType R;
  auto fill = [&]() -> int {
    if (MatrixCopyToCompact(&R, A)) return 1;
    NameEigenvectors(R.name, A.name);
    return 0;
  };
  if (fill()) return 1;
  const int n = static_cast<int>(N);
  int status = SolveHermitian(A.complex != 0, n, R.RealData(), w, ws, A.name, [&]() {
    FreeCompactMatrix(&R);
    return fill();
  });
  // The conjugation has the same reason as in Eigensystem, and is left out after a failure, when R
  // holds no usable eigenvectors.
  if (status == 0 && R.QComplex) CompactMatrixConjugate(&R);
  *V = std::move(R);
  return status;
}

// Gauss-Jordan elimination with row pivoting: the operations that turn the copy of A into the unit
// matrix turn br and bi into the inverse. Returns the smallest squared pivot modulus, capped at 1,
// or -1 for a non-square or singular matrix.
double MatrixInverse(MatrixType* A) {
  if (A->Ni != A->Nj) {
    std::printf("Tried to invert a non square matrix Ni=%i Nj=%i\n", A->Ni, A->Nj);
    return -1.0;
  }
  char name[256];
  std::memcpy(name, A->name, sizeof name);
  name[255] = '\0';
  {
    size_t len = std::strlen(name);
    const char* suffix = "^-1";
    for (size_t k = 0; suffix[k] && len < 255; k++) name[len++] = suffix[k];
    name[len] = '\0';
  }
  const size_t N = static_cast<size_t>(std::max(A->Ni, 0));
  const bool cx = A->complex != 0;
  // The elimination runs on copies, so that a singular matrix leaves A as it was.
  std::vector<double> ar = A->re.block, ai = cx ? A->im.block : std::vector<double>();
  std::vector<double> br(N * N, 0.0), bi(cx ? N * N : 0, 0.0);
  for (size_t k = 0; k < N; k++) br[k * N + k] = 1.0;
  double m = 1.0;
  auto mod2 = [&](size_t i, size_t j) {
    const double x = ar[i * N + j];
    const double y = cx ? ai[i * N + j] : 0.0;
    return x * x + y * y;
  };
  for (size_t p = 0; p < N; p++) {
    // The largest remaining element of column p becomes the pivot, which limits the growth of
    // rounding errors. Squared moduli order the rows like the moduli and need no square root.
    size_t q = p;
    for (size_t i = p + 1; i < N; i++)
      if (mod2(i, p) > mod2(q, p)) q = i;
    // The swap is applied to both sides of the elimination, as every row operation is, so no
    // permutation has to be undone at the end.
    if (q != p) {
      std::swap_ranges(ar.begin() + p * N, ar.begin() + (p + 1) * N, ar.begin() + q * N);
      std::swap_ranges(br.begin() + p * N, br.begin() + (p + 1) * N, br.begin() + q * N);
      if (cx) {
        std::swap_ranges(ai.begin() + p * N, ai.begin() + (p + 1) * N, ai.begin() + q * N);
        std::swap_ranges(bi.begin() + p * N, bi.begin() + (p + 1) * N, bi.begin() + q * N);
      }
    }
    const double s = mod2(p, p);
    m = std::min(s, m);
    // s is a squared modulus, so the limit corresponds to a pivot of about 1.5e-153. The negated
    // comparison also catches a NaN, for which s < limit would be false.
    if (!(s >= 2.2250738585072014e-306)) {
      std::printf("Singular matrix inversion of matrix %s\n", name);
      return -1.0;
    }
    double* rowAr = &ar[p * N];
    double* rowBr = &br[p * N];
    if (!cx) {
      // This is 1 / A_pp: a pivot of 4 gives 4 / 16 = 0.25.
      const double f = rowAr[p] / s;
      for (size_t j = 0; j < N; j++) {
        rowAr[j] *= f;
        rowBr[j] *= f;
      }
      for (size_t i = 0; i < N; i++) {
        if (i == p) continue;
        // g is read before the loop, because the loop reduces this very element to 0 at j = p.
        const double g = ar[i * N + p];
        if (g == 0.0) continue;
        double* ra = &ar[i * N];
        double* rb = &br[i * N];
        for (size_t j = 0; j < N; j++) {
          ra[j] -= g * rowAr[j];
          rb[j] -= g * rowBr[j];
        }
      }
      continue;
    }
    double* rowAi = &ai[p * N];
    double* rowBi = &bi[p * N];
    // For a pivot of 3 + 4i, s is 25 and the factor is 0.12 - 0.16i; the product of pivot and
    // factor is 1.
    const double fr = rowAr[p] / s, fi = -rowAi[p] / s;  // conj(A_pp) / |A_pp|^2
    for (size_t j = 0; j < N; j++) {
      double x = rowAr[j], y = rowAi[j];
      rowAr[j] = x * fr - y * fi;
      rowAi[j] = x * fi + y * fr;
      x = rowBr[j];
      y = rowBi[j];
      rowBr[j] = x * fr - y * fi;
      rowBi[j] = x * fi + y * fr;
    }
    for (size_t i = 0; i < N; i++) {
      if (i == p) continue;
      const double gr = ar[i * N + p], gi = ai[i * N + p];
      if (gr == 0.0 && gi == 0.0) continue;
      double* ra = &ar[i * N];
      double* ri = &ai[i * N];
      double* rb = &br[i * N];
      double* rbi = &bi[i * N];
      for (size_t j = 0; j < N; j++) {
        ra[j] -= gr * rowAr[j] - gi * rowAi[j];
        ri[j] -= gr * rowAi[j] + gi * rowAr[j];
        rb[j] -= gr * rowBr[j] - gi * rowBi[j];
        rbi[j] -= gr * rowBi[j] + gi * rowBr[j];
      }
    }
  }
  // A is changed only from here on, once every pivot has passed, so an early return leaves its
  // elements and its name alone.
  A->re.block.swap(br);
  if (cx) A->im.block.swap(bi);
  std::memcpy(A->name, name, sizeof name);
  return m;
}
