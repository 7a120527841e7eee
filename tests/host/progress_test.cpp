// The progress line drawn into a file: what it shows, when it shows nothing, how it is cut to the
// width and taken off again.
#include "host/progress.h"

#include <gtest/gtest.h>

#include "script_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace progress = korvan::progress;

class ProgressLine : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    progress::Configure(stderr, false, 2.0, 0.25, 0);
    std::fclose(file_);
  }
  // Everything written to the file so far.
  std::string Written() {
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string text(size_t(end), '\0');
    std::rewind(file_);
    if (end > 0) {
      EXPECT_EQ(std::fread(text.data(), 1, text.size(), file_), text.size());
    }
    std::fseek(file_, 0, SEEK_END);
    return text;
  }
  // The drawn lines: the texts between carriage returns, without the blanks that cover a longer
  // line before them; blank segments (a line taken off) are left out.
  std::vector<std::string> Drawn() {
    std::vector<std::string> lines;
    std::string current;
    for (const char c : Written() + "\r") {
      if (c != '\r') {
        current += c;
        continue;
      }
      const size_t end = current.find_last_not_of(' ');
      if (end != std::string::npos) lines.push_back(current.substr(0, end + 1));
      current.clear();
    }
    return lines;
  }
  // Whether the file ends with the last drawn line taken off: a carriage return, at least as many
  // blanks as that line had, and the cursor back at the start.
  bool EndsTakenOff() {
    const std::string written = Written();
    const std::vector<std::string> lines = Drawn();
    if (lines.empty() || written.size() < 2 || written.back() != '\r') return false;
    const size_t start = written.find_last_not_of(' ', written.size() - 2);
    return start != std::string::npos && written[start] == '\r' &&
           written.size() - 2 - start >= lines.back().size();
  }
  FILE* file_ = nullptr;
};

TEST_F(ProgressLine, OffWritesNothing) {
  progress::Configure(file_, false, 0.0, 0.0, 200);
  {
    const progress::Scope task("CreateSpectra chain");
    progress::Step(1, 3);
    progress::Basis(10);
    progress::Energy(-1.0, 0.1);
    progress::Clear();
  }
  EXPECT_EQ(Written(), "");
}

TEST_F(ProgressLine, ShortRunWritesNothing) {
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  {
    const progress::Scope task("Eigensystem");
    for (int k = 1; k <= 100; ++k) progress::Step(k, 100);
  }
  EXPECT_EQ(Written(), "");
}

TEST_F(ProgressLine, ShowsTasksCountsBasisEnergyTimeAndMemory) {
  progress::Configure(file_, true, 0.0, 0.0, 200);
  {
    const progress::Scope task("CreateSpectra chain");
    progress::Step(2, 4);
    const progress::Scope chain("Lanczos");
    progress::Step(5, 10);
    progress::Basis(1234);
    const std::string now = progress::CurrentLine();
    EXPECT_EQ(now.rfind("CreateSpectra chain 2/4 > Lanczos 5/10 | basis 1234 | 0:00 left ~0:", 0), 0u) << now;
    progress::Energy(-1.5, 0.002);
  }
  EXPECT_EQ(Written().find('\n'), std::string::npos);
  const std::vector<std::string> lines = Drawn();
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_NE(last.find("CreateSpectra chain 2/4 > Lanczos 5/10 | basis 1234 | E -1.5 var 2.00e-03 | 0:00"),
            std::string::npos)
      << last;
  // The process's memory closes the line, in MB or, past 1 GB (a sanitizer build's test process), in GB.
  EXPECT_TRUE(std::regex_search(last, std::regex(R"(\| [0-9]+ MB$|\| [0-9]+\.[0-9]{2} GB$)"))) << last;
  EXPECT_TRUE(EndsTakenOff());
}

TEST_F(ProgressLine, TimeLeftOnlyWhenEveryLevelIsCounted) {
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  {
    const progress::Scope task("Eigensystem");
    const progress::Scope loop("loop");
    progress::Step(3);
    const progress::Scope level("level");
    progress::Step(5, 10);
    const std::string line = progress::CurrentLine();
    EXPECT_EQ(line.rfind("Eigensystem > loop 3 > level 5/10 | 0:00 | ", 0), 0u) << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
  }
  {
    // A task with a name only (a script call) neither counts nor stops the estimate.
    const progress::Scope call("CreateResonantSpectra");
    const progress::Scope task("pair");
    progress::Step(1, 2);
    const progress::Scope chain("Lanczos");
    progress::Step(1, 10);
    // Nothing done yet: no estimate.
    EXPECT_EQ(std::string(progress::CurrentLine()).find("left"), std::string::npos);
    progress::Step(6, 10);
    const std::string line = progress::CurrentLine();
    EXPECT_EQ(line.rfind("CreateResonantSpectra > pair 1/2 > Lanczos 6/10 | 0:00 left ~0:00 | ", 0), 0u) << line;
  }
}

// A clock the test sets, in seconds.
double gFakeSeconds = 0.0;
double FakeClock() { return gFakeSeconds; }

// The time left follows the run's recent rate: a first step that took a minute (a matrix build)
// does not make the rest of the chain look as slow, nor does one long step stop the estimate.
TEST_F(ProgressLine, TimeLeftFollowsTheRecentRate) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  auto leftAt = [](double seconds, uint64_t k) {
    gFakeSeconds = seconds;
    progress::Step(k, 100);
    const std::string line = progress::CurrentLine();
    const size_t at = line.find("left ~");
    return at == std::string::npos ? std::string("none") : line.substr(at + 6, line.find(' ', at + 6) - at - 6);
  };
  {
    gFakeSeconds = 1000.0;
    const progress::Scope chain("Lanczos");
    // Below a fiftieth done: no estimate yet.
    EXPECT_EQ(leftAt(1000.0, 1), "none");
    EXPECT_EQ(leftAt(1000.0, 2), "none");
    // Level 2 takes 60 s, every later one 1 s: at level 51 half is done, 50 s are left (the mean
    // rate of the run said 1:48).
    std::string left;
    for (uint64_t k = 3; k <= 51; ++k) left = leftAt(1057.0 + double(k), k);
    EXPECT_EQ(left, "0:50");
    // A long step: no progress in the last quarter of the run, the run's mean rate (0.5 in 168 s).
    EXPECT_EQ(leftAt(1108.0 + 60.0, 51), "2:48");
  }
  {
    // A new run at the same place starts its estimate afresh: 10 levels in 10 s, 90 s left.
    gFakeSeconds = 2000.0;
    const progress::Scope chain("Lanczos");
    std::string left;
    for (uint64_t k = 1; k <= 11; ++k) left = leftAt(2000.0 + double(k - 1), k);
    EXPECT_EQ(left, "1:30");
  }
  progress::SetClockForTests(nullptr);
}

