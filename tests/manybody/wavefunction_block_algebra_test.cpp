// Block sums, recombinations and scalar-product matrices against single-function products.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_block_algebra.h"
#include "wavefunction_test_util.h"

using namespace wftest;

namespace {

// A block of n members over the determinants first .. first + count - 1, with smooth
// coefficients that differ per member.
std::vector<WaveFunctionType> Block(unsigned n, bool complex, uint64_t first, uint64_t count, double seed) {
  std::vector<WaveFunctionType> b(n);
  // Member 0 is created first and unconditionally, so n must be at least 1. The others copy its
  // basis, because the block routines index every member by the same element number.
  b[0] = Make(20, complex);
  for (unsigned k = 1; k < n; ++k) EXPECT_EQ(WaveFunctionInitCopyBasis(&b[k], b[0]), 0);
  std::vector<double> re(n), im(n);
  for (uint64_t i = first; i < first + count; ++i) {
    for (unsigned k = 0; k < n; ++k) {
      // The member number k only shifts the phase, so members differ without being multiples of
      // each other. With seed 0, member 0 has sin(0) = 0 and cos(0) = 1 on every determinant, that
      // is the coefficient i; the recombination test below relies on simple values like this.
      re[k] = std::sin(seed * double(i) + k);
      im[k] = std::cos(0.3 * seed * double(i) - 2.0 * k);
    }
    if (complex) {
      // One call adds a determinant to all n members at once, which keeps their bases in step.
      // Determinants are added in ascending order, so number i ends up as element i - first + 1 of
      // each member.
      EXPECT_EQ(ComplexBlockWaveFunctionAddElement(b.data(), DetFromIndex(20, i).data(), re.data(), im.data(), n), 0);
    } else {
      EXPECT_EQ(RealBlockWaveFunctionAddElement(b.data(), DetFromIndex(20, i).data(), re.data(), n), 0);
    }
  }
  return b;
}

// Sets the shape and kind before InitCompactMatrix, which works from those fields. Both helpers
// check with EXPECT, since the ASSERT macros return without a value and so can't be used in a
// function that returns one.
CompactMatrixType Matrix(unsigned rows, unsigned cols, bool complex) {
  CompactMatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  M.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  return M;
}

}  // namespace

// The block product matrix equals the pairwise scalar products, on either iteration path.
TEST(WaveFunctionBlockAlgebra, DotProductMatchesPairwiseProducts) {
  for (bool complex : {false, true}) {
    auto a = Block(3, complex, 1, 30000, 0.7);      // larger: b is iterated, then transposed
    auto b = Block(2, complex, 20000, 15000, 1.3);  // overlap on 20000 .. 29999
    // Swapping the operands makes the smaller block the bra once and the ket once. In the complex
    // case this also shows up a conjugation applied to the wrong side, since the imaginary parts
    // change sign with the order.
    for (bool swap : {false, true}) {
      const auto& x = swap ? b : a;
      const auto& y = swap ? a : b;
      // Rows belong to the bra block x and columns to the ket block y, so the matrix is 3 by 2
      // first and 2 by 3 after the swap.
      CompactMatrixType M = Matrix(unsigned(x.size()), unsigned(y.size()), complex);
      ASSERT_EQ(BlockWaveFunctionDotProduct(x.data(), unsigned(x.size()), y.data(), unsigned(y.size()), &M), 0);
      for (unsigned k = 0; k < x.size(); ++k) {
        for (unsigned l = 0; l < y.size(); ++l) {
          double re, im;
          WaveFunctionDotProduct(x[k], y[l], &re, &im);
          const double mre = complex ? M.C(k, l).re : M.Re(k, l);
          const double mim = complex ? M.C(k, l).im : 0.0;
          // The tolerance is absolute because both results add about ten thousand terms of order
          // one, and the order of the additions may differ between the block product and the
          // single one.
          EXPECT_NEAR(mre, re, 1e-10) << complex << swap << k << l;
          EXPECT_NEAR(mim, im, 1e-10);
        }
      }
    }
    BlockWaveFunctionFree(a.data(), 3);
    BlockWaveFunctionFree(b.data(), 2);
  }
}

