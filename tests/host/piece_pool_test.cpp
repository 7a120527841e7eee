// The pool of threads for loops cut into pieces: every piece once at any thread count, the thread
// count of the runtime respected, loops inside a piece, inside an OpenMP region and from a second
// thread on the calling thread, and an exception of a piece raised in the caller.
#include "host/piece_pool.h"
#include "host/runtime_defaults.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Runs f with the runtime's thread count set to `threads`, then restores it.
template <class F>
void AtThreads(int threads, F f) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  f();
  omp_set_num_threads(saved);
}

// Some work, so that pieces overlap in time on several threads.
double Spin(long n) {
  volatile double x = 1.0;
  for (long k = 0; k < n; ++k) x = x * 0.999999 + 1e-9;
  return x;
}

}  // namespace

TEST(PiecePool, EveryPieceOnceAtAnyThreadCount) {
  struct Case {
    long count;
    int threads;
  };
  // Loops of one piece, fewer pieces than threads, more threads than the machine has, and many
  // short pieces after each other.
  const Case cases[] = {{0, 4}, {1, 8}, {2, 2}, {7, 3}, {5, 16}, {1000, 8}, {200000, 4}, {64, 1}};
  for (const Case& c : cases) {
    AtThreads(c.threads, [&] {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> seen(size_t(c.count));
        korvan::RunPieces(c.count, [&](long k) {
          if (c.count < 100) Spin(2000);
          seen[size_t(k)].fetch_add(1, std::memory_order_relaxed);
        });
        for (long k = 0; k < c.count; ++k)
          ASSERT_EQ(seen[size_t(k)].load(), 1) << "piece " << k << " of " << c.count << " on " << c.threads;
      }
    });
  }
}

TEST(PiecePool, ThreadsFollowTheRuntime) {
  for (const int threads : {1, 2, 3, 6}) {
    AtThreads(threads, [&] {
      // Never more than the machine runs (two on a two-core machine).
      const int expected = std::min(threads, korvan::MachineThreads());
      EXPECT_EQ(korvan::PieceThreads(), expected);
      std::mutex lock;
      std::set<std::thread::id> used;
      korvan::RunPieces(400, [&](long) {
        Spin(20000);
        const std::lock_guard<std::mutex> hold(lock);
        used.insert(std::this_thread::get_id());
      });
      EXPECT_LE(used.size(), size_t(expected)) << threads << " threads";
      if (threads == 1) {
        EXPECT_EQ(used.count(std::this_thread::get_id()), 1u);
      }
    });
  }
  // An OpenMP region inside a piece runs with one thread, on the calling thread too, which gets
  // its thread count back. (On one processor the loop is the caller's own, in order, and the
  // program holds the runtime's count at one from its start.)
  if (korvan::MachineThreads() > 1) {
    AtThreads(4, [&] {
      std::atomic<int> wider{0};
      korvan::RunPieces(64, [&](long) {
#pragma omp parallel
        if (omp_get_num_threads() != 1) ++wider;
      });
      EXPECT_EQ(wider.load(), 0);
      EXPECT_EQ(omp_get_max_threads(), 4);
    });
  }
  // Inside an OpenMP region a loop has one thread, its own.
  AtThreads(2, [&] {
    int inside = 0;
#pragma omp parallel num_threads(2) reduction(+ : inside)
    inside += korvan::PieceThreads();
    EXPECT_EQ(inside, 2);
  });
}

// A thread count far above the machine's (OMP_NUM_THREADS=100000) starts no more pool threads
// than the machine runs, and every piece is done once.
TEST(PiecePool, ThreadsHeldToTheMachine) {
  AtThreads(100000, [&] {
    EXPECT_EQ(korvan::PieceThreads(), korvan::MachineThreads());
    std::mutex lock;
    std::set<std::thread::id> used;
    std::vector<std::atomic<int>> seen(5000);
    korvan::RunPieces(5000, [&](long k) {
      seen[size_t(k)].fetch_add(1, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> hold(lock);
      used.insert(std::this_thread::get_id());
    });
    EXPECT_LE(used.size(), size_t(korvan::MachineThreads()));
    for (long k = 0; k < 5000; ++k) ASSERT_EQ(seen[size_t(k)].load(), 1) << "piece " << k;
  });
}

// A loop started inside a piece, or inside an OpenMP region, runs on that thread in order; a loop
// started while another thread's loop holds the pool runs on its own calling thread; both give
// every piece once.
TEST(PiecePool, LoopsThatCannotHaveThePoolRunOnTheirThread) {
  AtThreads(4, [&] {
    std::atomic<int> wrong{0};
    std::vector<std::atomic<int>> seen(64 * 16);
    korvan::RunPieces(64, [&](long k) {
      if (korvan::PieceThreads() != 1) ++wrong;
      const std::thread::id self = std::this_thread::get_id();
      long expected = 0;
      korvan::RunPieces(16, [&](long j) {
        if (std::this_thread::get_id() != self || j != expected++) ++wrong;
        seen[size_t(k * 16 + j)].fetch_add(1);
      });
    });
    EXPECT_EQ(wrong.load(), 0);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  });

  AtThreads(4, [&] {
    int wrong = 0;
#pragma omp parallel num_threads(2) reduction(+ : wrong)
    {
      const std::thread::id self = std::this_thread::get_id();
      long expected = 0;
      korvan::RunPieces(10, [&](long j) {
        if (std::this_thread::get_id() != self || j != expected++) ++wrong;
      });
      if (expected != 10) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  });

  // Two threads of their own, each with a loop at a time: whichever finds the pool taken runs its
  // pieces alone, and both are complete.
  std::vector<std::atomic<long>> sums(2);
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      omp_set_num_threads(3);
      for (int round = 0; round < 200; ++round)
        korvan::RunPieces(37, [&](long k) { sums[size_t(t)].fetch_add(k + 1, std::memory_order_relaxed); });
    });
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(sums[0].load(), 200L * 37 * 38 / 2);
  EXPECT_EQ(sums[1].load(), 200L * 37 * 38 / 2);
}

