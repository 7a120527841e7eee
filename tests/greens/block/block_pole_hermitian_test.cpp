// Block poles of dense Hermitian matrices and the placement of poles on a mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "block_pole_fixtures.h"
#include "greens/block/block_pole_lists.h"

namespace {

// Builds a real Ni x Nj matrix from row-major values. The sizes are set before InitCompactMatrix
// because the storage has to exist when v is copied in, so v may hold at most Ni * Nj numbers.
CompactMatrixType RealMatrix(uint32_t Ni, uint32_t Nj, std::vector<double> v) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  InitCompactMatrix(&M);
  for (size_t k = 0; k < v.size(); ++k) M.data[k] = v[k];
  return M;
}

// A Hermitian matrix with every off-diagonal element complex, so a transposed or conjugated result
// differs from the right one and cannot pass unnoticed.
CompactMatrixType Complex3x3() {
  CompactMatrixType H;
  H.Ni = H.Nj = 3;
  H.QComplex = 1;
  InitCompactMatrix(&H);
  const double d[3] = {-1.0, 0.4, 1.3};
  for (int i = 0; i < 3; ++i) H.C(i, i) = {d[i], 0.0};
  // Writes an element and its conjugate mirror together, which keeps H Hermitian; call it with i
  // != j only, as the second write would otherwise overwrite the first.
  auto set = [&](int i, int j, double re, double im) {
    H.C(i, j) = {re, im};
    H.C(j, i) = {re, -im};
  };
  set(0, 1, 0.3, 0.4);
  set(0, 2, -0.2, 0.1);
  set(1, 2, 0.5, -0.6);
  // 0.125 is exact in binary, and the tests compare the carried-over mu with EXPECT_EQ.
  H.mu = 0.125;
  return H;
}

// (z - H)^-1 of a complex 3 x 3 matrix by cofactors.
Complex16 ResolventElement(const CompactMatrixType& H, Complex16 z, int r, int s) {
  Complex16 m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = (i == j ? z : Complex16{0, 0}) - H.C(i, j);
  // Determinant left after striking row i and column j: a and b collect the remaining indices in
  // ascending order, e.g. minor(0, 1) uses rows {1, 2} and columns {0, 2}.
  auto minor = [&](int i, int j) {
    int a[2], b[2], na = 0, nb = 0;
    for (int k = 0; k < 3; ++k) {
      if (k != i) a[na++] = k;
      if (k != j) b[nb++] = k;
    }
    return m[a[0]][b[0]] * m[a[1]][b[1]] - m[a[0]][b[1]] * m[a[1]][b[0]];
  };
  Complex16 det = m[0][0] * minor(0, 0) - m[0][1] * minor(0, 1) + m[0][2] * minor(0, 2);
  const double sign = ((r + s) % 2) ? -1.0 : 1.0;
  // The inverse is the transposed cofactor matrix over the determinant, hence minor(s, r) and not
  // minor(r, s). With the indices swapped back, the off-diagonal elements of a complex H would
  // come out transposed.
  return sign * minor(s, r) / det;
}

}  // namespace

TEST(HermitianBlockPoles, DiagonalMatrixClosedForms) {
  CompactMatrixType H = RealMatrix(2, 2, {1, 0, 0, 2});
  H.mu = 0.75;
  BlockListOfPoles P;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPoles(&H, &P, 2u), 0);
  ASSERT_EQ(P.N, 2u);
  ASSERT_EQ(P.BlockSize, 2u);
  EXPECT_EQ(P.QComplex, 0u);
  EXPECT_EQ(Energies(P), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(RealWeight(P, 0), Diag({1, 0}));
  EXPECT_EQ(RealWeight(P, 1), Diag({0, 1}));
  EXPECT_EQ(P.mu, 0.75);

  // The row (1, 1) overlaps each unit eigenvector of H with amplitude 1, so both poles get weight
  // 1. T is not normalised, and the total weight is 2 rather than 1.
  CompactMatrixType T = RealMatrix(1, 2, {1, 1});
  BlockListOfPoles Q;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPoles(&H, &Q, &T), 0);
  ASSERT_EQ(Q.BlockSize, 1u);
  EXPECT_NEAR(W(Q, 0, 0, 0).re, 1.0, 1e-15);
  EXPECT_NEAR(W(Q, 1, 0, 0).re, 1.0, 1e-15);

  // Block-size form with B = 1 on distinct diagonal elements: weight 1 on the first only.
  CompactMatrixType D = RealMatrix(3, 3, {3, 0, 0, 0, -1, 0, 0, 0, 2});
  BlockListOfPoles one;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPoles(&D, &one, 1u), 0);
  EXPECT_EQ(Energies(one), (std::vector<double>{-1.0, 2.0, 3.0}));
  // Poles come out sorted by energy, so the first diagonal element, 3, is the last pole, and index
  // 2 is the one that carries the weight.
  EXPECT_EQ(RealWeight(one, 2), Block{1.0});
  EXPECT_EQ(TotalWeight(one, 0, 0).re, 1.0);
}

