// Slater-integral records (allowed orders, builders, pair densities), kernels, the kernel
// quadratic form, the trapezoid double integrals and the small vector helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "atomic/radial/slater_integral_records.h"
#include "atomic/radial/slater_kernels.h"

namespace {

// Tests the layers below the Slater drivers: which multipole orders a kappa tuple allows, how
// records are built from tuples or kappa lists, the pair densities, the kernels, and the double
// integrals taken over them. Small grids let expected values be worked out by hand or by a plain
// double loop. Positions 1 and 3 of a tuple belong to one coordinate and 2 and 4 to the other, in
// the order rules as in the integrals. SlaterRecordsCaptured collects stdout, flushed before it is
// read, so that warnings can be compared letter by letter.
std::string SlaterRecordsCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::vector<int> SlaterOrdersOf(const std::vector<int>& kappa) {
  int count = -1;
  // GetK returns an array from the C heap that the caller must free, or null when no order is
  // allowed. The count starts at -1 and must match the copied list, so a null result has to set it
  // to 0.
  int* k = GetK(kappa.data(), &count);
  std::vector<int> out;
  if (k != nullptr) out.assign(k, k + count);
  std::free(k);
  EXPECT_EQ(count, static_cast<int>(out.size()));
  return out;
}

}  // namespace

