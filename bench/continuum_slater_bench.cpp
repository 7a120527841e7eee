// Continuum Slater integrals (the computation of Tobrek.CreateContinuumSlaterIntegrals, relativistic
// nested form) of bound 2s, 2p1/2, 2p3/2 shells and a d5/2 continuum on a grid of 2000 points:
// K + 1 kernels of 4 n^2 doubles (128 MB each at n = 2000), the integrals for every continuum
// function, at 1 and all threads, with the time of the kernel table alone and the peak resident
// size of the process:
//   build/bench/continuum_slater_bench [n=2000] [continuum functions=10] [repeats=2]
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "atomic/radial/slater_kernels.h"
#include "atomic/relativistic/continuum_slater_integrals.h"
#include "atomic/radial/slater_tuples.h"

namespace {
double ContinuumBenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// Linux counts ru_maxrss in KiB, so dividing by 1024 gives MB. The value is the high-water mark of
// the whole process and never falls, so a later line also carries the peak of the runs before it.
double ContinuumBenchPeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int nc = argc > 2 ? std::atoi(argv[2]) : 10;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 2;
  std::vector<double> r(n), ys(n), yp(n), yq(n), zero(n, 0.0);
  for (int j = 0; j < n; ++j) {
    // Points sit at the middle of n equal cells on [0, 40], which keeps r = 0 off the grid: with n
    // = 2000 the spacing is 0.02 and the points run from 0.01 to 39.99.
    const double x = (j + 0.5) * 40.0 / n;
    r[j] = x;
    // r times the hydrogen 2s radial function for Z = 1; yp below is the same for 2p, and yq is a
    // small component about a hundredth of that size.
    ys[j] = x * (1.0 - 0.5 * x) * std::exp(-0.5 * x) / std::sqrt(2.0);
    yp[j] = x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0));
    yq[j] = 0.01 * x * std::exp(-0.5 * x);
  }
  Interpolation::CubicSpline s(r, ys), p(r, yp), q(r, yq), z(r, zero);
  std::vector<Interpolation::CubicSpline> large, small;
  for (int o = 0; o < nc; ++o) {
    std::vector<double> a(n), b(n);
    const double k = 0.5 + 0.1 * o;
    for (int j = 0; j < n; ++j) {
      a[j] = std::sin(k * r[j]) * std::exp(-0.02 * r[j]);
      b[j] = 0.01 * std::cos(k * r[j]) * std::exp(-0.02 * r[j]);
    }
    large.emplace_back(r, a);
    small.emplace_back(r, b);
  }
  // Entry i of L1 and S1 belongs to entry i of kappas (-1, 1, -2), so these orders must change
  // together; both p shells share one spline.
  const std::vector<Interpolation::InterpolatingFunction*> L1{&s, &p, &p}, S1{&q, &q, &q};
  std::vector<Interpolation::InterpolatingFunction*> L2, S2;
  for (int o = 0; o < nc; ++o) {
    // The pointers are taken only now that large and small are full, since a growing vector would
    // move its splines and leave them dangling.
    L2.push_back(&large[o]);
    S2.push_back(&small[o]);
  }
  std::vector<int> kappas{-1, 1, -2};
  const int kappaC = -3;
  std::vector<int> all = kappas;
  all.push_back(kappaC);
  const TupleMap tuples = CreateContinuumTuple(all);
  unsigned K = 0;
  size_t values = 0;
  for (const auto& t : tuples) {
    const std::vector<int> ks = AllowedMultipoles(t.second);
    values += ks.size();
    // Taking the last multipole as the largest relies on AllowedMultipoles listing them in
    // ascending order; K then fixes the K + 1 kernels of the table.
    if (!ks.empty() && unsigned(ks.back()) > K) K = unsigned(ks.back());
  }
  std::printf("n = %d, %d continuum functions, %zu records, %zu values, K = %u: %u kernels of %.1f MB\n", n, nc,
              tuples.size(), values, K, K + 1, 4.0 * n * n * 8.0 / 1048576.0);
  const int threads_all = omp_get_max_threads();
  for (int threads : {1, threads_all}) {
    omp_set_num_threads(threads);
    for (int rep = 0; rep < repeats; ++rep) {
      auto start = std::chrono::steady_clock::now();
      {
        // The inner scope destroys this table before the clock is read, so its destruction counts
        // in kernelSeconds and it no longer exists when the integrals are computed.
        SlaterKernelTable kernels;
        if (!kernels.Build(K, unsigned(n), r.data(), true)) return 1;
      }
      const double kernelSeconds = ContinuumBenchSeconds(start);
      start = std::chrono::steady_clock::now();
      ContinuumSlaterNested result;
      std::string failure;
      if (CreateContinuumSlaterIntegrals(L1, S1, L2, S2, kappas, kappaC, result, &failure) != 0) {
        std::printf("%s\n", failure.c_str());
        return 1;
      }
      const double seconds = ContinuumBenchSeconds(start);
      // Each repeat prints its own line rather than a best time; the first value lets runs at
      // different thread counts be compared by eye.
      std::printf("threads %d: %.3f s (kernel table alone %.3f s), first value %.12e, peak resident %.0f MB\n",
                  threads, seconds, kernelSeconds, result[0][0][0], ContinuumBenchPeakMB());
      std::fflush(stdout);
    }
  }
  return 0;
}
