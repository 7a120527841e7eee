// The memory check before a chain's step: a step larger than the memory available is refused with
// a line naming the step and both sizes, a small one passes silently; the sizes of a growing
// product.
#include <gtest/gtest.h>

#include <string>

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
  EXPECT_DOUBLE_EQ(korvan::lanczos::GrowingProductBytes(1000.0, 3.0, 5, true), 150000.0);
  EXPECT_DOUBLE_EQ(korvan::lanczos::GrowingProductBytes(1000.0, 0.5, 5, true), 50000.0);
}
