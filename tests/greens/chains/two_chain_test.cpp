// Two-chain records: operations on their dense form, listings, the valence/conduction split of
// stars and chains, the nested form and its way back, and their spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "green_fixtures.h"
#include "greens/chains/chain_listings.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_spectra.h"
#include "greens/chains/two_chain_operations.h"
#include "greens/chains/two_chain_spectra.h"
#include "greens/chains/two_chain_split.h"
#include "two_chain_fixtures.h"

namespace {

// Builds a two-chain record from literal lists. Each chain's size N comes from its coupling list,
// so a level list must hold one value more: {0.2, -1.5} with {0.7} gives N = 1. The a[0] of both
// chains describes the site they share, and a longer level list would write past the array. Tests
// set mu, Epsilon, a0 and b0 afterwards when they need values other than the defaults.
DoubleTriDiagonalMatrixType MakeTwoChain(std::vector<double> va, std::vector<double> vb, std::vector<double> ca,
                                         std::vector<double> cb) {
  DoubleTriDiagonalMatrixType D;
  // Both sizes must be set before the Init call, which receives nothing but the record to tell it
  // how long the arrays are.
  D.val.N = unsigned(vb.size());
  D.con.N = unsigned(cb.size());
  InitDoubleTriDiagonalMatrix(&D);
  for (size_t i = 0; i < va.size(); ++i) D.val.a[i] = va[i];
  for (size_t i = 0; i < vb.size(); ++i) D.val.b[i] = vb[i];
  for (size_t i = 0; i < ca.size(); ++i) D.con.a[i] = ca[i];
  for (size_t i = 0; i < cb.size(); ++i) D.con.b[i] = cb[i];
  return D;
}

// Runs a printing routine against an in-memory stream and returns what it wrote, so listings can
// be compared as strings without a temporary file.
std::string TwoChainStreamText(const std::function<void(FILE*)>& write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  write(f);
  // The stream must be closed before the string is built: open_memstream guarantees buffer and
  // size only after a flush or close. The buffer then belongs to the caller, hence the free once
  // its text has been copied.
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Lies 0.1 above the real axis. The poles of these Hermitian problems are real, so no denominator
// can vanish at this point, wherever the levels of a test lie.
const Complex16 kProbeZ{0.3, 0.1};

}  // namespace

TEST(TwoChainOperations, ThreeSiteDenseFormProductsAndInverse) {
  // Nv = Nc = 1: M = ((e0, tv, tc), (tv, ev, 0), (tc, 0, ec)) with e0 the mean of the a[0].
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.2, -1.5}, {0.7}, {0.6, 2.0}, {1.3});
  // Row by row, in the order shared site, valence, conduction. The corner is the mean (0.2 + 0.6)
  // / 2 = 0.4 of the two a[0] values.
  const std::vector<double> expect = {0.4, 0.7, 1.3, 0.7, -1.5, 0.0, 1.3, 0.0, 2.0};
  const std::vector<double> M = TwoChainDenseForm(D);
  for (size_t i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(M[i], expect[i]) << i;

  const double x[3] = {0.5, -1.0, 2.0}, xi[3] = {1.0, 0.25, -0.5};
  // ri starts at 1 so that the later check for exactly 0 proves that the routine writes it.
  double r = 0.0, rr = 0.0, ri = 1.0;
  RealVectorDoubleTriDiagonalMatrixVector(D, x, &r);
  double direct = 0.0, directIm = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      direct += x[i] * M[i * 3 + j] * x[j];
      directIm += xi[i] * M[i * 3 + j] * xi[j];
    }
  EXPECT_NEAR(r, direct, 1e-14);
  // For a real symmetric M the cross terms between x and xi cancel, so the product is x M x + xi M
  // xi with no imaginary part. Here that is 8.5 - 0.14375 = 8.35625.
  ComplexVectorDoubleTriDiagonalMatrixVector(D, x, xi, &rr, &ri);
  EXPECT_NEAR(rr, direct + directIm, 1e-14);
  EXPECT_EQ(ri, 0.0);

  MatrixType MI;
  // M can be inverted, since its determinant is -1.2 - 0.98 + 2.535 = 0.355. The loop below
  // multiplies the result by M and expects the unit matrix, so no inverse has to be written out
  // here.
  EXPECT_GT(DoubleTriDiagonalMatrixInverse(D, &MI), 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += MI.re[i][k] * M[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
    }
}

