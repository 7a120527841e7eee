// Block chains and stars: band reduction, evaluation, conversions, eigen-decomposition, chops and
// spectra, checked against closed forms, resolvents and each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "greens/block/block_chains.h"
#include "block_pole_fixtures.h"
#include "greens/block/block_pole_lists.h"
#include "host/verbosity.h"

namespace {

using Cx = Complex16;

// Entries are given row by row. The sizes and QComplex must be set before InitCompactMatrix, which
// has nothing else to size the storage from.
CompactMatrixType ComplexMatrix(uint32_t n, uint32_t m, std::vector<Cx> v) {
  CompactMatrixType M;
  M.Ni = n;
  M.Nj = m;
  M.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (size_t e = 0; e < v.size(); ++e) M.ComplexData()[e] = v[e];
  return M;
}

// The real counterpart: QComplex keeps its default and the entries go into data as plain doubles.
CompactMatrixType RealMatrix(uint32_t n, uint32_t m, std::vector<double> v) {
  CompactMatrixType M;
  M.Ni = n;
  M.Nj = m;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (size_t e = 0; e < v.size(); ++e) M.data[e] = v[e];
  return M;
}

// Reads either kind of matrix as complex, so that a real result can be compared with a complex
// one.
Cx Element(const CompactMatrixType& G, size_t i, size_t j) {
  return G.QComplex ? G.C(i, j) : Cx{G.data[i * G.Nj + j], 0.0};
}

// The tolerance is absolute and applies to each part separately; a tolerance of 0 asks for equal
// values.
void ExpectNear(Cx a, Cx b, double tol, const std::string& what = "") {
  EXPECT_NEAR(a.re, b.re, tol) << what;
  EXPECT_NEAR(a.im, b.im, tol) << what;
}

// The ASSERT on a size mismatch leaves this helper alone; the calling test carries on.
void ExpectSameG(const CompactMatrixType& A, const CompactMatrixType& B, double tol, const std::string& what) {
  ASSERT_EQ(A.Ni, B.Ni);
  for (uint32_t i = 0; i < A.Ni; ++i)
    for (uint32_t j = 0; j < A.Nj; ++j) ExpectNear(Element(A, i, j), Element(B, i, j), tol, what);
}

// The 3 x 3 complex Hermitian H of the fixture, seen from e1 and e2.
CompactMatrixType FixtureH() {
  // The third basis vector couples to the second but not to the first, as H(0, 2) is 0. Starting
  // from e1 and e2, the next block therefore holds a single new vector.
  return ComplexMatrix(3, 3, {{0, 0}, {1, 1}, {0, 0}, {1, -1}, {1, 0}, {0.5, 0}, {0, 0}, {0.5, 0}, {-1, 0}});
}

// S goes in as the two real start rows and comes back as the basis of the chain, one complex row
// per basis vector.
BlockTriDiagonalMatrixType ChainOfFixture(CompactMatrixType* S) {
  CompactMatrixType H = FixtureH();
  *S = RealMatrix(2, 3, {1, 0, 0, 0, 1, 0});
  BlockTriDiagonalMatrixType chain;
  EXPECT_EQ(CompactMatrixBlockBandDiagonalize(&H, S, &chain, 1e-12, 10, 10, false, true), 0);
  return chain;
}

// Real B = 1 chain with the given diagonal and couplings (B[0] = 1).
BlockTriDiagonalMatrixType ScalarChain(std::vector<double> a, std::vector<double> b) {
  // Slot 0 of ARe is the constant term, so level k of the argument goes to ARe[k + 1]. Likewise
  // b[0] couples the first two levels and goes to BRe[1]. b needs one entry fewer than a, or none
  // if a is empty.
  BlockTriDiagonalMatrixType c;
  c.N = uint32_t(a.size());
  c.BlockSize = 1;
  EXPECT_EQ(InitBlockTridiagonalMatrix(&c), 0);
  for (size_t k = 0; k < a.size(); ++k) c.ARe[k + 1] = a[k];
  for (size_t k = 0; k < b.size(); ++k) c.BRe[k + 1] = b[k];
  return c;
}

// A complex B = 2 chain of three levels with Hermitian on-site blocks.
BlockTriDiagonalMatrixType ComplexChain() {
  BlockTriDiagonalMatrixType c;
  c.N = 3;
  c.BlockSize = 2;
  c.QComplex = 1;
  EXPECT_EQ(InitBlockTridiagonalMatrix(&c), 0);
  const Cx A[3][4] = {{{0.3, 0}, {0.2, 0.4}, {0.2, -0.4}, {-0.5, 0}},
                      {{1.0, 0}, {0.0, -0.3}, {0.0, 0.3}, {0.1, 0}},
                      {{-0.7, 0}, {0.25, 0.1}, {0.25, -0.1}, {0.6, 0}}};
  const Cx Bk[2][4] = {{{0.8, 0.1}, {0.2, -0.3}, {0.0, 0.4}, {0.5, 0}}, {{0.4, 0}, {0.1, 0.2}, {-0.2, 0}, {0.7, -0.1}}};
  // Each 2 x 2 block takes four consecutive entries, so block k starts at 4 * k. Filling from k +
  // 1 leaves the constant term A[0] as the initialisation made it.
  for (int k = 0; k < 3; ++k)
    for (int e = 0; e < 4; ++e) c.A[(k + 1) * 4 + e] = A[k][e];
  for (int k = 0; k < 2; ++k)
    for (int e = 0; e < 4; ++e) c.B[(k + 1) * 4 + e] = Bk[k][e];
  // B[0] is neither the identity nor Hermitian, so that a missing transpose or conjugate in its
  // use changes the results.
  c.B[0] = {0.9, 0.1};
  c.B[1] = {0.2, 0.0};
  c.B[2] = {0.0, -0.3};
  c.B[3] = {1.1, 0.0};
  return c;
}

}  // namespace

