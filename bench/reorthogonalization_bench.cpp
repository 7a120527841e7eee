// Full re-orthogonalisation of a Krylov vector against m others on one shared basis (the step of
// the fixed-basis ground-state solver after every product with H): the page-wise kernel, timed at
// the thread count of the run (OMP_NUM_THREADS), which takes the vectors four at a time, against
// one vector per pass in both sweeps, and against BLAS (dgemv twice: g = Q^T u, u -= Q g) on the
// same vectors copied into one contiguous column-major block; and the one sweep of a step that
// makes the vector the step before left unprojected and takes the overlaps of its image
// (RunLaggedKrylovSweep: the m functions read once, where the projection reads them twice); and the
// thick restart's combination of the m functions into the lowest m / 2 (CombineInPlace) against
// the form that makes each new chunk alone; then the bandwidth each reaches (the least bytes it
// moves over its time).
//   build/bench/reorthogonalization_bench [determinants] [vectors] [repeats]
#include <omp.h>

#include <algorithm>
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

// The reference of the restart's combination v_i = sum_k z[k + i ld] v_k (i < keep, in place): each
// new chunk made from four old functions per pass (the kernel before the register-held form).
void CombineFourOldPerPass(const WaveFunctionType* v, unsigned K, const double* z, size_t ld, unsigned keep) {
  const long pages = long(v[0].NBlok);
  const long chunks = pages * long(ek::kChunksPerPage);
#pragma omp parallel
  {
    std::vector<double> scratch(size_t(keep) * ek::kChunkSlots);
#pragma omp for schedule(static)
    for (long c = 0; c < chunks; ++c) {
      const long p = c / long(ek::kChunksPerPage);
      const uint32_t begin = uint32_t(c % long(ek::kChunksPerPage)) * ek::kChunkSlots;
      const uint32_t end = std::min(begin + ek::kChunkSlots, ek::PageSlots(v[0], p));
      if (begin >= end) continue;
      const uint32_t count = end - begin;
      for (unsigned i = 0; i < keep; ++i) {
        double* x = scratch.data() + size_t(i) * ek::kChunkSlots;
        for (uint32_t s = 0; s < count; ++s) x[s] = 0.0;
        unsigned k = 0;
        for (; k + 4 <= K; k += 4) {
          const double c0 = z[k + i * ld], c1 = z[k + 1 + i * ld], c2 = z[k + 2 + i * ld], c3 = z[k + 3 + i * ld];
          const double* y0 = v[k].ValueRe[p] + begin;
          const double* y1 = v[k + 1].ValueRe[p] + begin;
          const double* y2 = v[k + 2].ValueRe[p] + begin;
          const double* y3 = v[k + 3].ValueRe[p] + begin;
#pragma omp simd
          for (uint32_t s = 0; s < count; ++s) x[s] = (((x[s] + c0 * y0[s]) + c1 * y1[s]) + c2 * y2[s]) + c3 * y3[s];
        }
        for (; k < K; ++k) {
          const double a = z[k + i * ld];
          const double* y = v[k].ValueRe[p] + begin;
#pragma omp simd
          for (uint32_t s = 0; s < count; ++s) x[s] += a * y[s];
        }
      }
      for (unsigned i = 0; i < keep; ++i)
        std::copy(scratch.data() + size_t(i) * ek::kChunkSlots, scratch.data() + size_t(i) * ek::kChunkSlots + count,
                  v[i].ValueRe[p] + begin);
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
  // The restart's combination of the m functions into the lowest keep (about half, as a thick
  // restart keeps), on copies of them, alternating the two forms; a rotation (z orthogonal up to
  // rounding is not needed: any coefficients) of modest size keeps the values bounded.
  const unsigned keep = std::max(1u, m / 2);
  std::vector<double> z(size_t(m) * keep);
  for (size_t q = 0; q < z.size(); ++q) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    z[q] = double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52) / std::sqrt(double(m));
  }
  std::vector<WaveFunctionType> a(m), b(m);
  for (unsigned i = 0; i < m; ++i) {
    if (WaveFunctionInitCopyBasis(&a[i], basis) != 0 || WaveFunctionInitCopyBasis(&b[i], basis) != 0) return 1;
    for (uint32_t e = 1; e <= n; ++e) WaveFunctionRe(a[i], e) = WaveFunctionRe(b[i], e) = WaveFunctionRe(v[i], e);
  }
  double combine = 0.0, combineOld = 0.0, combineDifference = 0.0;
  for (int r = 0; r < repeats; ++r) {
    for (unsigned i = 0; i < keep; ++i)
      for (uint32_t e = 1; e <= n; ++e) WaveFunctionRe(a[i], e) = WaveFunctionRe(b[i], e) = WaveFunctionRe(v[i], e);
    double t = omp_get_wtime();
    ek::CombineInPlace<false>(a.data(), m, z.data(), m, keep);
    combine += omp_get_wtime() - t;
    t = omp_get_wtime();
    CombineFourOldPerPass(b.data(), m, z.data(), m, keep);
    combineOld += omp_get_wtime() - t;
    for (unsigned i = 0; i < keep; ++i)
      for (uint32_t e = 1; e <= n; ++e)
        combineDifference = std::fmax(combineDifference, std::fabs(WaveFunctionRe(a[i], e) - WaveFunctionRe(b[i], e)));
  }
  std::printf("threads %d determinants %u vectors %u: four vectors per pass %.3e s, one per pass %.3e s (largest "
              "difference %.1e), BLAS on one block %.3e s (difference %.1e), one lagged sweep %.3e s; restart "
              "combination into %u: four new functions in registers %.3e s, each new function alone %.3e s "
              "(difference %.1e)\n",
              omp_get_max_threads(), n, m, plain / repeats, four / repeats, difference, blas / repeats,
              blasDifference, lagged / repeats, keep, combine / repeats, combineOld / repeats, combineDifference);
  // The least each kernel moves, in functions of n values: the projection reads the m functions
  // and u for the overlaps, then the m functions again and u once more, which it writes (2m + 3);
  // the lagged sweep reads the m functions once and reads and writes x and u (m + 4); the
  // combination reads the m functions and writes the kept ones (m + keep). Against the triad
  // (bench/triad_bench, which counts its arrays' reads and writes the same way) these show how
  // much of the machine's bandwidth each kernel reaches.
  const double functionGB = double(n) * sizeof(double) * 1e-9;
  const auto rate = [&](double transfers, double seconds) { return seconds > 0.0 ? transfers * functionGB / seconds : 0.0; };
  std::printf("bandwidth (GB/s) at %.3f GB a function: projection %.1f (one per pass %.1f, BLAS %.1f), lagged sweep %.1f, "
              "restart combination %.1f\n",
              functionGB, rate(2.0 * m + 3.0, plain / repeats), rate(2.0 * m + 3.0, four / repeats),
              rate(2.0 * m + 3.0, blas / repeats), rate(m + 4.0, lagged / repeats), rate(double(m + keep), combine / repeats));
  for (unsigned i = 0; i < m; ++i) {
    WaveFunctionFree(&a[i]);
    WaveFunctionFree(&b[i]);
  }
  return 0;
}
