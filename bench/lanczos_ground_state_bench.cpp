// Benchmark (not a test): LanczosGroundStateRR on the 12-site periodic Hubbard ring at half
// filling (t = 1, U = 4, Sz = 0, Neel start, Tolerance 1e-10) at the thread count of the process;
// prints the energy, the wall time, the time in the second-moment kernel K2 (calls, seconds, share
// of the wall time), one term-by-term second moment on the result and the process's peak memory. Run once per thread count (peak memory is per process):
//   OMP_NUM_THREADS=n build/bench/lanczos_ground_state_bench [sites]
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/operator.h"
#include "solvers/lanczos/lanczos_ground_state.h"
#include "solvers/lanczos/lanczos_ground_state_kernels.h"

namespace {

void BenchHop(OperatorType* H, unsigned to, unsigned from, double v) {
  const uint16_t codes[2] = {uint16_t(from), uint16_t(to | 0x8000u)};
  OperatorAddLader(H, codes, 2, v, 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 12;
  const unsigned nf = 2 * L;
  OperatorType H;
  InitOperator(&H);
  H.NFermion = nf;
  H.NBoson = 0;
  H.NWord = DeterminantBytes(nf, 0);
  for (unsigned k = 1; k <= 4; ++k) InitOperatorFixedLength(&H, k, 10);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      BenchHop(&H, 2 * j + s, 2 * i + s, -1.0);
      BenchHop(&H, 2 * i + s, 2 * j + s, -1.0);
    }
    const uint16_t codes[4] = {uint16_t(2 * i + 1), uint16_t((2 * i + 1) | 0x8000u), uint16_t(2 * i),
                               uint16_t((2 * i) | 0x8000u)};
    OperatorAddLader(&H, codes, 4, 4.0, 0.0);
  }
  SetQComplexOperator(&H);

  WaveFunctionType psi;
  psi.NFermion = nf;
  psi.NBitsKey = 20;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(H.NWord, 0);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned m = 2 * i + (i % 2);
    det[m / 8] |= uint8_t(0x80u >> (m % 8));
  }
  RealWaveFunctionAddElement(&psi, det.data(), 1.0);

  double eps = 1e-14;
  korvan::lanczos_gs::RealEnergySquareClock() = {};
  korvan::lanczos_gs::GroundStatePhases() = {};
  const auto t0 = std::chrono::steady_clock::now();
  const int status = LanczosGroundStateRR(H, &psi, &eps, 1e-10, 0.0, nullptr, 0);
  const auto t1 = std::chrono::steady_clock::now();
  const korvan::lanczos_gs::EnergySquareClock k2 = korvan::lanczos_gs::RealEnergySquareClock();
  double E = 0.0;
  PsiHermitianOperatorPsi(H, psi, &E);
  const auto t2 = std::chrono::steady_clock::now();
  const double E2 = korvan::lanczos_gs::RealEnergySquare(H, psi);
  const auto t3 = std::chrono::steady_clock::now();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("sites %u threads %d status %d energy %.12f variance %.3e determinants %u\n", L, omp_get_max_threads(),
              status, E, E2 - E * E, psi.N);
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  std::printf("wall %.3f s, K2 %u calls %.3f s (%.1f %% of the wall time), one term-by-term <psi|H^2|psi> %.3f s, "
              "peak memory %.1f MB, load %.2f\n",
              wall, k2.calls, k2.seconds, wall > 0.0 ? 100.0 * k2.seconds / wall : 0.0,
              std::chrono::duration<double>(t3 - t2).count(), ru.ru_maxrss / 1024.0, load);
  const korvan::lanczos_gs::GroundStatePhaseClock& ph = korvan::lanczos_gs::GroundStatePhases();
  std::printf("phases (s): growth %.3f truncation %.3f matrix %.3f products %.3f chain %.3f ritz %.3f "
              "moments %.3f rest %.3f\n",
              ph.growth, ph.truncation, ph.matrix, ph.products, ph.chain, ph.ritz, ph.moments,
              wall - (ph.growth + ph.truncation + ph.matrix + ph.products + ph.chain + ph.ritz + ph.moments));
  WaveFunctionFree(&psi);
  FreeOperator(&H);
  return status;
}
