// What making the steps of several chains together saves (LanczosChainGang), against the chains
// one after the other: complex chains of the Hubbard ring (t = 1, U = 4) on one sector from
// different starts, each in a basis scope of its own as the final chains of a resonant spectrum
// run, on their counted space from the first step (two pairs on one matrix each when four). Timed
// in turn, the fastest of `repeats` each: one after the other, together with loops that wait for
// all their pieces, and together with repeatable loops (the caller runs again the pieces of
// threads the system stopped; compare the two beside a load of busy processes); every chain's a
// and b must be the same bit for bit all three ways (exit status 1 if not).
//
// Build and run:
//   cmake --build build --target chain_gang_bench
//   OMP_NUM_THREADS=8 taskset -c 0-7 build/bench/chain_gang_bench [sites=10] [chains=4] [levels=1500] [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "hubbard_ring_model.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A complex start of half filling with as many up as down electrons: three determinants, phases by k.
WaveFunctionType Start(unsigned L, unsigned k) {
  WaveFunctionType psi;
  psi.QComplex = 1;
  psi.NFermion = 2 * L;
  psi.NBoson = 0;
  psi.NBitsKey = 8;
  WaveFunctionInit(&psi);
  const unsigned n = L / 2;
  for (unsigned d = 0; d < 3; ++d) {
    std::vector<uint8_t> det(psi.NWord, 0);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned up = (i + d) % L, down = (2 * i + d + 1) % L;
      det[(2 * up) / 8] |= uint8_t(0x80u >> ((2 * up) % 8));
      det[(2 * down + 1) / 8] |= uint8_t(0x80u >> ((2 * down + 1) % 8));
    }
    ComplexWaveFunctionAddElement(&psi, det.data(), 0.5 + 0.1 * d, 0.3 * double(k + 1) - 0.2 * d);
  }
  return psi;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 10;
  const unsigned count = argc > 2 ? unsigned(std::atoi(argv[2])) : 4;
  const unsigned N = argc > 3 ? unsigned(std::atoi(argv[3])) : 1500;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  if (L < 2 || 2 * L > 64 || count == 0 || N < 3 || repeats < 1) {
    std::fprintf(stderr, "usage: chain_gang_bench [sites <= 32] [chains] [levels >= 3] [repeats]\n");
    return 1;
  }
  GlobalVerbosity = 0;
  OperatorType H = bench_models::HubbardRing(L, 4.0);
  korvan::lanczos::SetUnrestrictedChainsSpaceFrom(0);
  std::vector<TriDiagonalMatrixType> out[3];
  // 0: one after the other, 1: together, waiting loops, 2: together, repeatable loops.
  const auto run = [&](int way) {
    korvan::lanczos::SetChainGangs(way > 0);
    korvan::lanczos::SetChainGangRepeats(way == 2);
    std::vector<TriDiagonalMatrixType>& chains = out[way];
    chains.assign(count, TriDiagonalMatrixType());
    LanczosChainGang together;
    for (unsigned k = 0; k < count; ++k) {
      const LanczosChainBasisScope kept;
      chains[k].N = N;
      InitTriDiagonalMatrix(&chains[k]);
      if (LanczosTriDiagonalize(H, Start(L, k), 1e-12, &chains[k], 0.1) != 0) std::exit(1);
    }
    if (together.Flush() != 0) std::exit(1);
  };
  double best[3] = {1e300, 1e300, 1e300};
  for (int r = 0; r < repeats; ++r)
    for (const int way : {0, 1, 2}) {
      const double t0 = Now();
      run(way);
      best[way] = std::min(best[way], Now() - t0);
    }
  bool same = true;
  for (int way = 1; way < 3; ++way)
    for (unsigned k = 0; k < count; ++k)
      for (unsigned n = 0; n <= N; ++n) {
        same = same && out[0][k].a[n] == out[way][k].a[n];
        if (n < N) same = same && out[0][k].b[n] == out[way][k].b[n];
      }
  const korvan::lanczos::ChainGangTally t = korvan::lanczos::ChainGangTallies();
  std::printf("Hubbard ring of %u sites, %u chains of %u levels, %d threads: one after the other %.3f s, "
              "together %.3f s with waiting loops, %.3f s with repeatable loops (%llu chains taken, %llu in pairs, "
              "%llu on repeatable loops); chains %s\n",
              L, count, N, omp_get_max_threads(), best[0], best[1], best[2], (unsigned long long)t.chains,
              (unsigned long long)t.paired, (unsigned long long)t.repeatable, same ? "the same bit for bit" : "DIFFERENT");
  return same ? 0 : 1;
}
