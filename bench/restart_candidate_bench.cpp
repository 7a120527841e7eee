// The end of a thick restart of the fixed-basis ground-state solver with one candidate: the removal
// of the candidate's overlaps with the K Krylov functions (an update sweep that reads all of them)
// followed by the combination of the K functions into the kept Ritz vectors, against the one pass
// that does both (CombineRealInPlaceAndProject), alternating, at the thread count of the run
// (OMP_NUM_THREADS). Prints the best and the median of each and the bytes each moves by the
// count of functions it reads and writes.
//   build/bench/restart_candidate_bench [determinants] [functions] [kept] [repeats]
//   build/bench/restart_candidate_bench 5852925 24 11 9    (the d shell with two bath shells)
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace {

namespace ek = eigensystem_detail;

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? uint32_t(std::atol(argv[1])) : 5852925;
  const unsigned K = argc > 2 ? unsigned(std::atoi(argv[2])) : 24;
  const unsigned keep = argc > 3 ? unsigned(std::atoi(argv[3])) : 11;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 9;
  if (K < 1 || keep < 1 || keep > K || repeats < 1) {
    std::fprintf(stderr, "usage: restart_candidate_bench [determinants] [functions] [kept <= functions] [repeats]\n");
    return 1;
  }
  WaveFunctionType basis;
  basis.NFermion = 64;
  basis.NBitsKey = 20;
  if (WaveFunctionInit(&basis) != 0) return 1;
  for (uint64_t k = 1; k <= n; ++k) {
    const uint64_t det = k * 0x9E3779B97F4A7C15ull;
    if (RealWaveFunctionAddElement(&basis, reinterpret_cast<const uint8_t*>(&det), 0.0) != 0) return 1;
  }
  // v_0 .. v_(K-1) and the candidate v_K.
  std::vector<WaveFunctionType> v(K + 1);
  uint64_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
  };
  for (WaveFunctionType& w : v) {
    if (WaveFunctionInitCopyBasis(&w, basis) != 0) return 1;
    for (uint32_t e = 1; e <= n; ++e) WaveFunctionRe(w, e) = next() / std::sqrt(double(n));
  }
  // Any coefficients of modest size (the values stay bounded from round to round).
  std::vector<double> z(size_t(K) * keep), g(K);
  for (double& x : z) x = next() / std::sqrt(double(K));
  for (double& x : g) x = 1e-13 * next();
  std::vector<double> apart, fused;
  for (int r = 0; r < repeats; ++r) {
    double t = omp_get_wtime();
    ek::KrylovSweep update;
    update.w = ek::FunctionList{v.data(), nullptr};
    update.ms = K;
    update.cre = g.data();
    update.norm = true;
    ek::RunKrylovSweep<false>(v[K], update, nullptr, nullptr);
    ek::CombineInPlace<false>(v.data(), K, z.data(), K, keep);
    apart.push_back(omp_get_wtime() - t);
    t = omp_get_wtime();
    ek::CombineRealInPlaceAndProject(v.data(), K, z.data(), K, keep, &v[K], g.data());
    fused.push_back(omp_get_wtime() - t);
  }
  const double mb = double(n) * 8.0 / 1e6;
  // Functions read and written: the sweep reads K and the candidate and writes it; the
  // combination reads K and writes keep; the one pass reads the candidate and writes it besides.
  const double bytesApart = mb * double((K + 2) + (K + keep)), bytesFused = mb * double(K + keep + 2);
  std::printf("threads %d determinants %u functions %u kept %u: sweep then combination best %.4f median %.4f s "
              "(%.0f MB), one pass best %.4f median %.4f s (%.0f MB)\n",
              omp_get_max_threads(), n, K, keep, *std::min_element(apart.begin(), apart.end()), Median(apart),
              bytesApart, *std::min_element(fused.begin(), fused.end()), Median(fused), bytesFused);
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  WaveFunctionFree(&basis);
  return 0;
}
