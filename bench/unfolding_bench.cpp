// Time of the square random-impurity program's Fermi-surface unfolding: a 16 x 16 super cell
// (256 sites, impurity energy -0.5 with probability 0.2, fixed seed) unfolded onto 16 x 16 zones
// of 320 x 320 maps, 3 characters on the 1158 energy points (3474 maps, 2.85 GB), at one thread.
// The eigenstates of each of the 20 x 20 coarse k-points are diagonalised once; the characters
// of all 256 shifts are one matrix product. Checked: the unfolding weight adds up to one state per
// map pixel, so the total weight of the maps is 320 * 320 (in-range bands).
//
// Build and run:
//   cmake --build build --target unfolding_bench
//   build/bench/unfolding_bench [N=16] [map size=320] [threads=1]
// Exit code 1 when the unfolding fails or loses weight.
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <omp.h>

#include "programs/unfolding/band_characters.h"
#include "programs/unfolding/fermi_maps.h"
#include "programs/unfolding/one_band_lattices.h"
#include "programs/unfolding/random_impurity.h"

int main(int argc, char** argv) {
  const int N = argc > 1 ? std::atoi(argv[1]) : 16;
  const int size = argc > 2 ? std::atoi(argv[2]) : 320;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  omp_set_num_threads(threads);

  TightBindingDef unit, super;
  const int n[3] = {N, N, 1};
  if (CreateOneBandSquareLaticeTightBindingDef(&unit) || CreateTightBindingSquareSuperCell(unit, &super, n)) return 1;
  ::srandom(49);
  int impurities = 0;
  for (int s = 0; s < N * N; ++s) {
    const int x = std::rand() * 4.656612873077393e-10 < 0.2 ? 1 : 0;
    impurities += x;
    super.Hopping[static_cast<size_t>(5 * s)].H.re[0][0] = -0.5 * x;
  }
  std::vector<MatrixType> maps(kRandomImpurityFermiMaps);
  for (MatrixType& M : maps) {
    M.Ni = M.Nj = size;
    if (InitMatrix(&M)) return 1;
  }
  const double pi = 3.141592653589793;
  const double k0[3] = {0, 0, 0}, b1[3] = {2 * pi / N, 0, 0}, b2[3] = {0, 2 * pi / N, 0};
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  const int status = TightBindingFermiCharacterUnfolding(super, kRandomImpurityEmin, kRandomImpurityEmax,
                                                         kRandomImpurityNE, k0, b1, b2, N, N, maps.data(), 3,
                                                         EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
  double weight = 0;
  for (int m = 1; m < kRandomImpurityFermiMaps; m += 3)
    for (int i = 0; i < size; ++i)
      for (int j = 0; j < size; ++j) weight += maps[static_cast<size_t>(m)].re[i][j];
  const int covered = (size / N) * N;
  const double expected = double(covered) * covered;
  const bool good = status == 0 && std::fabs(weight - expected) < 1e-8 * expected;
  std::printf("Fermi unfolding N=%d (%d impurities), %d x %d maps, %d thread%s: %.3f s (cpu %.3f s), weight %.12g of "
              "%.0f%s\n",
              N, impurities, size, size, threads, threads == 1 ? "" : "s", t, cpu, weight, expected, good ? "" : "  FAILED");
  return good ? 0 : 1;
}
