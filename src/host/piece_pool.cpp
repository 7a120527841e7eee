#include "host/piece_pool.h"

#include "host/runtime_defaults.h"

#include <linux/futex.h>
#include <omp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

// This thread started repeatable loops on the pool whose late pieces were not waited for.
thread_local bool tLatePieces = false;

// How long the calling thread waits for a repeatable loop's pieces held by others before it runs
// them again: this many times the mean time of its own pieces, at least kRepeatMinimumWait s.
// Threads that run end their pieces within about one piece's time of the caller; a stopped thread
// holds its piece for the rest of another process's time slice, milliseconds.
constexpr double kRepeatWaitPieces = 2.0;
constexpr double kRepeatMinimumWait = 20e-6;
// The wait when the caller took no piece of the loop, and so knows no piece's time.
constexpr double kRepeatBlindWait = 0.5e-3;

std::atomic<bool> gRepeatAtOnce{false};
std::atomic<long> gDelayEvery{0};
std::atomic<unsigned> gDelayLoops{0};
thread_local long tTakenForDelay = 0;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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
  return pool_detail::SpinRoundsOf(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"));
}

class Pool {
  // A pool thread's repeatable loop while it takes or runs a piece of it (0: none).
  struct Slot {
    alignas(64) std::atomic<uint64_t> running{0};
  };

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
  // another thread's loop. `repeatable`: pieces may run twice (RunRepeatablePieces), and the late
  // pieces of the last `apart` repeatable loops may still run.
  bool Run(long count, int threads, void (*call)(void*, long), void* context, bool repeatable = false,
           unsigned apart = 0) {
    const std::unique_lock<std::mutex> hold(busy_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    Grow(threads - 1);
    if (workers_.empty()) return false;
    uint64_t loop = 0;
    if (repeatable) {
      loop = ++repeatables_;
      if (uint64_t(count) > finishedSize_) {
        Settle(loop);
        finished_.reset(new std::atomic<uint64_t>[size_t(count)]);
        for (long k = 0; k < count; ++k) finished_[size_t(k)].store(0, std::memory_order_relaxed);
        finishedSize_ = uint64_t(count);
      } else if (loop > uint64_t(apart)) {
        Settle(loop - apart);
      }
      late_ = true;
      tLatePieces = true;
    } else if (late_) {
      Settle(repeatables_ + 1);
      late_ = false;
    }
    participants_.store(std::min<int>(threads, int(workers_.size()) + 1), std::memory_order_relaxed);
    call_.store(call, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    loop_.store(loop, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const uint32_t g = (generation_.load(std::memory_order_relaxed) + 1) & kGenerationMask;
    claim_.store((uint64_t(g) << (2 * kFieldBits)) | (uint64_t(count) << kFieldBits), std::memory_order_release);
    Publish(g);
    // The calling thread's pieces, like the pool threads', run OpenMP regions with one thread.
    // (The count it gets back is the caller's own, which may be above the machine's.)
    const int callers = omp_get_max_threads();
    tInPiece = true;
    omp_set_num_threads(1);
    const double begin = repeatable ? Now() : 0.0;
    const long mine = Take(nullptr);
    if (repeatable) Repeat(count, call, context, loop, begin, mine);
    omp_set_num_threads(callers);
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

  // Waits for the late pieces of every repeatable loop.
  void SettleAll() {
    const std::lock_guard<std::mutex> hold(busy_);
    if (late_) Settle(repeatables_ + 1);
    late_ = false;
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
        slots_.push_back(std::make_unique<Slot>());
        Slot* slot = slots_.back().get();
        workers_.emplace_back([this, index, seen, slot] { Work(index, seen, slot); });
      } catch (const std::system_error&) {
        slots_.pop_back();
        return;
      }
    }
  }

  void Publish(uint32_t g) {
    generation_.store(g, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) FutexWakeAll(&generation_);
  }

  // Takes pieces of the current loop until none is left; returns how many it took. The claim word
  // holds the loop's generation, its pieces and the next piece: a piece is taken by one exchange of
  // the whole word, so a thread that looked at an older loop cannot take a piece of it, nor one of
  // the new loop twice. The loop's function is read before the exchange, which validates it: a
  // repeatable loop may end, and the next one be written, while a thread that took a piece has not
  // started it.
  long Take(Slot* slot) {
    long taken = 0;
    uint64_t v = claim_.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t count = (v >> kFieldBits) & (kField - 1);
      const uint64_t next = v & (kField - 1);
      if (next >= count) break;
      void (*const call)(void*, long) = call_.load(std::memory_order_relaxed);
      void* const context = context_.load(std::memory_order_relaxed);
      const uint64_t loop = loop_.load(std::memory_order_relaxed);
      // Announced before the piece is taken, so that a wait for late pieces sees it.
      if (slot && slot->running.load(std::memory_order_relaxed) != loop)
        slot->running.store(loop, std::memory_order_seq_cst);
      if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_seq_cst, std::memory_order_acquire)) continue;
      if (loop != 0 && slot != nullptr) DelayForTests(loop);
      call(context, long(next));
      ++taken;
      if (loop == 0 || Finish(long(next), loop)) {
        if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == uint32_t(count) &&
            doneSleeper_.load(std::memory_order_seq_cst) != 0)
          FutexWakeAll(&done_);
      }
      v = claim_.load(std::memory_order_acquire);
    }
    if (slot && slot->running.load(std::memory_order_relaxed) != 0) slot->running.store(0, std::memory_order_seq_cst);
    return taken;
  }

  void DelayForTests(uint64_t loop) const {
    const long every = gDelayEvery.load(std::memory_order_relaxed);
    if (every <= 0 || ++tTakenForDelay % every != 0) return;
    // Every other such piece waits on until that loop's pieces were all done once (or a later loop
    // started): it then reads everything the loop wrote, where the others run while the loop
    // reads. The wait is bounded: a loop that waits for every late piece may come first.
    const bool toTheEnd = (tTakenForDelay / every) % 2 == 0;
    const uint64_t late = loop + gDelayLoops.load(std::memory_order_relaxed);
    for (const double until = Now() + 5e-3; Now() < until; std::this_thread::yield()) {
      const uint64_t now = loop_.load(std::memory_order_acquire);
      if (now > late || (now == late && !toTheEnd)) break;
      if (now < late) continue;
      const uint64_t count = (claim_.load(std::memory_order_acquire) >> kFieldBits) & (kField - 1);
      if (done_.load(std::memory_order_acquire) == count && loop_.load(std::memory_order_acquire) == late) break;
    }
  }

  // Marks piece k of repeatable loop `loop` done; true for the first thread that does (the one
  // that counts it).
  bool Finish(long k, uint64_t loop) {
    std::atomic<uint64_t>& f = finished_[size_t(k)];
    uint64_t old = f.load(std::memory_order_relaxed);
    while (old < loop)
      if (f.compare_exchange_weak(old, loop, std::memory_order_seq_cst, std::memory_order_relaxed)) return true;
    return false;
  }

  // The calling thread's end of a repeatable loop: after a wait scaled by its own pieces' time, it
  // runs the pieces that are not done yet itself, until every piece is.
  void Repeat(long count, void (*call)(void*, long), void* context, uint64_t loop, double begin, long mine) {
    const uint32_t n = uint32_t(count);
    if (done_.load(std::memory_order_acquire) == n) return;
    const double end = Now();
    double wait = mine == 0 ? kRepeatBlindWait : kRepeatWaitPieces * (end - begin) / double(mine);
    wait = std::max(kRepeatMinimumWait, wait);
    if (gRepeatAtOnce.load(std::memory_order_relaxed)) wait = 0.0;
    for (long s = 0; done_.load(std::memory_order_acquire) != n; ++s) {
      if ((s & 15) != 0 || Now() - end < wait) {
        Pause();
        continue;
      }
      for (long k = 0; k < count && done_.load(std::memory_order_acquire) != n; ++k) {
        if (finished_[size_t(k)].load(std::memory_order_acquire) >= loop) continue;
        call(context, k);
        if (Finish(k, loop)) done_.fetch_add(1, std::memory_order_seq_cst);
      }
    }
  }

  // Waits until no pool thread runs a piece of a repeatable loop before `loop`.
  void Settle(uint64_t loop) {
    for (const std::unique_ptr<Slot>& slot : slots_) {
      for (long s = 0;; ++s) {
        const uint64_t r = slot->running.load(std::memory_order_seq_cst);
        if (r == 0 || r >= loop) break;
        // The thread waited for is stopped by the system: let it have the core.
        if (s < 1000) Pause();
        else sched_yield();
      }
    }
  }

  void Work(int index, uint32_t seen, Slot* slot) {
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
      if (index < participants_.load(std::memory_order_relaxed)) Take(slot);
    }
  }

  const long spin_;
  std::mutex busy_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> workers_;
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  alignas(64) std::atomic<uint64_t> claim_{0};
  alignas(64) std::atomic<uint32_t> done_{0};
  std::atomic<int> doneSleeper_{0};
  alignas(64) std::atomic<int> participants_{1};
  std::atomic<bool> stop_{false};
  // The loop: written before its generation is published; its number among the repeatable loops
  // (0: not one).
  std::atomic<void (*)(void*, long)> call_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<uint64_t> loop_{0};
  // Repeatable loops: how many were started, the last one each piece was done for, and whether late
  // pieces may still run.
  uint64_t repeatables_ = 0;
  std::unique_ptr<std::atomic<uint64_t>[]> finished_;
  uint64_t finishedSize_ = 0;
  bool late_ = false;
};

}  // namespace

