// Page-wise kernels over wave functions that share one determinant basis (norms, overlaps,
// scaled additions) for the eigen-solvers: pieces of the pages on the process's pool, or several
// steps fused in one sweep over chunks of the pages; small functions stay on the calling thread,
// where the pool would cost more than the loop.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace eigensystem_detail {

// Below this many determinants a kernel runs serially.
inline constexpr uint32_t kParallelThreshold = 8192;

// The page sweeps of the solvers: those of the wave functions, on the pool from
// kParallelThreshold determinants.

// Compensated sum of f(slot) over every used slot; `bind(page)` returns f for that page.
template <class Bind>
double CompensatedSum(const WaveFunctionType& a, Bind bind) {
  return wavefunction_detail::CompensatedSweepSum(a, bind, a.N >= kParallelThreshold ? 1 : 0);
}

// Plain sums of two parts: `bind(page)` returns f(slot, x, y).
template <class Bind>
void PlainSum2(const WaveFunctionType& a, Bind bind, double* outX, double* outY) {
  wavefunction_detail::PlainSweepSum(
      a,
      [&bind](uint32_t p) {
        return [f = bind(p)](uint32_t s, double& x, double& y, double&) { f(s, x, y); };
      },
      outX, outY, nullptr, a.N >= kParallelThreshold ? 1 : 0);
}

// In-place update of every used slot: `bind(page)` returns f(slot).
template <class Bind>
void Update(const WaveFunctionType& a, Bind bind) {
  wavefunction_detail::SweepUpdate(a, bind, a.N >= kParallelThreshold ? 1 : 0);
}

}  // namespace eigensystem_detail

