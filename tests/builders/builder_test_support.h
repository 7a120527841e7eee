// Fixtures for the builder tests: owned operators, the dense matrix of an operator on all
// determinants of a fixed particle number (every term applied exactly with the ladder kernel), its
// spectrum, and term-by-term comparison of operators.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

namespace buildertest {

// An operator record released at the end of the scope.
struct Owned {
  OperatorType O{};
  Owned() = default;
  ~Owned() {
    if (O.l != nullptr) FreeOperator(&O);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  OperatorType* operator->() { return &O; }
};

using Det = std::vector<uint8_t>;

// Every determinant of NF fermion modes holding n particles.
inline std::vector<Det> Determinants(unsigned NF, unsigned n) {
  std::vector<Det> out;
  const unsigned bytes = (NF + 7) / 8;
  for (uint64_t mask = 0; mask < (uint64_t(1) << NF); ++mask) {
    if (unsigned(__builtin_popcountll(mask)) != n) continue;
    Det d(bytes, 0);
    for (unsigned k = 0; k < NF; ++k)
      if (mask >> k & 1) d[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
    out.push_back(d);
  }
  return out;
}

// <b| O |a> for all determinants a, b of the sector, as a complex row-major matrix.
inline std::vector<Complex16> SectorMatrix(const OperatorType& O, const std::vector<Det>& basis) {
  std::map<Det, size_t> index;
  for (size_t i = 0; i < basis.size(); ++i) index[basis[i]] = i;
  const size_t n = basis.size();
  std::vector<Complex16> M(n * n, Complex16{0.0, 0.0});
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      const Complex16 v = B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
      for (size_t a = 0; a < n; ++a) {
        Det d = basis[a];
        const double f = L == 0 ? 1.0 : OperatorLader(d.data(), B.o + size_t(t) * L, L, O.NFermion);
        if (f == 0.0) continue;
        auto it = index.find(d);
        if (it == index.end()) continue;  // left the sector: not a particle-conserving operator
        Complex16& e = M[it->second * n + a];
        e.re += f * v.re;
        e.im += f * v.im;
      }
    }
  }
  return M;
}

// Ascending eigenvalues of a Hermitian operator in the n-particle sector.
inline std::vector<double> Spectrum(const OperatorType& O, unsigned n) {
  const std::vector<Det> basis = Determinants(O.NFermion, n);
  const std::vector<Complex16> M = SectorMatrix(O, basis);
  CompactMatrixType A;
  A.Ni = A.Nj = static_cast<uint32_t>(basis.size());
  A.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&A), 0);
  std::copy(M.begin(), M.end(), A.ComplexData());
  CompactMatrixType V;
  std::vector<double> w(basis.size());
  EXPECT_EQ(CompactMatrixEigensystem(&A, &V, w.data()), 0);
  return w;
}

// The distinct values of an ascending list (within tol) with their multiplicities.
inline std::vector<std::pair<double, int>> Levels(const std::vector<double>& w, double tol = 1e-9) {
  std::vector<std::pair<double, int>> out;
  for (double x : w) {
    if (!out.empty() && std::fabs(x - out.back().first) < tol)
      ++out.back().second;
    else
      out.push_back({x, 1});
  }
  return out;
}

inline void ExpectLevels(const std::vector<double>& w, const std::vector<std::pair<double, int>>& expected,
                         double tol = 1e-10) {
  const auto got = Levels(w, 1e-7);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, expected[i].first, tol) << "level " << i;
    EXPECT_EQ(got[i].second, expected[i].second) << "level " << i;
  }
}

// Largest |A_ij - B_ij| of two operators over all particle numbers 0..NF (NF small).
inline double MaxDifference(const OperatorType& A, const OperatorType& B) {
  double worst = 0.0;
  for (unsigned n = 0; n <= A.NFermion; ++n) {
    const std::vector<Det> basis = Determinants(A.NFermion, n);
    const auto a = SectorMatrix(A, basis);
    const auto b = SectorMatrix(B, basis);
    for (size_t i = 0; i < a.size(); ++i)
      worst = std::max(worst, std::hypot(a[i].re - b[i].re, a[i].im - b[i].im));
  }
  return worst;
}

