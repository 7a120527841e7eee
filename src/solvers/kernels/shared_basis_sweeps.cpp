// The chunk kernels of the eigen-solver's sweeps that are bound by their arithmetic once their
// functions stream from memory in long runs, compiled twice: for processors with 256-bit vector
// units and fused multiply-adds (AVX2 and FMA: measured a fifth faster on B2's 28 kept functions
// of 5.9 M determinants) and for any x86-64 processor; the program picks the form its processor
// runs. The two forms round differently (a fused multiply-add rounds once), by the size of
// rounding.
#include <cstdint>

#include "solvers/kernels/shared_basis_kernels.h"

namespace eigensystem_detail {

namespace {

[[gnu::always_inline]] inline void LaggedChunkBody(const LaggedKrylovChunkData& d, long p, uint32_t begin,
                                                    uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
  const unsigned m = d.m;
  const double* g = d.g;
  const double* t = d.t;
  const WaveFunctionType* v = d.v;
  double* ur = d.u->ValueRe[p];
  double* xr = d.x->ValueRe[p];
  // Both subtractions in one pass over the kept functions' chunks, four at a time.
  unsigned i = 0;
  for (; i + 4 <= m; i += 4) {
    const double* v0 = v[i].ValueRe[p];
    const double* v1 = v[i + 1].ValueRe[p];
    const double* v2 = v[i + 2].ValueRe[p];
    const double* v3 = v[i + 3].ValueRe[p];
    const double g0 = g[i], g1 = g[i + 1], g2 = g[i + 2], g3 = g[i + 3];
    const double t0 = t[i], t1 = t[i + 1], t2 = t[i + 2], t3 = t[i + 3];
#pragma omp simd
    for (uint32_t s = begin; s < end; ++s) {
      xr[s] -= g0 * v0[s] + g1 * v1[s] + g2 * v2[s] + g3 * v3[s];
      ur[s] -= t0 * v0[s] + t1 * v1[s] + t2 * v2[s] + t3 * v3[s];
    }
  }
  for (; i < m; ++i) {
    const double* vi = v[i].ValueRe[p];
    const double gi = g[i], ti = t[i];
#pragma omp simd
    for (uint32_t s = begin; s < end; ++s) {
      xr[s] -= gi * vi[s];
      ur[s] -= ti * vi[s];
    }
  }
  ScaleSlots<false>(*d.x, p, begin, end, d.scale);
  const double scale = d.scale, c = d.c, b = d.b;
  const double* lr = v[m - 1].ValueRe[p];
  double xu = 0.0;
#pragma omp simd reduction(+ : xu)
  for (uint32_t s = begin; s < end; ++s) {
    ur[s] = ur[s] * scale - (c * xr[s] + b * lr[s]);
    xu += xr[s] * ur[s];
  }
  AddSlotOverlaps<false>(*d.u, FunctionList{v, nullptr}, m, p, begin, end, acc, nullptr);
  acc[m].Add(xu);
  acc[m + 1].Add(SlotNormSquared<false>(*d.u, p, begin, end));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVAN_WIDE_VECTORS 1
__attribute__((target("avx2,fma"))) void LaggedChunkWide(const LaggedKrylovChunkData& d, long p, uint32_t begin,
                                                         uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
  LaggedChunkBody(d, p, begin, end, acc);
}
// Read once, at the program's start (the processor's feature table made first).
const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

}  // namespace

void LaggedKrylovChunk(const LaggedKrylovChunkData& d, long p, uint32_t begin, uint32_t end,
                       wavefunction_detail::KahanAccumulator* acc) {
#ifdef KORVAN_WIDE_VECTORS
  if (kWideVectors) return LaggedChunkWide(d, p, begin, end, acc);
#endif
  LaggedChunkBody(d, p, begin, end, acc);
}

#undef KORVAN_WIDE_VECTORS

}  // namespace eigensystem_detail