// The product matrix is the same bits at every thread count: summed over the threads' shares of
// the elements, a block chain's coefficients, and its spectra, differed in their last bits from one
// count to the next.
TEST(WaveFunctionBlockAlgebra, DotProductIsTheSameAtEveryThreadCount) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    auto a = Block(2, complex, 1, 60000, 0.7);
    auto b = Block(3, complex, 5000, 80000, 1.3);
    std::vector<std::vector<double>> results;
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 4}) {
      CompactMatrixType M = Matrix(2, 3, complex);
      omp_set_num_threads(threads);
      const int rc = BlockWaveFunctionDotProduct(a.data(), 2, b.data(), 3, &M);
      // The thread count is restored before the return code is asserted, because a failing ASSERT
      // leaves the test at once and would pass the changed count on to later tests.
      omp_set_num_threads(saved);
      ASSERT_EQ(rc, 0);
      results.push_back(M.data);
    }
    // Comparing the vectors with EXPECT_EQ is exact, with no tolerance for rounding. Entry 0 is
    // the single-thread result, and entry t was made with t + 1 threads.
    for (size_t t = 1; t < results.size(); ++t) EXPECT_EQ(results[t], results[0]) << t + 1 << " threads";
    BlockWaveFunctionFree(a.data(), 2);
    BlockWaveFunctionFree(b.data(), 3);
  }
}

TEST(WaveFunctionBlockAlgebra, KindConversionsOfTheProductMatrix) {
  auto a = Block(2, false, 1, 100, 0.5);
  // Real functions may fill a complex matrix: the imaginary parts are then zero. The opposite case
  // below, complex functions into a real matrix, succeeds with a warning and keeps the real parts,
  // while a complex bra with a real ket is refused with return code 1.
  CompactMatrixType C = Matrix(2, 2, true);
  ASSERT_EQ(BlockWaveFunctionDotProduct(a.data(), 2, a.data(), 2, &C), 0);
  EXPECT_EQ(C.C(0, 1).im, 0.0);
  EXPECT_NEAR(C.C(0, 1).re, RealWaveFunctionDotProductSameBasis(a[0], a[1]), 1e-12);
  auto z = Block(2, true, 1, 100, 0.5);
  CompactMatrixType R = Matrix(2, 2, false);
  testing::internal::CaptureStdout();
  ASSERT_EQ(BlockWaveFunctionDotProduct(z.data(), 2, z.data(), 2, &R), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with start position 0 can match only at the very beginning, so this checks that the
  // output starts with the warning and leaves the text after it open.
  EXPECT_EQ(out.rfind("Warning in BlockWaveFunctionDotProduct\n", 0), 0u);
  double re, im;
  ComplexWaveFunctionDotProductSameBasis(z[1], z[0], &re, &im);
  EXPECT_NEAR(R.Re(1, 0), re, 1e-12);
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockWaveFunctionDotProduct(z.data(), 2, a.data(), 2, &R), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dot product of complex times real Block function not implemented\n");
  BlockWaveFunctionFree(a.data(), 2);
  BlockWaveFunctionFree(z.data(), 2);
}

// The product of deflated blocks fills only its corner; with no member at all the matrix is zero.
TEST(WaveFunctionBlockAlgebra, ProductClearsTheRestOfTheMatrix) {
  auto a = Block(2, false, 1, 50, 0.5);
  CompactMatrixType M = Matrix(3, 3, false);
  // The entries are preset to 7 so that one the product fails to write is seen. The 2 by 1 product
  // covers (0,0) and (1,0); entries (0,1) and (2,2) lie outside it and must come back as zero.
  for (double& v : M.data) v = 7.0;
  ASSERT_EQ(RealBlockWaveFunctionDotProduct(a.data(), 2, a.data(), 1, &M), 0);
  EXPECT_NEAR(M.Re(1, 0), RealWaveFunctionDotProductSameBasis(a[1], a[0]), 1e-12);
  EXPECT_EQ(M.Re(0, 1), 0.0);
  EXPECT_EQ(M.Re(2, 2), 0.0);
  for (double& v : M.data) v = 7.0;
  ASSERT_EQ(BlockWaveFunctionDotProduct(a.data(), 0, a.data(), 2, &M), 0);
  for (double v : M.data) EXPECT_EQ(v, 0.0);
  CompactMatrixType small = Matrix(1, 1, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealBlockWaveFunctionDotProduct(a.data(), 2, a.data(), 2, &small), 1);  // too small: refused
  testing::internal::GetCapturedStdout();
  BlockWaveFunctionFree(a.data(), 2);
}

// The overlap matrix of one block equals the pairwise products; Hermitian up to rounding.
TEST(WaveFunctionBlockAlgebra, OverlapMatrixOfOneBlock) {
  auto z = Block(3, true, 1, 20000, 0.9);
  // M is passed without a shape, since the overlap routine sets up the matrix itself, including
  // its kind. For zero members it yields an empty matrix marked real, although z is complex.
  CompactMatrixType M;
  ASSERT_EQ(BlockWaveFunctionCalculatOverlapMatrixSerial(z.data(), 3, &M), 0);
  ASSERT_EQ(M.QComplex, 1);
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j) {
      double re, im;
      WaveFunctionDotProduct(z[i], z[j], &re, &im);
      EXPECT_NEAR(M.C(i, j).re, re, 1e-10);
      EXPECT_NEAR(M.C(i, j).im, im, 1e-10);
      // For i equal to j this compares an imaginary part with its own negative, so it also
      // requires the diagonal to be real within the tolerance.
      EXPECT_NEAR(M.C(i, j).im, -M.C(j, i).im, 1e-10);
    }
  }
  CompactMatrixType E;
  ASSERT_EQ(BlockWaveFunctionCalculatOverlapMatrixSerial(z.data(), 0, &E), 0);
  EXPECT_EQ(E.Ni, 0u);
  EXPECT_EQ(E.QComplex, 0);
  // The list form takes real parts only and is symmetric.
  CompactMatrixType S;
  CalculateOverlapMatrix(z, S);
  EXPECT_EQ(S.Re(0, 2), S.Re(2, 0));
  // The real norm applied to a complex function sums the squares of the real parts alone, which is
  // what the diagonal of S holds.
  const double norm1 = RealWaveFunctionCalculateNormSqr(z[1]);
  EXPECT_NEAR(S.Re(1, 1), norm1, 1e-13 * norm1);  // thread partials join in any order
  CompactMatrixType S0;
  CalculateOverlapMatrix({}, S0);
  EXPECT_EQ(S0.Ni, 0u);
  BlockWaveFunctionFree(z.data(), 3);
}

