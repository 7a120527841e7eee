// Parallel sweeps over the coefficient pages of a wave function, shared by the sums, products and
// in-place updates: the used slots are cut into pieces of a quarter page, run on the process's
// pool (on the calling thread for a small function). Real products are summed per piece with
// Kahan compensation and the pieces' sums added in piece order, so that a sum is the same at
// every thread count, with or without the pool.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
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

// The pieces of a sweep: whole quarters of the full pages, then the used slots of the last page
// (slot 0 of page 0 among them, which holds no element and stays zero).
inline constexpr uint32_t kSweepPieceSlots = kWaveFunctionPageSize / 4;
inline constexpr uint32_t kSweepPiecesPerPage = kWaveFunctionPageSize / kSweepPieceSlots;

struct SweepPieces {
  long pages = 0;
  long last = -1;
  long count = 0;
  bool parallel = false;
  // worth: whether the sweep goes to the pool (-1: by its size).
  explicit SweepPieces(const WaveFunctionType& a, int worth = -1) : pages(long(a.NBlok)), last(LastPageSlots(a)) {
    if (pages >= 1)
      count = (pages - 1) * long(kSweepPiecesPerPage) +
              (last >= 0 ? (last + long(kSweepPieceSlots)) / long(kSweepPieceSlots) : 0);
    parallel = count > 1 && (worth >= 0 ? worth != 0
                                        : korvan::WorthParallel(double(std::max(last + 1, 0L)) +
                                                                double(pages - 1) * double(kWaveFunctionPageSize)));
  }
  uint32_t Page(long q) const { return uint32_t(q / long(kSweepPiecesPerPage)); }
  uint32_t Begin(long q) const { return uint32_t(q % long(kSweepPiecesPerPage)) * kSweepPieceSlots; }
  uint32_t End(long q) const {
    const uint32_t slots = long(Page(q)) == pages - 1 ? uint32_t(last + 1) : kWaveFunctionPageSize;
    return std::min(Begin(q) + kSweepPieceSlots, slots);
  }
};

// piece(q, page, begin, end) for every piece q: on the pool when the sweep is worth it, else in
// order on the calling thread.
template <class Piece>
void ForSweepPieces(const SweepPieces& w, Piece&& piece) {
  const auto one = [&](long q) { piece(q, w.Page(q), w.Begin(q), w.End(q)); };
  if (w.parallel) {
    korvan::RunPieces(w.count, one);
  } else {
    for (long q = 0; q < w.count; ++q) one(q);
  }
}

// A compensated sum that overflows turns its compensation into inf - inf = NaN, and the NaN then
// stays: two coefficients of 1e155 gave <psi|psi> = NaN where the plain sum gives inf. A NaN
// total is therefore summed again plainly (in piece order, on this thread); where a product is
// itself NaN the plain sum is NaN too.
template <class Bind>
double PlainSumAfterNaN(const SweepPieces& w, Bind& bind) {
  double plain = 0.0;
  for (long q = 0; q < w.count; ++q) {
    auto f = bind(w.Page(q));
    for (uint32_t s = w.Begin(q); s < w.End(q); ++s) plain += f(s);
  }
  return plain;
}

// `bind(page)` returns a callable f(slot) -> double, the product of that slot.
template <class Bind>
double CompensatedSweepSum(const WaveFunctionType& a, Bind bind, int worth = -1) {
  const SweepPieces w(a, worth);
  const auto sum = [&](uint32_t p, uint32_t begin, uint32_t end) {
    KahanAccumulator k;
    auto f = bind(p);
    for (uint32_t s = begin; s < end; ++s) k.Add(f(s));
    return k.s;
  };
  KahanAccumulator total;
  if (!w.parallel) {
    for (long q = 0; q < w.count; ++q) total.Add(sum(w.Page(q), w.Begin(q), w.End(q)));
  } else {
    std::vector<double> parts(size_t(w.count));
    ForSweepPieces(w, [&](long q, uint32_t p, uint32_t begin, uint32_t end) { parts[size_t(q)] = sum(p, begin, end); });
    for (const double x : parts) total.Add(x);
  }
  if (!std::isnan(total.s)) return total.s;
  return PlainSumAfterNaN(w, bind);
}

// Plain sums of up to three parts: `bind(page)` returns f(slot, x, y, z) adding into x, y, z.
template <class Bind>
void PlainSweepSum(const WaveFunctionType& a, Bind bind, double* out_x, double* out_y, double* out_z, int worth = -1) {
  const SweepPieces w(a, worth);
  struct Three {
    double x = 0.0, y = 0.0, z = 0.0;
  };
  const auto sum = [&](uint32_t p, uint32_t begin, uint32_t end) {
    auto f = bind(p);
    double x = 0.0, y = 0.0, z = 0.0;
#pragma omp simd reduction(+ : x, y, z)
    for (uint32_t s = begin; s < end; ++s) f(s, x, y, z);
    return Three{x, y, z};
  };
  Three total;
  const auto add = [&](const Three& t) {
    total.x += t.x;
    total.y += t.y;
    total.z += t.z;
  };
  if (!w.parallel) {
    for (long q = 0; q < w.count; ++q) add(sum(w.Page(q), w.Begin(q), w.End(q)));
  } else {
    std::vector<Three> parts(size_t(w.count));
    ForSweepPieces(w, [&](long q, uint32_t p, uint32_t begin, uint32_t end) { parts[size_t(q)] = sum(p, begin, end); });
    for (const Three& t : parts) add(t);
  }
  if (out_x) *out_x = total.x;
  if (out_y) *out_y = total.y;
  if (out_z) *out_z = total.z;
}

// In-place update of every slot: `bind(page)` returns f(slot) that rewrites that slot.
template <class Bind>
void SweepUpdate(const WaveFunctionType& a, Bind bind, int worth = -1) {
  const SweepPieces w(a, worth);
  ForSweepPieces(w, [&](long, uint32_t p, uint32_t begin, uint32_t end) {
    auto f = bind(p);
#pragma omp simd
    for (uint32_t s = begin; s < end; ++s) f(s);
  });
}

}  // namespace wavefunction_detail
