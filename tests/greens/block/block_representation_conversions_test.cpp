// Conversions between block representations through pole lists: round trips of every route,
// poles on a fixed grid, reduction of the block size by a matrix T, and the refused entries.
#include "greens/block/block_representation_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block_form_fixtures.h"
#include "block_pole_fixtures.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/block/block_pole_lists.h"

namespace {

using Cx = Complex16;

// Converts block Green's functions between pole lists, stars, chains and natural orbital forms and
// checks that the function they stand for survives. Most tests build a pole list or a chain, send
// it along one or more routes and compare G at given frequencies, because the matrices of two
// forms can not be compared element by element. The grid tests instead check how the weight of the
// levels is shared between fixed energies. The reduction tests compare with T G T^+ computed from
// the original list. Refused calls are given results filled beforehand, so that any overwriting
// shows.
void ExpectNearC(Cx a, Cx b, double tol, const std::string& what = "") {
  EXPECT_NEAR(a.re, b.re, tol) << what;
  EXPECT_NEAR(a.im, b.im, tol) << what;
}

// B = 2 lists with a constant block, mu inside the spectrum and weights that do not sum to 1.
BlockListOfPoles RealFixtureList() {
  BlockListOfPoles L = RealList(2, {-1.3, -0.4, 0.2, 1.1},
                                {{0.5, 0.1, 0.1, 0.2}, {0.3, -0.1, -0.1, 0.6}, {0.2, 0, 0, 0.2}, {0.4, 0.2, 0.2, 0.3}},
                                {0.1, 0.05, 0.05, -0.2});
  // This mu leaves two poles on either side, so the natural orbital form gets both a part below
  // and a part above it.
  L.mu = -0.1;
  return L;
}

BlockListOfPoles ComplexFixtureList() {
  BlockListOfPoles L = ComplexList(
      2, {-1.2, -0.5, 0.3, 1.4}, {{0.5, 0.1, 0.1, 0.2}, {0.3, 0.0, 0.0, 0.4}, {0.4, -0.1, -0.1, 0.3}, {0.1, 0, 0, 0.6}},
      {{0, 0.1, -0.1, 0}, {0, -0.2, 0.2, 0}, {0, 0.15, -0.15, 0}, {0, 0.05, -0.05, 0}});
  L.mu = 0.05;
  L.ComplexA0()[0] = {0.2, 0.0};
  L.ComplexA0()[1] = {0.05, 0.1};
  L.ComplexA0()[2] = {0.05, -0.1};
  L.ComplexA0()[3] = {-0.3, 0.0};
  return L;
}

// Builds a chain of 1 x 1 blocks. ARe[0] is the constant of G and BRe[0] the start block, so level
// k goes to ARe[k + 1] and coupling k to BRe[k + 1]. A chain without levels leaves b0 unused. The
// check is an EXPECT because ASSERT can only be used in functions that return void.
BlockTriDiagonalMatrixType ScalarChainOf(std::vector<double> a, std::vector<double> b, double b0) {
  BlockTriDiagonalMatrixType c;
  c.N = uint32_t(a.size());
  c.BlockSize = 1;
  EXPECT_EQ(InitBlockTridiagonalMatrix(&c), 0);
  for (size_t k = 0; k < a.size(); ++k) c.ARe[k + 1] = a[k];
  for (size_t k = 0; k < b.size(); ++k) c.BRe[k + 1] = b[k];
  if (c.N > 0) c.BRe[0] = b0;
  return c;
}

// T G T^+ of a pole list at omega + i gamma/2.
CompactMatrixType ReducedG(const BlockListOfPoles& L, const CompactMatrixType& T, double omega, double gamma) {
  // G is evaluated with the full block size and transformed afterwards. That keeps the reference
  // independent of the routes under test, which reduce the form itself, and it includes the
  // constant block.
  CompactMatrixType G, R;
  EXPECT_EQ(EvaluateBlockListOfPoles(&L, &G, omega, gamma), 0);
  EXPECT_EQ(TransformCompactMatrixNC(G, T, &R), 0);
  return R;
}

}  // namespace

// ---------------------------------------------------------------- round trips

