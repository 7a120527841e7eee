// The natural-impurity-orbital block form: Fermi split, the rotated two-site Hamiltonian, the dense
// matrix against the form's G, poles, chops, entry points and spectra.
#include "greens/block/block_natural_orbitals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block_form_fixtures.h"
#include "block_pole_fixtures.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/green_records.h"

namespace {

using Cx = Complex16;

void ExpectNearCx(Cx a, Cx b, double tol, const std::string& what = "") {
  EXPECT_NEAR(a.re, b.re, tol) << what;
  EXPECT_NEAR(a.im, b.im, tol) << what;
}

BlockNaturalImpurityOrbitalMatrixType NaturalForm(const BlockListOfPoles& L, double kT) {
  BlockNaturalImpurityOrbitalMatrixType m;
  EXPECT_EQ(BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&L, &m, kT, L.N, L.N), 0);
  return m;
}

// Two poles of B = 2 whose weights sum to the identity: W1 = [[0.6, 0.2i], [-0.2i, 0.3]] at -1 and
// I - W1 at 1.5.
BlockListOfPoles ComplexPairOfPoles() {
  return ComplexList(2, {-1.0, 1.5}, {{0.6, 0, 0, 0.3}, {0.4, 0, 0, 0.7}}, {{0, 0.2, -0.2, 0}, {0, -0.2, 0.2, 0}});
}

// A complex B = 2 list with several poles on both sides of mu = 0.1, a constant block and weights
// that do not sum to the identity.
BlockListOfPoles ComplexSpreadList() {
  BlockListOfPoles L =
      ComplexList(2, {-1.4, -0.6, 0.1, 0.8, 1.7},
                  {{0.5, 0.1, 0.1, 0.2},
                   {0.3, 0.0, 0.0, 0.4},
                   {0.2, 0.05, 0.05, 0.1},
                   {0.4, -0.1, -0.1, 0.3},
                   {0.1, 0.0, 0.0, 0.6}},
                  {{0, 0.1, -0.1, 0}, {0, -0.2, 0.2, 0}, {0, 0.0, 0.0, 0}, {0, 0.15, -0.15, 0}, {0, 0.05, -0.05, 0}});
  L.mu = 0.1;
  L.ComplexA0()[0] = {0.2, 0.0};
  L.ComplexA0()[1] = {0.05, 0.1};
  L.ComplexA0()[2] = {0.05, -0.1};
  L.ComplexA0()[3] = {-0.3, 0.0};
  return L;
}