// ---------------------------------------------------------------- band reduction

TEST(BlockBandReduction, ComplexMatrixFromUnitVectorsGivesItsResolvent) {
  CompactMatrixType S;
  BlockTriDiagonalMatrixType chain = ChainOfFixture(&S);
  // The three dimensions split into a full first level of 2 and a second level deflated to 1.
  // BlockSizes[0] belongs to the outer block, not to a level.
  ASSERT_EQ(chain.N, 2u);
  EXPECT_EQ(chain.QComplex, 1u);
  EXPECT_EQ(chain.BlockSizes[0], 2u);
  EXPECT_EQ(chain.BlockSizes[1], 2u);
  EXPECT_EQ(chain.BlockSizes[2], 1u);
  // B[0] = I (start vectors are the first level), A[1](0, 1) = <e1|H|e2> = 1 + i.
  ExpectNear(chain.B[0], {1, 0}, 1e-14);
  ExpectNear(chain.B[1], {0, 0}, 1e-14);
  ExpectNear(chain.B[3], {1, 0}, 1e-14);
  ExpectNear(chain.A[4 + 1], {1, 1}, 1e-14);
  CompactMatrixType G;
  // The last argument is the full width: 0.2 puts z at 0.3 + 0.1 i.
  ASSERT_EQ(EvaluateBlockTriDiagonalMatrix(&chain, &G, 0.3, 0.2), 0);
  // At complex z, G01 and G10 are not conjugates of each other, so both are pinned to tell G from
  // its transpose.
  ExpectNear(G.C(0, 1), {-0.449098576401664, -0.428041773978998}, 1e-12, "G01");
  ExpectNear(G.C(1, 0), {-0.428041773978998, 0.449098576401664}, 1e-12, "G10");
  // ReturnU: three orthonormal rows; the chain matrix is conj(S) H S^T.
  ASSERT_EQ(S.Ni, 3u);
  CompactMatrixType O;
  // S times its conjugate transpose is the identity if the returned rows are orthonormal.
  ASSERT_EQ(CompactMatrixMultiply('N', 'C', S, S, &O), 0);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) ExpectNear(O.C(i, j), {i == j ? 1.0 : 0.0, 0}, 1e-13);
  CompactMatrixType H = FixtureH(), HS, T, D;
  // Two products in turn: first H S^T, then conj(S) times that, where '*' conjugates without
  // transposing.
  ASSERT_EQ(CompactMatrixMultiply('N', 'T', H, S, &HS), 0);
  ASSERT_EQ(CompactMatrixMultiply('*', 'N', S, HS, &T), 0);
  // The form with deflation drops the unused row of the second level and gives 3 x 3, the size of
  // T; full blocks would give 4 x 4.
  ASSERT_EQ(BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, &D), 0);
  ExpectSameG(T, D, 1e-13, "conj(S) H S^T");
}

TEST(BlockBandReduction, DiagonalMatrixSeenFromOneVectorAndDeflation) {
  // B = 1: the chain's eigenvalues are the diagonal values the start vector touches.
  CompactMatrixType H = RealMatrix(4, 4, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4});
  // The third component is zero, so the eigenvalue 3 cannot be reached and the chain ends after
  // three levels with 1, 2 and 4.
  CompactMatrixType S = RealMatrix(1, 4, {0.5, 0.7, 0, 0.3});
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(CompactMatrixBlockBandDiagonalize(&H, &S, &chain, 1e-12, 10, 10, true, true), 0);
  ASSERT_EQ(chain.N, 3u);
  std::vector<double> e(3);
  ASSERT_EQ(BlockTriDiagonalMatrixEigenValues(&chain, e.data()), 0);
  EXPECT_NEAR(e[0], 1, 1e-12);
  EXPECT_NEAR(e[1], 2, 1e-12);
  EXPECT_NEAR(e[2], 4, 1e-12);
  // S came in with one row and now has one row for each level.
  EXPECT_EQ(S.Ni, 3u);
  CompactMatrixType O;
  ASSERT_EQ(CompactMatrixMultiply('N', 'T', S, S, &O), 0);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) EXPECT_NEAR(O.data[i * 3 + j], i == j ? 1.0 : 0.0, 1e-13);

  // Two identical start rows shrink to one in block 0.
  CompactMatrixType S2 = RealMatrix(2, 4, {1, 1, 0, 0, 1, 1, 0, 0});
  BlockTriDiagonalMatrixType c2;
  uint32_t keep = GlobalVerbosity;
  // The deflation message is printed under this verbosity bit. The old value is put back after the
  // call because the variable is shared by the whole process.
  GlobalVerbosity = 0x1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(CompactMatrixBlockBandDiagonalize(&H, &S2, &c2, 1e-10, 10, 10, false, false), 0);
  std::string out = testing::internal::GetCapturedStdout();
  GlobalVerbosity = keep;
  EXPECT_NE(out.find("Reduce dimension from 2 to 1 in block 0\n"), std::string::npos) << out;
  // The one remaining vector touches the diagonal values 1 and 2, hence two levels of size 1.
  EXPECT_EQ(c2.BlockSizes[1], 1u);
  EXPECT_EQ(c2.N, 2u);
}

