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
