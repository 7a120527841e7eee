// Timing of the bath Green's function with 2000 bath levels and a 50-pole self-energy (2000
// eigen-decompositions of 51 x 51): the exact scalar route of CalculateHybridizationFunction
// (GBathAndListAndRepresentation, self-energy as a list of poles) and the older form with a chain
// self-energy, serial (OldGBathAndTriAndRepresentation) and parallel
// (GBathAndTriAndRepresentationParallel) at 1, 2, 4 and all threads. The best of `repeats` runs.
//
// Build and run:
//   cmake --build build --target bath_green_function_bench
//   build/bench/bath_green_function_bench [repeats=3] [levels=2000] [poles=50]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "greens/dyson/bath_green_function.h"
#include "greens/chains/green_conversions.h"
#include "greens/dyson/older_bath_forms.h"

#include "bench_timing.h"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const unsigned levels = argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : 2000;
  const unsigned poles = argc > 3 ? unsigned(std::max(1, std::atoi(argv[3]))) : 50;
  const int all = omp_get_max_threads();

  AndersonMatrixType D0;
  D0.N = levels + 1;
  D0.a.assign(D0.N + 1, 0.0);
  D0.b.assign(D0.N, 0.0);
  D0.b[0] = 1.0;
  for (unsigned k = 1; k <= levels; ++k) {
    D0.a[k + 1] = -1.0 + 2.0 * (k - 0.5) / levels;
    D0.b[k] = std::sqrt(1.0 / levels);
  }
  ListOfPoles Sigma;
  Sigma.N = poles;
  Sigma.A0 = 0.05;
  for (unsigned j = 0; j < poles; ++j) {
    Sigma.a.push_back(-2.0 + 4.0 * (j + 0.5) / poles);
    Sigma.b.push_back(0.2 / poles);
  }
  TriDiagonalMatrixType S;
  if (ListOfPolesToTridiagonalMatrix(Sigma, &S, poles) != 0) return 1;
  S.a[0] = Sigma.A0;

  std::printf("bath levels %u, self-energy poles %u (dressing matrices %u x %u), best of %d\n", levels, poles,
              poles + 1, poles + 1, repeats);
  AndersonMatrixType R;
  omp_set_num_threads(1);
  const double exact = BenchBestOf(repeats, [&] { GBathAndListAndRepresentation(D0, 0.0, Sigma, &R); });
  std::printf("GBathAndListAndRepresentation (exact, sorted)     : %8.3f s\n", exact);
  const double serial = BenchBestOf(repeats, [&] { OldGBathAndTriAndRepresentation(D0, S, &R); });
  std::printf("OldGBathAndTriAndRepresentation (serial)          : %8.3f s\n", serial);
  for (int threads : {1, 2, 4, all}) {
    if (threads > all) continue;
    omp_set_num_threads(threads);
    const double t = BenchBestOf(repeats, [&] { GBathAndTriAndRepresentationParallel(D0, S, &R); });
    std::printf("GBathAndTriAndRepresentationParallel, %2d threads : %8.3f s  (speed-up %.2f over serial)\n", threads,
                t, serial / t);
  }
  omp_set_num_threads(all);
  return 0;
}