// A chain whose first five levels take a second each (its basis growing) and the other 495 a
// hundredth, drawn at every level and four times a second during the slow ones, as the ticker
// does: the estimate, shown from a fiftieth on, takes its last quarter from the draws made before it
// was shown too. Those draws kept no sample, the quarter reached back to the chain's start, and at
// level 150 it said 0:15 where 3.5 s were left.
TEST_F(ProgressLine, TimeLeftSamplesTheLevelsBeforeItIsShown) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  auto levelStart = [](int j) { return j <= 6 ? double(j - 1) : 5.0 + 0.01 * (j - 6); };
  const double end = levelStart(501);
  {
    gFakeSeconds = 5000.0;
    const progress::Scope chain("Lanczos");
    for (int j = 1; j <= 500; ++j) {
      gFakeSeconds = 5000.0 + levelStart(j);
      progress::Step(uint64_t(j), 500);
      for (double t = levelStart(j); t < levelStart(j + 1); t += 0.25) {
        gFakeSeconds = 5000.0 + t;
        const std::string line = progress::CurrentLine();
        const size_t at = line.find("left ~");
        if (j < 150 || t > levelStart(j)) continue;
        ASSERT_NE(at, std::string::npos) << line;
        unsigned minutes = 0, seconds = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
        const double left = 60.0 * minutes + seconds, truth = end - t;
        EXPECT_LE(left, truth + 1.0) << "level " << j << ": " << line;
        EXPECT_GE(left, truth - 1.1) << "level " << j << ": " << line;
      }
    }
  }
  progress::SetClockForTests(nullptr);
}

// A chain whose first level builds the matrix of H (3 s, a task of its own without a count) and
// whose 200 levels then take 0.02 s each: right after the build the time left is that of the levels
// to come. Taken with the build in its last quarter, the rate said 0:14 at level 13, 3.8 s to go.
TEST_F(ProgressLine, TimeLeftLeavesOutTheMatrixBuild) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  const double base = 7000.0, built = 3.0, level = 0.02, end = built + 200 * level;
  {
    gFakeSeconds = base;
    const progress::Scope chain("Lanczos");
    progress::Step(1, 200);
    {
      const progress::Scope matrix("matrix of H");
      for (double t = 0.0; t < built; t += 0.25) {
        gFakeSeconds = base + t;
        (void)progress::CurrentLine();
      }
      gFakeSeconds = base + built;
    }
    for (int j = 1; j <= 200; ++j) {
      const double t = built + level * (j - 1);
      gFakeSeconds = base + t;
      if (j > 1) progress::Step(uint64_t(j), 200);
      const std::string line = progress::CurrentLine();
      const size_t at = line.find("left ~");
      if (j < 8) continue;
      ASSERT_NE(at, std::string::npos) << line;
      unsigned minutes = 0, seconds = 0;
      ASSERT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
      const double left = 60.0 * minutes + seconds, truth = end - t;
      EXPECT_LE(left, truth + 1.0) << "level " << j << ": " << line;
      EXPECT_GE(left, truth - 1.1) << "level " << j << ": " << line;
    }
  }
  progress::SetClockForTests(nullptr);
}

// Builds of 1 s inside levels 1, 60, 120 and 121 (each with a task nested in it), levels of 0.02 s:
// the time left stays within reach of the truth after each. The two late builds, each short of a
// quarter of the run, once kept in the rate, said 0:41 where 2 s were left.
TEST_F(ProgressLine, TimeLeftAfterSeveralOneOffTasks) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  const double base = 9000.0, built = 1.0, level = 0.02;
  const int builds[] = {1, 60, 120, 121};
  double t = 0.0;
  {
    gFakeSeconds = base;
    const progress::Scope chain("Lanczos");
    for (int j = 1; j <= 200; ++j) {
      gFakeSeconds = base + t;
      progress::Step(uint64_t(j), 200);
      for (int b : builds) {
        if (b != j) continue;
        const progress::Scope matrix("matrix of H");
        {
          const progress::Scope inner("rows");
          t += 0.5 * built;
          gFakeSeconds = base + t;
          (void)progress::CurrentLine();
        }
        t += 0.5 * built;
        gFakeSeconds = base + t;
      }
      const std::string line = progress::CurrentLine();
      double truth = level * (200 - j + 1);
      for (int b : builds) truth += b > j ? built : 0.0;
      t += level;
      const size_t at = line.find("left ~");
      if (at == std::string::npos) continue;
      unsigned minutes = 0, seconds = 0;
      ASSERT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
      const double left = 60.0 * minutes + seconds;
      EXPECT_LE(left, 3.0 * truth + 2.0) << "level " << j << ": " << line;
    }
  }
  progress::SetClockForTests(nullptr);
}

// Chains of a spectrum one after the other, each with slow first levels (its basis growing, its
// matrix built: 5 s for 4 levels) and fast later ones (96 in 4.8 s): once a chain has ended the time
// left is the rest at the finished chains' length. By the rate of the run's last quarter, which
// then lies in the next chain's slow start, it read 4:06 where 16 s were left.
TEST_F(ProgressLine, TimeLeftCountsTheFinishedChains) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  auto secondsLeft = [] {
    const std::string line = progress::CurrentLine();
    const size_t at = line.find("left ~");
    if (at == std::string::npos) return -1.0;
    unsigned minutes = 0, seconds = 0;
    EXPECT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
    return 60.0 * minutes + seconds;
  };
  // Seconds from a chain's start to the start of its level j.
  auto levelStart = [](int j) { return j <= 4 ? 1.25 * (j - 1) : 5.0 + 0.05 * (j - 5); };
  const double chainSeconds = 9.8;
  {
    gFakeSeconds = 3000.0;
    const progress::Scope call("CreateSpectra");
    const progress::Scope chains("chain");
    for (int c = 1; c <= 3; ++c) {
      const double chainStart = 3000.0 + (c - 1) * chainSeconds;
      gFakeSeconds = chainStart;
      progress::Step(uint64_t(c), 3);
      const progress::Scope lanczos("Lanczos");
      for (int j = 1; j <= 100; ++j) {
        gFakeSeconds = chainStart + levelStart(j);
        progress::Step(uint64_t(j), 100);
        const double left = secondsLeft();
        const double truth = 3 * chainSeconds - (gFakeSeconds - 3000.0);
        SCOPED_TRACE(testing::Message() << "chain " << c << " level " << j << ": " << progress::CurrentLine());
        // In the chains after the first the finished chains tell their length: the estimate is
        // the truth (less the 0.05 s of the level that runs, and the whole seconds shown).
        if (c > 1) {
          EXPECT_GE(left, truth - 1.1);
          EXPECT_LE(left, truth + 0.1);
        }
      }
    }
  }
  progress::SetClockForTests(nullptr);
}


// Chains of different lengths: one without weight ends at once (an operator that finds nothing to
// act on), a short one before a long one. A chain that has run longer than the finished ones did
// on average is counted by its own rate: by their mean alone the line read "left ~0:00" through
// the whole of a 12 s chain that followed an empty one.
TEST_F(ProgressLine, TimeLeftOfAChainLongerThanTheFinishedOnes) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  auto secondsLeft = [] {
    const std::string line = progress::CurrentLine();
    const size_t at = line.find("left ~");
    if (at == std::string::npos) return -1.0;
    unsigned minutes = 0, seconds = 0;
    EXPECT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
    return 60.0 * minutes + seconds;
  };
  // Seconds of each chain, its 100 levels alike (0: no weight, no levels).
  const std::vector<std::vector<double>> shapes = {{0, 20}, {5, 5, 30}, {0, 20, 20}, {2, 0, 40}};
  for (const std::vector<double>& chains : shapes) {
    const int n = int(chains.size());
    double total = 0.0;
    for (double c : chains) total += c;
    gFakeSeconds = 5000.0;
    const progress::Scope call("CreateSpectra");
    const progress::Scope task("chain");
    double chainStart = gFakeSeconds, finished = 0.0;
    for (int c = 1; c <= n; ++c) {
      gFakeSeconds = chainStart;
      progress::Step(uint64_t(c), uint64_t(n));
      if (chains[c - 1] > 0.0) {
        const progress::Scope lanczos("Lanczos");
        for (int j = 1; j <= 100; ++j) {
          const double inChain = 0.01 * (j - 1) * chains[c - 1];
          gFakeSeconds = chainStart + inChain;
          progress::Step(uint64_t(j), 100);
          const double left = secondsLeft();
          SCOPED_TRACE(testing::Message() << "chains " << testing::PrintToString(chains) << ", chain " << c
                                          << " level " << j << ": " << progress::CurrentLine());
          // Past the finished chains' mean length (and a few levels in, for a rate): the last
          // chain's rest exactly, an earlier one's at least, as the chains to come count at no
          // less than the finished ones did.
          const double mean = c > 1 ? finished / (c - 1) : 0.0;
          if (c > 1 && j > 5 && inChain > mean + 0.5) {
            EXPECT_GE(left, chains[c - 1] - inChain - 1.1);
            if (c == n) {
              EXPECT_LE(left, total - (gFakeSeconds - 5000.0) + 0.1);
            }
          }
        }
      }
      finished += chains[c - 1];
      chainStart += chains[c - 1];
    }
  }
  progress::SetClockForTests(nullptr);
}
// The seconds left that the line shows now, -1 when it shows none.
double ShownSecondsLeft() {
  const std::string line = progress::CurrentLine();
  const size_t at = line.find("left ~");
  if (at == std::string::npos) return -1.0;
  unsigned minutes = 0, seconds = 0;
  EXPECT_EQ(std::sscanf(line.c_str() + at + 6, "%u:%u", &minutes, &seconds), 2) << line;
  return 60.0 * minutes + seconds;
}

