// The bath of a DMFT step: the impurity Hamiltonian on two chains per spin (mode layout, terms),
// the fitting of a start function to new chain lengths, the star-to-two-chain conversions, and
// the truncation of the chains with the perturbation operators and tails of the cut-off part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dmft_fixtures.h"
#include "greens/chains/green_dense_forms.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"
#include "programs/dmft/dmft_bath.h"
#include "programs/dmft/dmft_start.h"

namespace {

std::vector<double> DmftBathEigenvalues(const std::vector<std::vector<double>>& h, const std::vector<unsigned>& modes) {
  MatrixType M;
  M.Ni = M.Nj = int(modes.size());
  InitMatrix(&M);
  for (size_t i = 0; i < modes.size(); ++i)
    for (size_t j = 0; j < modes.size(); ++j) M.re[i][j] = h[modes[i]][modes[j]];
  MatrixType V;
  std::vector<double> w(modes.size());
  EXPECT_EQ(Eigensystem(M, &V, w.data()), 0);
  std::sort(w.begin(), w.end());
  return w;
}

std::vector<unsigned> DmftBathOccupied(const WaveFunctionType& psi, uint32_t e) {
  std::vector<unsigned> modes;
  const uint8_t* det = WaveFunctionDet(psi, e);
  for (unsigned m = 0; m < psi.NFermion; ++m)
    if (det[m >> 3] & (0x80u >> (m & 7))) modes.push_back(m);
  return modes;
}

}  // namespace

TEST(DmftImpurityHamiltonian, ModeLayoutOfUnequalChains) {
  // Up: Nv = 3, Nc = 2; down: Nv = 2, Nc = 3.
  BADoubleTriDiagonalMatrixType up = DmftTwoChain({0, -1.0, -1.5, -2.0}, {0.6, 0.3, 0.2}, {0, 1.0, 1.4}, {0.8, 0.25});
  BADoubleTriDiagonalMatrixType dn = DmftTwoChain({0, -0.9, -1.7}, {0.8, 0.35}, {0, 1.1, 1.3, 1.9}, {0.6, 0.45, 0.15});
  OperatorType H;
  ASSERT_EQ(BADoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, up, dn, 3.0, 0.7), 0);
  EXPECT_STREQ(H.name, "Single Site Anderson Impurity Hamiltonian");
  ASSERT_EQ(H.NFermion, 10u);
  EXPECT_EQ(H.NWord, 2u);
  const auto h = DmftOneParticleMatrix(H);
  const double tol = 1e-14;
  // mu only on B.
  EXPECT_NEAR(h[0][0], up.acvB - 0.7, tol);
  EXPECT_NEAR(h[1][1], dn.acvB - 0.7, tol);
  EXPECT_NEAR(h[2][2], up.acvA, tol);
  EXPECT_NEAR(h[3][3], dn.acvA, tol);
  EXPECT_NEAR(h[0][2], up.acvBA, tol);
  EXPECT_NEAR(h[2][0], up.acvBA, tol);
  EXPECT_NEAR(h[1][3], dn.acvBA, tol);
  struct Site {
    unsigned mode;
    double level;
  } sites[] = {{4, -1.5}, {5, -2.0}, {6, 1.4}, {7, -1.7}, {8, 1.3}, {9, 1.9}};
  for (const Site& s : sites) EXPECT_NEAR(h[s.mode][s.mode], s.level, tol) << s.mode;
  EXPECT_NEAR(h[0][4], up.bvB0, tol);
  EXPECT_NEAR(h[2][4], up.bvA0, tol);
  EXPECT_NEAR(h[4][5], 0.2, tol);
  EXPECT_NEAR(h[0][6], up.bcB0, tol);
  EXPECT_NEAR(h[2][6], up.bcA0, tol);
  EXPECT_NEAR(h[1][7], dn.bvB0, tol);
  EXPECT_NEAR(h[3][7], dn.bvA0, tol);
  EXPECT_NEAR(h[1][8], dn.bcB0, tol);
  EXPECT_NEAR(h[3][8], dn.bcA0, tol);
  EXPECT_NEAR(h[8][9], 0.15, tol);
  EXPECT_NEAR(h[9][8], 0.15, tol);
  // No spin mixing, and U only in n(B up) n(B dn).
  for (unsigned p : {0u, 2u, 4u, 5u, 6u})
    for (unsigned q : {1u, 3u, 7u, 8u, 9u}) EXPECT_EQ(h[p][q], 0.0);
  ASSERT_EQ(H.l[4].N, 1u);
  EXPECT_EQ(std::fabs(H.l[4].VRe[0]), 3.0);  // n(0) n(1) in its normal order
  FreeOperator(&H);

  // Chains of one site: four modes, only the B and A terms.
  BADoubleTriDiagonalMatrixType one = DmftTwoChain({0, -1.0}, {0.6}, {0, 1.0}, {0.8});
  ASSERT_EQ(BADoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, one, one, 1.0, 0.0), 0);
  EXPECT_EQ(H.NFermion, 4u);
  EXPECT_LE(H.l[2].N, 8u);
  FreeOperator(&H);

  // A chain without sites has no place in the layout.
  BADoubleTriDiagonalMatrixType empty = one;
  empty.con.N = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BADoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, one, empty, 1.0, 0.0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in BADoubleTriDiagonalMatrixToAndersonImpurityOperator"),
            std::string::npos);
  FreeOperator(&H);
}

