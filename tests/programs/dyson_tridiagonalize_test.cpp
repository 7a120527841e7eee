// Dyson tridiagonalisations: the impurity-bath matrix laid out index for index, its chain against
// closed forms, and the low-memory routines on small fermion problems whose dressed chains are
// known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../solvers/block_lanczos/block_lanczos_fixtures.h"
#include "../solvers/lanczos/lanczos_fixtures.h"
#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"

using namespace lanczos_test;
using block_lanczos_test::BlockChain;
using block_lanczos_test::SharedBlock;

namespace {

// Builds a chain from its coefficients. N must be set before the initialisation, which sizes the
// arrays by it, and a needs one entry more than b. For a chain of H, a[0] and b[0] stand apart
// from the sites, whose energies begin at a[1] and whose hoppings begin at b[1].
TriDiagonalMatrixType DysonChain(std::vector<double> a, std::vector<double> b) {
  TriDiagonalMatrixType t;
  t.N = unsigned(b.size());
  InitTriDiagonalMatrix(&t);
  t.a = a;
  t.b = b;
  return t;
}

// Builds a real matrix from its rows. The first row fixes the number of columns, so no later row
// may be longer; an empty list gives a matrix of 0 by 0.
MatrixType DysonDense(std::vector<std::vector<double>> rows) {
  MatrixType m;
  m.Ni = int(rows.size());
  m.Nj = rows.empty() ? 0 : int(rows[0].size());
  InitMatrix(&m);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) m.re[i][j] = rows[i][j];
  return m;
}

// Reads the real part of one element by row and column; an element that was not stored reads as 0.
double DysonEntry(const SparseMatrixType& S, unsigned r, unsigned c) {
  double re, im;
  SparseMatrixExtractElement(S, r, c, &re, &im);
  return re;
}