TEST(TwoChainOperations, LongerChainsKeepTheirCouplings) {
  // Coupling con.b[m-1] joins conduction sites m-1 and m; the last ones must be there.
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.0, -1, -2, -3}, {0.5, 0.6, 0.7}, {0.0, 1, 2}, {0.8, 0.9});
  const std::vector<double> M = TwoChainDenseForm(D);
  // One shared site, three valence sites and two conduction sites. Valence sites take indices 1 to
  // 3 and conduction sites 4 and 5, so the shared site couples to index 1 and also to index 4.
  const size_t n = 6;
  EXPECT_EQ(M[0 * n + 1], 0.5);
  EXPECT_EQ(M[1 * n + 2], 0.6);
  EXPECT_EQ(M[2 * n + 3], 0.7);
  EXPECT_EQ(M[0 * n + 4], 0.8);
  EXPECT_EQ(M[4 * n + 5], 0.9);
  EXPECT_EQ(M[3 * n + 4], 0.0);  // the valence end does not touch the conduction start
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(M[i * n + j], M[j * n + i]);
}

TEST(TwoChainOperations, CopyPartScaleAddChop) {
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.1, -1, -2}, {0.5, 0.25}, {0.3, 1, 2, 3}, {0.8, 0.9, 0.4});
  // All four scalars differ from their defaults, and the chains differ in length, so a scalar left
  // behind or a swap of the two sides shows up in the checks below.
  D.mu = 0.5;
  D.Epsilon = 0.01;
  D.a0 = 0.2;
  D.b0 = 1.5;

  DoubleTriDiagonalMatrixType copy, part;
  ASSERT_EQ(DoubleTriDiagonalMatrixCopy(&copy, D), 0);
  // A part of full length must equal a copy, scalars included; the loop below holds both results
  // to the same expectations.
  ASSERT_EQ(DoubleTriDiagonalMatrixPart(&part, D, D.val.N, D.con.N), 0);
  for (const DoubleTriDiagonalMatrixType* c : {&copy, &part}) {
    EXPECT_EQ(c->val.a, D.val.a);
    EXPECT_EQ(c->con.b, D.con.b);
    EXPECT_EQ(c->mu, 0.5);
    EXPECT_EQ(c->Epsilon, 0.01);
    EXPECT_EQ(c->a0, 0.2);
    EXPECT_EQ(c->b0, 1.5);
  }
  DoubleTriDiagonalMatrixType shorter;
  // A part keeps the leading sites of each chain, counted from the shared one. Two conduction
  // sites mean a[0] to a[2] and b[0] to b[1], so 2.0 and 0.9 are the last values kept.
  ASSERT_EQ(DoubleTriDiagonalMatrixPart(&shorter, D, 1, 2), 0);
  EXPECT_EQ(shorter.val.N, 1u);
  EXPECT_EQ(shorter.con.N, 2u);
  EXPECT_EQ(shorter.con.a[2], 2.0);
  EXPECT_EQ(shorter.con.b[1], 0.9);

  // Sizes beyond in, and an empty sub-chain (the constructor refuses it), are refused.
  DoubleTriDiagonalMatrixType refused;
  // Asks for three valence sites where D has two.
  EXPECT_EQ(DoubleTriDiagonalMatrixPart(&refused, D, 3, 1), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DoubleTriDiagonalMatrixPart(&refused, D, 0, 1), 1);
  DoubleTriDiagonalMatrixType empty;
  // Only the valence side is filled in; con.N stays 0, so the copy fails because of the conduction
  // side.
  empty.val.N = 2;
  empty.val.a = {0, 0, 0};
  empty.val.b = {1, 1};
  EXPECT_EQ(DoubleTriDiagonalMatrixCopy(&refused, empty), 1);
  testing::internal::GetCapturedStdout();

  // Adding a record to itself doubles every element, the last ones included.
  DoubleTriDiagonalMatrixType twice = copy;
  ASSERT_EQ(DoubleTriDiagonalMatrixAdd(&twice, copy, 1.0), 0);
  for (unsigned k = 0; k <= D.con.N; ++k) EXPECT_EQ(twice.con.a[k], 2 * D.con.a[k]);
  for (unsigned k = 0; k < D.val.N; ++k) EXPECT_EQ(twice.val.b[k], 2 * D.val.b[k]);
  // Adding acts on the chain elements alone: a0 and b0 keep A's values and are not doubled.
  EXPECT_EQ(twice.a0, 0.2);
  EXPECT_EQ(twice.b0, 1.5);

  // A smaller B would be read beyond its arrays: refused, A unchanged.
  testing::internal::CaptureStdout();
  // Keeps the state before the refused call, to show that the size check comes before any element
  // is changed.
  DoubleTriDiagonalMatrixType before = twice;
  EXPECT_EQ(DoubleTriDiagonalMatrixAdd(&twice, shorter, 1.0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in DoubleTriDiagonalMatrixAdd"), std::string::npos);
  EXPECT_EQ(twice.val.a, before.val.a);
  EXPECT_EQ(twice.con.a, before.con.a);
  // A larger B is fine.
  ASSERT_EQ(DoubleTriDiagonalMatrixAdd(&shorter, D, -1.0), 0);
  // Factor -1 with a larger B: 2.0 - 2.0 = 0 at the last conduction site that the shorter record
  // has. A's size decides how far the sum runs.
  EXPECT_EQ(shorter.con.a[2], 0.0);

  DoubleTriDiagonalMatrixScalarMultiply(&copy, 2.0);
  EXPECT_EQ(copy.val.a[2], -4.0);
  EXPECT_EQ(copy.con.b[2], 0.8);
  // Scaling does not multiply the outer scalars. It puts them back to 0 and 1, so 0.2 does not
  // become 0.4 and 1.5 does not become 3.
  EXPECT_EQ(copy.a0, 0.0);
  EXPECT_EQ(copy.b0, 1.0);

  // Sets chain elements and a0 to zero where their magnitude is below 0.3: 0.1, 0.25 and a0 = 0.2
  // vanish, while 0.3 itself stays.
  DoubleTriDiagonalMatrixChop(&part, 0.3);
  EXPECT_EQ(part.val.a[0], 0.0);
  EXPECT_EQ(part.val.b[1], 0.0);
  EXPECT_EQ(part.con.a[0], 0.3);  // not strictly below
  EXPECT_EQ(part.a0, 0.0);
  EXPECT_EQ(part.b0, 1.5);
  EXPECT_EQ(part.mu, 0.5);
  // Epsilon is smaller than the threshold and still survives, because chopping leaves the window
  // parameters alone.
  EXPECT_EQ(part.Epsilon, 0.01);
}

TEST(TwoChainOperations, Listings) {
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.5, -1}, {0.25}, {0.5, 1}, {0.75});
  SetGreensName(D.name, "pair");
  D.mu = 0.125;
  D.Epsilon = 0.0625;
  // The chain printer supplies the expected body, so this test spells out the headers only and
  // does not depend on the layout of a single chain.
  const std::string chains = TwoChainStreamText([&](FILE* f) {
    std::fprintf(f, "Valence part (E<Ef):\n");
    StreamPrintTriDiagonalMatrix(D.val, f);
    std::fprintf(f, "Conduction part (E>Ef):\n");
    StreamPrintTriDiagonalMatrix(D.con, f);
  });
  EXPECT_EQ(TwoChainStreamText([&](FILE* f) { EXPECT_EQ(StreamPrintDoubleTriDiagonalMatrix(D, f), 0); }),
            "pair =\n"
            "DoubleTriDiagonalMatrix mu =  1.250000000000000E-01 Epsilon =  6.250000000000000E-02\n"
            "                        a0 =  0.000000000000000E+00      b0 =  1.000000000000000E+00\n" +
                chains);
  SecondDoubleTriDiagonalMatrixType SD;
  SetGreensName(SD.name, "nested");
  SD.Ef = -0.5;
  SD.a0 = 0.25;
  SD.b0 = 2.0;
  SD.Dt = D;
  // Differs from D's own a0 of 0, so the header line for Dt.a0 must come from the inner record.
  // The inner name, mu and Epsilon do not appear in the nested listing.
  SD.Dt.a0 = 3.0;
  EXPECT_EQ(TwoChainStreamText([&](FILE* f) { EXPECT_EQ(StreamPrintSecondDoubleTriDiagonalMatrix(SD, f), 0); }),
            "nested =\n"
            "SecondDoubleTriDiagonalMatrix Ef    = -5.000000000000000E-01 Epsilon    =  0.000000000000000E+00\n"
            "                              a0    =  2.500000000000000E-01      b0    =  2.000000000000000E+00\n"
            "                              Dt.a0 =  3.000000000000000E+00      Dt.b0 =  1.000000000000000E+00\n" +
                chains);
}

