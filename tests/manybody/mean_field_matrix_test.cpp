// The one-electron mean-field matrix (closed forms, element kinds, refusals), the quadratic part
// of an operator, transition matrices over lists, and the particle-hole transformation.
#include <gtest/gtest.h>

#include <string>

#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "manybody/operator/operator_holes.h"
#include "operator_test_support.h"
#include "wavefunction_test_util.h"

namespace {

using optest::Add;
using optest::An;
using optest::Cr;
using optest::Op;

CompactMatrixType Density(unsigned n, std::initializer_list<double> values, bool complex = false) {
  CompactMatrixType rho;
  rho.Ni = n;
  rho.Nj = n;
  rho.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactMatrix(&rho), 0);
  size_t k = 0;
  for (double v : values) {
    if (complex)
      rho.ComplexData()[k++] = {v, 0.0};
    else
      rho.RealData()[k++] = v;
  }
  return rho;
}

TEST(MeanFieldMatrix, PairTermConstantAndContraction) {
  // V a+_0 a+_1 a_1 a_0 + c a_0 a+_0 (creator acting first) + 2, rho = diag(p, q).
  const double V = 1.5, cst = 0.75, p = 0.3, q = 0.8, T = p + q;
  Op O(2, 0, 4);
  Add(O.ptr(), {An(0), An(1), Cr(1), Cr(0)}, V);
  Add(O.ptr(), {Cr(0), An(0)}, cst);
  Add(O.ptr(), {}, 2.0);
  CompactMatrixType M;
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(O.ptr(), &M, Density(2, {p, 0, 0, q})), 0);
  ASSERT_EQ(M.QComplex, 0);
  // a_0 a+_0 = 1 - n_0: -c on (0, 0) and the constant c (with the 2) spread as / T.
  const double spread = (2.0 + cst - V * p * q) / T;
  EXPECT_NEAR(M.Re(0, 0), V * q - cst + spread, 1e-15);
  EXPECT_NEAR(M.Re(1, 1), V * p + spread, 1e-15);
  EXPECT_EQ(M.Re(0, 1), 0.0);
  // A density of trace 0 drops every constant.
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(O.ptr(), &M, Density(2, {1, 0, 0, -1})), 0);
  EXPECT_NEAR(M.Re(0, 0), -V - cst, 1e-15);
  EXPECT_NEAR(M.Re(1, 1), V, 1e-15);
}

TEST(MeanFieldMatrix, KindsFollowOperatorAndDensity) {
  Op real(2, 0, 2), complex(2, 0, 2);
  Add(real.ptr(), {An(1), Cr(0)}, 1.0);
  Add(complex.ptr(), {An(1), Cr(0)}, 1.0, 0.5);
  CompactMatrixType M;
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(real.ptr(), &M, Density(2, {1, 0, 0, 0}, true)), 0);
  EXPECT_EQ(M.QComplex, 1);
  EXPECT_EQ(M.C(0, 1).re, 1.0);
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(complex.ptr(), &M, Density(2, {1, 0, 0, 0})), 0);
  EXPECT_EQ(M.QComplex, 1);
  EXPECT_EQ(M.C(0, 1).im, 0.5);
  ASSERT_EQ(OperatorQuadraticPartMatrix(complex.ptr(), &M), 0);
  EXPECT_EQ(M.QComplex, 1);
  EXPECT_EQ(M.C(0, 1).im, 0.5);
  EXPECT_EQ(M.C(1, 0).re, 0.0);
}

TEST(MeanFieldMatrix, Refusals) {
  struct Refusal {
    const char* what;
    std::vector<uint16_t> term;
    unsigned nb;
    unsigned densitySize;
    const char* message;
  };
  const std::vector<Refusal> cases = {
      {"single ladder operator", {Cr(0)}, 0, 2, "only implemented to reduce a 2, 1 and 0 particle operator"},
      {"three-body term", {An(0), An(1), An(0), Cr(0), Cr(1), Cr(0)}, 0, 2, "only implemented to reduce"},
      {"wrong density size", {An(0), Cr(1)}, 0, 3, "dimensions of NFermion by NFermion"},
      {"boson mode", {An(2), Cr(2)}, 1, 2, "on fermion modes"},
      {"pair creation", {Cr(0), Cr(1)}, 0, 2, "on fermion modes"},
  };
  for (const Refusal& r : cases) {
    Op O(2, r.nb, static_cast<unsigned>(r.term.size()));
    ASSERT_EQ(OperatorAddLader(O.ptr(), r.term.data(), static_cast<unsigned>(r.term.size()), 1.0, 0.0), 0);
    CompactMatrixType M;
    SetCompactMatrixName(&M, "untouched");
    testing::internal::CaptureStdout();
    EXPECT_EQ(MeanFieldOperatorOneElectronMatrix(O.ptr(), &M, Density(r.densitySize, {})), 1) << r.what;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(r.message), std::string::npos) << r.what;
    EXPECT_STREQ(M.name, "untouched") << r.what;
  }
  Op O(2, 0, 2);
  CompactMatrixType rectangular;
  rectangular.Ni = 2;
  rectangular.Nj = 1;
  ASSERT_EQ(InitCompactMatrix(&rectangular), 0);
  CompactMatrixType M;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MeanFieldOperatorOneElectronMatrixWithDFTInteraction(O.ptr(), &M, rectangular), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: Density matrix should be a square matrix in MeanFieldOperatorOneElectronMatrixWithDFTInteraction\n");
}