double Weight00(const BlockTriDiagonalMatrixType& c) {
  // conj(B0) B0^T (0, 0): the total weight of the chain's first orbital.
  double s = 0.0;
  for (uint32_t j = 0; j < c.BlockSize; ++j) {
    const Cx b = c.QComplex ? c.B[j] : Cx{c.BRe[j], 0.0};
    s += b.re * b.re + b.im * b.im;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- construction and TMT

TEST(NaturalOrbitalForm, TwoScalarPolesSplitIntoOneSiteChains) {
  BlockListOfPoles L = RealList(1, {-1.0, 2.0}, {{0.3}, {0.7}}, {0.25});
  SetGreensName(L.name, "two poles");
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  EXPECT_STREQ(m.name, "two poles");
  EXPECT_EQ(m.BlockSize, 1u);
  EXPECT_EQ(m.QComplex, 0u);
  EXPECT_EQ(m.epsilon, 0.0);
  ASSERT_EQ(m.val.N, 1u);
  ASSERT_EQ(m.con.N, 1u);
  EXPECT_NEAR(m.val.ARe[1], -1.0, 1e-14);
  EXPECT_NEAR(m.con.ARe[1], 2.0, 1e-14);
  EXPECT_NEAR(m.val.BRe[0], std::sqrt(0.3), 1e-14);
  EXPECT_NEAR(m.con.BRe[0], std::sqrt(0.7), 1e-14);
  EXPECT_EQ(m.val.ARe[0], 0.0);  // the constant lives only in A0
  EXPECT_EQ(m.con.ARe[0], 0.0);
  EXPECT_EQ(m.A0.data[0], 0.25);
  // The dense matrix is the rotated 2 x 2 Hamiltonian, with the eigenvalues of the poles.
  CompactMatrixType D;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
  ASSERT_EQ(D.Ni, 2u);
  EXPECT_EQ(D.QComplex, 0);
  const double expected[4] = {1.1, -1.374772708486752, -1.374772708486752, -0.1};
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(D.data[e], expected[e], 1e-14) << e;
  CompactMatrixType V;
  double w[2];
  ASSERT_EQ(CompactMatrixEigensystem(&D, &V, w), 0);
  EXPECT_NEAR(w[0], -1.0, 1e-14);
  EXPECT_NEAR(w[1], 2.0, 1e-14);
  // With P = Q = 1 the dense matrix is the top-left part of TMT.
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(m.TMT.data[(e / 2) * 4 + e % 2], expected[e], 1e-14) << e;
  // G = A0 + 0.3/(z + 1) + 0.7/(z - 2).
  for (double omega : {-1.3, 0.4, 2.2}) {
    CompactMatrixType G;
    ASSERT_EQ(EvaluateBlockNaturalImpurityOrbital(&m, &G, omega, 0.2), 0);
    const Cx z{omega, 0.1};
    ExpectNearCx(G.C(0, 0), Cx{0.25, 0} + 0.3 / (z + 1.0) + 0.7 / (z - 2.0), 1e-14);
  }
}

TEST(NaturalOrbitalForm, ComplexTMTIsTheRotatedHamiltonian) {
  BlockListOfPoles L = ComplexPairOfPoles();
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  ASSERT_EQ(m.QComplex, 1u);
  ASSERT_EQ(m.TMT.Ni, 8u);
  ASSERT_EQ(m.TMT.QComplex, 1);
  EXPECT_TRUE(QCompactMatrixHermitian(m.TMT, 1e-14));
  // <d|H|d> = W1 (-1) + W2 1.5 = [[0, -0.5i], [0.5i, 0.75]] (T M T^+ would give +0.5i).
  ExpectNearCx(m.TMT.C(0, 0), {0, 0}, 1e-14, "00");
  ExpectNearCx(m.TMT.C(0, 1), {0, -0.5}, 1e-14, "01");
  ExpectNearCx(m.TMT.C(1, 0), {0, 0.5}, 1e-14, "10");
  ExpectNearCx(m.TMT.C(1, 1), {0.75, 0}, 1e-14, "11");
  // The impurity block of (z - D)^-1 is G - A0.
  CompactMatrixType D;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
  ASSERT_EQ(D.Ni, 4u);
  const CompactMatrixType R = ImpurityResolvent(D, {0.2, 0.1}, 2);
  ExpectNearCx(R.C(0, 1), {0.002028397565923, 0.318458417849899}, 1e-13);
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t j = 0; j < 2; ++j) ExpectNearCx(R.C(i, j), Evaluate(L, {0.2, 0.1}, i, j), 1e-13);
}

TEST(NaturalOrbitalForm, DenseMatrixOfLongerChainsGivesTheImpurityFunction) {
  // B = 1 with weights summing to 1: T is a rotation, and the dense matrix of any chain lengths
  // has the impurity resolvent G - A0. mu and kT pick how the five poles are shared.
  BlockListOfPoles L = RealList(1, {-2.0, -1.1, -0.3, 0.6, 1.5}, {{0.1}, {0.25}, {0.15}, {0.3}, {0.2}}, {0.4});
  struct Case {
    double mu, kT;
    uint32_t P, Q;
  } cases[] = {{0.0, 0.3, 5, 5}, {1.0, 0.0, 4, 1}, {-1.5, 0.0, 1, 4}, {-0.3, 0.0, 3, 3}};
  for (const Case& c : cases) {
    L.mu = c.mu;
    BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, c.kT);
    EXPECT_EQ(m.val.N, c.P) << c.mu;
    EXPECT_EQ(m.con.N, c.Q) << c.mu;
    CompactMatrixType D;
    ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
    EXPECT_EQ(D.Ni, c.P + c.Q);
    EXPECT_EQ(D.mu, c.mu);
    EXPECT_TRUE(QCompactMatrixHermitian(D, 1e-14));
    for (double omega : {-1.7, 0.2, 1.1}) {
      const Cx z{omega, 0.15};
      const CompactMatrixType R = ImpurityResolvent(D, z, 1);
      ExpectNearCx(R.C(0, 0), Evaluate(L, z, 0, 0) - Cx{0.4, 0.0}, 1e-12, "mu " + std::to_string(c.mu));
    }
  }
  // Chains without sites: no valence chain gives the conduction chain's matrix, none at all an
  // empty matrix that keeps mu.
  L.mu = 0.0;
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  m.val.N = 0;
  CompactMatrixType D, C;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
  ASSERT_EQ(BlockTriDiagonalMatrixToCompactMatrix(&m.con, &C), 0);
  EXPECT_EQ(D.Ni, C.Ni);
  EXPECT_EQ(D.data, C.data);
  m.con.N = 0;
  m.mu = 0.7;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
  EXPECT_EQ(D.Ni, 0u);
  EXPECT_EQ(D.mu, 0.7);
}

