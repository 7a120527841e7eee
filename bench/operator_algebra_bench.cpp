// Timings of the operator algebra: the mode-count change (parallel over terms and lengths) at 1,
// 2, 4 and all threads, and the basis rotations of a Hubbard chain's Hamiltonian and of a state
// filling one particle-number sector (the rotations run the parallel application kernels inside).
//
//   cmake --build build --target operator_algebra_bench
//   build/bench/operator_algebra_bench [modes for the mode-count change=400] [sites=6] [repeats=3]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_partial.h"
#include "manybody/operator/operator_rotation.h"
#include "manybody/wavefunction/wavefunction_rotation.h"

namespace {

// The top bit of a 16-bit ladder code marks a creator and the lower 15 bits hold the mode, so
// Cr(3) is 0x8003 and An(3) is 3. Mode numbers must stay below 0x8000, or an annihilator would
// read as a creator.
uint16_t Cr(unsigned m) { return uint16_t(0x8000u | m); }
uint16_t An(unsigned m) { return uint16_t(m); }

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Every hop (A j, C i) over nf fermions and 4 bosons.
OperatorType AllHops(unsigned nf) {
  OperatorType O;
  InitOperator(&O);
  O.NFermion = nf;
  O.NBoson = 4;
  // One bit per fermion rounded up to whole bytes, then one byte per boson: 400 fermions and 4
  // bosons give 50 + 4 = 54.
  O.NWord = (nf + 7) / 8 + 4;
  InitOperatorFixedLength(&O, 2, 16);
  const unsigned n = nf + 4;
  // Both indices run over fermions and bosons alike, so mixed pairs occur too; 400 fermions give
  // 404 * 404 = 163216 terms, each with a coefficient of at least 1.
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      const uint16_t s[2] = {An(j), Cr(i)};
      RealOperatorAddLader(&O, s, 2, 1.0 + i + j);
    }
  return O;
}

OperatorType HubbardChain(unsigned L) {
  OperatorType H;
  InitOperator(&H);
  H.NFermion = 2 * L;
  H.NWord = (2 * L + 7) / 8;
  InitOperatorFixedLength(&H, 2, 12);
  InitOperatorFixedLength(&H, 4, 12);
  // The chain is open: stopping at i + 1 < L leaves no bond from the last site back to the first.
  for (unsigned i = 0; i + 1 < L; ++i)
    for (unsigned s = 0; s < 2; ++s) {
      // The two strings are each other's adjoint, and giving both the same real value keeps H
      // Hermitian.
      const uint16_t a[2] = {An(2 * (i + 1) + s), Cr(2 * i + s)}, b[2] = {An(2 * i + s), Cr(2 * (i + 1) + s)};
      RealOperatorAddLader(&H, a, 2, -1.0);
      RealOperatorAddLader(&H, b, 2, -1.0);
    }
  for (unsigned i = 0; i < L; ++i) {
    const uint16_t u[4] = {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)};
    RealOperatorAddLader(&H, u, 4, 4.0);
  }
  return H;
}

