// Compact matrix record: initialisation, kind switches, shape changes, arithmetic and queries.
#include "numeric/compact_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The values are stored row by row, so element (i, j) sits at index i * Nj + j. Ni, Nj and
// QComplex must be set before InitCompactMatrix, which sizes data from them. The list may be
// shorter than Ni * Nj, which leaves zeros at the end, but not longer, since the writes are not
// bounds-checked.
CompactMatrixType Real(uint32_t Ni, uint32_t Nj, std::initializer_list<double> values) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = 0;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  size_t k = 0;
  for (double v : values) M.data[k++] = v;
  return M;
}

// QComplex is set before the initialisation so that data gets two doubles per element;
// ComplexData() then fills that same buffer as re, im pairs.
CompactMatrixType Cplx(uint32_t Ni, uint32_t Nj, std::initializer_list<Complex16> values) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  size_t k = 0;
  for (Complex16 v : values) M.ComplexData()[k++] = v;
  return M;
}

}  // namespace

TEST(CompactMatrix, InitialisationAndIdentity) {
  CompactMatrixType M;
  M.Ni = 2;
  M.Nj = 3;
  M.QComplex = 1;
  // These four start at values other than the defaults, so the checks below show that the
  // initialisation overwrites them.
  M.a0 = 5;
  M.b0 = 7;
  M.mu = 9;
  M.QUserdata = 1;
  ASSERT_EQ(InitCompactMatrix(&M), 0);
  EXPECT_STREQ(M.name, "Matrix");
  // 2 * 3 elements of two doubles each.
  EXPECT_EQ(M.data.size(), 12u);
  EXPECT_EQ(M.a0, 0.0);
  EXPECT_EQ(M.b0, 1.0);
  EXPECT_EQ(M.mu, 0.0);
  EXPECT_EQ(M.QUserdata, 0);
  for (double v : M.data) EXPECT_EQ(v, 0.0);

  CompactMatrixType I = CompactidentityMatrix(2, 3);
  EXPECT_STREQ(I.name, "I_Matrix");
  // Row by row, a 2 by 3 identity has its ones at index 0 and at 1 * 3 + 1 = 4.
  const double expected[] = {1, 0, 0, 0, 1, 0};
  for (int k = 0; k < 6; k++) EXPECT_EQ(I.data[k], expected[k]);

  // Zero rows are a valid shape: the initialisation succeeds and the result counts as null.
  CompactMatrixType Z;
  Z.Ni = 0;
  Z.Nj = 4;
  EXPECT_EQ(InitCompactMatrix(&Z), 0);
  EXPECT_TRUE(isNullMatrix(Z));
  CompactMatrixType N = CompactnullMatrix();
  // The null matrix is 1 by 0, so code that looks only at Ni would take it for a matrix with a
  // row.
  EXPECT_EQ(N.Ni, 1u);
  EXPECT_EQ(N.Nj, 0u);
  EXPECT_TRUE(isNullMatrix(N));
}

TEST(CompactMatrix, HugeElementCountIsRefusedNotWrapped) {
  // 2^32 - 1 squared wraps to a small number in 32 bits; it must be refused.
  CompactMatrixType M;
  M.Ni = 0xffffffffu;
  M.Nj = 0xffffffffu;
  M.QComplex = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitCompactMatrix(&M), 1);
  // The message names the complex branch, which is chosen by QComplex.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Malloc failed in InitCompactMatrix for complex allocation\n");
  EXPECT_TRUE(M.data.empty());
  // The dimensions survive the failure, and the count is formed in size_t: (2^32 - 1)^2 = 2^64 -
  // 2^33 + 1 still fits in 64 bits, while the byte size at 16 bytes per element does not.
  EXPECT_EQ(M.ElementCount(), static_cast<size_t>(0xffffffffu) * 0xffffffffu);
}

