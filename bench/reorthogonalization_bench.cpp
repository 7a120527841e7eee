// Full re-orthogonalisation of a Krylov vector against m others on one shared basis (the step of
// the fixed-basis ground-state solver after every product with H): the page-wise kernel, timed at
// the thread count of the run (OMP_NUM_THREADS), which takes the vectors four at a time, against
// one vector per pass in both sweeps, and against BLAS (dgemv twice: g = Q^T u, u -= Q g) on the
// same vectors copied into one contiguous column-major block; and the one sweep of a step that
// makes the vector the step before left unprojected and takes the overlaps of its image
// (RunLaggedKrylovSweep: the m functions read once, where the projection reads them twice).
//   build/bench/reorthogonalization_bench [determinants] [vectors] [repeats]
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/lapack_wrappers.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace {

namespace ek = eigensystem_detail;

// The reference: one vector per pass over a page of u in both sweeps (the kernel before the
// four-vector passes).
void ProjectOutOneByOne(const WaveFunctionType& u, const WaveFunctionType* v, unsigned m, double* g) {
  const long pages = long(u.NBlok);
  for (unsigned i = 0; i < m; ++i) g[i] = 0.0;
#pragma omp parallel
  {
    std::vector<wavefunction_detail::KahanAccumulator> acc(m);
#pragma omp for schedule(static) nowait
    for (long p = 0; p < pages; ++p) {
      const uint32_t count = ek::PageSlots(u, p);
      const double* ur = u.ValueRe[p];
      for (unsigned i = 0; i < m; ++i) {
        const double* x = v[i].ValueRe[p];
        double s0 = 0.0;
#pragma omp simd reduction(+ : s0)
        for (uint32_t s = 0; s < count; ++s) s0 += x[s] * ur[s];
        acc[i].Add(s0);
      }
    }
#pragma omp critical(ReorthogonalizationBench)
    for (unsigned i = 0; i < m; ++i) g[i] += acc[i].s;
  }
#pragma omp parallel for schedule(static)
  for (long p = 0; p < pages; ++p) {
    const uint32_t count = ek::PageSlots(u, p);
    double* ur = u.ValueRe[p];
    for (unsigned i = 0; i < m; ++i) {
      const double* x = v[i].ValueRe[p];
      const double a = g[i];
      for (uint32_t s = 0; s < count; ++s) ur[s] -= a * x[s];
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? uint32_t(std::atol(argv[1])) : 184756;
  const unsigned m = argc > 2 ? unsigned(std::atoi(argv[2])) : 100;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 10;
  WaveFunctionType basis;
  basis.NFermion = 64;
  basis.NBitsKey = 20;
  if (WaveFunctionInit(&basis) != 0) return 1;
  for (uint64_t k = 1; k <= n; ++k) {
    const uint64_t det = k * 0x9E3779B97F4A7C15ull;
    if (RealWaveFunctionAddElement(&basis, reinterpret_cast<const uint8_t*>(&det), 0.0) != 0) return 1;
  }
  std::vector<WaveFunctionType> v(m + 2);
  uint64_t seed = 12345;
  for (WaveFunctionType& w : v) {
    if (WaveFunctionInitCopyBasis(&w, basis) != 0) return 1;
    for (uint32_t e = 1; e <= n; ++e) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      WaveFunctionRe(w, e) =
          double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52) / std::sqrt(double(n));
    }
  }
  std::vector<double> start(size_t(n) + 1);
  for (uint32_t e = 1; e <= n; ++e) start[e] = WaveFunctionRe(v[m], e);
  std::vector<double> gre(m), gim(m), g(m);
  double plain = 0.0, four = 0.0, difference = 0.0;
  for (int r = 0; r < repeats; ++r) {
    // The same u for both kernels.
    for (uint32_t e = 1; e <= n; ++e) WaveFunctionRe(v[m], e) = WaveFunctionRe(v[m + 1], e) = start[e];
    double t = omp_get_wtime();
    ek::ProjectOut<false>(v[m], v.data(), m, gre.data(), gim.data());
    plain += omp_get_wtime() - t;
    t = omp_get_wtime();
    ProjectOutOneByOne(v[m + 1], v.data(), m, g.data());
    four += omp_get_wtime() - t;
    for (uint32_t e = 1; e <= n; ++e)
      difference = std::fmax(difference, std::fabs(WaveFunctionRe(v[m], e) - WaveFunctionRe(v[m + 1], e)));
  }
  // The same vectors as one block Q (n x m, column-major) and u, for the BLAS form.
  std::vector<double> Q(size_t(n) * m), u(n), gb(m);
  for (unsigned i = 0; i < m; ++i)
    for (uint32_t e = 1; e <= n; ++e) Q[size_t(i) * n + (e - 1)] = WaveFunctionRe(v[i], e);
  double blas = 0.0, blasDifference = 0.0;
  for (int r = 0; r < repeats; ++r) {
    for (uint32_t e = 1; e <= n; ++e) u[e - 1] = start[e];
    const double t = omp_get_wtime();
    lapack::Dgemv('T', int(n), int(m), 1.0, Q.data(), int(n), u.data(), 1, 0.0, gb.data(), 1);
    lapack::Dgemv('N', int(n), int(m), -1.0, Q.data(), int(n), gb.data(), 1, 1.0, u.data(), 1);
    blas += omp_get_wtime() - t;
  }
  for (uint32_t e = 1; e <= n; ++e) blasDifference = std::fmax(blasDifference, std::fabs(u[e - 1] - WaveFunctionRe(v[m], e)));
  // The lagged sweep on v[m] (the vector to make) and v[m + 1] (its image), small overlaps.
  std::vector<double> lg(m), lt(m), lover(m + 1);
  for (unsigned i = 0; i < m; ++i) {
    lg[i] = 1e-12 * double(i % 7);
    lt[i] = 1e-12 * double(i % 5);
  }
  double lagged = 0.0;
  for (int r = 0; r < repeats; ++r) {
    const double t = omp_get_wtime();
    ek::RunLaggedKrylovSweep(v[m], v[m + 1], v.data(), m, lg.data(), lt.data(), 1.0, 0.5, 0.25, lover.data());
    lagged += omp_get_wtime() - t;
  }
  std::printf("threads %d determinants %u vectors %u: four vectors per pass %.3e s, one per pass %.3e s (largest "
              "difference %.1e), BLAS on one block %.3e s (difference %.1e), one lagged sweep %.3e s\n",
              omp_get_max_threads(), n, m, plain / repeats, four / repeats, difference, blas / repeats,
              blasDifference, lagged / repeats);
  return 0;
}
