// Operator matrices over lists of functions (one application per function, the block pass on a
// shared basis and its Rayleigh-Ritz eigensystem) and over the states A_i|psi> of one state.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/operator_list_matrices.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

using apply_test::AddDet;
using apply_test::AddTerm;
using apply_test::An;
using apply_test::Cplx;
using apply_test::Cr;
using apply_test::MakeDet;
using apply_test::NewOperator;
using apply_test::NewWave;

// All six ways to fill two of four modes. The order matters: position e here is coefficient e of
// the rows passed to SharedBlock.
const char* const kSector[6] = {"1100", "1010", "1001", "0110", "0101", "0011"};

// A real symmetric number-conserving operator on four modes.
OperatorType SymmetricOperator() {
  // The maximum length of 4 leaves room for the two density-density terms, which are four codes
  // long.
  OperatorType H = NewOperator(4, 0, 4);
  // The table has to stay symmetric, hop[i][j] == hop[j][i], or the operator stops being Hermitian
  // and the eigenvalue checks lose their basis.
  const double hop[4][4] = {{0.3, -1.0, 0.2, 0.0}, {-1.0, -0.4, 0.5, 0.1}, {0.2, 0.5, 0.7, -0.6}, {0.0, 0.1, -0.6, 0.0}};
  // Codes are listed in the order they act, so {An(j), Cr(i)} is a+_i a_j and hop[i][j] sits in
  // row i, column j.
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      if (hop[i][j] != 0.0) AddTerm(H, {An(j), Cr(i)}, hop[i][j]);
  // A product of two densities is diagonal: within kSector this one contributes 1.3 to "1100"
  // alone, and the next 0.8 to "0011" alone.
  AddTerm(H, {An(1), Cr(1), An(0), Cr(0)}, 1.3);
  AddTerm(H, {An(3), Cr(3), An(2), Cr(2)}, 0.8);
  AddTerm(H, {}, 0.25);
  return H;
}

// Members sharing the basis of the six two-fermion determinants, with the given coefficients.
std::vector<WaveFunctionType> SharedBlock(const std::vector<std::vector<double>>& coefficients) {
  // The list must hold at least one row, because block[0] supplies the basis, and each row needs
  // six coefficients.
  std::vector<WaveFunctionType> block(coefficients.size());
  block[0] = NewWave(4, 0, false);
  // The determinants go in with value 0 so that the basis is complete before the other members
  // copy it; the real coefficients follow below.
  for (unsigned e = 0; e < 6; ++e) AddDet(block[0], MakeDet(kSector[e]), 0.0);
  for (size_t m = 1; m < block.size(); ++m) EXPECT_EQ(WaveFunctionInitCopyBasis(&block[m], block[0]), 0);
  // Stored elements are addressed from 1, hence e + 1 for coefficient e.
  for (size_t m = 0; m < block.size(); ++m)
    for (unsigned e = 0; e < 6; ++e) WaveFunctionRe(block[m], e + 1) = coefficients[m][e];
  return block;
}

void FreeAll(std::vector<WaveFunctionType>& list) {
  for (WaveFunctionType& f : list) WaveFunctionFree(&f);
}

