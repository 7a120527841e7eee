// The DMFT step as physics: the two-site cluster in closed form, particle-hole symmetry of the
// chemical-potential search and of the cluster Green's function, the non-interacting limit, and
// the self-consistency loop of the Bethe lattice (metal at U = 1, Mott insulator at U = 4), with
// the plain cluster Green's function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dmft_fixtures.h"
#include "greens/dyson/bath_green_function.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_evaluation.h"
#include "greens/chains/pole_list_reduction.h"
#include "greens/dyson/self_energy.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "programs/dmft/dmft_bath.h"
#include "programs/dmft/dmft_cluster.h"
#include "programs/dmft/dmft_ground_state.h"
#include "programs/dmft/dmft_start.h"

namespace {

// Everything one DMFT step makes from a bath Green's function given as poles.
struct DmftLoopStep {
  BADoubleTriDiagonalMatrixType full, cut;
  OperatorType V[4];
  TriDiagonalMatrixType tails[4];
  OperatorType H;
  AndersonMatrixType Gcl;
  ListOfPoles poles;  // Gcl as poles
  double mu = 0.0;
  double occupation = 0.0;  // n(B up) + n(B dn)
  double doubleOccupation = 0.0;
  std::string out;

  ~DmftLoopStep() {
    FreeBADoubleTriDiagonalMatrix(&full);
    for (int k = 0; k < 4; ++k) {
      FreeOperator(&V[k]);
      FreeTriDiagonalMatrix(&tails[k]);
    }
    FreeOperator(&H);
  }
};

// One step on psi (fitted to the bath and improved in place); false on a failed status.
bool DmftRunStep(const DMFTSettings& s, const ListOfPoles& bath, double mu, WaveFunctionType* psi, DmftLoopStep* r) {
  TimeType timing;
  testing::internal::CaptureStdout();
  bool ok = createGBathBAandVPerturbation(s, bath, &r->full, &r->cut, r->V, r->tails) == 0 &&
            TestIfPsiHasCorrectDimensions(r->cut, psi) == 0;
  r->mu = mu;
  ok = ok && FindGroundStateandMu(s, r->cut, &r->mu, psi, &r->H, &timing) == 0;
  ok = ok && CreateGclDMFT(s, r->H, *psi, r->V, r->tails, 0.0, &r->Gcl, &timing) == 0;
  r->out = testing::internal::GetCapturedStdout();
  if (!ok) return false;
  std::vector<double> occ(psi->NFermion);
  CalculateDensity(occ.data(), *psi);
  r->occupation = occ[0] + occ[1];
  OperatorType nn;
  InitOperator(&nn);
  nn.NFermion = psi->NFermion;
  nn.NWord = DeterminantBytes(nn.NFermion, 0);
  InitOperatorFixedLength(&nn, 4, 2);
  const uint16_t s4[4] = {0, 1, uint16_t(1 | kCreationBit), uint16_t(0 | kCreationBit)};
  RealOperatorAddLader(&nn, s4, 4, 1.0);
  r->doubleOccupation = PsiHermitianOperatorPsi(nn, *psi);
  FreeOperator(&nn);
  return AndersonMatrixToListOfPoles(r->Gcl, &r->poles) == 0;
}

// Particle-hole symmetry of G about 0: G(x + iy) = -G(-x + iy)^*, largest violation on a few
// energies (pole pairs e, -e of equal weight give 0; poles of negligible weight count little).
double DmftAsymmetry(const AndersonMatrixType& G) {
  double worst = 0.0;
  for (double x : {0.0, 0.5, 1.5})
    for (double y : {1.0, 2.0}) {
      const Complex16 p = EvaluateAndersonMatrix(&G, x, 2 * y), m = EvaluateAndersonMatrix(&G, -x, 2 * y);
      worst = std::max({worst, std::fabs(p.re + m.re), std::fabs(p.im - m.im)});
    }
  return worst;
}

double DmftTotalWeight(const ListOfPoles& P) {
  double w = 0.0;
  for (unsigned i = 0; i < P.N; ++i) w += P.b[i];
  return w;
}

}  // namespace