namespace eigensystem_detail {

// Slots of page p that hold entries (the last page is partial).
inline uint32_t PageSlots(const WaveFunctionType& a, long p) {
  const long last = long(a.N) - long(a.NBlok - 1) * long(kWaveFunctionPageSize);
  return p == long(a.NBlok) - 1 ? uint32_t(last + 1) : kWaveFunctionPageSize;
}

// Adds <v_i|u> over the slots [begin, end) of page p, i < m, to re[i] (and conj(v_i) u to re[i],
// im[i] for complex functions, Complex = true): plain vectorised sums over the slots, compensated
// from call to call. The overlaps only remove rounding-sized components or are the chain's
// coefficients, and the slot loop is then bound by memory. The v_i may hold their values in single
// precision (any list whose v[i].ValueRe[p] gives page p's values), which the sums take as doubles.
template <bool Complex, class Functions, class Function = WaveFunctionType>
[[gnu::always_inline]] inline void AddSlotOverlaps(const Function& u, const Functions& v, unsigned m, long p, uint32_t begin,
                     uint32_t end, wavefunction_detail::KahanAccumulator* re,
                     wavefunction_detail::KahanAccumulator* im) {
  const uint32_t count = end - begin;
  const double* ur = u.ValueRe[p] + begin;
  const double* ui = Complex ? u.ValueIm[p] + begin : nullptr;
  unsigned first = 0;
  if constexpr (Complex) {
    // Four vectors per pass, as for real functions.
    for (; first + 4 <= m; first += 4) {
      const auto* r0 = v[first].ValueRe[p] + begin;
      const auto* i0 = v[first].ValueIm[p] + begin;
      const auto* r1 = v[first + 1].ValueRe[p] + begin;
      const auto* i1 = v[first + 1].ValueIm[p] + begin;
      const auto* r2 = v[first + 2].ValueRe[p] + begin;
      const auto* i2 = v[first + 2].ValueIm[p] + begin;
      const auto* r3 = v[first + 3].ValueRe[p] + begin;
      const auto* i3 = v[first + 3].ValueIm[p] + begin;
      double a0 = 0.0, b0 = 0.0, a1 = 0.0, b1 = 0.0, a2 = 0.0, b2 = 0.0, a3 = 0.0, b3 = 0.0;
#pragma omp simd reduction(+ : a0, b0, a1, b1, a2, b2, a3, b3)
      for (uint32_t s = 0; s < count; ++s) {
        const double x = ur[s], y = ui[s];
        a0 += r0[s] * x + i0[s] * y;
        b0 += r0[s] * y - i0[s] * x;
        a1 += r1[s] * x + i1[s] * y;
        b1 += r1[s] * y - i1[s] * x;
        a2 += r2[s] * x + i2[s] * y;
        b2 += r2[s] * y - i2[s] * x;
        a3 += r3[s] * x + i3[s] * y;
        b3 += r3[s] * y - i3[s] * x;
      }
      re[first].Add(a0);
      im[first].Add(b0);
      re[first + 1].Add(a1);
      im[first + 1].Add(b1);
      re[first + 2].Add(a2);
      im[first + 2].Add(b2);
      re[first + 3].Add(a3);
      im[first + 3].Add(b3);
    }
  } else {
    // Four vectors per pass over the slots of u: a quarter of the loads of u and four independent
    // sums (measured 2-3 times faster than one vector per pass).
    for (; first + 4 <= m; first += 4) {
      const auto* x0 = v[first].ValueRe[p] + begin;
      const auto* x1 = v[first + 1].ValueRe[p] + begin;
      const auto* x2 = v[first + 2].ValueRe[p] + begin;
      const auto* x3 = v[first + 3].ValueRe[p] + begin;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
      for (uint32_t s = 0; s < count; ++s) {
        s0 += x0[s] * ur[s];
        s1 += x1[s] * ur[s];
        s2 += x2[s] * ur[s];
        s3 += x3[s] * ur[s];
      }
      re[first].Add(s0);
      re[first + 1].Add(s1);
      re[first + 2].Add(s2);
      re[first + 3].Add(s3);
    }
  }
  for (unsigned i = first; i < m; ++i) {
    const auto* xr = v[i].ValueRe[p] + begin;
    if constexpr (Complex) {
      const auto* xi = v[i].ValueIm[p] + begin;
      double sr = 0.0, si = 0.0;
#pragma omp simd reduction(+ : sr, si)
      for (uint32_t s = 0; s < count; ++s) {
        sr += xr[s] * ur[s] + xi[s] * ui[s];
        si += xr[s] * ui[s] - xi[s] * ur[s];
      }
      re[i].Add(sr);
      im[i].Add(si);
    } else {
      double sr = 0.0;
#pragma omp simd reduction(+ : sr)
      for (uint32_t s = 0; s < count; ++s) sr += xr[s] * ur[s];
      re[i].Add(sr);
    }
  }
}

// u = from - sum_i (gre[i] + i gim[i]) v_i over the slots [begin, end) of page p, i < m (gim
// unused for real functions); from may be u itself (an update in place) or another function (then
// u is written without being read, and m = 0 copies from). The v_i as for AddSlotOverlaps.
template <bool Complex, class Functions, class Out = WaveFunctionType, class In = Out>
void SubtractSlotsInto(const Out& u, const In& from, const Functions& v, unsigned m, long p, uint32_t begin,
                       uint32_t end, const double* gre, const double* gim) {
  const uint32_t count = end - begin;
  double* ur = u.ValueRe[p] + begin;
  double* ui = Complex ? u.ValueIm[p] + begin : nullptr;
  // What the next pass subtracts from: `from` for the first, u itself after it.
  const double* fr = from.ValueRe[p] + begin;
  const double* fi = Complex ? from.ValueIm[p] + begin : nullptr;
  unsigned first = 0;
  if constexpr (Complex) {
    for (; first + 4 <= m; first += 4) {
      const auto* r0 = v[first].ValueRe[p] + begin;
      const auto* i0 = v[first].ValueIm[p] + begin;
      const auto* r1 = v[first + 1].ValueRe[p] + begin;
      const auto* i1 = v[first + 1].ValueIm[p] + begin;
      const auto* r2 = v[first + 2].ValueRe[p] + begin;
      const auto* i2 = v[first + 2].ValueIm[p] + begin;
      const auto* r3 = v[first + 3].ValueRe[p] + begin;
      const auto* i3 = v[first + 3].ValueIm[p] + begin;
      const double a0 = gre[first], b0 = gim[first], a1 = gre[first + 1], b1 = gim[first + 1];
      const double a2 = gre[first + 2], b2 = gim[first + 2], a3 = gre[first + 3], b3 = gim[first + 3];
#pragma omp simd
      for (uint32_t s = 0; s < count; ++s) {
        ur[s] = fr[s] - ((a0 * r0[s] - b0 * i0[s]) + (a1 * r1[s] - b1 * i1[s]) + (a2 * r2[s] - b2 * i2[s]) +
                         (a3 * r3[s] - b3 * i3[s]));
        ui[s] = fi[s] - ((a0 * i0[s] + b0 * r0[s]) + (a1 * i1[s] + b1 * r1[s]) + (a2 * i2[s] + b2 * r2[s]) +
                         (a3 * i3[s] + b3 * r3[s]));
      }
      fr = ur;
      fi = ui;
    }
  } else {
    for (; first + 4 <= m; first += 4) {
      const auto* x0 = v[first].ValueRe[p] + begin;
      const auto* x1 = v[first + 1].ValueRe[p] + begin;
      const auto* x2 = v[first + 2].ValueRe[p] + begin;
      const auto* x3 = v[first + 3].ValueRe[p] + begin;
      const double a0 = gre[first], a1 = gre[first + 1], a2 = gre[first + 2], a3 = gre[first + 3];
#pragma omp simd
      for (uint32_t s = 0; s < count; ++s) ur[s] = fr[s] - (a0 * x0[s] + a1 * x1[s] + a2 * x2[s] + a3 * x3[s]);
      fr = ur;
    }
  }
  for (unsigned i = first; i < m; ++i) {
    const double a = gre[i];
    const auto* xr = v[i].ValueRe[p] + begin;
    if constexpr (Complex) {
      const double b = gim[i];
      const auto* xi = v[i].ValueIm[p] + begin;
      for (uint32_t s = 0; s < count; ++s) {
        ur[s] = fr[s] - (a * xr[s] - b * xi[s]);
        ui[s] = fi[s] - (a * xi[s] + b * xr[s]);
      }
      fi = ui;
    } else {
      for (uint32_t s = 0; s < count; ++s) ur[s] = fr[s] - a * xr[s];
    }
    fr = ur;
  }
  if (fr != ur) {
    for (uint32_t s = 0; s < count; ++s) ur[s] = fr[s];
    if constexpr (Complex) {
      for (uint32_t s = 0; s < count; ++s) ui[s] = fi[s];
    }
  }
}

// u -= sum_i (gre[i] + i gim[i]) v_i over the slots [begin, end) of page p, i < m, in place.
template <bool Complex, class Functions>
void SubtractSlots(const WaveFunctionType& u, const Functions& v, unsigned m, long p, uint32_t begin,
                   uint32_t end, const double* gre, const double* gim) {
  SubtractSlotsInto<Complex>(u, u, v, m, p, begin, end, gre, gim);
}

// Slots of one chunk of the orthogonalisation sweeps: a chunk of x and of every kept function
// stays in cache from the subtraction to the overlaps of the same sweep.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kChunksPerPage = kWaveFunctionPageSize / kChunkSlots;
static_assert(kWaveFunctionPageSize % kChunkSlots == 0);

// The pieces of a sweep over x's used slots: chunks of kChunkSlots, whole chunks grouped into
// pieces by the work per chunk alone (`work` in elements over all of x), on the process's pool
// unless the work is small (`parallel`).
struct ChunkedPieces {
  long pages = 0;
  long last = -1;  // index of the last used slot of the last page
  long chunks = 0;
  long group = 1;  // chunks per piece
  long pieces = 0;
  bool parallel = false;
  ChunkedPieces() = default;
  ChunkedPieces(const WaveFunctionType& x, double work) {
    pages = long(x.NBlok);
    last = long(x.N) - long(x.NBlok - 1) * long(kWaveFunctionPageSize);
    if (pages == 0 || last < 0) return;
    chunks = (pages - 1) * long(kChunksPerPage) + (last + long(kChunkSlots)) / long(kChunkSlots);
    parallel = x.N >= kParallelThreshold && korvan::WorthParallel(work) && chunks > 1;
    // A piece of some microseconds: long against the cost of taking it, short against a loop.
    constexpr double kPieceWork = 16384.0;
    const double chunkWork = std::max(1.0, work / double(x.N) * double(kChunkSlots));
    // And, on a function of many chunks, a run of several: each function a sweep reads is a stream
    // of its own, which the hardware's prefetchers take some kilobytes to follow; a piece of one
    // chunk (8 kB a function) ends each stream about when they have found it (measured a fifth
    // faster on 28 functions of 5.9 M determinants with runs of four chunks). The grouping does not
    // depend on the threads, so neither do the sums.
    constexpr long kStreamChunks = 4;
    group = std::clamp(std::max(long(kPieceWork / chunkWork), std::min(kStreamChunks, chunks / 64)), 1L, chunks);
    pieces = (chunks + group - 1) / group;
  }
  // chunk(p, begin, end) for the chunks of piece q, in order.
  template <class Chunk>
  void ForChunks(long q, Chunk&& chunk) const {
    for (long c = q * group, end = std::min(chunks, (q + 1) * group); c < end; ++c) {
      const long p = c / long(kChunksPerPage);
      const uint32_t begin = uint32_t(c % long(kChunksPerPage)) * kChunkSlots;
      const uint32_t slots = p == pages - 1 ? uint32_t(last + 1) : kWaveFunctionPageSize;
      chunk(p, begin, std::min(begin + kChunkSlots, slots));
    }
  }
};

// Runs chunk(p, begin, end, acc) over the chunks of x's pieces (ChunkedPieces), acc that piece's
// `sums` accumulators. totals[k] is the sum of accumulator k over the pieces in their order: the
// result is the same at every thread count, with or without the pool.
template <class Chunk>
void ChunkedSweep(const WaveFunctionType& x, double work, unsigned sums, double* totals, Chunk chunk) {
  using wavefunction_detail::KahanAccumulator;
  for (unsigned k = 0; k < sums; ++k) totals[k] = 0.0;
  const ChunkedPieces w(x, work);
  if (w.pieces == 0) return;
  // Each piece's accumulators on cache lines of their own.
  const size_t stride = (size_t(sums) + 3) / 4 * 4;
  std::vector<KahanAccumulator> acc(size_t(w.pieces) * stride);
  const auto piece = [&](long q) {
    KahanAccumulator* mine = acc.data() + size_t(q) * stride;
    w.ForChunks(q, [&](long p, uint32_t begin, uint32_t end) { chunk(p, begin, end, mine); });
  };
  if (w.parallel) {
    korvan::RunPieces(w.pieces, piece);
  } else {
    for (long q = 0; q < w.pieces; ++q) piece(q);
  }
  for (unsigned k = 0; k < sums; ++k) {
    KahanAccumulator total;
    for (long q = 0; q < w.pieces; ++q) total.Add(acc[size_t(q) * stride + k].s);
    totals[k] = total.s;
  }
}

template <bool Complex, class Function = WaveFunctionType>
[[gnu::always_inline]] inline double SlotNormSquared(const Function& x, long p, uint32_t begin, uint32_t end) {
  const double* xr = x.ValueRe[p];
  const double* xi = Complex ? x.ValueIm[p] : nullptr;
  double sum = 0.0;
#pragma omp simd reduction(+ : sum)
  for (uint32_t s = begin; s < end; ++s) {
    if constexpr (Complex) sum += xr[s] * xr[s] + xi[s] * xi[s];
    else sum += xr[s] * xr[s];
  }
  return sum;
}

template <bool Complex>
[[gnu::always_inline]] inline void ScaleSlots(const WaveFunctionType& x, long p, uint32_t begin, uint32_t end, double scale) {
  double* xr = x.ValueRe[p];
#pragma omp simd
  for (uint32_t s = begin; s < end; ++s) xr[s] *= scale;
  if constexpr (Complex) {
    double* xi = x.ValueIm[p];
#pragma omp simd
    for (uint32_t s = begin; s < end; ++s) xi[s] *= scale;
  }
}

// Functions v[index[i]] (v[i] without an index list) for the sweeps below: the band of a Lanczos
// step and its deflated vectors are no contiguous part of the Krylov array.
struct FunctionList {
  const WaveFunctionType* v = nullptr;
  const unsigned* index = nullptr;
  const WaveFunctionType& operator[](unsigned i) const { return v[index != nullptr ? index[i] : i]; }
};

// What one sweep over u does, chunk by chunk, in this order: x and u times `scale` (when x is
// given; x may be among the functions below), u -= sum_k (cre[k] + i cim[k]) w_k for k < ms, the
// overlaps <v_i|u> of the updated u for i < mo, and its squared norm (when `norm`). A chunk of u
// and of the functions it meets stays in cache from one part to the next, and the whole is one
// loop on the pool (on the calling thread for a small function).
struct KrylovSweep {
  const WaveFunctionType* x = nullptr;
  double scale = 1.0;
  FunctionList w;
  unsigned ms = 0;
  const double* cre = nullptr;
  const double* cim = nullptr;
  FunctionList v;
  unsigned mo = 0;
  bool norm = false;
  // The overlaps <xv_i|x> of the scaled x for i < mx (x given), taken while its chunk is in cache.
  FunctionList xv;
  unsigned mx = 0;
};

// Runs the sweep; re[i], im[i] (complex functions: conj(v_i) u) the overlaps, each compensated
// over the chunks and summed over the threads in their order; returns the squared norm (0 without
// `norm`). xre[i], xim[i]: the overlaps of the scaled x (mx of them).
template <bool Complex>
double RunKrylovSweep(const WaveFunctionType& u, const KrylovSweep& k, double* re, double* im, double* xre = nullptr,
                      double* xim = nullptr) {
  const unsigned parts = Complex ? 2 : 1;
  const unsigned mx = k.x != nullptr ? k.mx : 0;
  const unsigned xFirst = parts * k.mo + (k.norm ? 1 : 0);
  const unsigned sums = xFirst + parts * mx;
  std::vector<double> totals(sums);
  const double touched = double(k.ms + k.mo + mx + 1 + (k.x != nullptr ? 1 : 0));
  ChunkedSweep(u, double(u.N) * touched, sums, totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 if (k.x != nullptr) {
                   ScaleSlots<Complex>(*k.x, p, begin, end, k.scale);
                   if (k.x != &u) ScaleSlots<Complex>(u, p, begin, end, k.scale);
                   if (mx > 0) AddSlotOverlaps<Complex>(*k.x, k.xv, mx, p, begin, end, acc + xFirst, acc + xFirst + mx);
                 }
                 if (k.ms > 0) SubtractSlots<Complex>(u, k.w, k.ms, p, begin, end, k.cre, k.cim);
                 if (k.mo > 0) AddSlotOverlaps<Complex>(u, k.v, k.mo, p, begin, end, acc, acc + k.mo);
                 if (k.norm) acc[parts * k.mo].Add(SlotNormSquared<Complex>(u, p, begin, end));
               });
  for (unsigned i = 0; i < k.mo; ++i) {
    re[i] = totals[i];
    im[i] = Complex ? totals[k.mo + i] : 0.0;
  }
  for (unsigned i = 0; i < mx; ++i) {
    xre[i] = totals[xFirst + i];
    if (xim != nullptr) xim[i] = Complex ? totals[xFirst + mx + i] : 0.0;
  }
  return k.norm ? totals[parts * k.mo] : 0.0;
}

