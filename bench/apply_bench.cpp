// Throughput of the operator-application kernels on an extended Hubbard chain: H (about 10^3
// terms) applied repeatedly to a wave function filling one particle-number sector, at 1, 2, 4
// and all threads, with both merge schemes of the growing kernel.
//
// Build and run:
//   cmake --build build --target apply_bench
//   build/bench/apply_bench [sites=12] [up=5] [down=5] [repeats=3] [nbitskey=20] [kernels=cspf]
//                             [max threads]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"

namespace {

uint16_t Cr(unsigned m) { return uint16_t(0x8000u | m); }
uint16_t An(unsigned m) { return uint16_t(m); }

// Mode of site i with spin s (0 up, 1 down).
unsigned Mode(unsigned i, unsigned s) { return 2 * i + s; }

void Add(OperatorType* H, std::vector<uint16_t> codes, double value) {
  OperatorAddLader(H, codes.data(), unsigned(codes.size()), value, 0.0);
}

// Hopping between every pair of sites (t / distance^2), on-site U, density-density V / distance
// between every pair and spin exchange J / distance^2 between every pair.
OperatorType ExtendedHubbard(unsigned L, double t, double U, double V, double J) {
  OperatorType H;
  InitOperator(&H);
  H.NFermion = 2 * L;
  H.NBoson = 0;
  H.NWord = (2 * L + 7) / 8;
  InitOperatorFixedLength(&H, 2, 12);
  InitOperatorFixedLength(&H, 4, 12);
  for (unsigned i = 0; i < L; ++i)
    for (unsigned j = i + 1; j < L; ++j) {
      const double d = double(j - i);
      for (unsigned s = 0; s < 2; ++s) {
        Add(&H, {An(Mode(j, s)), Cr(Mode(i, s))}, -t / (d * d));
        Add(&H, {An(Mode(i, s)), Cr(Mode(j, s))}, -t / (d * d));
        for (unsigned r = 0; r < 2; ++r)
          Add(&H, {An(Mode(j, r)), Cr(Mode(j, r)), An(Mode(i, s)), Cr(Mode(i, s))}, V / d);
      }
      // S+_i S-_j + S-_i S+_j
      Add(&H, {An(Mode(j, 0)), Cr(Mode(j, 1)), An(Mode(i, 1)), Cr(Mode(i, 0))}, 0.5 * J / (d * d));
      Add(&H, {An(Mode(j, 1)), Cr(Mode(j, 0)), An(Mode(i, 0)), Cr(Mode(i, 1))}, 0.5 * J / (d * d));
    }
  for (unsigned i = 0; i < L; ++i) Add(&H, {An(Mode(i, 1)), Cr(Mode(i, 1)), An(Mode(i, 0)), Cr(Mode(i, 0))}, U);
  return H;
}

unsigned TermCount(const OperatorType& H) {
  unsigned n = 0;
  for (unsigned k = 0; k <= H.MaxLength; ++k) n += H.l[k].N;
  return n;
}

// Every determinant with nUp up and nDown down electrons on L sites, random coefficients.
WaveFunctionType Sector(unsigned L, unsigned nUp, unsigned nDown, unsigned nbits) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = 2 * L;
  psi.NBoson = 0;
  psi.NBitsKey = nbits;
  WaveFunctionInit(&psi);
  std::vector<unsigned> ups, downs;
  for (unsigned m = 0; m < (1u << L); ++m) {
    if (unsigned(__builtin_popcount(m)) == nUp) ups.push_back(m);
    if (unsigned(__builtin_popcount(m)) == nDown) downs.push_back(m);
  }
  std::vector<uint8_t> det(psi.NWord);
  unsigned seed = 12345;
  for (unsigned u : ups)
    for (unsigned d : downs) {
      std::fill(det.begin(), det.end(), 0);
      for (unsigned i = 0; i < L; ++i) {
        if (u >> i & 1) det[Mode(i, 0) / 8] |= uint8_t(0x80u >> (Mode(i, 0) % 8));
        if (d >> i & 1) det[Mode(i, 1) / 8] |= uint8_t(0x80u >> (Mode(i, 1) % 8));
      }
      seed = seed * 1103515245u + 12345u;
      RealWaveFunctionAddElement(&psi, det.data(), double(seed >> 8) / double(1u << 24) - 0.5);
    }
  return psi;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 12;
  const unsigned nUp = argc > 2 ? unsigned(std::atoi(argv[2])) : 5;
  const unsigned nDown = argc > 3 ? unsigned(std::atoi(argv[3])) : 5;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const unsigned nbits = argc > 5 ? unsigned(std::atoi(argv[5])) : 20;
  // Which measurements: c critical section, s striped locks, p partitioned, f fixed-basis and
  // expectation kernels.
  const std::string which = argc > 6 ? argv[6] : "cspf";

