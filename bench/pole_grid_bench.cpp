// Timing of the pole-grid and spectrum kernels: CalcSpectrumFromPolesAdd with 2000 poles on
// 40 000 points, the smoothing of a 4001-point spectrum (first moment) and the exchange of a
// Lorentzian line for a Gaussian on 4001 points, and CompactMatrixToSpectra of a real 10 x 10
// matrix on 2000 steps. Each runs on one thread and on all threads; the best of `repeats` runs
// is reported.
//
// Build and run:
//   cmake --build build --target pole_grid_bench
//   build/bench/pole_grid_bench [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "numeric/line_shapes.h"
#include "numeric/spectrum_analysis.h"
#include "spectra/create/matrix_spectra.h"
#include "spectra/create/pole_grid.h"

#include "bench_timing.h"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int all = omp_get_max_threads();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);

  // 2000 poles in [-10, 10], identity eigenvectors and a random start vector.
  const unsigned np = 2000, points = 40000;
  std::vector<double> poles(np), v(np);
  for (unsigned i = 0; i < np; ++i) {
    poles[i] = -10.0 + 20.0 * (i + 0.5) / np;
    v[i] = u(rng);
  }
  CompactMatrixType U;
  U.Ni = U.Nj = np;
  U.data.assign(size_t(np) * np, 0.0);
  for (unsigned i = 0; i < np; ++i) U.data[size_t(i) * np + i] = 1.0;
  std::vector<mypoint> grid(points);
  for (unsigned t = 0; t < points; ++t) grid[t].Energy = -12.0 + 24.0 * t / (points - 1);

  // A Lorentzian of FWHM 0.1 on 4001 points of [-5, 5].
  SpectraType shape;
  shape.NE = 4000;
  shape.Emin = -5;
  shape.Emax = 5;
  shape.dE = 10.0 / 4000;
  SpectraType S;
  if (SpectrumAllocate(shape, &S) != 0) return 1;
  for (int i = 0; i <= S.NE; ++i) {
    const double x = S.Emin + i * S.dE - 0.3;
    S.Im[i] = -0.05 / (x * x + 0.0025);
  }
  S.EminPole = -1;
  S.EmaxPole = 1;
  S.Gamma = 0.1;
  std::vector<double> in(S.Im.begin(), S.Im.end()), out(in.size());

  CompactMatrixType H;
  H.Ni = H.Nj = 10;
  H.data.resize(100);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j <= i; ++j) H.data[i * 10 + j] = H.data[j * 10 + i] = u(rng);
  std::vector<SpectraType> spectra(100);

  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    const double add = BenchBestOf(repeats, [&] { CalcSpectrumFromPolesAdd(0.0, 0.1, 0.0, poles, v, &U, grid); });
    const double smooth = BenchBestOf(repeats, [&] { CalculateFirstMoment(&S); });
    const double gauss = BenchBestOf(repeats, [&] { ReplaceLorentzianByGaussian(-5, 5, 4000, 0.1, in.data(), out.data()); });
    const double dense = BenchBestOf(repeats, [&] {
      for (SpectraType& s : spectra) SpectrumFree(&s);
      if (CompactMatrixToSpectra(&H, spectra.data(), 10, -4.0, 4.0, 2000) != 0) std::exit(1);
    });
    std::printf("threads %2d: CalcSpectrumFromPolesAdd %u x %u %.3f s (%.3g terms/s); first-moment smoothing "
                "4001 points %.4f s; ReplaceLorentzianByGaussian 4001 points x 1801 samples %.3f s; "
                "CompactMatrixToSpectra 10 x 10 on 2000 steps %.4f s\n",
                threads, np, points, add, double(np) * points / add, smooth, gauss, dense);
  }
  return 0;
}