// One sweep of a real Krylov step whose re-orthogonalisation was left to it (the last step's
// projection out of the kept functions v_0 .. v_(m-1) with the overlaps g, in place):
//   x = (x - sum_i g_i v_i) * scale                      the step's Krylov vector, made;
//   u = (u - sum_i t_i v_i) * scale - c x - b v_(m-1)    its image (u = H x before), less the band;
// then over[i] = <v_i|u> for i < m, over[m] = <x|u>, and returns |u|^2. t = T g, T the chain's
// matrix on the kept functions: H (sum_i g_i v_i) = sum_i t_i v_i + g_(m-1) / scale x, so that u
// is the image of the made x without a product with it, and a step reads the kept functions once
// where a projection of its own would read them again. m >= 1.
// The arguments of one chunk of RunLaggedKrylovSweep.
struct LaggedKrylovChunkData {
  const WaveFunctionType* x = nullptr;
  const WaveFunctionType* u = nullptr;
  const WaveFunctionType* v = nullptr;
  unsigned m = 0;
  const double* g = nullptr;
  const double* t = nullptr;
  double scale = 1.0, c = 0.0, b = 0.0;
};
// One chunk of that sweep: acc[0 .. m-1] the overlaps, acc[m] <x|u>, acc[m + 1] |u|^2 of the chunk
// added. Compiled for the vector units the processor has (its loops are bound by the arithmetic
// once the kept functions stream from memory in long runs).
void LaggedKrylovChunk(const LaggedKrylovChunkData& d, long p, uint32_t begin, uint32_t end,
                       wavefunction_detail::KahanAccumulator* acc);

