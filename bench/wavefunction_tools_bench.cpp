// Timings of the wave-function tools at one thread and at all threads: the prefactor histogram of
// a function of 10^7 real coefficients, the spin-correlation matrix of a random real function on
// the half-filled Sz = 0 sector of a 12-site chain (853776 determinants) against the same 144
// six-term operators evaluated with PsiOperatorPsiRR, and the pairwise tensor products of two
// lists of 50 functions of 200 determinants.
//
// Build and run:
//   cmake --build build --target wavefunction_tools_bench
//   build/bench/wavefunction_tools_bench [coefficients=10000000] [sites=12] [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "manybody/wavefunction/wavefunction_statistics.h"
#include "manybody/wavefunction/wavefunction_tensor_product.h"

namespace {

// The steady clock never steps back when the system time is set, so the difference of two calls is
// a valid duration; a single value on its own means nothing.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best wall time of `repeats` runs of f.
template <class F>
double Best(int repeats, F f) {
  // 1e300 exceeds the time of a real run, so the first run replaces it. With repeats of zero or
  // less f is not called at all, and the callers here read what f leaves behind, so repeats must
  // be at least 1.
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double t0 = Now();
    f();
    best = std::min(best, Now() - t0);
  }
  return best;
}

// Mode 0 is the top bit of byte 0; mode 10, for instance, sets 0x20 in byte 1. Bits are only ORed
// in, so a buffer that is used again must be zeroed before the next determinant is built.
void SetBit(std::vector<uint8_t>& d, unsigned m) { d[m / 8] |= uint8_t(0x80u >> (m % 8)); }

// The caller owns the result and releases it with WaveFunctionFree. A failed initialisation ends
// the whole program with status 1, so callers need no check.
WaveFunctionType Empty(unsigned nf, bool complex, unsigned nbits) {
  WaveFunctionType psi;
  psi.NFermion = nf;
  psi.NBoson = 0;
  psi.QComplex = complex ? 1 : 0;
  psi.NBitsKey = nbits;
  if (WaveFunctionInit(&psi) != 0) std::exit(1);
  return psi;
}

void Histogram(long count, int repeats, int maxThreads) {
  WaveFunctionType psi = Empty(32, false, 22);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> decades(0.0, 12.0);
  std::vector<uint8_t> d(4);
  // Each determinant is the counter itself, low byte first: i = 258 gives the bytes 2, 1, 0, 0.
  // The determinants are therefore distinct while count stays below 2^32, and psi.N should equal
  // count. The exponents are uniform in 0 to 12, which spreads the coefficients evenly over twelve
  // decades.
  for (long i = 1; i <= count; ++i) {
    const uint32_t bits = uint32_t(i);
    for (int b = 0; b < 4; ++b) d[b] = uint8_t(bits >> (8 * b));
    RealWaveFunctionAddElement(&psi, d.data(), std::pow(10.0, -decades(rng)));
  }
  std::vector<double> h(16);
  std::printf("prefactor histogram, %ld real coefficients, 16 bins of base 10\n", long(psi.N));
  for (int threads : {1, maxThreads}) {
    omp_set_num_threads(threads);
    const double t = Best(repeats, [&] { CalculatePrefactorHistogram(h.data(), psi, 10.0, 16); });
    // The sum of the bins is printed for each thread count, so a parallel run that loses or
    // doubles counts shows up against the serial one.
    double total = 0.0;
    for (double v : h) total += v;
    std::printf("  %d thread(s): %.4f s  (counts sum to %.0f)\n", threads, t, total);
  }
  WaveFunctionFree(&psi);
}

// The six strings of S_i . S_j in application order (element 0 first).
OperatorType SpinPairOperator(unsigned nf, unsigned i, unsigned j) {
  // Site i has its two spin modes at 2i and 2i + 1, so i = 1, j = 2 gives u = 2, d = 3, up = 4, dp
  // = 5. The four terms of weight 0.25 make up Sz_i Sz_j, negative where the spins differ, and the
  // two of weight 0.5 flip the spins of both sites in opposite directions. The caller frees the
  // operator.
  OperatorType O;
  InitOperator(&O);
  O.NFermion = nf;
  O.NBoson = 0;
  // Bytes per determinant, rounded up: 24 modes take 3 bytes, 10 modes take 2.
  O.NWord = (nf + 7) / 8;
  InitOperatorFixedLength(&O, 4, 4);
  // The top bit tells the two kinds of ladder operator apart and the low 15 bits hold the mode
  // number.
  auto C = [](unsigned m) { return uint16_t(0x8000u | m); };
  auto A = [](unsigned m) { return uint16_t(m); };
  const unsigned u = 2 * i, d = 2 * i + 1, up = 2 * j, dp = 2 * j + 1;
  const uint16_t s[6][4] = {{C(u), A(u), C(up), A(up)}, {C(u), A(u), C(dp), A(dp)}, {C(d), A(d), C(up), A(up)},
                            {C(d), A(d), C(dp), A(dp)}, {C(d), A(u), C(up), A(dp)}, {C(u), A(d), C(dp), A(up)}};
  const double v[6] = {0.25, -0.25, -0.25, 0.25, 0.5, 0.5};
  for (int t = 0; t < 6; ++t) RealOperatorAddLader(&O, s[t], 4, v[t]);
  return O;
}