TEST(BlockConversionRoutes, EveryRouteKeepsTheFunction) {
  for (bool complex : {false, true}) {
    const BlockListOfPoles L = complex ? ComplexFixtureList() : RealFixtureList();
    const std::string kind = complex ? "complex " : "real ";
    BlockNaturalImpurityOrbitalMatrixType nat;
    // As many blocks as there are poles are allowed for each form, so nothing has to be cut off
    // and the comparisons below can ask for 1e-12.
    ASSERT_EQ(BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&L, &nat, 0.02, L.N, L.N), 0);
    BlockAndersonMatrixType star;
    ASSERT_EQ(BlockListOfPolesToBlockAndersonMatrix(L, &star, int(L.N) + 1), 0);
    BlockTriDiagonalMatrixType chain;
    ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, int(L.N), 1e-12), 0);

    // The second generation is made from the converted forms and not from L, so each of these
    // routes runs on the output of another conversion.
    BlockListOfPoles natPoles;
    ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(&nat, &natPoles), 0);
    BlockTriDiagonalMatrixType natChain, starChain;
    ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockTridiagonalMatrix(&nat, &natChain, 1e-12), 0);
    ASSERT_EQ(BlockAndersonMatrixToBlockTridiagonalMatrix(&star, &starChain, 1e-12), 0);
    BlockAndersonMatrixType natStar;
    ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockAndersonMatrix(&nat, &natStar), 0);
    BlockNaturalImpurityOrbitalMatrixType starNat, chainNat, starChainNat;
    ASSERT_EQ(BlockAndersonMatrixToBlockNaturalImpurityOrbitalMatrix(&star, &starNat, 0.02), 0);
    ASSERT_EQ(BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix(chain, &chainNat, 0.02), 0);
    // The last argument is 0.0 here and 0.02 in the other natural orbital conversions; it may
    // change how weight is divided between the two parts, but not their sum G.
    ASSERT_EQ(BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix(starChain, &starChainNat, 0.0), 0);

    // All results are compared with the original list and not with the form they were made from,
    // so small errors can not build up unseen along a route.
    const FormG source = GOfPoles(L);
    ExpectSameFunction(GOfNatural(nat), source, 2, 1e-12, kind + "poles -> natural");
    ExpectSameFunction(GOfPoles(natPoles), source, 2, 1e-12, kind + "poles -> natural -> poles");
    ExpectSameFunction(GOfChain(natChain), source, 2, 1e-12, kind + "natural -> chain");
    ExpectSameFunction(GOfStar(natStar), source, 2, 1e-12, kind + "natural -> star");
    ExpectSameFunction(GOfChain(starChain), source, 2, 1e-12, kind + "star -> chain");
    ExpectSameFunction(GOfNatural(starNat), source, 2, 1e-12, kind + "star -> natural");
    ExpectSameFunction(GOfNatural(chainNat), source, 2, 1e-12, kind + "chain -> natural");
    ExpectSameFunction(GOfNatural(starChainNat), source, 2, 1e-12, kind + "star -> chain -> natural");
    // The chemical potential is copied, not computed, hence the exact comparison.
    for (double mu : {nat.mu, natPoles.mu, natChain.mu, natStar.mu, starChain.mu, starNat.mu, chainNat.mu})
      EXPECT_EQ(mu, L.mu) << kind;
    EXPECT_EQ(starNat.QComplex, L.QComplex);
    EXPECT_EQ(chainNat.QComplex, L.QComplex);
  }
}

TEST(BlockConversionRoutes, StarOfBlockSizeOneHasTheWeightOfItsStartBlock) {
  // Three bath levels at one energy leave two uncoupled levels there, which merge into one pole;
  // the weights sum to B0^2.
  BlockAndersonMatrixType star;
  star.N = 4;
  star.BlockSize = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&star), 0);
  // A[0] is the constant, A[1] the start level at 0.1 and the rest the bath at 0.6; B[0] is the
  // start block and the others are the couplings to the bath.
  const double A[5] = {0.35, 0.1, 0.6, 0.6, 0.6}, Bc[4] = {1.3, 0.4, 0.3, 0.5};
  star.A.assign(A, A + 5);
  star.B.assign(Bc, Bc + 4);
  star.mu = 0.2;
  BlockListOfPoles P;
  ASSERT_EQ(BlockAndersonMatrixToBlockListOfPoles(&star, &P), 0);
  // The three couplings act as one of strength sqrt(0.16 + 0.09 + 0.25) = sqrt(0.5). With the
  // levels 0.1 and 0.6 this gives the energies 0.35 +- sqrt(0.0625 + 0.5), that is -0.4 and 1.1.
  // The uncoupled levels at 0.6 supply the third pole, which has no weight.
  EXPECT_EQ(P.N, 3u);
  EXPECT_NEAR(TotalWeight(P, 0, 0).re, 1.3 * 1.3, 1e-13);
  EXPECT_EQ(A0(P, 0, 0).re, 0.35);
  EXPECT_EQ(P.mu, 0.2);
  ExpectSameFunction(GOfPoles(P), GOfStar(star), 1, 1e-12, "star poles");
}