TEST(SlaterRecords, AllowedOrdersOfWorkedTuples) {
  struct Case {
    std::vector<int> kappa, orders;
  };
  // Orders must satisfy the triangle rule of j and the parity of l on each coordinate. Four p1/2
  // functions give only 0: l would also allow 2, but 1/2 + 1/2 stops at 1. For p3/2 the limit is
  // 3, leaving 0 and 2.
  const std::vector<Case> cases = {
      {{-1, -1, -1, -1}, {0}},     {{1, 1, 1, 1}, {0}},       {{-2, -2, -2, -2}, {0, 2}},
      {{2, 2, 2, 2}, {0, 2}},      {{-3, -3, -3, -3}, {0, 2, 4}}, {{-1, 1, 1, -1}, {1}},
      {{-1, -2, -2, -1}, {1}},     {{-2, -1, -2, -1}, {0}},
      // l = 1, 1, 2, 1: an odd total that no tuple builder delivers; only the pair (1, 3) sets the parity
      {{-2, -2, -3, -2}, {1, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(SlaterOrdersOf(c.kappa), c.orders) << c.kappa[0] << c.kappa[1] << c.kappa[2];
  // Non-relativistic labels reproduce the ls rule: p p on one coordinate, d d on the other.
  EXPECT_EQ(SlaterOrdersOf({-2, -3, -2, -3}), std::vector<int>({0, 2}));
  EXPECT_EQ(SlaterOrdersOf({-2, -3, -3, -2}), std::vector<int>({1, 3}));
}

TEST(SlaterRecords, TupleWithoutOrderWarnsAndHasNoArrays) {
  // s s on the first coordinate, s d5/2 on the second: |1 - 3| = 2 > kmax = 1
  const int tuple0[8] = {0, -1, 1, -1, 0, -1, 1, -1};
  const int tuple1[8] = {0, -1, 1, -1, 0, -1, 2, 3};
  const int* tuples[2] = {tuple0, tuple1};
  unsigned largest = 99;
  SSlaterIntegral* records = nullptr;
  const std::string out = SlaterRecordsCaptured([&] { records = InitializeIntegrals(tuples, 2, &largest); });
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(out, "Warning: k0(2) > k1(1)\n This has to be fixed...");
  EXPECT_EQ(records[0].NK, 1);
  // The record stays in the array with its positions and kappas, so record s still belongs to
  // tuple s. It has no orders and does not touch the largest order, which comes from record 0
  // alone.
  EXPECT_EQ(records[1].NK, 0);
  EXPECT_EQ(records[1].K, nullptr);
  EXPECT_EQ(records[1].Values, nullptr);
  EXPECT_EQ(records[1].Index[3], 2u);
  EXPECT_EQ(records[1].Kappa[3], 3);
  EXPECT_EQ(largest, 0u);
  ReleaseSlaterIntegrals(records, 2);

  int count = 7;
  const int kappas[4] = {-1, -1, -1, 3};
  const std::string said = SlaterRecordsCaptured([&] { EXPECT_EQ(GetK(kappas, &count), nullptr); });
  EXPECT_EQ(said, "Warning: k0(2) > k1(1)\n This has to be fixed...");
  EXPECT_EQ(count, 0);
}

TEST(SlaterRecords, BuildersFromKappaLists) {
  unsigned count = 5, largest = 5;
  SlaterIntegralArray empty(InitializeIntegrals(std::vector<int>{}, count, &largest, false), count);
  // An empty list still gives a non-null array of length 0, so null remains distinct from "no
  // records". The 5s in count and largest must be overwritten.
  EXPECT_NE(empty.get(), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(largest, 0u);

  SlaterIntegralArray one(InitializeIntegrals(std::vector<int>{-1}, count, &largest, false), count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(one[0].NK, 1);
  EXPECT_EQ(one[0].K[0], 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(one[0].Index[i], 0u);
    EXPECT_EQ(one[0].Kappa[i], -1);
  }

  // s and p1/2: direct and exchange records of every pair, in ascending index order.
  SlaterIntegralArray pairs(InitializeIntegralsTwoFilled({-1, 1}, count, &largest), count);
  ASSERT_EQ(count, 4u);
  const unsigned expected[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {1, 1, 1, 1}};
  // (0 1 1 0) couples s with p1/2 on both coordinates; the odd parity excludes 0 and leaves 1. The
  // other three tuples pair each function with itself and give 0.
  const int orders[4] = {0, 0, 1, 0};
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(pairs[s].Index[i], expected[s][i]) << s;
    ASSERT_EQ(pairs[s].NK, 1);
    EXPECT_EQ(pairs[s].K[0], orders[s]);
  }
  EXPECT_EQ(largest, 1u);

  // All records of a list come out in ascending index-tuple order; the largest order is reported.
  SlaterIntegralArray all(InitializeIntegrals(std::vector<int>{-1, -2, -3}, count, &largest, false), count);
  ASSERT_GT(count, 1u);
  for (unsigned s = 1; s < count; ++s) {
    const unsigned* a = all[s - 1].Index;
    const unsigned* b = all[s].Index;
    // The comparison is strict, so it rules out duplicate tuples as well as a wrong order.
    EXPECT_TRUE(std::lexicographical_compare(a, a + 4, b, b + 4)) << s;
  }
  int most = 0;
  // Orders within a record ascend, so the last one is the largest. Reading it needs NK of at least
  // 1.
  for (unsigned s = 0; s < count; ++s) most = std::max(most, all[s].K[all[s].NK - 1]);
  EXPECT_EQ(largest, static_cast<unsigned>(most));
  EXPECT_EQ(largest, 4u);  // d d

  SlaterIntegralArray mixed(InitializeIntegralsOneFilled({-1}, {-1, -2}, count, &largest), count);
  ASSERT_GT(count, 0u);
  for (unsigned s = 0; s < count; ++s) EXPECT_EQ(mixed[s].Index[0], 0u);
}

TEST(SlaterRecords, PairDensitiesAreSymmetric) {
  const std::vector<double> x = {0, 1, 2};
  Interpolation::CubicSpline p0(x, {1, 2, 3}), p1(x, {0, -1, 4}), q0(x, {0.5, 0, 1}), q1(x, {2, 2, 2});
  const std::vector<Interpolation::InterpolatingFunction*> P = {&p0, &p1}, Q = {&q0, &q1};
  std::vector<double> table(2 * 2 * 3, -7.0);
  // The table is indexed (i * 2 + j) * 3 + p for functions i, j and point p, and both (i, j) and
  // (j, i) are filled. The -7 it starts with would expose an entry that was not written.
  Init_Slater_Function_Pairs(3, P, Q, table.data());
  for (unsigned p = 0; p < 3; ++p) {
    EXPECT_EQ(table[(0 * 2 + 1) * 3 + p], table[(1 * 2 + 0) * 3 + p]);
    EXPECT_EQ(table[(0 * 2 + 1) * 3 + p], p0.y[p] * p1.y[p] + q0.y[p] * q1.y[p]);
    EXPECT_EQ(table[p], p0.y[p] * p0.y[p] + q0.y[p] * q0.y[p]);
    EXPECT_EQ(table[9 + p], p1.y[p] * p1.y[p] + q1.y[p] * q1.y[p]);
  }
}

TEST(SlaterKernels, KernelsOnAGridFromZero) {
  const std::vector<double> r = {0.0, 0.5, 1.0, 2.5};
  const unsigned n = 4;
  std::vector<double> k0, k2;
  CreateNonRelKernel(r, 0, k0);
  CreateNonRelKernel(r, 2, k2);
  ASSERT_EQ(k0.size(), 16u);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      // Row and column of r = 0 are zero by rule, even for k = 0, where 1 / hi would be finite off
      // the diagonal. Code that puts a nonzero weight on r = 0 gets nothing from that point.
      if (i == 0 || j == 0) {
        EXPECT_EQ(k0[i * n + j], 0.0);
        EXPECT_EQ(k2[i * n + j], 0.0);
        continue;
      }
      const double lo = std::min(r[i], r[j]), hi = std::max(r[i], r[j]);
      EXPECT_DOUBLE_EQ(k0[i * n + j], 1.0 / hi);
      EXPECT_DOUBLE_EQ(k2[i * n + j], lo * lo / (hi * hi * hi));
      EXPECT_EQ(k2[i * n + j], k2[j * n + i]);
    }
  std::vector<std::vector<double>> table;
  CreateAllKernels(2, r, table);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], k0);
  EXPECT_EQ(table[2], k2);

  // Relativistic: the same kernel in all four blocks.
  std::vector<double> rel(4 * n * n, -1.0);
  CreateKernel(n, r.data(), rel.data(), 2);
  // The matrix has 2n rows of 2n entries; taking indices modulo n maps each block back to the
  // plain kernel.
  for (unsigned i = 0; i < 2 * n; ++i)
    for (unsigned j = 0; j < 2 * n; ++j) EXPECT_EQ(rel[i * 2 * n + j], k2[(i % n) * n + (j % n)]) << i << " " << j;
}

TEST(SlaterKernels, QuadraticFormReadsOneTriangle) {
  const std::vector<double> r = {0.0, 0.3, 0.7, 1.2, 2.0};
  const int n = 5;
  std::vector<double> kernel;
  CreateNonRelKernel(r, 1, kernel);
  const std::vector<double> g1 = {1, 2, 3, 4, 5}, g2 = {0.5, -1, 2, 0.25, 1}, g3 = {2, 1, 0, 1, 2},
                            g4 = {1, 1, -1, 3, 0.5};
  // Reference value from the full double loop: g1 and g3 sit on the row coordinate p, g2 and g4 on
  // the column coordinate q.
  double direct = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) direct += g1[p] * g3[p] * kernel[p * n + q] * g2[q] * g4[q];
  const double full = SlaterIntegral(n, g1.data(), g2.data(), g3.data(), g4.data(), kernel.data());
  EXPECT_NEAR(full, direct, 1e-13 * std::fabs(direct));
  // Spoil the other triangle: the result stays.
  std::vector<double> half = kernel;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < p; ++q) half[p * n + q] = std::numeric_limits<double>::quiet_NaN();
  // NaN below the diagonal would spread into the sum if it were read even once. Exact equality
  // thus proves that only entries with q >= p are used, so the kernel must be symmetric for the
  // result to be the full integral.
  EXPECT_EQ(SlaterIntegral(n, g1.data(), g2.data(), g3.data(), g4.data(), half.data()), full);
  // Exchanging the coordinates (1 3) <-> (2 4) gives the same value on a symmetric kernel.
  EXPECT_NEAR(SlaterIntegral(n, g2.data(), g1.data(), g4.data(), g3.data(), kernel.data()), full,
              1e-13 * std::fabs(full));
}