TEST(DmftImpurityHamiltonian, BasisChangeKeepsTheEigenvaluesOfTheStar) {
  // Sharp and temperature splits of a star with levels on both sides of mu: the one-particle part
  // of each spin's block has the eigenvalues of the star.
  AndersonMatrixType G = MakeStar({0.1, 0.05, -1.3, -0.6, 0.4, 1.1, 2.0}, {1.0, 0.5, 0.3, 0.45, 0.25, 0.6});
  G.mu = 0.02;
  MatrixType V;
  std::vector<double> E(G.N);
  ASSERT_EQ(AndersonMatrixToEigensystemOnsiteShift(G, 0.0, &V, E.data()), 0);
  std::sort(E.begin(), E.end());
  for (int temperature = 0; temperature < 2; ++temperature) {
    SCOPED_TRACE(temperature);
    BADoubleTriDiagonalMatrixType two;
    double n = 0.0;
    testing::internal::CaptureStdout();
    const int status = temperature ? AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(G, 0.0, 0.0, &two, &n)
                                   : AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(G, 0.0, &two, &n);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find("Impurity occupation is"), std::string::npos);
    EXPECT_GT(n, 0.0);
    EXPECT_LT(n, 1.0);
    EXPECT_NEAR(two.b0, 1.0, 1e-14);
    EXPECT_NEAR(two.val.b[0] * two.val.b[0], n, 1e-12);
    EXPECT_EQ(two.mu, G.mu);
    EXPECT_EQ(two.a0, 0.1);
    OperatorType H;
    ASSERT_EQ(BADoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, two, two, 0.0, 0.0), 0);
    const auto h = DmftOneParticleMatrix(H);
    const unsigned Nv = two.val.N, Nc = two.con.N;
    std::vector<unsigned> upModes = {0, 2}, dnModes = {1, 3};
    for (unsigned k = 2; k <= Nv; ++k) upModes.push_back(k + 2);
    for (unsigned k = 2; k <= Nc; ++k) upModes.push_back(Nv + k + 1);
    for (unsigned k = 2; k <= Nv; ++k) dnModes.push_back(Nv + Nc + k);
    for (unsigned k = 2; k <= Nc; ++k) dnModes.push_back(Nv + Nc + Nv + k - 1);
    const std::vector<double> wUp = DmftBathEigenvalues(h, upModes), wDn = DmftBathEigenvalues(h, dnModes);
    // The temperature split doubles the states; at T = 0 the copies of weight 0 drop out.
    ASSERT_EQ(wUp.size(), E.size());
    for (size_t k = 0; k < E.size(); ++k) {
      EXPECT_NEAR(wUp[k], E[k], 1e-10) << k;
      EXPECT_NEAR(wDn[k], E[k], 1e-10) << k;
    }
    FreeOperator(&H);
    FreeBADoubleTriDiagonalMatrix(&two);
  }
}