// Solves the same two-dimensional space twice: by hand from an orthonormal pair, and through the
// library from a non-orthogonal pair, where the overlap matrix has to be taken into account. The
// eigenvalues must agree.
TEST(OperatorListMatrices, BlockEigensystemOnNonOrthogonalBlock) {
  const double r = 1.0 / std::sqrt(2.0);
  // Both vectors have norm 1 (0.36 + 0.64 and 1/2 + 1/2) and share no determinant, so they are
  // orthogonal. Replacing p2 by p1 + p2 keeps the span but gives overlaps 1, 1 and 2.
  const std::vector<double> p1{0.6, 0.0, 0.8, 0.0, 0.0, 0.0}, p2{0.0, r, 0.0, 0.0, -r, 0.0};
  std::vector<double> sum(6);
  for (unsigned e = 0; e < 6; ++e) sum[e] = p1[e] + p2[e];
  std::vector<WaveFunctionType> orthonormal = SharedBlock({p1, p2});
  std::vector<WaveFunctionType> skewed = SharedBlock({p1, sum});
  OperatorType H = SymmetricOperator();

  CompactMatrixType h;
  ASSERT_EQ(CalculateBlockMatrixElements(orthonormal, H, h), 0);
  const double a = h.Re(0, 0), b = h.Re(0, 1), d = h.Re(1, 1);
  EXPECT_NEAR(h.Re(1, 0), b, 1e-15);
  // Closed-form eigenvalues of the symmetric matrix {{a, b}, {b, d}} are mean - half and mean +
  // half; the checks below also fix the ascending order of w.
  const double mean = (a + d) / 2, half = std::sqrt((a - d) * (a - d) / 4 + b * b);

  CompactMatrixType M;
  std::vector<double> w;
  testing::internal::CaptureStdout();
  ASSERT_EQ(CalculateBlockEigensystemOnBasis(skewed, H, M, w), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "BlockElements calculated\nOlap calculated\n");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0], mean - half, 1e-13);
  EXPECT_NEAR(w[1], mean + half, 1e-13);
  // Row n holds <eig_n|psi_j>: M S^-1 M^T = 1 with S = {{1, 1}, {1, 2}}, S^-1 = {{2, -1}, {-1, 1}}.
  for (unsigned n = 0; n < 2; ++n)
    for (unsigned m = 0; m < 2; ++m) {
      // With eig_n expanded in the skewed functions by the rows of C, M = C S, so M S^-1 M^T = C S
      // C^T, which is the overlap matrix of the eigenvectors.
      const double x = M.Re(n, 0) * (2 * M.Re(m, 0) - M.Re(m, 1)) + M.Re(n, 1) * (-M.Re(m, 0) + M.Re(m, 1));
      EXPECT_NEAR(x, n == m ? 1.0 : 0.0, 1e-13);
    }

  // The same matrix from one application per function.
  CompactMatrixType hermitian, block;
  ASSERT_EQ(CalculateHermitianMatrixElements(skewed, H, hermitian), 0);
  ASSERT_EQ(CalculateBlockMatrixElements(skewed, H, block), 0);
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 2; ++j) EXPECT_NEAR(hermitian.Re(i, j), block.Re(i, j), 1e-14);

  // A dependent block is refused: no eigenvectors, no eigenvalues.
  std::vector<WaveFunctionType> dependent = SharedBlock({p1, p1});
  testing::internal::CaptureStdout();
  // M and w still hold the results of the successful call, so the checks for emptiness show that a
  // refusal clears them.
  EXPECT_EQ(CalculateBlockEigensystemOnBasis(dependent, H, M, w), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(M.data.empty());
  EXPECT_TRUE(w.empty());
  // Complex operators and empty lists are refused by the block pass.
  OperatorType C = NewOperator(4, 0, 2);
  AddTerm(C, {An(0), Cr(1)}, Cplx(0.0, 1.0));
  EXPECT_EQ(CalculateBlockMatrixElements(skewed, C, block), 1);
  EXPECT_EQ(CalculateBlockMatrixElements({}, H, block), 1);
  FreeOperator(&C);
  FreeOperator(&H);
  FreeAll(orthonormal);
  FreeAll(skewed);
  FreeAll(dependent);
}

// Mixes real and complex functions in one list; M is passed in without a shape or kind and must
// come back complex.
TEST(OperatorListMatrices, HermitianMatrixOfComplexFunctions) {
  std::mt19937 rng(5);
  std::vector<WaveFunctionType> list{apply_test::RandomWave(rng, 4, true, 6), apply_test::RandomWave(rng, 4, false, 6),
                                     apply_test::RandomWave(rng, 4, true, 6)};
  OperatorType H = NewOperator(4, 0, 2);
  AddTerm(H, {An(0), Cr(1)}, Cplx(0.3, 0.4));
  // The conjugate partner of the hop above, which makes H Hermitian.
  AddTerm(H, {An(1), Cr(0)}, Cplx(0.3, -0.4));
  AddTerm(H, {An(2), Cr(2)}, 0.9);
  CompactMatrixType M;
  ASSERT_EQ(CalculateHermitianMatrixElements(list, H, M), 0);
  ASSERT_EQ(M.QComplex, 1);
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned c = 0; c < 3; ++c) {
      double re = 0.0, im = 0.0;
      // The column is the bra here. Swapping the indices would conjugate the element and flip the
      // sign of its imaginary part.
      PsiPrimeOperatorPsi(H, list[c], list[j], &re, &im);  // <psi_c|H|psi_j> at (j, c)
      EXPECT_NEAR(std::abs(Cplx(M.C(j, c).re, M.C(j, c).im) - Cplx(re, im)), 0.0, 1e-14);
    }
  FreeOperator(&H);
  FreeAll(list);
}

