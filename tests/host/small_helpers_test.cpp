// Small numerical, index and list helpers, and the occupation-vector numbering.
#include "host/small_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each helper is pinned at its edge: a value at the threshold, a tie, NaN, zero or a negative
// number.
TEST(SmallHelpers, RoundingChopAndIntegerTests) {
  EXPECT_EQ(Chop(1e-12, 1e-10), 0.0);
  // A magnitude equal to the threshold is kept; only smaller ones become zero.
  EXPECT_EQ(Chop(-1e-10, 1e-10), -1e-10);
  EXPECT_TRUE(std::isnan(Chop(std::nan(""), 1.0)));
  // The second argument is the step to round to: 0.25 / 0.5 is exactly half a step, so the tie is
  // real and not a product of binary rounding.
  EXPECT_EQ(round(0.25, 0.5), 0.5);  // half away from zero
  EXPECT_EQ(round(-0.25, 0.5), -0.5);
  EXPECT_TRUE(QInteger(2.9999999, 1e-6));
  EXPECT_FALSE(QInteger(2.5, 0.4));
  EXPECT_TRUE(QInteger(std::nan(""), 0.1));
  EXPECT_TRUE(std::isinf(Inv(0.0)));
  double a = 1, b = 2;
  Swap(&a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  // Zero and negative input give 0, an exact power of two stays as it is, and 1 << 30 is the
  // largest power a 32-bit int can hold.
  const std::pair<int, int> powers[] = {{0, 0}, {-3, 0}, {1, 1}, {5, 8}, {1024, 1024}, {1025, 2048},
                                        {1 << 30, 1 << 30}};
  for (auto [x, p] : powers) EXPECT_EQ(pow2roundup(x), p) << x;
}

TEST(SmallHelpers, CrossProductAndVolume) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  double c[3];
  Cross(x, y, c);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 1);
  // The cross product may overwrite its own argument.
  double u[3] = {1, 2, 3};
  const double v[3] = {4, 5, 6};
  // All three components must be computed before any is stored: u[1] is 3*4 - 1*6 = 6, but with
  // u[0] already overwritten by -3 it would come out as 12 + 18 = 30.
  Cross(u, v, u);
  EXPECT_EQ(u[0], -3);
  EXPECT_EQ(u[1], 6);
  EXPECT_EQ(u[2], -3);
  EXPECT_EQ(ParallelalPipedVolume(x, y, z), 1);
  // The volume is signed: swapping two edges reverses the orientation and so the sign.
  EXPECT_EQ(ParallelalPipedVolume(y, x, z), -1);
  const double a[3] = {2, 0, 0}, b[3] = {1, 3, 0}, w[3] = {1, 1, 4};
  EXPECT_EQ(ParallelalPipedVolume(a, b, w), 24);  // base 6 times height 4
}

TEST(SmallHelpers, MaxAbsAndRanges) {
  // The element comes back with its sign; of -5 and 5, equal in magnitude, the earlier one is
  // expected.
  EXPECT_EQ(MaxAbs<int>({3, -5, 5}), -5);
  EXPECT_EQ(MaxAbs<int>({0}), 0);
  unsigned int v32[] = {1, 2, 3};
  unsigned short v16[] = {1, 4};
  unsigned char v8[] = {3};
  // Both bounds are inclusive, since 1 and 3 themselves pass.
  EXPECT_TRUE(Test_uint32_t_array_in_range(1, 3, v32, 3));
  EXPECT_FALSE(Test_uint32_t_array_in_range(2, 3, v32, 3));
  EXPECT_FALSE(Test_uint16_t_array_in_range(1, 3, v16, 2));
  // The length of 1 keeps the out-of-range 4 from being looked at.
  EXPECT_TRUE(Test_uint16_t_array_in_range(1, 3, v16, 1));
  EXPECT_TRUE(Test_uint8_t_array_in_range(1, 3, v8, 1));
  // With length zero the answer is true and the null pointer must not be read.
  EXPECT_TRUE(Test_uint8_t_array_in_range(1, 3, nullptr, 0));
}

TEST(SmallHelpers, ComparatorsAreConsistent) {
  uint32_t u[] = {3, 1, 2, 2};
  // This comparator sorts in descending order, giving 3, 2, 2, 1.
  std::qsort(u, 4, sizeof u[0], cmpuint32t);
  EXPECT_EQ(u[0], 3u);
  EXPECT_EQ(u[1], 2u);
  EXPECT_EQ(u[3], 1u);
  const double nan = std::nan("");
  double d[] = {3.0, nan, 1.0, 2.0, nan, -0.0, 0.0};
  // Ascending order; -0.0 and 0.0 may land either way round, and the check on d[0] holds for both
  // because they compare equal.
  std::qsort(d, 7, sizeof d[0], qsortcomparedoubles);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[2], 1.0);
  EXPECT_EQ(d[4], 3.0);
  EXPECT_TRUE(std::isnan(d[5]) && std::isnan(d[6]));  // NaN after every number
  // Equal values compare equal, and the order is antisymmetric.
  const double values[] = {-1.0, 0.0, 2.0, nan, std::numeric_limits<double>::infinity()};
  // qsort needs a consistent order, which NaN would break if it compared equal to every number.
  for (double x : values) {
    EXPECT_EQ(qsortcomparedoubles(&x, &x), 0);
    for (double y : values)
      EXPECT_EQ(qsortcomparedoubles(&x, &y), -qsortcomparedoubles(&y, &x)) << x << " " << y;
  }
  uint32_t same = 7;
  EXPECT_EQ(cmpuint32t(&same, &same), 0);
}

