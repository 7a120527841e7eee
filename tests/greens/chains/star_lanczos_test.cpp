// Lanczos recursions into chains: stars, two-chain forms and diagonal matrices.
#include "greens/chains/star_lanczos.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"
#include "greens/chains/green_dense_forms.h"
#include "greens/chains/green_evaluation.h"

TEST(StarLanczos, SymmetricBathGivesClosedFormChain) {
  AndersonMatrixType star = MakeStar({0, 0, 1, -1}, {1, 1, 1});
  std::vector<double> T;
  unsigned rows = 0;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixVectors(star, T, rows, &chain, 3), 0);
  ASSERT_EQ(chain.N, 3u);
  for (int i = 0; i <= 3; ++i) EXPECT_NEAR(chain.a[i], 0.0, 1e-15);
  EXPECT_EQ(chain.b[0], 1.0);
  EXPECT_NEAR(chain.b[1], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(chain.b[2], 1.0, 1e-15);
  const double r = 1 / std::sqrt(2.0);
  const double expect[9] = {1, 0, 0, 0, r, r, 0, r, -r};
  ASSERT_EQ(rows, 3u);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(T[i], expect[i], 1e-15) << i;

  TriDiagonalMatrixType first;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrix(star, &first, 1), 0);
  EXPECT_EQ(first.N, 1u);
  EXPECT_EQ(first.a[1], 0.0);
  EXPECT_EQ(first.b[0], 1.0);
}

TEST(StarLanczos, ChainReproducesTheStar) {
  AndersonMatrixType star = MakeStar({0.3, -0.2, -2.0, -0.5, 0.1, 1.2, 2.5}, {1.3, 0.4, 0.7, 0.2, 0.9, 0.3});
  star.mu = 0.125;
  SetGreensName(star.name, "bath");
  TriDiagonalMatrixType chain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrix(star, &chain, star.N), 0);
  EXPECT_EQ(chain.N, star.N);
  EXPECT_STREQ(chain.name, "bath");
  EXPECT_EQ(chain.mu, 0.125);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), EvaluateAndersonMatrix(&star, w, g)), 1e-12);
  // The three-vector recursion gives the same chain on a star this small.
  TriDiagonalMatrixType plain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixNonOrthogonal(star, &plain, star.N), 0);
  EXPECT_EQ(plain.mu, 0.0);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&plain, w, g), EvaluateAndersonMatrix(&star, w, g)), 1e-10);
}

TEST(StarLanczos, ExhaustedKrylovSpace) {
  // Two bath levels: the Krylov space of the impurity has dimension 3.
  AndersonMatrixType star = MakeStar({0, 0.5, -1, 1}, {1, 0.6, 0.8});
  std::vector<double> T;
  unsigned rows = 0;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixVectors(star, T, rows, &chain, 6), 0);
  // Stop with a decoupled site of energy 0 and its zero row.
  EXPECT_EQ(chain.N, 4u);
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(chain.b[3], 0.0);
  EXPECT_EQ(chain.a[4], 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(T[9 + i], 0.0);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), EvaluateAndersonMatrix(&star, w, g)), 1e-12);

  TriDiagonalMatrixType plain;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixNonOrthogonal(star, &plain, 6), 0);
  EXPECT_EQ(plain.N, 3u);

  // Nothing coupled to the impurity.
  AndersonMatrixType lonely = MakeStar({0.2, 0.7, 1, 2}, {1.5, 0, 0});
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixVectors(lonely, T, rows, &chain, 3), 0);
  EXPECT_EQ(chain.N, 2u);
  EXPECT_EQ(chain.a[0], 0.2);
  EXPECT_EQ(chain.a[1], 0.7);
  EXPECT_EQ(chain.a[2], 0.0);
  EXPECT_EQ(chain.b[0], 1.5);
  EXPECT_EQ(chain.b[1], 0.0);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(T[3], 0.0);

  // An empty star is its constant, whatever length is asked for.
  AndersonMatrixType empty = MakeStar({0.4}, {});
  empty.mu = 0.3;
  ASSERT_EQ(AndersonMatrixToTriDiagonalMatrixVectors(empty, T, rows, &chain, 5), 0);
  EXPECT_EQ(chain.N, 0u);
  EXPECT_EQ(chain.a[0], 0.4);
  EXPECT_EQ(chain.mu, 0.3);
  EXPECT_EQ(rows, 0u);
}

