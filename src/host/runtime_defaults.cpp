// The allocator's thresholds and the cap of the thread counts.
#include "host/runtime_defaults.h"

#include <malloc.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvan {

void KeepFreedMemoryNearby() {
  // The largest thresholds glibc's own adjustment reaches on 64-bit systems.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

namespace {

int CountAffinity() {
  // Masks of up to 2^16 processors; a larger system is counted by the runtime.
  for (int size = 1024; size <= 65536; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return omp_get_num_procs();
}

// The count that every region may have: one thread where no level may be active, at most
// OMP_THREAD_LIMIT.
int TeamsAllow(int threads) {
  if (omp_get_max_active_levels() < 1) return 1;
  const int limit = omp_get_thread_limit();
  return limit >= 1 && threads > limit ? limit : threads;
}

// OMP_NUM_THREADS as the user wrote it, where it is a count or a list of counts the runtime took
// ("" otherwise).
std::string AskedThreads() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr || std::strspn(text, "0123456789+, \t\n") != std::strlen(text)) return {};
  return text;
}

}  // namespace

int MachineThreads() {
  // With OMP_PROC_BIND or OMP_PLACES the runtime binds this first thread to one place before main
  // runs, so its own mask may show a single processor; the runtime keeps the count of the
  // process's mask as it was given.
  static const int count = [] {
    const int c = std::max(CountAffinity(), omp_get_num_procs());
    return c < 1 ? 1 : c;
  }();
  return count;
}

void CapThreadsAtMachine() {
  const int machine = MachineThreads();
  // The count of the outer regions, and of every nested level the variable names ("8,4"): a list
  // with a level above the machine is held to one active level.
  // (The runtime keeps the count as an unsigned long: what it reports as an int may have wrapped,
  // 4294967297 shows as 1, so the variable itself is read too.)
  const int threads = omp_get_max_threads();
  bool innerTooMany = false, firstTooMany = false;
  std::string asked;
  // A value the runtime rejects ("-1", "8x") it reports itself and replaces by its default: it
  // asks for no count here.
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text != nullptr && std::strspn(text, "0123456789+, \t\n") != std::strlen(text)) text = nullptr;
  if (text != nullptr) {
    asked = text;
    const char* p = text;
    bool first = true;
    while (*p != '\0') {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(p, &end, 10);
      if (end == p) break;
      if (value > static_cast<unsigned long long>(machine)) (first ? firstTooMany : innerTooMany) = true;
      first = false;
      p = end;
      while (*p == ' ' || *p == ',') ++p;
    }
  }
  const bool outerTooMany = threads < 1 || threads > machine || firstTooMany;
  if (!outerTooMany && !innerTooMany) return;
  if (outerTooMany) omp_set_num_threads(machine);
  if (innerTooMany && omp_get_max_active_levels() > 1) omp_set_max_active_levels(1);
  // The count the run ends up with (HoldTeamsWhole lowers it further where OMP_THREAD_LIMIT or
  // OMP_MAX_ACTIVE_LEVELS say so): the warning names what is used.
  const int used = TeamsAllow(outerTooMany ? machine : threads);
  std::fprintf(stderr,
               "Warning: OMP_NUM_THREADS asks for %s threads, more than the %d processor%s this process may run on; "
               "%d %s used\n",
               asked.empty() ? std::to_string(threads).c_str() : asked.c_str(), machine, machine == 1 ? "" : "s",
               used, used == 1 ? "thread is" : "threads are");
}

void HoldTeamsWhole() {
  // The BLAS library cuts a product into as many shares as the OpenMP count says and its threads
  // wait on each other's shares: a region that gets fewer threads than that count never ends.
  // Under OMP_DYNAMIC the runtime gives a region fewer threads as the machine's load rises, and it
  // never gives more than OMP_THREAD_LIMIT, nor more than one where no level may be active.
  // The count is settled first, so that each warning names the count the run uses.
  const int threads = omp_get_max_threads();
  const int used = TeamsAllow(threads);
  if (used != threads) omp_set_num_threads(used);
  // No active level is the user's choice of no parallel regions, kept quietly; a count the user
  // did not give (the machine's, or the runtime's for a value it refused) is lowered to the limit
  // quietly.
  const std::string asked = AskedThreads();
  if (used < threads && omp_get_max_active_levels() >= 1 && !asked.empty())
    std::fprintf(stderr, "Warning: OMP_NUM_THREADS asks for %s threads, more than OMP_THREAD_LIMIT allows; %d %s used\n",
                 asked.c_str(), used, used == 1 ? "thread is" : "threads are");
  if (omp_get_dynamic()) {
    omp_set_dynamic(0);
    std::fprintf(stderr,
                 "Warning: OMP_DYNAMIC is ignored: the program's parallel steps need every thread they start; "
                 "%d %s used\n",
                 used, used == 1 ? "thread is" : "threads are");
  }
}

}  // namespace korvan
