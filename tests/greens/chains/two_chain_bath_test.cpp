// The two-chain bath record: its split of pole lists at mu, cached values, evaluation, dense
// form, listing, conversions back, and its algebra.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "green_fixtures.h"
#include "two_chain_fixtures.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_evaluation.h"
#include "greens/chains/two_chain_bath.h"
#include "numeric/matrix.h"

namespace {

// The bound n caps both chains alike, so a caller that passes the number of poles can lose nothing
// to truncation. The check is EXPECT_EQ because the fatal ASSERT macros need a function that
// returns void.
BADoubleTriDiagonalMatrixType TwoChainBathOf(const ListOfPoles& P, unsigned n, double mu, double kT) {
  BADoubleTriDiagonalMatrixType M;
  EXPECT_EQ(ListOfPolesToBADoubleTridiagonalMatrix(P, &M, n, n, mu, kT), 0);
  return M;
}

// The matrix has val.N + con.N rows and no separate impurity row. The eigenvectors in V are needed
// only for the call. Callers compare w by index with poles listed in ascending order, so they rely
// on the eigenvalues coming back sorted.
std::vector<double> TwoChainBathDenseEigenvalues(const BADoubleTriDiagonalMatrixType& M) {
  std::vector<double> w(M.val.N + M.con.N);
  CompactMatrixType V;
  EXPECT_EQ(BADoubleTriDiagonalMatrixTypeToEigenSystemCompact(&M, w.data(), &V), 0);
  return w;
}

// Compares function values rather than parameters, so records with different chains pass as long
// as they describe the same function. The probe's g is a full width, which is why the message
// prints g / 2 as the imaginary part.
void TwoChainBathExpectSameFunction(const ListOfPoles& P, const BADoubleTriDiagonalMatrixType& M, double tol) {
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateListOfPoles(&P, w, g), EvaluateBADoubleTriDiagonalMatrix(&M, w, g)), tol)
        << "at " << w << " + i " << g / 2;
}

}  // namespace

// With one pole on each side of mu, each chain is a single site at the pole's energy, and its
// squared hopping is the pole's share of the weight. The weights 0.3 and 0.7 add up to 1, so b0 is
// 1 and nothing is rescaled.
TEST(TwoChainBath, SplitOfTwoPolesGivesOneSiteChainsAndTheCachedElements) {
  ListOfPoles P = MakePoles({-1.0, 2.0}, {0.3, 0.7}, 0.2);
  // The width is too small to smear either pole, yet it differs from zero, so the Epsilon check
  // below can tell a stored value from a default.
  BADoubleTriDiagonalMatrixType M = TwoChainBathOf(P, 1, 0.0, 1e-300);
  ASSERT_EQ(M.val.N, 1u);
  ASSERT_EQ(M.con.N, 1u);
  EXPECT_NEAR(M.val.a[1], -1.0, 1e-14);
  EXPECT_NEAR(M.con.a[1], 2.0, 1e-14);
  EXPECT_NEAR(M.val.b[0] * M.val.b[0], 0.3, 1e-14);
  EXPECT_NEAR(M.con.b[0] * M.con.b[0], 0.7, 1e-14);
  EXPECT_NEAR(M.b0, 1.0, 1e-14);
  EXPECT_EQ(M.a0, 0.2);
  EXPECT_EQ(M.Epsilon, 1e-300);
  EXPECT_EQ(M.mu, 0.0);
  // The constant 0.2 lives in the record's own a0; the valence chain's a[0] stays zero, so the
  // constant is not counted twice.
  EXPECT_EQ(M.val.a[0], 0.0);
  // The rotated elements follow from the shares 0.3 and 0.7: acvB = 0.3*(-1) + 0.7*2 = 1.1, acvA =
  // 0.3*2 + 0.7*(-1) = -0.1, and acvBA = sqrt(0.3*0.7)*(-1 - 2) = -1.3748.
  EXPECT_NEAR(M.acvB, 1.1, 1e-14);
  EXPECT_NEAR(M.acvA, -0.1, 1e-14);
  EXPECT_NEAR(M.acvBA, -1.374772708486752, 1e-14);
  // These couple to a chain's second site, which a one-site chain does not have.
  EXPECT_EQ(M.bvB0, 0.0);
  EXPECT_EQ(M.bcA0, 0.0);
  // The rotation must keep the spectrum: the 2 x 2 matrix has trace 1.1 - 0.1 = 1 and determinant
  // -0.11 - 1.89 = -2, hence the eigenvalues -1 and 2.
  const std::vector<double> w = TwoChainBathDenseEigenvalues(M);
  EXPECT_NEAR(w[0], -1.0, 1e-13);
  EXPECT_NEAR(w[1], 2.0, 1e-13);
  TwoChainBathExpectSameFunction(P, M, 1e-13);
}