TEST(DmftStarSplit, EdgeCasesOfTheSplit) {
  BADoubleTriDiagonalMatrixType two;
  double n = -1.0;
  // Every level above mu: the whole star in the conduction chain, a parked valence chain.
  AndersonMatrixType above = MakeStar({0, 1.0, 2.0, 3.0}, {0.7, 0.5, 0.4});
  above.mu = 0.0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(above, 0.0, &two, &n), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(two.val.N, 2u);
  EXPECT_EQ(two.val.b[0], 0.0);
  EXPECT_NEAR(two.con.b[0], 1.0, 1e-15);
  EXPECT_NEAR(two.b0, 0.7, 1e-14);
  const double parked = -std::fabs(two.con.a[1]) - 2.220446049250313e-14 - 2.0 * std::fabs(two.con.b[1]);
  EXPECT_EQ(two.val.a[1], parked);
  EXPECT_EQ(two.val.a[2], parked);
  FreeBADoubleTriDiagonalMatrix(&two);
  // Every level below: the mirror case.
  AndersonMatrixType below = MakeStar({0, -1.0, -2.0, -3.0}, {1.0, 0.5, 0.4});
  testing::internal::CaptureStdout();
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(below, 0.0, &two, &n), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(n, 1.0, 1e-14);
  EXPECT_EQ(two.con.N, 2u);
  EXPECT_EQ(two.con.b[0], 0.0);
  FreeBADoubleTriDiagonalMatrix(&two);
  // A shift moves the impurity level of the eigen-data: raised above mu it empties the star.
  AndersonMatrixType single = MakeStar({0, -0.5}, {1.0});
  testing::internal::CaptureStdout();
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(single, 1.0, &two, &n), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(two.con.a[1], -0.5);  // the chain of the unshifted star
  FreeBADoubleTriDiagonalMatrix(&two);
  // Temperature: a level at mu gives half its weight to each side, one 40 T below all of it.
  AndersonMatrixType atMu = MakeStar({0, 0.3}, {1.0});
  atMu.mu = 0.3;
  testing::internal::CaptureStdout();
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(atMu, 0.0, 0.01, &two, &n), 0);
  EXPECT_EQ(n, 0.5);
  EXPECT_NEAR(two.val.b[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(two.con.b[0], std::sqrt(0.5), 1e-15);
  FreeBADoubleTriDiagonalMatrix(&two);
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(atMu, -0.4, 0.01, &two, &n), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 1.0);
  EXPECT_EQ(two.con.N, 2u);
  FreeBADoubleTriDiagonalMatrix(&two);
  // An empty star has no two-chain form.
  AndersonMatrixType none;
  none.a.assign(1, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(none, 0.0, &two, &n), 1);
  EXPECT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(none, 0.0, 0.1, &two, &n), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("AndersonMatrixToBADoubleTriDiagonalMatrix called with a matrix of size 0"), std::string::npos);
  EXPECT_EQ(n, 0.0);
}

