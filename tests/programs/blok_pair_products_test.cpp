// Products and quadratic forms of valence/conduction pairs of Blok chains.
#include "programs/blok/blok_pair_products.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "blok_fixtures.h"

namespace {

// Dense matrix of the pair: both chains on the shared block, which carries the mean of their
// first blocks.
DenseGrid BlokPairDense(const BlokDoubleTriDiagonalMatrixType& P) {
  const DenseGrid V = BlokFixtureDense(P.val, false), C = BlokFixtureDense(P.con, false);
  // The shared block has order n and is counted once. For scalar chains of 2 and 3 blocks, n = 1,
  // Lv = 2, L = 1 and total = 2 + 3 - 1 = 4.
  const size_t n = P.val.a[0].Ni, Lv = V.size(), L = Lv - n, total = Lv + C.size() - n;
  // Valence states come first, with the shared block at the front. Conduction states beyond the
  // shared block move up by L, so conduction index n lands on Lv, right after the last valence
  // state.
  auto conIndex = [&](size_t i) { return i < n ? i : i + L; };
  DenseGrid H(total, std::vector<DenseC>(total));
  for (size_t i = 0; i < Lv; ++i)
    for (size_t j = 0; j < Lv; ++j) H[i][j] += V[i][j];
  for (size_t i = 0; i < C.size(); ++i)
    for (size_t j = 0; j < C.size(); ++j) H[conIndex(i)][conIndex(j)] += C[i][j];
  // Both chains have added their first block here, so halving turns the sum into the mean. The
  // couplings to the shared block lie outside this range and keep their full weight.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) H[i][j] *= 0.5;
  return H;
}

// Builds a chain with random elements between -1 and 1, where sizes[k] is the order of diagonal
// block k. The generator is passed by reference, so successive calls give different chains.
BlokTriDiagonalMatrixType BlokPairRandomChain(const std::vector<int>& sizes, bool complex, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto block = [&](int r, int c) {
    DenseGrid g(r, std::vector<DenseC>(c));
    for (auto& row : g)
      for (auto& v : row) v = DenseC(u(gen), complex ? u(gen) : 0.0);
    return g;
  };
  std::vector<DenseGrid> a, b;
  for (size_t k = 0; k < sizes.size(); ++k) {
    // Diagonal blocks are not made Hermitian, so a product that mixed up rows and columns would
    // show, and the quadratic form of a complex pair has an imaginary part in general.
    a.push_back(block(sizes[k], sizes[k]));
    // Coupling k - 1 sits above the diagonal, with the rows of block k - 1 and the columns of
    // block k.
    if (k > 0) b.push_back(block(sizes[k - 1], sizes[k]));
  }
  return BlokFixtureRecord<BlokTriDiagonalMatrixType>(a, b, complex);
}

}  // namespace

TEST(BlokPairProducts, ScalarChains) {
  BlokDoubleTriDiagonalMatrixType P;
  P.val = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  P.con = BlokFixtureScalars<BlokTriDiagonalMatrixType>({5, 6, 7}, {8, 9});
  ASSERT_EQ(BlokDoubleTriDiagonalMatrixLength(P), 4u);
  double x[4] = {1, 1, 1, 1}, y[4] = {0, 0, 0, 0};
  ASSERT_EQ(RealBlokDoubleTriDiagonalMatrixVector(P, x, y), 0);
  // The shared element is (1 + 5) / 2 = 3. With x all ones the rows give 3 + 3 + 8 = 14, 3 + 2 =
  // 5, 8 + 6 + 9 = 23 and 9 + 7 = 16, and their sum 58 is the quadratic form.
  const double want[4] = {14, 5, 23, 16};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(y[i], want[i]) << i;
    EXPECT_EQ(x[i], 1.0);
  }
  double r = 0.0;
  ASSERT_EQ(RealVectorBlokDoubleTriDiagonalMatrixVector(P, x, &r), 0);
  EXPECT_EQ(r, 58.0);
  // Starting im at 1 means that the zero expected below has to be written by the call.
  double xi[4] = {0, 0, 0, 0}, yi[4], re = 0.0, im = 1.0;
  // y still holds the real product, so a result of 23 again shows that the call overwrites its
  // output and does not add to it.
  ASSERT_EQ(ComplexBlokDoubleTriDiagonalMatrixVector(P, x, xi, y, yi), 0);
  EXPECT_EQ(y[2], 23.0);
  EXPECT_EQ(yi[2], 0.0);
  ASSERT_EQ(ComplexVectorBlokDoubleTriDiagonalMatrixVector(P, x, xi, &re, &im), 0);
  EXPECT_EQ(re, 58.0);
  EXPECT_EQ(im, 0.0);
}