// Both refusals happen before the start vectors are touched, so a caller can still use them
// afterwards.
TEST(BlockBandReduction, RefusedInputLeavesStartVectors) {
  CompactMatrixType H = RealMatrix(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
  CompactMatrixType S = RealMatrix(1, 2, {1, 0});  // wrong length
  BlockTriDiagonalMatrixType chain;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixBlockBandDiagonalize(&H, &S, &chain, 1e-12, 5, 5, false, true), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in CompactMatrixBlockBandDiagonalize"),
            std::string::npos);
  EXPECT_EQ(S.Ni, 1u);
  EXPECT_EQ(S.Nj, 2u);
  CompactMatrixType Hc = FixtureH(), Sr = RealMatrix(1, 3, {1, 0, 0});
  testing::internal::CaptureStdout();
  // The real variant refuses a complex H, and the real start vector must not have been turned
  // complex on the way.
  EXPECT_EQ(CompactMatrixBlockBandDiagonalizeReal(&Hc, &Sr, &chain, 1e-12, 5, 5, false, true), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Sr.QComplex, 0);
}

// ---------------------------------------------------------------- conversions and evaluation

TEST(BlockConversions, ComplexPolesChainPolesAndStarAgree) {
  // Takes one function through five representations and compares them at a single z. The imaginary
  // off-diagonal weight at -1 makes G01 and G10 differ, so a transposed block in any conversion
  // shows.
  BlockListOfPoles L = ComplexList(2, {-1, 0.5}, {{1, 0, 0, 1}, {0.5, 0.2, 0.2, 0.3}}, {{0, 0.5, -0.5, 0}, {0, 0, 0, 0}});
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, 2, 1e-12), 0);
  BlockListOfPoles back;
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPoles(&chain, &back), 0);
  BlockAndersonMatrixType star;
  ASSERT_EQ(BlockListOfPolesToBlockAndersonMatrix(L, &star, 2), 0);
  BlockListOfPoles fromStar;
  ASSERT_EQ(BlockAndersonMatrixToBlockListOfPoles(&star, &fromStar), 0);
  CompactMatrixType G[5];
  // The last argument 0.2 gives z = 0.2 + 0.1 i in all five calls.
  EvaluateBlockListOfPoles(&L, &G[0], 0.2, 0.2);
  EvaluateBlockTriDiagonalMatrix(&chain, &G[1], 0.2, 0.2);
  EvaluateBlockListOfPoles(&back, &G[2], 0.2, 0.2);
  EvaluateBlockAndersonMatrix(&star, &G[3], 0.2, 0.2);
  EvaluateBlockListOfPoles(&fromStar, &G[4], 0.2, 0.2);
  const char* names[5] = {"list", "chain", "chain poles", "star", "star poles"};
  for (int r = 0; r < 5; ++r) {
    // Worked out: 0.5 i / (1.2 + 0.1 i) = 0.03448 + 0.41379 i and 0.2 / (-0.3 + 0.1 i) = -0.6 -
    // 0.2 i, which add up to G01. In G10 the first term changes sign.
    ExpectNear(G[r].C(0, 1), {-0.565517241379310, 0.213793103448276}, 1e-12, std::string(names[r]) + " G01");
    ExpectNear(G[r].C(1, 0), {-0.634482758620690, -0.613793103448276}, 1e-12, std::string(names[r]) + " G10");
    // The closed values cover the off-diagonal elements; this compares the full matrices, the
    // diagonal included.
    ExpectSameG(G[r], G[0], 1e-12, names[r]);
  }
  // The chain is in the block Lanczos convention: its dense matrix is Hermitian.
  CompactMatrixType D;
  ASSERT_EQ(BlockTriDiagonalMatrixToCompactMatrix(&chain, &D), 0);
  EXPECT_TRUE(QCompactMatrixHermitian(D, 1e-13));
}

TEST(BlockConversions, RealChainRoundTripsAndEdgeCases) {
  BlockListOfPoles L = RealList(2, {-1.2, 0.1, 0.9}, {{0.5, 0.1, 0.1, 0.2}, {0.3, -0.1, -0.1, 0.6}, {0.2, 0, 0, 0.2}},
                                {0.1, 0, 0, -0.1});
  L.mu = 0.25;
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, 1, 1e-12), 0);
  // Real weights must give a real chain, and below a real star, instead of complex records with
  // zero imaginary parts.
  EXPECT_EQ(chain.QComplex, 0u);
  EXPECT_EQ(chain.mu, 0.25);
  EXPECT_EQ(chain.N, 3u);  // NBlocks does not limit the chain
  BlockAndersonMatrixType star;
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockAndersonMatrix(chain, &star), 0);
  EXPECT_EQ(star.QComplex, 0u);
  BlockListOfPoles back;
  ASSERT_EQ(BlockTriDiagonalMatrixToBlockListOfPoles(&chain, &back), 0);
  // The points lie below, between and above the poles, with a small width so that errors in pole
  // positions stand out.
  for (double w : {-2.0, -0.3, 0.5, 1.7}) {
    CompactMatrixType G0, G1, G2, G3;
    EvaluateBlockListOfPoles(&L, &G0, w, 0.05);
    EvaluateBlockTriDiagonalMatrix(&chain, &G1, w, 0.05);
    EvaluateBlockAndersonMatrix(&star, &G2, w, 0.05);
    EvaluateBlockListOfPoles(&back, &G3, w, 0.05);
    ExpectSameG(G1, G0, 1e-11, "chain");
    ExpectSameG(G2, G0, 1e-11, "star");
    ExpectSameG(G3, G0, 1e-11, "poles of chain");
    // Im of the diagonal is not positive for positive weights.
    EXPECT_LE(G0.C(0, 0).im, 0.0);
    EXPECT_LE(G0.C(1, 1).im, 0.0);
  }
  // Two poles at one energy (B = 1) give a chain of one level.
  BlockListOfPoles two = RealList(1, {0.4, 0.4}, {{0.3}, {0.7}});
  BlockTriDiagonalMatrixType c1;
  // The weights 0.3 and 0.7 add up to 1, which is the square of B[0], and the common energy 0.4
  // becomes A[1].
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(two, &c1, 2, 1e-12), 0);
  EXPECT_EQ(c1.N, 1u);
  EXPECT_NEAR(c1.ARe[1], 0.4, 1e-14);
  EXPECT_NEAR(c1.BRe[0] * c1.BRe[0], 1.0, 1e-14);
  // No poles: a chain of no levels whose A[0] is A0; it evaluates to A0.
  BlockListOfPoles none = RealList(2, {}, {}, {1, 2, 3, 4});
  BlockTriDiagonalMatrixType c0;
  ASSERT_EQ(BlockListOfPolesToBlockTridiagonalMatrix(none, &c0, 0, 1e-12), 0);
  EXPECT_EQ(c0.N, 0u);
  CompactMatrixType G;
  EvaluateBlockTriDiagonalMatrix(&c0, &G, 0.3, 0.1);
  // Exact equality, since nothing is computed. Element (1, 0) is 3 and (0, 1) is 2, so a
  // transposed A0 would be noticed.
  ExpectNear(G.C(1, 0), {3, 0}, 0);
}

