// Algebra of the Blok records.
#include "programs/blok/blok_algebra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blok_fixtures.h"

namespace {

const DenseC kBlokAlgI(0.0, 1.0);

// A complex star: 2 x 2 impurity, a 1 x 1 and a 2 x 2 bath block, rectangular couplings.
BlokAndersonMatrixType BlokAlgebraStar() {
  return BlokFixtureRecord<BlokAndersonMatrixType>(
      {{{1.0, 2.0 + kBlokAlgI}, {0.5, -1.0}}, {{3.0}}, {{1.0, kBlokAlgI}, {2.0, 4.0}}},
      {{{1.0 + kBlokAlgI}, {2.0}}, {{0.5, -kBlokAlgI}, {1.5, 2.0}}}, true);
}

}  // namespace

TEST(BlokAlgebra, ConjugateTransposeAndTranspose) {
  // The star keeps its (rectangular) couplings: the coupling above the diagonal of H^+ is that of H.
  BlokAndersonMatrixType S = BlokAlgebraStar();
  const DenseGrid H = BlokFixtureDense(S, true);
  const std::vector<DenseGrid> couplings = {DenseFixtureGrid(S.b[0]), DenseFixtureGrid(S.b[1])};
  ASSERT_EQ(BlokAndersonMatrixConjugateTranspose(&S), 0);
  EXPECT_EQ(DenseFixtureGrid(S.b[0]), couplings[0]);
  EXPECT_EQ(DenseFixtureGrid(S.b[1]), couplings[1]);
  EXPECT_EQ(S.b[0].Ni, 2);
  EXPECT_STREQ(S.a[0].name, "Matrix^+");
  EXPECT_STREQ(S.b[0].name, "Matrix");
  // The dense matrix of the result is H^+ on the diagonal blocks and H on the couplings.
  const DenseGrid Hd = BlokFixtureDense(S, true), Ha = DenseFixtureAdjoint(H);
  EXPECT_EQ(Hd[0][1], Ha[0][1]);
  EXPECT_EQ(Hd[0][2], H[0][2]);

  // Transpose: diagonal blocks transposed, couplings conjugated, so the record is H^T.
  BlokTriDiagonalMatrixType C = BlokFixtureRecord<BlokTriDiagonalMatrixType>(
      {{{1.0, kBlokAlgI}, {2.0, 3.0}}, {{4.0}}}, {{{1.0 + 2.0 * kBlokAlgI}, {3.0}}}, true);
  const DenseGrid Hc = BlokFixtureDense(C, false);
  ASSERT_EQ(BlokTriDiagonalMatrixTranspose(&C), 0);
  const DenseGrid Ht = BlokFixtureDense(C, false);
  for (size_t i = 0; i < Hc.size(); ++i)
    for (size_t j = 0; j < Hc.size(); ++j) EXPECT_EQ(Ht[i][j], Hc[j][i]);
  EXPECT_STREQ(C.a[0].name, "Matrix^T");
  EXPECT_STREQ(C.b[0].name, "Matrix^*");

  // A full name gains no suffix.
  BlokTriDiagonalMatrixType R = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1}, {});
  std::memset(R.a[0].name, 'x', 255);
  R.a[0].name[255] = '\0';
  BlokTriDiagonalMatrixComplexConjugate(&R);
  EXPECT_EQ(std::string(R.a[0].name), std::string(255, 'x'));
  // On a real chain the conjugate changes the names alone.
  BlokTriDiagonalMatrixType Q = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  BlokTriDiagonalMatrixComplexConjugate(&Q);
  EXPECT_STREQ(Q.b[0].name, "Matrix^*");
  EXPECT_EQ(Q.a[1].re[0][0], 2.0);
  EXPECT_EQ(Q.a[1].complex, 0);
}

