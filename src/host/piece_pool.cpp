#include "host/piece_pool.h"

#include <linux/futex.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korvan {

namespace {

// On a pool thread, and on the calling thread while it takes pieces: loops started there run on
// that thread.
thread_local bool tInPiece = false;

// Rounds of the wait loop (a pause each, some tens of nanoseconds: about 0.2 ms in all) before an
// idle thread sleeps, when the user set nothing: long enough to bridge the serial steps between
// the loops of a solver, short against a time slice of the system, so that the core goes to other
// work soon when the program waits for anything else. Beside busy processes a longer spin costs
// the loops nothing, since they do not wait for a spinning thread; 2,000 and 30,000 rounds were
// no better.
constexpr long kDefaultSpinRounds = 8000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Rounds before sleeping: negative for never (OMP_WAIT_POLICY=active), 0 for at once (passive).
long SpinRoundsFromEnvironment() {
  if (const char* policy = std::getenv("OMP_WAIT_POLICY")) {
    std::string p(policy);
    for (char& ch : p) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (p == "active") return -1;
    if (p == "passive") return 0;
  }
  if (const char* spin = std::getenv("GOMP_SPINCOUNT")) {
    char* end = nullptr;
    const long long n = std::strtoll(spin, &end, 10);
    if (end != spin && n >= 0) return long(std::min<long long>(n, LONG_MAX / 2));
  }
  return kDefaultSpinRounds;
}

class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    const std::lock_guard<std::mutex> hold(busy_);
    stop_.store(true, std::memory_order_seq_cst);
    Publish(generation_.load(std::memory_order_relaxed) + 1);
    for (std::thread& w : workers_) w.join();
  }

  // The loop on the calling thread and threads - 1 of the pool's; false when the pool is busy with
  // another thread's loop.
  bool Run(long count, int threads, void (*call)(void*, long), void* context) {
    const std::unique_lock<std::mutex> hold(busy_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    Grow(threads - 1);
    if (workers_.empty()) return false;
    participants_.store(std::min<int>(threads, int(workers_.size()) + 1), std::memory_order_relaxed);
    call_ = call;
    context_ = context;
    done_.store(0, std::memory_order_relaxed);
    const uint32_t g = (generation_.load(std::memory_order_relaxed) + 1) & kGenerationMask;
    claim_.store((uint64_t(g) << (2 * kFieldBits)) | (uint64_t(count) << kFieldBits), std::memory_order_release);
    Publish(g);
    // The calling thread's pieces, like the pool threads', run OpenMP regions with one thread.
    tInPiece = true;
    omp_set_num_threads(1);
    Take();
    omp_set_num_threads(threads);
    tInPiece = false;
    const uint32_t n = uint32_t(count);
    for (long s = 0; done_.load(std::memory_order_acquire) != n; ++s) {
      if (spin_ < 0 || s < spin_) {
        Pause();
        continue;
      }
      doneSleeper_.store(1, std::memory_order_seq_cst);
      const uint32_t d = done_.load(std::memory_order_seq_cst);
      if (d != n) FutexWait(&done_, d);
      doneSleeper_.store(0, std::memory_order_relaxed);
    }
    return true;
  }

  static constexpr unsigned kFieldBits = 24;
  static constexpr uint64_t kField = uint64_t(1) << kFieldBits;

 private:
  static constexpr uint32_t kGenerationMask = (uint32_t(1) << 16) - 1;

  Pool() : spin_(SpinRoundsFromEnvironment()) {}

  // Starts workers up to `wanted` (fewer when the system refuses threads).
  void Grow(int wanted) {
    while (int(workers_.size()) < wanted) {
      const int index = int(workers_.size()) + 1;
      // What the thread has seen is the generation now, not at its start, which the system may
      // delay past the next loops and past the pool's end: it then finds them at once.
      const uint32_t seen = generation_.load(std::memory_order_acquire);
      try {
        workers_.emplace_back([this, index, seen] { Work(index, seen); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  void Publish(uint32_t g) {
    generation_.store(g, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) FutexWakeAll(&generation_);
  }

  // Takes pieces of the current loop until none is left. The claim word holds the loop's
  // generation, its pieces and the next piece: a piece is taken by one exchange of the whole word,
  // and the loop's function is read only after that, so a thread that looked at an older loop
  // cannot run a piece of it, nor one of the new loop twice.
  void Take() {
    uint64_t v = claim_.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t count = (v >> kFieldBits) & (kField - 1);
      const uint64_t next = v & (kField - 1);
      if (next >= count) return;
      if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      call_(context_, long(next));
      if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == uint32_t(count) &&
          doneSleeper_.load(std::memory_order_seq_cst) != 0)
        FutexWakeAll(&done_);
      v = claim_.load(std::memory_order_acquire);
    }
  }

  void Work(int index, uint32_t seen) {
    tInPiece = true;
    // OpenMP regions of this thread (none is expected inside a piece) run with one thread.
    omp_set_num_threads(1);
    for (;;) {
      uint32_t g;
      for (long s = 0; (g = generation_.load(std::memory_order_acquire)) == seen; ++s) {
        if (spin_ < 0 || s < spin_) {
          Pause();
          continue;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (generation_.load(std::memory_order_seq_cst) == seen) FutexWait(&generation_, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      seen = g;
      if (stop_.load(std::memory_order_acquire)) return;
      if (index < participants_.load(std::memory_order_relaxed)) Take();
    }
  }

  const long spin_;
  std::mutex busy_;
  std::vector<std::thread> workers_;
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  alignas(64) std::atomic<uint64_t> claim_{0};
  alignas(64) std::atomic<uint32_t> done_{0};
  std::atomic<int> doneSleeper_{0};
  alignas(64) std::atomic<int> participants_{1};
  std::atomic<bool> stop_{false};
  // The loop: written before its generation is published, read only by a thread holding a piece.
  void (*call_)(void*, long) = nullptr;
  void* context_ = nullptr;
};

}  // namespace

namespace pool_detail {

bool RunOnPool(long count, void (*call)(void*, long), void* context) {
  if (tInPiece || omp_in_parallel() || count < 2 || uint64_t(count) >= Pool::kField) return false;
  const int threads = omp_get_max_threads();
  if (threads <= 1) return false;
  return Pool::Get().Run(count, threads, call, context);
}

}  // namespace pool_detail

int PieceThreads() {
  if (tInPiece || omp_in_parallel()) return 1;
  return std::max(1, omp_get_max_threads());
}

}  // namespace korvan