// Replays recorded levels of a chain of n: level k begins at the time the record gives (pairs of
// time and level, the levels between two records evenly spread); runTo(t) moves the clock to t.
template <class RunTo>
void ReplayLevels(const std::vector<std::pair<double, int>>& levels, uint64_t n, RunTo&& runTo) {
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    for (int k = levels[i].second; k < levels[i + 1].second; ++k) {
      runTo(levels[i].first + (levels[i + 1].first - levels[i].first) * (k - levels[i].second) /
                                  double(levels[i + 1].second - levels[i].second));
      progress::Step(uint64_t(k), n);
    }
  }
}

// CreateSpectra calls of a twelve-site Hubbard ring (731808 determinants, 4 threads, a loaded
// machine) as the line recorded them: a second before the chain, about a second counting the
// chain's space, most of one building the matrix of H, 1.75 s in the chain's first level (its first
// product on the new basis), then 198 levels in about 4 s, the first of them slower; in the second
// one level stood still for 0.73 s. Replayed with the line redrawn every 0.1 s, every time left
// shown must lie within a factor of two of the truth (and a second and a half). Right after the
// first level the first said 0:45 where 3.8 s were left; in the second the level that stood
// still had the rate of the few levels around it say 0:44 where 4.4 s were left, and too much
// until it lay 0.8 s behind; and its first figure, from three levels two and a half times slower
// than the later ones, said 0:12 where 4.4 s were left.
TEST_F(ProgressLine, TimeLeftOfRecordedChainsHoldsToTheTruth) {
  struct Recorded {
    double space, matrix, firstLevel;  // when each phase began, seconds from the call's start
    double checkedFrom;
    // Level k began at second t (the draws' record; levels between them evenly spread), up to the
    // call's end at the last level.
    std::vector<std::pair<double, int>> levels;
  };
  const std::vector<Recorded> calls = {
      {1.0, 1.95, 2.8, 0.0,
       {{4.55, 2},   {4.61, 5},   {4.72, 8},   {4.82, 11},  {4.92, 15},  {5.05, 23},  {5.16, 27},  {5.26, 32},
        {5.40, 37},  {5.51, 42},  {5.63, 47},  {5.74, 50},  {5.84, 56},  {5.96, 62},  {6.07, 65},  {6.18, 71},
        {6.29, 78},  {6.42, 84},  {6.54, 90},  {6.65, 98},  {6.85, 103}, {6.88, 107}, {6.99, 112}, {7.09, 118},
        {7.20, 125}, {7.32, 133}, {7.42, 138}, {7.53, 145}, {7.63, 151}, {7.74, 158}, {7.84, 164}, {7.96, 170},
        {8.06, 176}, {8.17, 183}, {8.28, 190}, {8.38, 197}, {8.42, 200}}},
      {1.0, 2.25, 3.08, 0.0,
       {{4.85, 2},   {4.90, 3},   {5.04, 5},   {5.77, 6},   {5.78, 9},   {5.88, 13},  {6.01, 17},  {6.11, 21},
        {6.23, 24},  {6.33, 27},  {6.44, 29},  {6.54, 33},  {6.67, 37},  {6.79, 41},  {6.91, 45},  {7.04, 49},
        {7.16, 53},  {7.29, 57},  {7.41, 60},  {7.54, 63},  {7.64, 67},  {7.75, 71},  {7.86, 74},  {8.00, 77},
        {8.12, 81},  {8.23, 86},  {8.35, 91},  {8.46, 97},  {8.56, 102}, {8.68, 110}, {8.79, 117}, {8.90, 123},
        {9.01, 131}, {9.11, 139}, {9.23, 148}, {9.33, 156}, {9.44, 164}, {9.54, 173}, {9.65, 183}, {9.76, 185},
        {9.88, 191}, {10.04, 195}, {10.16, 200}}},
  };
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  double base = 11000.0;
  for (const Recorded& call : calls) {
    SCOPED_TRACE(testing::Message() << "call of " << call.levels.back().first << " s");
    const double end = call.levels.back().first;
    double t = 0.0;
    int checked = 0;
    // The clock moves to `until` in draws 0.1 s apart, each checked.
    const auto runTo = [&](double until) {
      for (; t < until; t = std::min(until, t + 0.1)) {
        gFakeSeconds = base + t;
        const double left = ShownSecondsLeft();
        if (left < 0.0 || t < call.checkedFrom) continue;
        ++checked;
        const double truth = end - t;
        EXPECT_LE(left, 2.0 * truth + 1.5) << "at " << t << " s: " << progress::CurrentLine();
        EXPECT_GE(left, 0.5 * truth - 1.5) << "at " << t << " s: " << progress::CurrentLine();
      }
      gFakeSeconds = base + until;
    };
    {
      gFakeSeconds = base;
      const progress::Scope spectra("CreateSpectra");
      runTo(call.space);
      const progress::Scope chain("chain");
      progress::Step(1, 1);
      const progress::Scope lanczos("Lanczos");
      runTo(call.matrix);
      {
        const progress::Scope matrix("matrix of H");
        runTo(call.firstLevel);
      }
      progress::Step(1, 200);
      ReplayLevels(call.levels, 200, runTo);
      runTo(end);
    }
    EXPECT_GT(checked, 20);
    base += 100.0;
  }
  progress::SetClockForTests(nullptr);
}