TEST(HermitianBlockPoles, ComplexMatrixGivesTheResolventBlock) {
  const CompactMatrixType H = Complex3x3();
  // T selects orbitals 0 and 1, so the block to compare with is the top-left 2 x 2 part of the
  // resolvent.
  CompactMatrixType T = RealMatrix(2, 3, {1, 0, 0, 0, 1, 0});
  BlockListOfPoles P;
  CompactMatrixType V;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPolesWithEigenstates(&H, &P, &T, &V), 0);
  ASSERT_EQ(P.N, 3u);
  EXPECT_EQ(P.QComplex, 1u);
  EXPECT_EQ(P.mu, 0.125);
  // The eigenvectors span the full space of H, not just the two projected orbitals.
  ASSERT_EQ(V.Ni, 3u);
  // Completeness of the eigenvectors: the weights sum to the identity on the projected space.
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l) EXPECT_NEAR(Cabs(TotalWeight(P, k, l) - Complex16{k == l ? 1.0 : 0.0, 0}), 0, 1e-13);
  // All points lie off the real axis, where the real eigenvalues of H cannot make the determinant
  // vanish.
  for (Complex16 z : {Complex16{0.3, 0.2}, Complex16{-2.0, 0.01}, Complex16{1.2, 1.0}})
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l)
        EXPECT_NEAR(Cabs(Evaluate(P, z, k, l) - ResolventElement(H, z, k, l)), 0.0, 1e-13) << k << l;
  // Each weight is Hermitian and of rank one: W(0,1) W(1,0) = W(0,0) W(1,1).
  for (size_t i = 0; i < P.N; ++i) {
    EXPECT_NEAR(Cabs(W(P, i, 0, 1) - Conjugate(W(P, i, 1, 0))), 0.0, 1e-15);
    EXPECT_NEAR(Cabs(W(P, i, 0, 1) * W(P, i, 1, 0) - W(P, i, 0, 0) * W(P, i, 1, 1)), 0.0, 1e-14);
  }
  // A complex T on a real H: the rows of T as complex vectors.
  CompactMatrixType Hr = RealMatrix(2, 2, {0, 1, 1, 0});
  CompactMatrixType Tc;
  Tc.Ni = 1;
  Tc.Nj = 2;
  Tc.QComplex = 1;
  InitCompactMatrix(&Tc);
  Tc.C(0, 0) = {1.0 / std::sqrt(2.0), 0.0};
  Tc.C(0, 1) = {0.0, 1.0 / std::sqrt(2.0)};
  BlockListOfPoles Pc;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPoles(&Hr, &Pc, &Tc), 0);
  EXPECT_EQ(Pc.QComplex, 1u);
  // Hr has eigenvalues -1 and 1. The overlap with the lower state is (1 ± i)/2, whose squared
  // modulus is 1/2; the upper state gives the same.
  EXPECT_NEAR(W(Pc, 0, 0, 0).re, 0.5, 1e-15);  // |<(1,i)/sqrt2 | (1,-1)/sqrt2>|^2
  EXPECT_NEAR(W(Pc, 1, 0, 0).re, 0.5, 1e-15);
}

TEST(HermitianBlockPoles, EmptyMatrixGivesNoPoles) {
  CompactMatrixType H;
  InitCompactMatrix(&H);
  BlockListOfPoles P;
  ASSERT_EQ(HermitianCompactMatrixToBlockListOfPoles(&H, &P, 2u), 0);
  EXPECT_EQ(P.N, 0u);
  EXPECT_EQ(P.BlockSize, 2u);
  // With no poles, only the 2 x 2 constant block remains in the storage: four zeros.
  EXPECT_EQ(P.Poles, std::vector<double>(4, 0.0));
}