TEST(BlokPairProducts, AgreeWithTheDenseMatrix) {
  struct Case {
    std::vector<int> val, con;
  };
  // Nv = 1 (the window is the shared block), Nc = 1, and valence blocks smaller than the shared
  // block (the window overlaps it).
  const Case cases[] = {{{2, 1, 3}, {2, 2}}, {{2}, {2, 3, 1}}, {{3, 2}, {3}}, {{2, 1}, {2, 1, 2}}};
  // The fixed seed makes a failing case repeatable, and one generator feeds all cases.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (bool complex : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.val.size()) + " " + std::to_string(c.con.size()) + (complex ? " complex" : ""));
      BlokDoubleTriDiagonalMatrixType P;
      P.val = BlokPairRandomChain(c.val, complex, gen);
      P.con = BlokPairRandomChain(c.con, complex, gen);
      const DenseGrid H = BlokPairDense(P);
      const size_t L = H.size();
      ASSERT_EQ(BlokDoubleTriDiagonalMatrixLength(P), L);
      std::vector<double> xr(L), xi(L), yr(L), yi(L);
      for (size_t i = 0; i < L; ++i) {
        xr[i] = u(gen);
        // A zero imaginary part for real chains lets the real routines be checked against the same
        // want and form.
        xi[i] = complex ? u(gen) : 0.0;
      }
      // The copies are compared exactly, so x must come back unchanged and not merely close.
      const std::vector<double> xr0 = xr, xi0 = xi;
      std::vector<DenseC> want(L);
      DenseC form = 0.0;
      for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < L; ++j) want[i] += H[i][j] * DenseC(xr[j], xi[j]);
      // The form is x^+ H x, with the conjugate on the left vector.
      for (size_t i = 0; i < L; ++i) form += std::conj(DenseC(xr[i], xi[i])) * want[i];
      ASSERT_EQ(ComplexBlokDoubleTriDiagonalMatrixVector(P, xr.data(), xi.data(), yr.data(), yi.data()), 0);
      EXPECT_EQ(xr, xr0);
      EXPECT_EQ(xi, xi0);
      for (size_t i = 0; i < L; ++i) {
        EXPECT_NEAR(yr[i], want[i].real(), 1e-14) << i;
        EXPECT_NEAR(yi[i], want[i].imag(), 1e-14) << i;
      }
      double re = 0.0, im = 0.0;
      ASSERT_EQ(ComplexVectorBlokDoubleTriDiagonalMatrixVector(P, xr.data(), xi.data(), &re, &im), 0);
      EXPECT_NEAR(re, form.real(), 1e-13);
      EXPECT_NEAR(im, form.imag(), 1e-13);
      // The real routines refuse complex blocks, so they run for real chains only.
      if (!complex) {
        ASSERT_EQ(RealBlokDoubleTriDiagonalMatrixVector(P, xr.data(), yr.data()), 0);
        EXPECT_EQ(xr, xr0);
        for (size_t i = 0; i < L; ++i) EXPECT_NEAR(yr[i], want[i].real(), 1e-14) << i;
        double r = 0.0;
        ASSERT_EQ(RealVectorBlokDoubleTriDiagonalMatrixVector(P, xr.data(), &r), 0);
        EXPECT_NEAR(r, form.real(), 1e-13);
      }
    }
}

TEST(BlokPairProducts, FailuresRestoreTheInput) {
  BlokDoubleTriDiagonalMatrixType P;
  P.val = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  P.con = BlokFixtureScalars<BlokTriDiagonalMatrixType>({5, 6, 7}, {8, 9});
  std::snprintf(P.con.name, sizeof P.con.name, "con");
  // The complex block is the last one of the conduction chain, so the failure comes after the
  // valence product has already run. The input must still come back as it was.
  MakeRealMatrixComplex(&P.con.a[2]);
  double x[4] = {1, 2, 3, 4}, y[4] = {0, 0, 0, 0};
  const std::string out = DenseFixtureCapture([&] { EXPECT_EQ(RealBlokDoubleTriDiagonalMatrixVector(P, x, y), 1); });
  EXPECT_NE(out.find("Function RealMatrixVector nags in RealBlokTriDiagonalMatrixVector\n"
                     "Called with matrix name con\nfor blok M.a[2]\n"),
            std::string::npos);
  const double x0[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], x0[i]);
  EXPECT_EQ(y[1], 2.0 * 2 + 3.0 * 1);  // the valence product ran
  // A failed quadratic form must leave the result variable alone, which the preset -3 reveals.
  double r = -3.0;
  DenseFixtureCapture([&] { EXPECT_EQ(RealVectorBlokDoubleTriDiagonalMatrixVector(P, x, &r), 1); });
  EXPECT_EQ(r, -3.0);

  // First blocks of different shapes do not share a block.
  P.con = BlokFixtureRecord<BlokTriDiagonalMatrixType>({{{1.0, 0.0}, {0.0, 1.0}}}, {}, false);
  // The new conduction chain is real, so the refusal now comes from the shapes alone: 1 x 1 for
  // valence against 2 x 2 for conduction.
  const std::string bad = DenseFixtureCapture([&] { EXPECT_EQ(RealBlokDoubleTriDiagonalMatrixVector(P, x, y), 1); });
  EXPECT_NE(bad.find("do not share a first block"), std::string::npos);
}
