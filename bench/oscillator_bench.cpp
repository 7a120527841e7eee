// Time of the oscillator interactions in a basis: the standing-wave contact (P^4 nmax^3 candidate
// sums, each element a parallel reduction) and the grid contact (R^4 (2 nmax - 1) products), at 1
// thread and at all threads, with the largest difference between the two results.
//
// Build and run:
//   cmake --build build --target oscillator_bench
//   build/bench/oscillator_bench [nmax=16] [functions=16] [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "builders/harmonic_oscillator.h"

namespace {

// Rows of a parity-keeping rotation among the first `rows` of `cols` waves (or grid points).
CompactMatrixType Basis(uint32_t rows, uint32_t cols) {
  CompactMatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  InitCompactMatrix(&M);
  for (uint32_t p = 0; p < rows; ++p)
    for (uint32_t m = p % 2; m < cols; m += 2) M.Re(p, m) = std::cos(0.37 * (p + 1) * (m + 1)) / std::sqrt(cols);
  return M;
}

double MaxDifference(const OperatorType& A, const OperatorType& B) {
  double worst = 0.0;
  const OperatorFixedLengthType& a = A.l[4];
  const OperatorFixedLengthType& b = B.l[4];
  if (a.N != b.N) return INFINITY;
  for (uint32_t t = 0; t < a.N; ++t) worst = std::max(worst, std::fabs(a.VRe[t] - b.VRe[t]));
  return worst;
}

double Seconds(const std::function<void()>& f, int repeats) {
  double best = INFINITY;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Run(const char* what, const std::function<int(OperatorType*)>& build, int repeats) {
  const int all = omp_get_max_threads();
  OperatorType one{}, many{};
  omp_set_num_threads(1);
  const double t1 = Seconds([&] {
    if (one.l) FreeOperator(&one);
    build(&one);
  }, repeats);
  omp_set_num_threads(all);
  const double tn = Seconds([&] {
    if (many.l) FreeOperator(&many);
    build(&many);
  }, repeats);
  std::printf("%-40s terms %8u  1 thread %9.4f s  %2d threads %9.4f s  speed-up %5.2f  max difference %.2e\n", what,
              one.l[4].N, t1, all, tn, t1 / tn, MaxDifference(one, many));
  FreeOperator(&one);
  FreeOperator(&many);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned nmax = argc > 1 ? unsigned(std::atoi(argv[1])) : 16;
  const unsigned functions = argc > 2 ? unsigned(std::atoi(argv[2])) : 16;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const double a = 6.0;
  const CompactMatrixType waves = Basis(functions, nmax);
  const CompactMatrixType grid = Basis(functions, 2 * nmax - 1);
  std::printf("nmax %u, %u functions, best of %d\n", nmax, functions, repeats);
  Run("standing-wave contact in a basis", [&](OperatorType* O) {
    return CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(a, nmax, &waves, O);
  }, repeats);
  Run("grid contact in a basis", [&](OperatorType* O) {
    return CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(a, nmax, &grid, O);
  }, repeats);
  return 0;
}