TEST(NaturalOrbitalForm, FermiSplitOfEveryPole) {
  // kT = 1/8 and mu = 1/2: the energies below are exact, so x = -37 kT and 37 kT are met exactly.
  const double kT = 0.125, mu = 0.5, e1 = 1.0 / (std::exp(1.0) + 1.0);
  struct Case {
    double E, kT, f;
  } cases[] = {{mu, kT, 0.5},
               {mu - 4.625, kT, 1.0},
               {mu + 4.625, kT, 0.0},
               {mu + 0.125, kT, e1},
               {mu - 0.125, kT, 1.0 - e1},
               {mu - 1e-9, 0.0, 1.0},
               {mu + 1e-9, 0.0, 0.0},
               {mu, 0.0, 0.5}};
  for (const Case& c : cases) {
    BlockListOfPoles L = ComplexList(2, {c.E}, {{0.4, 0.1, 0.1, 0.2}}, {{0, 0.1, -0.1, 0}});
    L.mu = mu;
    L.ComplexA0()[3] = {1.0, 0.5};
    BlockListOfPoles val, con;
    ASSERT_EQ(SplitBlockListOfPolesAtChemicalPotential(L, c.kT, &val, &con), 0);
    ASSERT_EQ(val.N, 1u);
    ASSERT_EQ(con.N, 1u);
    EXPECT_EQ(val.Energy(0), c.E);
    EXPECT_EQ(con.Energy(0), c.E);
    for (size_t k = 0; k < 2; ++k)
      for (size_t l = 0; l < 2; ++l) {
        ExpectNearCx(W(val, 0, k, l), W(L, 0, k, l) * c.f, 1e-15, "val at " + std::to_string(c.E));
        ExpectNearCx(W(con, 0, k, l), W(L, 0, k, l) * (1.0 - c.f), 1e-15, "con at " + std::to_string(c.E));
        ExpectNearCx(A0(val, k, l), {0, 0}, 0);
        ExpectNearCx(A0(con, k, l), {0, 0}, 0);
      }
  }
}

TEST(NaturalOrbitalForm, WeightOnlyAboveMuLeavesAnEmptyValenceChain) {
  BlockListOfPoles L = RealList(2, {0.5, 1.5}, {{0.3, 0.1, 0.1, 0.2}, {0.2, 0.0, 0.0, 0.4}}, {0.1, 0, 0, 0.1});
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  EXPECT_EQ(Weight00(m.val), 0.0);
  for (double b : m.val.BRe) EXPECT_EQ(b, 0.0);
  CompactMatrixType Gval;
  EvaluateBlockTriDiagonalMatrix(&m.val, &Gval, 0.3, 0.1);
  for (uint32_t e = 0; e < 4; ++e) ExpectNearCx(Gval.ComplexData()[e], {0, 0}, 0);
  ExpectSameFunction(GOfNatural(m), GOfPoles(L), 2, 1e-12, "form");
}