  OperatorType H = ExtendedHubbard(L, 1.0, 4.0, 0.5, 0.3);
  WaveFunctionType psi = Sector(L, nUp, nDown, nbits);
  const unsigned terms = TermCount(H);
  std::printf("extended Hubbard chain: %u sites, %u terms; psi: %u determinants (%u up, %u down), NBitsKey %u\n",
              L, terms, psi.N, nUp, nDown, nbits);
  const double applications = double(psi.N) * terms;

  // Thread counts 1, 2, 4 and all (at most the optional seventh argument).
  const int all = argc > 7 ? std::atoi(argv[7]) : omp_get_num_procs();
  std::vector<int> counts;
  for (int t : {1, 2, 4})
    if (t <= all) counts.push_back(t);
  if (all > 4) counts.push_back(all);
  struct Scheme {
    const char* name;
    GrowthMerge merge;
  };
  const Scheme schemes[] = {{"critical", GrowthMerge::CriticalSection},
                            {"striped", GrowthMerge::StripedLocks},
                            {"partition", GrowthMerge::Partitioned}};
  std::printf("%-22s %7s %10s %14s %16s %8s\n", "kernel", "threads", "s/apply", "dets/s", "term apps/s",
              "speedup");
  for (const Scheme& scheme : schemes) {
    if (which.find(scheme.name[0]) == std::string::npos) continue;
    SetGrowthMerge(scheme.merge);
    double base = 0.0;
    for (int threads : counts) {
      omp_set_num_threads(threads);
      double best = 1e300;
      unsigned outN = 0;
      for (int r = 0; r < repeats; ++r) {
        WaveFunctionType Hpsi;
        const auto a = std::chrono::steady_clock::now();
        if (OperatorPsi(H, psi, &Hpsi) != 0) return 1;
        const auto b = std::chrono::steady_clock::now();
        best = std::min(best, Seconds(a, b));
        outN = Hpsi.N;
        WaveFunctionFree(&Hpsi);
      }
      if (threads == 1) base = best;
      std::printf("OperatorPsi %-10.10s %7d %10.4f %14.4g %16.4g %8.2f   (H psi: %u dets)\n", scheme.name, threads,
                  best, psi.N / best, applications / best, base / best, outN);
    }
  }
  SetGrowthMerge(GrowthMerge::Automatic);
  // Fixed-basis and number-valued kernels for comparison.
  double baseConserve = 0.0, baseExpect = 0.0;
  for (int threads : counts) {
    if (which.find('f') == std::string::npos) break;
    omp_set_num_threads(threads);
    double bestC = 1e300, bestE = 1e300, energy = 0.0;
    for (int r = 0; r < repeats; ++r) {
      WaveFunctionType Hpsi;
      auto a = std::chrono::steady_clock::now();
      OperatorPsiConserveBasis(H, psi, &Hpsi);
      auto b = std::chrono::steady_clock::now();
      bestC = std::min(bestC, Seconds(a, b));
      WaveFunctionFreeValues(&Hpsi);
      a = std::chrono::steady_clock::now();
      energy = PsiHermitianOperatorPsi(H, psi);
      b = std::chrono::steady_clock::now();
      bestE = std::min(bestE, Seconds(a, b));
    }
    if (threads == 1) {
      baseConserve = bestC;
      baseExpect = bestE;
    }
    std::printf("%-22s %7d %10.4f %14.4g %16.4g %8.2f\n", "ConserveBasis", threads, bestC, psi.N / bestC,
                applications / bestC, baseConserve / bestC);
    std::printf("%-22s %7d %10.4f %14.4g %16.4g %8.2f   (<H> = %.12g)\n", "PsiHermitianOpPsi", threads, bestE,
                psi.N / bestE, applications / bestE, baseExpect / bestE, energy);
  }
  WaveFunctionFree(&psi);
  FreeOperator(&H);
  return 0;
}
