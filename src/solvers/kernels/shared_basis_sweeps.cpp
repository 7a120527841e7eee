// The chunk kernels of the eigen-solver's sweeps that are bound by their arithmetic once their
// functions stream from memory in long runs, compiled twice: for processors with 256-bit vector
// units and fused multiply-adds (AVX2 and FMA: measured a fifth faster on B2's 28 kept functions
// of 5.9 M determinants) and for any x86-64 processor; the program picks the form its processor
// runs. The two forms round differently (a fused multiply-add rounds once), by the size of
// rounding.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "solvers/kernels/shared_basis_kernels.h"

namespace eigensystem_detail {

namespace {

// x, u: functions whose x.ValueRe[p] gives page p's values, v: a list of them (v[i].ValueRe[p]).
template <class X, class U, class V>
[[gnu::always_inline]] inline void LaggedChunkBody(const X& x, const U& u, const V& v, unsigned m, const double* g,
                                                    const double* t, double scale, double c, double b, long p,
                                                    uint32_t begin, uint32_t end,
                                                    wavefunction_detail::KahanAccumulator* acc) {
  double* ur = u.ValueRe[p];
  double* xr = x.ValueRe[p];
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
#pragma omp simd
  for (uint32_t s = begin; s < end; ++s) xr[s] *= scale;
  const double* lr = v[m - 1].ValueRe[p];
  double xu = 0.0;
#pragma omp simd reduction(+ : xu)
  for (uint32_t s = begin; s < end; ++s) {
    ur[s] = ur[s] * scale - (c * xr[s] + b * lr[s]);
    xu += xr[s] * ur[s];
  }
  AddSlotOverlaps<false>(u, v, m, p, begin, end, acc, nullptr);
  acc[m].Add(xu);
  acc[m + 1].Add(SlotNormSquared<false>(u, p, begin, end));
}

[[gnu::always_inline]] inline void LaggedChunkBody(const LaggedKrylovChunkData& d, long p, uint32_t begin,
                                                    uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
  LaggedChunkBody(*d.x, *d.u, FunctionList{d.v, nullptr}, d.m, d.g, d.t, d.scale, d.c, d.b, p, begin, end, acc);
}

// The functions of the out-of-place form: pages through their tables, and the thread's two
// scratch pages, which hold the chunk of x and of u from their copy in to their copy out.
struct TablePages {
  const WaveFunctionPageTable<double>* table = nullptr;
  double* operator[](long p) const { return (*table)[size_t(p)]; }
};
struct TableFunction {
  TablePages ValueRe, ValueIm;
};
struct TableList {
  const WaveFunctionPageTable<double>* const* tables = nullptr;
  TableFunction operator[](unsigned i) const { return TableFunction{TablePages{tables[i]}, TablePages{}}; }
};
struct ScratchPages {
  double* page = nullptr;
  double* operator[](long) const { return page; }
};
struct ScratchFunction {
  ScratchPages ValueRe, ValueIm;
};

[[gnu::always_inline]] inline void LaggedChunkBody(const LaggedKrylovTableChunkData& d, long p, uint32_t begin,
                                                    uint32_t end, double* scratchX, double* scratchU,
                                                    wavefunction_detail::KahanAccumulator* acc) {
  const double* xin = (*d.xin)[size_t(p)];
  const double* in = (*d.in)[size_t(p)];
  std::copy(xin + begin, xin + end, scratchX + begin);
  std::copy(in + begin, in + end, scratchU + begin);
  LaggedChunkBody(ScratchFunction{ScratchPages{scratchX}, ScratchPages{}},
                  ScratchFunction{ScratchPages{scratchU}, ScratchPages{}},
                  TableList{d.v}, d.m, d.g, d.t, d.scale, d.c, d.b, p, begin, end, acc);
  std::copy(scratchX + begin, scratchX + end, (*d.xout)[size_t(p)] + begin);
  std::copy(scratchU + begin, scratchU + end, (*d.out)[size_t(p)] + begin);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVAN_WIDE_VECTORS 1
__attribute__((target("avx2,fma"))) void LaggedChunkWide(const LaggedKrylovChunkData& d, long p, uint32_t begin,
                                                         uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
  LaggedChunkBody(d, p, begin, end, acc);
}
__attribute__((target("avx2,fma"))) void LaggedTableChunkWide(const LaggedKrylovTableChunkData& d, long p,
                                                              uint32_t begin, uint32_t end, double* scratchX,
                                                              double* scratchU,
                                                              wavefunction_detail::KahanAccumulator* acc) {
  LaggedChunkBody(d, p, begin, end, scratchX, scratchU, acc);
}
// Read once, at the program's start (the processor's feature table made first).
const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

// Eight slots of four new functions from K old ones in registers: two vectors of four for each.
using Lanes = double __attribute__((vector_size(32), aligned(8)));

// New chunks i .. i + 3 (out[o] at o * kChunkSlots, count slots) from the old chunks y[k], k < K,
// with the coefficients c[4 k + o]: each element 0 + c_0 y_0 + c_1 y_1 + ... in this order, as one
// function a pass adds them.
[[gnu::always_inline]] inline void CombineChunkBody(const double* const* y, unsigned K, const double* c,
                                                     uint32_t count, double* out) {
  uint32_t s = 0;
  for (; s + 8 <= count; s += 8) {
    Lanes a0 = {0, 0, 0, 0}, b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
    for (unsigned k = 0; k < K; ++k) {
      const Lanes lo = *reinterpret_cast<const Lanes*>(y[k] + s);
      const Lanes hi = *reinterpret_cast<const Lanes*>(y[k] + s + 4);
      const double* ck = c + 4 * size_t(k);
      a0 += ck[0] * lo;
      b0 += ck[0] * hi;
      a1 += ck[1] * lo;
      b1 += ck[1] * hi;
      a2 += ck[2] * lo;
      b2 += ck[2] * hi;
      a3 += ck[3] * lo;
      b3 += ck[3] * hi;
    }
    *reinterpret_cast<Lanes*>(out + s) = a0;
    *reinterpret_cast<Lanes*>(out + s + 4) = b0;
    *reinterpret_cast<Lanes*>(out + kChunkSlots + s) = a1;
    *reinterpret_cast<Lanes*>(out + kChunkSlots + s + 4) = b1;
    *reinterpret_cast<Lanes*>(out + 2 * kChunkSlots + s) = a2;
    *reinterpret_cast<Lanes*>(out + 2 * kChunkSlots + s + 4) = b2;
    *reinterpret_cast<Lanes*>(out + 3 * kChunkSlots + s) = a3;
    *reinterpret_cast<Lanes*>(out + 3 * kChunkSlots + s + 4) = b3;
  }
  for (; s < count; ++s) {
    double x0 = 0.0, x1 = 0.0, x2 = 0.0, x3 = 0.0;
    for (unsigned k = 0; k < K; ++k) {
      const double* ck = c + 4 * size_t(k);
      x0 += ck[0] * y[k][s];
      x1 += ck[1] * y[k][s];
      x2 += ck[2] * y[k][s];
      x3 += ck[3] * y[k][s];
    }
    out[s] = x0;
    out[kChunkSlots + s] = x1;
    out[2 * kChunkSlots + s] = x2;
    out[3 * kChunkSlots + s] = x3;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void CombineChunkWide(const double* const* y, unsigned K, const double* c,
                                                          uint32_t count, double* out) {
  CombineChunkBody(y, K, c, count, out);
}
#endif

void CombineChunk(const double* const* y, unsigned K, const double* c, uint32_t count, double* out) {
#ifdef KORVAN_WIDE_VECTORS
  if (kWideVectors) return CombineChunkWide(y, K, c, count, out);
#endif
  CombineChunkBody(y, K, c, count, out);
}

}  // namespace

void CombineRealInPlace(const WaveFunctionType* v, unsigned K, const double* z, size_t ld, unsigned m) {
  CombineRealInPlaceAndProject(v, K, z, ld, m, nullptr, nullptr);
}

void CombineRealInPlaceAndProject(const WaveFunctionType* v, unsigned K, const double* z, size_t ld, unsigned m,
                                  const WaveFunctionType* cand, const double* g) {
  if (m == 0 || K == 0) return;
  const WaveFunctionType& a = v[0];
  // Pieces of consecutive chunks on the pool, as the sweeps: each function read is a stream of its
  // own (runs of chunks let the prefetchers follow the K of them), and a thread that the system
  // stops holds the pass up for one piece, not for a fixed share of the function. Every element
  // is the same sum in the same order, whichever thread makes it.
  const ChunkedPieces w(a, double(a.N) * double(K + m + 1));
  if (w.pieces == 0) return;
  // The coefficients of each group of four new functions side by side (zero past m).
  const unsigned groups = (m + 3) / 4;
  std::vector<double> c(size_t(groups) * 4 * K, 0.0);
  for (unsigned i = 0; i < m; ++i)
    for (unsigned k = 0; k < K; ++k) c[(size_t(i / 4) * K + k) * 4 + i % 4] = z[k + i * ld];
  InPlaceScratch<double> spare(size_t(groups) * 4 * kChunkSlots, w.parallel);
  InPlaceScratch<const double*> spareRows(K, w.parallel);
  const auto piece = [&](long q) {
    // The thread's scratch for the new chunks, kept from one pass to the next.
    thread_local std::vector<double> own;
    thread_local std::vector<const double*> ownRows;
    spare.With(own, [&](double* scratch) {
    spareRows.With(ownRows, [&](const double** y) {
    w.ForChunks(q, [&](long p, uint32_t begin, uint32_t end) {
      for (unsigned k = 0; k < K; ++k) y[k] = v[k].ValueRe[p] + begin;
      for (unsigned q4 = 0; q4 < groups; ++q4)
        CombineChunk(y, K, c.data() + size_t(q4) * 4 * K, end - begin, scratch + size_t(q4) * 4 * kChunkSlots);
      // The candidate's chunk from the v_k's before they are overwritten, by the update sweep's
      // own loop.
      if (cand != nullptr) SubtractSlots<false>(*cand, FunctionList{v, nullptr}, K, p, begin, end, g, nullptr);
      for (unsigned i = 0; i < m; ++i) {
        const double* x = scratch + size_t(i) * kChunkSlots;
        std::copy(x, x + (end - begin), v[i].ValueRe[p] + begin);
      }
    });
    });
    });
  };
  if (w.parallel) {
    korvan::RunPieces(w.pieces, piece);
  } else {
    for (long q = 0; q < w.pieces; ++q) piece(q);
  }
}

void LaggedKrylovChunk(const LaggedKrylovChunkData& d, long p, uint32_t begin, uint32_t end,
                       wavefunction_detail::KahanAccumulator* acc) {
#ifdef KORVAN_WIDE_VECTORS
  if (kWideVectors) return LaggedChunkWide(d, p, begin, end, acc);
#endif
  LaggedChunkBody(d, p, begin, end, acc);
}

void LaggedKrylovTableChunk(const LaggedKrylovTableChunkData& d, long p, uint32_t begin, uint32_t end,
                            double* scratchX, double* scratchU, wavefunction_detail::KahanAccumulator* acc) {
#ifdef KORVAN_WIDE_VECTORS
  if (kWideVectors) return LaggedTableChunkWide(d, p, begin, end, scratchX, scratchU, acc);
#endif
  LaggedChunkBody(d, p, begin, end, scratchX, scratchU, acc);
}

#undef KORVAN_WIDE_VECTORS

}  // namespace eigensystem_detail
