// When a parallel region pays off. Opening a team and meeting at its barriers costs microseconds
// (far more on a loaded machine), which dwarfs loops over a few hundred coefficients: Lanczos and
// spectra on small sectors call such loops thousands of times. Below the threshold a region runs
// with one thread, which is one of the thread counts every result is already exact for.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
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

// Partial sums of the threads of a parallel region (a static schedule), joined in the order of the
// threads after it. OpenMP's reduction joins them in the order the threads reach its end, so that a
// sum (an expectation value, an energy) differed in its last bits between two runs at one and the
// same thread count. Each thread stores its partials once, at the end of its share.
template <size_t K>
class ThreadOrderedSums {
 public:
  ThreadOrderedSums() : threads_(size_t(std::max(1, omp_get_max_threads()))) {
    if (threads_ > kInline) heap_.assign(threads_, std::array<double, K>{});
    parts_ = threads_ > kInline ? heap_.data() : inline_.data();
    for (size_t t = 0; t < threads_; ++t) parts_[t] = std::array<double, K>{};
  }
  ThreadOrderedSums(const ThreadOrderedSums&) = delete;
  ThreadOrderedSums& operator=(const ThreadOrderedSums&) = delete;
  // Inside the region: this thread's partial sums.
  void Set(const std::array<double, K>& x) { parts_[size_t(omp_get_thread_num())] = x; }
  double Sum(size_t k) const {
    double s = 0.0;
    for (size_t t = 0; t < threads_; ++t) s += parts_[t][k];
    return s;
  }

 private:
  // Up to this many threads the partials live in the object (no allocation a call: small sums
  // are made thousands of times by the chains of small sectors).
  static constexpr size_t kInline = 64;
  size_t threads_;
  std::array<std::array<double, K>, kInline> inline_;
  std::vector<std::array<double, K>> heap_;
  std::array<double, K>* parts_;
};
}  // namespace korvan

namespace korvan {
// A sum of term(k) over k = 1 .. n, the elements in fixed runs of kOrderedRun: each run summed in
// order with compensation on whichever thread takes it, the runs' sums kept in their places and
// joined in run order, so that the result is the same bits at every thread count (sums per
// thread's share, ThreadOrderedSums, are the same at one count only). term may call
// omp_get_thread_num() for scratch made before the call (slot 0 when the loop runs serially).
inline constexpr long kOrderedRun = 2048;

// The compensated sum of parts in their order: every thread that forms it gets the same value.
// Once the sum overflows, the compensation is inf - inf = NaN and so is every later step: a NaN
// total is summed again plainly, which gives the infinity of the right sign (and NaN only where
// a part is NaN or infinities of both signs meet). Finite totals keep their bits.
inline double CompensatedTotal(const std::vector<double>& parts) {
  double s = 0.0, c = 0.0;
  for (const double x : parts) {
    const double y = x - c;
    const double t = s + y;
    c = (t - s) - y;
    s = t;
  }
  if (std::isnan(s)) {
    s = 0.0;
    for (const double x : parts) s += x;
  }
  return s;
}

template <class Term>
double RunOrderedSum(long n, bool parallel, Term&& term) {
  if (n <= 0) return 0.0;
  const long runs = (n + kOrderedRun - 1) / kOrderedRun;
  std::vector<double> parts(size_t(runs), 0.0);
#pragma omp parallel for schedule(static) if (parallel && runs > 1)
  for (long r = 0; r < runs; ++r) {
    double s = 0.0, c = 0.0;
    for (long k = r * kOrderedRun + 1, end = std::min(n, (r + 1) * kOrderedRun); k <= end; ++k) {
      const double x = term(k);
      // A zero adds nothing (in a compensated sum it would move the pending compensation in).
      if (x == 0.0) continue;
      const double y = x - c;
      const double t = s + y;
      c = (t - s) - y;
      s = t;
    }
    if (std::isnan(s)) {  // an overflow (see CompensatedTotal): the run summed plainly
      s = 0.0;
      for (long k = r * kOrderedRun + 1, end = std::min(n, (r + 1) * kOrderedRun); k <= end; ++k) s += term(k);
    }
    parts[size_t(r)] = s;
  }
  return CompensatedTotal(parts);
}
}  // namespace korvan

namespace korvan {
// Elements between two threads' slices of one block of scratch made before a team: at least
// `count`, with a whole cache line between the end of one slice and the start of the next, so
// that no line holds the slices of two threads (their writes would take the line from each other
// on every term, as separate allocations never did).
template <class T>
constexpr size_t ThreadSliceStride(size_t count) {
  constexpr size_t kLine = 64;
  static_assert(kLine % sizeof(T) == 0, "a slice of whole elements per line");
  return ((count * sizeof(T) + kLine - 1) / kLine * kLine + kLine) / sizeof(T);
}

// An exception may not leave an OpenMP region: the runtime ends the program (std::terminate), and
// the other threads have by then written part of the output. The work of each iteration (or of
// each thread) runs through Run, which keeps the first exception and skips the work that follows
// it; Rethrow raises it on the calling thread once the region has ended. A region with a
// work-sharing loop inside must not catch around that loop on one thread only (the others would
// wait at its end for ever): allocate such a thread's scratch before the region instead.
class TeamExceptions {
 public:
  template <class Work>
  void Run(Work&& work) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!first_) first_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  // After the region.
  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex lock_;
  std::exception_ptr first_;
};
}  // namespace korvan