// The XAS chain of a d shell with a bath (503880 determinants, 500 levels, 4 threads) as the line
// recorded it: three levels of a growing basis (6 s), the matrix of H built inside the third
// (1.45 s), the rest of that level (the first product on the closed basis), then levels at about
// 40 a second at first and 64 later. Right after the build the rate of the first levels said 0:17
// where 7.8 s were left; every figure must lie within half as much again of the truth (and a
// second).
TEST_F(ProgressLine, TimeLeftOfARecordedChainWithItsBuildInsideALevel) {
  const std::vector<std::pair<double, int>> levels = {
      {7.60, 4},    {7.85, 14},   {8.11, 24},   {8.37, 35},   {8.62, 51},   {8.87, 67},   {9.12, 83},
      {9.39, 99},   {9.65, 115},  {9.90, 132},  {10.15, 149}, {10.42, 167}, {10.68, 185}, {10.95, 202},
      {11.21, 219}, {11.46, 235}, {11.72, 251}, {11.97, 267}, {12.23, 283}, {12.49, 300}, {12.75, 317},
      {13.00, 331}, {13.26, 346}, {13.51, 363}, {13.77, 381}, {14.02, 397}, {14.30, 410}, {14.55, 427},
      {14.80, 442}, {15.06, 461}, {15.32, 480}, {15.58, 496}, {15.65, 500}};
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  const double base = 12000.0, end = levels.back().first;
  double t = 0.0;
  int checked = 0;
  const auto runTo = [&](double until) {
    for (; t < until; t = std::min(until, t + 0.1)) {
      gFakeSeconds = base + t;
      const double left = ShownSecondsLeft();
      if (left < 0.0) continue;
      ++checked;
      const double truth = end - t;
      EXPECT_LE(left, 1.5 * truth + 1.0) << "at " << t << " s: " << progress::CurrentLine();
      EXPECT_GE(left, truth / 1.5 - 1.0) << "at " << t << " s: " << progress::CurrentLine();
    }
    gFakeSeconds = base + until;
  };
  {
    gFakeSeconds = base;
    const progress::Scope spectra("CreateSpectra");
    const progress::Scope chain("chain");
    progress::Step(1, 1);
    const progress::Scope lanczos("Lanczos");
    progress::Step(1, 500);
    runTo(2.7);
    progress::Step(2, 500);
    runTo(4.3);
    progress::Step(3, 500);
    runTo(6.0);
    {
      const progress::Scope matrix("matrix of H");
      runTo(7.45);
    }
    ReplayLevels(levels, 500, runTo);
    runTo(end);
  }
  EXPECT_GT(checked, 50);
  progress::SetClockForTests(nullptr);
}

// A resonant spectrum's pair as its chains run: an intermediate chain (100 levels in 0.6 s), then
// 24 final chains, each 0.15 s to its fixed basis and then handed over to be made with others;
// every fifth one first makes the four held (2.4 s, their steps together). Levels of the intermediate
// chain said nothing of the finals ("0:00" with 13 s to go), nor did finals handed over, done at
// once in the count ("0:03" with 14 s to go), nor the levels of chains made together, taken for
// those of one final chain ("36:39" with 8 s to go): no time left of the call is shown for them,
// a batch shows its own, and once the held chains have been made once, the time left holds to the
// truth.
TEST_F(ProgressLine, TimeLeftOfChainsMadeLaterTogether) {
  progress::SetClockForTests(FakeClock);
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  constexpr int kFinals = 24;
  const double base = 13000.0;
  double t = 0.0;
  bool madeOnce = false;
  // The times left shown where one may be, with their time and line, checked once the end is known.
  std::vector<std::pair<double, double>> shown;
  std::vector<std::string> lines;
  const auto draw = [&](bool estimable) {
    gFakeSeconds = base + t;
    const double left = ShownSecondsLeft();
    if (left < 0.0) return;
    EXPECT_TRUE(estimable && madeOnce) << "at " << t << " s: " << progress::CurrentLine();
    shown.emplace_back(t, left);
    lines.emplace_back(progress::CurrentLine());
  };
  // A batch has a time left (its first pass, which sets the chains up, slower): none of the call's
  // counts around it says anything of it. Once a batch was made in the call, the call's figure
  // holds through the later ones.
  const auto makeHeld = [&](int held) {
    char label[40];
    std::snprintf(label, sizeof label, "%d chains at once", held);
    const progress::Scope together(label);
    progress::Batch();
    int figures = 0;
    for (int k = 1; k <= 100; ++k) {
      progress::Step(uint64_t(k), 100);
      for (int tick = 0; tick < (k == 1 ? 10 : 1); ++tick) {
        gFakeSeconds = base + t;
        const double left = ShownSecondsLeft();
        if (left >= 0.0) {
          ++figures;
          shown.emplace_back(t, left);
          lines.emplace_back(progress::CurrentLine());
        }
        t += k == 1 ? 0.04 : 0.02;
      }
    }
    // The first batch has nothing to tell of the finals still to come after it: its own rest
    // alone said 0:00 where most of the call was left (held to the call's truth below).
    if (madeOnce) {
      EXPECT_GT(figures, 60) << "a batch of " << held << " chains";
    }
  };
  {
    gFakeSeconds = base;
    const progress::Scope call("CreateResonantSpectra");
    const progress::Scope pair("pair");
    progress::Step(1, 1);
    {
      const progress::Scope intermediate("intermediate");
      progress::Apart();
      for (int k = 1; k <= 100; ++k) {
        progress::Step(uint64_t(k), 100);
        draw(false);
        t += 0.006;
      }
    }
    const progress::Scope finals("final");
    int held = 0;
    for (int j = 1; j <= kFinals; ++j) {
      progress::Step(uint64_t(j), kFinals);
      const progress::Scope lanczos("Lanczos");
      for (int tick = 0; tick < 3; ++tick, t += 0.05) draw(true);
      progress::Step(1, 100);
      if (held == 4) {
        makeHeld(held);
        held = 0;
        madeOnce = true;
      }
      progress::Deferred();
      ++held;
    }
    makeHeld(held);
  }
  const double end = t;
  for (size_t i = 0; i < shown.size(); ++i) {
    const double truth = end - shown[i].first;
    EXPECT_LE(shown[i].second, 2.0 * truth + 1.5) << "at " << shown[i].first << " s: " << lines[i];
    EXPECT_GE(shown[i].second, 0.5 * truth - 1.5) << "at " << shown[i].first << " s: " << lines[i];
  }
  EXPECT_GT(shown.size(), 20u);
  progress::SetClockForTests(nullptr);
}

// Resonant calls whose finals all go to one batch at the end of each pair: the batch's own rest is
// the call's rest only in the last pair. Before, the first pair's batch of a call of two showed its
// own rest alone (0:00 where the whole second pair was still to come), and the pair's figure had to
// hold to that; a call whose finals all went to its one batch showed no figure for most of its run.
TEST_F(ProgressLine, TimeLeftOfABatchAtTheEndOfAPair) {
  for (const int pairs : {1, 2, 3}) {
    progress::SetClockForTests(FakeClock);
    progress::Configure(file_, true, 1000.0, 0.0, 200);
    constexpr int kFinals = 12;
    const double base = 17000.0;
    double t = 0.0;
    std::vector<std::pair<double, double>> shown;
    std::vector<std::string> lines;
    int lastBatchFigures = 0;
    const auto look = [&](bool inLastBatch) {
      gFakeSeconds = base + t;
      const double left = ShownSecondsLeft();
      if (left < 0.0) return;
      shown.emplace_back(t, left);
      lines.emplace_back(progress::CurrentLine());
      if (inLastBatch) ++lastBatchFigures;
    };
    {
      gFakeSeconds = base;
      const progress::Scope call("CreateResonantSpectra");
      const progress::Scope pair("pair");
      for (int p = 1; p <= pairs; ++p) {
        progress::Step(uint64_t(p), uint64_t(pairs));
        {
          const progress::Scope intermediate("intermediate");
          progress::Apart();
          for (int k = 1; k <= 100; ++k, t += 0.006) {
            progress::Step(uint64_t(k), 100);
            look(false);
          }
        }
        const progress::Scope finals("final");
        for (int j = 1; j <= kFinals; ++j) {
          progress::Step(uint64_t(j), kFinals);
          const progress::Scope lanczos("Lanczos");
          for (int tick = 0; tick < 3; ++tick, t += 0.05) look(false);
          progress::Step(1, 100);
          progress::Deferred();
        }
        const progress::Scope together("12 chains at once");
        progress::Batch();
        for (int k = 1; k <= 100; ++k) {
          progress::Step(uint64_t(k), 100);
          for (int tick = 0; tick < (k == 1 ? 10 : 1); ++tick, t += k == 1 ? 0.04 : 0.02) look(p == pairs);
        }
      }
    }
    const double end = t;
    for (size_t i = 0; i < shown.size(); ++i) {
      const double truth = end - shown[i].first;
      EXPECT_LE(shown[i].second, 2.0 * truth + 1.5) << pairs << " pairs, at " << shown[i].first << " s: " << lines[i];
      EXPECT_GE(shown[i].second, 0.5 * truth - 1.5) << pairs << " pairs, at " << shown[i].first << " s: " << lines[i];
    }
    EXPECT_GT(lastBatchFigures, 60) << pairs << " pairs";
    progress::SetClockForTests(nullptr);
  }
}