namespace pool_detail {

namespace {

// "active" or "passive", blanks around and any case, as the runtime reads OMP_WAIT_POLICY: -1
// (spin), 0 (sleep at once), or 1 for anything else (the default wait).
int WaitPolicyOf(const char* policy) {
  if (policy == nullptr) return 1;
  const char* p = policy;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int kind = 1;
  if (strncasecmp(p, "active", 6) == 0) {
    kind = -1;
    p += 6;
  } else if (strncasecmp(p, "passive", 7) == 0) {
    kind = 0;
    p += 7;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0' ? kind : 1;
}

// Read as the OpenMP runtime reads GOMP_SPINCOUNT: blanks around, "infinite" or "infinity", or a
// count with an optional k, M, G or T (thousands ... 10^12). A count as large as a spin of minutes
// is never sleeping (-1). False for a value the runtime refuses.
bool SpinCountOf(const char* spin, long* rounds) {
  if (spin == nullptr) return false;
  const char* p = spin;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (strncasecmp(p, "infinite", 8) == 0 || strncasecmp(p, "infinity", 8) == 0) {
    p += 8;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    *rounds = -1;
    return *p == '\0';
  }
  errno = 0;
  char* end = nullptr;
  // As strtoull takes it: "-5" is 2^64 - 5, a spin without end.
  unsigned long long n = std::strtoull(p, &end, 10);
  if (errno != 0 || end == p) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') {
    unsigned long long factor = 0;
    switch (std::tolower(static_cast<unsigned char>(*end))) {
      case 'k': factor = 1000ULL; break;
      case 'm': factor = 1000000ULL; break;
      case 'g': factor = 1000000000ULL; break;
      case 't': factor = 1000000000000ULL; break;
      default: return false;
    }
    ++end;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return false;
    n = n > ~0ULL / factor ? ~0ULL : n * factor;
  }
  *rounds = n >= static_cast<unsigned long long>(LONG_MAX / 2) ? -1 : long(n);
  return true;
}

}  // namespace

bool RuntimeTakesWaitSetting(const char* policy, const char* spin) {
  long rounds = 0;
  return SpinCountOf(spin, &rounds) || (policy != nullptr && WaitPolicyOf(policy) != 1);
}

long SpinRoundsOf(const char* policy, const char* spin) {
  // As in the runtime, a spin count it takes decides, whatever the policy says (active with a
  // count of 0 sleeps at once); the policy decides where the count is unset or refused.
  long rounds = 0;
  if (SpinCountOf(spin, &rounds)) return rounds;
  const int kind = WaitPolicyOf(policy);
  return kind < 0 ? -1 : kind == 0 ? 0 : kDefaultSpinRounds;
}

bool RunOnPool(long count, void (*call)(void*, long), void* context, bool repeatable, unsigned apart) {
  if (tInPiece || omp_in_parallel() || count < 2 || uint64_t(count) >= Pool::kField) return false;
  // Never more threads than the machine runs, whatever the runtime was told.
  const int threads = std::min(omp_get_max_threads(), MachineThreads());
  if (threads <= 1) return false;
  return Pool::Get().Run(count, threads, call, context, repeatable, apart);
}

void RepeatAtOnce(bool atOnce) { gRepeatAtOnce.store(atOnce, std::memory_order_relaxed); }

void DelayPieces(long every, unsigned loopsLate) {
  gDelayLoops.store(loopsLate, std::memory_order_relaxed);
  gDelayEvery.store(every, std::memory_order_relaxed);
}

}  // namespace pool_detail

void SettlePieces() {
  // Inside a piece the pool is the outer loop's, whose caller waits.
  if (!tLatePieces || tInPiece) return;
  Pool::Get().SettleAll();
  tLatePieces = false;
}

void RunRepeatablePieces(long count, void (*call)(void*, long), void* context, unsigned apart) {
  if (count <= 0) return;
  if (pool_detail::RunOnPool(count, call, context, true, apart)) return;
  // The calling thread alone writes what late pieces of its earlier loops may still use.
  SettlePieces();
  for (long k = 0; k < count; ++k) call(context, k);
}

int PieceThreads() {
  if (tInPiece || omp_in_parallel()) return 1;
  return std::clamp(omp_get_max_threads(), 1, MachineThreads());
}

}  // namespace korvan