TEST(TwoChainSplit, SymmetricStarAtZero) {
  // Impurity level 0 with bath levels -1 and 1. The window from -0.1 to 0.1 holds neither, so each
  // level goes to one side. The star's order already is impurity, valence, conduction, which makes
  // T the unit matrix.
  AndersonMatrixType S = MakeStar({0, 0, -1, 1}, {1, 1, 1});
  DoubleTriDiagonalMatrixType D;
  MatrixType T;
  ASSERT_EQ(AndersonMatrixToDoubleTriDiagonalMatrixPlusT(S, &T, &D, 0.0, 0.1), 0);
  ASSERT_EQ(D.val.N, 1u);
  ASSERT_EQ(D.con.N, 1u);
  EXPECT_EQ(D.val.a, (std::vector<double>{0, -1}));
  EXPECT_EQ(D.con.a, (std::vector<double>{0, 1}));
  EXPECT_EQ(D.val.b[0], 1.0);
  EXPECT_EQ(D.con.b[0], 1.0);
  EXPECT_EQ(D.mu, 0.0);
  EXPECT_EQ(D.Epsilon, 0.1);
  EXPECT_EQ(D.a0, 0.0);
  EXPECT_EQ(D.b0, 1.0);
  ASSERT_EQ(T.Ni, 3);
  ASSERT_EQ(T.Nj, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(T.re[i][j], i == j ? 1.0 : 0.0);
}

TEST(TwoChainSplit, GreensFunctionOfTheSplitIsThatOfTheStar) {
  struct Case {
    const char* what;
    double mu, Epsilon;
    // True when no level lies within Epsilon of mu. Only then is each level on a single side, and
    // the basis check at the end of the loop applies.
    bool windowEmpty;
  };
  // Levels -2.1 .. 2.4; windows that hold none, one or several of them, and the edge level 1.
  const Case cases[] = {
      {"narrow window between levels", 0.05, 0.01, true},
      {"one level at the window's edge", 1.0, 0.0, false},
      {"wide window", 0.2, 1.5, false},
      {"everything below", 5.0, 0.1, true},
      {"everything above", -5.0, 0.1, true},
  };
  // The levels are deliberately out of order, with -1.2 last, so the split has to go by energy and
  // not by position. The wide window, from -1.3 to 1.7, shares four of them.
  AndersonMatrixType S = MakeStar({0.3, -0.2, -2.1, -0.6, 0.4, 1.0, 2.4, -1.2}, {1.4, 0.5, 0.7, 0.3, 0.9, 0.45, 0.6});
  S.mu = 0.7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoubleTriDiagonalMatrixType D;
    MatrixType T;
    ASSERT_EQ(AndersonMatrixToDoubleTriDiagonalMatrixPlusT(S, &T, &D, c.mu, c.Epsilon), 0);
    // This holds for shared levels too: the weights a level gets on the two sides add up to its
    // full weight, so the Green's function does not change.
    EXPECT_LT(Cabs(TwoChainGreensFunction(D, kProbeZ) - StarGreensFunction(S, kProbeZ)), 1e-12);
    // Rows of T are the sites of the two-chain form and columns those of the star. A shared level
    // has a place in both chains, so T need not be square.
    EXPECT_EQ(T.Ni, int(1 + D.val.N + D.con.N));
    EXPECT_EQ(T.Nj, int(S.N));
    if (!c.windowEmpty) continue;
    // Without shared levels the split is a change of basis: T S T^T is the dense two-chain form.
    const size_t n = S.N, m = size_t(T.Ni);
    const std::vector<double> H = StarDenseForm(S), M = TwoChainDenseForm(D);
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < m; ++j) {
        double s = 0.0;
        for (size_t k = 0; k < n; ++k)
          for (size_t l = 0; l < n; ++l) s += T.re[i][k] * H[k * n + l] * T.re[j][l];
        EXPECT_NEAR(s, M[i * m + j], 1e-12) << i << "," << j;
      }
  }
}