TEST(PiecePool, AnExceptionOfAPieceReachesTheCallerAfterTheOthers) {
  for (const int threads : {1, 4}) {
    AtThreads(threads, [&] {
      std::atomic<int> ran{0};
      EXPECT_THROW(korvan::RunPieces(50,
                                     [&](long k) {
                                       ++ran;
                                       if (k % 10 == 3) throw std::runtime_error("piece");
                                     }),
                   std::runtime_error)
          << threads;
      // The pool is free for the next loop only once all pieces ended; in order, on one thread,
      // the first exception ends the loop.
      if (korvan::PieceThreads() > 1) {
        EXPECT_EQ(ran.load(), 50);
      }
      std::atomic<int> after{0};
      korvan::RunPieces(20, [&](long) { ++after; });
      EXPECT_EQ(after.load(), 20);
    });
  }
}

namespace {

// A repeatable loop: out[k] = in[k]^2 + k, each piece counted.
struct SquareLoop {
  const std::vector<double>* in;
  std::vector<double>* out;
  std::vector<std::atomic<int>>* runs;
  long work;
};

void SquarePiece(void* context, long k) noexcept {
  SquareLoop& s = *static_cast<SquareLoop*>(context);
  Spin(s.work);
  (*s.out)[size_t(k)] = (*s.in)[size_t(k)] * (*s.in)[size_t(k)] + double(k);
  (*s.runs)[size_t(k)].fetch_add(1, std::memory_order_relaxed);
}

// Pieces whose first run on a pool thread stops until `release` is set (at most 20 s), as a thread
// that the system stopped in the middle of a piece.
struct StoppedLoop {
  std::thread::id caller;
  std::atomic<bool>* stopped;
  std::atomic<bool>* release;
  std::atomic<bool>* lateDone;
};

void StoppedPiece(void* context, long) noexcept {
  StoppedLoop& s = *static_cast<StoppedLoop*>(context);
  Spin(2000);
  if (std::this_thread::get_id() == s.caller || s.stopped->exchange(true)) return;
  for (int ms = 0; ms < 20000 && !s.release->load(); ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.lateDone->store(true);
}

}  // namespace

// Every piece is done, at least once, with the values of a single run, whether the caller runs the
// pieces of others again at once or after its wait, on one thread in order.
TEST(PiecePool, RepeatablePiecesAreAllDone) {
  struct Case {
    long count;
    int threads;
    bool atOnce;
  };
  const Case cases[] = {{1, 4, false}, {3, 8, true}, {64, 4, false}, {64, 8, true}, {5000, 3, true}, {100, 1, true}};
  for (const Case& c : cases) {
    AtThreads(c.threads, [&] {
      korvan::pool_detail::RepeatAtOnce(c.atOnce);
      std::vector<double> in(size_t(c.count)), out(size_t(c.count), -1.0);
      for (long k = 0; k < c.count; ++k) in[size_t(k)] = 0.5 * double(k) - 3.0;
      for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> runs(size_t(c.count));
        SquareLoop loop{&in, &out, &runs, c.count < 100 ? 5000 : 0};
        korvan::RunRepeatablePieces(c.count, &SquarePiece, &loop, 2);
        korvan::SettlePieces();
        for (long k = 0; k < c.count; ++k) {
          ASSERT_GE(runs[size_t(k)].load(), 1) << "piece " << k << " of " << c.count;
          ASSERT_EQ(out[size_t(k)], in[size_t(k)] * in[size_t(k)] + double(k));
          if (c.threads == 1) {
            ASSERT_EQ(runs[size_t(k)].load(), 1);
          }
        }
      }
      korvan::pool_detail::RepeatAtOnce(false);
    });
  }
}