TEST(BlockEvaluation, StarWithoutBathAndChainWithOneLevel) {
  // N = 1: A[0] + conj(B[0]) (z - A[1])^-1 B[0]^T for star and chain alike.
  BlockAndersonMatrixType star;
  star.N = 1;
  star.BlockSize = 1;
  star.QComplex = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&star), 0);
  // Index 0 is the constant term and index 1 the level itself; B[0] has modulus 1.
  star.ComplexA()[0] = {0.2, 0};
  star.ComplexA()[1] = {0.5, 0};
  star.ComplexB()[0] = {0.6, 0.8};
  CompactMatrixType G;
  EvaluateBlockAndersonMatrix(&star, &G, 1.0, 0.4);
  // Here z = 1 + 0.2 i and the level is at 0.5, so the denominator is 0.5 + 0.2 i. The conjugate
  // pair multiplies to 1, and the chain with B[0] = 1 has the same value.
  Cx expect = Cx{0.2, 0} + Cx{0.6, -0.8} * Cx{0.6, 0.8} / Cx{0.5, 0.2};
  ExpectNear(G.C(0, 0), expect, 1e-14);
  BlockTriDiagonalMatrixType c = ScalarChain({0.5}, {});
  c.ARe[0] = 0.2;
  EvaluateBlockTriDiagonalMatrix(&c, &G, 1.0, 0.4);
  ExpectNear(G.C(0, 0), Cx{0.2, 0} + 1.0 / Cx{0.5, 0.2}, 1e-14);
}

// On the real axis at an eigenvalue of a bath or chain level that level cannot be inverted: the
// evaluation reports a failure (it handed out what the failed inversion left as if it were G).
TEST(BlockEvaluation, SingularLevelOnTheRealAxisIsAFailure) {
  BlockAndersonMatrixType star;
  star.N = 2;
  star.BlockSize = 1;
  star.QComplex = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&star), 0);
  // Star and chain describe the same two levels, 0.5 and -0.2 with coupling 0.7, so the same
  // energy is singular for both.
  star.ComplexA()[1] = {0.5, 0};
  star.ComplexA()[2] = {-0.2, 0};
  star.ComplexB()[0] = {1, 0};
  star.ComplexB()[1] = {0.7, 0};
  BlockTriDiagonalMatrixType chain = ScalarChain({0.5, -0.2}, {0.7});
  CompactMatrixType G;
  testing::internal::CaptureStdout();
  // With zero width z - A[2] is exactly 0 at -0.2, and the inversion of the last level has no
  // pivot.
  EXPECT_EQ(EvaluateBlockAndersonMatrix(&star, &G, -0.2, 0.0), 1);
  EXPECT_EQ(EvaluateBlockTriDiagonalMatrix(&chain, &G, -0.2, 0.0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("zgetrf failed in CompactMatrixInverse"), std::string::npos) << out;
  // Off the eigenvalue, or with a width, both are values again.
  EXPECT_EQ(EvaluateBlockAndersonMatrix(&star, &G, 0.3, 0.0), 0);
  // The coupling squared is 0.49 and 0.3 + 0.2 = 0.5, so G = 1 / (-0.2 - 0.98), about -0.847.
  ExpectNear(G.C(0, 0), Cx{1.0 / (0.3 - 0.5 - 0.49 / 0.5), 0.0}, 1e-14);
  // The width makes the same pivot 0.0005 i, which is small but can be inverted.
  EXPECT_EQ(EvaluateBlockTriDiagonalMatrix(&chain, &G, -0.2, 1e-3), 0);
}

// ---------------------------------------------------------------- eigen-decomposition

