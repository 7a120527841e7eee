// Small helpers for the dense-matrix tests: random and literal matrices, naive products.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "numeric/compact_matrix.h"

namespace testmat {

// InitCompactMatrix gets nothing but the matrix, so the shape and the complex flag must be set
// before the call.
inline CompactMatrixType Make(uint32_t Ni, uint32_t Nj, bool complex) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = complex ? 1 : 0;
  InitCompactMatrix(&M);
  return M;
}

// Fills the flat array of doubles, so a complex matrix gets independent real and imaginary parts.
// The generator is passed by reference and moves on, so results depend on the order of calls.
inline CompactMatrixType Random(uint32_t Ni, uint32_t Nj, bool complex, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CompactMatrixType M = Make(Ni, Nj, complex);
  for (double& v : M.data) v = u(rng);
  return M;
}

// Random Hermitian (real symmetric when !complex) N x N matrix.
inline CompactMatrixType RandomHermitian(uint32_t N, bool complex, std::mt19937_64& rng) {
  // The lower triangle is kept and mirrored onto the upper one.
  CompactMatrixType M = Random(N, N, complex, rng);
  for (uint32_t i = 0; i < N; i++)
    for (uint32_t j = 0; j < i; j++) {
      if (complex) {
        M.C(j, i) = Conjugate(M.C(i, j));
      } else {
        M.Re(j, i) = M.Re(i, j);
      }
    }
  // The mirror loop skips the diagonal, which must be real in a Hermitian matrix.
  if (complex)
    for (uint32_t i = 0; i < N; i++) M.C(i, i).im = 0.0;
  return M;
}

// Storage is row by row. Real matrices yield a zero imaginary part, so callers can mix both kinds.
inline Complex16 At(const CompactMatrixType& M, size_t i, size_t j) {
  if (M.QComplex) return M.ComplexData()[i * M.Nj + j];
  return Complex16{M.RealData()[i * M.Nj + j], 0.0};
}

// Element (i, j) of op(M).
inline Complex16 OpAt(char op, const CompactMatrixType& M, size_t i, size_t j) {
  // '*' conjugates without transposing; any letter not listed means conjugate transpose. For the
  // transposed forms i runs over the columns of M.
  switch (op) {
    case 'N': return At(M, i, j);
    case '*': return Conjugate(At(M, i, j));
    case 'T': return At(M, j, i);
    default: return Conjugate(At(M, j, i));
  }
}

inline double MaxDiff(const CompactMatrixType& A, const CompactMatrixType& B) {
  // An infinite difference fails every finite tolerance and avoids reading outside the smaller
  // matrix.
  if (A.Ni != B.Ni || A.Nj != B.Nj) return INFINITY;
  double m = 0.0;
  for (size_t i = 0; i < A.Ni; i++)
    for (size_t j = 0; j < A.Nj; j++) {
      Complex16 d = At(A, i, j) - At(B, i, j);
      m = std::fmax(m, Cabs(d));
    }
  return m;
}

inline CompactMatrixType Identity(uint32_t N, bool complex) {
  // Only the diagonal is written below; the zeros elsewhere come from Make.
  CompactMatrixType I = Make(N, N, complex);
  for (uint32_t i = 0; i < N; i++) {
    if (complex)
      I.C(i, i) = {1.0, 0.0};
    else
      I.Re(i, i) = 1.0;
  }
  return I;
}

}  // namespace testmat
