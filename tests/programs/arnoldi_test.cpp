// Arnoldi reduction: the Hessenberg matrix of a non-Hermitian operator, the chain of the Krylov
// Lanczos for a Hermitian one, and the kinds of result matrix and start function.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "programs/tridiagonalisation/arnoldi.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "../solvers/lanczos/lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// O = 0.5 n0 + 1.5 n1 + 2 c1+ c0 from |10>: H = [[0.5, 0], [2, 1.5]], b0 = 1, a0 = 0, for the real
// start function and for its complex form.
TEST(Arnoldi, NonHermitianTwoModes) {
  const FewThreads threads;
  Op O(2);
  O.Hop(0, 0, 0.5);
  O.Hop(1, 1, 1.5);
  O.Hop(1, 0, 2.0);
  SetQComplexOperator(&O.O);
  for (bool complex_psi : {false, true}) {
    SCOPED_TRACE(complex_psi ? "complex" : "real");
    MatrixType M = zeroMatrix(2, 2, complex_psi);
    std::vector<WaveFunctionType> basis(2);
    ASSERT_EQ(ArnoldiTriDiagonalizeKrylov(O.O, Wave(2, {{"10", 1.0}}, complex_psi), 0.0, &M, basis.data()), 0);
    const double H[2][2] = {{0.5, 0.0}, {2.0, 1.5}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(M.re[r][c], H[r][c], 1e-14) << r << c;
        if (complex_psi) {
          EXPECT_NEAR(M.im[r][c], 0.0, 1e-14);
        }
      }
    EXPECT_EQ(M.a0, 0.0);
    EXPECT_EQ(M.b0, 1.0);
    EXPECT_EQ(basis[1].N, 1u);
  }
}

// For a Hermitian operator the Hessenberg matrix is the chain of the Krylov Lanczos.
TEST(Arnoldi, HermitianGivesTheKrylovChain) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  const std::vector<std::pair<std::string, Cplx>> start = {{"110000", 0.8}, {"100100", 0.6}};
  const unsigned N = 6;
  TriDiagonalMatrixType T = Chain(N);
  std::vector<WaveFunctionType> kb(N), ab(N);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, Wave(6, start), 0.0, &T, kb.data()), 0);
  MatrixType M = zeroMatrix(N, N);
  ASSERT_EQ(ArnoldiTriDiagonalizeKrylovRR(H.O, Wave(6, start), 0.0, &M, ab.data()), 0);
  EXPECT_NEAR(M.b0, T.b[0], 1e-14);
  const double scale = std::fabs(T.a[1]) + 4.0;
  for (unsigned k = 0; k < N; ++k) {
    EXPECT_NEAR(M.re[k][k], T.a[k + 1], 1e-12 * scale) << k;
    if (k + 1 < N) {
      EXPECT_NEAR(M.re[k + 1][k], T.b[k + 1], 1e-12 * scale) << k;
      EXPECT_NEAR(M.re[k][k + 1], T.b[k + 1], 1e-12 * scale) << k;
    }
    for (unsigned c = k + 2; c < N; ++c) EXPECT_LT(std::fabs(M.re[k][c]), 1e-12) << k << " " << c;
  }
}

// A complex variant given a real M prints its notice once and returns M complex; the CC variant
// runs for a real start function and a complex operator, and PsiBasis[0] is complex.
TEST(Arnoldi, ComplexVariantTurnsMatrixComplex) {
  const FewThreads threads;
  Op H(4);
  OpenChain(H, 4, std::polar(1.0, 0.3));
  MatrixType M = zeroMatrix(3, 3);
  std::vector<WaveFunctionType> basis(3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ArnoldiTriDiagonalizeKrylov(H.O, Wave(4, {{"1000", 1.0}}), 0.0, &M, basis.data()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string notice =
      "ArnoldiTriDiagonalizeKrylovCC entered with real matrix for results/n Although this might be intentional the "
      "alghoritms assumes a complex matrix to store the results\n Matrix turned into complex matrix";
  EXPECT_EQ(out.rfind("Start of ArnoldiTriDiagonalizeKrylovCC\n" + notice, 0), 0u) << out;
  EXPECT_EQ(out.find(notice, 1), out.rfind(notice));
  EXPECT_EQ(M.complex, 1);
  EXPECT_NE(basis[0].QComplex, 0);
  // A gauge phase leaves |H| that of the real chain: subdiagonal 1, diagonal 0.
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(M.re[k + 1][k], 1.0, 1e-13);
    EXPECT_NEAR(std::hypot(M.re[k][k + 1], M.im[k][k + 1]), 1.0, 1e-13);
  }
}

// A matrix that is not square (or empty) is refused with nothing written.
TEST(Arnoldi, RefusesNonSquareMatrix) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  struct Case {
    unsigned rows, cols;
  } cases[] = {{3, 2}, {2, 3}, {0, 0}};
  for (const Case& c : cases) {
    MatrixType M = zeroMatrix(c.rows, c.cols);
    M.b0 = 7.0;
    std::vector<WaveFunctionType> basis(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ArnoldiTriDiagonalizeKrylovRR(H.O, Wave(3, {{"100", 1.0}}), 0.0, &M, basis.data()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error in ArnoldiTriDiagonalizeKrylovRR: ", 0), 0u) << out;
    EXPECT_EQ(M.b0, 7.0);
    for (double x : M.re.block) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(basis[0].N, 0u);
  }
}

// N = 1 writes only <v0|O|v0>; a zero start function gives a zero matrix.
TEST(Arnoldi, OneVectorAndZeroStart) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  H.Hop(0, 0, 0.75);
  SetQComplexOperator(&H.O);
  {
    MatrixType M = zeroMatrix(1, 1);
    std::vector<WaveFunctionType> basis(1);
    ASSERT_EQ(ArnoldiTriDiagonalizeKrylovRR(H.O, Wave(3, {{"100", 2.0}}), 0.0, &M, basis.data()), 0);
    EXPECT_EQ(M.b0, 2.0);
    EXPECT_NEAR(M.re[0][0], 0.75, 1e-15);
  }
  {
    MatrixType M = zeroMatrix(3, 3);
    std::vector<WaveFunctionType> basis(3);
    ASSERT_EQ(ArnoldiTriDiagonalizeKrylovRR(H.O, Wave(3, {{"100", 0.0}}), 0.0, &M, basis.data()), 0);
    EXPECT_EQ(M.b0, 0.0);
    for (double x : M.re.block) EXPECT_EQ(x, 0.0);
  }
}

}  // namespace