TEST(TwoChainSplit, EdgeCases) {
  // All levels above the window: the valence side holds only its uncoupled dummy level.
  AndersonMatrixType above = MakeStar({0, 0.25, 1, 2}, {1, 0.5, 0.5});
  DoubleTriDiagonalMatrixType D;
  ASSERT_EQ(AndersonMatrixToDoubleTriDiagonalMatrix(above, &D, 0.0, 0.1), 0);
  EXPECT_EQ(D.val.N, 1u);
  EXPECT_EQ(D.val.a, (std::vector<double>{0.25, 0.0}));
  // Coupling 0 keeps the dummy level out of the Green's function; it is there because a sub-chain
  // may not be empty.
  EXPECT_EQ(D.val.b[0], 0.0);
  EXPECT_EQ(D.con.N, 2u);

  // Level at mu: both sides see it with weight 1/2; the uncoupled level is in neither chain.
  AndersonMatrixType shared = MakeStar({0, 0, -1, 1, 3}, {1, 1, 1, 0});
  ASSERT_EQ(AndersonMatrixToDoubleTriDiagonalMatrix(shared, &D, 1.0, 0.1), 0);
  EXPECT_EQ(D.val.N, 2u);
  EXPECT_EQ(D.con.N, 1u);
  EXPECT_NEAR(D.con.a[1], 1.0, 1e-15);
  EXPECT_NEAR(D.con.b[0], std::sqrt(0.5), 1e-15);
  // The valence side sees level -1 with weight 1 and the shared level with 1/2, together 1.5. With
  // the conduction side's 1/2 this gives the star's total weight of 2.
  EXPECT_NEAR(D.val.b[0] * D.val.b[0], 1.5, 1e-14);

  testing::internal::CaptureStdout();
  AndersonMatrixType single = MakeStar({0, 1}, {1});
  // A star of size 1 is an impurity without bath levels, so there is nothing to split. This case
  // has its own status, 2.
  EXPECT_EQ(AndersonMatrixToDoubleTriDiagonalMatrixPlusT(single, nullptr, &D, 0.0, 0.1), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't create a double tri diagonal matrix of a constant\n");
}

TEST(TwoChainSplit, ChainsAndTheNestedForm) {
  TriDiagonalMatrixType chain = SampleChain();
  chain.mu = 0.3;
  DoubleTriDiagonalMatrixType D;
  MatrixType T;
  ASSERT_EQ(TriDiagonalMatrixToDoubleTriDiagonalMatrixPlusT(chain, &T, &D, 0.3, 0.0), 0);
  EXPECT_LT(Cabs(TwoChainGreensFunction(D, kProbeZ) - ChainGreensFunction(chain, kProbeZ)), 1e-12);
  // T takes the chain's sites to D's: T H_chain T^T is D's dense form (no level at 0.3 exactly).
  const size_t n = chain.N, m = size_t(T.Ni);
  ASSERT_EQ(T.Nj, int(n));
  std::vector<double> H(n * n, 0.0);
  // The chain's a[0] and b[0] are the constant and the outer amplitude and do not belong to the
  // matrix. Site i therefore takes a[i+1], and the couplings start at b[1].
  for (size_t i = 0; i < n; ++i) H[i * n + i] = chain.a[i + 1];
  for (size_t i = 1; i < n; ++i) H[(i - 1) * n + i] = H[i * n + i - 1] = chain.b[i];
  const std::vector<double> M = TwoChainDenseForm(D);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < n; ++k)
        for (size_t l = 0; l < n; ++l) s += T.re[i][k] * H[k * n + l] * T.re[j][l];
      EXPECT_NEAR(s, M[i * m + j], 1e-12) << i << "," << j;
    }

  // The nested form of a three-site chain joins back to it.
  TriDiagonalMatrixType three = MakeChain({0.2, -0.4, 0.9, 1.7}, {1.1, 0.6, -0.8});
  SecondDoubleTriDiagonalMatrixType SD;
  ASSERT_EQ(TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(three, &SD, 0.0, 0.05), 0);
  // The nested form peels off the first site. The constant and outer amplitude stay on top, the
  // first site's level -0.4 and its coupling 0.6 become the inner a0 and b0, and the remaining two
  // sites are what gets split.
  EXPECT_EQ(SD.a0, 0.2);
  EXPECT_EQ(SD.b0, 1.1);
  EXPECT_EQ(SD.Dt.a0, -0.4);
  EXPECT_EQ(SD.Dt.b0, 0.6);
  TriDiagonalMatrixType back;
  ASSERT_EQ(SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix(SD, &back, 3), 0);
  ASSERT_EQ(back.N, 3u);
  // The last coupling returns as 0.8 although the chain had -0.8. Couplings enter the Green's
  // function squared, so their sign is not kept.
  const double a[4] = {0.2, -0.4, 0.9, 1.7}, b[3] = {1.1, 0.6, 0.8};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back.a[i], a[i], 1e-14) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.b[i], b[i], 1e-14) << i;

  // One site or none: built from the scalars, no tridiagonalisation (nothing beyond the arrays).
  TriDiagonalMatrixType one, none;
  ASSERT_EQ(SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix(SD, &one, 1), 0);
  EXPECT_EQ(one.N, 1u);
  EXPECT_EQ(one.a, (std::vector<double>{0.2, -0.4}));
  EXPECT_EQ(one.b, (std::vector<double>{1.1}));
  ASSERT_EQ(SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix(SD, &none, 0), 0);
  EXPECT_EQ(none.N, 0u);
  EXPECT_EQ(none.a[0], 0.2);

  // Two sites cannot be split behind the first one.
  testing::internal::CaptureStdout();
  // Behind the first of two sites only one is left, an impurity without a bath. The captured text
  // lists the innermost failure first, then each caller that passes it on, and the outermost
  // status is 1.
  EXPECT_EQ(TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(MakeChain({0, 1, 2}, {1, 1}), &SD, 0.0, 0.1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't create a double tri diagonal matrix of a constant\n"
            "AndersonMatrixToDoubleTriDiagonalMatrixPlusT failed in AndersonMatrixToDoubleTriDiagonalMatrix\n"
            "AndersonMatrixToDoubleTriDiagonalMatrix failed in TriDiagonalMatrixToDoubleTriDiagonalMatrix\n");
}