TEST(SlaterKernels, TrapezoidForms) {
  const std::vector<double> f1 = {1, 2, 3, 4}, f2 = {2, 1, 1, 2}, f3 = {1, 1, 2, 2}, f4 = {3, 1, 2, 1};
  const std::vector<double> zero(4, 0.0);
  // Too short grids give 0.
  EXPECT_EQ(Slater_Integrate(1, {0.0}, f1, f2, f3, f4), 0.0);
  EXPECT_EQ(Slater_Integrate(1, {0.0, 1.0}, f1, f2, f3, f4), 0.0);
  // Three points: the diagonal term of point 1 alone.
  const std::vector<double> r3 = {0.0, 0.5, 2.0};
  const double w1 = (2.0 - 0.0) / 2.0;
  // The end points do not contribute. Point 1 has weight 1, and r^k / r^(k+1) = 1 / 0.5 for any k,
  // which gives 1 * 2 * 1 / 0.5 = 4.
  EXPECT_DOUBLE_EQ(Slater_Integrate(2, r3, f1, f2, f3, f4), w1 * w1 * (f1[1] * f3[1]) * (f2[1] * f4[1]) / 0.5);

  // The three forms agree; with a power table of rows 0 .. 3.
  const std::vector<double> r = {0.0, 0.5, 1.0, 2.0};
  // Row m holds r^m. Order k needs the rows k and k + 1, so four rows are enough for k up to 2.
  std::vector<double> powers(4 * 4);
  for (unsigned m = 0; m < 4; ++m)
    for (unsigned p = 0; p < 4; ++p) powers[m * 4 + p] = std::pow(r[p], m);
  const double nonrel = Slater_Integrate(1, r, f1, f2, f3, f4);
  // interior points 1, 2: w1 = 0.5, w2 = 0.75
  const double expected = 0.25 * 2 * 1 / 0.5 + 0.5625 * 6 * 2 / 1.0 +
                          0.5 * 0.5 * 0.75 / 1.0 * ((2.0 * 1) * (1.0 * 2) + (1.0 * 1) * (3.0 * 2));
  // The diagonal terms are 1 and 6.75. The cross term uses r_< / r_>^2 = 0.5 and both ways of
  // placing the two points, 0.1875 * (4 + 6) = 1.875, for a total of 9.625.
  EXPECT_DOUBLE_EQ(nonrel, expected);
  EXPECT_DOUBLE_EQ(Slater_Integrate(r, powers, 1, f1, f2, f3, f4, zero, zero, zero, zero), nonrel);
  // Small components enter as P P + Q Q: moving the functions into Q changes nothing.
  EXPECT_DOUBLE_EQ(Slater_Integrate(r, powers, 1, zero, zero, zero, zero, f1, f2, f3, f4), nonrel);
  std::vector<double> rho13(4), rho24(4);
  for (unsigned p = 0; p < 4; ++p) {
    rho13[p] = f1[p] * f3[p];
    rho24[p] = f2[p] * f4[p];
  }
  EXPECT_DOUBLE_EQ(Slater_Integrate_optimize(4, r.data(), powers.data(), 1, rho13.data(), rho24.data()), nonrel);
}

