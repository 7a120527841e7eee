// The sweeps of the Krylov solver's band steps after a thick restart, timed in turn at the thread
// count of the run (OMP_NUM_THREADS): a step that measures its image's overlaps with the carried
// Ritz vectors (the band and the carried vectors read with the image), a step that leaves them to
// the next one (the band only), and the step after it, which also takes the overlaps of its own
// vector with the carried ones from the chunks it reads anyway. Two steps that both measure
// against one that trusts and one that measures late: the bytes a pair of band steps saves.
//   build/bench/band_step_bench [determinants] [carried] [rounds]
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace ek = eigensystem_detail;

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? uint32_t(std::atol(argv[1])) : 5852925;
  const unsigned thick = argc > 2 ? unsigned(std::atoi(argv[2])) : 11;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  WaveFunctionType basis;
  basis.NFermion = 64;
  basis.NBitsKey = 23;
  if (WaveFunctionInit(&basis) != 0) return 1;
  for (uint64_t k = 1; k <= n; ++k) {
    const uint64_t det = k * 0x9E3779B97F4A7C15ull;
    if (RealWaveFunctionAddElement(&basis, reinterpret_cast<const uint8_t*>(&det), 0.0) != 0) return 1;
  }
  // The carried vectors, then v_(j-1), v_j and the image u.
  const unsigned m = thick + 3;
  std::vector<WaveFunctionType> v(m);
  uint64_t seed = 12345;
  for (WaveFunctionType& w : v) {
    if (WaveFunctionInitCopyBasis(&w, basis) != 0) return 1;
#pragma omp parallel for schedule(static)
    for (uint32_t e = 1; e <= n; ++e) {
      const uint64_t s = (seed + e) * 6364136223846793005ull + 1442695040888963407ull;
      WaveFunctionRe(w, e) = double(int64_t(s >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52) / std::sqrt(double(n));
    }
    seed = seed * 2862933555777941757ull + 3037000493ull;
  }
  WaveFunctionType& u = v[thick + 2];
  std::vector<unsigned> listed;
  for (unsigned k = 0; k < thick + 2; ++k) listed.push_back(k);
  std::vector<double> coef = {1e-3, -1e-3}, over(m + 2), overIm(m + 2), xOver(thick), zero(m, 0.0);
  auto measuring = [&](bool late) {
    ek::KrylovSweep band;
    band.x = &v[thick + 1];
    band.scale = 1.0;
    band.w = ek::FunctionList{v.data(), listed.data() + thick};
    band.ms = 2;
    band.cre = coef.data();
    band.v = ek::FunctionList{v.data(), listed.data()};
    band.mo = thick + 2;
    band.norm = true;
    if (late) {
      band.xv = ek::FunctionList{v.data(), listed.data()};
      band.mx = thick;
    }
    return ek::RunKrylovSweep<false>(u, band, over.data(), overIm.data(), xOver.data());
  };
  auto trusting = [&]() {
    return ek::RunLaggedKrylovSweep(v[thick + 1], u, &v[thick], 1, zero.data(), zero.data(), 1.0, 1e-3, -1e-3,
                                    over.data());
  };
  double both = 0.0, pair = 0.0, bestBoth = 1e300, bestPair = 1e300, sink = 0.0;
  for (int r = 0; r < rounds; ++r) {
    double t = omp_get_wtime();
    sink += measuring(false);
    sink += measuring(false);
    const double a = omp_get_wtime() - t;
    t = omp_get_wtime();
    sink += trusting();
    sink += measuring(true);
    const double b = omp_get_wtime() - t;
    both += a;
    pair += b;
    bestBoth = std::min(bestBoth, a);
    bestPair = std::min(bestPair, b);
  }
  const double bytes = double(n) * sizeof(double);
  std::printf("threads %d determinants %u carried %u: two measuring steps %.2f ms (best %.2f), trusting + late "
              "measuring %.2f ms (best %.2f); functions read a pair %u against %u (%.0f MB fewer) [%g]\n",
              omp_get_max_threads(), n, thick, 1e3 * both / rounds, 1e3 * bestBoth, 1e3 * pair / rounds,
              1e3 * bestPair, 2 * (thick + 4), thick + 8, double(thick) * bytes / 1048576.0, sink);
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  WaveFunctionFree(&basis);
  return 0;
}
