// Program entry: start-up report, the interpreter with every library of the program, then either
// the interactive loop or one script file.
#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/interactive.h"
#include "host/interpreter.h"
#include "host/progress.h"
#include "host/runtime_defaults.h"
#include "host/written_files.h"

int main(int argc, char** argv) {
  korvan::CapThreadsAtMachine();
  korvan::InstallFileCleanupOnSignals();
  korvan::KeepFreedMemoryNearby();
  korvan::EnableFlushToZeroOnThisThread();
  korvan::PrintBanner();
  korvan::PrintMachineReport();
  korvan::SeedPlatformGenerator();
  korvan::progress::ConfigureFromEnvironment();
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
  // Output lost to a full disk or a closed pipe is a failed run, never a quiet success: a batch
  // job that redirects the results to a file must see it in the exit code.
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (!flushed || std::ferror(stdout)) {
    if (flushed)
      std::fprintf(stderr, "Error: writing the standard output failed\n");
    else
      std::fprintf(stderr, "Error: writing the standard output failed: %s\n", std::strerror(error));
    return 1;
  }
  return rc;
}