TEST(BlockConversionRoutes, ComplexFormsWithoutPolesKeepTheirConstant) {
  // No poles: every route ends in G = A0, complex parts included.
  BlockAndersonMatrixType star;
  star.N = 0;
  star.BlockSize = 2;
  star.QComplex = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&star), 0);
  const Cx a0[4] = {{1, 0}, {2, 0.5}, {2, -0.5}, {4, 0}};
  for (int e = 0; e < 4; ++e) star.ComplexA()[e] = a0[e];
  BlockTriDiagonalMatrixType chain, natChain;
  ASSERT_EQ(BlockAndersonMatrixToBlockTridiagonalMatrix(&star, &chain, 1e-12), 0);
  // The chain has no blocks from which it could be seen to be complex, so the flag must come from
  // the star; otherwise the imaginary parts of the constant would be lost.
  EXPECT_EQ(chain.QComplex, 1u);
  BlockNaturalImpurityOrbitalMatrixType nat;
  ASSERT_EQ(BlockAndersonMatrixToBlockNaturalImpurityOrbitalMatrix(&star, &nat, 0.0), 0);
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockTridiagonalMatrix(&nat, &natChain, 1e-12), 0);
  for (const BlockTriDiagonalMatrixType* c : {&chain, &natChain}) {
    CompactMatrixType G;
    EvaluateBlockTriDiagonalMatrix(c, &G, 0.3, 0.1);
    // The tolerance is 0 because the constant is only copied along the route, so even the last bit
    // must agree. The frequency plays no role without poles.
    for (int e = 0; e < 4; ++e) ExpectNearC(G.ComplexData()[e], a0[e], 0);
  }
  ExpectSameFunction(GOfNatural(nat), GOfStar(star), 2, 0, "natural");
}

// ---------------------------------------------------------------- fixed grid

TEST(BlockFixedGrid, EigenvaluesShareTheirWeightBetweenGridPoles) {
  // Grid -2 .. 2 in 8 steps of 0.5: pole p at -2.5 + 0.5 p, p = 0 .. 10.
  const double Emin = -2.0, Emax = 2.0;
  // The 9 grid energies are p = 1 .. 9. The poles p = 0 and p = 10 collect what lies outside,
  // which is why the result has NE + 3 = 11 poles.
  const unsigned NE = 8;
  struct Case {
    double level;
    std::vector<std::pair<unsigned, double>> shares;  // pole, share of b0^2
    double endEnergy;                                 // energy of an end pole that took weight
  } cases[] = {
      {0.0, {{5, 1.0}}, 0},             // on a grid energy
      {0.25, {{5, 0.5}, {6, 0.5}}, 0},  // half way
      {-2.0, {{1, 1.0}}, 0},            // at Emin
      {2.0, {{10, 1.0}}, 2.0},          // at Emax: the pole above the grid
      {-3.0, {{0, 1.0}}, -3.0},         // below the grid
      {5.0, {{10, 1.0}}, 5.0},          // above
  };
  for (const Case& c : cases) {
    // A chain with one level has a single pole at that level with weight b0^2 = 0.64. At 0.25 the
    // neighbours 0.0 and 0.5 are equally far, so both get 0.32.
    BlockTriDiagonalMatrixType chain = ScalarChainOf({c.level}, {}, 0.8);
    chain.ARe[0] = 0.125;
    chain.mu = 0.3;
    BlockListOfPoles P;
    ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(&chain, &P, Emin, Emax, NE), 0);
    ASSERT_EQ(P.N, NE + 3);
    EXPECT_EQ(P.QComplex, 0u);
    EXPECT_EQ(P.mu, 0.3);
    EXPECT_EQ(A0(P, 0, 0).re, 0.125);
    std::vector<double> expected(NE + 3, 0.0);
    for (auto [p, share] : c.shares) expected[p] = share * 0.64;
    for (unsigned p = 0; p < NE + 3; ++p) {
      EXPECT_NEAR(W(P, p, 0, 0).re, expected[p], 1e-15) << "level " << c.level << " pole " << p;
      // An end pole that takes weight moves to the energy of that weight, so a level at 5.0 is
      // kept at 5.0. One that stays empty keeps its place a step outside the grid, at -2.5 or 2.5.
      const bool end = (p == 0 || p == NE + 2) && expected[p] > 0.0;
      EXPECT_NEAR(P.Energy(p), end ? c.endEnergy : -2.5 + 0.5 * p, 1e-15) << "level " << c.level << " pole " << p;
    }
  }
}