// The same chunk out of place, for loops whose pieces may run twice: x = xin and u = in less
// their parts as above, the results written to xout and out (the functions through their page
// tables; xin, in not written). The chunk is made in the thread's scratch pages (of
// kWaveFunctionPageSize values, indexed as a page) and copied out once, so that a second run of the
// piece at the same time only ever finds xout and out holding their final values. The same
// numbers as LaggedKrylovChunk.
struct LaggedKrylovTableChunkData {
  const WaveFunctionPageTable<double>* xin = nullptr;
  const WaveFunctionPageTable<double>* xout = nullptr;
  const WaveFunctionPageTable<double>* in = nullptr;
  const WaveFunctionPageTable<double>* out = nullptr;
  const WaveFunctionPageTable<double>* const* v = nullptr;
  unsigned m = 0;
  const double* g = nullptr;
  const double* t = nullptr;
  double scale = 1.0, c = 0.0, b = 0.0;
};
void LaggedKrylovTableChunk(const LaggedKrylovTableChunkData& d, long p, uint32_t begin, uint32_t end,
                            double* scratchX, double* scratchU, wavefunction_detail::KahanAccumulator* acc);

inline double RunLaggedKrylovSweep(const WaveFunctionType& x, const WaveFunctionType& u, const WaveFunctionType* v,
                                   unsigned m, const double* g, const double* t, double scale, double c, double b,
                                   double* over) {
  std::vector<double> totals(size_t(m) + 2);
  const LaggedKrylovChunkData d{&x, &u, v, m, g, t, scale, c, b};
  ChunkedSweep(u, double(u.N) * double(2 * m + 4), m + 2, totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 LaggedKrylovChunk(d, p, begin, end, acc);
               });
  for (unsigned i = 0; i <= m; ++i) over[i] = totals[i];
  return totals[size_t(m) + 1];
}

