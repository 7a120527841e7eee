// Small helpers shared by the block-chain sources: complex views of the blocks of chains, stars
// and pole lists, and B x B complex arithmetic without allocation.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/block/block_green_records.h"
#include "host/complex16.h"

namespace blockchain {

using Cx = Complex16;
inline Cx Conj(Cx z) { return {z.re, -z.im}; }
inline Cx Neg(Cx z) { return {-z.re, -z.im}; }
inline double Abs2(Cx z) { return z.re * z.re + z.im * z.im; }

inline void Line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// Block k of an array of B x B blocks of one kind, as complex numbers.
inline void CopyBlock(const double* re, const Cx* cx, bool complex, size_t k, size_t bb, Cx* out) {
  if (complex)
    std::memcpy(static_cast<void*>(out), cx + k * bb, bb * sizeof(Cx));
  else
    for (size_t e = 0; e < bb; ++e) out[e] = {re[k * bb + e], 0.0};
}
inline void ChainA(const BlockTriDiagonalMatrixType& c, size_t k, Cx* out) {
  size_t bb = size_t(c.BlockSize) * c.BlockSize;
  CopyBlock(c.ARe.data(), c.A.data(), c.QComplex != 0, k, bb, out);
}
inline void ChainB(const BlockTriDiagonalMatrixType& c, size_t k, Cx* out) {
  size_t bb = size_t(c.BlockSize) * c.BlockSize;
  CopyBlock(c.BRe.data(), c.B.data(), c.QComplex != 0, k, bb, out);
}
inline void StarA(const BlockAndersonMatrixType& s, size_t k, Cx* out) {
  size_t bb = size_t(s.BlockSize) * s.BlockSize;
  CopyBlock(s.A.data(), s.ComplexA(), s.QComplex != 0, k, bb, out);
}
inline void StarB(const BlockAndersonMatrixType& s, size_t k, Cx* out) {
  size_t bb = size_t(s.BlockSize) * s.BlockSize;
  CopyBlock(s.B.data(), s.ComplexB(), s.QComplex != 0, k, bb, out);
}

// C = op(X) op(Y) for B x B row-major blocks; op 'N', 'C' (conjugate transpose), 'T', '*'.
inline Cx Op(const Cx* X, int B, char op, int i, int j) {
  switch (op) {
    case 'C': return Conj(X[j * B + i]);
    case 'T': return X[j * B + i];
    case '*': return Conj(X[i * B + j]);
    default: return X[i * B + j];
  }
}
inline void Mul(const Cx* X, char opX, const Cx* Y, char opY, int B, Cx* C) {
  for (int i = 0; i < B; ++i)
    for (int j = 0; j < B; ++j) {
      Cx s{0.0, 0.0};
      for (int k = 0; k < B; ++k) s += Op(X, B, opX, i, k) * Op(Y, B, opY, k, j);
      C[i * B + j] = s;
    }
}

// In-place inverse of a B x B complex block by Gauss-Jordan elimination with partial pivoting.
// Returns 0, or the (1-based) column of a zero pivot, after which M holds the partial result.
// perm needs B ints (the pivot rows).
inline int Invert(Cx* M, int B, int* perm) {
  for (int c = 0; c < B; ++c) {
    int p = c;
    double best = Abs2(M[c * B + c]);
    for (int r = c + 1; r < B; ++r)
      if (Abs2(M[r * B + c]) > best) best = Abs2(M[r * B + c]), p = r;
    if (!(best > 0.0)) return c + 1;
    if (p != c) {
      for (int k = 0; k < B; ++k) std::swap(M[c * B + k], M[p * B + k]);
    }
    perm[c] = p;
    Cx inv = 1.0 / M[c * B + c];
    M[c * B + c] = {1.0, 0.0};
    for (int k = 0; k < B; ++k) M[c * B + k] = M[c * B + k] * inv;
    for (int r = 0; r < B; ++r) {
      if (r == c) continue;
      Cx f = M[r * B + c];
      if (f.re == 0.0 && f.im == 0.0) continue;
      M[r * B + c] = {0.0, 0.0};
      for (int k = 0; k < B; ++k) M[r * B + k] -= f * M[c * B + k];
    }
  }
  // Undo the row exchanges as column exchanges of the inverse.
  for (int c = B - 1; c >= 0; --c)
    if (perm[c] != c)
      for (int r = 0; r < B; ++r) std::swap(M[r * B + c], M[r * B + perm[c]]);
  return 0;
}

}  // namespace blockchain
