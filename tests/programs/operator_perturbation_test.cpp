// Perturbation operators: the on-site-energy start determinant, the conserve-basis application
// per component, and the Lanczos over given perturbation vectors with its notices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/verbosity.h"
#include "programs/tridiagonalisation/operator_perturbation.h"
#include "../solvers/lanczos/lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

struct OperatorPerturbationVerbosity {
  uint32_t saved = GlobalVerbosity;
  explicit OperatorPerturbationVerbosity(uint32_t mask) { GlobalVerbosity = mask; }
  ~OperatorPerturbationVerbosity() { GlobalVerbosity = saved; }
};

// Positive on-site energies only: the score is E^3, so each particle takes the cheapest free
// mode; (0.3, 0.1, 0.2, 0.1) with two fermions gives 0101.
TEST(OnsiteStart, CheapestModesFirst) {
  const FewThreads threads;
  Op H(4);
  const double e[4] = {0.3, 0.1, 0.2, 0.1};
  for (unsigned m = 0; m < 4; ++m) H.Hop(m, m, e[m]);
  SetQComplexOperator(&H.O);
  struct Case {
    unsigned n;
    const char* det;
  } cases[] = {{0, "0000"}, {1, "0100"}, {2, "0101"}, {3, "0111"}, {4, "1111"}};
  for (const Case& c : cases) {
    WaveFunctionType psi;
    ASSERT_EQ(CreateStartWaveFunctionOnsiteEnergy(H.O, &psi, c.n, 0, 4), 0);
    const auto coefficients = Coefficients(psi);
    ASSERT_EQ(coefficients.size(), 1u) << c.n;
    EXPECT_EQ(coefficients.begin()->first, Det(c.det)) << c.n;
    EXPECT_EQ(coefficients.begin()->second, Cplx(1.0));
    EXPECT_EQ(psi.NFermion, 4u);
  }
  WaveFunctionType psi;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateStartWaveFunctionOnsiteEnergy(H.O, &psi, 5, 0, 4), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't create a starting wave-function with 5 Fermions, when there are only 4 basis fermions\n");
  EXPECT_EQ(psi.N, 0u);
}

// Every component of the perturbation start function carries the operator's modes, and the
// order-0 function is the start determinant.
TEST(OnsiteStart, PerturbationComponentsOnOperatorModes) {
  const FewThreads threads;
  Op H(4);
  const double e[4] = {0.3, 0.1, 0.2, 0.1};
  for (unsigned m = 0; m < 4; ++m) H.Hop(m, m, e[m]);
  SetQComplexOperator(&H.O);
  OperatorPerturbationType Hp;
  Hp.NParameter = 2;
  Hp.H0 = H.O;
  WaveFunctionPerturbationType psi;
  ASSERT_EQ(CreateStartWaveFunctionPerturbationOnsiteEnergy(Hp, &psi, 3, 2, 0, 4), 0);
  EXPECT_EQ(psi.NParameter, 2u);
  ASSERT_EQ(psi.Psi->size(), 3u);
  for (const auto& order : *psi.Psi)
    for (const WaveFunctionType& f : order) EXPECT_EQ(f.NFermion, 4u);
  double re = 0.0, im = 0.0;
  WaveFunctionPerturbationPrefactorDet(psi, Det("0101").data(), 0, 0, &re, &im);
  EXPECT_EQ(re, 1.0);
  // The components combine: the self overlap is 1.
  WaveFunctionPerturbationDotProduct(psi, psi, &re, &im);
  EXPECT_EQ(re, 1.0);
  WaveFunctionPerturbationFree(&psi);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateStartWaveFunctionPerturbationOnsiteEnergy(Hp, &psi, 1, 5, 0, 4), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't create a starting wave-function with 5 Fermions, when there are only 4 basis fermions\n"
            "CreateStartWaveFunctionOnsiteEnergy failed in CreateStartWaveFunctionPerturbationOnsiteEnergy\n");
  WaveFunctionPerturbationFree(&psi);
}

