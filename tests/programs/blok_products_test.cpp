// Products and quadratic forms of Blok chains and stars.
#include "programs/blok/blok_products.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>

#include "blok_fixtures.h"

namespace {

// Checks the matrix-vector products and the quadratic forms of Blok chains and stars against plain
// dense algebra. BlokProductsRandom builds a record from random blocks; BlokProductsAgainstDense
// expands it to one dense matrix, works out H x and conj(x) H x with simple loops and compares the
// library routines with them. The remaining tests use small integer records whose results are
// exact. They also pin down what is left in the output arrays when a routine stops at a complex
// block or refuses blocks of the wrong shape.
const DenseC kBlokProdI(0.0, 1.0);

// Blocks of the sizes given, random entries; Hermitian diagonal blocks when hermitian is set.
template <class Rec>
Rec BlokProductsRandom(const std::vector<int>& sizes, bool star, bool complex, bool hermitian, unsigned seed) {
  // A fixed seed per call keeps a failing case repeatable.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto block = [&](int r, int c) {
    DenseGrid g(r, std::vector<DenseC>(c));
    // C++ does not fix the order in which the two draws are made, so real and imaginary part may
    // trade places between compilers. The tests compare with a dense matrix built from the same
    // record and do not depend on particular values.
    for (auto& row : g)
      for (auto& v : row) v = DenseC(u(gen), complex ? u(gen) : 0.0);
    return g;
  };
  std::vector<DenseGrid> a, b;
  for (int n : sizes) {
    DenseGrid g = block(n, n);
    // The upper triangle stays as drawn, the lower one becomes its conjugate mirror and the
    // diagonal loses its imaginary part. For i > j the source g[j][i] lies above the diagonal,
    // which this loop leaves alone, so the order of the rows does not matter.
    if (hermitian)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) g[i][j] = (i == j) ? DenseC(g[i][i].real(), 0.0) : std::conj(g[j][i]);
    a.push_back(g);
  }
  // In a chain, coupling k-1 has the rows of block k-1 and the columns of block k: sizes {2, 1, 3}
  // give 2x1 and 1x3. In a star every coupling starts at block 0, so {2, 3, 1} gives 2x3 and 2x1.
  for (size_t k = 1; k < sizes.size(); ++k) b.push_back(block(sizes[star ? 0 : k - 1], sizes[k]));
  return BlokFixtureRecord<Rec>(a, b, complex);
}

std::vector<DenseC> BlokProductsDenseApply(const DenseGrid& H, const std::vector<DenseC>& x) {
  std::vector<DenseC> y(H.size());
  for (size_t i = 0; i < H.size(); ++i)
    for (size_t j = 0; j < x.size(); ++j) y[i] += H[i][j] * x[j];
  return y;
}

// The flag star must agree with Rec: the flag picks the layout of the dense matrix, while the type
// picks the routines under test.
template <class Rec>
void BlokProductsAgainstDense(const Rec& M, bool star, bool complex) {
  const DenseGrid H = BlokFixtureDense(M, star);
  const size_t L = H.size();
  std::mt19937 gen(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The outputs start at -7 so that a routine which added to y instead of setting it would miss
  // the expected values. The imaginary input stays 0 for a real record.
  std::vector<double> xr(L), xi(L, 0.0), yr(L, -7.0), yi(L, -7.0);
  std::vector<DenseC> x(L);
  for (size_t i = 0; i < L; ++i) {
    xr[i] = u(gen);
    if (complex) xi[i] = u(gen);
    x[i] = DenseC(xr[i], xi[i]);
  }
  const std::vector<double> xr0 = xr, xi0 = xi;
  const std::vector<DenseC> want = BlokProductsDenseApply(H, x);
  DenseC form = 0.0;
  // The left vector is conjugated, so for a Hermitian H the form comes out real.
  for (size_t i = 0; i < L; ++i) form += std::conj(x[i]) * want[i];
  double re = 0.0, im = 0.0;
  // The branch has to be if constexpr: the chain routines do not take a star record or the
  // reverse, and a plain if would have to compile both calls.
  if constexpr (std::is_same_v<Rec, BlokTriDiagonalMatrixType>) {
    ASSERT_EQ(ComplexBlokTriDiagonalMatrixVector(M, xr.data(), xi.data(), yr.data(), yi.data()), 0);
    ASSERT_EQ(ComplexVectorBlokTriDiagonalMatrixVector(M, xr.data(), xi.data(), &re, &im), 0);
  } else {
    ASSERT_EQ(ComplexBlokAndersonMatrixVector(M, xr.data(), xi.data(), yr.data(), yi.data()), 0);
    ASSERT_EQ(ComplexVectorBlokAndersonMatrixVector(M, xr.data(), xi.data(), &re, &im), 0);
  }
  for (size_t i = 0; i < L; ++i) {
    EXPECT_NEAR(yr[i], want[i].real(), 1e-14) << i;
    EXPECT_NEAR(yi[i], want[i].imag(), 1e-14) << i;
  }
  // The form sums over the whole vector and so collects more rounding than a single entry of y;
  // its tolerance is ten times wider.
  EXPECT_NEAR(re, form.real(), 1e-13);
  EXPECT_NEAR(im, form.imag(), 1e-13);
  // The real routines return 1 on a complex block, so they are run for real records only.
  if (!complex) {
    std::vector<double> y(L, -7.0);
    double r = 0.0;
    if constexpr (std::is_same_v<Rec, BlokTriDiagonalMatrixType>) {
      ASSERT_EQ(RealBlokTriDiagonalMatrixVector(M, xr.data(), y.data()), 0);
      ASSERT_EQ(RealVectorBlokTriDiagonalMatrixVector(M, xr.data(), &r), 0);
    } else {
      ASSERT_EQ(RealBlokAndersonMatrixVector(M, xr.data(), y.data()), 0);
      ASSERT_EQ(RealVectorBlokAndersonMatrixVector(M, xr.data(), &r), 0);
    }
    for (size_t i = 0; i < L; ++i) EXPECT_NEAR(y[i], want[i].real(), 1e-14);
    EXPECT_NEAR(r, form.real(), 1e-13);
    for (size_t i = 0; i < L; ++i) EXPECT_EQ(yi[i], 0.0);  // real record, real input
  }
  // The inputs must come back bit for bit, hence exact comparison with the copies taken before the
  // calls.
  EXPECT_EQ(xr, xr0);
  EXPECT_EQ(xi, xi0);
}

}  // namespace