TEST(TwoChainSpectra, SplitStarMatchesTheStarSpectrum) {
  AndersonMatrixType S = MakeStar({0.15, -0.2, -2.1, -0.6, 0.4, 1.0, 2.4}, {1.4, 0.5, 0.7, 0.3, 0.9, 0.45});
  // Around 0.2 the first window holds no level, while the second holds at least 0.4, so the
  // spectrum is compared with and without shared levels.
  for (double Epsilon : {0.01, 0.8}) {
    DoubleTriDiagonalMatrixType D;
    ASSERT_EQ(AndersonMatrixToDoubleTriDiagonalMatrix(S, &D, 0.2, Epsilon), 0);
    SpectraType two = TwoChainTestGrid(-3, 3, 120, 0.3), star = TwoChainTestGrid(-3, 3, 120, 0.3);
    // A marker value: the spectrum routine may fill the grid but must leave this word as it was.
    two.ChainB[0] = 7.0;
    ASSERT_EQ(DoubleTriDiagonalMatrixToSpectrum(0.25, D, &two), 0);
    AndersonImpurityMatrixToSpectrum(0.25, S, &star);
    for (int i = 0; i <= 120; ++i) {
      EXPECT_NEAR(two.Re[i], star.Re[i], 1e-12) << i;
      EXPECT_NEAR(two.Im[i], star.Im[i], 1e-12) << i;
    }
    EXPECT_EQ(two.ChainB[0], 7.0);  // tail words untouched
  }

  // The nested form of a chain gives the chain's spectrum.
  TriDiagonalMatrixType chain = SampleChain();
  SecondDoubleTriDiagonalMatrixType SD;
  ASSERT_EQ(TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(chain, &SD, 0.1, 0.2), 0);
  SpectraType nested = TwoChainTestGrid(-3, 3, 90, 0.4), direct = TwoChainTestGrid(-3, 3, 90, 0.4);
  ASSERT_EQ(SecondDoubleTriDiagonalMatrixToSpectrum(-0.1, SD, &nested), 0);
  TriDiagonalMatrixToSpectrum(-0.1, chain, &direct);
  for (int i = 0; i <= 90; ++i) {
    EXPECT_NEAR(nested.Re[i], direct.Re[i], 1e-12) << i;
    EXPECT_NEAR(nested.Im[i], direct.Im[i], 1e-12) << i;
  }
}