// Compares the leading part of a chain and lets the result be longer. Hoppings are compared by
// size because their signs depend on the signs chosen for the basis vectors, so the expected b
// must not be negative. The length is asserted first to keep the reads of r.a and r.b in range.
void ExpectChain(const TriDiagonalMatrixType& r, std::vector<double> a, std::vector<double> b, double tol) {
  ASSERT_GE(r.N, b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(r.a[k], a[k], tol) << "a[" << k << "]";
  for (size_t k = 0; k < b.size(); ++k) EXPECT_NEAR(std::fabs(r.b[k]), b[k], tol) << "b[" << k << "]";
}

// One chain site at 0.3, one perturbation C = (0.7), E = (0.2), bath a = (., 0.1, -0.4), b = (., 0.5).
struct SmallDyson {
  // The a[0] and b[0] of the bath have no place in the expected matrices; the value 9 would stand
  // out if either were read. The energy E is added to both bath levels: 0.1 + 0.2 = 0.3 and -0.4 +
  // 0.2 = -0.2.
  TriDiagonalMatrixType T = DysonChain({-1.5, 0.3}, {2.0});
  TriDiagonalMatrixType bath = DysonChain({9.0, 0.1, -0.4}, {9.0, 0.5});
  MatrixType C = DysonDense({{0.7}});
  MatrixType E = DysonDense({{0.2}});
};

TEST(DysonImpurityBath, SmallMatrixAndItsChain) {
  SmallDyson f;
  SparseMatrixType S;
  // One chain site and two bath levels give three rows. The coupling 0.7 joins the site to the
  // first bath level only, and the bath's own hopping 0.5 leads on to the second.
  ASSERT_EQ(DysonImpurityBathMatrix(f.T, &f.C, nullptr, f.E, nullptr, &f.bath, 1, &S, "test"), 0);
  EXPECT_EQ(S.Ni, 3u);
  EXPECT_EQ(S.bits, 16u);
  const double expected[3][3] = {{0.3, 0.7, 0.0}, {0.7, 0.3, 0.5}, {0.0, 0.5, -0.2}};
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(DysonEntry(S, r, c), expected[r][c]) << r << "," << c;
  FreeSparseMatrix(&S);

  TriDiagonalMatrixType result;
  // N goes in as the wanted number of chain sites. The matrix is already tridiagonal, so the chain
  // repeats its diagonal and couplings, preceded by the a[0] = -1.5 and b[0] = 2 taken over from
  // T.
  result.N = 3;
  ASSERT_EQ(TridiagonalizeImpurityCoupledToBathDyson(f.T, &f.C, f.E, &f.bath, 1, &result), 0);
  ExpectChain(result, {-1.5, 0.3, 0.3, -0.2}, {2.0, 0.7, 0.5}, 1e-14);
  EXPECT_STREQ(result.name, "TriDiagonal form of Matrix");

  // n = 0 reproduces T, a[0] and b[0] included.
  TriDiagonalMatrixType T3 = DysonChain({0.25, 1.0, -0.5, 2.0}, {3.0, 0.4, 0.9});
  // Without perturbations the couplings and baths may be null and E may be empty, since there is
  // nothing to read from them.
  TriDiagonalMatrixType alone;
  alone.N = 3;
  ASSERT_EQ(TridiagonalizeImpurityCoupledToBathDyson(T3, nullptr, MatrixType{}, nullptr, 0, &alone), 0);
  ExpectChain(alone, T3.a, T3.b, 1e-14);

  // Second order with n = 1 has no pairs: the same chain.
  TriDiagonalMatrixType second;
  second.N = 3;
  ASSERT_EQ(TridiagonalizeImpurityCoupledToBathDysonSecondOrderA(f.T, &f.C, nullptr, f.E, MatrixType{}, &f.bath, 1,
                                                                 &second),
            0);
  ExpectChain(second, {-1.5, 0.3, 0.3, -0.2}, {2.0, 0.7, 0.5}, 1e-14);
}

TEST(DysonImpurityBath, CouplingThresholdAndHashBits) {
  SmallDyson f;
  // This is 2^-52, the spacing of doubles at 1. The comparison is strict: a coupling of exactly
  // this size, of either sign, is dropped, and the next larger double is entered.
  const double eps = 2.220446049250313e-16;
  for (double c : {eps, -eps, std::nextafter(eps, 1.0)}) {
    f.C.re[0][0] = c;
    SparseMatrixType S;
    ASSERT_EQ(DysonImpurityBathMatrix(f.T, &f.C, nullptr, f.E, nullptr, &f.bath, 1, &S, "test"), 0);
    const bool entered = std::fabs(c) > eps;
    EXPECT_EQ(DysonEntry(S, 1, 0), entered ? c : 0.0) << c;
    EXPECT_EQ(DysonEntry(S, 0, 1), entered ? c : 0.0) << c;
    // Three diagonal elements and the bath hopping stored on both sides make 5; the coupling adds
    // its two mirrored elements and makes 7.
    EXPECT_EQ(S.nnz, entered ? 7u : 5u) << c;
    FreeSparseMatrix(&S);
  }
  // D = 1 + 15998 bath levels = 15999, and one level more.
  for (unsigned levels : {15998u, 15999u}) {
    TriDiagonalMatrixType bath;
    bath.N = levels;
    InitTriDiagonalMatrix(&bath);
    SparseMatrixType S;
    ASSERT_EQ(DysonImpurityBathMatrix(f.T, &f.C, nullptr, f.E, nullptr, &bath, 1, &S, "test"), 0);
    EXPECT_EQ(S.Ni, levels + 1);
    // The hash width depends on the dimension alone: 15999 rows still use 16 bits, and from 16000
    // on it is 24.
    EXPECT_EQ(S.bits, levels + 1 < 16000 ? 16u : 24u);
    FreeSparseMatrix(&S);
  }
}

// Pair layout: two perturbations with baths of 2 and 3 levels, M = 1.
TEST(DysonImpurityBath, SecondOrderPairBlockLayout) {
  // The baths have different lengths and all values differ, so exchanged baths or a swapped stride
  // in the pair block would show up as a wrong element.
  TriDiagonalMatrixType T = DysonChain({0.0, 0.1}, {1.0});
  TriDiagonalMatrixType B[2] = {DysonChain({0, 1.0, 2.0}, {0, 0.3}), DysonChain({0, 10.0, 20.0, 30.0}, {0, 0.4, 0.6})};
  MatrixType C1[2] = {DysonDense({{0.5}}), DysonDense({{0.6}})};
  MatrixType C2[2] = {DysonDense({{0.7}}), DysonDense({{0.8}})};  // pair (1, 0): to a = 1, to b = 0
  MatrixType E1 = DysonDense({{0.01}, {0.02}});
  // E1 has one row per perturbation and E2 one row per pair; their columns run over the
  // intermediate states, here a single one.
  MatrixType E2 = DysonDense({{0.05}});
  SparseMatrixType S;
  ASSERT_EQ(DysonImpurityBathMatrix(T, C1, C2, E1, &E2, B, 2, &S, "test"), 0);
  // O_0 = 1, O_1 = 3, P_0 = 6, D = 6 + 3*2.
  ASSERT_EQ(S.Ni, 12u);
  // The first-order blocks follow the chain site, two rows for bath 0 and three for bath 1, and
  // the pair block begins at 1 + 2 + 3 = 6. In it the level v of bath 1 runs fastest and the level
  // u of bath 0 moves in steps of Na = 3.
  const unsigned O0 = 1, O1 = 3, P0 = 6, Na = 3, Nb = 2;
  EXPECT_DOUBLE_EQ(DysonEntry(S, O0, 0), 0.5);
  EXPECT_DOUBLE_EQ(DysonEntry(S, O1, 0), 0.6);
  EXPECT_DOUBLE_EQ(DysonEntry(S, O1 + 2, O1 + 2), 30.0 + 0.02);
  EXPECT_DOUBLE_EQ(DysonEntry(S, O1 + 1, O1 + 2), 0.6);
  for (unsigned u = 0; u < Nb; ++u)
    for (unsigned v = 0; v < Na; ++v) {
      const unsigned r = P0 + u * Na + v;
      // A pair state has the pair energy plus one level from each bath: u = 1, v = 2 lies in row 6
      // + 3 + 2 = 11 with 0.05 + 30 + 2 = 32.05.
      EXPECT_DOUBLE_EQ(DysonEntry(S, r, r), 0.05 + B[1].a[v + 1] + B[0].a[u + 1]) << u << v;
      if (v + 1 < Na) {
        EXPECT_DOUBLE_EQ(DysonEntry(S, r, r + 1), B[1].b[v + 1]);
      }
      if (u + 1 < Nb) {
        EXPECT_DOUBLE_EQ(DysonEntry(S, r + Na, r), B[0].b[u + 1]);
      }
    }
  // The new particle enters bath b at u = 0 from state (a, v), or bath a at v = 0 from (b, u).
  for (unsigned v = 0; v < Na; ++v) EXPECT_DOUBLE_EQ(DysonEntry(S, P0 + v, O1 + v), 0.7) << v;
  // The particle in bath 0 keeps its level u while bath 1 is entered at its first level, so the
  // columns are 6 and 9, one stride of Na apart.
  for (unsigned u = 0; u < Nb; ++u) EXPECT_DOUBLE_EQ(DysonEntry(S, O0 + u, P0 + u * Na), 0.8) << u;
  // Row 10 is the pair state u = 1, v = 1. From u = 1 in bath 0 it could be reached only by
  // entering bath 1 beyond its first level, so the element stays zero.
  EXPECT_EQ(DysonEntry(S, P0 + Na + 1, O0 + 1), 0.0);
  FreeSparseMatrix(&S);
}

TEST(DysonImpurityBath, MalformedInputIsRefused) {
  SmallDyson f;
  // The chain in f has one site, so a coupling with two columns has one column too many.
  MatrixType wide = DysonDense({{0.1, 0.2}});
  MatrixType shortE = DysonDense({{0.1}});
  MatrixType twoStates = DysonDense({{0.1}, {0.2}});
  TriDiagonalMatrixType empty;
  struct Case {
    const char* name;
    const MatrixType* C;
    const MatrixType* E;
    const TriDiagonalMatrixType* B;
    unsigned n;
  };
  // Left as constructed it has no rows, too few for even one perturbation.
  MatrixType noE;
  const Case cases[] = {
      {"coupling columns beyond N", &wide, &f.E, &f.bath, 1},
      {"E with fewer than n rows", &f.C, &noE, &f.bath, 1},
      {"E with fewer than m columns", &twoStates, &shortE, &f.bath, 1},
      {"empty bath", &f.C, &f.E, &empty, 1},
      {"no couplings", nullptr, &f.E, &f.bath, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriDiagonalMatrixType result;
    result.N = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TridiagonalizeImpurityCoupledToBathDyson(f.T, c.C, *c.E, c.B, c.n, &result), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in TridiagonalizeImpurityCoupledToBathDyson"), std::string::npos) << out;
    // A refused call must not have written a chain: the coefficients stay as empty as they were
    // before.
    EXPECT_TRUE(result.a.empty());
  }
  TriDiagonalMatrixType noSites;
  TriDiagonalMatrixType result;
  result.N = 1;
  testing::internal::CaptureStdout();
  // A chain without sites is refused even when there is no perturbation to attach.
  EXPECT_EQ(TridiagonalizeImpurityCoupledToBathDyson(noSites, nullptr, noE, nullptr, 0, &result), 1);
  testing::internal::GetCapturedStdout();
  // Second order: a coupling that is not M x M.
  MatrixType C1[2] = {DysonDense({{0.5}}), DysonDense({{0.6}})};
  // The first pair coupling is valid and the second is 1 by 2 where 1 by 1 is needed, so the
  // message has to name index 1.
  MatrixType C2[2] = {DysonDense({{0.7}}), wide};
  MatrixType E1 = DysonDense({{0.0}, {0.0}});
  MatrixType E2 = DysonDense({{0.0}});
  TriDiagonalMatrixType B[2] = {f.bath, f.bath};
  testing::internal::CaptureStdout();
  EXPECT_EQ(TridiagonalizeImpurityCoupledToBathDysonSecondOrderA(f.T, C1, C2, E1, E2, B, 2, &result), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("C2[1]"), std::string::npos);
  // A complex coupling: the matrix is built complex and its tridiagonalisation refuses it.
  MatrixType Cc = DysonDense({{0.7}});
  // The imaginary part has to exist before it can be written, so the matrix is made complex first.
  MakeRealMatrixComplex(&Cc);
  Cc.im[0][0] = 0.1;
  result.N = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TridiagonalizeImpurityCoupledToBathDyson(f.T, &Cc, f.E, &f.bath, 1, &result), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("not implemented for complex"), std::string::npos);
}

// ---- the many-body routines ---------------------------------------------------------------

using DysonRoutine = int (*)(const OperatorType&, WaveFunctionType, double, unsigned, const OperatorType*,
                             const TriDiagonalMatrixType*, unsigned, TriDiagonalMatrixType*);

// Fixes the number of extra powers of H at 0, which gives this routine the same signature as the
// other two and lets one table drive all three.
int DysonFullL0(const OperatorType& H, WaveFunctionType psi, double eps, unsigned NTri, const OperatorType* V,
                const TriDiagonalMatrixType* B, unsigned n, TriDiagonalMatrixType* r) {
  return LanczosTriDiagonalizeDysonFullLowMem(H, 0, std::move(psi), eps, NTri, V, B, n, r);
}

// H = n1 + 0.5 n2 + 2 n3 on four modes; V0 = c1+ c0, V1 = c3+ c2.
struct FourModes {
  // On |1010> both perturbations lead to eigenstates of H: V0 gives |0110> with energy 1 + 0.5 =
  // 1.5, V1 gives |1001> with energy 2, and the start itself has 0.5. The expected chains below
  // follow from these three numbers.
  Op H{4}, V0{4}, V1{4};
  FourModes() {
    H.Hop(1, 1, 1.0);
    H.Hop(2, 2, 0.5);
    H.Hop(3, 3, 2.0);
    SetQComplexOperator(&H.O);
    V0.Hop(1, 0, 1.0);
    SetQComplexOperator(&V0.O);
    V1.Hop(3, 2, 1.0);
    SetQComplexOperator(&V1.O);
  }
};

std::string DysonRun(DysonRoutine f, const OperatorType& H, WaveFunctionType psi, unsigned NTri,
                     const std::vector<OperatorType>& V, const std::vector<TriDiagonalMatrixType>& B, unsigned N,
                     TriDiagonalMatrixType* result, int* status) {
  // N is the wanted length of the final chain, while NTri is the number of Lanczos steps of H
  // alone. V and B are parallel lists and n is the length of V, so B must hold a bath for each
  // perturbation. The printed text is returned and the status goes out through the pointer.
  result->N = N;
  testing::internal::CaptureStdout();
  *status = f(H, std::move(psi), 0.0, NTri, V.data(), B.data(), unsigned(V.size()), result);
  return testing::internal::GetCapturedStdout();
}

TEST(DysonLanczos, FourModeChainsInClosedForm) {
  const FewThreads threads;
  FourModes m;
  const std::vector<TriDiagonalMatrixType> baths = {DysonChain({0, 0.25}, {1}), DysonChain({0, -0.5}, {1})};
  struct Routine {
    const char* name;
    DysonRoutine f;
  };
  const Routine routines[] = {{"Dyson", LanczosTriDiagonalizeDyson},
                              {"LowMem", LanczosTriDiagonalizeDysonLowMem},
                              {"FullLowMem L=0", DysonFullL0}};
  for (const Routine& r : routines)
    for (unsigned NTri : {1u, 2u}) {
      // The start is an eigenstate of H, so a second Lanczos step finds no new vector and both
      // values of NTri must give the same chain.
      SCOPED_TRACE(std::string(r.name) + " NTri=" + std::to_string(NTri));
      TriDiagonalMatrixType one, two;
      int status = 1;
      DysonRun(r.f, m.H.O, Wave(4, {{"1010", 1.0}}), NTri, {m.V0.O}, {baths[0]}, 2, &one, &status);
      ASSERT_EQ(status, 0);
      // The dressed state lies at 1.5 + 0.25 = 1.75 and couples with strength 1 to the start at
      // 0.5.
      ExpectChain(one, {0, 0.5, 1.75}, {1, 1}, 1e-12);
      DysonRun(r.f, m.H.O, Wave(4, {{"1010", 1.0}}), NTri, {m.V0.O, m.V1.O}, baths, 3, &two, &status);
      ASSERT_EQ(status, 0);
      // Two states at 1.5 + 0.25 = 1.75 and 2 - 0.5 = 1.5 couple with strength 1 each. Their
      // normalised sum couples with the square root of 2 and has the mean energy 13/8; the
      // difference has the same mean, and half the distance, 1/8, joins the two.
      ExpectChain(two, {0, 0.5, 13.0 / 8, 13.0 / 8}, {1, std::sqrt(2.0), 1.0 / 8}, 1e-12);
    }
}

TEST(DysonLanczos, LowMemoryMessagesAndTimers) {
  const FewThreads threads;
  FourModes m;
  TriDiagonalMatrixType r;
  int status = 1;
  const std::string out = DysonRun(LanczosTriDiagonalizeDysonLowMem, m.H.O, Wave(4, {{"1010", 1.0}}), 1,
                                   {m.V0.O, m.V1.O}, {DysonChain({0, 0.25}, {1}), DysonChain({0, -0.5}, {1})}, 3,
                                   &r, &status);
  ASSERT_EQ(status, 0);
  // Searching backwards from position 0 can match only there, so this demands that the output
  // begins with the heading.
  EXPECT_EQ(out.rfind("\nStart of LanczosTriDiagonalizeDysonLowMem\n\n", 0), 0u) << out;
  const size_t first = out.find("Create perturbation 1 from 2\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_GT(out.find("Create perturbation 2 from 2\n"), first) << out;
  EXPECT_NE(out.find("Timing results\n"), std::string::npos);
  for (const char* t : {"| Total\n", "| Krylov\n", "| Creation of matrix elements\n", "| Final Tridiagonalize\n"})
    EXPECT_NE(out.find(t), std::string::npos) << t;
  // n = 0: the chain of H alone, the table still has four timers.
  TriDiagonalMatrixType alone;
  // The lists are empty here, so the routine gets n = 0 with pointers that may be null and must
  // not read through them.
  const std::string out0 =
      DysonRun(LanczosTriDiagonalizeDysonLowMem, m.H.O, Wave(4, {{"1010", 1.0}}), 1, {}, {}, 1, &alone, &status);
  ASSERT_EQ(status, 0);
  ExpectChain(alone, {0, 0.5}, {1}, 1e-14);
  EXPECT_NE(out0.find("| Final Tridiagonalize\n"), std::string::npos);
}

// The extended basis: orthonormal where V K is independent, zero where it vanishes or depends on
// the earlier vectors.
TEST(DysonLanczos, ExtendedBasisOrthonormalOrZero) {
  const FewThreads threads;
  Op V(4);
  V.Hop(1, 0, 1.0);
  V.Hop(3, 2, 0.5);
  V.Hop(1, 3, 1.0);
  SetQComplexOperator(&V.O);
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    // V K: |0110> + 0.5 |1001>; |0100> - |0100>, a stored zero; a stored zero again; twice the first; |0100> + ...
    std::vector<WaveFunctionType> K;
    K.push_back(Wave(4, {{"1010", 1.0}}, complex));
    K.push_back(Wave(4, {{"1000", 1.0}, {"0001", -1.0}}, complex));
    K.push_back(Wave(4, {{"1000", 0.0}}, complex));
    K.push_back(Wave(4, {{"1010", 2.0}}, complex));
    // V turns this into 0.6 |0100> + 0.4 |0001> + 0.1 |0100>, up to signs. Neither determinant
    // occurs in the first extended vector, so it is independent and must come out with norm 1.
    K.push_back(Wave(4, {{"1000", 0.6}, {"0010", 0.8}, {"0001", 0.1}}, complex));
    std::vector<WaveFunctionType> W(K.size());
    ASSERT_EQ(ExtendKrylovBasis(V.O, K.data(), W.data(), unsigned(K.size()), 0.0), 0);
    const double expectedNorm[] = {1, 0, 0, 0, 1};
    for (size_t i = 0; i < W.size(); ++i)
      for (size_t j = 0; j < W.size(); ++j) {
        double re = 0, im = 0;
        // A vanishing vector may hold no determinants at all; its overlaps then count as 0 without
        // calling the product.
        if (W[i].N > 0 && W[j].N > 0) WaveFunctionDotProduct(W[i], W[j], &re, &im);
        EXPECT_NEAR(std::hypot(re, im), i == j ? expectedNorm[i] : 0.0, 1e-14) << i << "," << j;
      }
    for (size_t i = 0; i < W.size(); ++i) {
      // Dividing a vanished vector by its norm would store 0 / 0, so the coefficients themselves
      // are checked as well.
      for (const auto& [d, c] : Coefficients(W[i])) EXPECT_TRUE(std::isfinite(std::abs(c))) << i;
      WaveFunctionFree(&W[i]);
      WaveFunctionFree(&K[i]);
    }
  }
}

// Second order: n = 1 has no pairs, and pairs whose states V_b V_a K vanish add nothing.
TEST(DysonLanczos, SecondOrderReducesToFirstOrder) {
  const FewThreads threads;
  FourModes m;
  Op W(4);
  W.Hop(3, 0, 1.0);  // empties mode 0 as V0 does: V_W V0 K = V0 V_W K = 0
  SetQComplexOperator(&W.O);
  const std::vector<TriDiagonalMatrixType> baths = {DysonChain({0, 0.25, -0.3}, {1, 0.4}),
                                                    DysonChain({0, -0.5}, {1})};
  struct Case {
    const char* name;
    std::vector<OperatorType> V;
    std::vector<TriDiagonalMatrixType> B;
  };
  const Case cases[] = {{"n = 1", {m.V0.O}, {baths[0]}}, {"vanishing pair", {m.V0.O, W.O}, baths}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriDiagonalMatrixType first, second;
    int s1 = 1, s2 = 1;
    DysonRun(LanczosTriDiagonalizeDysonLowMem, m.H.O, Wave(4, {{"1010", 1.0}}), 1, c.V, c.B, 4, &first, &s1);
    const std::string out = DysonRun(LanczosTriDiagonalizeDysonSecondOrderALowMem, m.H.O, Wave(4, {{"1010", 1.0}}),
                                     1, c.V, c.B, 4, &second, &s2);
    ASSERT_EQ(s1, 0);
    ASSERT_EQ(s2, 0);
    // Both routines must also arrive at the same final length, since the loops below run over both
    // chains by the length of the first.
    ASSERT_EQ(first.N, second.N);
    // This loop includes N because a has one entry more than b.
    for (unsigned k = 0; k <= first.N; ++k) EXPECT_NEAR(first.a[k], second.a[k], 1e-12) << k;
    for (unsigned k = 0; k < first.N; ++k) EXPECT_NEAR(std::fabs(first.b[k]), std::fabs(second.b[k]), 1e-12) << k;
    EXPECT_EQ(out.rfind("\nStart of LanczosTriDiagonalizeDysonSecondOrderALowMem\n\n", 0), 0u);
    // The message belongs to the pair, so it is expected with two perturbations, even though the
    // pair's state vanishes, and must be absent with one.
    EXPECT_EQ(out.find("Create 2nd order perturbation 2 1 from 1\n") != std::string::npos, c.V.size() == 2) << out;
  }
}

// A perturbation that annihilates every Krylov vector decouples.
TEST(DysonLanczos, AnnihilatingPerturbationDecouples) {
  const FewThreads threads;
  FourModes m;
  Op V(4);
  V.Hop(0, 1, 1.0);  // c0+ c1 on |1010>: mode 1 empty
  SetQComplexOperator(&V.O);
  TriDiagonalMatrixType r;
  int status = 1;
  DysonRun(LanczosTriDiagonalizeDysonLowMem, m.H.O, Wave(4, {{"1010", 1.0}}), 1, {V.O, m.V0.O},
           {DysonChain({0, 3.0}, {1}), DysonChain({0, 0.25}, {1})}, 2, &r, &status);
  ASSERT_EQ(status, 0);
  // This is the chain of V0 alone with its bath at 0.25. The other bath level, 3, has nothing to
  // couple to and must not show in it.
  ExpectChain(r, {0, 0.5, 1.75}, {1, 1}, 1e-12);
}

// Complex ingredients run through and end in status 1 at the final (real) tridiagonalisation.
TEST(DysonLanczos, ComplexIngredientsEndInFailure) {
  const FewThreads threads;
  FourModes m;
  // The list gives the term lengths to turn complex: a hop is a product of two operators.
  m.V0.MakeComplex({2});
  TriDiagonalMatrixType r;
  int status = 0;
  const std::string out = DysonRun(LanczosTriDiagonalizeDysonLowMem, m.H.O, Wave(4, {{"1010", 1.0}}), 1, {m.V0.O},
                                   {DysonChain({0, 0.25}, {1})}, 2, &r, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("SparseMatrixToTriDiagonalMatrix not implemented for complex sparse matricess"
                     "TridiagonalizeImpurityCoupledToBathDyson failed in LanczosTriDiagonalizeDyson\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Timing results"), std::string::npos);
}

TEST(DysonLanczos, FullLowMemoryPowerExtension) {
  const FewThreads threads;
  // H = n1 + 2 n2 + 0.5 (c1+ c2 + c2+ c1), psi = |100>, V = c1+ c0, bath level 0.25.
  Op H(3), V(3);
  // The start |100> has energy 0, and V takes it to |010>, which is no eigenstate: H also leads on
  // to |001> with amplitude 0.5. With the bath level added the two lie at 1.25 and 2.25, so
  // applying H after V is what completes the chain.
  H.Hop(1, 1, 1.0);
  H.Hop(2, 2, 2.0);
  H.Hop(1, 2, 0.5);
  H.Hop(2, 1, 0.5);
  SetQComplexOperator(&H.O);
  V.Hop(1, 0, 1.0);
  SetQComplexOperator(&V.O);
  const TriDiagonalMatrixType bath = DysonChain({0, 0.25}, {1});
  for (unsigned L : {0u, 1u, 2u}) {
    SCOPED_TRACE(L);
    TriDiagonalMatrixType r;
    // Three sites are asked for each time, although L = 0 offers only the start and one dressed
    // state.
    r.N = 3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosTriDiagonalizeDysonFullLowMem(H.O, L, Wave(3, {{"100", 1.0}}), 0.0, 1, &V.O, &bath, 1, &r), 0);
    testing::internal::GetCapturedStdout();
    if (L == 0)
      ExpectChain(r, {0, 0, 1.25}, {1, 1}, 1e-12);
    else  // L = 1 spans the intermediate space; L = 2 only adds dependent directions
      ExpectChain(r, {0, 0, 1.25, 2.25}, {1, 1, 0.5}, 1e-10);
  }
}

}  // namespace