// A pool thread stopped in the middle of a piece holds up neither its loop nor the next `apart`
// repeatable loops; the loop after those, a loop of RunPieces and SettlePieces wait for it.
TEST(PiecePool, APieceStoppedOnAPoolThreadRunsAgainOnTheCaller) {
  if (korvan::MachineThreads() < 2) GTEST_SKIP() << "the pool has no thread of its own on one processor";
  AtThreads(4, [&] {
    const int afters = 3;  // the loop after `apart`, a plain loop, SettlePieces
    for (int after = 0; after < afters; ++after) {
      std::atomic<bool> stopped{false}, release{false}, lateDone{false};
      StoppedLoop loop{std::this_thread::get_id(), &stopped, &release, &lateDone};
      // Pool threads must take part: rounds until one of them took a piece and stopped in it (a
      // loaded machine may not run them for a while).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!stopped.load() && std::chrono::steady_clock::now() < deadline)
        korvan::RunRepeatablePieces(200, &StoppedPiece, &loop, 1);
      ASSERT_TRUE(stopped.load());
      // Its loop ended without it; so does the next repeatable loop, which may overlap it.
      EXPECT_FALSE(lateDone.load());
      std::vector<double> in(64, 2.0), out(64, 0.0);
      std::vector<std::atomic<int>> runs(64);
      SquareLoop square{&in, &out, &runs, 0};
      korvan::RunRepeatablePieces(64, &SquarePiece, &square, 1);
      EXPECT_FALSE(lateDone.load());
      EXPECT_EQ(out[10], 14.0);
      std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.store(true);
      });
      bool lateBefore = false;
      if (after == 0) {
        // Two loops later the stopped piece must have ended before the loop starts.
        std::atomic<int> early{0};
        struct Check {
          std::atomic<bool>* lateDone;
          std::atomic<int>* early;
        } check{&lateDone, &early};
        korvan::RunRepeatablePieces(
            64, [](void* c, long) noexcept {
              Check& x = *static_cast<Check*>(c);
              if (!x.lateDone->load()) x.early->fetch_add(1);
            },
            &check, 1);
        // Its own late pieces read `check`, which ends with this block.
        korvan::SettlePieces();
        lateBefore = early.load() == 0;
      } else if (after == 1) {
        std::atomic<int> early{0};
        korvan::RunPieces(64, [&](long) {
          if (!lateDone.load()) early.fetch_add(1);
        });
        lateBefore = early.load() == 0;
      } else {
        korvan::SettlePieces();
        lateBefore = lateDone.load();
      }
      releaser.join();
      korvan::SettlePieces();
      EXPECT_TRUE(lateBefore) << "case " << after;
      EXPECT_TRUE(lateDone.load());
    }
  });
}

// The pool waits as the OpenMP runtime does for the same settings: a spin count is read the way
// the runtime reads it (suffixes, "infinite", blanks), and a value it refuses leaves the default.
// A count the runtime takes decides over the policy (active with 0 sleeps at once); the policy is
// read with blanks around and in any case.
TEST(PiecePool, SpinCountReadAsTheRuntimeReadsIt) {
  const long fallback = korvan::pool_detail::SpinRoundsOf(nullptr, nullptr);
  EXPECT_GT(fallback, 0);
  struct Case {
    const char* policy;
    const char* spin;
    long rounds;  // -2: the default
  };
  const Case cases[] = {
      {"active", nullptr, -1},     {"PASSIVE", nullptr, 0},    {"Active", "100", 100},
      {"active", "0", 0},          {"passive", "10k", 10000},  {"passive", "infinite", -1},
      {"active", "abc", -1},       {"passive", "", 0},         {" Active ", nullptr, -1},
      {"\tpassive", nullptr, 0},   {"activex", nullptr, -2},   {"pass ive", nullptr, -2},
      {nullptr, "0", 0},           {nullptr, "250", 250},      {nullptr, " 250 ", 250},
      {nullptr, "10k", 10000},     {nullptr, "3M", 3000000},   {nullptr, "2 g", 2000000000},
      {nullptr, "infinite", -1},   {nullptr, "INFINITY", -1},  {nullptr, "5000000T", -1},
      {nullptr, "-5", -1},         {nullptr, "99999999999999999999", -2},
      {nullptr, "abc", -2},        {nullptr, "1e3", -2},       {nullptr, "10kb", -2},
      {nullptr, "", -2},           {"bogus", "40", 40},        {"bogus", nullptr, -2},
  };
  for (const Case& c : cases) {
    const long want = c.rounds == -2 ? fallback : c.rounds;
    EXPECT_EQ(korvan::pool_detail::SpinRoundsOf(c.policy, c.spin), want)
        << "OMP_WAIT_POLICY=" << (c.policy ? c.policy : "(unset)") << " GOMP_SPINCOUNT=" << (c.spin ? c.spin : "(unset)");
  }
}
