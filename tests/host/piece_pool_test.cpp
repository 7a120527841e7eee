// The pool of threads for loops cut into pieces: every piece once at any thread count, the thread
// count of the runtime respected, loops inside a piece, inside an OpenMP region and from a second
// thread on the calling thread, and an exception of a piece raised in the caller.
#include "host/piece_pool.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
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
      EXPECT_EQ(korvan::PieceThreads(), threads);
      std::mutex lock;
      std::set<std::thread::id> used;
      korvan::RunPieces(400, [&](long) {
        Spin(20000);
        const std::lock_guard<std::mutex> hold(lock);
        used.insert(std::this_thread::get_id());
      });
      EXPECT_LE(used.size(), size_t(threads)) << threads << " threads";
      if (threads == 1) {
        EXPECT_EQ(used.count(std::this_thread::get_id()), 1u);
      }
    });
  }
  // An OpenMP region inside a piece runs with one thread, on the calling thread too, which gets
  // its thread count back.
  AtThreads(4, [&] {
    std::atomic<int> wider{0};
    korvan::RunPieces(64, [&](long) {
#pragma omp parallel
      if (omp_get_num_threads() != 1) ++wider;
    });
    EXPECT_EQ(wider.load(), 0);
    EXPECT_EQ(omp_get_max_threads(), 4);
  });
  // Inside an OpenMP region a loop has one thread, its own.
  AtThreads(2, [&] {
    int inside = 0;
#pragma omp parallel num_threads(2) reduction(+ : inside)
    inside += korvan::PieceThreads();
    EXPECT_EQ(inside, 2);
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
      if (threads > 1) EXPECT_EQ(ran.load(), 50);
      std::atomic<int> after{0};
      korvan::RunPieces(20, [&](long) { ++after; });
      EXPECT_EQ(after.load(), 20);
    });
  }
}