// ---- block couplings and energies ---------------------------------------------------------

namespace {

// Runs the block routine in its constructor and keeps what it returns for the tests to inspect.
// The basis is freed by the destructor, so a test must not free it.
struct DysonBlockRun {
  BlockTriDiagonalMatrixType chain;
  std::vector<WaveFunctionType> basis;
  std::vector<unsigned> counts;
  std::vector<CompactMatrixType> HAB;
  CompactMatrixType HB;
  int status = 1;
  std::string out;
  DysonBlockRun(const OperatorType& H, std::vector<WaveFunctionType> psi, unsigned N, const OperatorType* A,
                const OperatorType* B, unsigned n, bool complex = false) {
    // The chain is prepared before the call for N blocks, with a block as wide as the number of
    // start vectors and real or complex storage to match them.
    chain = BlockChain(N, unsigned(psi.size()), complex);
    DeterminantRestrictionType R;
    testing::internal::CaptureStdout();
    status = LanczosBlockTriDiagonalizeDysonHABandHBRestricted(H, psi.data(), R, 0.0, A, B, n, &chain, &basis, &counts,
                                                               nullptr, &HAB, &HB);
    out = testing::internal::GetCapturedStdout();
  }
  ~DysonBlockRun() {
    for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
  }
};

TEST(DysonBlock, OneStartVector) {
  const FewThreads threads;
  FourModes m;
  Op B1(4), B2(4);
  B1.Hop(1, 1, 0.3);
  SetQComplexOperator(&B1.O);
  B2.Hop(1, 1, 0.3);
  B2.Density(1, 2, 0.2);  // longer than any term of H
  SetQComplexOperator(&B2.O);
  struct Case {
    const char* name;
    const OperatorType* B;
    double energy;
  };
  // A is V0 and turns the start into |0110>, where H gives 1 + 0.5 = 1.5. B = 0.3 n1 adds 0.3 to
  // that, and the density term 0.2 n1 n2 adds another 0.2 because both modes are filled.
  const Case cases[] = {{"no B", nullptr, 1.5}, {"B = 0.3 n1", &B1.O, 1.8}, {"B longer than H", &B2.O, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WaveFunctionType> psi;
    psi.push_back(Wave(4, {{"1010", 1.0}}));
    DysonBlockRun r(m.H.O, std::move(psi), 2, &m.V0.O, c.B, 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.basis.size(), 1u);
    // Two blocks were asked for, but the start is an eigenstate of H, so the second is empty and
    // the basis has a single vector.
    EXPECT_EQ(r.counts, std::vector<unsigned>({1, 0}));
    ASSERT_EQ(r.HB.Ni, 1u);
    ASSERT_EQ(r.HB.Nj, 1u);
    EXPECT_NEAR(r.HB.RealData()[0], c.energy, 1e-13);
    ASSERT_EQ(r.HAB.size(), 1u);
    ASSERT_EQ(r.HAB[0].Ni, 1u);
    // V0 maps the start to a normalised state, so the coupling has size 1; its sign is free.
    EXPECT_NEAR(std::fabs(r.HAB[0].RealData()[0]), 1.0, 1e-13);
    EXPECT_EQ(r.HAB[0].QUserdata, 0);
  }
}

// With a full-rank overlap the couplings factor it: HAB^dagger HAB = S, real and complex.
TEST(DysonBlock, CouplingsFactorTheOverlap) {
  const FewThreads threads;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    // Each hop and its reverse carry conjugate phases, which keeps H and A Hermitian in the
    // complex pass; in the real pass the phase is 1.
    const Cplx phase = complex ? std::polar(1.0, 0.6) : Cplx(1.0);
    Op H(4), A(4);
    for (unsigned k = 0; k < 4; ++k) H.Hop(k, k, 0.4 * k - 0.3);
    for (unsigned k = 0; k + 1 < 4; ++k) {
      H.Hop(k, k + 1, -0.8 * phase);
      H.Hop(k + 1, k, -0.8 * std::conj(phase));
    }
    H.Density(0, 2, 0.7);
    SetQComplexOperator(&H.O);
    // All four levels are positive and the hop 0.2 is weak: 1.0 * 0.7 - 0.2 * 0.2 = 0.66 is above
    // 0. A is therefore positive definite on the two-particle states and cannot make independent
    // basis vectors dependent, which gives the overlap its full rank.
    const double level[4] = {1.0, 0.7, 0.5, 0.3};
    for (unsigned k = 0; k < 4; ++k) A.Hop(k, k, level[k]);
    A.Hop(0, 1, 0.2 * phase);
    A.Hop(1, 0, 0.2 * std::conj(phase));
    SetQComplexOperator(&A.O);
    if (complex) {
      // H has hops of two operators and a density term of four, so both lengths are converted; A
      // has hops alone.
      H.MakeComplex({2, 4});
      A.MakeComplex({2});
    }
    DysonBlockRun r(H.O, SharedBlock(4, {{{"1100", 1.0}}, {{"0011", 1.0}, {"1010", 0.5}}}, complex), 3, &A.O,
                    nullptr, 1, complex);
    ASSERT_EQ(r.status, 0) << r.out;
    const unsigned t = unsigned(r.basis.size());
    ASSERT_GE(t, 4u);
    ASSERT_EQ(r.HB.Nj, t);
    const CompactMatrixType& Y = r.HAB[0];
    ASSERT_EQ(Y.Ni, t);
    ASSERT_EQ(Y.Nj, t);
    EXPECT_EQ(Y.QComplex != 0, complex);
    // Elements are stored row by row with t columns. Reading real and complex storage through one
    // function lets the comparison below serve both passes.
    auto y = [&](unsigned i, unsigned j) {
      return Y.QComplex ? Cplx(Y.ComplexData()[i * t + j].re, Y.ComplexData()[i * t + j].im)
                        : Cplx(Y.RealData()[i * t + j]);
    };
    // The overlap is rebuilt independently of the routine by applying A to each basis vector.
    std::vector<WaveFunctionType> AK(t);
    for (unsigned j = 0; j < t; ++j) ASSERT_EQ(OperatorPsi(A.O, r.basis[j], &AK[j]), 0);
    for (unsigned k = 0; k < t; ++k)
      for (unsigned j = 0; j < t; ++j) {
        double re, im;
        WaveFunctionDotProduct(AK[k], AK[j], &re, &im);
        Cplx g = 0.0;
        // The product is compared and not Y itself, because a factor is fixed only up to a unitary
        // matrix multiplied from the left. The conjugate belongs to column k, the same side as in
        // the scalar product of AK[k] and AK[j].
        for (unsigned m = 0; m < t; ++m) g += std::conj(y(m, k)) * y(m, j);
        EXPECT_LT(std::abs(g - Cplx(re, im)), 1e-12) << k << "," << j;
      }
    for (WaveFunctionType& w : AK) WaveFunctionFree(&w);
  }
}

}  // namespace