TEST(BlokAlgebra, AddReportsEveryFailedBlock) {
  BlokTriDiagonalMatrixType M = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  BlokTriDiagonalMatrixType B = BlokFixtureScalars<BlokTriDiagonalMatrixType>({10, 20}, {30});
  ASSERT_EQ(BlokTriDiagonalMatrixAdd(&M, B, 0.5), 0);
  EXPECT_EQ(M.a[0].re[0][0], 6.0);
  EXPECT_EQ(M.b[0].re[0][0], 18.0);
  // A coupling of another shape fails even though the last diagonal block adds well.
  B.b[0] = DenseFixtureReal({{1, 1}});
  std::string out = DenseFixtureCapture([&] { EXPECT_EQ(BlokTriDiagonalMatrixAdd(&M, B, 1.0), 1); });
  EXPECT_EQ(out, "Can only add matrices of the same dimension M+B failed\nM.Ni= 1 M.Nj= 1 B.Ni= 1 B.Nj= 2\n");
  EXPECT_EQ(M.b[0].re[0][0], 18.0);
  EXPECT_EQ(M.a[0].re[0][0], 16.0);
  EXPECT_EQ(M.a[1].re[0][0], 32.0);
  // B with fewer blocks than M is refused before anything is added.
  BlokTriDiagonalMatrixType shortB = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1}, {});
  out = DenseFixtureCapture([&] { EXPECT_EQ(BlokTriDiagonalMatrixAdd(&M, shortB, 1.0), 1); });
  EXPECT_EQ(out, "Error in BlokTriDiagonalMatrixAdd: B holds 1 blocks, fewer than the 2 of M\n");
  EXPECT_EQ(M.a[0].re[0][0], 16.0);
  // A complex block of B turns M's block complex.
  BlokAndersonMatrixType S = BlokAlgebraStar(), T = BlokAlgebraStar();
  BlokAndersonMatrixChop(&S, 10.0);  // all zero and real
  ASSERT_EQ(BlokAndersonMatrixAdd(&S, T, -2.0), 0);
  EXPECT_EQ(BlokFixtureDense(S, true)[0][1], -2.0 * (2.0 + kBlokAlgI));
}

TEST(BlokAlgebra, ChopAndScale) {
  BlokTriDiagonalMatrixType C = BlokFixtureRecord<BlokTriDiagonalMatrixType>(
      {{{1.0 + 0.25 * kBlokAlgI, 1e-3}, {0.5, 2.0}}}, {}, true);
  BlokTriDiagonalMatrixChop(&C, 0.0);
  EXPECT_EQ(C.a[0].re[0][1], 1e-3);
  BlokTriDiagonalMatrixChop(&C, 0.25);  // an imaginary part equal to x keeps the block complex
  EXPECT_EQ(C.a[0].complex, 1);
  EXPECT_EQ(C.a[0].re[0][1], 0.0);
  BlokTriDiagonalMatrixChop(&C, 0.3);
  EXPECT_EQ(C.a[0].complex, 0);
  EXPECT_EQ(C.a[0].re[1][0], 0.5);
  // A complex block without elements turns real.
  BlokTriDiagonalMatrixType E;
  E.N = 1;
  ASSERT_EQ(InitBlokTriDiagonalMatrix(&E, 0, 1), 0);
  BlokTriDiagonalMatrixChop(&E, 0.0);
  EXPECT_EQ(E.a[0].complex, 0);

  BlokDoubleTriDiagonalMatrixType P;
  P.val = BlokFixtureRecord<BlokTriDiagonalMatrixType>({{{1.0 + kBlokAlgI}}}, {}, true);
  P.con = BlokFixtureScalars<BlokTriDiagonalMatrixType>({2, 3}, {4});
  P.a0 = DenseFixtureReal({{7}});
  EXPECT_EQ(BlokDoubleTriDiagonalMatrixScalarMultiply(&P, -2.0), 0);
  EXPECT_EQ(P.val.a[0].im[0][0], -2.0);
  EXPECT_EQ(P.con.b[0].re[0][0], -8.0);
  EXPECT_EQ(P.a0.re[0][0], 7.0);
}