TEST(BlockChainEigen, OpenChainComplexVectorsDeflationAndShift) {
  // An open chain with equal couplings has the eigenvalues 2 t cos(pi k / (L + 1)). L = 1 gives 0
  // and has no coupling; L = 2 gives 0.8 and -0.8.
  for (unsigned L : {1u, 2u, 7u}) {
    const double t = 0.8;
    BlockTriDiagonalMatrixType c = ScalarChain(std::vector<double>(L, 0.0), std::vector<double>(L - 1, t));
    std::vector<double> e(L);
    ASSERT_EQ(BlockTriDiagonalMatrixEigenValues(&c, e.data()), 0);
    // The formula falls with k while the result ascends, so k = 1 belongs to the last entry.
    for (unsigned k = 1; k <= L; ++k) EXPECT_NEAR(e[L - k], 2 * t * std::cos(M_PI * k / (L + 1)), 1e-13);
  }
  BlockTriDiagonalMatrixType c = ComplexChain();
  std::vector<double> e(6), e2(6), e3(6);
  CompactMatrixType V, V2, H;
  ASSERT_EQ(BlockTriDiagonalMatrixEigenSystem(&c, e.data(), &V), 0);
  ASSERT_EQ(BlockTriDiagonalMatrixToCompactMatrix(&c, &H), 0);
  ASSERT_EQ(V.QComplex, 1);
  for (uint32_t m = 0; m < 6; ++m)
    for (uint32_t i = 0; i < 6; ++i) {
      // Eigenvectors are stored as rows: V.C(m, j) is component j of vector m. Multiplying H by
      // that row tests the pair without fixing the phase of the vector.
      Cx hv{0, 0};
      for (uint32_t j = 0; j < 6; ++j) hv += H.C(i, j) * V.C(m, j);
      ExpectNear(hv, e[m] * V.C(m, i), 1e-12, "H v = e v");
    }
  // The outer block and three levels, all of full size 2: with nothing deflated the result must
  // equal the plain call.
  const uint32_t sizes[4] = {2, 2, 2, 2};
  ASSERT_EQ(BlockTriDiagonalMatrixEigenSystemWithDeflation(&c, e2.data(), &V2, sizes), 0);
  for (int m = 0; m < 6; ++m) EXPECT_NEAR(e2[m], e[m], 1e-13);
  // The shift changes c in place, so it comes after the comparisons that need the unshifted chain.
  ShiftBlockTridiagonalMatrix(&c, 0.75);
  ASSERT_EQ(BlockTriDiagonalMatrixEigenValues(&c, e3.data()), 0);
  for (int m = 0; m < 6; ++m) EXPECT_NEAR(e3[m], e[m] + 0.75, 1e-12);
  // No levels: nothing written.
  BlockTriDiagonalMatrixType empty = ScalarChain({}, {});
  // The marker value shows that an empty chain leaves the output array untouched.
  double guard = 42;
  EXPECT_EQ(BlockTriDiagonalMatrixEigenValues(&empty, &guard), 0);
  EXPECT_EQ(guard, 42);
}

TEST(BlockChainEigen, ShiftLeavesUnusedPartOfDeflatedLevel) {
  CompactMatrixType S;
  BlockTriDiagonalMatrixType chain = ChainOfFixture(&S);  // level 2 uses one of two rows
  ShiftBlockTridiagonalMatrix(&chain, 0.5);
  // This is the diagonal entry of the unused row. If the shift reached it, the block would hold a
  // level at 0.5 that H does not have.
  ExpectNear(chain.A[2 * 4 + 3], {0, 0}, 0);  // element (1, 1) of A[2] stays 0
  std::vector<double> plain(3), shifted(3);
  CompactMatrixType H = FixtureH(), V;
  CompactMatrixEigensystem(&H, &V, plain.data());
  CompactMatrixType D;
  ASSERT_EQ(BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, &D), 0);
  ASSERT_EQ(D.Ni, 3u);
  CompactMatrixEigensystem(&D, &V, shifted.data());
  // Adding a constant to the diagonal moves each eigenvalue by that constant, so the spectrum of H
  // serves as reference.
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(shifted[m], plain[m] + 0.5, 1e-12);
}

// ---------------------------------------------------------------- chops

TEST(BlockChops, ThresholdsAndCuts) {
  // The small coupling 1e-9 sits in B[2], between levels 2 and 3.
  BlockTriDiagonalMatrixType c = ScalarChain({1, 2, 3, 4}, {0.5, 1e-9, 0.3});
  BlockTriDiagonalMatrixType same = c;
  // A threshold of 0 cuts nothing, not even the coupling 1e-9.
  BlockTridiagonalMatrixChopReduceDimension(&same, 0.0);
  EXPECT_EQ(same.N, 4u);
  EXPECT_EQ(same.BRe[2], 1e-9);
  BlockTridiagonalMatrixChopReduceDimension(&c, 1e-8);
  // Once B[2] is cut, levels 3 and 4 no longer reach the first one and go together, although their
  // own coupling of 0.3 is large.
  EXPECT_EQ(c.N, 2u);
  EXPECT_EQ(c.ARe[2], 2.0);
  // Real star N = 3, B[1] below the threshold: the former A[3] becomes A[2].
  BlockAndersonMatrixType s;
  s.N = 3;
  s.BlockSize = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&s), 0);
  // A holds the constant, the impurity and two bath levels. B[1] belongs to A[2] and B[2] to A[3],
  // so removing a bath level must move both arrays together.
  s.A = {0.1, 0.2, 0.3, 0.4};
  s.B = {1.0, 1e-12, 0.6};
  BlockAndersonMatrixChopReduceDimension(&s, 1e-10);
  ASSERT_EQ(s.N, 2u);
  EXPECT_EQ(s.A[2], 0.4);
  EXPECT_EQ(s.B[1], 0.6);
  // The same complex star: imaginary parts tested apart, real once none is left.
  BlockAndersonMatrixType z;
  z.N = 3;
  z.BlockSize = 1;
  z.QComplex = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&z), 0);
  // Real and imaginary parts alternate. The 1e-13 is the imaginary part of A[1], and the pair
  // 1e-12, 0.5 is B[1].
  const double A[8] = {0.1, 0, 0.2, 1e-13, 0.3, 0, 0.4, 0};
  const double B[6] = {1.0, 0, 1e-12, 0.5, 0.6, 1e-14};
  for (int e = 0; e < 8; ++e) z.A[e] = A[e];
  for (int e = 0; e < 6; ++e) z.B[e] = B[e];
  // Copied before the first chop, because the second case needs the untouched numbers.
  BlockAndersonMatrixType z2 = z;
  BlockAndersonMatrixChopReduceDimension(&z, 1e-10);
  EXPECT_EQ(z.N, 3u);  // B[1] keeps its imaginary 0.5
  EXPECT_EQ(z.QComplex, 1u);
  EXPECT_EQ(z.A[3], 0.0);
  // Now both parts of B[1] are below the threshold, and so are the other imaginary parts. One
  // level goes and the record becomes real, after which A and B have one double per element and
  // A[2] is the last level.
  z2.B[3] = 1e-12;
  BlockAndersonMatrixChopReduceDimension(&z2, 1e-10);
  ASSERT_EQ(z2.N, 2u);
  EXPECT_EQ(z2.QComplex, 0u);
  EXPECT_EQ(z2.A[2], 0.4);
  EXPECT_EQ(z2.B[1], 0.6);
  // A complex pole list with tiny imaginary parts ends real.
  BlockListOfPoles L = ComplexList(1, {0.0, 1.0}, {{0.5}, {1e-12}}, {{1e-13}, {0}});
  // The weight 1e-12 removes the pole at 1, and the imaginary part 1e-13 of the remaining weight
  // is dropped as well.
  ASSERT_EQ(ChopBlockListOfPolesReduceDimension(&L, 1e-10), 0);
  EXPECT_EQ(L.N, 1u);
  EXPECT_EQ(L.QComplex, 0u);
}

