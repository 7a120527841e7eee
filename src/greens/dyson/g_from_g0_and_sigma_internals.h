// Block access shared by the routes of G from G0 and Sigma: B x B blocks of the arrays of block
// stars, chains and pole lists as dense matrices, with real blocks promoted where the target is
// complex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"

namespace gsigma {

// Block i of an array of consecutive B x B blocks (complex: two doubles per element), as a matrix
// that is complex when the array is or `complex` asks for it.
inline CompactMatrixType GetBlock(const double* array, size_t i, uint32_t B, bool arrayComplex, bool complex) {
  CompactMatrixType M;
  M.Ni = M.Nj = B;
  M.QComplex = (arrayComplex || complex) ? 1 : 0;
  const size_t bb = size_t(B) * B;
  if (arrayComplex) {
    M.data.assign(array + 2 * i * bb, array + 2 * (i + 1) * bb);
  } else if (complex) {
    M.data.assign(2 * bb, 0.0);
    for (size_t k = 0; k < bb; ++k) M.data[2 * k] = array[i * bb + k];
  } else {
    M.data.assign(array + i * bb, array + (i + 1) * bb);
  }
  return M;
}

// Writes M (real or complex, B x B) into block i of the array; a real M fills the real parts of
// a complex array, a complex M gives only its real parts to a real array.
inline void SetBlock(double* array, size_t i, uint32_t B, bool arrayComplex, const CompactMatrixType& M) {
  const size_t bb = size_t(B) * B;
  const bool mc = M.QComplex != 0;
  for (size_t k = 0; k < bb; ++k) {
    const double re = mc ? M.data[2 * k] : M.data[k];
    if (arrayComplex) {
      array[2 * (i * bb + k)] = re;
      array[2 * (i * bb + k) + 1] = mc ? M.data[2 * k + 1] : 0.0;
    } else {
      array[i * bb + k] = re;
    }
  }
}

// Sets block i to e times the identity.
inline void SetDiagonalBlock(double* array, size_t i, uint32_t B, bool arrayComplex, double e) {
  const size_t bb = size_t(B) * B, w = arrayComplex ? 2 : 1;
  std::fill(array + i * bb * w, array + (i + 1) * bb * w, 0.0);
  for (uint32_t d = 0; d < B; ++d) array[(i * bb + size_t(d) * B + d) * w] = e;
}

// The element arrays of a block chain.
inline const double* ChainA(const BlockTriDiagonalMatrixType& c) {
  return c.QComplex ? reinterpret_cast<const double*>(c.A.data()) : c.ARe.data();
}
inline const double* ChainB(const BlockTriDiagonalMatrixType& c) {
  return c.QComplex ? reinterpret_cast<const double*>(c.B.data()) : c.BRe.data();
}

// Copies the B x B matrix M into the dense matrix D at rows r0, columns c0 (D's kind; M real or
// complex). With `adjoint` the conjugate transpose of M is written.
inline void PutIntoDense(CompactMatrixType* D, size_t r0, size_t c0, const CompactMatrixType& M, bool adjoint,
                         bool add = false) {
  const bool mc = M.QComplex != 0;
  for (uint32_t i = 0; i < M.Ni; ++i)
    for (uint32_t j = 0; j < M.Nj; ++j) {
      const size_t k = adjoint ? size_t(j) * M.Nj + i : size_t(i) * M.Nj + j;
      double re = mc ? M.data[2 * k] : M.data[k];
      double im = mc ? M.data[2 * k + 1] : 0.0;
      if (adjoint) im = -im;
      if (D->QComplex) {
        Complex16& x = D->C(r0 + i, c0 + j);
        if (add) {
          x.re += re;
          x.im += im;
        } else {
          x = {re, im};
        }
      } else {
        double& x = D->Re(r0 + i, c0 + j);
        x = add ? x + re : re;
      }
    }
}

// The B x B block of D at rows r0, columns c0.
inline CompactMatrixType TakeFromDense(const CompactMatrixType& D, size_t r0, size_t c0, uint32_t B) {
  CompactMatrixType M;
  M.Ni = M.Nj = B;
  M.QComplex = D.QComplex;
  const size_t w = D.QComplex ? 2 : 1;
  M.data.resize(size_t(B) * B * w);
  for (uint32_t i = 0; i < B; ++i)
    for (uint32_t j = 0; j < B; ++j)
      for (size_t p = 0; p < w; ++p)
        M.data[(size_t(i) * B + j) * w + p] = D.data[((r0 + i) * D.Nj + c0 + j) * w + p];
  return M;
}

// The real B x n projector [identity | 0].
inline CompactMatrixType LeadingProjector(uint32_t B, uint32_t n) {
  CompactMatrixType T;
  T.Ni = B;
  T.Nj = n;
  T.data.assign(size_t(B) * n, 0.0);
  for (uint32_t i = 0; i < B && i < n; ++i) T.data[size_t(i) * n + i] = 1.0;
  return T;
}

}  // namespace gsigma
