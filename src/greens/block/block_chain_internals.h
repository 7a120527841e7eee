// Small helpers shared by the block-chain sources: complex views of the blocks of chains, stars
// and pole lists, and B x B complex arithmetic without allocation.
#pragma once

#include <algorithm>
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

// The level of a chain's continued fraction to start from: the one before its first coupling
// block that is exactly zero, or N. Behind such a block the fraction gives exactly +0 (each element
// of B X B^+ is +0 plus products that are zeros, for any finite X), the zeros it starts from, so
// the values are the same to the bit without the levels behind it (an exhausted block Lanczos
// leaves all of its NTri levels, the later ones empty).
inline size_t FractionTop(const BlockTriDiagonalMatrixType& c) {
  const size_t bb = size_t(c.BlockSize) * c.BlockSize;
  std::vector<Cx> blk(bb);
  for (size_t l = 0; l < c.N; ++l) {
    ChainB(c, l, blk.data());
    bool zero = true;
    for (size_t e = 0; e < bb && zero; ++e) zero = blk[e].re == 0.0 && blk[e].im == 0.0;
    if (zero) return l;
  }
  return c.N;
}

// Inverts the matrix M of a level in place, as Invert. A level that a deflation left with `kept` < B
// directions holds zero rows and columns past them, whose diagonal is z alone: on the real axis at
// z = 0 they made the level singular, and the value failed where it is finite. Where the whole
// matrix is singular and its part past `kept` is that padding, only the leading kept x kept block
// is inverted and the padding's elements are 0 (its couplings are 0, so it adds nothing).
inline int InvertLevel(Cx* M, int B, int kept, int* perm, std::vector<Cx>& copy) {
  if (kept >= B) return Invert(M, B, perm);
  copy.assign(M, M + size_t(B) * B);
  const int info = Invert(M, B, perm);
  if (info == 0) return 0;
  for (int r = 0; r < B; ++r)
    for (int c = 0; c < B; ++c)
      if ((r >= kept || c >= kept) && r != c && (copy[size_t(r) * B + c].re != 0.0 || copy[size_t(r) * B + c].im != 0.0))
        return info;
  std::vector<Cx> lead(size_t(kept) * kept);
  for (int r = 0; r < kept; ++r)
    for (int c = 0; c < kept; ++c) lead[size_t(r) * kept + c] = copy[size_t(r) * B + c];
  const int leadInfo = kept > 0 ? Invert(lead.data(), kept, perm) : 0;
  if (leadInfo != 0) {
    std::copy(copy.begin(), copy.end(), M);
    return Invert(M, B, perm);
  }
  std::fill(M, M + size_t(B) * B, Cx{0.0, 0.0});
  for (int r = 0; r < kept; ++r)
    for (int c = 0; c < kept; ++c) M[size_t(r) * B + c] = lead[size_t(r) * kept + c];
  return 0;
}

// The number of directions level k of a chain holds (B where the chain keeps no sizes).
inline int KeptAt(const BlockTriDiagonalMatrixType& c, size_t k) {
  if (c.BlockSizes.size() <= k) return int(c.BlockSize);
  return int(std::min(c.BlockSizes[k], c.BlockSize));
}

}  // namespace blockchain