// ---------------------------------------------------------------- spectra

TEST(BlockSpectra, LorentzianPlainFamilyOrderAndShift) {
  BlockListOfPoles one = RealList(1, {0.5}, {{2.0}});
  std::vector<SpectraType> sp(1);
  BlockListOfPolesToSpectraWithBroadening(0.0, &one, sp.data(), 0.0, 1.0, 10, 0.2);
  // Grid point 5 is at the pole: with half the width, 0.1, the value is 2 / (0.1 i) = -20 i.
  EXPECT_NEAR(sp[0].Re[5], 0.0, 1e-13);
  EXPECT_NEAR(sp[0].Im[5], -20.0, 1e-12);
  // One step of 0.1 further it is 2 / (0.1 + 0.1 i) = 10 - 10 i.
  EXPECT_NEAR(sp[0].Re[6], 10.0, 1e-12);
  EXPECT_NEAR(sp[0].Im[6], -10.0, 1e-12);
  // Ten steps make eleven points, both ends included.
  EXPECT_EQ(sp[0].Re.size(), 11u);

  // Plain family: shares 1 - f and f, sum of Im = -pi w / dE.
  BlockListOfPoles p = RealList(1, {0.43}, {{2.0}});
  BlockListOfPolesToSpectra(0.0, &p, sp.data(), 0.0, 1.0, 10);
  const double dE = 0.1;
  EXPECT_NEAR(sp[0].Im[4], -M_PI * 0.7 * 2 / dE, 1e-10);
  EXPECT_NEAR(sp[0].Im[5], -M_PI * 0.3 * 2 / dE, 1e-10);
  double sum = 0;
  for (double v : sp[0].Im) sum += v;
  EXPECT_NEAR(sum, -M_PI * 2 / dE, 1e-10);
  // The real part treats the two shares as poles at their grid points, here seen from energy 0.
  EXPECT_NEAR(sp[0].Re[0], 2 * 0.7 / (0 - 0.4) + 2 * 0.3 / (0 - 0.5), 1e-12);

  // B = 2: spectra in the order G11, G12, G21, G22, all with the record's name.
  BlockListOfPoles L = ComplexList(2, {-1, 0.5}, {{1, 0, 0, 1}, {0.5, 0.2, 0.2, 0.3}}, {{0, 0.5, -0.5, 0}, {0, 0, 0, 0}});
  std::snprintf(L.name, sizeof L.name, "two");
  std::vector<SpectraType> s4(4);
  BlockListOfPolesToSpectraWithBroadening(0.0, &L, s4.data(), -2, 2, 40, 0.3);
  CompactMatrixType G;
  // Forty steps from -2 to 2 are 0.1 each, so point 7 is at -1.3.
  EvaluateBlockListOfPoles(&L, &G, -2 + 0.1 * 7, 0.3);
  for (int k = 0; k < 4; ++k) {
    ExpectNear({s4[k].Re[7], s4[k].Im[7]}, G.ComplexData()[k], 1e-12);
    EXPECT_STREQ(s4[k].Name, "two");
  }

  // Shift s with grid start Emin equals shift 0 with Emin + s, for every record kind.
  BlockTriDiagonalMatrixType chain;
  BlockListOfPolesToBlockTridiagonalMatrix(L, &chain, 2, 1e-12);
  BlockAndersonMatrixType star;
  BlockListOfPolesToBlockAndersonMatrix(L, &star, 2);
  const double s = 0.3;
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<SpectraType> a(4), b(4);
    // Runs the record chosen by kind over a window of length 2 from emin in 20 steps, so that both
    // runs have the same spacing.
    auto run = [&](double shift, double emin, std::vector<SpectraType>& out) {
      switch (kind) {
        case 0: BlockListOfPolesToSpectraWithBroadening(shift, &L, out.data(), emin, emin + 2, 20, 0.2); break;
        case 1: BlockTriDiagonalMatrixToSpectraWithBroadening(shift, &chain, out.data(), emin, emin + 2, 20, 0.2); break;
        case 2: BlockAndersonMatrixToSpectraWithBroadening(shift, &star, out.data(), emin, emin + 2, 20, 0.2); break;
        case 3: BlockListOfPolesToSpectra(shift, &L, out.data(), emin, emin + 2, 20); break;
        default: BlockTriDiagonalMatrixToSpectra(shift, &chain, out.data(), emin, emin + 2, 20); break;
      }
    };
    run(s, -1.0, a);
    // Shift 0.3 from -1 and shift 0 from -0.7 must sample the same energies.
    run(0.0, -1.0 + s, b);
    for (int k = 0; k < 4; ++k)
      for (int n = 0; n <= 20; ++n) {
        EXPECT_NEAR(a[k].Re[n], b[k].Re[n], 1e-9) << kind;
        EXPECT_NEAR(a[k].Im[n], b[k].Im[n], 1e-9) << kind;
      }
  }
}