TEST(NaturalOrbitalForm, TMTOfChainsWithoutSecondSitesAndOfWrongBlockSize) {
  // One pole on each side: the site-2 blocks of M are zero, so TMT keeps zero rows 2B..4B-1.
  BlockListOfPoles L = RealList(1, {-1.0, 2.0}, {{0.3}, {0.7}});
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  for (uint32_t i = 2; i < 4; ++i)
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(m.TMT.data[i * 4 + j], 0.0) << i << j;
  // A valence chain of no sites: T keeps identity blocks (0,0) and (1,1) and M has no valence
  // site, so with A1c = 2: <d|H|d> = B0c^2 A1c, <d|H|p> = B0c A1c, <p|H|p> = A1c.
  m.val.N = 0;
  ASSERT_EQ(SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(&m), 0);
  const double bc = std::sqrt(0.7);
  EXPECT_NEAR(m.TMT.data[0], bc * bc * 2.0, 1e-14);
  EXPECT_NEAR(m.TMT.data[1], bc * 2.0, 1e-14);
  EXPECT_NEAR(m.TMT.data[5], 2.0, 1e-14);
  // Chains of another block size are refused, TMT unchanged.
  const std::vector<double> before = m.TMT.data;
  m.con.BlockSize = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(&m), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType: the chains do not fit the block "
            "size 1\n");
  EXPECT_EQ(m.TMT.data, before);
}

// ---------------------------------------------------------------- poles and evaluation

TEST(NaturalOrbitalForm, PolesOfTheFormCarryA0) {
  BlockListOfPoles L = ComplexSpreadList();
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.05);
  BlockListOfPoles back;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(&m, &back), 0);
  EXPECT_EQ(back.QComplex, 1u);
  EXPECT_EQ(back.mu, 0.1);
  ExpectSameFunction(GOfPoles(back), GOfPoles(L), 2, 1e-12, "poles of the form");
  ExpectSameFunction(GOfNatural(m), GOfPoles(L), 2, 1e-12, "form");
  // A real form with a complex A0 gives a complex list.
  BlockListOfPoles R = RealList(1, {-1.0, 2.0}, {{0.3}, {0.7}});
  BlockNaturalImpurityOrbitalMatrixType r = NaturalForm(R, 0.0);
  ASSERT_EQ(MakeCompactRealMatrixComplex(&r.A0), 0);
  r.A0.ComplexData()[0] = {0.5, -0.25};
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(&r, &back), 0);
  ASSERT_EQ(back.QComplex, 1u);
  ExpectNearCx(A0(back, 0, 0), {0.5, -0.25}, 0);
  // A constant block of the wrong size is refused and the list released.
  r.A0.Ni = r.A0.Nj = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(&r, &back), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles: the chains, A0 or TMT do not fit the block "
            "size 1\n");
  EXPECT_EQ(back.N, 0u);
  EXPECT_TRUE(back.Poles.empty());
}

// ---------------------------------------------------------------- chops

