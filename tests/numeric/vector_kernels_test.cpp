// Vector kernels: grid lengths, the corrected trapezoid rule, compensated dot products.
#include "numeric/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(VectorKernels, GridKernelsTouchNPlusOneValues) {
  // N is the last index, not the count: N = 0 still adds one value, 1 + 2 = 3.
  double v[] = {1}, w[] = {2};
  VectorAdd(v, w, 0);
  EXPECT_EQ(v[0], 3);
  // The 99 behind index N = 2 guards against a write one place too far.
  double a[] = {0, 0, 0, 99}, b[] = {1, 2, 3, 99};
  VectorAddReverse(a, b, 2);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(a[3], 99);
  VectorSubtractReverse(a, b, 2);
  EXPECT_EQ(a[0], 0);
  VectorAddMultiplied(a, b, 2, 2.0);
  // a is zero after the subtraction, so a[2] becomes 0 + 2 * 3 = 6 and then 3.
  VectorMultiply(a, 2, 0.5);
  EXPECT_EQ(a[2], 3);
  double n[] = {3, 4};
  EXPECT_EQ(VectorCalculateNorm(n, 1), 5);
}

TEST(VectorKernels, CorrectedTrapezoidRule) {
  // (0, 1, 4) at step 1: 2 from the ends, 1 + 1/12 from the middle value.
  double v[] = {0, 1, 4};
  EXPECT_NEAR(VectorCalculateIntegral(v, 1.0, 2), 37.0 / 12.0, 1e-15);
  double t[] = {1, 3};
  EXPECT_EQ(VectorCalculateIntegral(t, 0.5, 1), 1.0);
  // With N = 0 both ends are the same point: 0.5 * (1 + 1) / 2 = 0.5.
  EXPECT_EQ(VectorCalculateIntegral(t, 0.5, 0), 0.5);
}

TEST(VectorKernels, CompensatedDotRecoversLowOrderParts) {
  // Half the spacing of doubles just above 1. Each single addition to 1 rounds back to 1, but the
  // two together make 2^-52, the next double, which the compensated sum must recover.
  const double tiny = std::ldexp(1.0, -53);
  double x[] = {1, tiny, tiny}, y[] = {1, 1, 1};
  double plain = 0, compensated = 0;
  RealVectorDotVector(x, y, 3, &plain);
  RealVectorDotVectorMahan(x, y, 3, &compensated);
  EXPECT_EQ(compensated, 1.0000000000000002);
  EXPECT_EQ(compensated, std::nextafter(1.0, 2.0));
  double naive = 0;
  for (int i = 0; i < 3; i++) naive += x[i] * y[i];
  EXPECT_EQ(naive, 1.0);
  double z = 5;
  // Here the length is a true count: zero terms overwrite the old 5 with 0.
  RealVectorDotVector(x, y, 0, &z);
  EXPECT_EQ(z, 0);
}

TEST(VectorKernels, SplitComplexArrays) {
  double re[] = {1, 0}, im[] = {1, 2};
  double outRe, outIm;
  // The first factor is conjugated: |1 + i|^2 + |2i|^2 = 2 + 4 = 6. Without conjugation the sum
  // would be -4 + 2i.
  ComplexVectorDotVector(re, im, re, im, 2, &outRe, &outIm);
  EXPECT_EQ(outRe, 6);
  EXPECT_EQ(outIm, 0);
  ComplexVectorMultiply(re, im, 2, 0, 1);  // times i
  EXPECT_EQ(re[0], -1);
  EXPECT_EQ(im[0], 1);
  EXPECT_EQ(re[1], -2);
  double r2[] = {1, 1}, i2[] = {0, 0};
  ComplexVectorAdd(re, im, r2, i2, 2, 0, 2);  // + 2i
  EXPECT_EQ(im[0], 3);
  double cr[2], ci[2];
  ComplexVectorCopy(cr, ci, re, im, 2);
  EXPECT_EQ(cr[1], -2);
  // Adds 3 * r2, so -2 + 3 = 1.
  RealVectorAdd(cr, r2, 2, 3);
  EXPECT_EQ(cr[1], 1);
  RealVectorMultiply(cr, 2, -1);
  EXPECT_EQ(cr[1], -1);
}

TEST(VectorKernels, StandardArrays) {
  std::vector<Complex16> a{{1, 1}, {2, 2}, {3, 3}}, b{{1, 0}, {1, 0}, {1, 0}, {1, 0}};
  testing::internal::CaptureStdout();
  // A length mismatch prints a message and leaves a as it was; dropping one element of b below
  // makes the lengths agree.
  AddVectors(a, b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error adding Vectors: different lengths: 3 != 4\n");
  EXPECT_EQ(a[0].re, 1);
  b.pop_back();
  AddVectors(a, b);
  EXPECT_EQ(a[2].re, 4);
  std::vector<double> d{1, 2};
  VectorMul(d, 3.0);
  EXPECT_EQ(d[1], 6);
}