TEST(TwoChainSpectra, UncoupledChainsGiveOneLorentzian) {
  // Both sub-chains uncoupled: a0 + b0^2/(z - e0), the level counted once.
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.5, -1}, {0.0}, {0.5, 1}, {0.0});
  D.a0 = 0.1;
  D.b0 = 1.5;
  SpectraType S = TwoChainTestGrid(-2, 2, 40, 0.2);
  ASSERT_EQ(DoubleTriDiagonalMatrixToSpectrum(0.0, D, &S), 0);
  for (int i = 0; i <= 40; ++i) {
    // The grid has Gamma = 0.2, so z lies Gamma/2 = 0.1 above the axis, and 2.25 is 1.5 squared.
    // Counting the shared level once per chain would give 4.5 instead.
    const Complex16 g = 0.1 + 2.25 / (Complex16{S.Emin + i * S.dE, 0.1} - 0.5);
    EXPECT_NEAR(S.Re[i], g.re, 1e-13) << i;
    EXPECT_NEAR(S.Im[i], g.im, 1e-13) << i;
  }
}

TEST(TwoChainSpectra, ZeroWidthIsRefused) {
  DoubleTriDiagonalMatrixType D = MakeTwoChain({0.0, -1}, {1.0}, {0.0, 1}, {1.0});
  SecondDoubleTriDiagonalMatrixType SD;
  SD.Dt = D;
  TriDiagonalMatrixType v = MakeChain({0, -1}, {1}), c = v;
  // The old form needs N+1 couplings per chain. Supplying them makes sure that its refusal below
  // comes from the zero width and not from short arrays.
  v.b.push_back(0.5);
  c.b.push_back(0.5);
  SpectraType S = TwoChainTestGrid(-2, 2, 4, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DoubleTriDiagonalMatrixToSpectrum(0.0, D, &S), 1);
  EXPECT_EQ(SecondDoubleTriDiagonalMatrixToSpectrum(0.0, SD, &S), 1);
  EXPECT_EQ(DoubleTriDiagonalMatrixToSpectrumOld(0.0, v, c, &S), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Gamma = 0 is refused"), std::string::npos);
  // A refused call must leave the grid at the zeros it started with.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(S.Re[i] == 0.0 && S.Im[i] == 0.0, true) << i;
}

TEST(TwoChainSpectra, OldForm) {
  // Chains of one site whose coupling arrays hold N+1 = 2 values.
  TriDiagonalMatrixType v = MakeChain({0.2, -1.0}, {1.5}), c = MakeChain({0.4, 1.2}, {0.7});
  v.b.push_back(0.6);
  c.b.push_back(0.9);
  SpectraType S = TwoChainTestGrid(-2, 2, 20, 0.5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(DoubleTriDiagonalMatrixToSpectrumOld(0.1, v, c, &S), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // dE = 0.2 <= Gamma/2
  for (int i = 0; i <= 20; ++i) {
    const Complex16 z{0.1 + S.Emin + i * S.dE, 0.25};
    // The shared level 0.2 and the weight 1.5 squared come from the first chain alone. The
    // appended couplings 0.6 and 0.9 join the shared site to the two chain sites, at -1 and 1.2.
    const Complex16 g = 2.25 / (z - 0.2 - 0.36 / (z + 1.0) - 0.81 / (z - 1.2));
    EXPECT_NEAR(S.Re[i], g.re, 1e-13) << i;
    EXPECT_NEAR(S.Im[i], g.im, 1e-13) << i;
  }
  // The moments, unlike the curve, average both chains: the squared b[0] values 2.25 and 0.49 give
  // -1.37, and the levels 0.2 and 0.4 give 0.3.
  EXPECT_DOUBLE_EQ(S.ZerothMoment, -(2.25 + 0.49) / 2);
  EXPECT_DOUBLE_EQ(S.FirstMoment, 0.3);

  // Here dE = 3/10 = 0.3 exceeds Gamma/2 = 0.25. That brings a warning only; the spectrum is still
  // computed and the status stays 0.
  SpectraType coarse = TwoChainTestGrid(-1.5, 1.5, 10, 0.5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(DoubleTriDiagonalMatrixToSpectrumOld(0.0, v, c, &coarse), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\nNeed more then two points per lorenzian FWHM in order to represent a spectrum\n\n");

  // A chain whose couplings hold only N values would be read beyond its array.
  SpectraType kept = TwoChainTestGrid(-2, 2, 4, 0.5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DoubleTriDiagonalMatrixToSpectrumOld(0.0, MakeChain({0, 1}, {1}), c, &kept), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in DoubleTriDiagonalMatrixToSpectrumOld"),
            std::string::npos);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(kept.Im[i], 0.0);
}
