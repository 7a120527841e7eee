// Checks shared by the tests of the natural-impurity-orbital form and the block conversions: G of
// any block form at one complex energy, comparison of two G, resolvents of dense matrices.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block_pole_fixtures.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "numeric/compact_matrix.h"

using FormG = std::function<CompactMatrixType(double omega, double gamma)>;

inline Complex16 FormElement(const CompactMatrixType& G, size_t i, size_t j) {
  return G.QComplex ? G.C(i, j) : Complex16{G.data[i * G.Nj + j], 0.0};
}

inline FormG GOfPoles(const BlockListOfPoles& L) {
  return [&L](double w, double g) {
    CompactMatrixType G;
    EXPECT_EQ(EvaluateBlockListOfPoles(&L, &G, w, g), 0);
    return G;
  };
}
inline FormG GOfChain(const BlockTriDiagonalMatrixType& c) {
  return [&c](double w, double g) {
    CompactMatrixType G;
    EXPECT_EQ(EvaluateBlockTriDiagonalMatrix(&c, &G, w, g), 0);
    return G;
  };
}
inline FormG GOfStar(const BlockAndersonMatrixType& s) {
  return [&s](double w, double g) {
    CompactMatrixType G;
    EXPECT_EQ(EvaluateBlockAndersonMatrix(&s, &G, w, g), 0);
    return G;
  };
}
inline FormG GOfNatural(const BlockNaturalImpurityOrbitalMatrixType& m) {
  return [&m](double w, double g) {
    CompactMatrixType G;
    EXPECT_EQ(EvaluateBlockNaturalImpurityOrbital(&m, &G, w, g), 0);
    return G;
  };
}

// The two forms agree at three energies off the real axis, element by element.
inline void ExpectSameFunction(const FormG& a, const FormG& b, uint32_t B, double tol, const std::string& what) {
  const double points[3][2] = {{-0.7, 0.3}, {0.25, 0.1}, {1.9, 0.6}};
  for (const double* p : points) {
    CompactMatrixType Ga = a(p[0], p[1]), Gb = b(p[0], p[1]);
    ASSERT_EQ(Ga.Ni, B) << what;
    ASSERT_EQ(Gb.Ni, B) << what;
    for (uint32_t i = 0; i < B; ++i)
      for (uint32_t j = 0; j < B; ++j) {
        const Complex16 x = FormElement(Ga, i, j), y = FormElement(Gb, i, j);
        EXPECT_NEAR(x.re, y.re, tol) << what << " at omega " << p[0] << " element " << i << j;
        EXPECT_NEAR(x.im, y.im, tol) << what << " at omega " << p[0] << " element " << i << j;
      }
  }
}

// The leading B x B block of (z - D)^-1 for a dense Hermitian D.
inline CompactMatrixType ImpurityResolvent(const CompactMatrixType& D, Complex16 z, uint32_t B) {
  CompactMatrixType R;
  R.Ni = R.Nj = D.Ni;
  R.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&R), 0);
  for (uint32_t i = 0; i < D.Ni; ++i)
    for (uint32_t j = 0; j < D.Nj; ++j) R.C(i, j) = Complex16{0.0, 0.0} - FormElement(D, i, j);
  for (uint32_t i = 0; i < D.Ni; ++i) R.C(i, i) += z;
  EXPECT_EQ(CompactMatrixInverse(&R), 0.0);
  CompactMatrixType out;
  out.Ni = out.Nj = B;
  out.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&out), 0);
  for (uint32_t i = 0; i < B; ++i)
    for (uint32_t j = 0; j < B; ++j) out.C(i, j) = R.C(i, j);
  return out;
}

// A complex B x B matrix from its elements, row by row.
inline CompactMatrixType ComplexBlockMatrix(uint32_t n, uint32_t m, std::vector<Complex16> v) {
  CompactMatrixType M;
  M.Ni = n;
  M.Nj = m;
  M.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (size_t e = 0; e < v.size(); ++e) M.ComplexData()[e] = v[e];
  return M;
}
