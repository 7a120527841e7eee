// The unit tests share one process (the sanitizer run starts one per shard): a test that lowers the
// program-wide verbosity or timer mask (a script's Verbosity(0)) must not silence the tests after it.
// Every test therefore starts from the settings the program starts with; so does the floating-point
// mode (a test of the program's start-up turns on flush-to-zero on every thread, after which a
// denormal reads as zero in the tests that follow).
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>

#include "host/verbosity.h"

namespace {

class StartupSettingsForEveryTest : public testing::EmptyTestEventListener {
 public:
  StartupSettingsForEveryTest() : verbosity_(GlobalVerbosity), timers_(GlobalTimeOn), csr_(_mm_getcsr()) {}
  void OnTestStart(const testing::TestInfo&) override {
    GlobalVerbosity = verbosity_;
    GlobalTimeOn = timers_;
    const unsigned csr = csr_;
    if (_mm_getcsr() != csr) {
#pragma omp parallel
      _mm_setcsr(csr);
      _mm_setcsr(csr);
    }
  }

 private:
  uint32_t verbosity_;
  uint32_t timers_;
  unsigned csr_;
};

const bool kStartupSettingsListenerInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new StartupSettingsForEveryTest);
  return true;
}();

TEST(PerTestSettings, EveryTestStartsWithTheStartupVerbosity) {
  EXPECT_TRUE(kStartupSettingsListenerInstalled);
  EXPECT_EQ(GlobalVerbosity, 0x0000000Fu);
  GlobalVerbosity = 0;  // the next test starts at the start-up value again
}

TEST(PerTestSettings, AndTheStartupVerbosityAgain) { EXPECT_EQ(GlobalVerbosity, 0x0000000Fu); }

TEST(PerTestSettings, FlushToZeroOfOneTestEndsWithIt) {
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero and denormals-are-zero
  volatile double tiny = 4.9e-324;
  EXPECT_EQ(tiny * 1.0, 0.0);
}

TEST(PerTestSettings, DenormalsAgainInTheNextTest) {
  volatile double tiny = 4.9e-324;
  EXPECT_GT(tiny * 1.0, 0.0);
}

}  // namespace