TEST(TwoChainBath, SplitsKeepTheWholeFunction) {
  struct Case {
    const char* what;
    ListOfPoles P;
    double mu, kT;
    unsigned nval, ncon;  // expected chain lengths
  };
  // The expected lengths count the poles on each side, and a pole at mu counts in both: three
  // poles then give 2 + 2 sites. In the finite-width case the other poles lie 1.5 from mu, far
  // beyond 1e-9, so they add no site to the opposite chain.
  std::vector<Case> cases = {
      {"poles on both sides", MakePoles({-2.0, -0.7, -0.1, 0.4, 1.3}, {0.2, 0.5, 0.3, 0.6, 0.9}, -0.3), 0.0, 0.0, 3,
       2},
      // Without a width a pole at mu must still go half to each side, not be lost.
      {"a pole at mu, zero width", MakePoles({-1.0, 0.5, 2.0}, {0.4, 0.8, 0.3}, 0.1), 0.5, 0.0, 2, 2},
      {"a pole at mu, finite width", MakePoles({-1.0, 0.5, 2.0}, {0.4, 0.8, 0.3}, 0.1), 0.5, 1e-9, 2, 2},
      // No weight below mu: an empty valence chain, the function still whole.
      {"everything above mu", MakePoles({0.5, 1.5, 3.0}, {0.25, 0.5, 1.0}, 0.75), 0.0, 0.0, 0, 3},
      {"everything below mu", MakePoles({-3.0, -1.5}, {0.5, 0.25}, 0.0), 0.0, 0.0, 2, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    BADoubleTriDiagonalMatrixType M = TwoChainBathOf(c.P, c.P.N, c.mu, c.kT);
    EXPECT_EQ(M.val.N, c.nval);
    EXPECT_EQ(M.con.N, c.ncon);
    TwoChainBathExpectSameFunction(c.P, M, 1e-12);
    // b0 squared carries the total weight, 2.5 in the first case, while the two first hoppings
    // hold only the shares. Their squares must add up to 1 even when one chain is empty, and the
    // other side then has the whole unit.
    double total = 0.0;
    for (uint32_t i = 0; i < c.P.N; ++i) total += c.P.b[i];
    EXPECT_NEAR(M.b0 * M.b0, total, 1e-13);
    const double v0 = TwoChainHopping(M.val, 0), c0 = TwoChainHopping(M.con, 0);
    EXPECT_NEAR(v0 * v0 + c0 * c0, 1.0, 1e-14);
    // Back to poles and to a star: the same function, the record's name and mu.
    ListOfPoles Q;
    // The way back is judged by function values, which leaves the order and number of the returned
    // poles free. The constant and mu involve no arithmetic and are compared exactly.
    ASSERT_EQ(BADoubleTriDiagonalMatrixToListOfPoles(&M, &Q), 0);
    EXPECT_EQ(Q.mu, c.mu);
    EXPECT_EQ(Q.A0, c.P.A0);
    for (auto [w, g] : ProbePoints())
      EXPECT_LT(Distance(EvaluateListOfPoles(&c.P, w, g), EvaluateListOfPoles(&Q, w, g)), 1e-12);
    AndersonMatrixType S;
    ASSERT_EQ(BADoubleTriDiagonalMatrixToAndersonMatrix(&M, &S), 0);
    for (auto [w, g] : ProbePoints())
      EXPECT_LT(Distance(EvaluateListOfPoles(&c.P, w, g), EvaluateAndersonMatrix(&S, w, g)), 1e-12);
    TriDiagonalMatrixType T;
    ASSERT_EQ(BADoubleTriDiagonalMatrixToTriDiagonalMatrix(&M, &T), 0);
    EXPECT_EQ(T.a[0], c.P.A0);
    EXPECT_EQ(T.mu, c.mu);
    for (auto [w, g] : ProbePoints())
      EXPECT_LT(Distance(EvaluateListOfPoles(&c.P, w, g), EvaluateTriDiagonalMatrix(&T, w, g)), 1e-12);
  }
}

// The chain and the star built from it must both lead to a record with the chain's function. The
// length bounds equal the size of the source, so neither split is cut short. The name "sample"
// survives only the direct route from the chain.
TEST(TwoChainBath, ChainAndStarConversionsGoThroughTheirPoles) {
  TriDiagonalMatrixType chain = SampleChain();
  SetGreensName(chain.name, "sample");
  BADoubleTriDiagonalMatrixType M;
  ASSERT_EQ(TriDiagonalMatrixToBADoubleTriDiagonalMatrix(chain, &M, chain.N, chain.N, 0.1, 0.0), 0);
  EXPECT_STREQ(M.name, "sample");
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), EvaluateBADoubleTriDiagonalMatrix(&M, w, g)), 1e-11);
  AndersonMatrixType star;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(chain, &star), 0);
  BADoubleTriDiagonalMatrixType S;
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixWrong(star, &S, star.N, star.N, 0.1, 0.0), 0);
  EXPECT_STREQ(S.name, "GBath");
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), EvaluateBADoubleTriDiagonalMatrix(&S, w, g)), 1e-11);
}

