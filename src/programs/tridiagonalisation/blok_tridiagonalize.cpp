// Dense block tridiagonalisation into Blok chains: SVD of the coupling, rotation of the rest,
// deflation, eigenbases of the new block and of the rest, Gram-Schmidt after every step.
#include "programs/tridiagonalisation/blok_tridiagonalize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "manybody/ortho/dense_orthonormalize.h"
#include "numeric/lapack_wrappers.h"

namespace {

// A singular value below this times the matching diagonal element counts as no coupling.
constexpr double kBlokDeflation = 2.220446049250313e-14;

// LAPACK workspaces sized once for the full order R and reused by every call.
struct BlokWorkspace {
  std::vector<double> s, w, d, work;
  std::vector<int> iwork;
  std::vector<Complex16> cwork;
  std::vector<double> vt;           // real V^T of the SVD
  std::vector<Complex16> cvt;       // complex V^H
  std::vector<double> buffer;       // real projected block handed to the eigen-solver
  std::vector<Complex16> cbuffer;   // interleaved copy handed to the complex routines
  std::vector<double> rowsRe, rowsIm;  // new rows of T before they replace the old ones
};

bool BlokAllocateWorkspace(BlokWorkspace* ws, size_t R, bool cx) {
  try {
    ws->s.assign(R, 0.0);
    ws->w.assign(R, 0.0);
    ws->d.assign(R, 0.0);
    ws->work.assign(2 * R * R + 6 * R + 1, 0.0);
    ws->iwork.assign(5 * R + 3, 0);
    if (cx) ws->cwork.assign(R * R + 2 * R + 1, Complex16{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return lapack::FitsInt(ws->work.size()) && lapack::FitsInt(R * R + 2 * R + 1);
}

// Resizes a scratch vector; false when memory runs out.
template <class V>
bool BlokResize(V& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void BlokSay(const char* line, bool flush) {
  std::puts(line);
  if (flush) std::fflush(stdout);
}

// Replaces rows first .. first+m-1 of T by the combinations new row i = sum_j C(i, j) old row
// first+j, where C(i, j) = coef[i*ci + j*cj] (conjugated when conj is set, complex path).
void BlokRotateRows(MatrixType* T, BlokWorkspace* ws, unsigned first, unsigned m, const double* coef,
                    const Complex16* ccoef, size_t ci, size_t cj, bool conj) {
  const size_t R = static_cast<size_t>(T->Nj);
  const bool cx = T->complex != 0;
  ws->rowsRe.assign(size_t(m) * R, 0.0);
  if (cx) ws->rowsIm.assign(size_t(m) * R, 0.0);
  for (unsigned i = 0; i < m; ++i) {
    double* nr = ws->rowsRe.data() + size_t(i) * R;
    double* ni = cx ? ws->rowsIm.data() + size_t(i) * R : nullptr;
    for (unsigned j = 0; j < m; ++j) {
      const size_t at = i * ci + j * cj;
      const double* orr = T->re[first + j];
      if (!cx) {
        const double c = coef[at];
        if (c == 0.0) continue;
        for (size_t l = 0; l < R; ++l) nr[l] += c * orr[l];
      } else {
        const double cr = ccoef[at].re, cim = conj ? -ccoef[at].im : ccoef[at].im;
        const double* oi = T->im[first + j];
        for (size_t l = 0; l < R; ++l) {
          nr[l] += cr * orr[l] - cim * oi[l];
          ni[l] += cr * oi[l] + cim * orr[l];
        }
      }
    }
  }
  for (unsigned i = 0; i < m; ++i) {
    std::copy_n(ws->rowsRe.data() + size_t(i) * R, R, T->re[first + i]);
    if (cx) std::copy_n(ws->rowsIm.data() + size_t(i) * R, R, T->im[first + i]);
  }
}

// Brings rows first .. first+m-1 of T to the eigenbasis of M projected onto them. 0, or 1 after
// the messages (projection, allocation, both eigen-solvers failed).
int BlokEigenbasis(const MatrixType& M, MatrixType* T, BlokWorkspace* ws, unsigned first, unsigned m) {
  const bool cx = M.complex != 0;
  MatrixType P;
  if (MatrixTransformPart(&P, M, *T, first, first + m - 1, first, first + m - 1) != 0) return 1;
  const size_t mm = size_t(m) * m;
  const int nm = static_cast<int>(m);
  const int lwork = static_cast<int>(ws->work.size()), liwork = static_cast<int>(ws->iwork.size());
  if (!cx) {
    if (!BlokResize(ws->buffer, mm)) {
      BlokSay("Allocation of the eigenvector block failed in BlokTriDiagonalize", true);
      return 1;
    }
    std::copy_n(P.re.data(), mm, ws->buffer.data());
    int info = lapack::Dsyev('V', 'U', nm, ws->buffer.data(), nm, ws->w.data(), ws->work.data(), lwork);
    if (info != 0) {
      std::printf("dsyv failed in BlokTriDiagonalize with info value %i\n", info);
      std::printf("While working on matrix %s\n", M.name);
      BlokSay("continue diagonalization with dsyvd", true);
      // dsyev has overwritten the block: start again from the projection.
      std::copy_n(P.re.data(), mm, ws->buffer.data());
      info = lapack::Dsyevd('V', 'U', nm, ws->buffer.data(), nm, ws->w.data(), ws->work.data(), lwork,
                            ws->iwork.data(), liwork);
      if (info != 0) {
        std::printf("also dsyvd failed in BlokTriDiagonalize with info value %i\n", info);
        BlokSay("ERORR!!!!!!!!!!", true);
        return 1;
      }
    }
    // Eigenvector i is column i of the column-major result: C(i, j) = buffer[i*m + j].
    BlokRotateRows(T, ws, first, m, ws->buffer.data(), nullptr, m, 1, false);
    return 0;
  }
  if (!BlokResize(ws->cbuffer, mm)) {
    BlokSay("Allocation of THTC failed in BlokTriDiagonalize C 40", true);
    return 1;
  }
  auto fill = [&] {
    for (size_t e = 0; e < mm; ++e) ws->cbuffer[e] = Complex16{P.re.data()[e], P.im.data()[e]};
  };
  fill();
  const int lcwork = static_cast<int>(ws->cwork.size());
  int info = lapack::Zheev('V', 'U', nm, ws->cbuffer.data(), nm, ws->w.data(), ws->cwork.data(), lcwork,
                           ws->work.data());
  if (info != 0) {
    std::printf("zheev failed in BlokTriDiagonalize with info value %i\n", info);
    std::printf("While working on matrix %s\n", M.name);
    BlokSay("continue diagonalization with zheevd", true);
    fill();
    info = lapack::Zheevd('V', 'U', nm, ws->cbuffer.data(), nm, ws->w.data(), ws->cwork.data(), lcwork,
                          ws->work.data(), lwork, ws->iwork.data(), liwork);
    if (info != 0) {
      std::printf("also zheevd failed in BlokTriDiagonalize with info value %i\n", info);
      BlokSay("ERORR!!!!!!!!!!", true);
      return 1;
    }
  }
  // The solver saw the block transposed (its complex conjugate): the coefficients are the
  // conjugates of the returned vectors.
  BlokRotateRows(T, ws, first, m, nullptr, ws->cbuffer.data(), m, 1, true);
  return 0;
}

// One reduction step at k with block size c (k + c < R). 0, or 1 after the messages.
int BlokStep(const MatrixType& M, MatrixType* T, BlokWorkspace* ws, unsigned R, unsigned& k, unsigned& c) {
  const bool cx = M.complex != 0;
  // Current block: its diagonal (the previous step left it diagonal).
  {
    MatrixType A;
    if (MatrixTransformPart(&A, M, *T, k - c, k - 1, k - c, k - 1) != 0) {
      if (cx) BlokSay("MatrixTransformPart failed in BlokTriDiagonalize C 10", true);
      return 1;
    }
    for (unsigned i = 0; i < c; ++i) ws->d[i] = A.re[i][i];
  }
  // Coupling of the rest to the current block and its SVD, with the (R-k) x c matrix read by
  // LAPACK as its transpose, c x (R-k).
  const unsigned rest = R - k;
  {
    MatrixType C;
    if (MatrixTransformPart(&C, M, *T, k, R - 1, k - c, k - 1) != 0) {
      if (cx) BlokSay("MatrixTransformPart failed in BlokTriDiagonalize C 11", true);
      return 1;
    }
    const size_t vtCount = size_t(rest) * rest;
    const int m = static_cast<int>(c), n = static_cast<int>(rest);
    const int lwork = static_cast<int>(ws->work.size());
    int info = 0;
    if (!cx) {
      if (!BlokResize(ws->vt, vtCount)) return 1;
      double dummyU = 0.0;
      info = lapack::Dgesvd('N', 'A', m, n, C.re.data(), m, ws->s.data(), &dummyU, 1, ws->vt.data(), n,
                            ws->work.data(), lwork);
      if (info != 0) {
        BlokSay("Possible error in dgesvd in BlokTriDiagonalize", false);
        std::printf("info is %i", info);
      }
      BlokRotateRows(T, ws, k, rest, ws->vt.data(), nullptr, 1, rest, false);
    } else {
      if (!BlokResize(ws->cvt, vtCount)) {
        BlokSay("Allocation of UC failed in BlokTriDiagonalize C 20", true);
        return 1;
      }
      const size_t count = size_t(rest) * c;
      if (!BlokResize(ws->cbuffer, count)) {
        BlokSay("Allocation of THTC failed in BlokTriDiagonalize C 21", true);
        return 1;
      }
      for (size_t e = 0; e < count; ++e) ws->cbuffer[e] = Complex16{C.re.data()[e], C.im.data()[e]};
      Complex16 dummyU{};
      info = lapack::Zgesvd('N', 'A', m, n, ws->cbuffer.data(), m, ws->s.data(), &dummyU, 1, ws->cvt.data(), n,
                            ws->cwork.data(), static_cast<int>(ws->cwork.size()), ws->work.data());
      if (info != 0) {
        BlokSay("Possible error in dgesvd in BlokTriDiagonalize", false);
        std::printf("info is %i", info);
        std::fflush(stdout);
      }
      // VT(i, j) is element i + j*(R-k) of the column-major result.
      BlokRotateRows(T, ws, k, rest, nullptr, ws->cvt.data(), 1, rest, false);
    }
  }
  // Deflation: couplings negligible against the block's energies drop the last block states.
  const double* s = ws->s.data();
  const double* d = ws->d.data();
  while (c > 1 && kBlokDeflation * std::fabs(d[c - 1]) > s[c - 1]) --c;
  if (kBlokDeflation * std::fabs(d[c - 1]) > s[c - 1]) {
    k = R + 1;  // nothing couples any more: the reduction is complete
  } else {
    if (BlokEigenbasis(M, T, ws, k + c, R - k - c) != 0) return 1;
    if (BlokEigenbasis(M, T, ws, k, c) != 0) return 1;
  }
  MatrixOrthonormalize(*T);
  k += c;
  return 0;
}

}  // namespace

int BlokTriDiagonalize(const MatrixType& M, MatrixType* T, BlokTriDiagonalMatrixType* Out, unsigned n) {
  if (M.Ni != M.Nj) {
    std::puts("BlokTriDiagonalize called with non-square matrix");
    std::puts("ERORR!!!!!!");
    return 1;
  }
  if (n == 0) {
    std::puts("Error in BlokTriDiagonalize: the block size must be at least 1");
    return 1;
  }
  const unsigned R = M.Ni > 0 ? static_cast<unsigned>(M.Ni) : 0u;
  if (R == 0) {
    std::puts("Error in BlokTriDiagonalize: the matrix has no elements");
    return 1;
  }
  const bool cx = M.complex != 0;
  T->Ni = T->Nj = static_cast<int>(R);
  T->complex = cx ? 1 : 0;
  if (InitIdentityMatrix(T) != 0) return 1;
  char text[256];
  std::snprintf(text, sizeof text, "BlokTridiagonalizer of %.228s", M.name);
  std::snprintf(T->name, sizeof T->name, "%s", text);
  Out->N = static_cast<uint32_t>((uint64_t(R) + n - 1) / n);
  if (InitFrameBlokTriDiagonalMatrix(Out) != 0) {
    FreeMatrix(T);
    return 1;
  }
  auto fail = [&] {
    FreeMatrix(T);
    FreeBlokTriDiagonalMatrix(Out);
    return 1;
  };
  BlokWorkspace ws;
  if (!BlokAllocateWorkspace(&ws, R, cx)) {
    std::puts("Allocation of the LAPACK workspaces failed in BlokTriDiagonalize");
    std::fflush(stdout);
    return fail();
  }
  unsigned c = n, k = n;
  while (k < R && c < R - k) {
    if (BlokStep(M, T, &ws, R, k, c) != 0) return fail();
  }
  // Read-off with the nominal block size.
  const unsigned N = Out->N;
  for (unsigned i = 0; i < N; ++i) {
    const unsigned lo = i * n, hi = std::min((i + 1) * n - 1, R - 1);
    if (MatrixTransformPart(&Out->a[i], M, *T, lo, hi, lo, hi) != 0) {
      std::puts(cx ? "Unexpected out of memory in BlokTriDiagonalize 30" : "Unexpected out of memory in BlokTriDiagonalize");
      return fail();
    }
  }
  for (unsigned i = 0; i + 1 < N; ++i) {
    const unsigned lo = i * n, hi = (i + 1) * n - 1;
    const unsigned clo = (i + 1) * n, chi = std::min((i + 2) * n - 1, R - 1);
    if (MatrixTransformPart(&Out->b[i], M, *T, lo, hi, clo, chi) != 0) {
      std::puts(cx ? "Unexpected out of memory in BlokTriDiagonalize 31" : "Unexpected out of memory in BlokTriDiagonalize");
      return fail();
    }
  }
  return 0;
}