TEST(BlokAlgebra, CopiesAndParts) {
  BlokTriDiagonalMatrixType C = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2, 3, 4}, {5, 6, 7});
  std::snprintf(C.name, sizeof C.name, "chain");
  BlokTriDiagonalMatrixType D;
  ASSERT_EQ(BlokTriDiagonalMatrixCopy(&D, C), 0);
  EXPECT_STREQ(D.name, "Matrix");
  EXPECT_EQ(BlokFixtureDense(D, false), BlokFixtureDense(C, false));
  D.a[0].re[0][0] = 9.0;  // deep
  EXPECT_EQ(C.a[0].re[0][0], 1.0);
  BlokTriDiagonalMatrixType empty;
  EXPECT_EQ(BlokTriDiagonalMatrixCopy(&D, empty), 1);

  struct ChainCase {
    unsigned first, last;
    int status;
    std::vector<double> a, b;
  };
  for (const ChainCase& c : {ChainCase{1, 2, 0, {2, 3}, {6}}, ChainCase{3, 3, 0, {4}, {}},
                             ChainCase{2, 4, 1, {}, {}}, ChainCase{2, 1, 1, {}, {}}}) {
    SCOPED_TRACE(c.first);
    BlokTriDiagonalMatrixType P;
    P.N = 77;
    ASSERT_EQ(BlokTriDiagonalMatrixPart(&P, C, c.first, c.last), c.status);
    if (c.status != 0) {
      EXPECT_EQ(P.N, 77u);  // untouched
      continue;
    }
    EXPECT_EQ(BlokFixtureDense(P, false),
              BlokFixtureDense(BlokFixtureScalars<BlokTriDiagonalMatrixType>(c.a, c.b), false));
  }

  BlokAndersonMatrixType S = BlokFixtureScalars<BlokAndersonMatrixType>({1, 2, 3, 4}, {5, 6, 7});
  std::snprintf(S.name, sizeof S.name, "star");
  BlokAndersonMatrixType P;
  EXPECT_EQ(BlokAndersonMatrixPart(&P, S, 0, 2), 1);
  ASSERT_EQ(BlokAndersonMatrixPart(&P, S, 2, 3), 0);
  EXPECT_STREQ(P.name, "star");
  EXPECT_EQ(BlokFixtureDense(P, true), BlokFixtureDense(BlokFixtureScalars<BlokAndersonMatrixType>({1, 3, 4}, {6, 7}), true));
  ASSERT_EQ(BlokAndersonMatrixPart(&P, S, 1, 3), 0);
  EXPECT_EQ(BlokFixtureDense(P, true), BlokFixtureDense(S, true));

  BlokDoubleTriDiagonalMatrixType pair, cut;
  std::snprintf(pair.name, sizeof pair.name, "pair");
  pair.Ef = 0.25;
  pair.Epsilon = 0.5;
  pair.val = C;
  pair.con = BlokFixtureScalars<BlokTriDiagonalMatrixType>({8, 9}, {10});
  EXPECT_EQ(BlokDoubleTriDiagonalMatrixPart(&cut, pair, 4, 0), 1);
  EXPECT_STREQ(cut.name, "pair");
  EXPECT_EQ(cut.Ef, 0.25);
  EXPECT_EQ(cut.Epsilon, 0.5);
  ASSERT_EQ(BlokDoubleTriDiagonalMatrixPart(&cut, pair, 1, 0), 0);
  EXPECT_EQ(cut.val.N, 2u);
  EXPECT_EQ(cut.con.N, 1u);
  BlokDoubleTriDiagonalMatrixType copy;
  ASSERT_EQ(BlokDoubleTriDiagonalMatrixCopy(&copy, pair), 0);
  EXPECT_EQ(BlokFixtureDense(copy.con, false), BlokFixtureDense(pair.con, false));
  EXPECT_EQ(copy.Epsilon, 0.5);
}