TEST(TwoChainBath, OccupationSplitStoresTheMismatchOfMu) {
  // The weight below 2.5 is 0.5 + 0.5 = 1.0, more than the requested 0.75. The target is met with
  // mu on the pole at 2, half of which counts as occupied: 0.5 + 0.25 = 0.75. That is the value
  // the call prints.
  ListOfPoles P = MakePoles({1.0, 2.0, 3.0}, {0.5, 0.5, 0.5});
  BADoubleTriDiagonalMatrixType M;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ListOfPolesToBADoubleTridiagonalMatrixOccupation(P, &M, 3, 3, 2.5, 0.75), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("mu needs to be:  2.000000000000000E+00"), std::string::npos) << out;
  // n(2.5) = 1.0 below mu.
  EXPECT_DOUBLE_EQ(M.Epsilon, 1.5);
  // The hopping holds a share of the weight, so b0 squared, here 1.5, has to multiply it to give
  // the absolute occupation: 0.5 * 1.5 = 0.75.
  EXPECT_NEAR(TwoChainHopping(M.val, 0) * TwoChainHopping(M.val, 0) * M.b0 * M.b0, 0.75, 1e-13);
  TwoChainBathExpectSameFunction(P, M, 1e-12);
}

TEST(TwoChainBath, RecordWithoutPrefactorsHasNoNaN) {
  BADoubleTriDiagonalMatrixType M;
  M.val.N = M.con.N = 1;
  ASSERT_EQ(InitBADoubleTriDiagonalMatrix(&M), 0);
  // With both first hoppings zero, scaling them to unit length would be 0/0. The nonzero val.a[1]
  // ensures that the zeros expected below come from the hoppings and not from vanishing energies.
  // A NaN would fail these checks, since it equals nothing.
  M.val.b[0] = M.con.b[0] = 0.0;
  M.val.a[1] = 1.0;
  SetBADoubleTriDiagonalMatrixConVal(&M);
  EXPECT_EQ(M.b0, 0.0);
  for (double v : {M.acvB, M.acvA, M.acvBA, M.val.b[0], M.con.b[0]}) EXPECT_EQ(v, 0.0);
  const Complex16 g = EvaluateBADoubleTriDiagonalMatrix(&M, 0.3, 0.1);
  EXPECT_EQ(g.re, 0.0);
  EXPECT_EQ(g.im, 0.0);
}

