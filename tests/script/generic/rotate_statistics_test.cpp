// Rotate when the storage of the result cannot be had: a script error, the argument unchanged,
// and a half-made result that the collector releases without harm.
#include <gtest/gtest.h>

#include <string>

#include "../../host/script_fixture.h"
#include "manybody/wavefunction/wavefunction.h"

namespace {

class RotateFailures : public ScriptTest {
 protected:
  void TearDown() override {
    WaveFunctionFailPageAllocationsAfter(-1);
    ScriptTest::TearDown();
  }
};

TEST_F(RotateFailures, EveryFailedAllocationRaisesAndLeavesTheArgument) {
  ASSERT_EQ(Run("psi = NewWavefunction(4, 0, {{'1100', 0.6}, {'0011', 0.8}})\n"
                "before = Copy(psi)\n"
                "s = 1 / math.sqrt(2)\n"
                "U = {{s, 0, s, 0}, {0, s, 0, s}, {s, 0, -s, 0}, {0, s, 0, -s}}"),
            "");
  // The first refused page is the result's own storage; later ones fall inside the rotation.
  bool succeeded = false;
  int failures = 0;
  for (long after = 0; after < 64 && !succeeded; ++after) {
    SCOPED_TRACE(after);
    testing::internal::CaptureStdout();
    WaveFunctionFailPageAllocationsAfter(after);
    const std::string error = Run("R = Rotate(psi, U)");
    WaveFunctionFailPageAllocationsAfter(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    if (error.empty()) {
      succeeded = true;
      break;
    }
    ++failures;
    EXPECT_EQ(error, "test:1: Error in Rotate: the wavefunction could not be rotated\n");
    if (after == 0) {
      EXPECT_NE(out.find("WaveFunctionInit failed in RotateWaveFunction"), std::string::npos) << out;
    }
    EXPECT_EQ(Run("collectgarbage() assert(psi == before) assert(R == nil)"), "");
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 1);
  EXPECT_EQ(Run("assert(math.abs(Braket(R, R) - 1) < 1e-12)"), "");
}

}  // namespace