// Removing the components along an orthonormal block leaves a orthogonal to it.
TEST(WaveFunctionBlockAlgebra, SubtractingProjectionsOrthogonalises) {
  for (bool complex : {false, true}) {
    // b: two orthonormal functions on disjoint determinants.
    std::vector<WaveFunctionType> b(2);
    b[0] = Make(20, complex);
    ASSERT_EQ(WaveFunctionInitCopyBasis(&b[1], b[0]), 0);
    const double s = 1 / std::sqrt(2.0);
    // Each array holds the coefficients of both members on one determinant. Member 0 is therefore
    // (s, s, 0) and member 1 is (0, 0, 1) over determinants 1 to 3, each of norm 1.
    const double v0[] = {s, 0}, v1[] = {s, 0}, v2[] = {0, 1}, zero[] = {0, 0};
    const double* w0 = complex ? zero : nullptr;
    BlockWaveFunctionAddElement(b.data(), DetFromIndex(20, 1).data(), v0, w0, 2);
    BlockWaveFunctionAddElement(b.data(), DetFromIndex(20, 2).data(), v1, w0, 2);
    BlockWaveFunctionAddElement(b.data(), DetFromIndex(20, 3).data(), v2, w0, 2);
    auto a = Block(2, complex, 1, 10, 0.4);
    CompactMatrixType M = Matrix(2, 2, complex);
    // M(k, l) is the product with a[k] as the bra, so it is the conjugate of the component of a[k]
    // along b[l]. The subtraction has to conjugate it again; with the plain value the complex case
    // would not become orthogonal.
    ASSERT_EQ(BlockWaveFunctionDotProduct(a.data(), 2, b.data(), 2, &M), 0);
    if (complex) {
      ASSERT_EQ(ComplexBlockWaveFunctionSubtractMultipliedUnionBasis(a.data(), 2, b.data(), 2, M), 0);
    } else {
      ASSERT_EQ(RealBlockWaveFunctionSubtractMultipliedUnionBasis(a.data(), 2, b.data(), 2, M), 0);
    }
    ASSERT_EQ(BlockWaveFunctionDotProduct(a.data(), 2, b.data(), 2, &M), 0);
    for (double v : M.data) EXPECT_NEAR(v, 0.0, 1e-15);
    BlockWaveFunctionFree(a.data(), 2);
    BlockWaveFunctionFree(b.data(), 2);
  }
}