TEST(BlockFixedGrid, LevelsBelowTheGridMergeAtTheirMean) {
  // Eigenvalues -3.4 and -2.6 with equal weights, and -1.5 on the grid.
  BlockListOfPoles L = RealList(1, {-3.4, -2.6, -1.5}, {{0.2}, {0.6}, {0.2}}, {-0.5});
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, 3, 1e-12), 0);
  BlockListOfPoles P;
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(&chain, &P, -2.0, 2.0, 8), 0);
  EXPECT_NEAR(P.Energy(0), (0.2 * -3.4 + 0.6 * -2.6) / 0.8, 1e-13);
  EXPECT_NEAR(W(P, 0, 0, 0).re, 0.8, 1e-13);
  EXPECT_NEAR(W(P, 2, 0, 0).re, 0.2, 1e-13);
  EXPECT_NEAR(TotalWeight(P, 0, 0).re, 1.0, 1e-13);
  EXPECT_EQ(A0(P, 0, 0).re, -0.5);
}

TEST(BlockFixedGrid, ComplexChainOfGridPolesGivesBackTheirFunction) {
  // Poles on grid energies; the complex start block enters as conj(B0) w B0^T.
  BlockListOfPoles L =
      ComplexList(2, {-1.0, 0.5, 1.5}, {{0.5, 0.1, 0.1, 0.2}, {0.3, 0.0, 0.0, 0.4}, {0.4, -0.1, -0.1, 0.3}},
                  {{0, 0.15, -0.15, 0}, {0, -0.2, 0.2, 0}, {0, 0.1, -0.1, 0}});
  // The two off-diagonal elements are set as conjugates to keep the constant Hermitian.
  L.ComplexA0()[1] = {0.1, 0.2};
  L.ComplexA0()[2] = {0.1, -0.2};
  L.mu = 0.4;
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, 3, 1e-12), 0);
  ASSERT_EQ(chain.QComplex, 1u);
  BlockListOfPoles P;
  // With steps of 0.5 from -2 the energies -1, 0.5 and 1.5 are all grid energies, so each weight
  // lands on one pole and G comes back unchanged. A level between two grid energies would be
  // spread over both and G would agree only roughly.
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(&chain, &P, -2.0, 2.0, 8), 0);
  EXPECT_EQ(P.N, 11u);
  EXPECT_EQ(P.QComplex, 1u);
  EXPECT_EQ(P.mu, 0.4);
  ExpectSameFunction(GOfPoles(P), GOfPoles(L), 2, 1e-10, "grid poles");
}

TEST(BlockFixedGrid, RefusedGridsAndEmptyChain) {
  BlockTriDiagonalMatrixType chain = ScalarChainOf({0.5}, {}, 1.0);
  // The result holds a recognisable pole at 9 before the calls, so that a refused grid which still
  // touched it would be noticed.
  BlockListOfPoles P = RealList(1, {9.0}, {{9.0}});
  struct Case {
    double Emin, Emax;
    unsigned NE;
    const char* text;
  } cases[] = {
      {-1.0, 1.0, 0, "NE = 0, Emin = -1, Emax = 1"},
      {1.0, 1.0, 4, "NE = 4, Emin = 1, Emax = 1"},
      {std::nan(""), 1.0, 4, "NE = 4, Emin = nan, Emax = 1"},
  };
  // No steps, equal bounds and a NaN bound each leave the grid without a usable step width, so
  // nothing can be placed.
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(&chain, &P, c.Emin, c.Emax, c.NE), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Error in BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid: the grid needs NE > 0 steps "
                          "between two different finite energies (") +
                  c.text + ")\n");
    EXPECT_EQ(P.N, 1u);
    EXPECT_EQ(P.Energy(0), 9.0);
  }
  // A chain of no levels: NE + 3 empty grid poles and its constant.
  BlockTriDiagonalMatrixType empty = ScalarChainOf({}, {}, 0.0);
  empty.ARe[0] = 0.75;
  // The call reuses the P left over from the refusals; its old pole must be gone, leaving 2 + 3 =
  // 5 poles without weight.
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(&empty, &P, -1.0, 1.0, 2), 0);
  EXPECT_EQ(P.N, 5u);
  EXPECT_EQ(TotalWeight(P, 0, 0).re, 0.0);
  EXPECT_EQ(A0(P, 0, 0).re, 0.75);
}

