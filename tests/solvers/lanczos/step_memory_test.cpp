// The memory check before a chain's step: a step larger than the memory available is refused with
// a line naming the step and both sizes, a small one passes silently; the sizes of a growing
// product.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "solvers/lanczos/step_memory.h"

TEST(StepMemory, RefusesWhatTheMachineCannotHoldAndNamesTheStep) {
  if (AvailableMemoryBytes() <= 0.0) GTEST_SKIP() << "the system reports no available memory";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(korvan::lanczos::StepFitsMemory("LanczosTriDiagonalizeRR", "the product with H of level", 3, 1024.0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(korvan::lanczos::StepFitsMemory("LanczosTriDiagonalizeRR", "the product with H of level", 3, 1e18));
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind("Error in LanczosTriDiagonalizeRR: the product with H of level 3 needs about 1000000000 GB, "
                       "more than the ", 0),
            0u)
      << line;
  EXPECT_NE(line.find(" GB the machine has available\n"), std::string::npos) << line;
}

TEST(StepMemory, GrowingProductSizes) {
  // 8 + 4 + 5 bytes a real determinant of 5 bytes, 16 + 4 + 5 a complex one.
  EXPECT_DOUBLE_EQ(korvan::lanczos::FunctionBytes(1000.0, 5, false), 17000.0);
  EXPECT_DOUBLE_EQ(korvan::lanczos::FunctionBytes(1000.0, 5, true), 25000.0);
  // The result (the input times the last growth, never less than the input) twice: its pages and
  // the merge's copy while they are written.
  // the merge's copy while they are written. So few determinants merge under a lock.
  EXPECT_DOUBLE_EQ(korvan::lanczos::GrowingProductBytes(1000.0, 3.0, 5, 10, true), 150000.0);
  EXPECT_DOUBLE_EQ(korvan::lanczos::GrowingProductBytes(1000.0, 0.5, 5, 10, true), 50000.0);
}

TEST(StepMemory, GrowingProductCountsTheMergesSlotsAndBuffers) {
  // A product merged partition by partition holds, beside the result twice, 4 bytes per hash slot
  // (at least the function's keys, at least twice its determinants, at most 2^26 slots: 256 MB)
  // and the threads' buffers of a round (16 bytes per determinant of the input, 4 MB to 1 GB,
  // doubled by their growth). Under a lock the merge holds neither.
  const GrowthMerge before = CurrentGrowthMerge();
  struct Case {
    double in;
    unsigned nbitsKey;
    double heads;
  };
  const Case cases[] = {{1e4, 10, 4.0 * 32768}, {1e4, 20, 4.0 * 1048576}, {3e6, 12, 4.0 * 8388608},
                        {2e7, 23, 4.0 * 67108864}, {1e8, 24, 4.0 * 67108864}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    SetGrowthMerge(GrowthMerge::CriticalSection);
    const double locked = korvan::lanczos::GrowingProductBytes(c.in, 1.5, 5, c.nbitsKey, false);
    EXPECT_DOUBLE_EQ(locked, 2.0 * korvan::lanczos::FunctionBytes(1.5 * c.in, 5, false));
    SetGrowthMerge(GrowthMerge::Partitioned);
    const double partitioned = korvan::lanczos::GrowingProductBytes(c.in, 1.5, 5, c.nbitsKey, false);
    const double buffers = 2.0 * std::min(1073741824.0, std::max(4194304.0, 16.0 * c.in));
    EXPECT_GE(partitioned - locked, c.heads + 0.99 * buffers);
    EXPECT_LE(partitioned - locked, c.heads + 2.01 * buffers);
  }
  SetGrowthMerge(before);
}