TEST(BlokProducts, SmallClosedForms) {
  // As dense matrices the chain is {{1, 3}, {3, 2}} and the star {{1, 4, 5}, {4, 2, 0}, {5, 0,
  // 3}}. With x all ones, y holds the row sums, 4 and 5 or 10, 6 and 8, and the form is their
  // total, 9 or 24.
  const BlokTriDiagonalMatrixType C = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  const BlokAndersonMatrixType S = BlokFixtureScalars<BlokAndersonMatrixType>({1, 2, 3}, {4, 5});
  const double x[3] = {1, 1, 1};
  double y[3] = {0, 0, 0}, r = 0.0;
  ASSERT_EQ(RealBlokTriDiagonalMatrixVector(C, x, y), 0);
  EXPECT_EQ(y[0], 4.0);
  EXPECT_EQ(y[1], 5.0);
  ASSERT_EQ(RealVectorBlokTriDiagonalMatrixVector(C, x, &r), 0);
  EXPECT_EQ(r, 9.0);
  ASSERT_EQ(RealBlokAndersonMatrixVector(S, x, y), 0);
  EXPECT_EQ(y[0], 10.0);
  EXPECT_EQ(y[1], 6.0);
  EXPECT_EQ(y[2], 8.0);
  ASSERT_EQ(RealVectorBlokAndersonMatrixVector(S, x, &r), 0);
  EXPECT_EQ(r, 24.0);
  // N = 0 writes nothing and gives the form 0.
  const BlokTriDiagonalMatrixType E;
  y[0] = -1.0;
  r = 5.0;
  // The 5.0 in r and im shows that the forms write a 0 for an empty record, while the product
  // leaves y as it was.
  double im = 5.0;
  EXPECT_EQ(RealBlokTriDiagonalMatrixVector(E, x, y), 0);
  EXPECT_EQ(y[0], -1.0);
  EXPECT_EQ(RealVectorBlokTriDiagonalMatrixVector(E, x, &r), 0);
  EXPECT_EQ(r, 0.0);
  r = 5.0;
  EXPECT_EQ(ComplexVectorBlokTriDiagonalMatrixVector(E, x, x, &r, &im), 0);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(im, 0.0);
}

TEST(BlokProducts, AgreeWithTheDenseMatrix) {
  // Rectangular, non-symmetric couplings; complex ones non-Hermitian.
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    BlokProductsAgainstDense(BlokProductsRandom<BlokTriDiagonalMatrixType>({2, 1, 3}, false, complex, false, 1u),
                             false, complex);
    BlokProductsAgainstDense(BlokProductsRandom<BlokAndersonMatrixType>({2, 3, 1}, true, complex, false, 2u), true,
                             complex);
    // A single block has no couplings, so this run tests the diagonal part alone.
    BlokProductsAgainstDense(BlokProductsRandom<BlokTriDiagonalMatrixType>({3}, false, complex, false, 3u), false,
                             complex);
  }
  // Hermitian diagonal blocks: the complex form is real.
  const BlokTriDiagonalMatrixType H = BlokProductsRandom<BlokTriDiagonalMatrixType>({2, 2, 1}, false, true, true, 4u);
  // Five entries for block sizes 2 + 2 + 1. The couplings are still arbitrary complex blocks; each
  // contributes a number plus its conjugate, so no imaginary part is left.
  const double xr[5] = {0.1, -0.2, 0.3, 0.4, -0.5}, xi[5] = {0.5, 0.25, -1.0, 0.0, 0.75};
  double re = 0.0, im = 1.0;
  ASSERT_EQ(ComplexVectorBlokTriDiagonalMatrixVector(H, xr, xi, &re, &im), 0);
  EXPECT_NEAR(im, 0.0, 1e-15);
}