TEST(StarLanczos, TwoChainForm) {
  DoubleTriDiagonalMatrixType D;
  D.val.N = 2;
  D.con.N = 3;
  ASSERT_EQ(InitDoubleTriDiagonalMatrix(&D), 0);
  SetGreensName(D.name, "split");
  D.a0 = 0.1;
  D.b0 = 1.2;
  D.val.a = {-0.4, -1.0, -2.0};
  D.val.b = {0.5, 0.3};
  D.con.a = {0.6, 1.0, 1.5, 3.0};
  D.con.b = {0.7, 0.4, 0.2};

  // A decoupled conduction part: the space ends exactly, the tail is zero.
  DoubleTriDiagonalMatrixType cut = D;
  cut.con.b[0] = 0.0;
  TriDiagonalMatrixType zero;
  ASSERT_EQ(DoubleTriDiagonalMatrixToTriDiagonalMatrix(cut, &zero, 5), 0);
  EXPECT_EQ(zero.N, 5u);
  EXPECT_EQ(zero.b[3], 0.0);
  EXPECT_EQ(zero.a[4], 0.0);
  EXPECT_EQ(zero.a[5], 0.0);
  // The impurity level is (val.a[0] + con.a[0])/2 = 0.1; each sub-chain behind it is seen
  // through its own coupling.
  auto expect = [&](double w, double g) {
    Complex16 z{w, 0.5 * g};
    Complex16 fv = 1.0 / (z - (-1.0) - 0.09 / (z - (-2.0)));
    Complex16 fc = 1.0 / (z - 1.0 - 0.16 / (z - 1.5 - 0.04 / (z - 3.0)));
    return 0.1 + 1.44 / (z - 0.1 - 0.25 * fv - 0.49 * fc);
  };
  TriDiagonalMatrixType chain;
  ASSERT_EQ(DoubleTriDiagonalMatrixToTriDiagonalMatrix(D, &chain, 6), 0);
  EXPECT_STREQ(chain.name, "TriDiagonal form of split");
  for (auto [w, g] : ProbePoints()) EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), expect(w, g)), 1e-12);
  // Longer than the space: N stays as asked and the tail is decoupled (to rounding).
  ASSERT_EQ(DoubleTriDiagonalMatrixToTriDiagonalMatrix(D, &chain, 9), 0);
  EXPECT_EQ(chain.N, 9u);
  EXPECT_LT(std::fabs(chain.b[6]), 1e-12);
  for (auto [w, g] : ProbePoints()) EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), expect(w, g)), 1e-12);
}

TEST(StarLanczos, DiagonalMatrixFromAVector) {
  const std::vector<double> E = {-1.5, -0.2, 0.4, 1.1, 2.6};
  std::vector<double> v = {0.3, 0.5, -0.2, 0.6, 0.4};
  double norm = 0;
  for (double x : v) norm += x * x;
  for (double& x : v) x /= std::sqrt(norm);
  TriDiagonalMatrixType chain;
  ASSERT_EQ(EigenstateToTridiagonalMatrix(v.data(), E.data(), 5, &chain), 0);
  EXPECT_EQ(chain.N, 5u);
  for (auto [w, g] : ProbePoints()) {
    Complex16 z{w, 0.5 * g}, expect{0, 0};
    for (int i = 0; i < 5; ++i) expect += (v[i] * v[i]) / (z - E[i]);
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), expect), 1e-12);
  }
  // A vector on two levels only spans two Krylov vectors.
  std::vector<double> two = {0.6, 0, 0, 0.8, 0};
  ASSERT_EQ(EigenstateToTridiagonalMatrix(two.data(), E.data(), 5, &chain), 0);
  EXPECT_EQ(chain.N, 2u);
}

// A symmetric coordinate list (with one position stored twice) against the pole list of its
// dense form.
TEST(StarLanczos, SparseCoordinateMatrix) {
  const unsigned n = 5;
  std::vector<double> value;
  std::vector<uint32_t> row, col;
  double dense[5][5] = {};
  auto add = [&](unsigned i, unsigned j, double x) {
    value.push_back(x);
    row.push_back(i);
    col.push_back(j);
    dense[i][j] += x;
  };
  const double diag[5] = {0.5, -1.0, 0.25, 2.0, -0.3};
  for (unsigned i = 0; i < n; ++i) add(i, i, diag[i]);
  const struct { unsigned i, j; double x; } off[] = {{0, 1, 0.7}, {0, 3, -0.4}, {1, 2, 0.9}, {2, 4, 0.35}, {3, 4, 0.6}};
  for (auto o : off) {
    add(o.i, o.j, o.x);
    add(o.j, o.i, o.x);
  }
  add(2, 2, 0.5);  // accumulates onto the diagonal
  CompactMatrixType H;
  H.Ni = H.Nj = n;
  InitCompactMatrix(&H);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) H.Re(i, j) = dense[i][j];
  H.a0 = 0.1;
  H.b0 = 1.2;
  ListOfPoles P;
  ASSERT_EQ(HermitianCompactMatrixToListOfPoles(&H, &P), 0);

  std::vector<double> T;
  TriDiagonalMatrixType chain;
  ASSERT_EQ(SparseCoordinateToTriDiagonalMatrix(n, n, value.size(), value.data(), row.data(), col.data(), 0.1, 1.2,
                                                "sparse", T, &chain, n),
            0);
  EXPECT_STREQ(chain.name, "TriDiagonal form of sparse");
  EXPECT_EQ(chain.N, n);
  EXPECT_EQ(T.size(), size_t(n) * n);
  for (auto [w, g] : ProbePoints())
    EXPECT_LT(Distance(EvaluateTriDiagonalMatrix(&chain, w, g), EvaluateListOfPoles(&P, w, g)), 1e-12);
  // Moments of the start vector e0: a1 = <H>, b1^2 = <H^2> - <H>^2.
  double h2 = 0;
  for (unsigned j = 0; j < n; ++j) h2 += dense[0][j] * dense[0][j];
  EXPECT_NEAR(chain.a[1], dense[0][0], 1e-14);
  EXPECT_NEAR(chain.b[1] * chain.b[1], h2 - dense[0][0] * dense[0][0], 1e-14);

  // Entries outside the shape, or a rectangular shape, are refused before anything is built.
  row[3] = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SparseCoordinateToTriDiagonalMatrix(n, n, value.size(), value.data(), row.data(), col.data(), 0, 1, "x",
                                                T, &chain, n),
            1);
  EXPECT_EQ(SparseCoordinateToTriDiagonalMatrix(n, n + 1, 0, value.data(), row.data(), col.data(), 0, 1, "x", T,
                                                &chain, n),
            1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in SparseMatrixToTriDiagonalMatrix"), std::string::npos);
}
