// The twister against the published reference outputs, and the uniform integers of mt_random_int.
#include "host/mersenne_twister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

TEST(MersenneTwister, ReferenceSequences) {
  mt_init_genrand(5489UL);
  EXPECT_EQ(mt_genrand_int32(), 3499211612UL);
  EXPECT_EQ(mt_genrand_int32(), 581869302UL);
  EXPECT_EQ(mt_genrand_int32(), 3890346734UL);

  const unsigned long key[4] = {0x123, 0x234, 0x345, 0x456};
  mt_init_by_array(key, 4);
  for (unsigned long expected : {1067595299UL, 955945823UL, 477289528UL, 4107218783UL, 4228976476UL})
    EXPECT_EQ(mt_genrand_int32(), expected);
  mt_init_by_array(key, 4);
  EXPECT_DOUBLE_EQ(mt_genrand_real1(), 0.24856890068588985);
  mt_init_by_array(key, 4);
  EXPECT_DOUBLE_EQ(mt_genrand_res53(), 0.24856890158782508);
  // The 1000th output of the reference test vector (init_by_array key above).
  mt_init_by_array(key, 4);
  unsigned long last = 0;
  for (int i = 0; i < 1000; ++i) last = mt_genrand_int32();
  EXPECT_EQ(last, 3460025646UL);
}

TEST(MersenneTwister, UniformIntegersCoverTheWholeRange) {
  mt_init_genrand(1);
  std::set<int64_t> seen;
  for (int i = 0; i < 600; ++i) {
    int64_t k = mt_uniform_integer(1, 6);
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 6);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(mt_uniform_integer(3, 3), 3);
  // Ranges beyond 32 bits reach their upper half, which a single 32-bit draw never could.
  bool upper = false;
  for (int i = 0; i < 64 && !upper; ++i) upper = mt_uniform_integer(0, int64_t(1) << 40) > (int64_t(1) << 39);
  EXPECT_TRUE(upper);
  int64_t full = mt_uniform_integer(INT64_MIN, INT64_MAX);  // the full range needs no rejection
  (void)full;
  for (int i = 0; i < 100; ++i) {
    int64_t k = mt_uniform_integer(-2, 2);
    ASSERT_GE(k, -2);
    ASSERT_LE(k, 2);
  }
}

TEST(MersenneTwister, DrawsFromParallelThreadsFormTheSerialSequence) {
  // Every draw runs under the program-wide lock, so threads together consume exactly the serial
  // outputs, across several regenerations of the state.
  const int n = 5000;
  mt_init_genrand(2024);
  std::vector<unsigned long> serial(n);
  for (unsigned long& v : serial) v = mt_genrand_int32();
  mt_init_genrand(2024);
  std::vector<unsigned long> parallel(n);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) parallel[i] = mt_genrand_int32();
  std::sort(serial.begin(), serial.end());
  std::sort(parallel.begin(), parallel.end());
  EXPECT_EQ(serial, parallel);
}