// H0 applied per component onto the component's basis: on a basis closed under H0 this is the
// full product, for real and complex components.
TEST(OperatorPerturbation, ConserveBasisPerComponent) {
  const FewThreads threads;
  Op H(2);
  OpenChain(H, 2, 1.0);
  H.Hop(0, 0, 0.5);
  SetQComplexOperator(&H.O);
  OperatorPerturbationType Hp;
  Hp.NParameter = 1;
  Hp.H0 = H.O;
  WaveFunctionPerturbationType psi;
  psi.NParameter = 1;
  psi.NOrder = 2;
  ASSERT_EQ(WaveFunctionPerturbationInit(&psi), 0);
  (*psi.Psi)[0][0] = Wave(2, {{"10", 1.0}, {"01", 2.0}});
  (*psi.Psi)[1][0] = Wave(2, {{"10", Cplx(0.0, 1.0)}, {"01", 0.0}});
  WaveFunctionPerturbationType out;
  ASSERT_EQ(OperatorPsiPerturbationConserveBasis(Hp, psi, &out), 0);
  double re = 0.0, im = 0.0;
  // H = [[0.5, 1], [1, 0]] on (|10>, |01>): H (1, 2) = (2.5, 1), H (i, 0) = (0.5 i, i).
  WaveFunctionPerturbationPrefactorDet(out, Det("10").data(), 0, 0, &re, &im);
  EXPECT_NEAR(re, 2.5, 1e-15);
  WaveFunctionPerturbationPrefactorDet(out, Det("01").data(), 0, 0, &re, &im);
  EXPECT_NEAR(re, 1.0, 1e-15);
  WaveFunctionPerturbationPrefactorDet(out, Det("10").data(), 1, 0, &re, &im);
  EXPECT_NEAR(im, 0.5, 1e-15);
  WaveFunctionPerturbationPrefactorDet(out, Det("01").data(), 1, 0, &re, &im);
  EXPECT_NEAR(std::fabs(im), 1.0, 1e-15);
  WaveFunctionPerturbationFree(&out);
  WaveFunctionPerturbationFree(&psi);
}

// With bit 0x100 cleared only the start lines and the notices appear; the chain holds the norms
// of the given vectors (component norms summed) and a[k] = <K[k-1]|K[k]>.
TEST(OperatorPerturbation, LanczosNoticesAndNorms) {
  const FewThreads threads;
  OperatorPerturbationType Hp;
  Hp.NParameter = 1;
  WaveFunctionPerturbationType K[3];
  const std::vector<std::pair<std::string, Cplx>> parts[3] = {{{"10", 3.0}}, {{"10", 1.0}, {"01", 1.0}}, {{"01", 0.0}}};
  WaveFunctionPerturbationType start;
  for (int k = 0; k < 3; ++k) {
    WaveFunctionPerturbationType& p = k == 0 ? start : K[k];
    p.NParameter = 1;
    p.NOrder = 2;
    ASSERT_EQ(WaveFunctionPerturbationInit(&p), 0);
    (*p.Psi)[0][0] = Wave(2, parts[k]);
    (*p.Psi)[1][0] = Wave(2, k == 0 ? std::vector<std::pair<std::string, Cplx>>{{"01", 4.0}} : parts[k]);
  }
  TriDiagonalMatrixType M = Chain(3);
  OperatorPerturbationVerbosity quiet(0x1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LanczosTriDiagonalizeKrylovPerturbation(Hp, start, 0.0, &M, K), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nStart of LanczosTriDiagonalizeKrylovRR\nStill to correct for complex systems\n"
            "to do\nTo do\nto do\nTo do\nTo do\nto do\n");
  EXPECT_NEAR(M.b[0], 7.0, 1e-15);
  EXPECT_NEAR(M.b[1], 2.0 * std::sqrt(2.0), 1e-15);
  // <K0|K1> with K0 = (3/7 |10>, 4/7 |01>) and K1 unnormalised (|10> + |01>) per order.
  EXPECT_NEAR(M.a[1], 3.0 / 7.0 + 4.0 / 7.0, 1e-15);
  EXPECT_EQ(M.b[2], 0.0);  // a zero vector is scaled by 0, not divided
  for (int k = 1; k < 3; ++k) WaveFunctionPerturbationFree(&K[k]);
  WaveFunctionPerturbationFree(&start);
}

TEST(OperatorPerturbation, PlaceholdersSayToDo) {
  OperatorPerturbationType Hp;
  WaveFunctionPerturbationType p;
  double re = 0.0, im = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorPsiPerturbation(Hp, p, &p), 0);
  EXPECT_EQ(PsiOperatorSqrPsiPerturbation(Hp, p, &re, &im), 0);
  EXPECT_EQ(PsiPrimeOperatorPsiPerturbationMatrix(Hp, &p, &p, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to do\nto do\nto do\n");
}

}  // namespace