inline size_t TermCount(const OperatorType& O) {
  size_t n = 0;
  for (unsigned k = 0; k <= O.MaxLength; ++k) n += O.l[k].N;
  return n;
}

inline Complex16 Term(const OperatorType& O, std::vector<uint16_t> codes) {
  const unsigned k = static_cast<unsigned>(codes.size());
  if (k > O.MaxLength) return {0.0, 0.0};
  return O.l[k].QComplex == 1 ? ComplexOperatorPrefactorLader(&O, codes.data(), k)
                              : Complex16{RealOperatorPrefactorLader(&O, codes.data(), k), 0.0};
}

// Same strings in the same order with the same values (to tol).
inline void ExpectSameTerms(const OperatorType& A, const OperatorType& B, double tol = 0.0) {
  ASSERT_EQ(A.MaxLength, B.MaxLength);
  for (unsigned L = 0; L <= A.MaxLength; ++L) {
    const auto& a = A.l[L];
    const auto& b = B.l[L];
    ASSERT_EQ(a.N, b.N) << "length " << L;
    ASSERT_EQ(a.QComplex, b.QComplex) << "length " << L;
    for (uint32_t t = 0; t < a.N; ++t) {
      for (unsigned k = 0; k < L; ++k) ASSERT_EQ(a.o[t * L + k], b.o[t * L + k]);
      if (a.QComplex == 1) {
        EXPECT_NEAR(a.V[t].re, b.V[t].re, tol);
        EXPECT_NEAR(a.V[t].im, b.V[t].im, tol);
      } else {
        EXPECT_NEAR(a.VRe[t], b.VRe[t], tol);
      }
    }
  }
}

inline uint16_t Cr(unsigned m) { return static_cast<uint16_t>(m | 0x8000u); }
inline uint16_t An(unsigned m) { return static_cast<uint16_t>(m); }

// A shell of angular momentum l on modes 0..2(2l+1)-1: spin up on the even, spin down on the odd.
struct ShellLists {
  std::vector<uint16_t> up, dn;
  explicit ShellLists(unsigned l, unsigned offset = 0) {
    for (unsigned k = 0; k < 2 * l + 1; ++k) {
      up.push_back(static_cast<uint16_t>(offset + 2 * k));
      dn.push_back(static_cast<uint16_t>(offset + 2 * k + 1));
    }
  }
};

}  // namespace buildertest

namespace buildertest {

using CMatrix = std::vector<Complex16>;

inline CMatrix MatMul(const CMatrix& A, const CMatrix& B, size_t n) {
  CMatrix C(n * n, Complex16{0.0, 0.0});
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k) {
      const Complex16 a = A[i * n + k];
      if (a.re == 0.0 && a.im == 0.0) continue;
      for (size_t j = 0; j < n; ++j) {
        const Complex16 b = B[k * n + j];
        C[i * n + j].re += a.re * b.re - a.im * b.im;
        C[i * n + j].im += a.re * b.im + a.im * b.re;
      }
    }
  return C;
}

// sum_k factor_k * M_k, factors complex.
inline CMatrix Combine(std::initializer_list<std::pair<Complex16, const CMatrix*>> parts, size_t n) {
  CMatrix C(n * n, Complex16{0.0, 0.0});
  for (const auto& [f, M] : parts)
    for (size_t i = 0; i < n * n; ++i) {
      C[i].re += f.re * (*M)[i].re - f.im * (*M)[i].im;
      C[i].im += f.re * (*M)[i].im + f.im * (*M)[i].re;
    }
  return C;
}

inline double MaxDifference(const CMatrix& A, const CMatrix& B) {
  double worst = 0.0;
  for (size_t i = 0; i < A.size(); ++i) worst = std::max(worst, std::hypot(A[i].re - B[i].re, A[i].im - B[i].im));
  return worst;
}

}  // namespace buildertest