TEST(TwoChainBath, ConstructionReleaseAndCopy) {
  BADoubleTriDiagonalMatrixType M;
  // Initialisation refuses an empty valence chain, although the pole split above can return a
  // record with val.N = 0. The error return leaves the default name in place.
  M.val.N = 0;
  M.con.N = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBADoubleTriDiagonalMatrix(&M), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in InitBADoubleTriDiagonalMatrix M->val.N=0 M->con.N=2\n");
  EXPECT_STREQ(M.name, "Matrix");
  BADoubleTriDiagonalMatrixType I;
  I.val.N = 2;
  I.con.N = 1;
  ASSERT_EQ(InitIdentityBADoubleTriDiagonalMatrix(&I), 0);
  EXPECT_EQ(I.acvB, 1.0);
  EXPECT_EQ(I.acvA, 1.0);
  EXPECT_EQ(I.val.a[2], 1.0);
  SetGreensName(I.name, "id");
  // With con.N = 1 there is no second conduction site to give this element a value, so finding 0.5
  // in the copy shows that cached elements are copied as stored and not recomputed from the
  // chains.
  I.bcA0 = 0.5;
  BADoubleTriDiagonalMatrixType C;
  ASSERT_EQ(BADoubleTriDiagonalMatrixCopy(&C, I), 0);
  EXPECT_STREQ(C.name, "id");
  EXPECT_STREQ(C.val.name, "Matrix");
  EXPECT_EQ(C.bcA0, 0.5);
  // The source is released before the copy's chain is read for the last time, so that shared
  // storage would show up.
  FreeBADoubleTriDiagonalMatrix(&I);
  EXPECT_STREQ(I.name, "free");
  EXPECT_EQ(I.b0, 0.0);
  EXPECT_EQ(C.val.a[2], 1.0);  // the copy owns its own chains
}

