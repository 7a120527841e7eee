// What a meeting of the thread team costs, quiet and beside other busy processes (not a test):
// `regions` parallel regions, or as many barriers inside one region, each after a share of
// `work` multiply-adds per thread: the wall time per meeting, and what it takes beyond the work
// alone on one thread (quiet, the cost of the meeting itself). The runtime's wait settings (OMP_WAIT_POLICY, GOMP_SPINCOUNT)
// pass through the environment:
//   GOMP_SPINCOUNT=300 build/bench/team_meeting_bench [meetings] [work per thread]
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"

namespace {

// About `work` dependent multiply-adds; the result keeps the loop alive.
double Work(long work, double seed) {
  double x = seed;
  for (long k = 0; k < work; ++k) x = x * 0.999999 + 1e-7;
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  const long meetings = argc > 1 ? std::atol(argv[1]) : 2000;
  const long work = argc > 2 ? std::atol(argv[2]) : 20000;
  const int threads = omp_get_max_threads();
  std::vector<double> sink(size_t(threads) * 8, 0.0);
  const double alone = BenchBestOf(3, [&] {
    for (long m = 0; m < meetings; ++m) sink[0] += Work(work, double(m));
  });
  const double regions = BenchBestOf(3, [&] {
    for (long m = 0; m < meetings; ++m) {
#pragma omp parallel
      sink[size_t(omp_get_thread_num()) * 8] += Work(work, double(m));
    }
  });
  const double barriers = BenchBestOf(3, [&] {
#pragma omp parallel
    for (long m = 0; m < meetings; ++m) {
      sink[size_t(omp_get_thread_num()) * 8] += Work(work, double(m));
#pragma omp barrier
    }
  });
  double total = 0.0;
  for (const double s : sink) total += s;
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  const char* spin = std::getenv("GOMP_SPINCOUNT");
  std::printf("threads %d, meetings %ld, work %ld per thread (%.1f us alone), OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s\n",
              threads, meetings, work, 1e6 * alone / double(meetings), policy ? policy : "unset",
              spin ? spin : "unset");
  std::printf("  a region per meeting:   %8.1f us per meeting (%.1f beyond the work)\n",
              1e6 * regions / double(meetings), 1e6 * (regions - alone) / double(meetings));
  std::printf("  a barrier per meeting:  %8.1f us per meeting (%.1f beyond the work)\n",
              1e6 * barriers / double(meetings), 1e6 * (barriers - alone) / double(meetings));
  std::printf("(checksum %.3e)\n", total);
  return 0;
}
