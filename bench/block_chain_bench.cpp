// Timing of the block-chain conversions and spectra: 500 poles of B = 4 to a chain, the
// eigen-decomposition of that chain, broadened spectra of a B = 4 chain of 200 levels and of 800
// poles on 2001 points, and the broadened spectra of a natural-impurity-orbital form with two
// chains of 100 levels against those of its two chains. Each runs on one thread and on all
// threads; the best of `repeats` runs is reported.
//
// Build and run:
//   cmake --build build --target block_chain_bench
//   build/bench/block_chain_bench [repeats=3] [poles=500]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"

#include "bench_timing.h"

namespace {

constexpr uint32_t kB = 4;

BlockListOfPoles RandomList(uint32_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  BlockListOfPoles L;
  L.N = n;
  L.BlockSize = kB;
  if (InitBlockListOfPoles(&L)) std::exit(1);
  for (uint32_t i = 0; i < n; ++i) {
    double* r = L.RealRecord(i);
    r[0] = 10.0 * u(rng);
    double X[kB][kB];
    for (auto& row : X)
      for (double& x : row) x = u(rng);
    for (uint32_t k = 0; k < kB; ++k)
      for (uint32_t l = 0; l < kB; ++l) {
        double s = 0;
        for (uint32_t m = 0; m < kB; ++m) s += X[k][m] * X[l][m];
        r[1 + k * kB + l] = s / (kB * double(n));
      }
  }
  return L;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  const uint32_t nPoles = argc > 2 ? uint32_t(std::atoi(argv[2])) : 500;
  const int all = omp_get_max_threads();
  BlockListOfPoles poles500 = RandomList(nPoles, 1), poles800 = RandomList(800, 2);
  auto t0 = std::chrono::steady_clock::now();
  BlockTriDiagonalMatrixType chain500;
  BlockListOfPolesToBlockTridiagonalMatrix(poles500, &chain500, int(nPoles), 1e-12);
  std::printf("first conversion %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  BlockTriDiagonalMatrixType chain200 = chain500;
  chain200.N = std::min<uint32_t>(200, chain500.N);
  std::printf("chain of 500 poles: %u levels\n", chain500.N);
  // 100 poles on each side of mu = 0: a valence and a conduction chain of 100 levels each.
  BlockListOfPoles poles200 = RandomList(200, 3);
  for (uint32_t i = 0; i < 200; ++i) {
    double* r = poles200.RealRecord(i);
    r[0] = (i < 100 ? -1.0 : 1.0) * (0.1 + std::fabs(r[0]));
  }
  BlockNaturalImpurityOrbitalMatrixType natural;
  BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&poles200, &natural, 0.0, 200, 200);
  std::printf("natural-orbital form: chains of %u and %u levels\n", natural.val.N, natural.con.N);
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    double tChain = BenchBestOf(repeats, [&] {
      BlockTriDiagonalMatrixType c;
      BlockListOfPolesToBlockTridiagonalMatrix(poles500, &c, int(nPoles), 1e-12);
    });
    std::vector<double> e(size_t(chain500.N) * kB);
    double tEigen = BenchBestOf(repeats, [&] {
      CompactMatrixType V;
      BlockTriDiagonalMatrixEigenSystem(&chain500, e.data(), &V);
    });
    std::vector<SpectraType> sp(kB * kB);
    double tChainSpec = BenchBestOf(repeats, [&] {
      BlockTriDiagonalMatrixToSpectraWithBroadening(0.0, &chain200, sp.data(), -12, 12, 2000, 0.1);
    });
    double tPoleSpec = BenchBestOf(repeats, [&] {
      BlockListOfPolesToSpectraWithBroadening(0.0, &poles800, sp.data(), -12, 12, 2000, 0.1);
    });
    double tNatural = BenchBestOf(repeats, [&] {
      BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening(0.0, &natural, sp.data(), -12, 12, 2000, 0.1);
    });
    double tTwoChains = BenchBestOf(repeats, [&] {
      BlockTriDiagonalMatrixToSpectraWithBroadening(0.0, &natural.val, sp.data(), -12, 12, 2000, 0.1);
      BlockTriDiagonalMatrixToSpectraWithBroadening(0.0, &natural.con, sp.data(), -12, 12, 2000, 0.1);
    });
    std::printf("threads %2d: poles->chain %.3f s, eigensystem %.3f s, chain spectra %.3f s, pole spectra %.4f s\n",
                threads, tChain, tEigen, tChainSpec, tPoleSpec);
    std::printf("            natural-orbital spectra %.3f s, spectra of its two chains %.3f s\n", tNatural,
                tTwoChains);
  }
  return 0;
}