TEST(NaturalOrbitalChops, ImaginaryPartsDecideTheKind) {
  // Real weights below mu, complex ones above: val has no imaginary part, con and TMT have.
  BlockListOfPoles L = ComplexList(2, {-1.0, -0.4, 0.7, 1.3},
                                   {{0.3, 0.1, 0.1, 0.2}, {0.2, 0, 0, 0.3}, {0.4, 0, 0, 0.2}, {0.1, 0.05, 0.05, 0.3}},
                                   {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.1, -0.1, 0}, {0, 0.02, -0.02, 0}});
  for (bool reduce : {false, true}) {
    BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
    reduce ? BlockNaturalImpurityOrbitalMatrixChopReduceDimension(&m, 1e-12)
           : BlockNaturalImpurityOrbitalMatrixChop(&m, 1e-12);
    EXPECT_EQ(m.QComplex, 1u) << reduce;
    EXPECT_EQ(m.val.QComplex, 1u) << reduce;
    EXPECT_EQ(m.con.QComplex, 1u) << reduce;
    EXPECT_EQ(m.A0.QComplex, 1) << reduce;
    EXPECT_EQ(m.TMT.QComplex, 1) << reduce;
    ExpectSameFunction(GOfNatural(m), GOfPoles(L), 2, 1e-11, reduce ? "reduced" : "chopped");
  }
  // A complex form without imaginary parts turns real everywhere, unless the threshold is 0.
  BlockListOfPoles R = ComplexList(2, {-1.0, 0.7}, {{0.3, 0.1, 0.1, 0.2}, {0.4, 0, 0, 0.2}});
  for (bool reduce : {false, true}) {
    for (double threshold : {0.0, 1e-12}) {
      BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(R, 0.0);
      reduce ? BlockNaturalImpurityOrbitalMatrixChopReduceDimension(&m, threshold)
             : BlockNaturalImpurityOrbitalMatrixChop(&m, threshold);
      const uint32_t kind = threshold > 0.0 ? 0u : 1u;
      EXPECT_EQ(m.QComplex, kind) << reduce;
      EXPECT_EQ(m.val.QComplex, kind) << reduce;
      EXPECT_EQ(m.con.QComplex, kind) << reduce;
      EXPECT_EQ(uint32_t(m.A0.QComplex), kind) << reduce;
      EXPECT_EQ(uint32_t(m.TMT.QComplex), kind) << reduce;
      ExpectSameFunction(GOfNatural(m), GOfPoles(R), 2, 1e-11, "made real");
    }
  }
}

TEST(NaturalOrbitalChops, WholeTMTIsChoppedAndTested) {
  BlockListOfPoles R = ComplexList(2, {-1.0, 0.7}, {{0.3, 0.1, 0.1, 0.2}, {0.4, 0, 0, 0.2}});
  for (bool reduce : {false, true}) {
    BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(R, 0.0);
    // An imaginary part in the last row only keeps the form complex; a small one there is chopped.
    m.TMT.C(7, 6).im = 0.3;
    m.TMT.C(6, 7).im = -0.3;
    m.TMT.C(7, 7).re = 1e-13;
    reduce ? BlockNaturalImpurityOrbitalMatrixChopReduceDimension(&m, 1e-12)
           : BlockNaturalImpurityOrbitalMatrixChop(&m, 1e-12);
    EXPECT_EQ(m.QComplex, 1u) << reduce;
    ASSERT_EQ(m.TMT.QComplex, 1) << reduce;
    EXPECT_EQ(m.TMT.C(7, 6).im, 0.3);
    EXPECT_EQ(m.TMT.C(7, 7).re, 0.0);
    EXPECT_EQ(m.val.QComplex, 1u);
    EXPECT_EQ(m.con.QComplex, 1u);
  }
}

TEST(NaturalOrbitalChops, ReduceDimensionCutsEachChain) {
  BlockListOfPoles L = RealList(1, {-2.0, -1.1, -0.3, 0.6, 1.5}, {{0.1}, {0.25}, {0.15}, {0.3}, {0.2}});
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  ASSERT_EQ(m.val.N, 3u);
  ASSERT_EQ(m.con.N, 2u);
  m.val.BRe[2] = 1e-15;  // coupling of sites 2 and 3 of val
  BlockNaturalImpurityOrbitalMatrixChopReduceDimension(&m, 1e-12);
  EXPECT_EQ(m.val.N, 2u);
  EXPECT_EQ(m.con.N, 2u);
  EXPECT_EQ(m.QComplex, 0u);
}