TEST(SmallHelpers, PermutationVectorAndDictToList) {
  // Entry i is the position in the first list of the second list's element i: "z" is at 2, "x" at
  // 0, "y" at 1.
  EXPECT_EQ(permutationVector<std::string>({"x", "y", "z"}, {"z", "x", "y"}),
            (std::vector<int>{2, 0, 1}));
  // "w" is not in the first list, and its entry is 0, which is also the index of "x".
  EXPECT_EQ(permutationVector<std::string>({"x", "y", "z"}, {"z", "w", "y"}),
            (std::vector<int>{2, 0, 1}));
  CaptureStdout();
  EXPECT_TRUE(permutationVector<std::string>({"x", "y"}, {"x", "y", "z"}).empty());
  EXPECT_EQ(GetCapturedStdout(), "Error: PermutationVector called with two vectors of different size.\n");

  std::map<std::string, std::vector<unsigned short>> dict = {{"p", {1, 2}}};
  CaptureStdout();
  // A missing key is skipped with a warning, so the list can be shorter than the keys and its
  // positions need not match theirs.
  auto list = dictToList<std::vector<unsigned short>>(dict, {"p", "q"});
  EXPECT_EQ(GetCapturedStdout(), "Warning: No entry \"q\" was found in dictionary!\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (std::vector<unsigned short>{1, 2}));
}

TEST(PerturbationIndex, CountsAndExamples) {
  EXPECT_EQ(PerturbationOptions(0, 3), 0u);
  EXPECT_EQ(PerturbationOptions(1, 5), 1u);
  // Counts the vectors of 3 non-negative entries with sum 2: C(4, 2) = 6.
  EXPECT_EQ(PerturbationOptions(3, 2), 6u);
  EXPECT_EQ(PerturbationOptions(4, 10), 286u);  // C(13, 3)
  unsigned int list[3];
  const unsigned int expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (unsigned int i = 0; i < 3; ++i) {
    PerturbationOrderIndexToList(i, list, 3, 1);
    EXPECT_TRUE(std::equal(list, list + 3, expected[i])) << i;
  }
  unsigned int pair[2] = {1, 1}, index = 99;
  // With sum 2 the order is (2,0), (1,1), (0,2), so (1,1) has index 1.
  PerturbationOrderListToIndex(pair, &index, 2, 2);
  EXPECT_EQ(index, 1u);
  unsigned int newIndex = 77;
  int sign = 5;
  // Raises slot 1 of vector 0, (1,0,0), to (1,1,0); the new index belongs to the numbering for sum
  // 2, where (2,0,0) comes first.
  AddPerturbationIndex(1, 0, 3, 1, &newIndex, &sign);
  EXPECT_EQ(newIndex, 1u);
  EXPECT_EQ(sign, -1);
  newIndex = 77;
  // Slot 2 of (1,0,0) is already empty and cannot be lowered: sign 0 reports this, and the index
  // output is left untouched.
  RemovePerturbationIndex(2, 0, 3, 1, &newIndex, &sign);
  EXPECT_EQ(sign, 0);
  EXPECT_EQ(newIndex, 77u);
}

TEST(PerturbationIndex, NumberingIsABijectionInTheStatedOrder) {
  for (unsigned int m = 1; m <= 4; ++m)
    for (unsigned int k = 0; k <= 5; ++k) {
      unsigned int count = PerturbationOptions(m, k);
      std::set<std::vector<unsigned int>> seen;
      std::vector<unsigned int> previous;
      for (unsigned int i = 0; i < count; ++i) {
        std::vector<unsigned int> v(m);
        PerturbationOrderIndexToList(i, v.data(), m, k);
        unsigned int sum = 0;
        for (unsigned int x : v) sum += x;
        EXPECT_EQ(sum, k);
        unsigned int back = 12345;
        PerturbationOrderListToIndex(v.data(), &back, m, k);
        EXPECT_EQ(back, i);
        // Lexicographically descending: (k, 0, ..., 0) first.
        if (!previous.empty()) {
          EXPECT_TRUE(std::lexicographical_compare(v.begin(), v.end(), previous.begin(), previous.end()));
        }
        previous = v;
        seen.insert(v);
        // Raising then lowering the same entry returns to the vector with the same sign.
        for (unsigned int slot = 0; slot < m; ++slot) {
          unsigned int up, down;
          int s1, s2;
          AddPerturbationIndex(slot, i, m, k, &up, &s1);
          // The raised vector has sum k + 1, so its index is only meaningful with that order; its
          // slot holds at least 1, so lowering always succeeds.
          RemovePerturbationIndex(slot, up, m, k + 1, &down, &s2);
          EXPECT_EQ(down, i);
          EXPECT_EQ(s1, s2);
        }
      }
      EXPECT_EQ(seen.size(), count);
    }
}
