// Timing of the block pole-list algebra: reduction of 4000 poles (B = 4, random positive
// weights) to 100, repair of 1000 poles with small negative parts on both sides of mu, and
// placement of 4000 poles on a mesh of 2001 points. Each is run `repeats` times from a fresh
// copy; the best time is reported.
//
// Build and run:
//   cmake --build build --target block_poles_bench
//   build/bench/block_poles_bench [repeats=5]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "greens/block/block_green_records.h"
#include "greens/block/block_pole_lists.h"

namespace {

constexpr uint32_t kB = 4;

// A list of n poles with energies uniform in [-10, 10] and weights X X^T / B for random X; with
// `negative` set, every third weight gets a small negative diagonal element.
BlockListOfPoles RandomList(uint32_t n, bool negative, unsigned seed) {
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
        double s = 0.0;
        for (uint32_t m = 0; m < kB; ++m) s += X[k][m] * X[l][m];
        r[1 + k * kB + l] = s / kB;
      }
    if (negative && i % 3 == 0) r[1 + (i % kB) * (kB + 1)] -= 0.5 + 0.1 * std::fabs(u(rng));
  }
  L.mu = 0.0;
  return L;
}

double Best(int repeats, const BlockListOfPoles& input, const std::function<void(BlockListOfPoles*)>& work,
            BlockListOfPoles* last) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    BlockListOfPoles L = input;
    const auto t0 = std::chrono::steady_clock::now();
    work(&L);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
    *last = std::move(L);
  }
  return best;
}

double TraceSum(const BlockListOfPoles& L) {
  double t = 0.0;
  for (uint32_t i = 0; i < L.N; ++i)
    for (uint32_t k = 0; k < kB; ++k) t += L.RealRecord(i)[1 + k * (kB + 1)];
  return t;
}

// Number of weights with an eigenvalue below -1e-12.
unsigned Unphysical(const BlockListOfPoles& L) {
  unsigned n = 0;
  for (uint32_t i = 0; i < L.N; ++i) {
    CompactMatrixType W, P, Q;
    W.Ni = W.Nj = kB;
    InitCompactMatrix(&W);
    for (uint32_t k = 0; k < kB * kB; ++k) W.data[k] = L.RealRecord(i)[1 + k];
    bool positive, nonPositive;
    double s;
    HermitianCompactMatrixToPosAndNeg(&W, &P, &Q, &positive, &nonPositive, &s);
    if (s < -1e-12) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  BlockListOfPoles out;

  const BlockListOfPoles many = RandomList(4000, false, 1);
  const double tReduce = Best(repeats, many, [](BlockListOfPoles* L) { ReduceBlockListOfPoles(L, 100u); }, &out);
  std::printf("ReduceBlockListOfPoles      4000 -> %u poles, B = %u: %9.4f s  (trace sum %.12g -> %.12g)\n", out.N, kB,
              tReduce, TraceSum(many), TraceSum(out));

  const BlockListOfPoles bad = RandomList(1000, true, 2);
  std::fflush(stdout);
  // The warnings of the repair go to standard output; they are part of the work measured.
  const double tRepair = Best(repeats, bad, [](BlockListOfPoles* L) { MakeBlockListOfPolesPhysical(L); }, &out);
  std::printf(
      "MakeBlockListOfPolesPhysical 1000 -> %u poles, B = %u: %9.4f s  (trace sum %.12g -> %.12g, unphysical weights "
      "%u -> %u)\n",
      out.N, kB, tRepair, TraceSum(bad), TraceSum(out), Unphysical(bad), Unphysical(out));

  std::vector<double> mesh(2001);
  for (size_t j = 0; j < mesh.size(); ++j) mesh[j] = -12.0 + 24.0 * double(j) / 2000.0;
  const double tMesh = Best(
      repeats, many, [&](BlockListOfPoles* L) { BlockListOfPolesPlaceOnMesh(L, mesh.data(), int(mesh.size())); },
      &out);
  std::printf("BlockListOfPolesPlaceOnMesh 4000 poles -> %u points, B = %u: %9.4f s  (trace sum %.12g)\n", out.N, kB,
              tMesh, TraceSum(out));
  return tReduce < 0.5 ? 0 : 2;
}