// <A_i psi|H|A_j psi> against the applied states, for a Hermitian and a non-Hermitian H.
TEST(OperatorListMatrices, OperatorListStates) {
  std::mt19937 rng(9);
  WaveFunctionType psi = apply_test::RandomWave(rng, 4, true, 8);
  // A bare constant 1, so A_0 psi is psi itself and row and column 0 involve the unchanged state.
  OperatorType one = NewOperator(4, 0, 0);
  AddTerm(one, {}, 1.0);
  OperatorType a = NewOperator(4, 0, 2);
  AddTerm(a, {An(0), Cr(2)}, Cplx(0.5, -0.2));
  AddTerm(a, {An(3), Cr(1)}, 1.0);
  OperatorType b = NewOperator(4, 0, 1);
  AddTerm(b, {Cr(3)}, 0.7);
  OperatorType hermitian = SymmetricOperator();
  OperatorType skew = NewOperator(4, 0, 2);
  // This hop has no conjugate partner, so M(j, i) is not the conjugate of M(i, j), and filling one
  // triangle from the other would be caught.
  AddTerm(skew, {An(1), Cr(0)}, Cplx(0.2, 0.9));
  AddTerm(skew, {An(2), Cr(2)}, -0.4);
  // The list holds pointers only; the operators must stay alive until the last call that uses it.
  std::vector<OperatorType*> A{&one, &a, &b};
  for (OperatorType* H : {&hermitian, &skew}) {
    CompactMatrixType M;
    // Shape and kind are set and the storage allocated before the call, unlike the matrices in the
    // tests above.
    M.Ni = M.Nj = 3;
    M.QComplex = 1;
    ASSERT_EQ(InitCompactMatrix(&M), 0);
    ASSERT_EQ(PsiOppListOperatorOppListPsi(&psi, A, H, &M), 0);
    std::vector<WaveFunctionType> images(3);
    for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(OperatorPsi(*A[i], psi, &images[i]), 0);
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        double re = 0.0, im = 0.0;
        // Here the row is the bra, the opposite of the layout in
        // HermitianMatrixOfComplexFunctions.
        PsiPrimeOperatorPsi(*H, images[i], images[j], &re, &im);
        EXPECT_NEAR(std::abs(Cplx(M.C(i, j).re, M.C(i, j).im) - Cplx(re, im)), 0.0, 1e-13) << i << " " << j;
      }
    FreeAll(images);
  }
  // A real state: the constant operator gives <psi|H|psi>; an operator annihilating psi gives a
  // zero row and column.
  WaveFunctionType r = NewWave(4, 0, false);
  // The state is normalised, 0.36 + 0.64 = 1, and both determinants occupy mode 0, so the creator
  // on mode 0 below annihilates it.
  AddDet(r, MakeDet("1100"), 0.6);
  AddDet(r, MakeDet("1010"), 0.8);
  OperatorType kill = NewOperator(4, 0, 1);
  AddTerm(kill, {Cr(0)}, 1.0);
  std::vector<OperatorType*> B{&one, &kill};
  CompactMatrixType R;
  R.Ni = R.Nj = 2;
  ASSERT_EQ(InitCompactMatrix(&R), 0);
  ASSERT_EQ(PsiOppListOperatorOppListPsi(&r, B, &hermitian, &R), 0);
  double e = 0.0, ei = 0.0;
  PsiOperatorPsi(hermitian, r, &e, &ei);
  EXPECT_NEAR(R.Re(0, 0), e, 1e-14);
  // Compared exactly: no determinant survives the creator, so nothing is summed and no rounding
  // can arise.
  EXPECT_EQ(R.Re(0, 1), 0.0);
  EXPECT_EQ(R.Re(1, 0), 0.0);
  EXPECT_EQ(R.Re(1, 1), 0.0);
  // Five modes against the four of the state; it holds just a constant, so the mode count is the
  // only mismatch.
  OperatorType wide = NewOperator(5, 0, 0);
  AddTerm(wide, {}, 1.0);
  // The overlap matrix Re <A_i psi|A_j psi>: <psi|psi> and zeros for the annihilating operator.
  CompactMatrixType S;
  S.Ni = S.Nj = 2;
  ASSERT_EQ(InitCompactMatrix(&S), 0);
  ASSERT_EQ(PsiOppListOppListPsi(&r, B, &S), 0);
  EXPECT_NEAR(S.Re(0, 0), 1.0, 1e-15);
  EXPECT_EQ(S.Re(0, 1), 0.0);
  EXPECT_EQ(S.Re(1, 1), 0.0);
  // Mismatched modes are refused.
  EXPECT_EQ(PsiOppListOppListPsi(&r, std::vector<OperatorType*>{&wide, &wide}, &S), 1);
  // Only the first operator mismatches here, so one bad entry is enough for a refusal.
  std::vector<OperatorType*> W{&wide, &kill};
  EXPECT_EQ(PsiOppListOperatorOppListPsi(&r, W, &hermitian, &R), 1);
  for (OperatorType* O : {&one, &a, &b, &hermitian, &skew, &kill, &wide}) FreeOperator(O);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&r);
}

}  // namespace