// ---------------------------------------------------------------- reduced block size

TEST(BlockReduceDimension, FirstRowOfTGivesTheFirstElement) {
  const BlockListOfPoles L = RealFixtureList();
  CompactMatrixType T;
  T.Ni = 1;
  T.Nj = 2;
  ASSERT_EQ(InitCompactMatrix(&T), 0);
  // With T = (1, 0) the product T G T^+ is the element (0, 0) of G, so the reduced forms can be
  // checked against one element of the original list.
  T.data[0] = 1.0;
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(L, &chain, &T, int(L.N), 1e-12), 0);
  EXPECT_EQ(chain.BlockSize, 1u);
  EXPECT_EQ(chain.mu, L.mu);
  // The constant block is reduced by T as well, here to its element 0.1, and must not be dropped
  // on the way.
  EXPECT_EQ(chain.ARe[0], A0(L, 0, 0).re);
  BlockAndersonMatrixType star;
  ASSERT_EQ(BlockListOfPolesToBlockAndersonMatrixReduceDimension(L, &star, &T, int(L.N)), 0);
  BlockNaturalImpurityOrbitalMatrixType nat;
  ASSERT_EQ(BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension(&L, &nat, &T, 0.0, L.N, L.N), 0);
  EXPECT_EQ(nat.BlockSize, 1u);
  EXPECT_EQ(nat.QComplex, 0u);
  // Evaluate takes the complex frequency itself, while the other forms take a full width gamma and
  // use omega + i gamma / 2. A gamma of 0.2 therefore matches the imaginary part 0.1.
  for (double omega : {-0.9, 0.15, 1.6}) {
    const Cx g = Evaluate(L, {omega, 0.1}, 0, 0);
    CompactMatrixType G;
    EvaluateBlockTriDiagonalMatrix(&chain, &G, omega, 0.2);
    ExpectNearC(G.C(0, 0), g, 1e-12, "chain");
    EvaluateBlockAndersonMatrix(&star, &G, omega, 0.2);
    ExpectNearC(G.C(0, 0), g, 1e-12, "star");
    EvaluateBlockNaturalImpurityOrbital(&nat, &G, omega, 0.2);
    ExpectNearC(G.C(0, 0), g, 1e-12, "natural");
  }
}

TEST(BlockReduceDimension, ComplexTGivesTheFormsOfTGTdagger) {
  // B = 3 lists (real and complex) reduced by a complex 2 x 3 T.
  const CompactMatrixType T =
      ComplexBlockMatrix(2, 3, {{0.6, 0.2}, {0.0, -0.5}, {0.3, 0.0}, {0.1, 0.0}, {0.7, 0.1}, {-0.2, 0.4}});
  BlockListOfPoles real = RealList(3, {-1.1, -0.2, 0.9},
                                   {{0.4, 0.1, 0.0, 0.1, 0.3, 0.1, 0.0, 0.1, 0.2},
                                    {0.2, 0.0, 0.1, 0.0, 0.5, 0.0, 0.1, 0.0, 0.3},
                                    {0.3, -0.1, 0.0, -0.1, 0.2, 0.0, 0.0, 0.0, 0.4}},
                                   {0.1, 0.0, 0.05, 0.0, -0.2, 0.0, 0.05, 0.0, 0.3});
  real.mu = 0.1;
  BlockListOfPoles complex = ComplexList(
      3, {-0.8, 0.4}, {{0.4, 0.1, 0.0, 0.1, 0.3, 0.1, 0.0, 0.1, 0.2}, {0.2, 0.0, 0.1, 0.0, 0.5, 0.0, 0.1, 0.0, 0.3}},
      {{0, 0.1, 0.05, -0.1, 0, -0.1, -0.05, 0.1, 0}, {0, -0.15, 0, 0.15, 0, 0.05, 0, -0.05, 0}});
  complex.ComplexA0()[1] = {0.0, 0.3};
  complex.ComplexA0()[3] = {0.0, -0.3};
  for (const BlockListOfPoles* L : {&real, &complex}) {
    const std::string kind = L->QComplex ? "complex list " : "real list ";
    BlockTriDiagonalMatrixType chain;
    ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(*L, &chain, &T, int(L->N), 1e-12), 0);
    EXPECT_EQ(chain.BlockSize, 2u);
    // This must hold for the real list too: a complex T makes T W T^+ complex even when W is real,
    // so the storage can not simply follow the list.
    EXPECT_EQ(chain.QComplex, 1u);
    BlockAndersonMatrixType star;
    ASSERT_EQ(BlockListOfPolesToBlockAndersonMatrixReduceDimension(*L, &star, &T, int(L->N)), 0);
    BlockNaturalImpurityOrbitalMatrixType nat;
    ASSERT_EQ(BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension(L, &nat, &T, 0.05, L->N, L->N), 0);
    EXPECT_EQ(nat.BlockSize, 2u);
    EXPECT_EQ(nat.mu, L->mu);
    EXPECT_EQ(nat.QComplex, 1u);  // T is complex, so are the chains
    EXPECT_EQ(nat.val.QComplex, 1u);
    EXPECT_EQ(nat.con.QComplex, 1u);
    // The reference is built from L and T directly, so the three forms are checked against T G T^+
    // and not merely against each other.
    const FormG reduced = [&](double w, double g) { return ReducedG(*L, T, w, g); };
    ExpectSameFunction(GOfChain(chain), reduced, 2, 1e-12, kind + "chain");
    ExpectSameFunction(GOfStar(star), reduced, 2, 1e-12, kind + "star");
    ExpectSameFunction(GOfNatural(nat), reduced, 2, 1e-12, kind + "natural");
  }
}

