// Timing of ResponseFunction.ToSpectra on a block star: block size 4, 200 bath blocks, NE = 10000,
// GammaL = 0.05 (the parallel loop over grid points), at 1 thread and at all threads. The best of
// `repeats` runs is reported with the speed-up and a checksum of the spectra.
//
// Build and run:
//   cmake --build build --target response_spectra_bench
//   build/bench/response_spectra_bench [repeats=3] [threads=all]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "greens/block/block_green_records.h"
#include "greens/response/response_function.h"
#include "greens/response/response_function_spectra.h"

namespace {

constexpr uint32_t kB = 4, kBath = 200, kNE = 10000;

// Impurity block A[1] and bath blocks A[2..N] random real symmetric, couplings B[1..N-1] random.
void FillStar(BlockAndersonMatrixType* S) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  S->N = kBath + 1;
  S->BlockSize = kB;
  S->QComplex = 0;
  if (InitBlockAndersonMatrix(S)) std::exit(1);
  const size_t bb = size_t(kB) * kB;
  for (uint32_t k = 1; k <= S->N; ++k) {
    double* A = S->A.data() + k * bb;
    const double centre = k == 1 ? 0.0 : 4.0 * u(rng);
    for (uint32_t r = 0; r < kB; ++r)
      for (uint32_t c = r; c < kB; ++c) A[r * kB + c] = A[c * kB + r] = (r == c ? centre : 0.0) + 0.2 * u(rng);
  }
  for (uint32_t k = 1; k < S->N; ++k)
    for (uint32_t e = 0; e < bb; ++e) S->B[k * bb + e] = 0.1 * u(rng);
}

double Run(const ResponsefunctionType* G, int threads, int repeats, double* checksum) {
  omp_set_num_threads(threads);
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    SpectraTypeArray S;
    const auto t0 = std::chrono::steady_clock::now();
    ResponseFunctionToSpectra(G, &S, 0.0, -6.0, 6.0, 0.0, 0.05, kNE);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
    double sum = 0.0;
    for (const SpectraType& sp : S.Spectrum)
      for (int32_t i = 0; i <= sp.NE; ++i) sum += sp.Im[i];
    *checksum = sum;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  ResponsefunctionType G;
  FillStar(ResponsefunctionHold<BlockAndersonMatrixType>(&G, 'A'));
  const int all = argc > 2 ? std::atoi(argv[2]) : omp_get_max_threads();
  double c1 = 0.0, cn = 0.0;
  const double t1 = Run(&G, 1, repeats, &c1);
  const double tn = Run(&G, all, repeats, &cn);
  std::printf("block star B=%u, %u bath blocks, NE=%u, GammaL=0.05\n", kB, kBath, kNE);
  std::printf("  1 thread : %8.3f s   checksum %.12e\n", t1, c1);
  std::printf("%3d threads: %8.3f s   checksum %.12e   speed-up %.2f (%.2f per thread)\n", all, tn, cn, t1 / tn,
              t1 / tn / all);
  return std::fabs(c1 - cn) <= 1e-9 * std::fabs(c1) ? 0 : 1;
}
