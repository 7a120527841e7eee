// Hostile files for the shared text helpers: lines without end, devices and pipes in place of
// files, a full device behind a writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "host/string_helpers.h"
#include "host/written_files.h"

TEST(HostileTextFiles, BoundedLinesEndAtTheLimit) {
  std::istringstream in("short\n" + std::string(100, 'x') + "\nlast");
  std::string line;
  EXPECT_EQ(ReadBoundedLine(in, line, 50), TextLineRead::Line);
  EXPECT_EQ(line, "short");
  EXPECT_EQ(ReadBoundedLine(in, line, 50), TextLineRead::TooLong);
  EXPECT_EQ(line.size(), 50u);
  EXPECT_TRUE(in.fail());

  // The same lines as std::getline gives them below the limit, the last one without its line end.
  std::istringstream plain("a\n\nb c\nlast");
  for (const char* expected : {"a", "", "b c", "last"}) {
    EXPECT_EQ(ReadBoundedLine(plain, line), TextLineRead::Line);
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(ReadBoundedLine(plain, line), TextLineRead::End);
  std::istringstream empty("");
  EXPECT_EQ(ReadBoundedLine(empty, line), TextLineRead::End);
}

// Lines are read a chunk at a time: lengths around the chunk size and the limit itself.
TEST(HostileTextFiles, LinesAroundTheChunkSizeAndTheLimit) {
  for (size_t n : {4094u, 4095u, 4096u, 8190u, 8191u, 8192u, 20000u}) {
    for (bool ended : {true, false}) {
      std::istringstream in(std::string(n, 'a') + (ended ? "\nb\n" : ""));
      std::string line;
      EXPECT_EQ(ReadBoundedLine(in, line), TextLineRead::Line) << n;
      EXPECT_EQ(line.size(), n);
      if (ended) {
        EXPECT_EQ(ReadBoundedLine(in, line), TextLineRead::Line) << n;
        EXPECT_EQ(line, "b");
      }
      EXPECT_EQ(ReadBoundedLine(in, line), TextLineRead::End) << n;
    }
    std::istringstream exact(std::string(n, 'c') + "\n");
    std::string line;
    EXPECT_EQ(ReadBoundedLine(exact, line, n), TextLineRead::Line) << n;
    std::istringstream over(std::string(n + 1, 'c') + "\n");
    EXPECT_EQ(ReadBoundedLine(over, line, n), TextLineRead::TooLong) << n;
    EXPECT_EQ(line.size(), n);
  }
}

TEST(HostileTextFiles, OnlyRegularFilesAreRead) {
  EXPECT_FALSE(IsRegularFile("/dev/zero"));
  EXPECT_FALSE(IsRegularFile("/tmp"));
  EXPECT_FALSE(IsRegularFile(nullptr));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(TextFileAccepted("/dev/zero"));
  EXPECT_TRUE(TextFileAccepted("/no/such/file/here"));  // opening it reports it
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR\n/dev/zero is not a regular file.\n");
}

TEST(HostileTextFiles, AFullDeviceFailsAtTheClose) {
  std::FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("a line that fits the buffer\n", f);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CloseWrittenFile(f, "/dev/full"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n");
}