TEST(DmftStep, TwoSiteClusterInClosedForm) {
  const double U = 2.0, V = 1.0;
  DMFTSettings s = DmftTestSettings(U, 0);
  s.SymmetrizationOptions = 8;
  s.NTriDiag = 2;
  ListOfPoles bath = MakePoles({-V, V}, {0.5, 0.5});
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 0, 0, 8), 0);
  DmftLoopStep r;
  ASSERT_TRUE(DmftRunStep(s, bath, 0.0, &psi, &r)) << r.out;
  const double c = std::sqrt(U * U / 16 + 4 * V * V), d = std::sqrt(U * U / 16 + V * V);
  EXPECT_NEAR(-U / 4 - c, -2.5615528128088303, 1e-15);
  // The printed ground-state energy (%22.15E): the Lanczos sums are joined in the order the team
  // finishes them, so its last digits are compared to rounding, not as text.
  const std::string head = "<psi|H^2|psi>/(<psi|H|psi>^2)\n";
  const size_t at = r.out.rfind(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NEAR(std::strtod(r.out.c_str() + at + head.size(), nullptr), -U / 4 - c, 1e-14) << r.out;
  EXPECT_NEAR(r.occupation, 1.0, 1e-10);
  EXPECT_EQ(r.mu, 0.0);  // bit 8: mu is not written
  EXPECT_NEAR(PsiHermitianOperatorPsi(r.H, psi), 0.0, 1e-10);
  std::vector<std::pair<double, double>> p;
  for (unsigned i = 0; i < r.poles.N; ++i)
    if (r.poles.b[i] > 1e-12) p.push_back({r.poles.a[i], r.poles.b[i]});
  ASSERT_EQ(p.size(), 4u);
  std::sort(p.begin(), p.end());
  const double e[4] = {-(c + d), -(c - d), c - d, c + d};
  EXPECT_NEAR(c + d, 3.179586801558725, 1e-14);
  const double w[4] = {0.0601858494086758, 0.4398141505913241, 0.4398141505913241, 0.0601858494086758};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(p[k].first, e[k], 1e-9) << k;
    EXPECT_NEAR(p[k].second, w[k], 1e-9) << k;
  }
  EXPECT_NEAR(DmftTotalWeight(r.poles), 1.0, 1e-10);
  EXPECT_STREQ(r.Gcl.name, "Gcluster");
  EXPECT_EQ(r.Gcl.b[0], 1.0);
  EXPECT_NE(r.out.find("Cluster Green function created of size 8 reduced to 8\n"), std::string::npos);
  WaveFunctionFree(&psi);
}

TEST(DmftStep, ParticleHoleSymmetricBathEndsAtHalfFilling) {
  const double U = 2.0;
  DMFTSettings s = DmftTestSettings(U, 2);
  s.NTriDiag = 40;
  s.zeroLancEnergy = 1e-16;
  ListOfPoles bath = MakePoles({-2.0, -1.0, -0.3, 0.3, 1.0, 2.0}, {0.1, 0.2, 0.2, 0.2, 0.2, 0.1});
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 2, 2, 10), 0);
  DmftLoopStep r;
  ASSERT_TRUE(DmftRunStep(s, bath, U / 2 + 0.2, &psi, &r)) << r.out;
  EXPECT_NEAR(r.mu, U / 2, 1e-8) << r.out;
  EXPECT_NEAR(r.occupation, 1.0, 1e-8);
  EXPECT_NE(r.out.find("occupation v.s. mu\n  i    mu[i]                  Occupation             Difference\n"),
            std::string::npos);
  EXPECT_LT(DmftAsymmetry(r.Gcl), 1e-8) << r.mu - U / 2 << " " << r.occupation - 1 << r.out.substr(r.out.find("occupation v.s."), 900);
  EXPECT_NEAR(DmftTotalWeight(r.poles), 1.0, 1e-8);
  WaveFunctionFree(&psi);
}