TEST(CompactMatrix, CopyResetsRepresentationScalarsAndOwnership) {
  CompactMatrixType A = Real(2, 2, {1, 2, 3, 4});
  SetCompactMatrixName(&A, "H");
  // Set away from 0, 1, 0 and 0, so that a plain copy of the whole record would fail the checks on
  // B. Name and elements must carry over all the same.
  A.a0 = 1;
  A.b0 = 2;
  A.mu = 3;
  A.QUserdata = 1;
  CompactMatrixType B;
  ASSERT_EQ(CompactMatrixCopy(A, &B), 0);
  EXPECT_STREQ(B.name, "H");
  EXPECT_EQ(B.data, A.data);
  EXPECT_EQ(B.a0, 0.0);
  EXPECT_EQ(B.b0, 1.0);
  EXPECT_EQ(B.mu, 0.0);
  EXPECT_EQ(B.QUserdata, 0);
  // A script-owned record is left alone by the free function.
  FreeCompactMatrix(&A);
  EXPECT_EQ(A.data.size(), 4u);
  // The flag alone decides: once it is cleared, the same call empties data.
  A.QUserdata = 0;
  FreeCompactMatrix(&A);
  EXPECT_TRUE(A.data.empty());
}

TEST(CompactMatrix, AdditionPromotesToComplex) {
  CompactMatrixType A = Real(1, 2, {1, 2});
  CompactMatrixType B = Cplx(1, 2, {{10, 1}, {20, 2}});
  // The sum is written into A, which has to change from real to complex storage first: 1 + (10 +
  // i) = 11 + i.
  ASSERT_EQ(CompactMatrixAdd(&A, &B), 0);
  EXPECT_EQ(A.QComplex, 1);
  EXPECT_EQ(A.C(0, 0).re, 11);
  EXPECT_EQ(A.C(0, 0).im, 1);
  EXPECT_EQ(A.C(0, 1).re, 22);
  EXPECT_EQ(A.C(0, 1).im, 2);

  CompactMatrixType R = Real(1, 2, {5, 5});
  // A real right-hand side touches only the real parts: 22 + 2i - 5 = 17 + 2i, and A stays
  // complex.
  ASSERT_EQ(CompactMatrixSub(&A, &R), 0);
  EXPECT_EQ(A.C(0, 1).re, 17);
  EXPECT_EQ(A.C(0, 1).im, 2);

  // W has as many elements as A, two, but is 2 by 1 instead of 1 by 2, so comparing element counts
  // would not be enough.
  CompactMatrixType W = Real(2, 1, {0, 0});
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixAdd(&A, &W), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in CompactMatrixAdd can not add matrices with different dimensions\n");
  // The refused addition leaves A as the subtraction made it: 11 - 5 = 6.
  EXPECT_EQ(A.C(0, 0).re, 6);
}

TEST(CompactMatrix, ScaleConjugateAndChop) {
  CompactMatrixType M = Real(1, 2, {1, 2});
  // A complex factor with a zero imaginary part keeps the matrix real: 2 * 2 = 4.
  CompactMatrixScaleComplex(&M, {2, 0});
  EXPECT_EQ(M.QComplex, 0);
  EXPECT_EQ(M.data[1], 4);
  // Multiplying by i forces the change to complex; the first element, 2 by now, becomes 0 + 2i.
  CompactMatrixScaleComplex(&M, {0, 1});
  ASSERT_EQ(M.QComplex, 1);
  EXPECT_EQ(M.C(0, 0).re, 0);
  EXPECT_EQ(M.C(0, 0).im, 2);

  // Conjugation flips the sign bit; twice restores bit for bit.
  CompactMatrixType Z = Cplx(1, 1, {{1, 0}});
  CompactMatrixConjugate(&Z);
  // The sign bit is read directly because -0.0 == 0.0 holds, so an equality check could not see
  // the flip.
  EXPECT_TRUE(std::signbit(Z.C(0, 0).im));
  CompactMatrixConjugate(&Z);
  EXPECT_FALSE(std::signbit(Z.C(0, 0).im));

  CompactMatrixType C = Cplx(1, 2, {{1, 1e-12}, {1e-10, -1e-13}});
  // With a bound of zero even imaginary parts of 1e-12 and -1e-13 count, so the matrix stays
  // complex.
  CompactMatrixChop(&C, 0.0);
  EXPECT_EQ(C.QComplex, 1);
  CompactMatrixChop(&C, 1e-10);  // an element equal to the bound survives
  // Both imaginary parts lie below 1e-10 and are dropped, which turns the matrix real. The storage
  // is packed again, so data[1] is now the second element and no longer the imaginary part of the
  // first.
  EXPECT_EQ(C.QComplex, 0);
  EXPECT_EQ(C.data[0], 1);
  EXPECT_EQ(C.data[1], 1e-10);
  // Here the bound is inclusive, unlike in CompactMatrixChop: an element equal to it counts as
  // zero.
  EXPECT_TRUE(isZeroMatrix(Real(1, 1, {1e-10}), 1e-10));

  // With no elements there is no imaginary part to keep, so an empty complex matrix becomes real
  // and the call still succeeds.
  CompactMatrixType E;
  E.Ni = 0;
  E.Nj = 3;
  E.QComplex = 1;
  InitCompactMatrix(&E);
  EXPECT_EQ(CompactMatrixChop(&E, 1e-10), 0);
  EXPECT_EQ(E.QComplex, 0);
}