TEST_F(ProgressLine, CountsChildTasksUnderTheirName) {
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  const progress::Scope task("Run", "chain");
  { const progress::Scope a("Lanczos"); }
  const progress::Scope b("Lanczos");
  EXPECT_EQ(std::string(progress::CurrentLine()).rfind("Run chain 2 > Lanczos | ", 0), 0u) << progress::CurrentLine();
}

TEST_F(ProgressLine, FitsTheWidthDroppingMiddleTasksFirst) {
  progress::Configure(file_, true, 0.0, 0.0, 60);
  {
    const progress::Scope task("Eigensystem");
    const progress::Scope loop("restricted loop");
    progress::Step(1);
    const progress::Scope restart("restart");
    progress::Step(2);
    const progress::Scope level("level");
    progress::Basis(63504);
    progress::Step(38, 102);
    const std::string line = progress::CurrentLine();
    EXPECT_LE(line.size(), 59u);
    EXPECT_EQ(line.rfind("Eigensystem > .. > ", 0), 0u) << line;
    EXPECT_NE(line.find("level 38/102 | basis 63504"), std::string::npos) << line;
  }
  for (const std::string& line : Drawn()) EXPECT_LE(line.size(), 59u) << line;
}

// A line too wide for the terminal loses whole fields (the memory, the time left, the basis, the
// energy, in that order) and keeps the clock: at 80 columns a search with its energy lost its clock
// and memory ("... | E -9.253478868 var 1.96e-22 | "), and a narrower line cut numbers short
// ("left ~0:0" of "left ~0:05", "| 6" of "| 63 MB").
TEST_F(ProgressLine, FitsTheWidthWithWholeFieldsAndTheClock) {
  const std::regex whole(
      R"(^[A-Za-z .>/0-9]+?( \| basis [0-9]+)?( \| E -?[0-9.]+ var [0-9.]+e[-+][0-9]+)? \| [0-9]+:[0-9]{2}( left ~[0-9]+:[0-9]{2})?( \| [0-9]+ MB| \| [0-9]+\.[0-9]{2} GB)?$)");
  for (const unsigned width : {40u, 50u, 60u, 70u, 80u, 90u, 100u, 120u, 200u}) {
    SCOPED_TRACE(width);
    progress::Configure(file_, true, 0.0, 0.0, width);
    {
      const progress::Scope task("Eigensystem");
      const progress::Scope loop("restricted loop");
      progress::Step(2);
      progress::Basis(627264);
      progress::Energy(-9.253478868, 1.96e-22);
      const std::string line = progress::CurrentLine();
      EXPECT_LE(line.size(), width - 1) << line;
      EXPECT_TRUE(std::regex_search(line, whole)) << line;
      if (width >= 120) {
        EXPECT_NE(line.find(" | E -9.253478868 var 1.96e-22 | 0:00 | "), std::string::npos) << line;
      }
      // The terminal's usual width shows the search's energy.
      if (width >= 80) {
        EXPECT_NE(line.find(" | E -9.253478868 var 1.96e-22 | 0:00"), std::string::npos) << line;
      }
    }
    {
      const progress::Scope task("Eigensystem");
      const progress::Scope level("level");
      progress::Basis(63504);
      progress::Step(38, 102);
      const std::string line = progress::CurrentLine();
      EXPECT_LE(line.size(), width - 1) << line;
      EXPECT_TRUE(std::regex_search(line, whole)) << line;
      if (width >= 90) {
        EXPECT_NE(line.find(" left ~"), std::string::npos) << line;
      }
    }
    for (const std::string& line : Drawn()) EXPECT_LE(line.size(), width - 1) << line;
  }
}

// Narrower still, where the innermost task and the clock do not fit together (a split terminal of
// 30 columns): the line ends at a blank, never inside a count, a time or a name after the first
// ("Eigensystem > .. > level 38/1" of "38/102", "| 0:0" of "| 0:00"), and with no separator left
// hanging at its end.
TEST_F(ProgressLine, VeryNarrowTerminalCutsNoCountShort) {
  const auto words = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  for (unsigned width = 8; width <= 44; ++width) {
    SCOPED_TRACE(width);
    const auto lineAt = [](unsigned columns) {
      progress::Configure(stderr, false, 2.0, 0.25, 0);
      std::FILE* file = std::tmpfile();
      progress::Configure(file, true, 0.0, 0.0, columns);
      std::string line;
      {
        const progress::Scope task("Eigensystem");
        const progress::Scope loop("restricted loop");
        progress::Step(1);
        const progress::Scope level("level");
        progress::Basis(63504);
        progress::Step(38, 102);
        line = progress::CurrentLine();
      }
      progress::Configure(stderr, false, 2.0, 0.25, 0);
      std::fclose(file);
      return line;
    };
    const std::vector<std::string> whole = words(lineAt(200));
    const std::string line = lineAt(width);
    EXPECT_LE(line.size(), width - 1) << line;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.back(), ' ') << line;
    EXPECT_NE(line.back(), '>') << line;
    EXPECT_NE(line.back(), '|') << line;
    const std::vector<std::string> shown = words(line);
    // The first name may be cut where nothing else fits.
    for (size_t i = line.size() < 11 ? 1 : 0; i < shown.size(); ++i)
      EXPECT_TRUE(shown[i] == ".." || std::find(whole.begin(), whole.end(), shown[i]) != whole.end())
          << '"' << shown[i] << "\" in \"" << line << '"';
  }
}

TEST_F(ProgressLine, ThrottledRedraws) {
  progress::Configure(file_, true, 0.0, 1000.0, 200);
  {
    const progress::Scope task("Lanczos");
    for (int k = 1; k <= 1000; ++k) progress::Step(k, 1000);
  }
  EXPECT_EQ(Drawn().size(), 1u);
  // Short runs one after another (a loop of quick script calls) share the throttle.
  for (int k = 0; k < 1000; ++k) {
    const progress::Scope call("Cos");
  }
  EXPECT_EQ(Drawn().size(), 1u);
}

TEST_F(ProgressLine, ClearTakesTheLineOffUntilTheNextUpdate) {
  progress::Configure(file_, true, 0.0, 0.0, 200);
  const progress::Scope task("Lanczos");
  progress::Step(1, 3);
  const size_t drawn = Drawn().size();
  progress::Clear();
  EXPECT_TRUE(EndsTakenOff());
  const std::string written = Written();
  progress::Clear();
  EXPECT_EQ(Written(), written) << "a second clear writes nothing";
  progress::Step(2, 3);
  EXPECT_EQ(Drawn().size(), drawn + 1);
}

