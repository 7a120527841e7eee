// Eigenfunction character tables: the projector conj(c_i) c_j, its Hermiticity and trace.
#include "numeric/character_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Checks the tables conj(c_i) c_j that the EigenFunctionToCharacter family writes into targets
// allocated beforehand. Target and CompactTarget set the shape and the complex flag before
// initialising the storage, and the functions under test then fill it from a coefficient array.
// Small vectors are compared with tables worked out by hand, and a general complex vector is
// checked through the algebra of a projector.
MatrixType Target(int Ni, int Nj, bool complex) {
  MatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.complex = complex;
  InitMatrix(&M);
  std::snprintf(M.name, sizeof M.name, "T");
  return M;
}

CompactMatrixType CompactTarget(uint32_t Ni, uint32_t Nj, bool complex) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = complex;
  InitCompactMatrix(&M);
  return M;
}

TEST(CharacterTables, RealAndComplexClosedForms) {
  const double r[2] = {1, 2};
  MatrixType R = Target(2, 2, false);
  EigenFunctionToCharacter(r, &R);
  EXPECT_EQ(R.re.block, (std::vector<double>{1, 2, 2, 4}));
  // The name given by Target must survive the fill.
  EXPECT_STREQ(R.name, "T");

  const Complex16 c[2] = {{1, 0}, {0, 1}};
  MatrixType C = Target(2, 2, true);
  EigenFunctionToCharacter(c, &C);
  EXPECT_EQ(C.re.block, (std::vector<double>{1, 0, 0, 1}));
  // With c = (1, i), element (0, 1) is conj(1) i = i and element (1, 0) is conj(i) 1 = -i.
  EXPECT_EQ(C.im.block, (std::vector<double>{0, 1, -1, 0}));
  MatrixType Cm = Target(2, 2, true);
  const int sites[1] = {0};
  // A list holding just site 0 must reproduce the single-site table.
  EigenFunctionToCharacterMultiSite(c, &Cm, 1, sites);
  EXPECT_EQ(Cm.re.block, C.re.block);
  EXPECT_EQ(Cm.im.block, C.im.block);

  CompactMatrixType K = CompactTarget(2, 2, true);
  EigenFunctionToCompactCharacter(c, &K);
  // Compact storage interleaves real and imaginary parts, so the pair 0, 1 is element (0, 1) = i.
  EXPECT_EQ(K.data, (std::vector<double>{1, 0, 0, 1, 0, -1, 1, 0}));
  CompactMatrixType Kr = CompactTarget(2, 2, false);
  EigenFunctionToCompactCharacter(r, &Kr);
  EXPECT_EQ(Kr.data, (std::vector<double>{1, 2, 2, 4}));

  // A 1 x 3 target: c_0 for the row, c_0 .. c_2 for the columns.
  const double v[3] = {2, 3, 5};
  MatrixType Row = Target(1, 3, false);
  // With a site count of 0 the null list has no entries to read.
  RealEigenFunctionToCharacterMultiSite(v, &Row, 0, nullptr);
  EXPECT_EQ(Row.re.block, (std::vector<double>{4, 6, 10}));
  // No rows: nothing written.
  MatrixType None = Target(0, 3, false);
  RealEigenFunctionToCharacter(v, &None);
}

TEST(CharacterTables, ProjectorProperties) {
  // Hermitian, trace = |c|^2, and P^2 = |c|^2 P.
  const Complex16 c[3] = {{0.3, -0.4}, {1.2, 0.5}, {-0.7, 0.1}};
  MatrixType P = Target(3, 3, true);
  ComplexEigenFunctionToCharacter(c, &P);
  double norm = 0, trace = 0;
  for (int i = 0; i < 3; ++i) norm += c[i].re * c[i].re + c[i].im * c[i].im;
  for (int i = 0; i < 3; ++i) trace += P.re[i][i];
  // Here |c|^2 = 0.25 + 1.69 + 0.5 = 2.44.
  EXPECT_NEAR(trace, norm, 1e-15);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(P.re[i][j], P.re[j][i]);
      // For i = j this also forces the imaginary diagonal to zero.
      EXPECT_EQ(P.im[i][j], -P.im[j][i]);
      double sr = 0, si = 0;
      for (int k = 0; k < 3; ++k) {
        sr += P.re[i][k] * P.re[k][j] - P.im[i][k] * P.im[k][j];
        si += P.re[i][k] * P.im[k][j] + P.im[i][k] * P.re[k][j];
      }
      // The inner sum over c_k conj(c_k) gives |c|^2, which leaves one factor of the norm times P.
      EXPECT_NEAR(sr, norm * P.re[i][j], 1e-14);
      EXPECT_NEAR(si, norm * P.im[i][j], 1e-14);
    }
}

}  // namespace
