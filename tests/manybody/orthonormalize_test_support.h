// Builders and checks shared by the orthonormalisation tests: functions from (determinant index,
// coefficient) lists, functions on one shared basis, overlaps, and the orthonormality and span
// checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "wavefunction_test_util.h"

namespace orthotest {

using cplx = std::complex<double>;

inline constexpr unsigned kModes = 20;

struct Coefficient {
  uint64_t det;  // index of the determinant (its bits are the occupied modes)
  cplx value;
};

// A function on its own basis, real unless `complex`.
inline WaveFunctionType Function(const std::vector<Coefficient>& c, bool complex) {
  WaveFunctionType psi = wftest::Make(kModes, complex);
  for (const Coefficient& t : c) {
    const std::vector<uint8_t> d = wftest::DetFromIndex(kModes, t.det);
    if (complex) {
      EXPECT_EQ(ComplexWaveFunctionAddElement(&psi, d.data(), t.value.real(), t.value.imag()), 0);
    } else {
      EXPECT_EQ(RealWaveFunctionAddElement(&psi, d.data(), t.value.real()), 0);
    }
  }
  return psi;
}

// n functions sharing the basis of determinants 1 .. dim: coefficient of element e in function k
// is value(k, e).
template <class F>
std::vector<WaveFunctionType> SharedBasis(unsigned n, unsigned dim, bool complex, F value) {
  WaveFunctionType base = wftest::Make(kModes, complex);
  for (unsigned e = 1; e <= dim; ++e) {
    const std::vector<uint8_t> d = wftest::DetFromIndex(kModes, e);
    EXPECT_EQ(complex ? ComplexWaveFunctionAddElement(&base, d.data(), 0.0, 0.0)
                      : RealWaveFunctionAddElement(&base, d.data(), 0.0),
              0);
  }
  std::vector<WaveFunctionType> list(n);
  for (unsigned k = 0; k < n; ++k) {
    EXPECT_EQ(WaveFunctionInitCopyBasis(&list[k], base), 0);
    for (unsigned e = 1; e <= dim; ++e) {
      const cplx v = value(k, e);
      WaveFunctionRe(list[k], e) = v.real();
      if (complex) WaveFunctionIm(list[k], e) = v.imag();
    }
  }
  return list;
}

// <a|b>, a conjugated, over different bases.
inline cplx Overlap(const WaveFunctionType& a, const WaveFunctionType& b) {
  double re, im;
  WaveFunctionDotProduct(a, b, &re, &im);
  return {re, im};
}

inline cplx CoefficientOf(const WaveFunctionType& psi, uint64_t det) {
  const std::vector<uint8_t> d = wftest::DetFromIndex(kModes, det);
  return {wftest::Re(psi, d), wftest::Im(psi, d)};
}

inline void ExpectOrthonormal(const WaveFunctionType* phi, unsigned n, double tol) {
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      const cplx s = Overlap(phi[i], phi[j]);
      EXPECT_NEAR(s.real(), i == j ? 1.0 : 0.0, tol) << "<" << i << "|" << j << ">";
      EXPECT_NEAR(s.imag(), 0.0, tol) << "<" << i << "|" << j << ">";
    }
}

// psi lies in the span of the orthonormal phi: |psi|^2 = sum |<phi_i|psi>|^2.
inline void ExpectInSpan(const WaveFunctionType* phi, unsigned n, const WaveFunctionType& psi, double tol) {
  const double norm2 = Overlap(psi, psi).real();
  double captured = 0.0;
  for (unsigned i = 0; i < n; ++i) captured += std::norm(Overlap(phi[i], psi));
  EXPECT_NEAR(captured, norm2, tol * std::max(1.0, norm2));
}

inline std::vector<WaveFunctionType> DeepCopies(const WaveFunctionType* psi, unsigned n) {
  std::vector<WaveFunctionType> copy(n);
  for (unsigned k = 0; k < n; ++k) EXPECT_EQ(WaveFunctionCopy(psi[k], &copy[k]), 0);
  return copy;
}

inline std::vector<WaveFunctionType> ComplexCopies(const WaveFunctionType* psi, unsigned n) {
  std::vector<WaveFunctionType> copy = DeepCopies(psi, n);
  for (WaveFunctionType& f : copy)
    if (!f.QComplex) {
      EXPECT_EQ(MakeComplexWaveFunctionFromReal(&f, f), 0);
    }
  return copy;
}

// A dense matrix of the given rows (all of one length), real unless `complex`.
using MatrixRows = std::vector<std::vector<cplx>>;
inline CompactMatrixType MatrixFromRows(const MatrixRows& rows, bool complex) {
  CompactMatrixType M;
  M.Ni = uint32_t(rows.size());
  M.Nj = rows.empty() ? 0 : uint32_t(rows[0].size());
  M.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) {
      if (complex) {
        M.C(i, j) = {rows[i][j].real(), rows[i][j].imag()};
      } else {
        M.Re(i, j) = rows[i][j].real();
      }
    }
  return M;
}

inline cplx MatrixElement(const CompactMatrixType& M, size_t i, size_t j) {
  if (M.QComplex) return {M.C(i, j).re, M.C(i, j).im};
  return M.data[i * M.Nj + j];
}

}  // namespace orthotest