TEST_F(ProgressLine, OtherThreadsAreIgnored) {
  progress::Configure(file_, true, 1000.0, 0.0, 200);
  const progress::Scope task("Lanczos");
  progress::Step(1, 3);
  std::thread worker([] {
    progress::Step(2, 3);
    progress::Basis(99);
    const progress::Scope inner("worker");
  });
  worker.join();
  EXPECT_EQ(std::string(progress::CurrentLine()).rfind("Lanczos 1/3 | 0:00", 0), 0u) << progress::CurrentLine();
}

// Rows that any thread writes to a stream on the line's terminal while the line is drawn and
// redrawn: each comes where an erase has left the cursor (or at the start of a row), never right
// after a drawn line, which it would overwrite and leave its end beside it. The workers' writes
// used to be let through without the erase (only the interpreter's thread took the line off), and
// an erase and its text apart from each other let a draw in between.
TEST_F(ProgressLine, RowsFromAnyThreadComeOutPastTheLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);  // a row ends with "\n" alone
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  FILE* line = fdopen(slave, "w");
  ASSERT_NE(line, nullptr);
  std::string screen;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) {
        if (done.load()) return;
        continue;
      }
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return;
      screen.append(buffer, size_t(got));
    }
  });
  progress::Configure(line, true, 0.0, 0.0, 200);
  FILE* terminal = fdopen(dup(slave), "w");
  ASSERT_NE(terminal, nullptr);
  FILE* past = progress::PastTheLine(terminal, "w");
  ASSERT_NE(past, terminal) << "no stream in the terminal's place";
  constexpr int kWorkers = 3, kRows = 150;
  {
    const progress::Scope task("Lanczos");
    progress::Step(1, 1000);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([past, w] {
        for (int i = 0; i < kRows; ++i) std::fprintf(past, "row %d.%d of a worker\n", w, i);
      });
    for (uint64_t k = 2; k <= 1000; ++k) progress::Step(k, 1000);
    for (std::thread& worker : workers) worker.join();
    // A row left open keeps the line off until it ends.
    std::fputs("open row", past);
    std::fflush(past);
    for (uint64_t k = 1; k <= 10; ++k) progress::Step(k, 1000);
    std::fputs(" ended\n", past);
    progress::Step(11, 1000);
  }
  EXPECT_EQ(std::fclose(past), 0);
  std::fflush(line);
  // The reader takes what is left and stops once nothing more comes.
  done = true;
  reader.join();
  progress::Configure(stderr, false, 2.0, 0.25, 0);
  std::fclose(line);
  close(master);
  int rows = 0;
  for (size_t at = 0; (at = screen.find("row ", at)) != std::string::npos; at += 4) {
    if (at > 5 && screen.compare(at - 5, 5, "open ") == 0) continue;
    ++rows;
    ASSERT_GT(at, 0u);
    if (screen[at - 1] == '\n') continue;
    ASSERT_EQ(screen[at - 1], '\r') << screen.substr(at - 1, 40);
    const size_t start = screen.rfind('\r', at - 2);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string before = screen.substr(from, at - 1 - from);
    EXPECT_EQ(before.find_first_not_of(' '), std::string::npos) << "row written over [" << before << "]";
  }
  EXPECT_EQ(rows, kWorkers * kRows);
  const size_t open = screen.find("open row");
  const size_t ended = screen.find(" ended\n");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(ended, std::string::npos);
  EXPECT_EQ(screen.substr(open, ended - open), "open row") << "the line was drawn inside an open row";
  EXPECT_NE(screen.find("\rLanczos 11/1000", ended), std::string::npos) << "no line after the row ended";
}

// A flush of every stream (fflush(nullptr): the writers do one before they write through a
// descriptor of the process, exit does one) holds the library's list of streams while it empties
// each; one that shares the line's terminal takes the line's lock to write. A redraw under that
// lock must not wait for the list in turn (by opening a stream to read the memory figure), or the
// two threads stop each other for good.
TEST_F(ProgressLine, FlushOfEveryStreamWhileTheLineIsRedrawnGoesOn) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) {
        if (done.load()) return;
        continue;
      }
      if (read(master, buffer, sizeof buffer) <= 0) return;
    }
  });
  // A stop for good would hang the whole test program: it is ended with a message instead.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (finished.load()) return;
    static const char message[] = "a flush of every stream and a redraw of the line stopped each other\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
  });
  FILE* line = fdopen(slave, "w");
  ASSERT_NE(line, nullptr);
  progress::Configure(line, true, 0.0, 0.0, 200);
  FILE* past = progress::PastTheLine(fdopen(dup(slave), "w"), "w");
  ASSERT_NE(past, nullptr);
  constexpr uint64_t kSteps = 20000;
  {
    const progress::Scope task("Lanczos");
    std::atomic<bool> stepping{true};
    std::thread flusher([&] {
      // A row left open in the stream's buffer: the flush of every stream writes it out.
      while (stepping.load()) {
        std::fputs("x", past);
        std::fflush(nullptr);
      }
    });
    for (uint64_t k = 1; k <= kSteps; ++k) progress::Step(k, kSteps);
    stepping = false;
    flusher.join();
  }
  finished = true;
  watchdog.join();
  EXPECT_EQ(std::fclose(past), 0);
  progress::Configure(stderr, false, 2.0, 0.25, 0);
  done = true;
  reader.join();
  std::fclose(line);
  close(master);
}

// The interactive loop's interrupt handler returns to the code it interrupted, which may be about
// to read errno of a failed call of its own: the note's write failing (standard error a pipe whose
// reader has gone) must leave errno as it was.
TEST_F(ProgressLine, InterruptNoteKeepsTheInterruptedCodesErrno) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before);
  dup2(ends[1], STDERR_FILENO);
  int after = 0;
  {
    progress::Configure(stderr, true, 0.0, 0.0, 200);
    const progress::Scope task("Lanczos");
    progress::Step(1, 3);  // drawn on standard error, as far as the program knows
    errno = ENOENT;
    progress::NoteInterruptWhileDrawn();
    after = errno;
    progress::Configure(stderr, false, 2.0, 0.25, 0);
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[1]);
  std::clearerr(stderr);
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(after, ENOENT);
}

// A second interrupt can come while the first one's handler is still writing its note (a terminal
// that takes the text slowly, or a person quick on the keys): the kernel then gives it to another
// thread, whose handler must know that the run is watched and say where it stopped. The note was
// marked only once it was out, and the stop line was left out.
TEST_F(ProgressLine, SecondInterruptWhileTheNoteIsWrittenSaysWhereTheRunStopped) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  dup2(ends[1], STDERR_FILENO);
  std::string got;
  std::atomic<long> firstThread{0};
  std::atomic<int> done{0};
  bool blocked = false;
  {
    progress::Configure(stderr, true, 0.0, 0.0, 200);
    const progress::Scope task("Eigensystem");
    progress::Step(1, 3);  // drawn on standard error
    // A full pipe: the note's first write waits for the reader.
    char filler[256];
    std::memset(filler, '.', sizeof filler);
    (void)fcntl(ends[1], F_SETFL, O_NONBLOCK);
    for (size_t size = sizeof filler; size > 0; size /= 2)
      while (write(ends[1], filler, size) > 0) {
      }
    (void)fcntl(ends[1], F_SETFL, 0);
    std::thread first([&] {
      firstThread = long(syscall(SYS_gettid));
      progress::NoteInterruptWhileDrawn();
      ++done;
    });
    for (int i = 0; i < 5000 && !blocked; ++i) {
      usleep(1000);
      if (firstThread == 0) continue;
      std::ifstream call("/proc/self/task/" + std::to_string(firstThread.load()) + "/syscall");
      long number = -1;
      blocked = (call >> number) && number == SYS_write;
    }
    std::thread second([&] {
      progress::EraseAfterSignal(SIGINT);
      ++done;
    });
    char buffer[4096];
    for (;;) {
      const int finished = done.load();
      pollfd ready{ends[0], POLLIN, 0};
      if (poll(&ready, 1, 20) > 0) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n > 0) got.append(buffer, size_t(n));
      } else if (finished == 2) {
        break;
      }
    }
    first.join();
    second.join();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  progress::Configure(stderr, false, 2.0, 0.25, 0);
  EXPECT_TRUE(blocked) << "the note's write never waited";
  EXPECT_NE(got.find("Interrupted: the statement stops"), std::string::npos) << got.substr(got.find_last_of('.') + 1);
  EXPECT_NE(got.find("Stopped by SIGINT in Eigensystem 1/3 after 0:00\n"), std::string::npos)
      << got.substr(got.find_last_of('.') + 1);
}

