// Timing of the energy loop of the resonant spectra with a block self-energy of the intermediate
// states: per resonance energy one block continued fraction per decay operator (NBlocks levels of
// blocks NTri1 x NTri1), the sum, and the inversion of w + i Gamma1/2 - E - Sigma. Random real
// chains stand in for the block Lanczos results. Reports the time per energy point on one thread
// and on all threads (the points run in parallel, as in the kernel).
//
// Build and run:
//   cmake --build build --target resonant_selfenergy_bench
//   build/bench/resonant_selfenergy_bench [NTri1=100] [NBlocks=10] [NE1=1000] [operators=1]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "greens/block/block_chains.h"
#include "numeric/compact_matrix.h"

namespace {

BlockTriDiagonalMatrixType RandomBlockChain(uint32_t N, uint32_t B, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  BlockTriDiagonalMatrixType c;
  c.N = N;
  c.BlockSize = B;
  if (InitBlockTridiagonalMatrix(&c) != 0) std::exit(1);
  const size_t bb = size_t(B) * B;
  for (uint32_t l = 0; l <= N; ++l)
    for (uint32_t i = 0; i < B; ++i)
      for (uint32_t j = 0; j <= i; ++j) c.ARe[l * bb + i * B + j] = c.ARe[l * bb + j * B + i] = (i == j ? 3.0 : 0.1) * u(rng);
  for (uint32_t l = 1; l < N; ++l)
    for (size_t k = 0; k < bb; ++k) c.BRe[l * bb + k] = 0.2 * u(rng);
  return c;
}

double EnergyLoop(const std::vector<BlockTriDiagonalMatrixType>& chains, uint32_t B, uint32_t NE1) {
  const auto t0 = std::chrono::steady_clock::now();
  double check = 0.0;
  // The points spread over the threads, as in ResonantSpectraSelfEnergy.
#pragma omp parallel for schedule(static) reduction(+ : check)
  for (long k = 0; k <= long(NE1); ++k) {
    const double w = -5.0 + 10.0 * double(k) / NE1;
    CompactMatrixType A;
    A.Ni = A.Nj = B;
    A.QComplex = 1;
    if (InitCompactMatrix(&A) != 0) std::exit(1);
    for (uint32_t i = 0; i < B; ++i) A.C(i, i) = Complex16{w - 0.01 * i, 0.1};
    for (const BlockTriDiagonalMatrixType& c : chains) {
      CompactMatrixType S;
      if (EvaluateBlockTriDiagonalMatrix(&c, &S, w, 0.2) != 0) std::exit(1);
      for (uint32_t a = 0; a < B; ++a)
        for (uint32_t b = 0; b < B; ++b) {
          A.C(a, b).re -= S.C(a, b).re;
          A.C(a, b).im -= S.C(a, b).im;
        }
    }
    if (CompactMatrixInverse(&A) != 0.0) std::exit(1);
    check += A.C(0, 0).im;
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  (check %.6e)\n", check);
  return t / (NE1 + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t B = argc > 1 ? uint32_t(std::atoi(argv[1])) : 100;
  const uint32_t N = argc > 2 ? uint32_t(std::atoi(argv[2])) : 10;
  const uint32_t NE1 = argc > 3 ? uint32_t(std::atoi(argv[3])) : 1000;
  const int ops = argc > 4 ? std::atoi(argv[4]) : 1;
  std::vector<BlockTriDiagonalMatrixType> chains;
  for (int j = 0; j < ops; ++j) chains.push_back(RandomBlockChain(N, B, 7u + unsigned(j)));
  const int all = omp_get_max_threads();
  std::printf("NTri1 = %u, NBlocks = %u, NE1 = %u, %d decay operator(s)\n", B, N, NE1, ops);
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    const double t = EnergyLoop(chains, B, NE1);
    std::printf("threads %d: %.3f ms per energy point\n", threads, 1e3 * t);
  }
  return 0;
}
