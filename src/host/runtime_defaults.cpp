// The default spin of idle OpenMP threads and the allocator's thresholds.
//
// The runtime's own default (about 300,000 rounds before a thread sleeps) costs nothing on an idle
// machine, but beside other busy processes a team thread that spins at a barrier holds a core that
// the one thread still working needs, for a whole time slice: a Lanczos chain, which passes
// thousands of short parallel regions, then runs ten to a hundred times slower. A thread that
// sleeps soon hands its core over and is woken when the team needs it. A short spin keeps the
// hand-over between back-to-back regions on an idle machine.
#include "host/runtime_defaults.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

namespace korvan {

namespace {

// Rounds of the spin loop (a pause instruction each).
constexpr const char* kDefaultSpinCount = "300";
// Marks the second start, made by this program.
constexpr const char* kRestartMark = "KORVAN_DEFAULT_SPINCOUNT";

}  // namespace

void UseDefaultThreadWaiting(char** argv) {
  if (std::getenv(kRestartMark) != nullptr) {
    // The runtime has read the setting: the environment goes back to what the user set.
    unsetenv(kRestartMark);
    unsetenv("GOMP_SPINCOUNT");
    return;
  }
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (argv == nullptr || argv[0] == nullptr) return;
  if (setenv("GOMP_SPINCOUNT", kDefaultSpinCount, 1) != 0 || setenv(kRestartMark, "1", 1) != 0) {
    unsetenv("GOMP_SPINCOUNT");
    unsetenv(kRestartMark);
    return;
  }
  execv("/proc/self/exe", argv);
  // Only reached when the program could not start again: it runs with the runtime's default.
  unsetenv("GOMP_SPINCOUNT");
  unsetenv(kRestartMark);
}

void KeepFreedMemoryNearby() {
  // The largest thresholds glibc's own adjustment reaches on 64-bit systems.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace korvan
