// Dense references for the two-chain, dense-reduction and chain-algebra tests: element (0,0) of
// the resolvent of a small real or complex matrix by Gaussian elimination, the dense forms of
// the two-chain record and of stars, and a spectrum grid.
#pragma once

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "greens/chains/green_records.h"
#include "greens/chains/two_chain_operations.h"
#include "host/complex16.h"
#include "numeric/spectrum_record.h"

// [(z - H)^-1](0,0) for the n x n row-major matrix H (complex elements).
inline Complex16 ResolventCorner(const std::vector<Complex16>& H, size_t n, Complex16 z) {
  std::vector<Complex16> A(n * n), x(n, Complex16{0.0, 0.0});
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) A[i * n + j] = (i == j ? z : Complex16{0.0, 0.0}) - H[i * n + j];
  x[0] = Complex16{1.0, 0.0};
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (Cabs(A[r * n + c]) > Cabs(A[p * n + c])) p = r;
    for (size_t j = 0; j < n; ++j) std::swap(A[c * n + j], A[p * n + j]);
    std::swap(x[c], x[p]);
    for (size_t r = c + 1; r < n; ++r) {
      const Complex16 f = A[r * n + c] / A[c * n + c];
      for (size_t j = c; j < n; ++j) A[r * n + j] = A[r * n + j] - f * A[c * n + j];
      x[r] = x[r] - f * x[c];
    }
  }
  for (size_t c = n; c-- > 0;) {
    Complex16 s = x[c];
    for (size_t j = c + 1; j < n; ++j) s = s - A[c * n + j] * x[j];
    x[c] = s / A[c * n + c];
  }
  return x[0];
}

inline std::vector<Complex16> RealToComplex(const std::vector<double>& H) {
  std::vector<Complex16> C(H.size());
  for (size_t i = 0; i < H.size(); ++i) C[i] = Complex16{H[i], 0.0};
  return C;
}

// The dense form of a two-chain record, column by column from its matrix-vector product.
inline std::vector<double> TwoChainDenseForm(const DoubleTriDiagonalMatrixType& D) {
  const size_t n = 1 + D.val.N + D.con.N;
  std::vector<double> M(n * n), e(n), y(n);
  for (size_t j = 0; j < n; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    RealDoubleTriDiagonalMatrixVector(D, e.data(), y.data());
    for (size_t i = 0; i < n; ++i) M[i * n + j] = y[i];
  }
  return M;
}

inline Complex16 TwoChainGreensFunction(const DoubleTriDiagonalMatrixType& D, Complex16 z) {
  const size_t n = 1 + D.val.N + D.con.N;
  return D.a0 + (D.b0 * D.b0) * ResolventCorner(RealToComplex(TwoChainDenseForm(D)), n, z);
}

inline std::vector<double> StarDenseForm(const AndersonMatrixType& S) {
  const size_t n = S.N;
  std::vector<double> M(n * n, 0.0);
  if (n > 0) M[0] = S.a[1];
  for (size_t i = 1; i < n; ++i) {
    M[i * n + i] = S.a[i + 1];
    M[i] = M[i * n] = S.b[i];
  }
  return M;
}

inline Complex16 StarGreensFunction(const AndersonMatrixType& S, Complex16 z) {
  if (S.N == 0) return Complex16{S.a[0], 0.0};
  return S.a[0] + (S.b[0] * S.b[0]) * ResolventCorner(RealToComplex(StarDenseForm(S)), S.N, z);
}

inline Complex16 ChainGreensFunction(const TriDiagonalMatrixType& C, Complex16 z) {
  const size_t n = C.N;
  if (n == 0) return Complex16{C.a[0], 0.0};
  std::vector<double> M(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) M[i * n + i] = C.a[i + 1];
  for (size_t i = 1; i < n; ++i) M[(i - 1) * n + i] = M[i * n + i - 1] = C.b[i];
  return C.a[0] + (C.b[0] * C.b[0]) * ResolventCorner(RealToComplex(M), n, z);
}

// A spectrum grid with zero points.
inline SpectraType TwoChainTestGrid(double Emin, double Emax, int NE, double Gamma) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.Emax = Emax;
  t.dE = (Emax - Emin) / NE;
  t.Gamma = Gamma;
  SpectraType S;
  SpectrumAllocate(t, &S);
  return S;
}

// A fixed pseudo-random sequence in [-1, 1) for test matrices.
struct TwoChainTestRandom {
  unsigned long long state;
  explicit TwoChainTestRandom(unsigned long long seed) : state(seed) {}
  double Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double((state >> 11) & ((1ULL << 53) - 1)) / double(1ULL << 52) - 1.0;
  }
};