TEST(BlokProducts, RealRoutinesOnComplexBlocks) {
  BlokTriDiagonalMatrixType C = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2, 3, 4}, {5, 6, 7});
  std::snprintf(C.name, sizeof C.name, "chain");
  // Only a[2] is turned complex, so the routines get through a[0] and a[1] before they stop.
  MakeRealMatrixComplex(&C.a[2]);
  std::snprintf(C.a[2].name, sizeof C.a[2].name, "a2");
  const double x[4] = {1, 1, 1, 1};
  double y[4] = {-1, -1, -1, -1};
  std::string out = DenseFixtureCapture([&] { EXPECT_EQ(RealBlokTriDiagonalMatrixVector(C, x, y), 1); });
  EXPECT_EQ(out,
            "tried to use the function RealMatrixVector on a complex Matrix\nName of the matrix a2\n"
            "Function RealMatrixVector nags in RealBlokTriDiagonalMatrixVector\n"
            "Called with matrix name chain\nfor blok M.a[2]\n");
  // The diagonal pass comes first: y[0] = 1*1 and y[1] = 2*1 are set, y[2] still has its -1. No
  // coupling has been added, or y[0] would be 1 + 5 = 6.
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 2.0);
  EXPECT_EQ(y[2], -1.0);
  double r = 0.0;
  // The sum stops at 1 + 2 = 3; the coupling b[0], which would add 2*5, is not in it.
  out = DenseFixtureCapture([&] { EXPECT_EQ(RealVectorBlokTriDiagonalMatrixVector(C, x, &r), 1); });
  EXPECT_EQ(out,
            "tried to use the function RealVectorMatrixVector on a complex Matrix\nName of the matrix a2\n"
            "Function RealVectorMatrixVector nags in RealVectorBlokTriDiagonalMatrixVector\n"
            "Called with matrix name chain\nfor blok M.a[2]\n");
  EXPECT_EQ(r, 3.0);  // the terms added so far

  BlokAndersonMatrixType S = BlokFixtureScalars<BlokAndersonMatrixType>({1, 2, 3}, {4, 5});
  std::snprintf(S.name, sizeof S.name, "star");
  MakeRealMatrixComplex(&S.b[1]);
  out = DenseFixtureCapture([&] { EXPECT_EQ(RealBlokAndersonMatrixVector(S, x, y), 1); });
  EXPECT_EQ(out,
            "tried to use the function RealMatrixVector on a complex Matrix\nName of the matrix Matrix\n"
            "Function RealMatrixVector nags in RealBlokAndersonMatrixVector\n"
            "Called with matrix name star\nfor blok M.b[2-1]\n");
  // The diagonal pass and the coupling b[0] are in.
  EXPECT_EQ(y[0], 5.0);
  // y[1] is 2 + 4*1 = 6, whereas y[2] has just its diagonal 3, because b[1] was refused before its
  // 5 could be added.
  EXPECT_EQ(y[1], 6.0);
  EXPECT_EQ(y[2], 3.0);
  out = DenseFixtureCapture([&] { EXPECT_EQ(RealVectorBlokAndersonMatrixVector(S, x, &r), 1); });
  // The star form reports RealMatrixVector as the failing inner call for a coupling, where the
  // chain form above named RealVectorMatrixVector for a diagonal block.
  EXPECT_NE(out.find("Function RealMatrixVector nags in RealVectorBlokAndersonMatrixVector\n"), std::string::npos);
}

TEST(BlokProducts, BlocksThatDoNotFitAreRefused) {
  // A coupling transposed against its blocks would be read outside them.
  BlokAndersonMatrixType S = BlokProductsRandom<BlokAndersonMatrixType>({2, 1}, true, false, false, 5u);
  std::snprintf(S.name, sizeof S.name, "star");
  // The coupling turns from 2x1 into 1x2 and no longer matches a first block of 2 and a second of
  // 1.
  MatrixTranspose(&S.b[0]);
  const double x[3] = {1, 2, 3};
  double y[3] = {-1, -1, -1};
  std::string out = DenseFixtureCapture([&] { EXPECT_EQ(RealBlokAndersonMatrixVector(S, x, y), 1); });
  EXPECT_EQ(out, "Error in RealBlokAndersonMatrixVector: the blocks of star do not fit together\n");
  // The shapes are checked before anything is written, so y keeps its -1.
  EXPECT_EQ(y[0], -1.0);
  // A released record holds no blocks.
  BlokTriDiagonalMatrixType C = BlokFixtureScalars<BlokTriDiagonalMatrixType>({1, 2}, {3});
  FreeBlokTriDiagonalMatrix(&C);
  double re = 0.0, im = 0.0;
  // The release clears the blocks but not N; with N = 0 the call would return 0, as for the empty
  // record above.
  out = DenseFixtureCapture([&] { EXPECT_EQ(ComplexVectorBlokTriDiagonalMatrixVector(C, x, x, &re, &im), 1); });
  EXPECT_NE(out.find("do not fit together"), std::string::npos);
}