TEST(CompactMatrix, TransposeRemoveRowResize) {
  CompactMatrixType M = Cplx(2, 3, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  ASSERT_EQ(CompactMatrixConjugateTranspose(&M), 0);
  ASSERT_EQ(M.Ni, 3u);
  ASSERT_EQ(M.Nj, 2u);
  // Element (0, 1) comes from the old (1, 0), so 4 + 4i turns into 4 - 4i.
  EXPECT_EQ(M.C(0, 1).re, 4);
  EXPECT_EQ(M.C(0, 1).im, -4);
  EXPECT_EQ(M.C(2, 0).re, 3);

  CompactMatrixType S = Real(2, 2, {1, 2, 3, 4});
  CompactMatrixTranspose(&S);
  EXPECT_EQ(S.data[1], 3);
  EXPECT_EQ(S.data[2], 2);

  CompactMatrixType R = Real(3, 2, {1, 2, 3, 4, 5, 6});
  // Dropping the middle row moves the last one up; comparing whole vectors also checks that data
  // has shrunk to four values.
  ASSERT_EQ(CompactMatrixRemoveRow(&R, 1), 0);
  EXPECT_EQ(R.Ni, 2u);
  EXPECT_EQ(R.data, (std::vector<double>{1, 2, 5, 6}));
  testing::internal::CaptureStdout();
  // Two rows remain, so index 2 is the first one out of range.
  EXPECT_EQ(CompactMatrixRemoveRow(&R, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in CompactMatrixRemoveRow, tried to remove row 2, but there are only 2 rows (counting starts at "
            "zero)\n");

  CompactMatrixType Q = Real(2, 3, {1, 2, 3, 4, 5, 6});
  // Resizing keeps the values in storage order, not at their row and column: element (1, 0) was 4
  // and is 3 afterwards.
  ASSERT_EQ(ResizeCompactMatrix(&Q, 3, 2), 0);
  EXPECT_EQ(Q.data, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(CompactMatrix, HermitianTraceAndZeroQueries) {
  // A matrix that is not square fails on its shape, even with a tolerance as loose as 1.0.
  EXPECT_FALSE(QCompactMatrixHermitian(Real(1, 2, {1, 1}), 1.0));
  EXPECT_TRUE(QCompactMatrixHermitian(Real(2, 2, {1, 2, 2, 3}), 0.0));
  EXPECT_TRUE(QCompactMatrixHermitian(Cplx(2, 2, {{1, 0}, {2, 1}, {2, -1}, {3, 0}}), 0.0));
  // The tolerance is relative: the only element is 1e-300 i, so 0.1 times the matrix's own size is
  // still smaller than that imaginary part.
  EXPECT_FALSE(QCompactMatrixHermitian(Cplx(1, 1, {{0, 1e-300}}), 0.1));
  // Both off-diagonal elements are 2 + i. The matrix is symmetric but not Hermitian, which needs 2
  // - i in one of them.
  EXPECT_FALSE(QCompactMatrixHermitian(Cplx(2, 2, {{1, 0}, {2, 1}, {2, 1}, {3, 0}}), 1e-3));

  CompactMatrixType A = Real(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(RealMatrixTrace(&A), 5);
  CompactMatrixType C = Cplx(2, 2, {{1, 1}, {0, 0}, {0, 0}, {2, 3}});
  Complex16 t = ComplexMatrixTrace(&C);
  EXPECT_EQ(t.re, 3);
  EXPECT_EQ(t.im, 4);

  CompactMatrixType Z = Real(2, 2, {0, 1, 0, 0});
  EXPECT_TRUE(isColZero(Z, 0));
  EXPECT_FALSE(isColZero(Z, 1));
  EXPECT_FALSE(isRowZero(Z, 0));
  EXPECT_TRUE(isRowZero(Z, 1));
  // The bound is inclusive, so the 1 in row 0 passes as zero; without the argument the same row
  // fails above.
  EXPECT_TRUE(isRowZero(Z, 0, 1.0));
}

// Rounding leaves errors of order eps times the matrix's norm in every element (a BLAS kernel may
// give the diagonal of U A U^H imaginary parts of 1e-17): such a matrix is Hermitian, a difference
// well above rounding is not, at every scale.
TEST(CompactMatrix, HermitianTestIsRelativeToTheMatrixScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    CompactMatrixType M;
    double tol;
    bool hermitian;
  };
  // The tolerances are small multiples of the double epsilon, about 2.2e-16. At 1e200 an imaginary
  // part of 1e184 is 1e-16 of its element and passes under 4.4e-16, while 1e190 is 1e-10 of it and
  // fails. The cases at 1e-200 mirror this. A norm formed from plain squares would overflow to
  // infinity at the first scale and underflow to zero at the second.
  Case cases[] = {
      {"rounded diagonal imaginary parts", Cplx(2, 2, {{1, 1e-17}, {0.5, -0.2}, {0.5, 0.2}, {2, -3e-17}}), 4.4e-16,
       true},
      {"rounded small off-diagonal pair", Real(2, 2, {1, 1e-17, -1e-17, 1}), 2.2e-16, true},
      {"rounded imaginary part of a real pair", Cplx(2, 2, {{1, 0}, {0.3, 2e-17}, {0.3, 1e-17}, {1, 0}}), 2.2e-16,
       true},
      {"difference far above rounding", Cplx(2, 2, {{1, 1e-10}, {0.5, 0}, {0.5, 0}, {1, 0}}), 2.2e-15, false},
      {"small pair far from Hermitian", Real(2, 2, {1, 1e-10, 0, 1}), 2.2e-15, false},
      {"rounding at 1e200", Cplx(2, 2, {{1e200, 1e184}, {3e199, 0}, {3e199, 0}, {1e200, 0}}), 4.4e-16, true},
      {"non-Hermitian at 1e200", Cplx(2, 2, {{1e200, 1e190}, {3e199, 0}, {3e199, 0}, {1e200, 0}}), 4.4e-16, false},
      {"rounding at 1e-200", Cplx(2, 2, {{1e-200, 1e-217}, {0, 0}, {0, 0}, {1e-200, 0}}), 4.4e-16, true},
      {"non-Hermitian at 1e-200", Cplx(2, 2, {{1e-200, 1e-205}, {0, 0}, {0, 0}, {1e-200, 0}}), 4.4e-16, false},
      // A NaN pair passes on its own and does not hide a fault elsewhere.
      {"NaN pair", Real(2, 2, {1, nan, 0.5, 1}), 2.2e-16, true},
      {"NaN beside a non-Hermitian pair", Real(3, 3, {1, nan, 0, 0.5, 1, 1, 0, 0, 1}), 2.2e-16, false},
      // Near the top of the range the norm and the pairs' sums overflow; an infinite bound must not
      // pass every pair.
      {"rotation at 1.7e308", Real(2, 2, {1e308, 1.7e308, -1.7e308, 1e308}), 2.2e-15, false},
      {"unequal pair whose sum overflows", Real(2, 2, {0, 1.5e308, 1e308, 0}), 2.2e-15, false},
      {"complex symmetric pair at 1.5e308", Cplx(2, 2, {{0, 0}, {0, 1.5e308}, {0, 1.5e308}, {0, 0}}), 2.2e-15, false},
      {"Hermitian at 1.7e308", Real(3, 3, {1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308,
                                           1.7e308}), 0.0, true},
      {"rounded pair at 1.5e308", Cplx(2, 2, {{1e308, 0}, {1.5e308, 1.5e308}, {std::nextafter(1.5e308, 0.0), -1.5e308},
                                              {1e308, 0}}), 2.2e-16, true},
  };
  // The label in what is printed on failure, since the line number is the same for each case.
  for (Case& c : cases) EXPECT_EQ(QCompactMatrixHermitian(c.M, c.tol), c.hermitian) << c.what;
}