// w_k -= (cre[k] + i cim[k]) x for k < m in one sweep (x not among the w_k), and the squared norm
// of w_0 after it: the other vectors of a Lanczos block made orthogonal to the one just normalised.
template <bool Complex>
double SubtractFromEachThenNorm(const WaveFunctionType& x, const FunctionList& w, unsigned m, const double* cre,
                                const double* cim) {
  if (m == 0) return 0.0;
  double total = 0.0;
  const WaveFunctionType* source = &x;
  ChunkedSweep(x, double(x.N) * double(2 * m + 1), 1, &total,
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 for (unsigned k = 0; k < m; ++k)
                   SubtractSlots<Complex>(w[k], source, 1, p, begin, end, cre + k, Complex ? cim + k : nullptr);
                 acc->Add(SlotNormSquared<Complex>(w[0], p, begin, end));
               });
  return total;
}

// u -= sum_i <v_i|u> v_i for i < m, all overlaps taken from the same u (one sweep for the overlaps,
// one for the update): the full re-orthogonalisation of a Lanczos vector against the Krylov
// basis, which after the band step only removes rounding-sized components. Complex functions
// (Complex = true) use conj(v_i) u. With `norm` the squared norm of u after it (else 0).
template <bool Complex>
double ProjectOut(const WaveFunctionType& u, const WaveFunctionType* v, unsigned m, double* gre, double* gim,
                  bool norm = false) {
  for (unsigned i = 0; i < m; ++i) gre[i] = gim[i] = 0.0;
  if (m == 0) return 0.0;
  KrylovSweep overlaps;
  overlaps.v = FunctionList{v, nullptr};
  overlaps.mo = m;
  RunKrylovSweep<Complex>(u, overlaps, gre, gim);
  KrylovSweep update;
  update.w = FunctionList{v, nullptr};
  update.ms = m;
  update.cre = gre;
  update.cim = gim;
  update.norm = norm;
  return RunKrylovSweep<Complex>(u, update, nullptr, nullptr);
}

