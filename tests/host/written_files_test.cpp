// Writers of text files report a file whose text is lost (a full device) or that does not open,
// and succeed on an ordinary file.
#include "host/written_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "host/verbosity.h"
#include "numeric/spectrum_record.h"
#include "numeric/spectrum_text.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Writer {
  const char* name;
  std::function<int(const char* path)> write;
};

TEST(WrittenFiles, WritersReportFilesThatCannotBeWritten) {
  TimeType timing;
  ASSERT_EQ(InitializeTiming(&timing), 0);
  BeginTiming("step", &timing);
  EndTiming("step", &timing);
  SpectraType templ;
  templ.NE = 4;
  templ.Emax = 1.0;
  templ.dE = 0.25;
  SpectraType spectrum;
  ASSERT_EQ(SpectrumAllocate(templ, &spectrum), 0);
  const Writer writers[] = {
      {"FilePrintTiming", [&](const char* path) { return FilePrintTiming(timing, path, "w"); }},
      {"FilePrintSpectra", [&](const char* path) { return FilePrintSpectra(&spectrum, 1, path, "w"); }},
  };
  const std::string ordinary = testing::TempDir() + "written_files_test_" + std::to_string(getpid()) + ".txt";
  for (const Writer& w : writers) {
    CaptureStdout();
    EXPECT_EQ(w.write("/dev/full"), 1) << w.name;
    EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n") << w.name;
    CaptureStdout();
    EXPECT_EQ(w.write("/no_such_directory/file"), 1) << w.name;
    EXPECT_EQ(GetCapturedStdout(), "ERROR\nCan't open /no_such_directory/file for writing with mode w.\n") << w.name;
    EXPECT_EQ(w.write(ordinary.c_str()), 0) << w.name;
    std::FILE* f = std::fopen(ordinary.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(std::fgetc(f), EOF) << w.name << ": the file holds the text";
    std::fclose(f);
    std::remove(ordinary.c_str());
  }
  FreeTiming(&timing);
}

TEST(WrittenFiles, CloseWrittenFileSeesAnEarlierFailedWrite) {
  // The buffered text goes out at the close; a file whose error flag is set fails even when the
  // close itself succeeds.
  std::FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  std::fflush(f);
  ASSERT_NE(std::ferror(f), 0);
  CaptureStdout();
  EXPECT_FALSE(CloseWrittenFile(f, "/dev/full"));
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n");
  const std::string ordinary = testing::TempDir() + "written_files_close_" + std::to_string(getpid()) + ".txt";
  f = std::fopen(ordinary.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  EXPECT_TRUE(CloseWrittenFile(f, ordinary.c_str()));
  std::remove(ordinary.c_str());
}

}  // namespace
