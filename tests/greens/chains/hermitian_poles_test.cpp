// Pole lists of dense Hermitian matrices, and dense inverses of chains and stars.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "green_fixtures.h"
#include "greens/chains/green_dense_forms.h"

namespace {

// Checks the pole lists of dense Hermitian matrices against closed forms and moment sums, and
// dense inverses by multiplying them back to the identity. The two builders set the shape, and the
// complex flag where needed, before InitCompactMatrix, and fill elements only afterwards; entries
// they leave out are relied on to be zero. A matrix H gives poles at its eigenvalues, with weights
// built from the overlap of the eigenstates with a start vector: the first unit vector by default,
// or the rows of V. The scalars b0, a0 and mu of H travel along, b0 squared into the weights, a0
// into A0 and mu unchanged.
CompactMatrixType Real2x2(double b0) {
  CompactMatrixType H;
  H.Ni = H.Nj = 2;
  InitCompactMatrix(&H);
  H.Re(0, 1) = H.Re(1, 0) = 1.0;
  H.b0 = b0;
  return H;
}

// A complex Hermitian 4 x 4 matrix with distinct eigenvalues.
CompactMatrixType Complex4x4() {
  CompactMatrixType H;
  H.Ni = H.Nj = 4;
  H.QComplex = 1;
  InitCompactMatrix(&H);
  const double d[4] = {-1.0, 0.3, 0.8, 2.0};
  for (int i = 0; i < 4; ++i) H.C(i, i) = {d[i], 0.0};
  auto set = [&](int i, int j, double re, double im) {
    H.C(i, j) = {re, im};
    H.C(j, i) = {re, -im};
  };
  set(0, 1, 0.4, 0.2);
  set(0, 2, -0.1, 0.5);
  set(1, 2, 0.3, -0.3);
  set(1, 3, 0.2, 0.1);
  set(2, 3, -0.6, 0.05);
  H.a0 = 0.25;
  H.b0 = 1.5;
  H.mu = -0.5;
  return H;
}

}  // namespace

// H has zeros on the diagonal and 1 beside it, so its eigenvalues are -1 and 1, and both
// eigenvectors have squared overlap 0.5 with the first site. The checks by index also fix
// ascending order of the energies.
TEST(HermitianPoles, TwoLevelClosedForm) {
  CompactMatrixType H = Real2x2(1.0);
  ListOfPoles P;
  ASSERT_EQ(HermitianCompactMatrixToListOfPoles(&H, &P), 0);
  ASSERT_EQ(P.N, 2u);
  EXPECT_STREQ(P.name, "List of Poles");
  EXPECT_NEAR(P.a[0], -1, 1e-15);
  EXPECT_NEAR(P.a[1], 1, 1e-15);
  EXPECT_NEAR(P.b[0], 0.5, 1e-15);
  EXPECT_NEAR(P.b[1], 0.5, 1e-15);
  EXPECT_EQ(P.A0, 0.0);
  EXPECT_EQ(P.mu, 0.0);
}

// The prefactor is an amplitude in both forms: with word 2 = 2 every weight is 4 x 0.5.
TEST(HermitianPoles, PrefactorEntersSquaredInBothForms) {
  CompactMatrixType H = Real2x2(2.0);
  ListOfPoles single;
  ASSERT_EQ(HermitianCompactMatrixToListOfPoles(&H, &single), 0);
  EXPECT_NEAR(single.b[0], 2.0, 1e-14);
  EXPECT_NEAR(single.b[1], 2.0, 1e-14);

  // V holds one start vector per row, so Nj has to equal the dimension of H. Its single row here
  // is (1, 0), which must reproduce the single-list form.
  CompactMatrixType V;
  V.Ni = 1;
  V.Nj = 2;
  InitCompactMatrix(&V);
  V.Re(0, 0) = 1.0;
  ListOfPoles several[1];
  ASSERT_EQ(HermitianCompactMatrixToListOfPoles(&H, several, &V), 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(several[0].a[k], single.a[k]);
    EXPECT_NEAR(several[0].b[k], single.b[k], 1e-14);
  }
}