// The scratch of a piece of a pass in place. Such a pass must not stop half way, with some chunks
// combined and others not: on the pool, a piece whose thread cannot grow its own scratch (out of
// memory) takes the spare one, which the caller made before anything was written, one such piece
// at a time. On one thread the first piece grows it before it writes anything: the error goes up.
template <class T>
class InPlaceScratch {
 public:
  InPlaceScratch(size_t size, bool parallel) : size_(size), spare_(parallel ? size : 0) {}
  // use(scratch) with `own` (the thread's, grown to the size) or the spare.
  template <class Use>
  void With(std::vector<T>& own, Use&& use) {
    if (own.size() < size_) {
      try {
        own.resize(size_);
      } catch (const std::bad_alloc&) {
        if (spare_.size() < size_) throw;
        const std::lock_guard<std::mutex> hold(lock_);
        return use(spare_.data());
      }
    }
    use(own.data());
  }

 private:
  size_t size_;
  std::vector<T> spare_;
  std::mutex lock_;
};

// x = sum_k c[k] v_k for k < m (x not among the v_k), in one sweep: each page of x is made while
// it stays in cache, four functions per pass over it, instead of m scaled additions over the whole
// of x. Complex: c holds Complex16 values and x, v_k complex functions.
template <bool Complex, class Scalar>
void Combine(const WaveFunctionType& x, const WaveFunctionType* v, unsigned m, const Scalar* c) {
  const long pages = long(x.NBlok);
  const long last = long(x.N) - long(x.NBlok - 1) * long(kWaveFunctionPageSize);
  if (pages == 0 || last < 0) return;
  const bool parallel = x.N >= kParallelThreshold;
  auto combine = [&](long p) {
    const uint32_t count = PageSlots(x, p);
    double* xr = x.ValueRe[p];
    double* xi = Complex ? x.ValueIm[p] : nullptr;
    for (uint32_t s = 0; s < count; ++s) xr[s] = 0.0;
    if constexpr (Complex)
      for (uint32_t s = 0; s < count; ++s) xi[s] = 0.0;
    unsigned first = 0;
    if constexpr (!Complex) {
      for (; first + 4 <= m; first += 4) {
        const double* x0 = v[first].ValueRe[p];
        const double* x1 = v[first + 1].ValueRe[p];
        const double* x2 = v[first + 2].ValueRe[p];
        const double* x3 = v[first + 3].ValueRe[p];
        const double a0 = c[first], a1 = c[first + 1], a2 = c[first + 2], a3 = c[first + 3];
#pragma omp simd
        for (uint32_t s = 0; s < count; ++s) xr[s] += a0 * x0[s] + a1 * x1[s] + a2 * x2[s] + a3 * x3[s];
      }
      for (unsigned k = first; k < m; ++k) {
        const double a = c[k];
        const double* y = v[k].ValueRe[p];
#pragma omp simd
        for (uint32_t s = 0; s < count; ++s) xr[s] += a * y[s];
      }
    } else {
      for (; first + 2 <= m; first += 2) {
        const double* r0 = v[first].ValueRe[p];
        const double* i0 = v[first].ValueIm[p];
        const double* r1 = v[first + 1].ValueRe[p];
        const double* i1 = v[first + 1].ValueIm[p];
        const double a0 = c[first].re, b0 = c[first].im, a1 = c[first + 1].re, b1 = c[first + 1].im;
#pragma omp simd
        for (uint32_t s = 0; s < count; ++s) {
          xr[s] += (a0 * r0[s] - b0 * i0[s]) + (a1 * r1[s] - b1 * i1[s]);
          xi[s] += (a0 * i0[s] + b0 * r0[s]) + (a1 * i1[s] + b1 * r1[s]);
        }
      }
      for (unsigned k = first; k < m; ++k) {
        const double* r0 = v[k].ValueRe[p];
        const double* i0 = v[k].ValueIm[p];
        const double a0 = c[k].re, b0 = c[k].im;
#pragma omp simd
        for (uint32_t s = 0; s < count; ++s) {
          xr[s] += a0 * r0[s] - b0 * i0[s];
          xi[s] += a0 * i0[s] + b0 * r0[s];
        }
      }
    }
    // Slots past N stay zero, as after the term-wise additions.
    for (uint32_t s = count; s < kWaveFunctionPageSize && p == pages - 1; ++s) {
      xr[s] = 0.0;
      if constexpr (Complex) xi[s] = 0.0;
    }
  };
  // A page a piece, on the pool (see CombineRealInPlaceAndProject).
  if (parallel) {
    korvan::RunPieces(pages, combine);
  } else {
    for (long p = 0; p < pages; ++p) combine(p);
  }
}