void SpinCorrelations(unsigned L, int repeats, int maxThreads) {
  const unsigned nf = 2 * L;
  WaveFunctionType psi = Empty(nf, false, 20);
  std::vector<unsigned> half;
  // Keeps the site masks with L / 2 bits set. Twelve sites give 924 masks, and pairing each up
  // mask with each down mask gives 924 * 924 = 853776 determinants. The shift needs L below 32.
  for (unsigned m = 0; m < (1u << L); ++m)
    if (unsigned(__builtin_popcount(m)) == L / 2) half.push_back(m);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<uint8_t> d(WaveFunctionNWord(nf, 0));
  for (unsigned up : half)
    for (unsigned dn : half) {
      std::fill(d.begin(), d.end(), 0);
      for (unsigned i = 0; i < L; ++i) {
        // Up spins go to the even modes and down spins to the odd ones, the same layout
        // SpinPairOperator assumes; changing one without the other would break the comparison
        // below.
        if (up >> i & 1u) SetBit(d, 2 * i);
        if (dn >> i & 1u) SetBit(d, 2 * i + 1);
      }
      RealWaveFunctionAddElement(&psi, d.data(), u(rng));
    }
  // With unit norm the matrix elements are expectation values, and their sum can be read as
  // <S_tot^2>.
  RealWaveFunctionNormalize(&psi);
  std::printf("spin-correlation matrix, %u sites, %u determinants (%u x %u elements)\n", L, psi.N, L, L);
  std::vector<OperatorType> ops;
  // Row by row, so the operator of the pair (i, j) sits at i * L + j, the index used in the
  // comparison.
  for (unsigned i = 0; i < L; ++i)
    for (unsigned j = 0; j < L; ++j) ops.push_back(SpinPairOperator(nf, i, j));
  for (int threads : {1, maxThreads}) {
    omp_set_num_threads(threads);
    MatrixType M;
    const double t = Best(repeats, [&] {
      // The lambda runs several times on the same M, so the matrix of the previous run is released
      // first; that release is part of the measured time.
      FreeMatrix(&M);
      CalculateSpinCorrelationMatrix(&M, psi);
    });
    std::vector<double> generic(ops.size());
    const double g = Best(repeats, [&] {
      for (size_t k = 0; k < ops.size(); ++k) PsiOperatorPsiRR(ops[k], psi, &generic[k]);
    });
    // The largest deviation between the two routes checks the fast one. Since S_tot^2 is the sum
    // of S_i . S_j over all pairs, i = j included, adding up the whole matrix gives <S_tot^2>.
    double diff = 0.0, total = 0.0;
    for (unsigned i = 0; i < L; ++i)
      for (unsigned j = 0; j < L; ++j) {
        diff = std::max(diff, std::fabs(M.re[i][j] - generic[i * L + j]));
        total += M.re[i][j];
      }
    std::printf("  %d thread(s): CalculateSpinCorrelationMatrix %.3f s, %u x PsiOperatorPsiRR %.3f s"
                "  (max difference %.1e, <S_tot^2> %.6f)\n",
                threads, t, L * L, g, diff, total);
    FreeMatrix(&M);
  }
  for (OperatorType& O : ops) FreeOperator(&O);
  WaveFunctionFree(&psi);
}

void TensorProducts(int repeats, int maxThreads) {
  const unsigned nf = 10, n = 50, dets = 200;
  std::mt19937 rng(3);
  std::vector<WaveFunctionType> a, b;
  for (auto* list : {&a, &b})
    for (unsigned k = 0; k < n; ++k) {
      WaveFunctionType f = Empty(nf, false, 16);
      // Shuffling all 1024 occupations of the 10 modes and taking the first 200 gives distinct
      // determinants, so no two coefficients fall on the same one. The generator runs on across
      // both lists, so each function gets its own draw.
      std::vector<unsigned> pick(1u << nf);
      for (unsigned m = 0; m < pick.size(); ++m) pick[m] = m;
      std::shuffle(pick.begin(), pick.end(), rng);
      std::vector<uint8_t> d(WaveFunctionNWord(nf, 0));
      for (unsigned e = 0; e < dets; ++e) {
        std::fill(d.begin(), d.end(), 0);
        for (unsigned m = 0; m < nf; ++m)
          if (pick[e] >> m & 1u) SetBit(d, m);
        RealWaveFunctionAddElement(&f, d.data(), std::cos(double(e + k)));
      }
      list->push_back(f);
    }
  std::printf("tensor products of two lists of %u functions of %u determinants (%u products of %u)\n", n, dets, n * n,
              dets * dets);
  for (int threads : {1, maxThreads}) {
    omp_set_num_threads(threads);
    const double t = Best(repeats, [&] {
      // The products and their release both lie inside the timed lambda, so that the 2500 results
      // of one repeat do not stay in memory during the next.
      std::vector<WaveFunctionType> out(a.size() * b.size());
      if (WaveFunctionTensorProducts(a.data(), a.size(), b.data(), b.size(), out.data()) != 0) std::exit(1);
      for (WaveFunctionType& f : out) WaveFunctionFree(&f);
    });
    std::printf("  %d thread(s): %.3f s\n", threads, t);
  }
  for (auto* list : {&a, &b})
    for (WaveFunctionType& f : *list) WaveFunctionFree(&f);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 10000000;
  const unsigned sites = argc > 2 ? unsigned(std::atoi(argv[2])) : 12;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  // Read before the benchmarks call omp_set_num_threads, which changes what omp_get_max_threads
  // returns. Each benchmark finishes at maxThreads, so the next starts from the same setting.
  const int maxThreads = omp_get_max_threads();
  Histogram(count, repeats, maxThreads);
  SpinCorrelations(sites, repeats, maxThreads);
  TensorProducts(repeats, maxThreads);
  return 0;
}