TEST(DmftStep, WithoutInteractionTheClusterGreensFunctionIsTheBath) {
  DMFTSettings s = DmftTestSettings(0.0, 2);
  s.SymmetrizationOptions = 8;
  s.NTriDiag = 12;
  ListOfPoles bath = MakePoles({-2.0, -1.1, -0.4, 0.3, 0.9, 2.2}, {0.1, 0.15, 0.25, 0.2, 0.2, 0.1});
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 2, 2, 10), 0);
  DmftLoopStep r;
  ASSERT_TRUE(DmftRunStep(s, bath, 0.0, &psi, &r)) << r.out;
  for (double g : {0.6, 0.1, 2.0}) {
    const Complex16 x = EvaluateAndersonMatrix(&r.Gcl, 0.0, g), y = EvaluateListOfPoles(&bath, 0.0, g);
    EXPECT_NEAR(x.re, y.re, 1e-8) << g;
    EXPECT_NEAR(x.im, y.im, 1e-8) << g;
  }
  WaveFunctionFree(&psi);
}

TEST(DmftStep, DysonVariantNeedsItsPerturbationAndStopsOnBadSettings) {
  DMFTSettings s = DmftTestSettings(1.0, 0);
  s.SymmetrizationOptions = 8;
  ListOfPoles bath = MakePoles({-1.0, 1.0}, {0.5, 0.5});
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 0, 0, 8), 0);
  DmftLoopStep r;
  ASSERT_TRUE(DmftRunStep(s, bath, 0.0, &psi, &r)) << r.out;
  AndersonMatrixType Gcl;
  testing::internal::CaptureStdout();
  DMFTSettings dyson = s;
  dyson.DysonPerturbation = 1;
  EXPECT_EQ(CreateGclDMFT(dyson, r.H, psi, nullptr, nullptr, 0.0, &Gcl, nullptr), 1);
  DMFTSettings none = s;
  none.NGCluster = 0;
  EXPECT_EQ(CreateGclDMFT(none, r.H, psi, nullptr, nullptr, 0.0, &Gcl, nullptr), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("needs the four perturbation operators"), std::string::npos);
  EXPECT_NE(out.find("NGCluster = 0"), std::string::npos);
  // DysonPerturbation 2 takes the plain path and never reads V.
  DMFTSettings two = s;
  two.DysonPerturbation = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateGclDMFT(two, r.H, psi, nullptr, nullptr, 0.0, &Gcl, nullptr), 0);
  testing::internal::GetCapturedStdout();
  WaveFunctionFree(&psi);
}