// v_i = sum_k z[k + i ld] v_k for i < m, k < K (m <= K), in place: chunk by chunk (kChunkSlots of
// a page), the m new chunks made in a per-thread scratch from the K old ones, which stay in cache
// for all m, and then written over the first m; four old functions per pass over a new chunk. No
// function beyond the K is needed (the thick restart of the Krylov solver keeps its Ritz vectors
// this way). Every element is the same sum in the same order at every thread count.
// The real form, in eigensystem_sweeps.cpp: four new chunks at a time, eight slots of each held in
// registers while the K old chunks stream past (the loop above is bound by the loads and stores of
// the new chunk, once for every old function); the same sum in the same order for each element.
void CombineRealInPlace(const WaveFunctionType* v, unsigned K, const double* z, size_t ld, unsigned m);
// The same pass, which also takes a function w outside the v_k (a thick restart's candidate) the
// removal of its overlaps g_k with them: w -= sum_k g_k v_k, the same sums as the sweep that
// subtracts them, while each chunk of the v_k is in cache for the combinations (nothing without w).
void CombineRealInPlaceAndProject(const WaveFunctionType* v, unsigned K, const double* z, size_t ld, unsigned m,
                                  const WaveFunctionType* w, const double* g);

template <bool Complex, class Scalar>
void CombineInPlace(const WaveFunctionType* v, unsigned K, const Scalar* z, size_t ld, unsigned m) {
  if (m == 0 || K == 0) return;
  if constexpr (!Complex) return CombineRealInPlace(v, K, z, ld, m);
  const WaveFunctionType& a = v[0];
  // Runs of chunks on the pool, as the real form.
  const ChunkedPieces w(a, double(a.N) * double(K + m + 1) * (Complex ? 2.0 : 1.0));
  if (w.pieces == 0) return;
  const size_t parts = Complex ? 2 : 1;
  InPlaceScratch<double> spare(size_t(m) * parts * kChunkSlots, w.parallel);
  const auto piece = [&](long q) {
    thread_local std::vector<double> own;
    spare.With(own, [&](double* scratch) {
    w.ForChunks(q, [&](long p, uint32_t begin, uint32_t end) {
      const uint32_t count = end - begin;
      for (unsigned i = 0; i < m; ++i) {
        double* xr = scratch + size_t(i) * parts * kChunkSlots;
        double* xi = Complex ? xr + kChunkSlots : nullptr;
        for (uint32_t s = 0; s < count; ++s) xr[s] = 0.0;
        if constexpr (Complex)
          for (uint32_t s = 0; s < count; ++s) xi[s] = 0.0;
        for (unsigned k = 0; k < K; ++k) {
          const Scalar cz = z[k + i * ld];
          const double* yr = v[k].ValueRe[p] + begin;
          if constexpr (Complex) {
            const double* yi = v[k].ValueIm[p] + begin;
            const double cr = cz.re, ci = cz.im;
#pragma omp simd
            for (uint32_t s = 0; s < count; ++s) {
              xr[s] += cr * yr[s] - ci * yi[s];
              xi[s] += cr * yi[s] + ci * yr[s];
            }
          } else {
#pragma omp simd
            for (uint32_t s = 0; s < count; ++s) xr[s] += cz * yr[s];
          }
        }
      }
      for (unsigned i = 0; i < m; ++i) {
        const double* xr = scratch + size_t(i) * parts * kChunkSlots;
        std::copy(xr, xr + count, v[i].ValueRe[p] + begin);
        if constexpr (Complex) std::copy(xr + kChunkSlots, xr + kChunkSlots + count, v[i].ValueIm[p] + begin);
      }
    });
    });
  };
  if (w.parallel) {
    korvan::RunPieces(w.pieces, piece);
  } else {
    for (long q = 0; q < w.pieces; ++q) piece(q);
  }
}

// The loss of orthogonality of the Krylov eigen-solver's functions, measured at the end of every
// restart when `measure` is set (or the verbosity bit 0x10000000 is on, which also prints it): the
// largest |<v_i|v_k> - delta_ik| of the restart's functions, and of the normalised waiting
// candidates against them, over the solves since the last reset. For tests and benchmarks: it
// reads every pair of functions.
struct KrylovOrthogonalityProbe {
  bool measure = false;
  double worst = 0.0;
  unsigned restarts = 0;
  // Steps that read only the band (partial re-orthogonalisation), counted always.
  unsigned bandOnly = 0;
  // Thick restarts whose pass over the Krylov functions also projected the candidate, counted
  // always.
  unsigned candidatesIntoRestart = 0;
  // Band steps that measured the carried Ritz vectors' overlaps of the function the step before
  // made, and the functions made again because those passed the level, counted always.
  unsigned carriedLate = 0;
  unsigned carriedRemade = 0;
};
inline KrylovOrthogonalityProbe& KrylovOrthogonality() {
  static KrylovOrthogonalityProbe probe;
  return probe;
}

