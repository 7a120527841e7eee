// Whole tasks shared by plain threads: every task once, the runtime inside a task as at one
// thread, a failing task stopping the rest, and an exception of a task raised in the caller.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "host/parallel_work.h"

TEST(RunWholeTasks, EveryTaskOnceAtAnyWorkerCount) {
  struct Case {
    size_t count;
    int workers;
  };
  const Case cases[] = {{0, 4}, {1, 8}, {5, 1}, {7, 3}, {1000, 8}, {3, 64}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    const int status = korvan::RunWholeTasks(c.count, c.workers, [&](size_t i) {
      seen[i].fetch_add(1);
      return 0;
    });
    EXPECT_EQ(status, 0) << c.count << " tasks on " << c.workers;
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << "task " << i << " of " << c.count;
  }
}

// A task's work-sharing loops and regions see one thread, also on the calling thread, which gets
// its thread count back afterwards.
TEST(RunWholeTasks, TasksSeeOneThreadPerRegion) {
  const int before = omp_get_max_threads();
  std::atomic<int> wider{0};
  const int status = korvan::RunWholeTasks(64, 4, [&](size_t) {
    if (omp_get_max_threads() != 1 || omp_get_num_threads() != 1 || omp_in_parallel()) ++wider;
    int iterations = 0;
#pragma omp for
    for (int k = 0; k < 100; ++k) ++iterations;  // orphaned: the whole loop on this thread
    if (iterations != 100) ++wider;
#pragma omp parallel
    if (omp_get_num_threads() != 1) ++wider;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(wider.load(), 0);
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(RunWholeTasks, FailuresAndExceptionsReachTheCaller) {
  std::atomic<int> ran{0};
  // A failing task: status 1, and the tasks not yet started are skipped (one worker: in order).
  EXPECT_EQ(korvan::RunWholeTasks(100, 1,
                                  [&](size_t i) {
                                    ++ran;
                                    return i == 9 ? 1 : 0;
                                  }),
            1);
  EXPECT_EQ(ran.load(), 10);
  // An exception of any task is raised once every thread stopped.
  for (const int workers : {1, 4}) {
    std::atomic<int> active{0};
    EXPECT_THROW(korvan::RunWholeTasks(200, workers,
                                       [&](size_t i) -> int {
                                         ++active;
                                         if (i == 17) {
                                           --active;
                                           throw std::runtime_error("task 17");
                                         }
                                         --active;
                                         return 0;
                                       }),
                 std::runtime_error)
        << workers;
    EXPECT_EQ(active.load(), 0) << workers;
  }
}

// Shares of a loop follow the thread count only as far as the elements go: a huge count adds no
// empty shares, and a serial loop is one share.
TEST(LoopShares, BoundedByTheElements) {
  const int saved = omp_get_max_threads();
  struct Case {
    int threads;
    size_t items;
    bool parallel;
    long perThread;
    long shares;
  };
  const Case cases[] = {{4, 1000, true, 8, 32}, {4, 10, true, 8, 10},     {1000000, 36, true, 8, 36},
                        {4, 1000, false, 8, 1}, {4, 0, true, 8, 1},        {4, 1, true, 8, 1},
                        {3, 100, true, 4, 12},  {2000000000, 1u << 20, true, 8, 1 << 20}};
  for (const Case& c : cases) {
    omp_set_num_threads(c.threads);
    EXPECT_EQ(korvan::LoopShares(c.items, c.parallel, c.perThread), c.shares)
        << c.threads << " threads, " << c.items << " elements";
  }
  omp_set_num_threads(saved);
}

// The partials of a region joined in the threads' order, whichever thread ends first: with 1e16
// and 1 (the ulp of 1e16 is 2), (((1e16 + 1) - 1e16) + 1) is 1, and the order of the last thread
// first is 0. The threads end in reverse order here (each waits for the one after it).
TEST(ThreadOrderedSums, JoinedInTheThreadsOrderNotTheirArrival) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  for (int round = 0; round < 3; ++round) {
    korvan::ThreadOrderedSums<2> sums;
    const double parts[4] = {1e16, 1.0, -1e16, 1.0};
    std::atomic<int> done{4};
    int team = 0;
#pragma omp parallel num_threads(4)
    {
      const int t = omp_get_thread_num();
#pragma omp single
      team = omp_get_num_threads();
      if (team == 4)
        while (done.load() != t + 1) {
        }
      sums.Set({parts[t], double(t)});
      done.fetch_sub(1);
    }
    if (team != 4) GTEST_SKIP() << "no team of 4 threads";
    EXPECT_EQ(sums.Sum(0), 1.0);
    EXPECT_EQ(sums.Sum(1), 6.0);
  }
  // One thread (a region that does not pay): the sum is that thread's.
  korvan::ThreadOrderedSums<1> one;
#pragma omp parallel if (false)
  one.Set({2.5});
  EXPECT_EQ(one.Sum(0), 2.5);
  omp_set_num_threads(saved);
}

// Slices of one scratch block cut for a team: each holds its elements, and wherever the block
// starts (operator new promises 16 bytes), no 64-byte line holds bytes of two threads' slices.
template <class T>
void CheckSlicesApart(size_t count) {
  const size_t stride = korvan::ThreadSliceStride<T>(count);
  EXPECT_GE(stride, count) << count;
  for (size_t base = 0; base < 64; base += 16)
    for (size_t t = 0; t < 16; ++t) {
      const size_t lastOfMine = base + (t * stride + count) * sizeof(T) - 1;
      const size_t firstOfNext = base + (t + 1) * stride * sizeof(T);
      EXPECT_LT(lastOfMine / 64, firstOfNext / 64) << "count " << count << " base " << base << " thread " << t;
    }
}

TEST(ThreadSliceStride, NoCacheLineHoldsTwoThreadsSlices) {
  for (size_t count : {size_t(1), size_t(4), size_t(8), size_t(15), size_t(16), size_t(48), size_t(63),
                       size_t(64), size_t(65), size_t(128), size_t(1000)}) {
    CheckSlicesApart<uint8_t>(count);
    CheckSlicesApart<double>(count);
    CheckSlicesApart<size_t>(count);
  }
}

// Sums of fixed runs joined in order: the same bits at 1 .. 4 threads, for lengths below, at and
// past a run's end, and accurate (compensated) against a long-double sum of terms of mixed sizes
// and signs.
TEST(RunOrderedSum, SameBitsAtEveryThreadCountAndCompensated) {
  const int saved = omp_get_max_threads();
  for (const long n : {1L, 2047L, 2048L, 2049L, 50000L}) {
    std::vector<double> terms(size_t(n) + 1);
    uint64_t seed = 12345;
    long double exact = 0.0L;
    for (long k = 1; k <= n; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const double u = double(seed >> 11) / 9007199254740992.0;
      terms[size_t(k)] = (k % 3 == 0 ? -1.0 : 1.0) * std::ldexp(u, int(k % 40) - 20);
      exact += terms[size_t(k)];
    }
    const auto sum = [&]() { return korvan::RunOrderedSum(n, true, [&](long k) { return terms[size_t(k)]; }); };
    omp_set_num_threads(1);
    const double one = sum();
    EXPECT_NEAR(one, double(exact), 4e-16 * std::fabs(double(exact)) + 1e-300) << n;
    for (int threads = 2; threads <= 4; ++threads) {
      omp_set_num_threads(threads);
      EXPECT_EQ(sum(), one) << n << " elements, " << threads << " threads";
    }
  }
  omp_set_num_threads(saved);
}

// Sums that overflow: the compensation of an infinite running sum is inf - inf = NaN, and every
// later step took it in, so a sum of finite terms beyond the range (or with an infinite term) read
// NaN. It is the infinity of the sum's sign now, within a run, across runs and in the total of
// parts; NaN only where a term is NaN or infinities of both signs meet.
TEST(RunOrderedSum, OverflowGivesTheInfinityOfItsSign) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double big = 1.5e308;
  struct Case {
    const char* what;
    long n;
    std::function<double(long)> term;
    double expected;  // NaN: the sum is NaN
  };
  const Case cases[] = {
      {"two large terms in one run", 10, [&](long k) { return k <= 2 ? big : 1.0; }, inf},
      {"large negative terms", 10, [&](long k) { return k % 2 ? -big : -1.0; }, -inf},
      {"overflow across runs", 5000, [&](long k) { return k == 1 || k == 4000 ? big : 1.0; }, inf},
      {"an infinite term first", 3, [&](long k) { return k == 1 ? inf : 2.0; }, inf},
      {"an infinite term last", 3000, [&](long k) { return k == 3000 ? -inf : 2.0; }, -inf},
      {"infinities of both signs", 3000, [&](long k) { return k == 1 ? inf : (k == 2900 ? -inf : 1.0); }, nan},
      {"a NaN term", 10, [&](long k) { return k == 5 ? nan : 1.0; }, nan},
      {"finite near the top", 4, [&](long k) { return k <= 2 ? 8e307 : -8e307; }, 0.0},
  };
  const int saved = omp_get_max_threads();
  for (const Case& c : cases)
    for (int threads = 1; threads <= 3; ++threads) {
      omp_set_num_threads(threads);
      const double s = korvan::RunOrderedSum(c.n, true, c.term);
      if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(s)) << c.what << ": " << s;
      else
        EXPECT_EQ(s, c.expected) << c.what << ", " << threads << " threads";
    }
  omp_set_num_threads(saved);
  EXPECT_EQ(korvan::CompensatedTotal({inf, 1.0}), inf);
  EXPECT_EQ(korvan::CompensatedTotal({big, big, -1.0}), inf);
  EXPECT_EQ(korvan::CompensatedTotal({-big, -big}), -inf);
  EXPECT_EQ(korvan::CompensatedTotal({1.0, 1e-16, 1e-16}), 1.0 + 2e-16);
}