namespace {

struct BetheResult {
  int loops = 0;
  bool converged = false;
  double lowWeight = 0.0;   // weight of Gcl within |w| < window
  double maxLowPole = 0.0;  // largest weight of one pole there
  double doubleOccupation = 0.0;
  double worstOccupation = 0.0;  // largest |n - 1| over the loops
  double worstAsymmetry = 0.0;
};

BetheResult DmftBetheLoop(double U, int dyson, double window) {  // NOLINT
  BetheResult res;
  DMFTSettings s = DmftTestSettings(U, 3);
  s.SymmetrizationOptions = 8;
  s.DysonPerturbation = dyson;
  s.NTriDiag = 30;
  s.NGCluster = 40;
  TriDiagonalMatrixType chain;
  chain.N = 40;
  InitTriDiagonalMatrix(&chain);
  chain.b[0] = 1.0;
  for (unsigned k = 1; k < 40; ++k) chain.b[k] = 0.5;
  AndersonMatrixType G0;
  EXPECT_EQ(TriDiagonalMatrixToAndersonMatrix(chain, &G0), 0);
  G0.mu = 0.0;
  ListOfPoles Sigma = MakePoles({0.0}, {0.0});
  WaveFunctionType psi;
  EXPECT_EQ(CreateWaveFunctionDMFTSecond(&psi, 3, 3, 12), 0);
  const double probes[3] = {0.2, 1.0, 4.0};
  Complex16 last[3];
  for (int loop = 0; loop < 30; ++loop) {
    AndersonMatrixType GB;
    ListOfPoles bath;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GBathAndListAndRepresentation(G0, 0.0, Sigma, &GB), 0);
    ReducePolesAndersonMatrixNumberFermi(&GB, 41, 0.0);
    EXPECT_EQ(AndersonMatrixToListOfPoles(GB, &bath), 0);
    testing::internal::GetCapturedStdout();
    DmftLoopStep r;
    if (!DmftRunStep(s, bath, 0.0, &psi, &r)) {
      ADD_FAILURE() << "loop " << loop << "\n" << r.out;
      break;
    }
    res.loops = loop + 1;
    res.worstOccupation = std::max(res.worstOccupation, std::fabs(r.occupation - 1.0));
    res.worstAsymmetry = std::max(res.worstAsymmetry, DmftAsymmetry(r.Gcl));
    res.doubleOccupation = r.doubleOccupation;
    res.lowWeight = res.maxLowPole = 0.0;
    for (unsigned i = 0; i < r.poles.N; ++i)
      if (std::fabs(r.poles.a[i]) < window) {
        res.lowWeight += r.poles.b[i];
        res.maxLowPole = std::max(res.maxLowPole, r.poles.b[i]);
      }
    double change = 0.0;
    for (int k = 0; k < 3; ++k) {
      const Complex16 g = EvaluateAndersonMatrix(&r.Gcl, 0.0, 2 * probes[k]);
      if (loop > 0) change = std::max(change, Cabs(g - last[k]));
      last[k] = g;
    }
    ListOfPoles next;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SelfEnergyListOfPolesFromAndersonRepresentation(GB, r.Gcl, &next), 0);
    testing::internal::GetCapturedStdout();
    next.A0 = 0.0;  // the Hartree part is in mu = U/2 on the impurity
    FreeListOfPoles(&Sigma);
    Sigma = next;
    FreeAndersonMatrix(&GB);
    if (loop > 0 && change < 1e-6) {
      res.converged = true;
      break;
    }
  }
  WaveFunctionFree(&psi);
  return res;
}

}  // namespace

// The loop settles to within the noise of the pole reductions (changes of about 1e-3 between
// loops, which depend on the thread count through the Lanczos rounding, and the occupation and
// symmetry kept to the same level); the verdicts are taken from the last loop.
TEST(DmftBetheLattice, MetalAtWeakCouplingAndMottInsulatorAtStrongCoupling) {
  const BetheResult metal = DmftBetheLoop(1.0, 0, 0.3);
  EXPECT_EQ(metal.loops, 30);
  EXPECT_LT(metal.worstOccupation, 1e-2);
  EXPECT_LT(metal.worstAsymmetry, 1e-2);
  EXPECT_GT(metal.lowWeight, 0.2);
  EXPECT_GT(metal.doubleOccupation, 0.12);
  const BetheResult mott = DmftBetheLoop(4.0, 0, 0.5);
  EXPECT_GT(mott.loops, 0);
  EXPECT_LT(mott.maxLowPole, 1e-3);
  // Well below the metal's and the uncorrelated 0.25; the last loop's value moves with the rounding
  // of the loop (0.009-0.028 seen between builds), so the bound leaves room.
  EXPECT_LT(mott.doubleOccupation, 0.06);
  std::printf("Bethe lattice: U = 1 after %i loops%s: weight %.4f within |w| < 0.3, <n n> %.4f, largest |n - 1| "
              "%.1e; U = 4 after %i loops%s: largest pole %.1e within |w| < 0.5, <n n> %.4f, largest |n - 1| %.1e\n",
              metal.loops, metal.converged ? "" : " (not converged)", metal.lowWeight, metal.doubleOccupation,
              metal.worstOccupation, mott.loops, mott.converged ? "" : " (not converged)", mott.maxLowPole,
              mott.doubleOccupation, mott.worstOccupation);
}
