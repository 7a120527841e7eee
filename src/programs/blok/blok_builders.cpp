// Builders of Blok stars and chains from dense matrices.
#include "programs/blok/blok_builders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "numeric/lapack_wrappers.h"
#include "programs/tridiagonalisation/blok_tridiagonalize.h"

namespace {

void BlokBuilderSay(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

struct BlokMinorWorkspace {
  std::vector<double> work, w;
  std::vector<int> iwork;
  std::vector<Complex16> cwork;
};

// Diagonalises the trailing m x m minor (from element corner, leading dimension R) of the R x R
// array in place, falling back from dsyev/zheev to the divide-and-conquer solvers on a fresh copy.
// 0, or 1 after the messages.
int BlokDiagonaliseMinorReal(std::vector<double>& full, size_t corner, int R, int m, const char* name,
                             BlokMinorWorkspace* ws) {
  const std::vector<double> original = full;
  double* a = full.data() + corner;
  const int lwork = static_cast<int>(ws->work.size()), liwork = static_cast<int>(ws->iwork.size());
  int info = lapack::Dsyev('V', 'U', m, a, R, ws->w.data(), ws->work.data(), lwork);
  if (info == 0) return 0;
  std::printf("dseyv failed in MatrixToAndersonMatrix with info value %i\n", info);
  std::printf("While working on matrix %s\n", name);
  BlokBuilderSay("continue diagonalization with dsyvd");
  full = original;  // dsyev has overwritten the minor
  info = lapack::Dsyevd('V', 'U', m, a, R, ws->w.data(), ws->work.data(), lwork, ws->iwork.data(), liwork);
  if (info == 0) return 0;
  std::printf("also dsyevd failed in MatrixToAndersonMatrix with info value %i\n", info);
  BlokBuilderSay("ERORR!!!!!!!!!!");
  return 1;
}

int BlokDiagonaliseMinorComplex(std::vector<Complex16>& full, size_t corner, int R, int m, const char* name,
                                BlokMinorWorkspace* ws) {
  // The complex solvers work on a padded copy of a whole ld x m block, which from the corner of
  // the full array would reach past its end: the minor goes to an array of its own.
  std::vector<Complex16> minor(size_t(m) * m);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) minor[size_t(k) * m + j] = full[corner + size_t(k) * R + j];
  const std::vector<Complex16> original = minor;
  const int lwork = static_cast<int>(ws->work.size()), liwork = static_cast<int>(ws->iwork.size());
  const int lcwork = static_cast<int>(ws->cwork.size());
  int info = lapack::Zheev('V', 'U', m, minor.data(), m, ws->w.data(), ws->cwork.data(), lcwork, ws->work.data());
  if (info != 0) {
    std::printf("zheev failed in Eigensystem with info value %i\n", info);
    std::printf("While working on matrix %s\n", name);
    BlokBuilderSay("continue diagonalization with zheevd");
    minor = original;
    info = lapack::Zheevd('V', 'U', m, minor.data(), m, ws->w.data(), ws->cwork.data(), lcwork, ws->work.data(),
                          lwork, ws->iwork.data(), liwork);
    if (info != 0) {
      std::printf("also zheevd failed in Eigensystem with info value %i\n", info);
      BlokBuilderSay("ERORR!!!!!!!!!!");
      return 1;
    }
  }
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) full[corner + size_t(k) * R + j] = minor[size_t(k) * m + j];
  return 0;
}

}  // namespace