// Moments of the pole list of row v: sum w = b0^2 |v|^2, sum w e = b0^2 v'Hv, sum w e^2 = b0^2 |Hv|^2.
TEST(HermitianPoles, MomentsOfSeveralComplexVectors) {
  CompactMatrixType H = Complex4x4();
  CompactMatrixType V;
  V.Ni = 3;
  V.Nj = 4;
  V.QComplex = 1;
  InitCompactMatrix(&V);
  V.C(0, 0) = {1, 0};
  for (int i = 0; i < 4; ++i) {
    // Row 1 is a general complex vector. Row 2 is (0, -0.5i, 0, 1), with squared norm 1.25, so its
    // total weight must be 2.25 x 1.25 = 2.8125.
    V.C(1, i) = {0.5 * std::cos(i), 0.3 * std::sin(2 * i)};
    V.C(2, i) = {i == 3 ? 1.0 : 0.0, i == 1 ? -0.5 : 0.0};
  }
  ListOfPoles P[3];
  CompactMatrixType U;
  ASSERT_EQ(HermitianCompactMatrixToListOfPolesWithEigenstates(&H, P, &V, &U), 0);
  EXPECT_EQ(U.Ni, 4u);
  const double b02 = 2.25;
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(P[j].A0, 0.25);
    EXPECT_EQ(P[j].mu, -0.5);
    // Moments do not depend on the order of the poles or on the phases of the eigenvectors, so
    // they can be compared with plain matrix products without a reference diagonalisation.
    double m0 = 0, m1 = 0, m2 = 0;
    for (unsigned k = 0; k < P[j].N; ++k) {
      m0 += P[j].b[k];
      m1 += P[j].b[k] * P[j].a[k];
      m2 += P[j].b[k] * P[j].a[k] * P[j].a[k];
    }
    double n2 = 0, h1 = 0, h2 = 0;
    for (int r = 0; r < 4; ++r) {
      Complex16 hv{0, 0};
      for (int c = 0; c < 4; ++c) hv += H.C(r, c) * V.C(j, c);
      n2 += Cabs(V.C(j, r)) * Cabs(V.C(j, r));
      // This moment notices a conjugation on the wrong side. For row 2 it is 0.075 + 2 - 0.1 =
      // 1.975; with H transposed the cross term would change sign and give 2.175.
      h1 += (Conjugate(V.C(j, r)) * hv).re;
      h2 += Cabs(hv) * Cabs(hv);
    }
    EXPECT_NEAR(m0, b02 * n2, 1e-12) << j;
    EXPECT_NEAR(m1, b02 * h1, 1e-12) << j;
    EXPECT_NEAR(m2, b02 * h2, 1e-12) << j;
  }
  // The single form is the first unit vector's list.
  ListOfPoles first;
  ASSERT_EQ(HermitianCompactMatrixToListOfPoles(&H, &first), 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(first.b[k], P[0].b[k], 1e-13);
}

TEST(HermitianPoles, MismatchedShapesAreRefused) {
  CompactMatrixType H = Real2x2(1.0);
  // A vector of three components cannot be applied to a 2 x 2 matrix, so status 1 and a message
  // naming the function are expected.
  CompactMatrixType V;
  V.Ni = 1;
  V.Nj = 3;
  InitCompactMatrix(&V);
  ListOfPoles P[1];
  testing::internal::CaptureStdout();
  EXPECT_EQ(HermitianCompactMatrixToListOfPoles(&H, P, &V), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in HermitianCompactMatrixToListOfPoles"),
            std::string::npos);
  CompactMatrixType R;
  R.Ni = 2;
  R.Nj = 3;
  InitCompactMatrix(&R);
  testing::internal::CaptureStdout();
  EXPECT_EQ(HermitianCompactMatrixToListOfPoles(&R, P), 1);
  // The text is dropped here, but the capture still has to be closed, since googletest allows one
  // stdout capture at a time.
  testing::internal::GetCapturedStdout();
}

TEST(DenseInverses, ChainAndStar) {
  // The leading entries a[0] = 0 and b[0] = 1 do not appear in T: the diagonal is a[1] to a[3] and
  // the hoppings are b[1] and b[2].
  TriDiagonalMatrixType chain = MakeChain({0, 1.0, -2.0, 0.5}, {1, 0.7, 0.4});
  MatrixType MI;
  EXPECT_GE(TriDiagonalMatrixInverse(chain, &MI), 0.0);
  const double T[3][3] = {{1.0, 0.7, 0}, {0.7, -2.0, 0.4}, {0, 0.4, 0.5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += T[i][k] * MI.re[k][j];
      EXPECT_NEAR(s, i == j, 1e-13);
    }
  AndersonMatrixType star = MakeStar({0, 1.0, -2.0, 0.5}, {1, 0.7, 0.4});
  EXPECT_GE(AndersonMatrixInverse(star, &MI), 0.0);
  // The same numbers now couple site 1 directly to both others, so 0.4 moves to the corner. The
  // determinants are -1.405 for the chain and -0.925 for the star, so both inverses exist.
  const double S[3][3] = {{1.0, 0.7, 0.4}, {0.7, -2.0, 0}, {0.4, 0, 0.5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += S[i][k] * MI.re[k][j];
      EXPECT_NEAR(s, i == j, 1e-13);
    }
}
