// Page-wise kernels over wave functions that share one determinant basis (norms, overlaps,
// scaled additions) for the eigen-solvers: the whole pages in one parallel loop (a thread takes
// whole pages), the slots of the last page in another; small functions stay on the calling thread,
// where a parallel region would cost more than the loop.
#pragma once

#include <omp.h>

#include <cstdint>

#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace eigensystem_detail {

// Below this many determinants a kernel runs serially.
inline constexpr uint32_t kParallelThreshold = 8192;

// Compensated sum of f(slot) over every used slot; `bind(page)` returns f for that page.
template <class Bind>
double CompensatedSum(const WaveFunctionType& a, Bind bind) {
  const long last = long(a.N) - long(a.NBlok - 1) * long(kWaveFunctionPageSize);
  const long pages = long(a.NBlok);
  const bool parallel = a.N >= kParallelThreshold;
  double totalLast = 0.0, totalFull = 0.0;
  if (last >= 0 && pages >= 1) {
#pragma omp parallel if (parallel) reduction(+ : totalLast)
    {
      wavefunction_detail::KahanAccumulator k;
      auto f = bind(uint32_t(pages - 1));
#pragma omp for schedule(static) nowait
      for (long s = 0; s <= last; ++s) k.Add(f(uint32_t(s)));
      totalLast += k.s;
    }
  }
  if (pages >= 2) {
#pragma omp parallel if (parallel) reduction(+ : totalFull)
    {
      wavefunction_detail::KahanAccumulator k;
#pragma omp for schedule(static) nowait
      for (long p = 0; p < pages - 1; ++p) {
        auto f = bind(uint32_t(p));
        for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) k.Add(f(s));
      }
      totalFull += k.s;
    }
  }
  return totalLast + totalFull;
}

// Plain sums of two parts: `bind(page)` returns f(slot, x, y).
template <class Bind>
void PlainSum2(const WaveFunctionType& a, Bind bind, double* outX, double* outY) {
  const long last = long(a.N) - long(a.NBlok - 1) * long(kWaveFunctionPageSize);
  const long pages = long(a.NBlok);
  const bool parallel = a.N >= kParallelThreshold;
  double lx = 0.0, ly = 0.0, fx = 0.0, fy = 0.0;
  if (last >= 0 && pages >= 1) {
#pragma omp parallel if (parallel) reduction(+ : lx, ly)
    {
      auto f = bind(uint32_t(pages - 1));
      double x = 0.0, y = 0.0;
#pragma omp for schedule(static) nowait
      for (long s = 0; s <= last; ++s) f(uint32_t(s), x, y);
      lx += x;
      ly += y;
    }
  }
  if (pages >= 2) {
#pragma omp parallel if (parallel) reduction(+ : fx, fy)
    {
      double x = 0.0, y = 0.0;
#pragma omp for schedule(static) nowait
      for (long p = 0; p < pages - 1; ++p) {
        auto f = bind(uint32_t(p));
        for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) f(s, x, y);
      }
      fx += x;
      fy += y;
    }
  }
  *outX = lx + fx;
  *outY = ly + fy;
}

// In-place update of every used slot: `bind(page)` returns f(slot).
template <class Bind>
void Update(const WaveFunctionType& a, Bind bind) {
  const long last = long(a.N) - long(a.NBlok - 1) * long(kWaveFunctionPageSize);
  const long pages = long(a.NBlok);
  const bool parallel = a.N >= kParallelThreshold;
  if (last >= 0 && pages >= 1) {
#pragma omp parallel if (parallel)
    {
      auto f = bind(uint32_t(pages - 1));
#pragma omp for simd schedule(static)
      for (long s = 0; s <= last; ++s) f(uint32_t(s));
    }
  }
  if (pages >= 2) {
#pragma omp parallel for if (parallel) schedule(static)
    for (long p = 0; p < pages - 1; ++p) {
      auto f = bind(uint32_t(p));
#pragma omp simd
      for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) f(s);
    }
  }
}

}  // namespace eigensystem_detail