// Partial re-orthogonalisation of the real Krylov solver's one-vector steps: on a basis of at least
// `fromDeterminants`, a step reads only the band while a bound on its new function's overlaps with
// the older ones (from the recurrence the Lanczos relation gives them, each step adding a rounding
// term) stays below `level`; past it the step reads every function and measures the overlaps,
// which are removed unless every one is below `left`. Overlaps left in one function pass into the
// Ritz vectors a thick restart keeps and from them into every later function, so `left` is well
// below `level`. After a thick restart a step that reads the band also reads the carried Ritz
// vectors, whose overlaps with the new functions no bound from T holds (the misses of their
// Lanczos relation). Measured on a d shell with two bath shells (5.9 M determinants, 271 steps): a
// whole restart of thirteen steps without any re-orthogonalisation left overlaps of at most
// 1.7e-14; with these levels 128 steps read only the band (and the 11 carried vectors) and no
// measured overlap passed 7.7e-14 (with `left` = `level` and without the carried vectors' reads 62
// steps and 5.7e-13). On the Hubbard ring of 12 sites (853,776 determinants) and a d shell with one
// bath shell (184,756), one restart of 101 steps each, 54 and 45 steps read only the band. Below
// `fromDeterminants` the whole re-orthogonalisation costs little. Settable for tests (a small basis
// then takes this path).
// After a thick restart the overlaps with the carried Ritz vectors are measured every other band
// step (`carriedLate`): a step after one that measured them leaves its function's to the next
// step, which takes them from that function in its own sweep and makes the function again where
// they pass `carriedLateLevel` (0: the level; a test sets a lower one to make them again).
// Measured on the 5.9 M determinants above: 60 of its 128 band steps read 5 functions instead of
// 16 (31 GB fewer of some 270 a solve; a pair of band steps about 5 ms of 23 faster at 8 threads,
// bench/band_step_bench), one function made again, the same energy.
struct KrylovPartialOrthogonalitySettings {
  uint32_t fromDeterminants = uint32_t(1) << 16;
  double level = 1e-13;
  double left = 3e-15;
  bool carriedLate = true;
  double carriedLateLevel = 0.0;
};
inline KrylovPartialOrthogonalitySettings& KrylovPartialOrthogonality() {
  static KrylovPartialOrthogonalitySettings settings;
  return settings;
}

// The last step of a restart that ends in a thick restart: with its overlaps of rounding size
// (as a lagged step's) the removal of them from the candidate waits for the restart's pass over
// the Krylov functions that forms the kept Ritz vectors, instead of a sweep of its own over all of
// them. Off (`intoRestart` false) for tests that compare the two.
struct KrylovCandidateProjectionSettings {
  bool intoRestart = true;
};
inline KrylovCandidateProjectionSettings& KrylovCandidateProjection() {
  static KrylovCandidateProjectionSettings settings;
  return settings;
}

// A restart of the restarted block Lanczos ends before its last step once the residual estimates of
// its states are below the target (the states' own residuals then decide). Off (`on` false) for
// tests that compare with restarts run to their ends; `estimateFactor` below 1 takes the estimates
// smaller than they are, for tests of a restart that ended early on a wrong estimate; no restart
// ends early before the restarts before it took `afterSteps` steps (tests on small models lower it).
struct KrylovEarlyEndSettings {
  bool on = true;
  double estimateFactor = 1.0;
  unsigned afterSteps = 100;
};
inline KrylovEarlyEndSettings& KrylovEarlyEnd() {
  static KrylovEarlyEndSettings settings;
  return settings;
}

// Bytes of the coefficient pages of one function on a's basis, complex or real.
inline double FunctionBytes(const WaveFunctionType& a, bool complex) {
  return double(a.NBlok) * double(kWaveFunctionPageSize) * sizeof(double) * (complex ? 2.0 : 1.0);
}

// The most functions on a's basis (all slots of a Krylov array, the start functions among them)
// that half of `available` bytes holds; 0 when nothing is known of the memory (no bound). The other
// half is left to the sparse matrix of H and everything else. The working functions are fresh
// zero pages that the system only hands out at their first use, so that the failure of their
// allocation cannot be what bounds the Krylov space.
inline unsigned KrylovSlotsInMemory(const WaveFunctionType& a, bool complex, double available) {
  const double each = FunctionBytes(a, complex);
  if (available <= 0.0 || each <= 0.0) return 0;
  const double slots = 0.5 * available / each;
  return slots >= 4294967295.0 ? 4294967295u : unsigned(slots);
}

}  // namespace eigensystem_detail
