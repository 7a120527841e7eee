// Parallel sweeps over the coefficient pages of a wave function, shared by the sums, products and
// in-place updates: the slots of the last page and the full pages (one page per iteration), each
// loop with a static schedule, in one parallel region. Real products are summed per thread
// with Kahan compensation; the result is the last-page total plus the full-pages total.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "host/parallel_work.h"
#include "manybody/wavefunction/wavefunction.h"

namespace wavefunction_detail {

// Compensated sum; the four steps must stay as written (no -ffast-math anywhere), or the
// compensation cancels.
struct KahanAccumulator {
  double s = 0.0;
  double c = 0.0;
  void Add(double p) {
    const double u = p - c;
    const double t = s + u;
    c = (t - s) - u;
    s = t;
  }
};

// This thread's contiguous share of `count` iterations, as a static schedule cuts them.
inline void StaticShare(long count, long* begin, long* end) {
  const long threads = omp_get_num_threads();
  const long t = omp_get_thread_num();
  const long chunk = count / threads;
  const long rest = count % threads;
  *begin = t * chunk + std::min(t, rest);
  *end = *begin + chunk + (t < rest ? 1 : 0);
}

// Index of the last used slot of the last page; negative when the last page holds nothing.
inline long LastPageSlots(const WaveFunctionType& a) {
  return long(a.N) - long(a.NBlok - 1) * long(kWaveFunctionPageSize);
}

// Each sweep below runs its loops on the calling thread, without entering the runtime, when the
// part is too small for a team; the serial loops are those of a team of one thread, in the same
// order.

// The two parts of a sweep, the slots of the last page and the full pages before it, each with
// its own decision for a team; the parts that get one share a single parallel region (every
// region is a meeting of the team, which on a loaded machine waits for a thread that is not
// running), each split as a region of its own would split it.
struct SweepParts {
  long last, pages;
  bool hasLast, hasFull, lastTeam, fullTeam;
  explicit SweepParts(const WaveFunctionType& a)
      : last(LastPageSlots(a)),
        pages(long(a.NBlok)),
        hasLast(last >= 0 && pages >= 1),
        hasFull(pages >= 2),
        lastTeam(hasLast && korvan::WorthParallel(double(last + 1))),
        fullTeam(hasFull && korvan::WorthParallel(double(pages - 1) * double(kWaveFunctionPageSize))) {}
  bool Team() const { return lastTeam || fullTeam; }
};

// `bind(page)` returns a callable f(slot) -> double, the product of that slot.
template <class Bind>
double CompensatedSweepSum(const WaveFunctionType& a, Bind bind) {
  const SweepParts parts(a);
  const long last = parts.last;
  const long pages = parts.pages;
  double total_last = 0.0;
  double total_full = 0.0;
  if (parts.hasLast && !parts.lastTeam) {
    KahanAccumulator k;
    auto f = bind(uint32_t(pages - 1));
    for (long s = 0; s <= last; ++s) k.Add(f(uint32_t(s)));
    total_last = k.s;
  }
  if (parts.hasFull && !parts.fullTeam) {
    KahanAccumulator k;
    for (long p = 0; p < pages - 1; ++p) {
      auto f = bind(uint32_t(p));
      for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) k.Add(f(s));
    }
    total_full = k.s;
  }
  if (parts.Team()) {
#pragma omp parallel reduction(+ : total_last, total_full)
    {
      if (parts.lastTeam) {
        KahanAccumulator k;
        auto f = bind(uint32_t(pages - 1));
#pragma omp for schedule(static) nowait
        for (long s = 0; s <= last; ++s) k.Add(f(uint32_t(s)));
        total_last += k.s;
      }
      if (parts.fullTeam) {
        KahanAccumulator k;
#pragma omp for schedule(static) nowait
        for (long p = 0; p < pages - 1; ++p) {
          auto f = bind(uint32_t(p));
          for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) k.Add(f(s));
        }
        total_full += k.s;
      }
    }
  }
  return total_last + total_full;
}

// Plain sums of up to three parts: `bind(page)` returns f(slot, x, y, z) adding into x, y, z.
template <class Bind>
void PlainSweepSum(const WaveFunctionType& a, Bind bind, double* out_x, double* out_y, double* out_z) {
  const SweepParts parts(a);
  const long last = parts.last;
  const long pages = parts.pages;
  double lx = 0.0, ly = 0.0, lz = 0.0;
  double fx = 0.0, fy = 0.0, fz = 0.0;
  // Slots [begin, end) of one page, summed into x, y, z.
  const auto slots = [](auto& f, long begin, long end, double& x, double& y, double& z) {
#pragma omp simd reduction(+ : x, y, z)
    for (long s = begin; s < end; ++s) f(uint32_t(s), x, y, z);
  };
  // One page into the running sums of this thread.
  const auto page = [&](long p, double& sx, double& sy, double& sz) {
    auto f = bind(uint32_t(p));
    double x = 0.0, y = 0.0, z = 0.0;
    slots(f, 0, long(kWaveFunctionPageSize), x, y, z);
    sx += x;
    sy += y;
    sz += z;
  };
  if (parts.hasLast && !parts.lastTeam) {
    auto f = bind(uint32_t(pages - 1));
    slots(f, 0, last + 1, lx, ly, lz);
  }
  if (parts.hasFull && !parts.fullTeam) {
    for (long p = 0; p < pages - 1; ++p) page(p, fx, fy, fz);
  }
  if (parts.Team()) {
#pragma omp parallel reduction(+ : lx, ly, lz, fx, fy, fz)
    {
      if (parts.lastTeam) {
        auto f = bind(uint32_t(pages - 1));
        long begin, end;
        StaticShare(last + 1, &begin, &end);
        double x = 0.0, y = 0.0, z = 0.0;
        slots(f, begin, end, x, y, z);
        lx += x;
        ly += y;
        lz += z;
      }
      if (parts.fullTeam) {
#pragma omp for schedule(static) nowait
        for (long p = 0; p < pages - 1; ++p) page(p, fx, fy, fz);
      }
    }
  }
  if (out_x) *out_x = lx + fx;
  if (out_y) *out_y = ly + fy;
  if (out_z) *out_z = lz + fz;
}

// In-place update of every slot: `bind(page)` returns f(slot) that rewrites that slot.
template <class Bind>
void SweepUpdate(const WaveFunctionType& a, Bind bind) {
  const SweepParts parts(a);
  const long last = parts.last;
  const long pages = parts.pages;
  const auto page = [&](long p) {
    auto f = bind(uint32_t(p));
#pragma omp simd
    for (uint32_t s = 0; s < kWaveFunctionPageSize; ++s) f(s);
  };
  if (parts.hasLast && !parts.lastTeam) {
    auto f = bind(uint32_t(pages - 1));
#pragma omp simd
    for (long s = 0; s <= last; ++s) f(uint32_t(s));
  }
  if (parts.hasFull && !parts.fullTeam) {
    for (long p = 0; p < pages - 1; ++p) page(p);
  }
  if (parts.Team()) {
    // The two parts write different pages: neither loop waits for the other.
#pragma omp parallel
    {
      if (parts.lastTeam) {
        auto f = bind(uint32_t(pages - 1));
#pragma omp for simd schedule(static) nowait
        for (long s = 0; s <= last; ++s) f(uint32_t(s));
      }
      if (parts.fullTeam) {
#pragma omp for schedule(static) nowait
        for (long p = 0; p < pages - 1; ++p) page(p);
      }
    }
  }
}

}  // namespace wavefunction_detail
