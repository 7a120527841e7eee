// Shared helpers of the dense tridiagonalisation and Blok record tests: random Hermitian
// matrices, dense complex algebra for reference values, and captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "numeric/matrix.h"

using DenseC = std::complex<double>;
using DenseGrid = std::vector<std::vector<DenseC>>;

// The first row fixes the column count, so all rows need its length. The sizes and the complex
// flag are set before InitMatrix, because the elements are written right after it. With complex
// false, imaginary parts in g are dropped.
inline MatrixType DenseFixtureMatrix(const DenseGrid& g, bool complex) {
  MatrixType M;
  M.Ni = static_cast<int>(g.size());
  M.Nj = g.empty() ? 0 : static_cast<int>(g[0].size());
  M.complex = complex ? 1 : 0;
  InitMatrix(&M);
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) {
      M.re[i][j] = g[i][j].real();
      if (complex) M.im[i][j] = g[i][j].imag();
    }
  return M;
}

inline MatrixType DenseFixtureReal(const std::vector<std::vector<double>>& rows) {
  DenseGrid g;
  // The iterator pair widens each double to a complex number with imaginary part 0.
  for (const auto& r : rows) g.emplace_back(r.begin(), r.end());
  return DenseFixtureMatrix(g, false);
}

inline DenseGrid DenseFixtureGrid(const MatrixType& M) {
  DenseGrid g(M.Ni, std::vector<DenseC>(M.Nj));
  // The reverse of DenseFixtureMatrix. The imaginary part is read only when the matrix is flagged
  // complex and counts as 0 otherwise.
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) g[i][j] = DenseC(M.re[i][j], M.complex ? M.im[i][j] : 0.0);
  return g;
}

// A random Hermitian (real symmetric when !complex) R x R matrix, entries in [-1, 1].
inline MatrixType DenseFixtureHermitian(int R, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DenseGrid g(R, std::vector<DenseC>(R));
  for (int i = 0; i < R; ++i) {
    // A Hermitian matrix has a real diagonal. Only entries right of it are drawn; each is mirrored
    // below as its conjugate, which for a real matrix is the same value.
    g[i][i] = u(gen);
    for (int j = i + 1; j < R; ++j) {
      g[i][j] = DenseC(u(gen), complex ? u(gen) : 0.0);
      g[j][i] = std::conj(g[i][j]);
    }
  }
  return DenseFixtureMatrix(g, complex);
}

inline DenseGrid DenseFixtureMul(const DenseGrid& A, const DenseGrid& B) {
  // The result starts at zero, and its width comes from B's first row, so B must have at least one
  // row.
  DenseGrid C(A.size(), std::vector<DenseC>(B[0].size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t k = 0; k < B.size(); ++k)
      for (size_t j = 0; j < B[0].size(); ++j) C[i][j] += A[i][k] * B[k][j];
  return C;
}

inline DenseGrid DenseFixtureAdjoint(const DenseGrid& A) {
  DenseGrid C(A[0].size(), std::vector<DenseC>(A.size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[0].size(); ++j) C[j][i] = std::conj(A[i][j]);
  return C;
}

// Inverse by Gauss-Jordan elimination with partial pivoting (reference values only).
inline DenseGrid DenseFixtureInverse(DenseGrid A) {
  const size_t n = A.size();
  DenseGrid I(n, std::vector<DenseC>(n));
  for (size_t i = 0; i < n; ++i) I[i][i] = 1.0;
  for (size_t c = 0; c < n; ++c) {
    // The row with the largest entry in column c becomes the pivot row, which limits rounding. The
    // matrix must be invertible, as the pivot is divided by.
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::abs(A[r][c]) > std::abs(A[p][c])) p = r;
    std::swap(A[p], A[c]);
    std::swap(I[p], I[c]);
    // Taken before the loop because A[c][c] itself is scaled to 1 there.
    const DenseC inv = 1.0 / A[c][c];
    for (size_t j = 0; j < n; ++j) {
      A[c][j] *= inv;
      I[c][j] *= inv;
    }
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // A copy is needed: the loop sets A[r][c] to zero at j = c while later columns still use the
      // factor.
      const DenseC f = A[r][c];
      if (f == 0.0) continue;
      for (size_t j = 0; j < n; ++j) {
        A[r][j] -= f * A[c][j];
        I[r][j] -= f * I[c][j];
      }
    }
  }
  return I;
}

// (z - M)^-1 of a dense matrix.
inline DenseGrid DenseFixtureResolvent(const DenseGrid& M, DenseC z) {
  DenseGrid A = M;
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A.size(); ++j) A[i][j] = (i == j ? z : 0.0) - M[i][j];
  return DenseFixtureInverse(A);
}

template <class F>
std::string DenseFixtureCapture(F&& f) {
  // Text still buffered from earlier output is pushed out first so that it does not land in the
  // capture; the flush after f() brings its last characters in.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
