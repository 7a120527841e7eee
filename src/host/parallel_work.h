// When a parallel region pays off. Opening a team and meeting at its barriers costs microseconds
// (far more on a loaded machine), which dwarfs loops over a few hundred coefficients: Lanczos and
// spectra on small sectors call such loops thousands of times. Below the threshold a region runs
// with one thread, which is one of the thread counts every result is already exact for.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace korvan {
// Work counted in elements (or elements x operator terms for the application kernels).
inline constexpr double kParallelMinimumWork = 65536.0;
inline bool WorthParallel(double work) { return work >= kParallelMinimumWork; }

// Runs task(i) for i in [0, count), whole tasks taken in turn by `workers` threads (the calling
// one among them), and returns 0, or 1 as soon as a task returned non-zero (the tasks not yet
// started are then skipped); an exception of a task is raised here once every thread stopped.
// For many independent small tasks (chains on small bases) that would each only wait at the
// barriers of their own teams. The workers are plain threads, not an OpenMP team: inside a task
// the runtime sees a thread of its own with one thread per region, so the tasks' kernels (also
// their work-sharing loops on the calling thread) run exactly as at one thread. With one worker
// (or one task) everything runs on the calling thread as it stands.
template <class Task>
int RunWholeTasks(size_t count, int workers, Task&& task) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr thrown;
  std::mutex lock;
  const auto work = [&]() {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        if (task(i) != 0) failed = true;
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!thrown) thrown = std::current_exception();
        failed = true;
      }
    }
  };
  const size_t helpers = size_t(std::clamp<long>(long(workers) - 1, 0, long(count > 0 ? count - 1 : 0)));
  if (helpers == 0) {
    // All on the calling thread: the tasks keep its thread count for their own regions.
    work();
    if (thrown) std::rethrow_exception(thrown);
    return failed ? 1 : 0;
  }
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (size_t t = 0; t < helpers; ++t)
      threads.emplace_back([&]() {
        omp_set_num_threads(1);
        work();
      });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones started and the calling thread share the tasks.
  }
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  work();
  omp_set_num_threads(saved);
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);
  return failed ? 1 : 0;
}
}  // namespace korvan

namespace korvan {
// The number of shares of a loop over `items` elements that its threads take in turn: `perThread`
// for every thread of a region when the loop runs in parallel, one when it does not, and never
// more than the elements, so that an odd thread count adds no empty shares.
inline long LoopShares(size_t items, bool parallel, long perThread) {
  if (!parallel || items <= 1) return 1;
  const long threads = std::max(1, omp_get_max_threads());
  const unsigned long long wanted = static_cast<unsigned long long>(threads) * static_cast<unsigned long long>(perThread);
  return long(std::min<unsigned long long>(wanted, items));
}
}  // namespace korvan