TEST(MeanFieldMatrix, SelfInteractionOfOneMode) {
  // NFermion = 1: the average pair interaction is the undivided sum (here 0, no pair terms fit),
  // so the variant equals the plain form.
  Op O(1, 0, 2);
  Add(O.ptr(), {An(0), Cr(0)}, 2.0);
  CompactMatrixType A, B;
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(O.ptr(), &A, Density(1, {0.5})), 0);
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrixWithDFTInteraction(O.ptr(), &B, Density(1, {0.5})), 0);
  EXPECT_EQ(A.Re(0, 0), 2.0);
  EXPECT_EQ(B.Re(0, 0), 2.0);
}

TEST(TransitionMatrix, ElementsAreBraOperatorKet) {
  // O = a+_0 a_1 on |01> and |10>: <10|O|01> = 1, everything else 0.
  Op O(2, 0, 2);
  Add(O.ptr(), {An(1), Cr(0)}, 1.0);
  std::vector<WaveFunctionType> psi = {wftest::MakeWith(2, false, {{wftest::Det(2, {1}), 1.0, 0.0}}),
                                       wftest::MakeWith(2, false, {{wftest::Det(2, {0}), 1.0, 0.0}})};
  MatrixType M;
  M.Ni = 2;
  M.Nj = 2;
  M.complex = 1;
  ASSERT_EQ(InitMatrix(&M), 0);
  EXPECT_EQ(PsiOperatorPsiMatrix(O.O, psi.data(), 2, &M), 0);
  EXPECT_EQ(M.re[1][0], 1.0);
  EXPECT_EQ(M.re[0][1], 0.0);
  EXPECT_EQ(M.re[0][0], 0.0);
  EXPECT_EQ(M.im[1][0], 0.0);
  for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
}

TEST(ParticleHole, ExchangesListedModesAndKeepsComplexBlocks) {
  // n_0 n_1 with holes on mode 0: (1 - n_0) n_1 = n_1 - n_0 n_1.
  Op O(2, 0, 4);
  Add(O.ptr(), {An(0), An(1), Cr(1), Cr(0)}, 1.0);
  Add(O.ptr(), {An(0), Cr(1)}, 0.0, 2.0);
  OperatorType R{};
  const unsigned short modes[] = {0};
  ASSERT_EQ(OperatorToHolesNormalOrdered(O.ptr(), &R, modes, 1, QDetNotOrderedFcFaBcBa), 0);
  // The same terms inserted in normal order directly.
  Op ref(2, 0, 4);
  const uint16_t n1[] = {An(1), Cr(1)};
  const uint16_t nn[] = {An(0), An(1), Cr(1), Cr(0)};
  const uint16_t pair[] = {Cr(0), Cr(1)};
  ASSERT_EQ(OperatorAddLaderNormalOrder(ref.ptr(), n1, 2, 1.0, 0.0, QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(OperatorAddLaderNormalOrder(ref.ptr(), nn, 4, -1.0, 0.0, QDetNotOrderedFcFaBcBa), 0);
  // 2i a+_1 a_0 becomes 2i a+_1 a+_0; the block stays complex.
  ASSERT_EQ(OperatorAddLaderNormalOrder(ref.ptr(), pair, 2, 0.0, 2.0, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_TRUE(QOperatorEqual(&R, ref.ptr(), 1e-15));
  EXPECT_EQ(R.l[2].QComplex, 1u);
  EXPECT_STREQ(R.name, O->name);
  // The source is unchanged.
  EXPECT_EQ(optest::Prefactor(O.ptr(), {An(0), An(1), Cr(1), Cr(0)}).re, 1.0);
  FreeOperator(&R);
}

}  // namespace
