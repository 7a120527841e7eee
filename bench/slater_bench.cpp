// Radial Slater integrals of hydrogenic 1s, 2s, 2p and 3d cubic splines on 600 grid points by the
// interpolating-function driver (3 Gauss points per interval: 1797 knots, orders 0 to 4, about
// 130 MB of kernels), at 1, 4 and all threads, with the time of the kernel table alone:
//   build/bench/slater_bench [repeats=3]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_kernels.h"
#include "atomic/radial/quadrature.h"

namespace {
double SlaterBenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr int kPoints = 600;
  std::vector<double> r(kPoints), y1(kPoints), y2(kPoints), y3(kPoints), y4(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const double x = 40.0 * i / (kPoints - 1);
    r[i] = x;
    y1[i] = 2.0 * x * std::exp(-x);
    y2[i] = x * (1.0 - 0.5 * x) * std::exp(-0.5 * x) / std::sqrt(2.0);
    y3[i] = x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0));
    y4[i] = 4.0 / (81.0 * std::sqrt(30.0)) * x * x * x * std::exp(-x / 3.0);
  }
  Interpolation::CubicSpline s1(r, y1), s2(r, y2), p2(r, y3), d3(r, y4);
  const std::vector<Interpolation::InterpolatingFunction*> functions = {&s1, &s2, &p2, &d3};
  const std::vector<int> kappas = {-1, -1, -2, -3};
  const int all = omp_get_max_threads();
  const std::vector<double> knots = Quad::GetKnots(3, r);
  for (int threads : {1, 4, all}) {
    omp_set_num_threads(threads);
    for (int rep = 0; rep < repeats; ++rep) {
      auto start = std::chrono::steady_clock::now();
      std::vector<std::vector<double>> table;
      CreateAllKernels(4, knots, table);
      const double kernelSeconds = SlaterBenchSeconds(start);
      table.clear();
      start = std::chrono::steady_clock::now();
      unsigned count = 0;
      SlaterIntegralArray records(GetSlaterIntegrals(functions, kappas, count, false), count);
      const double seconds = SlaterBenchSeconds(start);
      size_t values = 0;
      for (unsigned s = 0; s < count; ++s) values += static_cast<size_t>(records[s].NK);
      std::printf("threads %d: %u records, %zu values on %zu knots: %.3f s (kernels alone %.3f s; F0(1s,1s) %.10f)\n",
                  threads, count, values, knots.size(), seconds, kernelSeconds, records[0].Values[0]);
    }
  }
  return 0;
}