// ---------------------------------------------------------------- entry points

TEST(NaturalOrbitalEntries, EigenEntriesRefuseAndTheDeflatedFormIsTheDenseOne) {
  BlockListOfPoles L = ComplexPairOfPoles();
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.0);
  double values[4] = {7, 7, 7, 7};
  CompactMatrixType V = ComplexBlockMatrix(1, 1, {{3, 4}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixEigenSystem(&m, values, &V), 1);
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixEigenValues(&m, values), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ToDo BlockNaturalImpurityOrbitalMatrixEigenSystem\n"
            "Not implemented BlockNaturalImpurityOrbitalMatrixEigenValues\n");
  for (double v : values) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(V.Ni, 1u);
  ExpectNearCx(V.C(0, 0), {3, 4}, 0);
  CompactMatrixType D, E;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrix(&m, &D), 0);
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrixWithDeflation(&m, &E), 0);
  EXPECT_EQ(D.data, E.data);
  // The writer's failure passes through.
  m.TMT.Ni = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixToCompactMatrixWithDeflation(&m, &E), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in BlockNaturalImpurityOrbitalMatrixToCompactMatrix: the chains, A0 or TMT do not fit the block "
            "size 2\n");
}

// ---------------------------------------------------------------- spectra

TEST(NaturalOrbitalSpectra, BroadenedSpectraAreTheEvaluatedForm) {
  BlockListOfPoles L = ComplexSpreadList();
  SetGreensName(L.name, "spread");
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.05);
  const unsigned NE = 60;
  const double Emin = -3.0, Emax = 3.0, Gamma = 0.2, shift = 0.15;
  std::vector<SpectraType> S(4);
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening(shift, &m, S.data(), Emin, Emax, NE, Gamma), 0);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_STREQ(S[k].Name, "spread");
    EXPECT_EQ(S[k].NE, int(NE));
    EXPECT_EQ(S[k].Gamma, Gamma);
    ASSERT_EQ(S[k].Re.size(), NE + 1);
  }
  for (unsigned n = 0; n <= NE; ++n) {
    CompactMatrixType G;
    ASSERT_EQ(EvaluateBlockNaturalImpurityOrbital(&m, &G, Emin + n * (Emax - Emin) / NE + shift, Gamma), 0);
    for (size_t k = 0; k < 4; ++k) ExpectNearCx({S[k].Re[n], S[k].Im[n]}, G.ComplexData()[k], 1e-12);
  }
}

TEST(NaturalOrbitalSpectra, PlainSpectraAreTheChainSpectraPlusA0) {
  BlockListOfPoles L = ComplexSpreadList();
  BlockNaturalImpurityOrbitalMatrixType m = NaturalForm(L, 0.05);
  const unsigned NE = 40;
  std::vector<SpectraType> S(4), V(4), C(4);
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToSpectra(0.0, &m, S.data(), -2.0, 2.5, NE), 0);
  BlockTriDiagonalMatrixToSpectra(0.0, &m.val, V.data(), -2.0, 2.5, NE);
  BlockTriDiagonalMatrixToSpectra(0.0, &m.con, C.data(), -2.0, 2.5, NE);
  double sumIm00 = 0.0;
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(S[k].Gamma, 0.0);
    const Cx a0 = m.A0.ComplexData()[k];
    for (unsigned n = 0; n <= NE; ++n) {
      ExpectNearCx({S[k].Re[n], S[k].Im[n]}, Cx{V[k].Re[n] + C[k].Re[n], V[k].Im[n] + C[k].Im[n]} + a0, 1e-12);
      if (k == 0) sumIm00 += S[k].Im[n] - a0.im;
    }
  }
  // The poles all lie on the grid: -pi/dE times the total weight of element (0, 0).
  EXPECT_NEAR(sumIm00, -M_PI / (4.5 / NE) * TotalWeight(L, 0, 0).re, 1e-10);
}