TEST(DmftStartFunctionFit, AddsAndRemovesBathModes) {
  struct Case {
    unsigned Nc, Nv;
    unsigned modes;
    std::vector<unsigned> occupied;
    const char* name;
    bool corrected;
  } cases[] = {
      {3, 3, 12, {0, 1, 4, 5, 8, 9}, "DMFT 2 2", false},             // nothing to change
      {4, 3, 14, {0, 1, 4, 5, 9, 10}, "DMFT 3 2", false},            // one empty conduction mode per spin
      {3, 4, 14, {0, 1, 4, 5, 6, 9, 10, 11}, "DMFT 2 3", true},      // one occupied valence mode per spin
      {2, 2, 8, {0, 1, 4, 6}, "DMFT 1 1", true},                     // one mode fewer in each part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFunctionType psi;
    ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 2, 2, 8), 0);
    std::vector<double> va(c.Nv + 1, -1.0), vb(c.Nv, 0.5), ca(c.Nc + 1, 1.0), cb(c.Nc, 0.5);
    BADoubleTriDiagonalMatrixType bath = DmftTwoChain(va, vb, ca, cb);
    testing::internal::CaptureStdout();
    ASSERT_EQ(TestIfPsiHasCorrectDimensions(bath, &psi), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psi.NFermion, c.modes);
    EXPECT_STREQ(psi.name, c.name);
    ASSERT_EQ(psi.N, 1u);
    EXPECT_EQ(DmftBathOccupied(psi, 1), c.occupied);
    EXPECT_EQ(out.find("Corrected basis") != std::string::npos, c.corrected);
    if (c.Nc == 3 && c.Nv == 3) {
      EXPECT_EQ(out, "");
    }
    WaveFunctionFree(&psi);
  }
  // A function without counts in its name is refused and left as it was.
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 1, 1, 8), 0);
  WavefunctionSetName(&psi, "ground state");
  BADoubleTriDiagonalMatrixType bath = DmftTwoChain({0, -1, -1}, {0.5, 0.5}, {0, 1, 1}, {0.5, 0.5});
  testing::internal::CaptureStdout();
  EXPECT_EQ(TestIfPsiHasCorrectDimensions(bath, &psi), 1);
  WavefunctionSetName(&psi, "DMFT 3 3");  // counts that do not fit its 8 modes
  EXPECT_EQ(TestIfPsiHasCorrectDimensions(bath, &psi), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psi.NFermion, 8u);
  EXPECT_STREQ(psi.name, "DMFT 3 3");
  WaveFunctionFree(&psi);
}

