// One- and two-particle density matrices of a real state filling one particle-number sector
// (default: 16 modes, 8 fermions, all 12870 determinants) at 1 and all threads, checked against
// the element-by-element kernel (one pass over the state per element).
//
// Build and run:
//   cmake --build build --target density_matrix_bench
//   build/bench/density_matrix_bench [modes=16] [fermions=8] [reference threads=all]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "manybody/density/density_matrix.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs through all 2^nf occupation masks and keeps those with n bits set, so the defaults keep
// 12870 of 65536. The fixed seed gives the same amplitudes on every run. The shift needs nf below
// 64.
WaveFunctionType SectorState(unsigned nf, unsigned n) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = nf;
  psi.NBoson = 0;
  psi.NBitsKey = 16;
  if (WaveFunctionInit(&psi) != 0) std::exit(1);
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<uint8_t>> dets;
  std::vector<double> c;
  for (uint64_t mask = 0; mask < (uint64_t(1) << nf); ++mask) {
    if (unsigned(__builtin_popcountll(mask)) != n) continue;
    std::vector<uint8_t> d(psi.NWord, 0);
    for (unsigned k = 0; k < nf; ++k)
      if ((mask >> k) & 1u) d[k / 8] |= uint8_t(0x80u >> (k % 8));
    dets.push_back(d);
    c.push_back(u(rng));
  }
  double norm = 0.0;
  for (double x : c) norm += x * x;
  // Elements are added only after the full norm is known, so the state has norm 1 and the trace
  // printed at the end should come out as n.
  for (size_t i = 0; i < c.size(); ++i)
    if (RealWaveFunctionAddElement(&psi, dets[i].data(), c[i] / std::sqrt(norm)) != 0) std::exit(1);
  return psi;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned nf = argc > 1 ? unsigned(std::atoi(argv[1])) : 16;
  const unsigned n = argc > 2 ? unsigned(std::atoi(argv[2])) : 8;
  const int all = omp_get_max_threads();
  const int referenceThreads = argc > 3 ? std::atoi(argv[3]) : all;
  WaveFunctionType psi = SectorState(nf, n);
  std::vector<unsigned short> modes(nf);
  // The identity list makes index m of both density matrices mode m itself, which the element
  // loops below depend on.
  for (unsigned m = 0; m < nf; ++m) modes[m] = static_cast<unsigned short>(m);
  // Line buffering shows each result at once even when the output goes to a file or pipe, as the
  // reference pass can take long.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("state: %u modes, %u fermions, %u determinants\n", nf, n, psi.N);

  // Both thread counts write into the same two records, so the comparison below sees what the last
  // pass, at all threads, left in them.
  MatrixType rho;
  CompactTensorType rho2;
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    auto t0 = std::chrono::steady_clock::now();
    if (CalculatePartialDensityMatrix(&rho, psi, nf, modes.data()) != 0) return 1;
    const double one = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    if (CalculateTwoParticleReducedDensityMatrix(&rho2, &psi, nf, modes.data()) != 0) return 1;
    const double two = Seconds(t0);
    std::printf("threads %2d: one-particle (%u elements) %.4f s, two-particle (%u elements) %.3f s\n", threads,
                nf * nf, one, rho2.total, two);
  }

  // Reference: one pass over psi per element.
  omp_set_num_threads(referenceThreads);
  auto t0 = std::chrono::steady_clock::now();
  double worst = 0.0, trace = 0.0;
  for (unsigned a = 0; a < nf; ++a) {
    trace += rho.re[a][a];
    for (unsigned b = 0; b < nf; ++b) {
      // The operator list runs backwards from the matrix indices, b before a, and bit 0x8000 sets
      // the operator on a apart from the one on b; mode numbers must stay below that bit.
      const uint16_t one[2] = {uint16_t(b), uint16_t(a | 0x8000u)};
      worst = std::fmax(worst, std::fabs(rho.re[a][b] - RealDensityMatrixElement(psi, one, 2)));
      for (unsigned c = 0; c < nf; ++c)
        for (unsigned d = 0; d < nf; ++d) {
          const uint16_t two[4] = {uint16_t(d), uint16_t(c), uint16_t(b | 0x8000u), uint16_t(a | 0x8000u)};
          const double x = RealDensityMatrixElement(psi, two, 4);
          // The tensor is flat with d running fastest: for nf = 16, (a, b, c, d) = (1, 2, 3, 4) is
          // element 4660. The cast to size_t keeps the index from wrapping at 32 bits for many
          // modes.
          worst = std::fmax(worst, std::fabs(rho2.data[((size_t(a) * nf + b) * nf + c) * nf + d] - x));
        }
    }
  }
  std::printf("element by element at %d threads: %.3f s; largest difference %.3e; trace %.15f\n", referenceThreads,
              Seconds(t0), worst, trace);
  WaveFunctionFree(&psi);
  // The exit status rests on the largest difference alone, over both matrices; the trace is only
  // printed.
  return worst <= 1e-13 ? 0 : 1;
}