TEST_F(ProgressLine, ScopeSkippedByAJumpClosesWithTheOneAroundIt) {
  progress::Configure(file_, true, 0.0, 0.0, 200);
  // An inner scope whose destructor never runs, as when an error jumps over it.
  alignas(progress::Scope) unsigned char storage[sizeof(progress::Scope)];
  {
    const progress::Scope task("Eigensystem");
    new (storage) progress::Scope("restart");
    progress::Step(1);
  }
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
  EXPECT_TRUE(EndsTakenOff());
  // The next run starts clean.
  const progress::Scope next("CreateSpectra chain");
  EXPECT_EQ(std::string(progress::CurrentLine()).rfind("CreateSpectra chain | ", 0), 0u) << progress::CurrentLine();
}

// The tasks of script calls: named by the registered name, and dropped by the next call at the
// same level when an error jumped out of them.
class ProgressOfCalls : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    progress::Configure(file_, true, 1000.0, 0.0, 200);
  }
  void TearDown() override {
    progress::Configure(stderr, false, 2.0, 0.25, 0);
    std::fclose(file_);
    ScriptTest::TearDown();
  }
  FILE* file_ = nullptr;
};

// A table whose every read raises an error: a native function that reads it is left by a jump
// from inside the script code the read runs, past the end of the call's task.
constexpr const char* kFailingTable = "local bad = setmetatable({}, {__index = function() error('no') end})\n";

TEST_F(ProgressOfCalls, ErrorsLeaveNoTaskBehind) {
  // The interpreter's own checks (an argument that is no number, a luaL_error) end the call's
  // task as the program's errors do, at any depth, in a coroutine too.
  for (const char* failing : {"assert(not pcall(Verbosity, 'x'))", "assert(not pcall(Verbosity))",
                              "assert(select(2, pcall(pcall, Verbosity, {})) == false)",
                              "assert(not pcall(function() return Verbosity('x') + 1 end))",
                              "assert(not coroutine.wrap(function() return pcall(Verbosity, 'x') end)())",
                              "local t = setmetatable({}, {__index = function() return Verbosity('x') end})\n"
                              "assert(not pcall(function() return t.a end))"}) {
    EXPECT_EQ(Run(failing), "") << failing;
    EXPECT_EQ(std::string(progress::CurrentLine()), "") << failing;
  }
  // An error raised in script code that the call runs jumps out of it past the end of its task:
  // the script's catchers end the tasks of the calls the error left, where the error is caught,
  // and leave the tasks around them. Before, every form here left "Eigensystem | ..." (nested
  // inside the live call where there was one) until the next call at a level no deeper.
  for (const char* caught : {
           "assert(not pcall(Eigensystem, bad))",
           "assert(not xpcall(Eigensystem, function(m) return m end, bad))",
           "assert(not xpcall(Eigensystem, debug.traceback, bad))",
           "assert(not pcall(function() local x = Eigensystem(bad) end))",
           "assert(select(2, pcall(pcall, Eigensystem, bad)) == false)",
           "assert(not coroutine.resume(coroutine.create(Eigensystem), bad))",
           "assert(not coroutine.resume(coroutine.create(function() pcall(error) return Eigensystem(bad) end)))",
           "assert(not pcall(coroutine.wrap(function() return Eigensystem(bad) end)))",
           // Caught inside a coroutine after a yield: the catch ends in the continuation.
           "local co = coroutine.wrap(function() return pcall(function() coroutine.yield() Eigensystem(bad) end) end)\n"
           "co() assert(co() == false)",
       }) {
    EXPECT_EQ(Run(std::string(kFailingTable) + caught), "") << caught;
    EXPECT_EQ(std::string(progress::CurrentLine()), "") << caught << ": " << progress::CurrentLine();
  }
  // Caught inside a call that goes on (an __index it runs): its task stays, alone. Before, the
  // coroutine's call dropped the live task (a lower level of another interpreter) and the pcall's
  // nested inside what was left: "Eigensystem > Eigensystem".
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushstring(S, progress::CurrentLine());
    return 1;
  });
  lua_setglobal(L, "progress_line");
  EXPECT_EQ(Run(std::string(kFailingTable) +
                "local t = setmetatable({}, {__index = function()\n"
                "  assert(not coroutine.resume(coroutine.create(Eigensystem), bad))\n"
                "  assert(not pcall(Eigensystem, bad))\n"
                "  seen = progress_line()\n"
                "  error('no') end})\n"
                "assert(not pcall(Eigensystem, t))"),
            "");
  lua_getglobal(L, "seen");
  const std::string seen = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  EXPECT_EQ(seen.rfind("Eigensystem | ", 0), 0u) << "[" << seen << "]";
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
  // A resume refused before the coroutine runs (it is the running one, or the one that resumed
  // the running one) ends nothing: the refused coroutine's calls go on, and so do their tasks.
  for (const char* refused : {
           "assert(not coroutine.resume(coroutine.running()))",
           "assert(not coroutine.resume(outer))",
           "assert(select(2, coroutine.resume(coroutine.create(function() return coroutine.resume(outer) end))) == false)",
       }) {
    EXPECT_EQ(Run(std::string("seen = nil\n"
                              "local t = setmetatable({}, {__index = function()\n") +
                  refused +
                  "\n  seen = progress_line()\n"
                  "  error('no') end})\n"
                  "outer = coroutine.create(function() return Eigensystem(t) end)\n"
                  "assert(not coroutine.resume(outer))\n"
                  "assert(seen)"),
              "")
        << refused;
    lua_getglobal(L, "seen");
    const std::string line = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    EXPECT_EQ(line.rfind("Eigensystem | ", 0), 0u) << refused << ": [" << line << "]";
    EXPECT_EQ(std::string(progress::CurrentLine()), "") << refused;
  }
  EXPECT_EQ(Run("local t = setmetatable({}, {__index = function()\n"
                "  assert(not coroutine.resume(coroutine.running()))\n"
                "  seen = progress_line()\n"
                "  error('no') end})\n"
                "assert(not pcall(Eigensystem, t))"),
            "");
  lua_getglobal(L, "seen");
  const std::string inMain = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  EXPECT_EQ(inMain.rfind("Eigensystem | ", 0), 0u) << "[" << inMain << "]";
  // Caught by the host alone (the test's own protected call), the task stays until a later call
  // at a level no deeper takes its place, and leaves nothing when it ends.
  EXPECT_NE(Run(std::string(kFailingTable) + "Eigensystem(bad)"), "");
  EXPECT_EQ(std::string(progress::CurrentLine()).rfind("Eigensystem | ", 0), 0u) << progress::CurrentLine();
  EXPECT_EQ(Run("Verbosity(15)"), "");
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
  EXPECT_NE(Run(std::string(kFailingTable) + "Eigensystem(bad)"), "");
  progress::Finish();
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
  // Metamethods by their operator.
  EXPECT_EQ(Run("local O = NewOperator('Number', 2, 0, 0) ; local P = O * O"), "");
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
  // A call that fails through the exception path ends its task itself.
  EXPECT_NE(Run("Eigensystem()"), "");
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
}