TEST(TwoChainBath, DenseFormOfLongerChains) {
  ListOfPoles P = MakePoles({-3.0, -2.0, -0.5, 0.7, 1.9}, {0.3, 0.4, 0.5, 0.2, 0.6}, 0.4);
  BADoubleTriDiagonalMatrixType M = TwoChainBathOf(P, 5, 0.0, 0.0);
  ASSERT_EQ(M.val.N, 3u);
  ASSERT_EQ(M.con.N, 2u);
  CompactMatrixType D;
  ASSERT_EQ(BADoubleTriDiagonalMatrixTypeToCompactMatrix(&M, &D), 0);
  ASSERT_EQ(D.Ni, 5u);
  // Rows 0 and 1 are the two rotated first sites, with acvB and acvA on the diagonal. The rest of
  // the valence chain follows in rows 2 and 3, then the rest of the conduction chain in row 4.
  // Reading (4, 1) instead of (1, 4) also looks at the lower triangle.
  EXPECT_EQ(D.Re(0, 2), M.bvB0);
  EXPECT_EQ(D.Re(1, 2), M.bvA0);
  EXPECT_EQ(D.Re(0, 4), M.bcB0);
  EXPECT_EQ(D.Re(4, 1), M.bcA0);
  EXPECT_EQ(D.Re(2, 3), M.val.b[2]);
  EXPECT_EQ(D.Re(4, 4), M.con.a[2]);
  EXPECT_EQ(D.a0, 0.4);
  EXPECT_EQ(D.b0, M.b0);
  // The eigenvalues of the dense form are the poles.
  const std::vector<double> w = TwoChainBathDenseEigenvalues(M);
  for (size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(w[k], P.a[k], 1e-12);
}

TEST(TwoChainBath, ListingOfChainsOfOneAndTwoSites) {
  BADoubleTriDiagonalMatrixType M;
  M.val.N = 1;
  M.con.N = 2;
  ASSERT_EQ(InitBADoubleTriDiagonalMatrix(&M), 0);
  SetGreensName(M.name, "G");
  // The inputs are binary fractions, so each product prints exactly, for example bcA0 = -0.5 * 0.5
  // = -0.25. The hoppings are deliberately not of unit length: the listing shows their squares'
  // sum 0.8125 beside b0^2 = 4 and rescales nothing.
  M.mu = 0.5;
  M.Epsilon = 0.25;
  M.a0 = 0.125;
  M.b0 = 2.0;
  M.val.a[1] = -1.0;
  M.val.b[0] = 0.5;
  M.con.a[1] = 2.0;
  M.con.a[2] = 3.0;
  M.con.b[0] = 0.75;
  M.con.b[1] = 0.5;
  M.acvB = 1.0;  // stored apart from its formula, so the listing shows both
  M.acvA = -0.0625;
  M.acvBA = -1.125;
  M.bcB0 = 0.375;
  M.bcA0 = -0.25;
  testing::internal::CaptureStdout();
  EXPECT_EQ(PrintBADoubleTriDiagonalMatrix(M), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
      "G =\n"
      "BADoubleTriDiagonalMatrix mu =  5.000000000000000E-01 Epsilon =  2.500000000000000E-01\n"
      "                          a0 =  1.250000000000000E-01      b0 =  2.000000000000000E+00\n"
      "Valence part (E<Ef):\n"
      "Matrix =\n"
      "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n"
      "Zero elements are prefactors for continued fraction representation\n"
      "i    a[i]                   b[i]\n"
      "   0  0.000000000000000E+00  5.000000000000000E-01\n"
      "   1 -1.000000000000000E+00                       \n"
      "Conduction part (E>Ef):\n"
      "Matrix =\n"
      "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n"
      "Zero elements are prefactors for continued fraction representation\n"
      "i    a[i]                   b[i]\n"
      "   0  0.000000000000000E+00  7.500000000000000E-01\n"
      "   1  2.000000000000000E+00  5.000000000000000E-01\n"
      "   2  3.000000000000000E+00                       \n"
      "Transformation matrix T:\n"
      " 5.000000000000000E-01  7.500000000000000E-01\n"
      " 7.500000000000000E-01 -5.000000000000000E-01\n"
      "Occupation: val.b[0]^2  2.500000000000000E-01 con.b[0]^2  5.625000000000000E-01 Sum  8.125000000000000E-01 b0^2  4.000000000000000E+00\n"
      "Transformed values\n"
      "acvB  : 1.000000000000000E+00  (=val.b[0]^2 * val.a[1] + con.b[0]^2 * con.a[1]  8.750000000000000E-01)\n"
      "acvA  :-6.250000000000000E-02  (=val.b[0]^2 * con.a[1] + con.b[0]^2 * val.a[1] -6.250000000000000E-02)\n"
      "acvBA :-1.125000000000000E+00  (=val.b[0] * con.b[0] * (val.a[1]-con.a[1])     -1.125000000000000E+00)\n"
      "bvB0  : 0.000000000000000E+00  (=val.b[0] * val.b[1]                            0.000000000000000E+00)\n"
      "bcB0  : 3.750000000000000E-01  (=con.b[0] * con.b[1]                            3.750000000000000E-01)\n"
      "bvA0  : 0.000000000000000E+00  (=con.b[0] * val.b[1]                            0.000000000000000E+00)\n"
      "bcA0  :-2.500000000000000E-01  (=-val.b[0] * con.b[1]                          -2.500000000000000E-01)\n");
}

TEST(TwoChainBathAlgebra, ImpurityPlusTwoChainsMatrix) {
  DoubleTriDiagonalMatrixType D;
  // Vectors are ordered as impurity, two valence sites, one conduction site. The impurity level is
  // the mean of the two a[0], here 0, so the product with the first unit vector shows just the
  // hoppings 0.5 and 0.75.
  D.val = MakeChain({0.2, 1.0, 2.0}, {0.5, 0.25});
  D.con = MakeChain({-0.2, 3.0}, {0.75});
  const double x[4] = {1, 0, 0, 0}, x2[4] = {1, 1, 0, 0};
  double y[4], e = -1, yi[4], er = -1, ei = -1;
  EXPECT_EQ(RealBADoubleTriDiagonalMatrixVector(D, x, y), 0);
  EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{0, 0.5, 0, 0.75}));
  EXPECT_EQ(RealVectorBADoubleTriDiagonalMatrixVector(D, x, &e), 0);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(RealVectorBADoubleTriDiagonalMatrixVector(D, x2, &e), 0);
  // For x2 = (1, 1, 0, 0) the form is the impurity level plus twice the hopping plus the first
  // valence energy: 0 + 2*0.5 + 1 = 2.
  EXPECT_EQ(e, 2.0);
  // The vector is x2 + i x. For a real symmetric matrix the cross terms cancel, so the real part
  // is 2 + 0 and the imaginary part is 0.
  EXPECT_EQ(ComplexVectorBADoubleTriDiagonalMatrixVector(D, x2, x, &er, &ei), 0);
  EXPECT_EQ(er, 2.0);
  EXPECT_EQ(ei, 0.0);
  // The last output, y, receives the matrix times the imaginary input x, hence the same numbers as
  // in the first product.
  EXPECT_EQ(ComplexBADoubleTriDiagonalMatrixVector(D, x2, x, yi, y), 0);
  EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{0, 0.5, 0, 0.75}));
}

