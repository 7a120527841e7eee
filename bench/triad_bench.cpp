// The memory bandwidth of this machine at OMP_NUM_THREADS threads, measured as the products of
// the solvers stream their data: a[i] = b[i] + s c[i] (the triad) and a sum of one array (a read
// stream alone) over arrays far beyond the last-level cache, each array split into one static
// share per thread and first touched by the thread that later reads it. The bytes counted are
// those the loop names (three arrays of the triad, one of the sum), without the extra read that a
// write to an uncached line makes: the same count as the bytes a product is said to move, so
// that the two divide into a time. The best of `repeats` runs, and the median, which shows how
// much the other processes on the machine took.
//
// Build and run:
//   cmake --build build --target triad_bench
//   OMP_NUM_THREADS=8 build/bench/triad_bench [MB per array=256] [repeats=20]
// Prints: "triad threads T array M MB best B GB/s median D GB/s read best R GB/s median S GB/s".
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Arrays {
  size_t n = 0;
  std::unique_ptr<double[]> a, b, c;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t k = v.size() / 2;
  return v.size() % 2 != 0 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 256.0;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
  if (!(megabytes >= 1.0) || repeats < 1) {
    std::fprintf(stderr, "usage: triad_bench [MB per array >= 1] [repeats >= 1]\n");
    return 2;
  }
  Arrays x;
  x.n = size_t(megabytes * 1048576.0 / sizeof(double));
  // Not value-initialised: the pages are first touched below, each by the thread of its share.
  x.a.reset(new double[x.n]);
  x.b.reset(new double[x.n]);
  x.c.reset(new double[x.n]);
  double* a = x.a.get();
  double* b = x.b.get();
  double* c = x.c.get();
  const long n = long(x.n);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    a[i] = 0.0;
    b[i] = 1.0 + 1e-9 * double(i % 1000);
    c[i] = 2.0 - 1e-9 * double(i % 1000);
  }
  const double s = 0.5;
  std::vector<double> triad, read;
  double sink = 0.0;
  // One untimed round of each first, so that the threads are up and the pages mapped.
  for (int r = -1; r < repeats; ++r) {
    double t0 = omp_get_wtime();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
    double t1 = omp_get_wtime();
    // Eight sums side by side: one chain of additions would bound the loop by their latency, not
    // by the memory.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    const long n8 = n / 8 * 8;
#pragma omp parallel for schedule(static) reduction(+ : s0, s1, s2, s3, s4, s5, s6, s7)
    for (long i = 0; i < n8; i += 8) {
      s0 += a[i];
      s1 += a[i + 1];
      s2 += a[i + 2];
      s3 += a[i + 3];
      s4 += a[i + 4];
      s5 += a[i + 5];
      s6 += a[i + 6];
      s7 += a[i + 7];
    }
    for (long i = n8; i < n; ++i) s0 += a[i];
    double t2 = omp_get_wtime();
    sink += ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
    if (r < 0) continue;
    triad.push_back(3.0 * double(n) * sizeof(double) / (t1 - t0) * 1e-9);
    read.push_back(double(n) * sizeof(double) / (t2 - t1) * 1e-9);
  }
  std::printf("triad threads %d array %.0f MB best %.1f GB/s median %.1f GB/s read best %.1f GB/s median %.1f GB/s\n",
              omp_get_max_threads(), megabytes, *std::max_element(triad.begin(), triad.end()), Median(triad),
              *std::max_element(read.begin(), read.end()), Median(read));
  // Keeps the sums from being optimised away.
  if (sink == 42.0) std::printf("\n");
  return 0;
}