TEST(SlaterKernels, TrapezoidHydrogenF0) {
  // F0(1s, 1s) = 5/8 for P = 2 r exp(-r).
  std::vector<double> r, p;
  for (int i = 0; i <= 3000; ++i) {
    r.push_back(0.01 * i);
    p.push_back(2.0 * r.back() * std::exp(-r.back()));
  }
  // The trapezoid error shrinks with the square of the step, here 0.01^2 = 1e-4, which is why this
  // test needs 3001 points.
  EXPECT_NEAR(Slater_Integrate(0, r, p, p, p, p), 0.625, 1e-4);
}

TEST(SlaterKernels, VectorHelpers) {
  std::vector<double> out = {7, 7};
  const double u[2] = {2, 3}, v[2] = {4, 5};
  vecMul(0, u, v, out.data());
  EXPECT_EQ(out, std::vector<double>({7, 7}));
  vecMul(2, u, v, out.data());
  EXPECT_EQ(out, std::vector<double>({8, 15}));
  const std::vector<double> a = {1, -2, 3};
  EXPECT_EQ(a * a, std::vector<double>({1, 4, 9}));
  std::vector<double> shorter;
  const std::string said = SlaterRecordsCaptured([&] { shorter = a * std::vector<double>{2}; });
  EXPECT_EQ(said, "error in operator*(vector,vector) : vectors of unequal length\n");
  // The result has the length of the left operand: the common part is multiplied, 1 * 2 = 2, and
  // the rest is 0. With the short vector on the left, the surplus of the right one is ignored.
  EXPECT_EQ(shorter, std::vector<double>({2, 0, 0}));
  SlaterRecordsCaptured([&] { EXPECT_EQ(std::vector<double>({2}) * a, std::vector<double>({2})); });
  EXPECT_EQ(Sign(0), 0);
  EXPECT_EQ(SSign(0), 0);
  EXPECT_EQ(Sign(-4), -1);
  EXPECT_EQ(SSign(9), 1);
  // The comparison is strict, so with tolerance 0 a number does not even equal itself.
  EXPECT_FALSE(EqualFloat(1.0, 1.0, 0.0));
  EXPECT_TRUE(EqualFloat(1.0, 1.05, 0.1));
  EXPECT_FALSE(EqualFloat(1.0, 1.1, 0.1 - 1e-12));
}