TEST_F(ProgressOfCalls, ANewCoroutineAtADeadOnesAddressIsAnother) {
  // A coroutine's call left by an error that only the host caught leaves its task. A coroutine
  // made later at the same address is another interpreter: its first call must not take that
  // task for its own and drop, with it, the live task of the call around it. The host makes the
  // dead coroutine too, so that its task outlives its collection (the script's own coroutines
  // take their tasks with them when collected).
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushstring(S, progress::CurrentLine());
    return 1;
  });
  lua_setglobal(L, "progress_line");
  ASSERT_EQ(Run(std::string(kFailingTable) + "deadBody = function() return Eigensystem(bad) end"), "");
  lua_State* co = lua_newthread(L);
  lua_getglobal(co, "deadBody");
  lua_setglobal(L, "dead");
  ASSERT_EQ(Run("deadAt = tostring(dead) deadBody = nil"), "");
  ASSERT_NE(lua_resume(co, L, 0), LUA_OK);  // the host's own resume: no catcher of the script
  ASSERT_EQ(std::string(progress::CurrentLine()).rfind("Eigensystem | ", 0), 0u) << progress::CurrentLine();
  ASSERT_EQ(Run("dead = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(Run("local t = setmetatable({}, {__index = function()\n"
                "  local kept, again = {}\n"
                "  for i = 1, 10000 do\n"
                "    local c = coroutine.create(function() Verbosity(15) end)\n"
                "    if tostring(c) == deadAt then again = c break end\n"
                "    kept[i] = c\n"
                "  end\n"
                "  found = again ~= nil\n"
                "  if found then assert(coroutine.resume(again)) end\n"
                "  seen = progress_line()\n"
                "  error('no') end})\n"
                "assert(not pcall(Eigensystem, t))"),
            "");
  lua_getglobal(L, "found");
  const bool found = lua_toboolean(L, -1) != 0;
  lua_getglobal(L, "seen");
  const std::string seen = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
  lua_pop(L, 2);
  if (!found) GTEST_SKIP() << "no coroutine was made at the dead one's address";
  // The task the error left, and the live call's around the new coroutine's call.
  EXPECT_EQ(seen.rfind("Eigensystem > Eigensystem | ", 0), 0u) << "[" << seen << "]";
  progress::Finish();
}

TEST_F(ProgressOfCalls, CollectedCoroutineTakesItsTasksAlong) {
  // A coroutine of the script whose call an error left (caught by the host only) showed that call
  // until the run ended: alone ("Eigensystem | 0:41"), or under the call that runs now
  // ("Eigensystem > Eigensystem"). Collected, it takes its tasks along; the live call stays whole,
  // and ends as it should.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushstring(S, progress::CurrentLine());
    return 1;
  });
  lua_setglobal(L, "progress_line");
  // Leaves a stale task of a coroutine made by `make` ("create" or "wrap") in global `dead`.
  const auto leaveStale = [&](const char* make) {
    ASSERT_EQ(Run(std::string(kFailingTable) + "dead = coroutine." + make +
                  "(function() return Eigensystem(bad) end)"),
              "");
    lua_getglobal(L, "dead");
    lua_State* co = lua_tothread(L, -1);
    if (co == nullptr) {
      // A wrapped coroutine: the thread is the closure's upvalue.
      ASSERT_NE(lua_getupvalue(L, -1, 1), nullptr);
      co = lua_tothread(L, -1);
      lua_pop(L, 1);
    }
    ASSERT_NE(co, nullptr);
    ASSERT_NE(lua_resume(co, L, 0), LUA_OK);
    lua_pop(L, 1);
    ASSERT_EQ(std::string(progress::CurrentLine()).rfind("Eigensystem | ", 0), 0u) << progress::CurrentLine();
  };
  for (const char* make : {"create", "wrap"}) {
    SCOPED_TRACE(make);
    leaveStale(make);
    ASSERT_EQ(Run("dead = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(std::string(progress::CurrentLine()), "");

    // Collected while a call of the main interpreter runs above the stale task.
    leaveStale(make);
    EXPECT_EQ(Run("local t = setmetatable({}, {__index = function()\n"
                  "  before = progress_line()\n"
                  "  dead = nil collectgarbage() collectgarbage()\n"
                  "  after = progress_line()\n"
                  "  Verbosity(15)\n"
                  "  inner = progress_line()\n"
                  "  error('no') end})\n"
                  "assert(not pcall(Eigensystem, t))\n"
                  "ended = progress_line()"),
              "");
    for (const auto& [name, start] : {std::pair<const char*, const char*>{"before", "Eigensystem > Eigensystem | "},
                                      {"after", "Eigensystem | "},
                                      {"ended", ""}}) {
      lua_getglobal(L, name);
      const std::string seen = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(none)";
      lua_pop(L, 1);
      if (*start == '\0')
        EXPECT_EQ(seen, "") << name;
      else
        EXPECT_EQ(seen.rfind(start, 0), 0u) << name << ": [" << seen << "]";
    }
    progress::Finish();
  }
  // Coroutines made and collected in numbers leave nothing on the line.
  EXPECT_EQ(Run("for i = 1, 2000 do coroutine.wrap(function() end)() end collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(std::string(progress::CurrentLine()), "");
}

TEST_F(ProgressOfCalls, DeepCallsKeepTheirLevelsAndStayCheap) {
  // Deep in a recursion the levels still order the tasks: a call deeper than a task an error left
  // nests inside it, a call at a lower level drops both.
  const auto start = std::chrono::steady_clock::now();
  for (const int depth : {1, 2, 7, 8, 9, 100, 2000}) {
    // Errors caught by the host only (the script's catchers end the tasks themselves), the
    // second one a level deeper.
    for (const int deeper : {0, 1})
      EXPECT_NE(Run("local function down(d, f) if d == 0 then return f() end return (down(d - 1, f)) end\n"
                    "down(" + std::to_string(depth + deeper) + ", function()\n"
                    "  local bad = setmetatable({}, {__index = function() error('no') end})\n"
                    "  local x = Eigensystem(bad)\n"
                    "end)"),
                "");
    EXPECT_EQ(std::string(progress::CurrentLine()).rfind("Eigensystem > Eigensystem | ", 0), 0u)
        << depth << ": " << progress::CurrentLine();
    EXPECT_EQ(Run("local function down(d, f) if d == 0 then return f() end return (down(d - 1, f)) end\n"
                  "down(" + std::to_string(depth) + ", function()\n"
                  "  local x = 0\n"
                  "  for i = 1, 5000 do x = x + math.cos(i) end\n"
                  "end)"),
              "");
    EXPECT_EQ(std::string(progress::CurrentLine()), "") << depth;
    progress::Finish();
  }
  // 5000 calls at depth 2000 take a small part of a second; a count of the levels one by one (each
  // look-up walks the frames above it) took tens of seconds.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

}  // namespace
