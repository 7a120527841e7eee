// Time of two chain constructions on large inputs: the simple-cubic band (d = 3, L = 64, so
// 262144 k-points, binned down before the star Lanczos) into a chain of 200 sites, and the
// convolution of two 200-site chains (a 40000-dimensional sparse matrix) into 200 sites. The
// k-point loop runs once alone and once shared by a parallel team of all threads; the
// convolution is serial. Each result is checked for its total weight.
//
// Build and run:
//   cmake --build build --target model_dos_bench
//   build/bench/model_dos_bench [L=64] [n=200] [convolution sites=200]
// Exit code 1 when a construction fails or loses weight.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <omp.h>

#include "greens/chains/chain_algebra.h"
#include "greens/chains/green_records.h"
#include "greens/chains/model_densities.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 64;
  const unsigned n = argc > 2 ? unsigned(std::atoi(argv[2])) : 200;
  const unsigned m = argc > 3 ? unsigned(std::atoi(argv[3])) : 200;
  bool ok = true;

  for (bool team : {false, true}) {
    TriDiagonalMatrixType R;
    int status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (team) {
#pragma omp parallel
      {
        const int s = NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, n, &R, L);
#pragma omp single
        status = s;
      }
    } else {
      status = NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, n, &R, L);
    }
    const double t = Seconds(t0);
    const bool good = status == 0 && R.N == n && std::fabs(R.b[0] * R.b[0] - 1.0) < 1e-10;
    ok = ok && good;
    std::printf("hyper-cubic d=3 L=%u n=%u (%s, %d threads): %.3f s, b0^2-1 = %.1e%s\n", L, n,
                team ? "k-points shared by the team" : "alone", team ? omp_get_max_threads() : 1, t,
                R.N > 0 ? R.b[0] * R.b[0] - 1.0 : 0.0, good ? "" : "  FAILED");
  }

  // Two chains of m sites with spread-out levels; the convolution of their first sites.
  TriDiagonalMatrixType A, B, R;
  A.N = B.N = m;
  InitTriDiagonalMatrix(&A);
  InitTriDiagonalMatrix(&B);
  for (unsigned k = 1; k <= m; ++k) {
    A.a[k] = 0.3 * std::sin(0.7 * k);
    B.a[k] = 0.2 * std::cos(1.3 * k);
  }
  for (unsigned k = 1; k < m; ++k) {
    A.b[k] = 0.5 + 0.1 * std::cos(0.37 * k);
    B.b[k] = 0.4 + 0.05 * std::sin(0.11 * k);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int status = GreenFunctionConvoluteTriDiagonalRepresentation(&R, A, B, n);
  const double t = Seconds(t0);
  const bool good = status == 0 && R.N == n && R.b[0] == 1.0;
  ok = ok && good;
  std::printf("convolution of two %u-site chains into n=%u: %.3f s%s\n", m, n, t, good ? "" : "  FAILED");
  return ok ? 0 : 1;
}
