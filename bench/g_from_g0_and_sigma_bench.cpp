// Timing of G from G0 and Sigma: the scalar pole and star routes with 1000 poles in G0 and 50 in
// Sigma (1000 eigen-decompositions of 51 x 51 each), the dense route with a 40-site block chain of
// block size 2 and a 10-site Sigma chain (one eigen-decomposition of dimension 880) and the chain
// route with a 200-site block chain on a 50-point grid; best of `repeats`, at one thread and at
// all threads.
//
//   cmake --build build --target g_from_g0_and_sigma_bench
//   build/bench/g_from_g0_and_sigma_bench [repeats=3]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "greens/block/block_green_records.h"
#include "greens/dyson/g_from_g0_and_sigma.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"

namespace {

double GSigmaBenchBest(int repeats, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

ListOfPoles GSigmaBenchList(uint32_t N, double width, double scale) {
  ListOfPoles L;
  L.N = N;
  InitListOfPoles(&L);
  for (uint32_t k = 0; k < N; ++k) {
    L.a[k] = -width + 2 * width * (k + 0.5) / N;
    L.b[k] = scale / N * (1.0 + 0.5 * std::sin(0.37 * k));
  }
  L.A0 = 0.05;
  return L;
}

// A real block chain of N sites with B = 2 and smooth, site-dependent blocks.
BlockTriDiagonalMatrixType GSigmaBenchChain(uint32_t N, double hop) {
  BlockTriDiagonalMatrixType c;
  c.N = N;
  c.BlockSize = 2;
  InitBlockTridiagonalMatrix(&c);
  for (uint32_t s = 1; s <= N; ++s) {
    double* A = c.ARe.data() + 4 * s;
    A[0] = 0.2 * std::sin(s);
    A[1] = A[2] = 0.03;
    A[3] = -0.2 * std::cos(s);
  }
  for (uint32_t s = 1; s < N; ++s) {
    double* Bk = c.BRe.data() + 4 * s;
    Bk[0] = hop;
    Bk[1] = Bk[2] = 0.05;
    Bk[3] = 0.9 * hop;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const ListOfPoles G0 = GSigmaBenchList(1000, 2.0, 1.0), Sigma = GSigmaBenchList(50, 3.0, 0.5);
  AndersonMatrixType star;
  star.N = 1000;
  InitAndersonMatrix(&star);
  star.b[0] = 1.0;
  star.a[1] = 0.1;
  for (uint32_t k = 1; k < 1000; ++k) {
    star.a[k + 1] = G0.a[k];
    star.b[k] = std::sqrt(G0.b[k]);
  }
  const BlockTriDiagonalMatrixType K40 = GSigmaBenchChain(40, 0.5), S10 = GSigmaBenchChain(10, 0.3),
                                   K200 = GSigmaBenchChain(200, 0.5);
  ResponsefunctionType hK, hS;
  *ResponsefunctionHold<BlockTriDiagonalMatrixType>(&hK, 'T') = K200;
  *ResponsefunctionHold<BlockTriDiagonalMatrixType>(&hS, 'T') = S10;
  CompactVectorType grid;
  grid.N = 50;
  for (int k = 0; k < 50; ++k) grid.data.push_back(-3.0 + 6.0 * k / 49);

  std::printf("%-44s %12s %12s\n", "route", "1 thread", "all threads");
  const int all = omp_get_max_threads();
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"pole route, scalar, 1000 x 51", [&] { ListOfPoles G; GListListListRepresentation(&G0, &Sigma, &G); }},
      {"star route, scalar, 1000 x 51",
       [&] { AndersonMatrixType G; ResponseFunctionAddSelfEnergyAndLPAnd(&star, &Sigma, &G, 0.0); }},
      {"dense route, 40 sites x 22 (dimension 880)",
       [&] { BlockListOfPoles G; ResponseFunctionAddSelfEnergyDenseBlockTriTriLP(&K40, &S10, &G); }},
      {"chain route, 200 sites, 50-point grid",
       [&] { ResponsefunctionType R; ResponseFunctionAddSelfEnergyOnGridViaG0Tri(&hK, &hS, &grid, &R, 1e-13); }},
  };
  for (const Case& c : cases) {
    omp_set_num_threads(1);
    const double one = GSigmaBenchBest(repeats, c.run);
    omp_set_num_threads(all);
    const double many = GSigmaBenchBest(repeats, c.run);
    std::printf("%-44s %10.4f s %10.4f s\n", c.name, one, many);
  }
  std::printf("(all threads = %d)\n", all);
  return 0;
}
