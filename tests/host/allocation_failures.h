// Memory that runs out on demand, for tests of every file of the test program: its operator new
// (replaced in script_error_test.cpp) fails on a thread once that thread's count of further
// allocations is 0 (-1: never). Not in a sanitizer build, whose allocator must stay its own.
#pragma once

#if !defined(__SANITIZE_ADDRESS__)
#define KORVAN_ALLOCATION_FAILURES 1

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include <omp.h>

#include "host/piece_pool.h"

namespace korvan_test {
extern thread_local long gAllocationsLeft;

// The pool threads starved by StarvePoolThreads and not yet fed again.
inline std::set<std::thread::id>& StarvedPoolThreads() {
  static std::set<std::thread::id> starved;
  return starved;
}

// The pool threads that take a piece of a set-up loop cannot allocate from then on (the count of
// those; the calling thread keeps its memory). Beside busy processes the pool threads may be late
// to wake for many loops: it tries for some seconds, not for a number of loops.
inline size_t StarvePoolThreads() {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::set<std::thread::id>& starved = StarvedPoolThreads();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (size_t before = starved.size(); starved.size() == before && std::chrono::steady_clock::now() < until;)
    korvan::RunPieces(64, [&](long) {
      if (std::this_thread::get_id() != caller) {
        {
          const std::lock_guard<std::mutex> hold(lock);
          starved.insert(std::this_thread::get_id());
        }
        gAllocationsLeft = 0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
  return starved.size();
}

// Every pool thread starved can allocate again: loops run until each of them has taken a piece,
// for some seconds at most. Five loops, as before, could pass by a thread that woke late beside
// busy processes, which then stayed starved, and the next starving loop that it took a piece of
// failed on its first allocation.
inline void FeedPoolThreads() {
  std::mutex lock;
  std::set<std::thread::id>& starved = StarvedPoolThreads();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 5 || (!starved.empty() && std::chrono::steady_clock::now() < until); ++round)
    korvan::RunPieces(64, [&](long) {
      gAllocationsLeft = -1;
      {
        const std::lock_guard<std::mutex> hold(lock);
        starved.erase(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
}

// Threads 1 .. threads - 1 of the OpenMP runtime's team of `threads` cannot allocate (left = 0), or
// can again (left = -1); the team's threads persist from one region to the next. The caller sets
// the thread count; thread 0 is the caller and keeps its memory.
inline void SetTeamAllocations(int threads, long left) {
#pragma omp parallel num_threads(threads)
  {
    if (omp_get_thread_num() != 0) gAllocationsLeft = left;
  }
}
}  // namespace korvan_test
#endif
