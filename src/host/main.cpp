// Program entry: start-up report, the interpreter with every library of the program, then either
// the interactive loop or one script file.
#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/interactive.h"
#include "host/interpreter.h"
#include "host/progress.h"
#include "host/runtime_defaults.h"
#include "host/whole_line_stream.h"
#include "host/written_files.h"

namespace {

// A standard stream closed at start-up would hand its number to the first file the program
// opens, and the report and the prints would land inside that file. Each closed one gets
// /dev/null opened for reading: reads see the end, writes fail (and lost standard output is
// reported as such).
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool gOutputChecked = false;

// A file standard output appends to a line at a time fails at the write that crosses the size
// limit, long before the last flush, whose own errno then tells nothing. A regular file grown to
// the limit says why.
bool StandardOutputAtSizeLimit() {
  struct rlimit limit {};
  struct stat info {};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && fstat(STDOUT_FILENO, &info) == 0 &&
         S_ISREG(info.st_mode) && static_cast<rlim_t>(info.st_size) >= limit.rlim_cur;
}

// Output lost to a full disk or a closed pipe is a failed run, never a quiet success: a batch
// job that redirects the results to a file must see it in the exit code. True, after saying so
// on standard error, when the standard output could not be written. The line a stream of whole
// lines still holds goes out first.
bool StandardOutputLost() {
  gOutputChecked = true;
  int reason = korvan::FlushHeldLine(stdout);
  if (reason == 0 && !std::ferror(stdout)) return false;
  if (reason == 0 && StandardOutputAtSizeLimit()) reason = EFBIG;
  if (reason == 0)
    std::fprintf(stderr, "Error: writing the standard output failed\n");
  else
    std::fprintf(stderr, "Error: writing the standard output failed: %s\n", std::strerror(reason));
  return true;
}

// A script's os.exit ends the process through exit(), past the check at the end of main.
void CheckOutputAtExit() {
  // From here on the stdio layer flushes and closes the files the script left open.
  korvan::EndScriptFiles();
  if (gOutputChecked || !StandardOutputLost()) return;
  std::fflush(nullptr);  // the files the script left open keep what it wrote to them
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  // Before anything is written: several runs writing their output to one log or pipe keep whole
  // lines.
  if (!korvan::WriteStandardOutputInWholeLines()) {
    static char outputLines[korvan::kSharedLineBuffer];
    korvan::WriteWholeLinesWhereShared(stdout, outputLines, sizeof outputLines);
  }
  std::atexit(CheckOutputAtExit);
  korvan::CapThreadsAtMachine();
  korvan::HoldTeamsWhole();
  korvan::InstallFileCleanupOnSignals();
  korvan::KeepFreedMemoryNearby();
  korvan::EnableFlushToZeroOnThisThread();
  korvan::PrintBanner();
  korvan::PrintMachineReport();
  korvan::SeedPlatformGenerator();
  korvan::progress::ConfigureFromEnvironment();
  // A script's os.exit inside a call (from script code the call runs) ends the process with the
  // line still drawn, which would stay on the terminal under the shell's prompt.
  std::atexit([] { korvan::progress::Finish(); });
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) {
    std::fprintf(stderr, "Error: cannot create the script interpreter\n");
    return 1;
  }
  int rc = 0;
  if (argc < 2)
    dotty(L);
  else
    rc = korvan::RunScript(L, argc, argv);
  lua_close(L);
  if (StandardOutputLost()) return 1;
  return rc;
}