TEST(HermitianBlockPoles, RefusesAProjectionOfTheWrongWidth) {
  const CompactMatrixType H = Complex3x3();
  CompactMatrixType T = RealMatrix(2, 2, {1, 0, 0, 1});
  BlockListOfPoles P;
  CompactMatrixType V;
  testing::internal::CaptureStdout();
  EXPECT_EQ(HermitianCompactMatrixToBlockListOfPoles(&H, &P, &T), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in HermitianCompactMatrixToBlockListOfPoles: T has 2 columns but H has dimension 3\n");
  // A refused call leaves the list without storage, and the variant with eigenstates leaves V
  // empty too.
  EXPECT_TRUE(P.Poles.empty());
  testing::internal::CaptureStdout();
  EXPECT_EQ(HermitianCompactMatrixToBlockListOfPolesWithEigenstates(&H, &P, &T, &V), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in HermitianCompactMatrixToBlockListOfPolesWithEigenstates: T has 2 columns but H has dimension 3\n");
  EXPECT_TRUE(P.Poles.empty());
  EXPECT_TRUE(V.data.empty());
}

// Without mu between the two neighbouring points, a pole is shared linearly: E = 0.25 puts 0.75 on
// 0 and 0.25 on 1. With mu = 0.5 between them, the whole weight goes to the point on the pole's
// own side of mu, and a pole exactly at mu goes to the lower point. Poles outside the mesh go to
// the nearest end.
TEST(BlockPolesOnMesh, SharesWeightBetweenNeighbours) {
  const Block w = {2, 1, 1, 4};
  struct Case {
    double mu, E;
    double at0, at1;
  } cases[] = {
      {10.0, 0.25, 0.75, 0.25}, {0.5, 0.25, 1.0, 0.0}, {0.5, 0.75, 0.0, 1.0}, {0.5, 0.5, 1.0, 0.0},
      {10.0, -1.0, 1.0, 0.0},   {10.0, 1.0, 0.0, 1.0}, {10.0, 2.0, 0.0, 1.0},
  };
  const double mesh[2] = {0.0, 1.0};
  for (const Case& c : cases) {
    BlockListOfPoles L = RealList(2, {c.E}, {w}, {1, 2, 3, 4});
    L.mu = c.mu;
    std::strcpy(L.name, "L");
    ASSERT_EQ(BlockListOfPolesPlaceOnMesh(&L, mesh, 2), 0);
    ASSERT_EQ(L.N, 2u);
    EXPECT_EQ(Energies(L), (std::vector<double>{0.0, 1.0}));
    EXPECT_NEAR(W(L, 0, 1, 1).re, 4.0 * c.at0, 1e-15) << c.E << " " << c.mu;
    EXPECT_NEAR(W(L, 1, 1, 1).re, 4.0 * c.at1, 1e-15) << c.E << " " << c.mu;
    // The constant block has no energy, so placing the poles must leave it as it was.
    EXPECT_EQ(A0(L, 1, 0).re, 3.0);
    EXPECT_STREQ(L.name, "L");
  }
  // Unsorted poles on a longer mesh keep the weight and the first moment inside the mesh.
  BlockListOfPoles L = ComplexList(1, {1.3, 0.1, 2.9}, {{1.0}, {2.0}, {0.5}}, {{0.5}, {0}, {-1}});
  // mu lies below the whole grid, so every pole is shared linearly. A mu inside an occupied
  // interval would move whole weights and change the first moment.
  L.mu = -5.0;
  // Taken before the call, which replaces the poles in place. Here it is 1.3 * 1 + 0.1 * 2 + 2.9 *
  // 0.5 = 2.95.
  const double moment = TraceMoment(L);
  const double grid[4] = {0.0, 1.0, 2.0, 3.0};
  ASSERT_EQ(BlockListOfPolesPlaceOnMesh(&L, grid, 4), 0);
  EXPECT_NEAR(TotalWeight(L, 0, 0).re, 3.5, 1e-15);
  EXPECT_NEAR(TotalWeight(L, 0, 0).im, -0.5, 1e-15);
  EXPECT_NEAR(TraceMoment(L), moment, 1e-14);
}

TEST(BlockPolesOnMesh, RefusesBadMeshes) {
  BlockListOfPoles L = RealList(1, {0.5}, {{1.0}});
  const std::vector<double> before = L.Poles;
  const double one[1] = {0.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockListOfPolesPlaceOnMesh(&L, one, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: The mesh should contain at least 2 points.\nSetting N=2.\n");
  // Points 1 and 2 coincide, so the interval between them has no width over which to share a
  // weight.
  const double twice[3] = {0.0, 1.0, 1.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockListOfPolesPlaceOnMesh(&L, twice, 3), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The mesh points are two dense or not in correct order:\nNo. 1 - 1.0000000000E+00 \n"
            "No. 2 - 1.0000000000E+00\n");
  const double down[2] = {1.0, 0.0};
  testing::internal::CaptureStdout();
  // For a descending mesh only the refusal is checked; the output is captured just to keep it out
  // of the test log.
  EXPECT_EQ(BlockListOfPolesPlaceOnMesh(&L, down, 2), 1);
  testing::internal::GetCapturedStdout();
  // None of the three refusals may have touched the list, so one comparison at the end covers them
  // all.
  EXPECT_EQ(L.Poles, before);
  EXPECT_EQ(L.N, 1u);
}