TEST(TwoChainBathAlgebra, ScaleAddInverseChopAndPart) {
  ListOfPoles P = MakePoles({-3.0, -2.0, -0.5, 0.7, 1.9}, {0.3, 0.4, 0.5, 0.2, 0.6}, 0.4);
  BADoubleTriDiagonalMatrixType M = TwoChainBathOf(P, 5, 0.0, 0.0), Z;
  ASSERT_EQ(BADoubleTriDiagonalMatrixCopy(&Z, M), 0);
  // Adding -1 times the same record cancels each matrix element exactly, so no tolerance is
  // needed. The constant a0 is not part of the sum and keeps its value.
  BADoubleTriDiagonalMatrixAdd(&Z, M, -1.0);
  CompactMatrixType dense;
  ASSERT_EQ(BADoubleTriDiagonalMatrixTypeToCompactMatrix(&Z, &dense), 0);
  for (double v : dense.data) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(Z.a0, M.a0);

  BADoubleTriDiagonalMatrixType S;
  ASSERT_EQ(BADoubleTriDiagonalMatrixCopy(&S, M), 0);
  // Scaling acts on the matrix elements, not on the function's prefactor b0. The chains' own
  // prefactors are reset to b[0] = 1 and a[0] = 0, so the valence share, 1.2/2 = 0.6 in M, can no
  // longer be read from val.b[0] afterwards.
  BADoubleTriDiagonalMatrixScalarMultiply(&S, 2.0);
  EXPECT_EQ(S.acvBA, 2.0 * M.acvBA);
  EXPECT_EQ(S.val.a[3], 2.0 * M.val.a[3]);
  EXPECT_EQ(S.val.b[0], 1.0);
  EXPECT_EQ(S.con.a[0], 0.0);
  EXPECT_EQ(S.b0, M.b0);

  // One plus one site: the inverse of [[acvB, acvBA], [acvBA, acvA]].
  BADoubleTriDiagonalMatrixType two = TwoChainBathOf(MakePoles({-1.0, 2.0}, {0.3, 0.7}), 1, 0.0, 0.0);
  MatrixType inv;
  BADoubleTriDiagonalMatrixInverse(two, &inv);
  // The determinant is the product of the poles, -2, which makes the first element -0.1 / -2 =
  // 0.05.
  const double det = two.acvB * two.acvA - two.acvBA * two.acvBA;
  EXPECT_NEAR(inv.re[0][0], two.acvA / det, 1e-13);
  EXPECT_NEAR(inv.re[0][1], -two.acvBA / det, 1e-13);
  EXPECT_NEAR(inv.re[1][1], two.acvB / det, 1e-13);
  EXPECT_EQ(inv.a0, 0.0);
  EXPECT_EQ(inv.b0, 1.0 / two.b0);

  BADoubleTriDiagonalMatrixType C;
  ASSERT_EQ(BADoubleTriDiagonalMatrixCopy(&C, M), 0);
  // Only a hopping below the threshold shortens a chain: val.b[2] joins the second and third
  // valence sites, so dropping it leaves two. The tiny energy val.a[2] is merely set to zero and
  // its site stays.
  C.val.b[2] = 1e-9;
  C.val.a[2] = 1e-10;
  C.acvA = 1e-8;  // equal to the threshold: kept
  BADoubleTriDiagonalMatrixChopReduceDimension(&C, 1e-8);
  EXPECT_EQ(C.val.N, 2u);
  EXPECT_EQ(C.val.b[2], 0.0);
  EXPECT_EQ(C.val.a[2], 0.0);
  EXPECT_EQ(C.acvA, 1e-8);
  EXPECT_EQ(C.con.N, 2u);

  BADoubleTriDiagonalMatrixType part;
  testing::internal::CaptureStdout();
  // Asking for no valence sites makes the chain routine print its message, yet the call still
  // succeeds with an empty valence chain. The cached elements are taken over from M.
  EXPECT_EQ(BADoubleTriDiagonalMatrixPart(&part, M, 0, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TriDiagonalMatrixPart called with iStart=1, iEnd=0, and A.N=3.\nThat's not an option\n");
  EXPECT_EQ(part.val.N, 0u);
  EXPECT_EQ(part.con.N, 1u);
  EXPECT_EQ(part.con.a[1], M.con.a[1]);
  EXPECT_EQ(part.acvB, M.acvB);
}

TEST(TwoChainBathStarForms, SimpleFormKeepsTheStarInItsDenseMatrix) {
  TriDiagonalMatrixType chain = SampleChain();
  AndersonMatrixType star;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(chain, &star), 0);
  star.mu = 0.1;
  BADoubleTriDiagonalMatrixType M;
  ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixSimple(star, &M), 0);
  CompactMatrixType D;
  ASSERT_EQ(BADoubleTriDiagonalMatrixTypeToCompactMatrix(&M, &D), 0);
  std::vector<double> H(D.data.begin(), D.data.end());
  // The star is compared with the resolvent of the dense matrix itself, a0 + b0^2 [(z -
  // D)^-1](0,0), and not with the record's own evaluation. The probe's g is a full width, so z
  // takes half of it.
  for (auto [w, g] : ProbePoints()) {
    const Complex16 dense = D.a0 + D.b0 * D.b0 * ResolventCorner(RealToComplex(H), D.Ni, Complex16{w, g / 2});
    EXPECT_LT(Distance(dense, EvaluateAndersonMatrix(&star, w, g)), 1e-11);
  }
  // A star with a single site is refused, and the record must be left without any chain storage.
  AndersonMatrixType one = MakeStar({0.0, 1.0}, {1.0});
  BADoubleTriDiagonalMatrixType none;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixSimple(one, &none), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(none.val.a.empty());
}