// Gram-Schmidt on Gaussian random rows: each new row loses its components along the finished rows
// and is then normalised, so the rows of U are orthonormal.
MatrixType RandomOrthogonal(unsigned n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  MatrixType U = zeroMatrix(n, n);
  for (unsigned i = 0; i < n; ++i) {
    std::vector<double> v(n);
    for (double& x : v) x = g(rng);
    for (unsigned p = 0; p < i; ++p) {
      double d = 0.0;
      // The overlap is taken with the already reduced v, not the original draw, which limits the
      // build-up of rounding errors.
      for (unsigned k = 0; k < n; ++k) d += U.re[p][k] * v[k];
      for (unsigned k = 0; k < n; ++k) v[k] -= d * U.re[p][k];
    }
    double norm = 0.0;
    for (double x : v) norm += x * x;
    for (unsigned k = 0; k < n; ++k) U.re[i][k] = v[k] / std::sqrt(norm);
  }
  return U;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned nf = argc > 1 ? unsigned(std::atoi(argv[1])) : 400;
  const unsigned sites = argc > 2 ? unsigned(std::atoi(argv[2])) : 6;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const int maxThreads = omp_get_max_threads();
  std::vector<int> threads = {1, 2, 4};
  if (maxThreads > 4) threads.push_back(maxThreads);

  std::printf("OperatorChangeNFandNB: %u fermions, 4 bosons, %u hops; NF %u -> %u and back\n", nf,
              (nf + 4) * (nf + 4), nf, nf / 2);
  for (int t : threads) {
    omp_set_num_threads(t);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      // The mode-count change works in place, so each repeat needs a fresh operator, built before
      // the clock starts.
      OperatorType O = AllHops(nf);
      const auto start = std::chrono::steady_clock::now();
      OperatorChangeNFandNB(&O, nf + 1000, 4);  // renumbering only
      OperatorChangeNFandNB(&O, nf / 2, 4);     // removal, clean-up and renumbering
      best = std::fmin(best, Seconds(start));
      FreeOperator(&O);
    }
    std::printf("  threads %2d: %.4f s\n", t, best);
  }

  // The loop above leaves its last thread count set, which is 4 on a machine with fewer threads.
  omp_set_num_threads(maxThreads);
  // The fixed seed repeats the same input on each run; U draws first and the amplitudes of phi
  // continue the same sequence, so their order matters.
  std::mt19937 rng(7);
  const MatrixType U = RandomOrthogonal(2 * sites, rng);
  OperatorType H = HubbardChain(sites);
  for (int ordered = 0; ordered < 2; ++ordered) {
    double best = 1e300;
    size_t terms = 0;
    for (int r = 0; r < repeats; ++r) {
      OperatorType out;
      const auto start = std::chrono::steady_clock::now();
      if (ordered)
        RotateOperatorNormalOrder(&out, H, U, QDetNotOrderedFcFaBcBa);
      else
        RotateOperator(&out, H, U);
      best = std::fmin(best, Seconds(start));
      // Reset per repeat, otherwise the printed count would be multiplied by the number of
      // repeats.
      terms = 0;
      for (unsigned L = 0; L <= out.MaxLength; ++L) terms += out.l[L].N;
      FreeOperator(&out);
    }
    std::printf("%s of the %u-site Hubbard chain: %zu terms, %.4f s\n",
                ordered ? "RotateOperatorNormalOrder" : "RotateOperator", sites, terms, best);
  }

  // A state on every determinant of the half-filled sector.
  WaveFunctionType phi;
  phi.NFermion = 2 * sites;
  phi.NBitsKey = 16;
  WaveFunctionInit(&phi);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  const unsigned n = 2 * sites;
  // Scans all 2^n occupations and keeps those with `sites` particles, whatever their spin: 6 sites
  // give 924 of 4096. The shift needs n below 32, so at most 15 sites.
  for (uint32_t bits = 0; bits < (1u << n); ++bits) {
    if (unsigned(__builtin_popcount(bits)) != sites) continue;
    std::vector<uint8_t> d((n + 7) / 8, 0);
    // Mode 0 is the highest bit of byte 0; mode 9 sets 0x40 in byte 1.
    for (unsigned m = 0; m < n; ++m)
      if (bits >> m & 1) d[m / 8] |= uint8_t(0x80u >> (m % 8));
    RealWaveFunctionAddElement(&phi, d.data(), val(rng));
  }
  for (int t : threads) {
    omp_set_num_threads(t);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      WaveFunctionType psi;
      const auto start = std::chrono::steady_clock::now();
      RotateWaveFunction(&psi, phi, U);
      best = std::fmin(best, Seconds(start));
    }
    std::printf("RotateWaveFunction, %u determinants, threads %2d: %.4f s\n", phi.N, t, best);
  }
  FreeOperator(&H);
  return 0;
}