int MatrixToBlokAndersonMatrix(const MatrixType& M, MatrixType* T, BlokAndersonMatrixType* Out, unsigned n) {
  if (M.Ni != M.Nj) {
    std::puts("MatrixToAndersonMatrix called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  const unsigned R = M.Ni > 0 ? static_cast<unsigned>(M.Ni) : 0u;
  if (n == 0 || n > R) {
    std::printf("Error in MatrixToBlokAndersonMatrix: the impurity size %u must lie between 1 and the matrix order %u\n",
                n, R);
    return 1;
  }
  const bool cx = M.complex != 0;
  Out->N = (R + n - 1) / n;
  if (InitFrameBlokAndersonMatrix(Out) != 0) return 1;
  T->Ni = T->Nj = static_cast<int>(R);
  T->complex = cx ? 1 : 0;
  if (InitMatrix(T) != 0) {
    FreeFrameBlokAndersonMatrix(Out);
    return 1;
  }
  char text[256];
  std::snprintf(text, sizeof text, "Eigenvectors of Minor of %.226s", M.name);
  std::snprintf(T->name, sizeof T->name, "%s", text);
  auto fail = [&] {
    FreeBlokAndersonMatrix(Out);
    return 1;
  };

  // Workspaces sized for the whole order R.
  const size_t RR = size_t(R) * R;
  BlokMinorWorkspace ws;
  std::vector<double> A;
  std::vector<Complex16> Z;
  try {
    ws.work.assign((2 * size_t(R) + 6) * R + 1, 0.0);
    ws.iwork.assign(5 * size_t(R) + 3, 0);
    ws.w.assign(R, 0.0);
    if (cx)
      ws.cwork.assign((size_t(R) + 2) * R, Complex16{});
  } catch (const std::bad_alloc&) {
    BlokBuilderSay("Allocation of the LAPACK workspaces failed in MatrixToBlokAndersonMatrix");
    return fail();
  }
  if (!lapack::FitsInt(ws.work.size()) || !lapack::FitsInt(ws.cwork.size())) {
    BlokBuilderSay("Matrix too large for the LAPACK workspaces in MatrixToBlokAndersonMatrix");
    return fail();
  }
  const int m = static_cast<int>(R - n);
  const size_t corner = size_t(n) * R + n;  // element (n, n)
  for (unsigned i = 0; i < n; ++i) T->re[i][i] = 1.0;
  try {
    if (!cx) {
      A.assign(M.re.data(), M.re.data() + RR);
      if (m > 0) {
        if (BlokDiagonaliseMinorReal(A, corner, static_cast<int>(R), m, M.name, &ws) != 0)
          return fail();
      }
      // Eigenvector k is column k of the column-major minor: row n + k of the row-major array.
      for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j) T->re[n + k][n + j] = A[corner + size_t(k) * R + j];
    } else {
      Z.resize(RR);
      for (size_t e = 0; e < RR; ++e) Z[e] = Complex16{M.re.data()[e], M.im.data()[e]};
      for (unsigned i = 0; i < R; ++i)
        for (unsigned j = 0; j < R; ++j)
          if (i < n || j < n) Z[size_t(i) * R + j] = Complex16{i == j ? 1.0 : 0.0, 0.0};
      if (m > 0) {
        if (BlokDiagonaliseMinorComplex(Z, corner, static_cast<int>(R), m, M.name, &ws) != 0)
          return fail();
      }
      // The solver saw the minor transposed: T takes the conjugates, so its rows are eigenvectors
      // of M's minor.
      for (unsigned i = 0; i < R; ++i)
        for (unsigned j = 0; j < R; ++j) {
          T->re[i][j] = Z[size_t(i) * R + j].re;
          T->im[i][j] = -Z[size_t(i) * R + j].im;
        }
    }
  } catch (const std::bad_alloc&) {
    BlokBuilderSay("Allocation of the matrix copy failed in MatrixToBlokAndersonMatrix");
    return fail();
  }

  // Phases: the couplings of every bath state to the impurity sum to a real non-negative number.
  {
    MatrixType H;
    if (MatrixTransform(&H, M, *T) != 0) return fail();
    for (int k = 0; k < m; ++k) {
      const unsigned col = n + static_cast<unsigned>(k);
      double sr = 0.0, si = 0.0;
      for (unsigned i = 0; i < n; ++i) {
        sr += H.re[i][col];
        if (H.complex) si += H.im[i][col];
      }
      if (!cx) {
        if (sr < 0.0)
          for (unsigned j = 0; j < R; ++j) T->re[col][j] = -T->re[col][j];
        continue;
      }
      if (sr == 0.0 && si == 0.0) continue;
      const double r = std::hypot(sr, si);
      const double pr = sr / r, pi = -si / r;  // conj(s) / |s|
      for (unsigned j = 0; j < R; ++j) {
        const double xr = T->re[col][j], xi = T->im[col][j];
        T->re[col][j] = pr * xr - pi * xi;
        T->im[col][j] = pr * xi + pi * xr;
      }
    }
  }

  for (unsigned i = 0; i < Out->N; ++i) {
    const unsigned lo = n * i, hi = std::min(n * i + n - 1, R - 1);
    if (MatrixTransformPart(&Out->a[i], M, *T, lo, hi, lo, hi) != 0) {
      std::puts("Unexpected out of memory in BlokTriDiagonalize 30");
      return fail();
    }
  }
  for (unsigned i = 0; i + 1 < Out->N; ++i) {
    const unsigned lo = n * (i + 1), hi = std::min(n * (i + 1) + n - 1, R - 1);
    if (MatrixTransformPart(&Out->b[i], M, *T, 0, n - 1, lo, hi) != 0) {
      std::puts("Unexpected out of memory in BlokTriDiagonalize 31");
      return fail();
    }
  }
  return 0;
}

int MatrixToBlokTriDiagonalMatrix(const MatrixType& M, MatrixType* T, BlokTriDiagonalMatrixType* Out, unsigned n) {
  return BlokTriDiagonalize(M, T, Out, n);
}

int MatrixToBlokDoubleTriDiagonalMatrixNoOverlap(const MatrixType& M, MatrixType* T1, MatrixType* T2,
                                                 BlokDoubleTriDiagonalMatrixType* Out, unsigned n, double Ef) {
  return 1;
}
