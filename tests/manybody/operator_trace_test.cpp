// Trace averages and the one-particle coefficient array of the length-2 terms.
#include <gtest/gtest.h>

#include <string>

#include "numeric/compact_matrix.h"
#include "operator_test_support.h"

using namespace optest;

// Operators are built from ladder strings in Op fixtures, and the values read back from their
// length-2 terms are compared with hand-worked numbers, first as averages over a list of modes and
// then as dense matrices. Codes are listed in the order they act, so {An(j), Cr(i)} is a+_i a_j
// and belongs in row i, column j. The matrices span the fermion modes alone, whatever number of
// boson modes the operator has.
TEST(OperatorTrace, AveragesOfNumberOperatorCoefficients) {
  // Built with maximum length 1, so there is no length-2 block to read and the average must come
  // out as zero.
  Op none(5, 0, 1);
  unsigned short three[1] = {3};
  EXPECT_EQ(OperatorTraceAverage(none.O, three, 1).re, 0.0);
  Op op(5, 0, 2);
  Add(op.ptr(), {An(3), Cr(3)}, 2.0);  // 2 n_3
  Add(op.ptr(), {An(1), Cr(2)}, 7.0);  // not diagonal: ignored
  struct Case {
    std::vector<unsigned short> modes;
    double average;
  };
  // The sum over the listed modes is divided by the list's length, repeats included: {3, 3} gives
  // (2 + 2) / 2 = 2 and {3, 4} gives (2 + 0) / 2 = 1.
  for (Case c : {Case{{3}, 2.0}, Case{{3, 3}, 2.0}, Case{{3, 4}, 1.0}}) {
    EXPECT_EQ(OperatorTraceAverage(op.O, c.modes.data(), int(c.modes.size())).re, c.average);
    EXPECT_EQ(RealOperatorTraceAverage(op.O, c.modes.data(), int(c.modes.size())), c.average);
  }
  // a_3 a_3^+ = 1 - n_3 counts with the opposite sign.
  Op hole(5, 0, 2);
  // The constant of 2 - 2 n_3 does not enter, so the average is -2 and not 0.
  Add(hole.ptr(), {Cr(3), An(3)}, 2.0);
  EXPECT_EQ(OperatorTraceAverage(hole.O, three, 1).re, -2.0);
  Op z(5, 0, 2);
  Add(z.ptr(), {An(3), Cr(3)}, 1.0, 4.0);
  const Complex16 t = OperatorTraceAverage(z.O, three, 1);
  EXPECT_EQ(t.re, 1.0);
  EXPECT_EQ(t.im, 4.0);
}

TEST(OperatorTrace, OneParticleArraySkipsTermsOutsideTheMatrix) {
  Op op(4, 2, 2);
  Add(op.ptr(), {An(0), Cr(2)}, 0.5);  // M[2][0]
  // Same string again: the two prefactors add up to the 0.75 expected at M[2][0].
  Add(op.ptr(), {An(0), Cr(2)}, 0.25);
  Add(op.ptr(), {Cr(1), An(3)}, 9.0);  // creation acts first: not a matrix element
  Add(op.ptr(), {An(4), Cr(5)}, 9.0);  // boson modes: outside the matrix
  Add(op.ptr(), {An(1), Cr(4)}, 9.0);
  Add(op.ptr(), {An(1), An(2)}, 9.0);
  std::vector<Complex16> M;
  int complex = -1;
  unsigned skipped = 0;
  ASSERT_EQ(OperatorLength2ToOneElectronArray(op.ptr(), &M, &complex, &skipped), 0);
  ASSERT_EQ(M.size(), 16u);
  EXPECT_EQ(complex, 0);
  // The four strings with prefactor 9 are counted one by one, including the one with two
  // annihilators.
  EXPECT_EQ(skipped, 4u);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(M[i * 4 + j].re, i == 2 && j == 0 ? 0.75 : 0.0);
  // Even without a length-2 block the array has the full 4 x 4 size.
  Op constant(4, 0, 0);
  ASSERT_EQ(OperatorLength2ToOneElectronArray(constant.ptr(), &M, &complex, &skipped), 0);
  EXPECT_EQ(M.size(), 16u);
}

TEST(OperatorTrace, ReservedMatrixEntryReportsAndReturns) {
  Op op(4, 0, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorToOneElectronMatrix(op.ptr(), nullptr), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match at the start alone, so the message must open the
  // output.
  EXPECT_EQ(out.rfind("Error in OperatorToOneElectronMatrix", 0), 0u);
}

TEST(OperatorTrace, OneElectronCompactMatrix) {
  Op op(4, 1, 2);
  Add(op.ptr(), {An(0), Cr(2)}, 0.5);
  Add(op.ptr(), {Cr(0), An(2)}, 9.0);  // left out
  Add(op.ptr(), {An(4), Cr(1)}, 9.0);  // boson: left out
  CompactMatrixType M;
  ASSERT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(op.ptr(), &M), 0);
  ASSERT_EQ(M.Ni, 4u);
  ASSERT_EQ(M.Nj, 4u);
  EXPECT_EQ(M.QComplex, 0);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(M.RealData()[i * 4 + j], i == 2 && j == 0 ? 0.5 : 0.0);
  Op z(3, 0, 2);
  // a+_0 a_1 lands at row 0, column 1, with its imaginary part neither conjugated nor transposed.
  Add(z.ptr(), {An(1), Cr(0)}, 1.0, -2.0);
  CompactMatrixType C;
  ASSERT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(z.ptr(), &C), 0);
  EXPECT_EQ(C.QComplex, 1);
  EXPECT_EQ(C.ComplexData()[0 * 3 + 1].im, -2.0);
  // A missing length-2 block yields a real 3 x 3 matrix of zeros, not an error.
  Op none(3, 0, 1);
  CompactMatrixType Z;
  ASSERT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(none.ptr(), &Z), 0);
  EXPECT_EQ(Z.Ni, 3u);
  for (unsigned e = 0; e < 9; ++e) EXPECT_EQ(Z.RealData()[e], 0.0);
}
