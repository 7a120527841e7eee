// Timing of the plus-density Lanczos against the plain one on the periodic Hubbard ring of 12
// sites with spin (t = 1, U = 4, mode 2i site i up, 2i + 1 down) from the Neel determinant at
// half filling, Sz = 0 (the sector of the Eigensystem benchmark): `steps` Lanczos steps each, at
// one thread and at all threads; the best of `repeats` runs. The density rows are computed on the
// calling thread's team inside CalculateDensity.
//
//   build/bench/plus_density_bench [steps=100] [repeats=1] [Epsilon=1e-10]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"
#include "programs/tridiagonalisation/plus_density_lanczos.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

#include "bench_timing.h"

namespace {

constexpr unsigned kSites = 12;

void HubbardRing(OperatorType* H) {
  InitOperator(H);
  H->NFermion = 2 * kSites;
  H->NBoson = 0;
  H->NWord = DeterminantBytes(H->NFermion, 0);
  for (unsigned k = 1; k <= 4; ++k) InitOperatorFixedLength(H, k, 8);
  for (unsigned i = 0; i < kSites; ++i) {
    const unsigned j = (i + 1) % kSites;
    for (unsigned s = 0; s < 2; ++s) {
      const uint16_t ij[2] = {uint16_t(2 * j + s), uint16_t((2 * i + s) | 0x8000u)};
      const uint16_t ji[2] = {uint16_t(2 * i + s), uint16_t((2 * j + s) | 0x8000u)};
      OperatorAddLader(H, ij, 2, -1.0, 0.0);
      OperatorAddLader(H, ji, 2, -1.0, 0.0);
    }
    const uint16_t nn[4] = {uint16_t(2 * i + 1), uint16_t((2 * i + 1) | 0x8000u), uint16_t(2 * i),
                            uint16_t((2 * i) | 0x8000u)};
    OperatorAddLader(H, nn, 4, 4.0, 0.0);
  }
  SetQComplexOperator(H);
}

WaveFunctionType Neel() {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = 2 * kSites;
  psi.NBitsKey = 20;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(DeterminantBytes(2 * kSites, 0), 0);
  for (unsigned i = 0; i < kSites; ++i) {
    const unsigned mode = 2 * i + (i % 2);
    det[mode / 8] |= uint8_t(0x80u >> (mode % 8));
  }
  RealWaveFunctionAddElement(&psi, det.data(), 1.0);
  return psi;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned steps = argc > 1 ? unsigned(std::atoi(argv[1])) : 100;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
  const double eps = argc > 3 ? std::atof(argv[3]) : 1e-10;
  GlobalVerbosity = 0;
  OperatorType H;
  HubbardRing(&H);
  const int all = omp_get_max_threads();
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    double bplain = 0.0, bplus = 0.0;
    const double plain = BenchBestOf(repeats, [&] {
      TriDiagonalMatrixType M;
      M.N = steps;
      InitTriDiagonalMatrix(&M);
      LanczosTriDiagonalizeRR(H, Neel(), eps, &M, 0.1);
      bplain = M.b[steps - 1];
    });
    const double plus = BenchBestOf(repeats, [&] {
      TriDiagonalMatrixType M;
      M.N = steps;
      InitTriDiagonalMatrix(&M);
      MatrixType D = zeroMatrix(steps, 2 * kSites);
      LanczosTriDiagonalizePlusDensityRR(H, Neel(), eps, &M, &D, 0.1);
      bplus = M.b[steps - 1];
    });
    std::printf("threads %3d  LanczosTriDiagonalizeRR %9.3f s  LanczosTriDiagonalizePlusDensityRR %9.3f s  "
                "(b[N-1] %.6f / %.6f)\n",
                threads, plain, plus, bplain, bplus);
    std::fflush(stdout);
  }
  FreeOperator(&H);
  return 0;
}
