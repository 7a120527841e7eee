// The unit tests share one process (the sanitizer run starts one per shard): a test that lowers the
// program-wide verbosity or timer mask (a script's Verbosity(0)) must not silence the tests after it.
// Every test therefore starts from the settings the program starts with.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/verbosity.h"

namespace {

class StartupSettingsForEveryTest : public testing::EmptyTestEventListener {
 public:
  StartupSettingsForEveryTest() : verbosity_(GlobalVerbosity), timers_(GlobalTimeOn) {}
  void OnTestStart(const testing::TestInfo&) override {
    GlobalVerbosity = verbosity_;
    GlobalTimeOn = timers_;
  }

 private:
  uint32_t verbosity_;
  uint32_t timers_;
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

}  // namespace