TEST(BlockLanczosNoReorthogonalization, ChainOfDenseMatrixAndSingularCoupling) {
  // The chain of a complex H from its first two unit vectors evaluates to the resolvent.
  CompactMatrixType H = ComplexMatrix(4, 4, {{0, 0}, {0.3, 0.2}, {0.5, 0}, {0, 0.1},
                                             {0.3, -0.2}, {1, 0}, {0.2, 0.2}, {0.4, 0},
                                             {0.5, 0}, {0.2, -0.2}, {-1, 0}, {0.3, 0},
                                             {0, -0.1}, {0.4, 0}, {0.3, 0}, {0.5, 0}});
  BlockTriDiagonalMatrixType T;
  ASSERT_EQ(CompactMatrixBlockBandTridiagonalizeHermitianNoReorthogonalization(&H, &T, 1e-12, 2, 2), 0);
  CompactMatrixType G, R = H;
  EvaluateBlockTriDiagonalMatrix(&T, &G, 0.3, 0.2);
  for (uint32_t i = 0; i < 4; ++i) {
    // Subtracts z = 0.3 + 0.1 i from the diagonal; the scaling by -1 below turns H - z into z - H
    // before it is inverted.
    R.C(i, i).re -= 0.3;
    R.C(i, i).im -= 0.1;
  }
  CompactMatrixScale(&R, -1.0);
  // CompactMatrixInverse signals success by returning 0.
  ASSERT_EQ(CompactMatrixInverse(&R), 0.0);
  // The chain starts from the first two unit vectors, so its G is the upper left 2 x 2 corner of
  // the full resolvent.
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t j = 0; j < 2; ++j) ExpectNear(G.C(i, j), R.C(i, j), 1e-12, "resolvent");
  // D = B: the first residual vanishes and both singular values are reported at level 1.
  CompactMatrixType small = RealMatrix(2, 2, {1, 0.5, 0.5, -1});
  testing::internal::CaptureStdout();
  ASSERT_EQ(CompactMatrixBlockBandTridiagonalizeHermitianNoReorthogonalization(&small, &T, 1e-10, 2, 2), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "2 Singular values found at block level 1, deflation needed but not implemented\n"),
            std::string::npos);
}

TEST(BlockDenseForms, PoleStarMatrixAndRangeChecks) {
  // The impurity block of the pole-list star matrix has the resolvent (z - A0 - sum W/(z - E))^-1.
  BlockListOfPoles L = RealList(2, {-0.5, 0.8}, {{0.4, 0.1, 0.1, 0.3}, {0.2, 0, 0, 0.5}}, {0.1, 0.05, 0.05, -0.2});
  CompactMatrixType M;
  ASSERT_EQ(BlockListOfPolesInversedToCompactMatrix(&L, &M), 0);
  // Two impurity rows plus two rows for each of the two poles.
  ASSERT_EQ(M.Ni, 6u);
  EXPECT_TRUE(QCompactMatrixHermitian(M, 1e-14));
  CompactMatrixType R = M, G;
  // M is real, and the complex z can be added to the diagonal only after the conversion.
  MakeCompactRealMatrixComplex(&R);
  CompactMatrixScale(&R, -1.0);
  // Together with the scaling by -1 this forms z - M at z = 0.3 + 0.1 i, the point at which G is
  // evaluated below.
  for (uint32_t i = 0; i < 6; ++i) R.C(i, i) += Cx{0.3, 0.1};
  ASSERT_EQ(CompactMatrixInverse(&R), 0.0);
  EvaluateBlockListOfPoles(&L, &G, 0.3, 0.2);
  ExpectNear(A0(L, 0, 1), {0.05, 0}, 0);
  // Hybridisation form: (z - G_list)^-1 with G_list including A0.
  CompactMatrixType X = G;
  CompactMatrixScale(&X, -1.0);
  for (uint32_t i = 0; i < 2; ++i) X.C(i, i) += Cx{0.3, 0.1};
  ASSERT_EQ(CompactMatrixInverse(&X), 0.0);
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t j = 0; j < 2; ++j) ExpectNear(R.C(i, j), X.C(i, j), 1e-12, "impurity resolvent");
  // A range of levels outside the chain is refused.
  BlockTriDiagonalMatrixType c = ScalarChain({1, 2}, {0.5});
  CompactMatrixType P;
  testing::internal::CaptureStdout();
  // Levels are counted from 0 here, so a chain of two levels ends at 1 and the range 1 to 2 is
  // refused.
  EXPECT_EQ(BlockTriDiagonalMatrixPartToCompactMatrix(&c, &P, 1, 2), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in BlockTriDiagonalMatrixPartToCompactMatrix"),
            std::string::npos);
  ASSERT_EQ(BlockTriDiagonalMatrixPartToCompactMatrix(&c, &P, 1, 1), 0);
  ASSERT_EQ(P.Ni, 1u);
  // Level 1 is the second one, with on-site value 2.
  EXPECT_EQ(P.data[0], 2.0);
}

