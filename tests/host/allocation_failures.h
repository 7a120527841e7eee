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

// The pool threads that take a piece of a set-up loop cannot allocate from then on (the count of
// those; the calling thread keeps its memory).
inline size_t StarvePoolThreads() {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::set<std::thread::id> starved;
  for (int round = 0; round < 20 && starved.empty(); ++round)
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

// Every pool thread can allocate again.
inline void FeedPoolThreads() {
  for (int round = 0; round < 5; ++round)
    korvan::RunPieces(64, [](long) {
      gAllocationsLeft = -1;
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