TEST(WaveFunctionBlockAlgebra, UnionAdditionsGrowTheBasis) {
  auto a = Block(2, false, 1, 3, 0.2);
  auto b = Block(2, false, 3, 3, 0.6);  // determinants 3, 4, 5
  // Element 3 of a is determinant 3, the one determinant both blocks hold. Its value is saved here
  // because the addition overwrites it.
  const double a3 = WaveFunctionRe(a[1], 3);
  ASSERT_EQ(RealBlockWaveFunctionAddUnionBasis(a.data(), b.data(), 2), 0);
  EXPECT_EQ(a[1].N, 5u);
  // The source is visited from its last element down: determinant 5 is appended as element 4,
  // determinant 4 as element 5, and determinant 3 is already present. That gives N = 5.
  EXPECT_EQ(WaveFunctionIndexDet(&a[0], DetFromIndex(20, 5).data()), 4u);  // reverse of b's order
  EXPECT_EQ(WaveFunctionIndexDet(&a[0], DetFromIndex(20, 4).data()), 5u);
  EXPECT_NEAR(Re(a[1], DetFromIndex(20, 3)), a3 + Re(b[1], DetFromIndex(20, 3)), 1e-15);
  // All-zero coefficients: nothing changes but the basis.
  auto c = Block(1, false, 100, 4, 0.1);
  // Rows stand for the members of the target a and columns for those of the source c. The four
  // determinants of c are new to a, so N grows from 5 to 9 in both members even though nothing is
  // added to the coefficients.
  CompactMatrixType Z = Matrix(2, 1, false);
  const double before = WaveFunctionRe(a[0], 2);
  ASSERT_EQ(RealBlockWaveFunctionAddMultipliedUnionBasis(a.data(), 2, c.data(), 1, Z), 0);
  EXPECT_EQ(a[0].N, 9u);
  EXPECT_EQ(a[1].N, 9u);
  EXPECT_EQ(WaveFunctionRe(a[0], 2), before);
  EXPECT_EQ(Re(a[1], DetFromIndex(20, 101)), 0.0);
  BlockWaveFunctionFree(a.data(), 2);
  BlockWaveFunctionFree(b.data(), 2);
  BlockWaveFunctionFree(c.data(), 1);
}

TEST(WaveFunctionBlockAlgebra, ComplexRecombinationUsesConjugatedCoefficients) {
  auto a = Block(1, true, 1, 1, 0.0);
  auto b = Block(1, true, 1, 1, 0.0);
  const double a0r = WaveFunctionRe(a[0], 1), a0i = WaveFunctionIm(a[0], 1);
  const double br = WaveFunctionRe(b[0], 1), bi = WaveFunctionIm(b[0], 1);
  CompactMatrixType M = Matrix(1, 1, true);
  M.C(0, 0) = {0.0, 1.0};  // conj(i) b = -i b
  ASSERT_EQ(ComplexBlockWaveFunctionAddMultipliedUnionBasis(a.data(), 1, b.data(), 1, M), 0);
  // Both functions start as i on one determinant. Multiplying b by conj(i) gives -i * i = 1, so a
  // becomes 1 + i; without the conjugation it would be -1 + i.
  EXPECT_NEAR(WaveFunctionRe(a[0], 1), a0r + bi, 1e-15);
  EXPECT_NEAR(WaveFunctionIm(a[0], 1), a0i - br, 1e-15);
  BlockWaveFunctionFree(a.data(), 1);
  BlockWaveFunctionFree(b.data(), 1);
}

TEST(WaveFunctionBlockAlgebra, FailedUnionAdditionTakesContributionsBack) {
  auto a = Block(2, false, 1, 16380, 0.3);
  // b's highest elements (visited first) are 11 determinants a holds, then 9 new ones: the fourth
  // new one needs a page that cannot be had.
  auto b = Block(2, false, 16381, 9, 0.8);
  for (uint64_t i = 16370; i <= 16380; ++i) {
    const double v[] = {1.5, -2.5};
    ASSERT_EQ(RealBlockWaveFunctionAddElement(b.data(), DetFromIndex(20, i).data(), v, 2), 0);
  }
  std::vector<double> before;
  for (uint64_t i = 16370; i <= 16380; ++i) before.push_back(Re(a[1], DetFromIndex(20, i)));
  // The guard comes after both blocks are filled, because building them needs allocations that
  // must succeed.
  AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealBlockWaveFunctionAddUnionBasis(a.data(), b.data(), 2), 1);
  testing::internal::GetCapturedStdout();
  // The comparison is not exact because -2.5 is added and then removed again. The intermediate
  // sums have a magnitude of at most 3.5, where neighbouring doubles are about 4.4e-16 apart, so
  // the rounding stays within 1e-15.
  for (uint64_t i = 16370; i <= 16380; ++i) EXPECT_NEAR(Re(a[1], DetFromIndex(20, i)), before[i - 16370], 1e-15);
  // The three determinants appended before the failure, 16389 down to 16387, stay in the basis:
  // 16380 + 3 = 16383. Both members must report the same count, or their element numbers would no
  // longer agree.
  EXPECT_EQ(a[0].N, 16383u);
  EXPECT_EQ(a[1].N, 16383u);
  BlockWaveFunctionFree(a.data(), 2);
  BlockWaveFunctionFree(b.data(), 2);
}