TEST(BlockSpectra, GridWithoutStepsIsOnePointAtEmin) {
  BlockListOfPoles one = RealList(1, {0.5}, {{2.0}});
  std::vector<SpectraType> sp(1);
  // Start and end coincide and there are 0 steps, so a spacing taken as length over steps would be
  // 0 / 0. The single point must still be 2 / (0.1 + 0.1 i).
  BlockListOfPolesToSpectraWithBroadening(0.0, &one, sp.data(), 0.6, 0.6, 0, 0.2);
  ASSERT_EQ(sp[0].Re.size(), 1u);
  EXPECT_NEAR(sp[0].Re[0], 10.0, 1e-12);
  EXPECT_NEAR(sp[0].Im[0], -10.0, 1e-12);
}

TEST(BlockSpectra, LevelsBehindAZeroCouplingLeaveTheSpectraBitForBit) {
  // The complex chain of three levels, the same chain with 2000 empty levels behind it (as an
  // exhausted block Lanczos leaves them), and with 50 levels behind a zero coupling that are not
  // empty (decoupled from the function): the spectra are the same to the bit, the sign of zeros
  // included. The real chain of one level alike, and a chain whose first coupling is zero is A0.
  const BlockTriDiagonalMatrixType shortChain = ComplexChain();
  // Builds a longer chain from the short one with extra levels behind it, either empty or filled
  // with numbers.
  auto grown = [&](uint32_t extra, bool filled) {
    BlockTriDiagonalMatrixType c;
    c.N = shortChain.N + extra;
    c.BlockSize = 2;
    c.QComplex = 1;
    EXPECT_EQ(InitBlockTridiagonalMatrix(&c), 0);
    std::copy(shortChain.A.begin(), shortChain.A.end(), c.A.begin());
    // Copies B[0] to B[N - 1] of the short chain. The next block, which would couple its last
    // level to the added ones, keeps its initial zero.
    std::copy(shortChain.B.begin(), shortChain.B.begin() + 4 * shortChain.N, c.B.begin());
    // Starts one past the short chain, so that joining block is not overwritten. The last level
    // gets no coupling since nothing follows it.
    for (uint32_t k = shortChain.N + 1; filled && k <= c.N; ++k) {
      c.A[k * 4] = {0.1 * k, 0.0};
      c.A[k * 4 + 3] = {-0.5, 0.0};
      if (k < c.N) c.B[k * 4 + 1] = {0.3, 0.2};
    }
    return c;
  };
  const BlockTriDiagonalMatrixType longChains[2] = {grown(2000, false), grown(50, true)};
  BlockTriDiagonalMatrixType scalar = ScalarChain({0.4}, {}), scalarLong = ScalarChain({0.4, 0, 0, 0}, {0, 0, 0});
  // Both scalar chains get the same outer coupling of 0.7, so that they differ in their length
  // alone.
  scalar.BRe[0] = scalarLong.BRe[0] = 0.7;
  BlockTriDiagonalMatrixType constant = ComplexChain();
  // Element (0, 1) of the constant term gets a negative zero, so the sign comparison has a case
  // where it matters.
  constant.A[1] = {0.0, -0.0};
  // With B[0] zero no level reaches the function, and the spectrum is the constant term.
  for (size_t e = 0; e < 4; ++e) constant.B[e] = {0.0, 0.0};
  struct Case {
    const BlockTriDiagonalMatrixType *a, *b;
    double gamma;
  };
  BlockTriDiagonalMatrixType constantShort = constant;
  // Copied after B[0] was cleared and cut to no levels, this is the reference for the full chain
  // with zero outer coupling.
  constantShort.N = 0;
  // The width 1e-150 has squares near the lower end of the double range, where a different order
  // of operations could change the last bits.
  const Case cases[] = {{&shortChain, &longChains[0], 0.2}, {&shortChain, &longChains[0], 1e-150},
                        {&shortChain, &longChains[1], 0.2}, {&scalar, &scalarLong, 0.05},
                        {&constantShort, &constant, 0.1}};
  for (const Case& c : cases) {
    const size_t bb = size_t(c.a->BlockSize) * c.a->BlockSize;
    std::vector<SpectraType> a(bb), b(bb);
    ASSERT_EQ(BlockTriDiagonalMatrixToSpectraWithBroadening(0.1, c.a, a.data(), -2, 2, 80, c.gamma), 0);
    ASSERT_EQ(BlockTriDiagonalMatrixToSpectraWithBroadening(0.1, c.b, b.data(), -2, 2, 80, c.gamma), 0);
    for (size_t k = 0; k < bb; ++k)
      for (int n = 0; n <= 80; ++n) {
        // The sign needs its own check because EXPECT_EQ takes 0.0 and -0.0 as equal.
        EXPECT_EQ(std::signbit(a[k].Re[n]), std::signbit(b[k].Re[n])) << k << " " << n;
        EXPECT_EQ(a[k].Re[n], b[k].Re[n]) << k << " " << n;
        EXPECT_EQ(a[k].Im[n], b[k].Im[n]) << k << " " << n;
        EXPECT_EQ(std::signbit(a[k].Im[n]), std::signbit(b[k].Im[n])) << k << " " << n;
      }
  }
}