TEST(BlockReduceDimension, TOfTheWrongShapeIsRefused) {
  const BlockListOfPoles L = RealFixtureList();
  CompactMatrixType T;
  T.Ni = 1;
  T.Nj = 3;
  ASSERT_EQ(InitCompactMatrix(&T), 0);
  // The chain and the block size 7 are marks put in before the calls; they are read again at the
  // end to show that a refusal happens before the results are reset.
  BlockTriDiagonalMatrixType chain = ScalarChainOf({0.5}, {}, 1.0);
  BlockAndersonMatrixType star;
  BlockNaturalImpurityOrbitalMatrixType nat;
  nat.BlockSize = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(L, &chain, &T, 4, 1e-12), 1);
  // The expected output has the message with the chain routine's name twice, so the refusal of the
  // star call is reported under that name and not under its own.
  EXPECT_EQ(BlockListOfPolesToBlockAndersonMatrixReduceDimension(L, &star, &T, 4), 1);
  EXPECT_EQ(BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension(&L, &nat, &T, 0.0, 4, 4), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in BlockListOfPolesToBlockTridiagonalMatrixReduceDimension: T must have 2 columns and at least one "
            "row, it is 1 x 3\n"
            "Error in BlockListOfPolesToBlockTridiagonalMatrixReduceDimension: T must have 2 columns and at least one "
            "row, it is 1 x 3\n"
            "Error in BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension: T must have 2 columns and at "
            "least one row, it is 1 x 3\n");
  EXPECT_EQ(chain.N, 1u);
  EXPECT_EQ(chain.ARe[1], 0.5);
  EXPECT_EQ(nat.BlockSize, 7u);
}

// ---------------------------------------------------------------- not provided

TEST(BlockVariableGrid, EntriesRefuseAndLeaveTheResult) {
  BlockTriDiagonalMatrixType chain = ScalarChainOf({0.5}, {}, 1.0);
  BlockAndersonMatrixType star;
  BlockNaturalImpurityOrbitalMatrixType nat;
  // All three calls are handed the same P, so the pole at 3 with weight 0.5 has to outlast each of
  // them.
  BlockListOfPoles P = RealList(1, {3.0}, {{0.5}});
  const double grid[3] = {-1, 0, 1};
  testing::internal::CaptureStdout();
  // These entries return 1 and print a line whatever grid they get; callers have to check the
  // return value, since P looks the same as before the call.
  EXPECT_EQ(BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid(&chain, &P, grid, 3), 1);
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid(nat, &P, grid, 3), 1);
  EXPECT_EQ(BlockAndersonMatrixToBlockListOfPolesVariableGrid(star, &P, grid, 3), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid\n"
            "Not implemented BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid\n"
            "Not implemented BlockAndersonMatrixToBlockListOfPolesVariableGrid\n");
  EXPECT_EQ(P.N, 1u);
  EXPECT_EQ(P.Energy(0), 3.0);
  EXPECT_EQ(W(P, 0, 0, 0).re, 0.5);
}