TEST(TwoChainBathStarForms, OldSplitOfTheStarsEigenstates) {
  struct Case {
    const char* what;
    double mu;
    bool emptyValence;
  };
  for (Case c : {Case{"states on both sides", 0.1, false}, Case{"all states above mu", -10.0, true}}) {
    SCOPED_TRACE(c.what);
    AndersonMatrixType star;
    ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(SampleChain(), &star), 0);
    star.mu = c.mu;
    BADoubleTriDiagonalMatrixType M;
    // Starting from -1 makes sure that the occupation 0 of the second case was really written by
    // the call.
    double n = -1.0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(AndersonMatrixToBADoubleTriDiagonalMatrixOld(star, 0.0, &M, &n), 0);
    testing::internal::GetCapturedStdout();
    if (c.emptyValence) {
      EXPECT_EQ(n, 0.0);
      // Unlike the split of a pole list, this one keeps two valence sites when nothing lies below
      // mu and detaches them through a zero first hopping.
      EXPECT_EQ(M.val.N, 2u);
      EXPECT_EQ(M.val.b[0], 0.0);
    } else {
      EXPECT_GT(n, 0.0);
      EXPECT_LT(n, 1.0);
    }
    EXPECT_NEAR(M.b0, 1.7, 1e-13);
    for (auto [w, g] : ProbePoints())
      EXPECT_LT(Distance(EvaluateBADoubleTriDiagonalMatrix(&M, w, g), EvaluateAndersonMatrix(&star, w, g)), 1e-10);
  }
}

TEST(TwoChainBath, SpectrumIsTheDynamicPartOnTheGrid) {
  ListOfPoles P = MakePoles({-2.0, -0.5, 0.3, 1.4}, {0.4, 0.9, 0.6, 0.5}, 0.35);
  BADoubleTriDiagonalMatrixType M = TwoChainBathOf(P, 4, 0.0, 0.0);
  SpectraType S = TwoChainTestGrid(-3.0, 3.0, 60, 0.2);
  // The first argument shifts the energies: grid point 0 at -3 holds the function at -2.9. The
  // constant a0 is left out of the real part, and being real it does not enter the imaginary part.
  BADoubleTriDiagonalMatrixToSpectrum(0.1, M, &S);
  // NE counts intervals, so the grid has NE + 1 points and the loop includes the upper end.
  for (int i = 0; i <= S.NE; ++i) {
    const Complex16 g = EvaluateBADoubleTriDiagonalMatrix(&M, S.Emin + i * S.dE + 0.1, S.Gamma);
    EXPECT_NEAR(S.Re[i], g.re - M.a0, 1e-10);
    EXPECT_NEAR(S.Im[i], g.im, 1e-10);
  }
}
