// Verbosity gating and the named timers.
#include "host/verbosity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {
// Standard output is flushed before the capture ends, because text still in the stdio buffer would
// be missing from the returned string.
std::string TableOf(const TimeType& t) {
  CaptureStdout();
  PrintTiming(t);
  std::fflush(stdout);
  return GetCapturedStdout();
}
}  // namespace

TEST(Verbosity, MessagesPrintWhenAnyBitIsEnabled) {
  // The verbosity is global to the process, so it is put back at the end for the tests that run
  // after this one.
  uint32_t saved = GlobalVerbosity;
  struct Case {
    uint32_t global;
    unsigned int mask;
    bool printed;
  };
  // A message prints when global and mask share at least one bit: 0x20000 & 0x30000 is 0x20000, so
  // it prints, while 0xF & 0x100 is 0, so it does not.
  const Case cases[] = {{0xF, 0x1, true},       {0xF, 0x2, true},         {0xF, 0x100, false},
                        {0, 0x1, false},        {0x100, 0x100, true},     {0x100, 0x1, false},
                        {0x10000, 0x30000, true}, {0x20000, 0x30000, true}, {0x1, 0xFFFF, true}};
  for (const Case& c : cases) {
    GlobalVerbosity = c.global;
    CaptureStdout();
    VerbosityPrintf(c.mask, "m%d", 7);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), c.printed ? "m7" : "") << std::hex << c.global << " " << c.mask;
  }
  GlobalVerbosity = saved;
}

TEST(Timing, RunsAccumulateAndTheTableShowsThem) {
  TimeType t;
  ASSERT_EQ(InitializeTiming(&t), 0);
  EXPECT_EQ(t.NAloc, 16u);
  EXPECT_EQ(t.N, 0u);
  // Both rounds use one name and so share one slot: N stays 1 while runs reaches 2.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(BeginTiming("solve", &t), 0);
    EXPECT_EQ(EndTiming("solve", &t), 0);
  }
  EXPECT_EQ(t.N, 1u);
  EXPECT_EQ(t.runs[0], 2);
  EXPECT_EQ(t.running[0], 0);
  EXPECT_EQ(TableOf(t),
            "Timing results\n"
            "   Total_time | NumberOfRuns | Running | Name\n"
            "      0:00:00 |            2 |       0 | solve\n");
  EXPECT_EQ(BeginTiming("solve", &t), 0);
  EXPECT_EQ(t.running[0], 1);
  // A run is counted when it ends, so the third start leaves the count at 2.
  EXPECT_EQ(t.runs[0], 2);
  FreeTiming(&t);
  EXPECT_EQ(t.N, 0u);
  EXPECT_EQ(t.NAloc, 0u);
}

TEST(Timing, ShortIntervalsAddUp) {
  TimeType t;
  for (int i = 0; i < 3; ++i) {
    BeginTiming("short", &t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EndTiming("short", &t);
  }
  // Three sleeps of at least 20 ms give 0.06 s or more. A timer that counted whole seconds would
  // lose them; the upper bound is wide enough for a busy machine.
  EXPECT_GT(t.total[0], 0.055);
  EXPECT_LT(t.total[0], 5.0);
  EXPECT_EQ(t.runs[0], 3);
}

TEST(Timing, WrongStartsAndEndsChangeNothing) {
  TimeType t;
  CaptureStdout();
  EXPECT_EQ(EndTiming("never", &t), 1);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(),
            "Trying to end a timing for never\nBut timing never started\nEndTiming ignored\n");
  // The refused end must not create a slot for the unknown name.
  EXPECT_EQ(t.N, 0u);

  BeginTiming("a", &t);
  double firstStart = t.start[0];
  CaptureStdout();
  EXPECT_EQ(BeginTiming("a", &t), 1);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(),
            "Trying to start a timing for a\nBut timing still runs\nBeginTiming ignored\n");
  // Had the refused start moved the start time, the time already measured would be lost.
  EXPECT_EQ(t.start[0], firstStart);
  EndTiming("a", &t);
  CaptureStdout();
  EXPECT_EQ(EndTiming("a", &t), 1);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(),
            "Trying to end a timing for a\nBut timing already ended\nEndTiming ignored\n");
  EXPECT_EQ(t.runs[0], 1);
}

TEST(Timing, GrowsBySixteenSlotsAndCutsLongNames) {
  TimeType t;
  BeginTiming("t0", &t);
  EXPECT_EQ(t.NAloc, 16u);  // grown from nothing by the first start
  // t0 to t16 are 17 names, one more than the first 16 slots hold, so the last start makes the
  // table grow to 32.
  for (int i = 1; i < 17; ++i) BeginTiming(("t" + std::to_string(i)).c_str(), &t);
  EXPECT_EQ(t.N, 17u);
  EXPECT_EQ(t.NAloc, 32u);
  EXPECT_EQ(t.names[16], "t16");
  const std::string longName(300, 'n');
  BeginTiming(longName.c_str(), &t);
  EXPECT_EQ(t.names[17].size(), kTimerNameLength);
  EXPECT_EQ(EndTiming(longName.c_str(), &t), 0);  // the same cut name is found again
}

TEST(Timing, TableFieldsForDaysHoursMinutesSeconds) {
  TimeType t;
  BeginTiming("long", &t);
  EndTiming("long", &t);
  BeginTiming("minute", &t);
  EndTiming("minute", &t);
  // Totals are set by hand after the runs ended. 90061.4 s is 86400 + 3600 + 60 + 1 and a
  // fraction, shown as 1 day 1:01:01; 59.9 shows as 0:00:59, since fractions are dropped, not
  // rounded.
  t.total[0] = 90061.4;
  t.total[1] = 59.9;
  EXPECT_EQ(TableOf(t),
            "Timing results\n"
            "   Total_time | NumberOfRuns | Running | Name\n"
            "   1  1:01:01 |            1 |       0 | long\n"
            "      0:00:59 |            1 |       0 | minute\n");
}

TEST(Timing, FilePrintChecksItsMode) {
  TimeType t;
  BeginTiming("x", &t);
  CaptureStdout();
  EXPECT_EQ(FilePrintTiming(t, "/tmp/korvan-timing-unused.txt", "r"), 1);
  EXPECT_EQ(FilePrintTiming(t, "/nonexistent-dir/t.txt", "w"), 1);
  std::fflush(stdout);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find(" r as input is not excepted"), std::string::npos);
  EXPECT_NE(out.find("Can't open /nonexistent-dir/t.txt for writing with mode w."), std::string::npos);
  // The process id keeps test runs going on at the same time from sharing a file.
  std::string path = testing::TempDir() + "korvan-timing-" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(FilePrintTiming(t, path.c_str(), "w"), 0);
  EXPECT_EQ(FilePrintTiming(t, path.c_str(), "a"), 0);
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  std::remove(path.c_str());
  // Each table has two heading lines and one timer line. "w" writes three and "a" adds three; an
  // append that truncated would leave only three.
  EXPECT_EQ(lines, 6);
}

TEST(AllocFailedDeathTest, EndsTheProcessWithCodeOneAfterItsLines) {
  // In this style the child process runs the test binary afresh up to the death statement, instead
  // of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The three lines go to standard output; the child's stdout is sent to its stderr to see them.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        AllocFailed();
      },
      testing::ExitedWithCode(1),
      "Allocation failed\nNo evaluation information impelemented yet\nSorry you're screwed: System will exit\n");
}