TEST(DmftBathTruncation, CutsTheChainsAndKeepsTheTailsForTheDysonStep) {
  std::vector<double> va(11), vb(10);
  for (int k = 0; k <= 10; ++k) va[k] = -0.1 * k;
  for (int k = 0; k < 10; ++k) vb[k] = 0.3 + 0.01 * k;
  BADoubleTriDiagonalMatrixType full = DmftTwoChain(va, vb, {0, 0.8, 1.2}, {0.7, 0.2});
  DMFTSettings s = DmftTestSettings(1.0, 3);
  BADoubleTriDiagonalMatrixType cut;
  testing::internal::CaptureStdout();
  ASSERT_EQ(createGBathBATrunc(s, full, &cut), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Warning: GBathBA.con.N(2)<DMFTSettings.NBath+1(3+1)\n");
  EXPECT_EQ(cut.val.N, 4u);
  EXPECT_EQ(cut.con.N, 2u);
  EXPECT_STREQ(cut.name, "GBath for ground-state");
  OperatorType V[4];
  TriDiagonalMatrixType tails[4];
  ASSERT_EQ(createVPerturbation(s, full, V, tails), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(V[k].NFermion, 12u);
  auto single = [](const OperatorType& O, uint16_t* code, double* value) {
    if (O.MaxLength < 1 || O.l[1].N != 1) return false;
    *code = O.l[1].o[0];
    *value = O.l[1].VRe[0];
    return true;
  };
  uint16_t code = 0;
  double value = 0.0;
  ASSERT_TRUE(single(V[0], &code, &value));
  EXPECT_EQ(code, kCreationBit | 6);
  EXPECT_EQ(value, full.val.b[4]);
  ASSERT_TRUE(single(V[1], &code, &value));
  EXPECT_EQ(code, kCreationBit | 10);
  EXPECT_EQ(value, full.val.b[4]);
  EXPECT_EQ(V[2].l[1].N, 0u);
  EXPECT_EQ(V[3].l[1].N, 0u);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(tails[k].N, 6u);
    EXPECT_EQ(tails[k].b[0], 1.0);
    for (unsigned i = 1; i <= 6; ++i) EXPECT_EQ(tails[k].a[i], -full.val.a[4 + i]);
    for (unsigned i = 1; i < 6; ++i) EXPECT_EQ(tails[k].b[i], full.val.b[4 + i]);
  }
  for (int k = 2; k < 4; ++k) {
    EXPECT_EQ(tails[k].N, 1u);
    EXPECT_EQ(tails[k].a[1], 0.0);
    EXPECT_EQ(tails[k].b[0], 1.0);
  }
  for (int k = 0; k < 4; ++k) {
    FreeOperator(&V[k]);
    FreeTriDiagonalMatrix(&tails[k]);
  }
  // A conduction chain of exactly NBath + 1 sites: no warning and no tail.
  BADoubleTriDiagonalMatrixType exact = DmftTwoChain(va, vb, {0, 0.8, 1.2, 1.5, 2.0}, {0.7, 0.2, 0.2, 0.1});
  testing::internal::CaptureStdout();
  ASSERT_EQ(createGBathBATruncandVPerturbation(s, exact, &cut, V, tails), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(V[2].l[1].N, 0u);
  EXPECT_EQ(tails[2].N, 1u);
  for (int k = 0; k < 4; ++k) {
    FreeOperator(&V[k]);
    FreeTriDiagonalMatrix(&tails[k]);
  }
  // More than one orbital, or a chain without sites, is refused.
  testing::internal::CaptureStdout();
  DMFTSettings four = s;
  four.NSpinOrbitalSites = 4;
  EXPECT_EQ(createVPerturbation(four, full, V, tails), 1);
  BADoubleTriDiagonalMatrixType broken = full;
  broken.con.N = 0;
  EXPECT_EQ(createVPerturbation(s, broken, V, tails), 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NSpinOrbitalSites = 4"), std::string::npos);
  EXPECT_NE(out.find("cannot be cut"), std::string::npos);
}

TEST(DmftBathTruncation, SymmetrisationOfTheFirstCouplings) {
  struct Case {
    double v, c, v2, c2;
  } cases[] = {{0.3, -0.4, 0.3535533905932738, -0.3535533905932738},
               {0.0, 0.0, 0.0, 0.0},
               {-0.2, 0.0, -0.14142135623730953, 0.14142135623730953}};
  for (const Case& k : cases) {
    BADoubleTriDiagonalMatrixType M;
    M.bvB0 = k.v;
    M.bcB0 = k.c;
    M.bvA0 = k.v;
    M.bcA0 = k.c;
    testing::internal::CaptureStdout();
    SymmetrizeBADoubleTriDiagonalMatrix(&M);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SymmetrizeBADoubleTriDiagonalMatrix not jet fully implemented\n");
    EXPECT_NEAR(M.bvB0, k.v2, 1e-16);
    EXPECT_NEAR(M.bcB0, k.c2, 1e-16);
    EXPECT_NEAR(M.bvA0, k.v2, 1e-16);
    EXPECT_NEAR(M.bcA0, k.c2, 1e-16);
  }
  // With bit 2 the chains of the bath are limited to NGBath levels.
  ListOfPoles P = MakePoles({-4, -3.5, -3, -2.5, -2, -1.5, -1, -0.5, 0.7, 1.4, 2.1},
                            {0.05, 0.05, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
  for (int bit : {0, 2}) {
    DMFTSettings s = DmftTestSettings(1.0, 3);
    s.SymmetrizationOptions = bit;
    s.NGBath = 5;
    BADoubleTriDiagonalMatrixType bath;
    testing::internal::CaptureStdout();
    ASSERT_EQ(createGBathBA(s, P, &bath), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(bath.name, "GBath");
    EXPECT_EQ(bath.val.N, bit ? 5u : 8u);
    EXPECT_EQ(bath.con.N, 3u);
    if (bit) {
      EXPECT_NE(out.find("Size of GAnd went from 8 + 3 SymmetrizeBADoubleTriDiagonalMatrix not jet fully implemented\n"
                         "to 8 + 3 to 5 + 3\n"),
                std::string::npos)
          << out;
    }
    FreeBADoubleTriDiagonalMatrix(&bath);
  }
}
