// The eigen-solver's product on the whole space of a model (not a test): a Lua script sets H, NF
// and NE (bench/product_order_model.lua: B2 with its modes in one of several layouts, or "small",
// B2 with 7 electrons); the program builds the space of NE electrons in NF modes, its sorted
// numbering, H's packed matrix in it, and times products of a random function (the fastest and the
// median of `repeats`), with the spread of the columns about their row (how far a row's gathers
// reach), the layout of the packed entries (lines "layout:": bytes a row, distinct values of the
// entries and of the diagonal, the bits a column needs coded against its row, the entry before it
// and the same place of the row before, distinct (offset, value) pairs in runs of rows), and the
// bytes a product moves beside the triad's bandwidth, the two timed in turn ("bytes a product",
// "in turn, ... ratio": the floor of the bandwidth goal and the product's ratio to it).
//
// Build and run (from the source directory):
//   cmake --build build --target product_order_bench
//   OMP_NUM_THREADS=4 OMP_WAIT_POLICY=passive taskset -c 8-11 build/bench/product_order_bench
//     bench/product_order_model.lua shells 20
// (passive: the variants' OpenMP threads otherwise spin after each of their loops on the cores that
// the pool's threads of the solver's own product then need; that product took three times as long.)
// The reach is also printed as the share of entries within 2^k rows (k = 12..20), and the source's
// lines missed by a model of the threads' walk (their shares of blocks in step, a 1 MB cache each
// before one shared 32 MB cache).
// Environment: KORVAN_REACH_ONLY=1 stops after the reach and the cache models (no timing: a few
// seconds a layout, to survey layouts); KORVAN_TURN_LAYOUTS="a b ..." builds the matrix of the
// script run with each of those arguments as well (the model's modes laid out otherwise: the
// same determinants, H's terms on other modes, each in its own sorted numbering) and times the
// products of all of them in turn, one of each a round, then stops (B2, 8 threads, load 30: its
// own layout "shells" 60-64 ms best against 66-76 ms for the shell least significant, between the
// baths or the baths interleaved above it, though those halve the reach: no layout beat the
// shell most significant; a name with ":own" after it, as "baths-first:own", numbers that layout
// in the modes' own order instead of the solver's, SolverModePlaces); KORVAN_MODE_ORDER=last numbers the determinants with the last modes most
// significant; KORVAN_COMPARE_ORDERS=1 also builds the matrix in the other order and times the
// two products in turn; KORVAN_LOCAL_COLUMNS=1 times a copy with every column next to its row;
// KORVAN_EVEN_ROWS=1 (with KORVAN_LOCAL_COLUMNS) times the local copy again with the rows of each
// group of four cut to equal lengths (what the unequal rows' tails cost: nothing measurable on B2);
// KORVAN_PASSES=0,1,4 times only those of the variants (their numbers in the program's table);
// KORVAN_STRIPES=1 adds the matrix cut into 2 and 4 stripes of columns (each summed stripe by
// stripe, a row's sum carried in y) to the variants of the row kernel timed in turn: the library's
// (its prefetch two groups of rows ahead, among the terms; the entries' places in 64 bits), its
// prefetch one or three groups ahead, its places in 32 bits, with the prefetch in a loop of its own
// before each group as well (the earlier kernel),
// plain rows, rows through a pointer each with several prefetches (each entry of the next four rows,
// rows 4 and 6 only, every other entry, a window of 64 entries), and rows as AVX2 lanes where the
// processor has AVX2. Every variant sums each row in the library's order: the program prints how
// many sums of the lanes and of the stripes differ from the scalar rows' (0).
// Smaller or cheaper forms, each checked bit for bit against the library's kernel and appended to
// the passes when asked for, after the lanes (the passes 0-16 above, the lanes 17), in this order:
// KORVAN_DICT=1, every entry in 16 bits, a number into a dictionary of the (offset, value) pairs of
// its run of 2^KORVAN_DICT_RUN_BITS rows (default 10), with and without prefetch;
// KORVAN_DIAGONAL_NUMBERS=1, the diagonal as 16-bit numbers into a table of its distinct values;
// KORVAN_BYTE_ROWS=1 (with KORVAN_DIAGONAL_NUMBERS=1), the numbered diagonal with each row's length
// in a byte instead of its 4-byte start; KORVAN_LINE_LIST=block or group, the requests by listed
// source lines instead of one an entry; KORVAN_BMI2=1, the library's kernel compiled for BMI2
// (where the processor has it); where the processor has BMI2, the kernel written out for 4 and 8
// rows side by side, with and without the column cut off by bzhi, and where it has AVX-512 (CD) as
// well, the kernel asking for each source line once in sixteen entries (KORVAN_HUGE=1: the rows
// with the functions and the matrix copied to huge pages, between the two); then the stripes
// (KORVAN_STRIPES), and always the library's kernel
// reading the source and writing the image through page tables (as on functions whose pages lie
// apart: B2 about 1.5x the time of one array at 8 threads), the eigen-solver's product
// (RepeatableKrylovSteps) on the functions and on copies with pages of their own, with the image written past the caches
// (no read for ownership), with the matrix's entries asked for ahead as data used once, and with
// both. KORVAN_VISIT=first, middle or sector:K visits the blocks in another order (each block's rows
// and sums unchanged): by the mode-reversed form of the determinant of the block's first (middle)
// row, or by (the electrons in the first K modes, the other modes, the first K modes) of its first
// row; prints the source's lines missed in row and in that order by the cache model, and adds that
// order's kernel with and without prefetch to the passes (B2, sector:10: the model's misses in
// 16 MB about halved, 263 to 143 MB, the time not shorter at 8 threads).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <sys/mman.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/interpreter.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/values/script_values.h"
#include "solvers/eigensystem/repeatable_steps.h"
#include "whole_space.h"

namespace {


// A set-associative cache of 64-byte lines with least-recently-used replacement, counting misses.
struct CacheModel {
  unsigned ways;
  size_t sets;
  std::vector<uint64_t> tag;  // per set, most recent first; ~0 empty
  double misses = 0.0;
  CacheModel(double bytes, unsigned w) : ways(w), sets(size_t(bytes / 64.0 / w)), tag(sets * w, ~uint64_t(0)) {}
  void Touch(uint64_t line) {
    uint64_t* t = tag.data() + (line % sets) * ways;
    unsigned i = 0;
    while (i < ways && t[i] != line) ++i;
    if (i == ways) {
      misses += 1.0;
      i = ways - 1;
    }
    for (; i > 0; --i) t[i] = t[i - 1];
    t[0] = line;
  }
};

// Variants of the product's rows for a narrow matrix with its diagonal first, on flat functions:
// `ahead` rows of prefetch (0: none).
template <int kAhead>
void VariantRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, const double* x, double* y) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* table = M.Table.data();
  const double* diag = B.Diagonal.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const uint32_t rows = uint32_t(B.RowStart.size() - 1);
  const auto term = [&](uint32_t k) {
    const uint32_t w = col[k];
    return table[w >> shift] * x[w & mask];
  };
  uint32_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    if constexpr (kAhead > 0) {
      const uint32_t a0 = std::min(r + 4 * kAhead, rows), a1 = std::min(r + 4 * kAhead + 4, rows);
      for (uint32_t k = rs[a0], end = rs[a1]; k < end; ++k) __builtin_prefetch(x + (col[k] & mask));
    }
    const uint32_t b0 = rs[r], b1 = rs[r + 1], b2 = rs[r + 2], b3 = rs[r + 3], b4 = rs[r + 4];
    const uint32_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
    const uint32_t e = B.First + r;
    double s0 = diag[r] * x[e], s1 = diag[r + 1] * x[e + 1], s2 = diag[r + 2] * x[e + 2], s3 = diag[r + 3] * x[e + 3];
    for (uint32_t t = 0; t < n; ++t) {
      s0 += term(b0 + t);
      s1 += term(b1 + t);
      s2 += term(b2 + t);
      s3 += term(b3 + t);
    }
    for (uint32_t k = b0 + n; k < b1; ++k) s0 += term(k);
    for (uint32_t k = b1 + n; k < b2; ++k) s1 += term(k);
    for (uint32_t k = b2 + n; k < b3; ++k) s2 += term(k);
    for (uint32_t k = b3 + n; k < b4; ++k) s3 += term(k);
    y[e] = s0;
    y[e + 1] = s1;
    y[e + 2] = s2;
    y[e + 3] = s3;
  }
  for (; r < rows; ++r) {
    const uint32_t e = B.First + r;
    double s = diag[r] * x[e];
    for (uint32_t k = rs[r]; k < rs[r + 1]; ++k) s += term(k);
    y[e] = s;
  }
}

// G rows side by side (each its own chain of additions, as the library's four), with the
// coefficients of the next G rows prefetched when kTouch.
template <int G, bool kTouch>
void GroupRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, const double* x, double* y) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* table = M.Table.data();
  const double* diag = B.Diagonal.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const uint32_t rows = uint32_t(B.RowStart.size() - 1);
  const auto term = [&](uint32_t k) {
    const uint32_t w = col[k];
    return table[w >> shift] * x[w & mask];
  };
  uint32_t r = 0;
  for (; r + G <= rows; r += G) {
    if constexpr (kTouch) {
      for (uint32_t k = rs[std::min(r + G, rows)], end = rs[std::min(r + 2 * G, rows)]; k < end; ++k)
        __builtin_prefetch(x + (col[k] & mask));
    }
    uint32_t b[G + 1];
    for (int i = 0; i <= G; ++i) b[i] = rs[r + i];
    uint32_t n = b[1] - b[0];
    for (int i = 1; i < G; ++i) n = std::min(n, b[i + 1] - b[i]);
    const uint32_t e = B.First + r;
    double s[G];
    for (int i = 0; i < G; ++i) s[i] = 0.0 + diag[r + i] * x[e + i];
    for (uint32_t t = 0; t < n; ++t)
      for (int i = 0; i < G; ++i) s[i] += term(b[i] + t);
    for (int i = 0; i < G; ++i) {
      for (uint32_t k = b[i] + n; k < b[i + 1]; ++k) s[i] += term(k);
      y[e + i] = s[i];
    }
  }
  for (; r < rows; ++r) {
    const uint32_t e = B.First + r;
    double s = 0.0 + diag[r] * x[e];
    for (uint32_t k = rs[r]; k < rs[r + 1]; ++k) s += term(k);
    y[e] = s;
  }
}
template <int G, bool kTouch>
void GroupPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) GroupRows<G, kTouch>(M, M.Blocks[size_t(b)], x, y);
}

// The four rows side by side through a pointer a row (the entries' places computed in 64 bits, no
// 32-bit index a term), with the next four rows' coefficients prefetched when kTouch.
template <int kTouch>
void PointerRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, const double* x, double* y) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* table = M.Table.data();
  const double* diag = B.Diagonal.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const uint32_t rows = uint32_t(B.RowStart.size() - 1);
  const auto term = [&](uint32_t w) { return table[w >> shift] * x[w & mask]; };
  uint32_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    if constexpr (kTouch == 1) {
      for (const uint32_t *k = col + rs[std::min(r + 4, rows)], *end = col + rs[std::min(r + 8, rows)]; k < end; ++k)
        __builtin_prefetch(x + (*k & mask));
    } else if constexpr (kTouch == 2) {
      // Rows r + 4 and r + 6 alone: a row's neighbour mostly reads the neighbouring slots.
      for (uint32_t a = r + 4; a < std::min(r + 8, rows); a += 2)
        for (const uint32_t *k = col + rs[a], *end = col + rs[a + 1]; k < end; ++k) __builtin_prefetch(x + (*k & mask));
    } else if constexpr (kTouch == 4 || kTouch == 5) {
      // A window of a fixed count of entries from the next four rows on (the loop's count the same
      // every time, which the branch predictor learns), each entry or every other one.
      const uint32_t* k = col + rs[std::min(r + 4, rows)];
      const uint32_t* end = std::min(k + 64, col + rs[rows]);
      for (; k < end; k += kTouch == 4 ? 1 : 2) __builtin_prefetch(x + (*k & mask));
    } else if constexpr (kTouch == 3) {
      // Every other entry of the next four rows.
      for (const uint32_t *k = col + rs[std::min(r + 4, rows)], *end = col + rs[std::min(r + 8, rows)]; k < end; k += 2)
        __builtin_prefetch(x + (*k & mask));
    }
    const uint32_t* c0 = col + rs[r];
    const uint32_t* c1 = col + rs[r + 1];
    const uint32_t* c2 = col + rs[r + 2];
    const uint32_t* c3 = col + rs[r + 3];
    const uint32_t* c4 = col + rs[r + 4];
    const size_t n = size_t(std::min(std::min(c1 - c0, c2 - c1), std::min(c3 - c2, c4 - c3)));
    const uint32_t e = B.First + r;
    double s0 = 0.0 + diag[r] * x[e], s1 = 0.0 + diag[r + 1] * x[e + 1], s2 = 0.0 + diag[r + 2] * x[e + 2],
           s3 = 0.0 + diag[r + 3] * x[e + 3];
    for (size_t t = 0; t < n; ++t) {
      s0 += term(c0[t]);
      s1 += term(c1[t]);
      s2 += term(c2[t]);
      s3 += term(c3[t]);
    }
    for (const uint32_t* k = c0 + n; k < c1; ++k) s0 += term(*k);
    for (const uint32_t* k = c1 + n; k < c2; ++k) s1 += term(*k);
    for (const uint32_t* k = c2 + n; k < c3; ++k) s2 += term(*k);
    for (const uint32_t* k = c3 + n; k < c4; ++k) s3 += term(*k);
    y[e] = s0;
    y[e + 1] = s1;
    y[e + 2] = s2;
    y[e + 3] = s3;
  }
  for (; r < rows; ++r) {
    const uint32_t e = B.First + r;
    double s = 0.0 + diag[r] * x[e];
    for (uint32_t k = rs[r]; k < rs[r + 1]; ++k) s += term(col[k]);
    y[e] = s;
  }
}
template <int kTouch>
void PointerPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) PointerRows<kTouch>(M, M.Blocks[size_t(b)], x, y);
}

// The matrix cut into S stripes of columns, each block's entries stripe after stripe (a row's
// entries of one stripe in their order), with the count of each row's entries in each stripe (one
// byte): a product then sums stripe by stripe over all rows, each row's sum carried in y from one
// stripe to the next, so that the stripe of the source that one pass reads can stay in the last
// cache while the matrix streams past it. The sums equal the rows' own ones bit for bit where a
// row's entries ascend by stripe.
struct StripedMatrix {
  unsigned S = 0;
  std::vector<uint32_t> split;  // S + 1 column limits
  struct Block {
    std::vector<uint8_t> count;  // S * rows
    std::vector<uint32_t> begin;  // S + 1 offsets into word
    std::vector<uint32_t> word;
  };
  std::vector<Block> blocks;
  double rowsOutOfOrder = 0.0;
};
bool MakeStriped(const FixedBasisMatrixType& M, unsigned S, StripedMatrix* out) {
  const uint32_t mask = FixedBasisColumnMask(M);
  out->S = S;
  out->split.resize(S + 1);
  for (unsigned s = 0; s <= S; ++s) out->split[s] = uint32_t(uint64_t(M.N + 1) * s / S);
  out->blocks.resize(M.Blocks.size());
  for (size_t b = 0; b < M.Blocks.size(); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[b];
    StripedMatrix::Block& O = out->blocks[b];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    O.count.assign(size_t(S) * rows, 0);
    O.begin.assign(S + 1, 0);
    O.word.reserve(B.Column.size());
    for (uint32_t r = 0; r < rows; ++r) {
      unsigned last = 0;
      for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
        unsigned st = 0;
        while ((B.Column[k] & mask) >= out->split[st + 1]) ++st;
        if (st < last) {
          out->rowsOutOfOrder += 1.0;
          break;
        }
        last = st;
      }
    }
    for (unsigned s = 0; s < S; ++s) {
      O.begin[s] = uint32_t(O.word.size());
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint32_t c = B.Column[k] & mask;
          if (c >= out->split[s] && c < out->split[s + 1]) {
            if (O.count[size_t(s) * rows + r] == 255) return false;
            ++O.count[size_t(s) * rows + r];
            O.word.push_back(B.Column[k]);
          }
        }
    }
    O.begin[S] = uint32_t(O.word.size());
  }
  return true;
}
template <bool kTouch>
void StripedPass(const FixedBasisMatrixType& M, const StripedMatrix& X, const double* x, double* y) {
  const double* table = M.Table.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const auto term = [&](uint32_t w) { return table[w >> shift] * x[w & mask]; };
  for (unsigned st = 0; st < X.S; ++st) {
#pragma omp parallel for schedule(dynamic, 1)
    for (long b = 0; b < long(M.Blocks.size()); ++b) {
      const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
      const StripedMatrix::Block& O = X.blocks[size_t(b)];
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      const uint8_t* count = O.count.data() + size_t(st) * rows;
      const uint32_t* w = O.word.data() + O.begin[st];
      const double* diag = B.Diagonal.data();
      const uint32_t* ahead = w;
      uint32_t r = 0;
      for (; r + 4 <= rows; r += 4) {
        const uint32_t* c0 = w;
        const uint32_t* c1 = c0 + count[r];
        const uint32_t* c2 = c1 + count[r + 1];
        const uint32_t* c3 = c2 + count[r + 2];
        const uint32_t* c4 = c3 + count[r + 3];
        if constexpr (kTouch) {
          if (ahead < c4) ahead = c4;
          const uint32_t* end = ahead;
          for (uint32_t i = r + 4; i < std::min(r + 8, rows); ++i) end += count[i];
          for (; ahead < end; ++ahead) __builtin_prefetch(x + (*ahead & mask));
        }
        const size_t n = size_t(std::min(std::min(c1 - c0, c2 - c1), std::min(c3 - c2, c4 - c3)));
        const uint32_t e = B.First + r;
        double s0, s1, s2, s3;
        if (st == 0) {
          s0 = 0.0 + diag[r] * x[e], s1 = 0.0 + diag[r + 1] * x[e + 1], s2 = 0.0 + diag[r + 2] * x[e + 2],
          s3 = 0.0 + diag[r + 3] * x[e + 3];
        } else {
          s0 = y[e], s1 = y[e + 1], s2 = y[e + 2], s3 = y[e + 3];
        }
        for (size_t t = 0; t < n; ++t) {
          s0 += term(c0[t]);
          s1 += term(c1[t]);
          s2 += term(c2[t]);
          s3 += term(c3[t]);
        }
        for (const uint32_t* k = c0 + n; k < c1; ++k) s0 += term(*k);
        for (const uint32_t* k = c1 + n; k < c2; ++k) s1 += term(*k);
        for (const uint32_t* k = c2 + n; k < c3; ++k) s2 += term(*k);
        for (const uint32_t* k = c3 + n; k < c4; ++k) s3 += term(*k);
        y[e] = s0;
        y[e + 1] = s1;
        y[e + 2] = s2;
        y[e + 3] = s3;
        w = c4;
      }
      for (; r < rows; ++r) {
        const uint32_t e = B.First + r;
        double s = st == 0 ? 0.0 + diag[r] * x[e] : y[e];
        for (const uint32_t* k = w; k < w + count[r]; ++k) s += term(*k);
        w += count[r];
        y[e] = s;
      }
    }
  }
}

// The library's kernel with prefetch and dot reading the source and writing the image through
// their page tables (as the eigen-solver's product did on every function), for the cost of the
// table against one array on the same memory.
void PagedPass(const FixedBasisMatrixType& M, const WaveFunctionType& in, const WaveFunctionType& out) {
  std::vector<const double*> source(in.NBlok);
  std::vector<double*> image(out.NBlok);
  for (uint32_t p = 0; p < in.NBlok; ++p) source[p] = in.ValueRe[p];
  for (uint32_t p = 0; p < out.NBlok; ++p) image[p] = out.ValueRe[p];
  const double* const* xp = source.data();
  double* const* yp = image.data();
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    double d = 0.0;
    const auto at = [xp](uint32_t e) -> const double& { return xp[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = at(e), ye = sum + 0.5 * xe;
      yp[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask] = ye;
      d += xe * ye;
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, at, zero, emit,
                                                            [&at](uint32_t c) { __builtin_prefetch(&at(c)); });
    if (d == 12345.0) std::printf(" ");
  }
}

// The blocks in the order a product visits them (empty: their own order), for VisitPass.
std::vector<long> gVisit;

// The library's kernel with prefetch (kTouch) and dot over the blocks in gVisit's order.
template <bool kTouch>
void VisitPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(gVisit[size_t(b)])];
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      y[e] = ye;
      d += xe * ye;
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    if constexpr (kTouch)
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit,
                                                              [x](uint32_t c) { __builtin_prefetch(x + c); });
    else
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit);
    if (d == 12345.0) std::printf(" ");
  }
}

// The library's kernel with prefetch and dot, the image written past the caches (kStream: no read
// for ownership of its lines, and they leave the last-level cache to the source) and the matrix's
// entries asked for ahead as data used once (kNta, a line a row some rows ahead: they then do not
// push the source's lines out of the caches).
template <bool kStream, bool kNta>
void StreamPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint32_t* col = B.Column.data();
    const uint32_t* rs = B.RowStart.data();
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    const size_t entries = B.Column.size();
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      if constexpr (kStream) {
        long long bits;
        std::memcpy(&bits, &ye, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(y + e), bits);
      } else {
        y[e] = ye;
      }
      d += xe * ye;
      if constexpr (kNta) {
        const size_t ahead = size_t(rs[r]) + 256;
        if (ahead < entries) __builtin_prefetch(col + ahead, 0, 0);
        if ((r & 7) == 0 && r + 32 < rows) {
          __builtin_prefetch(B.Diagonal.data() + r + 32, 0, 0);
          if ((r & 15) == 0) __builtin_prefetch(rs + r + 64, 0, 0);
        }
      }
    };
    FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit,
                                                            [x](uint32_t c) { __builtin_prefetch(x + c); });
    if constexpr (kStream) _mm_sfence();
    if (d == 12345.0) std::printf(" ");
  }
}

// The library's row kernel on flat functions (one pass over the blocks), with or without its
// prefetch and the fused <x|y>.
template <bool kTouch, bool kDot, int kAhead = -1, bool k64 = true>
void LibraryPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      if constexpr (kDot) {
        const double xe = x[e], ye = sum + 0.5 * xe;
        y[e] = ye;
        d += xe * ye;
      } else {
        y[e] = sum;
      }
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    if constexpr (!kTouch && !k64)
      fixed_basis_detail::RowsOfForm<FixedBasisForm::NarrowFirst, false, 2, false>(M, B, 0, rows, load, zero, emit,
                                                                                   FixedBasisNoTouch());
    else if constexpr (kTouch && kAhead >= 0)
      fixed_basis_detail::RowsOfForm<FixedBasisForm::NarrowFirst, false, kAhead, k64>(
          M, B, 0, rows, load, zero, emit, [x](uint32_t c) { __builtin_prefetch(x + c); });
    else if constexpr (kTouch)
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit,
                                                              [x](uint32_t c) { __builtin_prefetch(x + c); });
    else
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit);
    if (d == 12345.0) std::printf(" ");
  }
}

// Rows as the lanes of 256-bit vectors (AVX2): each lane gathers its own row's column words,
// values and coefficients, multiplies, then adds (never fused), in the row's order, so that each
// lane's sum is bit for bit the scalar kernel's; a group's rows run to the longest one, the shorter
// lanes held by a blend. Measured 2-3 times slower than the scalar rows on the Zen 3 machine: its
// gathers cost more than the scalar loads they replace.
#if defined(__x86_64__) && defined(__GNUC__)
#define KORVAN_LANE_KERNEL 1
// The products value times coefficient of the entries whose column words are w (lane i of row
// r + i).
template <FixedBasisForm F>
__attribute__((target("avx2"), always_inline)) inline __m256d LaneTerms(__m128i w, const double* table,
                                                                        const double* x, __m128i maskv,
                                                                        __m128i shiftv, __m128i markv,
                                                                        __m256d diagonal) {
  const __m128i i = _mm_srl_epi32(w, shiftv);
  const __m128i c = _mm_and_si128(w, maskv);
  // Explicit sources and masks: the gathers are the same instructions either way.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  __m256d v;
  if constexpr (F == FixedBasisForm::NarrowMarked) {
    // The mark is one past the table: its lanes read the row's diagonal instead.
    const __m128i marked = _mm_cmpeq_epi32(i, markv);
    const __m256d unmarked = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_xor_si128(marked, _mm_set1_epi32(-1))));
    v = _mm256_mask_i32gather_pd(diagonal, table, i, unmarked, 8);
  } else {
    (void)markv, (void)diagonal;
    v = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, i, all, 8);
  }
  return _mm256_mul_pd(v, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), x, c, all, 8));
}

// Sums of the rows [r, r + 4) (lane i row r + i) into sums[0 .. 3]; first: their diagonal terms.
template <FixedBasisForm F>
__attribute__((target("avx2"), always_inline)) inline __m256d LaneGroup(const uint32_t* col, const uint32_t* rs,
                                                                        const double* table, __m128i maskv,
                                                                        __m128i shiftv, __m128i markv,
                                                                        __m256d diagonal, const double* x,
                                                                        uint32_t r, __m256d s) {
  const uint32_t b0 = rs[r], b1 = rs[r + 1], b2 = rs[r + 2], b3 = rs[r + 3], b4 = rs[r + 4];
  const uint32_t l0 = b1 - b0, l1 = b2 - b1, l2 = b3 - b2, l3 = b4 - b3;
  const uint32_t n = std::min(std::min(l0, l1), std::min(l2, l3));
  const uint32_t m = std::max(std::max(l0, l1), std::max(l2, l3));
  __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rs + r));
  const __m128i one = _mm_set1_epi32(1);

  for (uint32_t t = 0; t < n; ++t) {
    const __m128i w = _mm_mask_i32gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(col), k, _mm_set1_epi32(-1), 4);
    s = _mm256_add_pd(s, LaneTerms<F>(w, table, x, maskv, shiftv, markv, diagonal));
    k = _mm_add_epi32(k, one);
  }
  if (n < m) {
    // Lanes past their row's end gather nothing: their word is 0, value 0 times coefficient 0
    // of slot 0, and the blend keeps their sum.
    const __m128i len = _mm_set_epi32(int(l3), int(l2), int(l1), int(l0));
    for (uint32_t t = n; t < m; ++t) {
      const __m128i live = _mm_cmpgt_epi32(len, _mm_set1_epi32(int(t)));
      const __m128i w = _mm_mask_i32gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(col), k, live, 4);
      s = _mm256_blendv_pd(s, _mm256_add_pd(s, LaneTerms<F>(w, table, x, maskv, shiftv, markv, diagonal)), _mm256_castsi256_pd(_mm256_cvtepi32_epi64(live)));
      k = _mm_add_epi32(k, one);
    }
  }
  return s;
}

template <FixedBasisForm F>
__attribute__((target("avx2"))) void LaneRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B,
                                              uint32_t r0, uint32_t r1, const double* x, double* sums) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* table = M.Table.data();
  const double* diag = B.Diagonal.data();
  const double* self = x + B.First;
  const __m128i maskv = _mm_set1_epi32(int(FixedBasisColumnMask(M)));
  const __m128i shiftv = _mm_cvtsi32_si128(int(M.ColumnBits));
  const __m128i markv = _mm_set1_epi32(int(M.Table.size()));
  uint32_t r = r0;
  for (; r + 4 <= r1; r += 4) {
    __m256d s = _mm256_setzero_pd();
    __m256d diagonal = s;
    if constexpr (FixedBasisFormFirst(F))
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(diag + r), _mm256_loadu_pd(self + r)));
    if constexpr (F == FixedBasisForm::NarrowMarked) diagonal = _mm256_loadu_pd(diag + r);
    s = LaneGroup<F>(col, rs, table, maskv, shiftv, markv, diagonal, x, r, s);
    _mm256_storeu_pd(sums + (r - r0), s);
  }
  // The last rows alone, as the scalar kernel sums them.
  const FixedBasisEntries<F> entries(M, B);
  for (; r < r1; ++r) {
    double s = 0.0;
    if constexpr (FixedBasisFormFirst(F)) s = s + entries.First(r) * self[r];
    for (uint32_t k = rs[r], end = rs[r + 1]; k < end; ++k) s += entries.Value(k, r) * x[entries.Column(k)];
    sums[r - r0] = s;
  }
}

// The rows [r0, r1) of block B into sums[0 .. r1 - r0) (start 0, x[e] the coefficient of slot e).
void LaneRowSums(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r0, uint32_t r1,
                 const double* x, double* sums) {
  switch (FixedBasisFormOf(M)) {
    case FixedBasisForm::Narrow: return LaneRows<FixedBasisForm::Narrow>(M, B, r0, r1, x, sums);
    case FixedBasisForm::NarrowFirst: return LaneRows<FixedBasisForm::NarrowFirst>(M, B, r0, r1, x, sums);
    case FixedBasisForm::NarrowMarked: return LaneRows<FixedBasisForm::NarrowMarked>(M, B, r0, r1, x, sums);
    default: break;
  }
}
const bool kLaneKernel = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

#ifdef KORVAN_LANE_KERNEL
// The lane kernel (LaneRowSums) on flat functions, its sums emitted as LibraryPass's with
// the fused <x|y>.
void LanePass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    double sums[256];
    double d = 0.0;
    for (uint32_t r0 = 0; r0 < rows; r0 += 256) {
      const uint32_t r1 = std::min(rows, r0 + 256);
      LaneRowSums(M, B, r0, r1, x, sums);
      for (uint32_t r = r0; r < r1; ++r) {
        const uint32_t e = B.First + r;
        const double xe = x[e], ye = sums[r - r0] + 0.5 * xe;
        y[e] = ye;
        d += xe * ye;
      }
    }
    if (d == 12345.0) std::printf(" ");
  }
}
#endif

// One pass of a variant of the rows over the blocks.
template <int kAhead>
void VariantPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) VariantRows<kAhead>(M, M.Blocks[size_t(b)], x, y);
}

// The matrix with each entry in 16 bits: a number into its run's dictionary of the distinct
// (offset, value) pairs of the run's entries, each pair one 32-bit word, the offset column - row
// biased by N in its lower bits and the value's number above. A run of 1024 rows of B2 holds about
// 2500 such pairs (10 bytes a row) against 33 bytes of its entries: the matrix 30 % smaller (437
// -> 307 MB), for one more read an entry from the first-level cache, between the entry and its
// gather. Measured in turn 30-50 % slower than the library's kernel at 3 threads and 1.5-2 times
// slower at 8 (runs of 64 rows the least slow): not a form for the library.
struct DictMatrix {
  unsigned valueBits = 0;
  unsigned runBits = 10;  // a dictionary for each run of 2^runBits rows of a block
  struct Block {
    std::vector<uint32_t> dict;
    std::vector<uint32_t> runStart;  // each run's first word in dict
    std::vector<uint16_t> entry;
  };
  std::vector<Block> blocks;
  double bytes = 0.0;
};
bool MakeDict(const FixedBasisMatrixType& M, DictMatrix* out) {
  const uint32_t mask = FixedBasisColumnMask(M);
  unsigned vb = 0;
  while ((size_t(1) << vb) < M.Table.size()) ++vb;
  // The offset biased by N (0 .. 2N) in the low bits, the value's number above.
  unsigned ob = 1;
  while ((uint64_t(1) << ob) <= 2 * uint64_t(M.N)) ++ob;
  if (vb + ob > 32) return false;
  out->valueBits = ob;
  if (const char* e = std::getenv("KORVAN_DICT_RUN_BITS")) out->runBits = unsigned(std::atoi(e));
  out->blocks.assign(M.Blocks.size(), {});
  int failed = 0;
#pragma omp parallel for schedule(dynamic, 4) reduction(| : failed)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    DictMatrix::Block& O = out->blocks[size_t(b)];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    std::vector<uint32_t> words(B.Column.size());
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
        const int64_t off = int64_t(B.Column[k] & mask) - int64_t(B.First + r) + int64_t(M.N);
        words[k] = (B.Column[k] >> M.ColumnBits) << ob | uint32_t(off);
      }
    const uint32_t run = 1u << out->runBits;
    O.entry.resize(words.size());
    std::vector<uint32_t> d;
    for (uint32_t q = 0; q < rows; q += run) {
      const uint32_t k0 = B.RowStart[q], k1 = B.RowStart[std::min(rows, q + run)];
      d.assign(words.begin() + k0, words.begin() + k1);
      std::sort(d.begin(), d.end());
      d.erase(std::unique(d.begin(), d.end()), d.end());
      if (d.size() > 65536) {
        failed = 1;
        break;
      }
      O.runStart.push_back(uint32_t(O.dict.size()));
      for (uint32_t k = k0; k < k1; ++k) O.entry[k] = uint16_t(std::lower_bound(d.begin(), d.end(), words[k]) - d.begin());
      O.dict.insert(O.dict.end(), d.begin(), d.end());
    }
  }
  if (failed != 0) return false;
  out->bytes = 0.0;
  for (size_t b = 0; b < M.Blocks.size(); ++b)
    out->bytes += 4.0 * double(out->blocks[b].dict.size() + out->blocks[b].runStart.size()) +
                  2.0 * double(out->blocks[b].entry.size()) +
                  4.0 * double(M.Blocks[b].RowStart.size()) + 8.0 * double(M.Blocks[b].Diagonal.size());
  return true;
}
// The rows of a block of the dictionary form, as the library's kernel sums a narrow matrix with its
// diagonal first (four rows side by side, the columns two groups ahead asked for among the terms
// when kTouch): the same terms in the same order, so the same sums bit for bit.
template <bool kTouch>
double DictRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, const DictMatrix::Block& D,
                unsigned ob, unsigned runBits, const double* x, double* y) {
  const uint16_t* entry = D.entry.data();
  const uint32_t* dicts = D.dict.data();
  const uint32_t* runStart = D.runStart.data();
  const auto dictOf = [&](uint32_t r) { return dicts + runStart[r >> runBits]; };
  const uint32_t* dict = dicts;
  const uint32_t* rs = B.RowStart.data();
  const double* table = M.Table.data();
  const double* diag = B.Diagonal.data();
  const uint32_t omask = (1u << ob) - 1u;
  const uint32_t rows = uint32_t(B.RowStart.size() - 1);
  const double* xb = x + B.First;
  // Row r's coefficients as read by an entry's biased offset (the address arithmetic in integers:
  // the pointer lies before the array).
  const uintptr_t xo = uintptr_t(xb) - uintptr_t(M.N) * sizeof(double);
  double d = 0.0;
  const auto term = [&](size_t k, const double* xr) {
    const uint32_t w = dict[entry[k]];
    return table[w >> ob] * xr[w & omask];
  };
  const auto termIn = [&](const uint32_t* dd, size_t k, const double* xr) {
    const uint32_t w = dd[entry[k]];
    return table[w >> ob] * xr[w & omask];
  };
  const auto at = [&](uint32_t r) { return reinterpret_cast<const double*>(xo + uintptr_t(r) * sizeof(double)); };
  const uint32_t* ahead = dicts;
  const auto touch = [&](size_t k, const double* xr) { __builtin_prefetch(xr + (ahead[entry[k]] & omask)); };
  const auto emit = [&](uint32_t r, double s) {
    const double xe = xb[r], ye = s + 0.5 * xe;
    y[B.First + r] = ye;
    d += xe * ye;
  };
  // Each entry of the rows from 4 on asked for once, in order, as the library's kernel does: the
  // second group here, the later ones two groups ahead, row r + 8 + i beside row r + i's terms.
  if constexpr (kTouch)
    for (uint32_t r = std::min(4u, rows); r < std::min(8u, rows); ++r) {
      ahead = dictOf(r);
      for (size_t k = rs[r]; k < rs[r + 1]; ++k) touch(k, at(r));
    }
  uint32_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    const size_t b0 = rs[r], b1 = rs[r + 1], b2 = rs[r + 2], b3 = rs[r + 3], b4 = rs[r + 4];
    const size_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
    const double *x0 = at(r), *x1 = at(r + 1), *x2 = at(r + 2), *x3 = at(r + 3);
    dict = dictOf(r);
    double s0 = 0.0 + diag[r] * xb[r], s1 = 0.0 + diag[r + 1] * xb[r + 1], s2 = 0.0 + diag[r + 2] * xb[r + 2],
           s3 = 0.0 + diag[r + 3] * xb[r + 3];
    size_t t = 0;
    if constexpr (kTouch) {
      if (r + 12 <= rows) {
        ahead = dictOf(r + 8);
        const size_t a0 = rs[r + 8], a1 = rs[r + 9], a2 = rs[r + 10], a3 = rs[r + 11], a4 = rs[r + 12];
        const size_t m = std::min(n, std::min(std::min(a1 - a0, a2 - a1), std::min(a3 - a2, a4 - a3)));
        const double *z0 = at(r + 8), *z1 = at(r + 9), *z2 = at(r + 10), *z3 = at(r + 11);
        for (; t < m; ++t) {
          touch(a0 + t, z0);
          s0 += term(b0 + t, x0);
          touch(a1 + t, z1);
          s1 += term(b1 + t, x1);
          touch(a2 + t, z2);
          s2 += term(b2 + t, x2);
          touch(a3 + t, z3);
          s3 += term(b3 + t, x3);
        }
        for (size_t k = a0 + m; k < a1; ++k) touch(k, z0);
        for (size_t k = a1 + m; k < a2; ++k) touch(k, z1);
        for (size_t k = a2 + m; k < a3; ++k) touch(k, z2);
        for (size_t k = a3 + m; k < a4; ++k) touch(k, z3);
      } else {
        for (uint32_t q = r + 8; q < rows; ++q) {
          ahead = dictOf(q);
          for (size_t k = rs[q]; k < rs[q + 1]; ++k) touch(k, at(q));
        }
      }
    }
    for (; t < n; ++t) {
      s0 += term(b0 + t, x0);
      s1 += term(b1 + t, x1);
      s2 += term(b2 + t, x2);
      s3 += term(b3 + t, x3);
    }
    for (size_t k = b0 + n; k < b1; ++k) s0 += term(k, x0);
    for (size_t k = b1 + n; k < b2; ++k) s1 += term(k, x1);
    for (size_t k = b2 + n; k < b3; ++k) s2 += term(k, x2);
    for (size_t k = b3 + n; k < b4; ++k) s3 += term(k, x3);
    emit(r, s0);
    emit(r + 1, s1);
    emit(r + 2, s2);
    emit(r + 3, s3);
  }
  for (; r < rows; ++r) {
    double s = 0.0 + diag[r] * xb[r];
    const uint32_t* dd = dictOf(r);
    for (size_t k = rs[r]; k < rs[r + 1]; ++k) s += termIn(dd, k, at(r));
    emit(r, s);
  }
  return d;
}
template <bool kTouch>
void DictPass(const FixedBasisMatrixType& M, const DictMatrix& D, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const double d = DictRows<kTouch>(M, M.Blocks[size_t(b)], D.blocks[size_t(b)], D.valueBits, D.runBits, x, y);
    if (d == 12345.0) std::printf(" ");
  }
}

// The bytes a product moves beside the memory's bandwidth, the two timed in turn (a product, then a
// triad a[i] = b[i] + s c[i] over arrays far beyond the last-level cache, round after round) so
// that the load of the machine meets both alike. The floor counts what any product must move: the
// packed matrix, the source once and the image once (as the triad counts its arrays: the read of a
// written line not counted); "moved" adds what this product's gathers read again beyond that (the
// source's lines missed by a walk of the rows in a 16 MB cache, the model above) and the image's
// read for ownership.
void BytesAgainstTriad(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& in,
                       WaveFunctionType* out, double sourceMissed, int repeats) {
  const size_t n = size_t(128.0 * 1048576.0 / sizeof(double));
  std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
  double* pa = a.get();
  double* pb = b.get();
  double* pc = c.get();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < long(n); ++i) {
    pa[i] = 0.0;
    pb[i] = 1.0 + 1e-9 * double(i % 1000);
    pc[i] = 2.0 - 1e-9 * double(i % 1000);
  }
  std::vector<double> product, triad;
  double dot = 0.0;
  for (int k = -1; k < repeats; ++k) {
    double t = omp_get_wtime();
    FixedBasisMatrixApply(M, H, in, out, &dot);
    const double tp = omp_get_wtime() - t;
    t = omp_get_wtime();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < long(n); ++i) pa[i] = pb[i] + 0.5 * pc[i];
    const double tt = omp_get_wtime() - t;
    if (k < 0) continue;
    product.push_back(tp);
    triad.push_back(3.0 * double(n) * sizeof(double) / tt * 1e-9);
  }
  std::sort(product.begin(), product.end());
  std::sort(triad.begin(), triad.end());
  const double function = double(M.N) * sizeof(double);
  const double matrix = double(FixedBasisMatrixBytes(M));
  const double floorBytes = matrix + 2.0 * function;
  const double moved = floorBytes + sourceMissed + function;
  const double best = triad.back(), median = triad[triad.size() / 2];
  const double pBest = product.front(), pMedian = product[product.size() / 2];
  std::printf("bytes a product: matrix %.1f MB (%.2f bytes an entry) + source %.1f MB + image %.1f MB = floor %.1f MB; "
              "moved about %.1f MB (gathers' misses %.1f MB, the image's read for ownership %.1f MB)\n",
              matrix / 1048576.0, matrix / double(M.NNonZero), function / 1048576.0, function / 1048576.0,
              floorBytes / 1048576.0, moved / 1048576.0, sourceMissed / 1048576.0, function / 1048576.0);
  std::printf("in turn, %zu rounds, threads %d: product best %.2f / median %.2f ms; triad best %.1f / median %.1f GB/s; "
              "floor %.2f ms at the best triad: ratio %.2f at the best, %.2f at the medians (goal <= 1.5); the "
              "product moves about %.1f GB/s at its best; load %.2f\n",
              product.size(), omp_get_max_threads(), pBest * 1e3, pMedian * 1e3, best, median,
              floorBytes / (best * 1e9) * 1e3, pBest / (floorBytes / (best * 1e9)),
              pMedian / (floorBytes / (median * 1e9)), moved / pBest * 1e-9, LoadAverage());
  if (a[n / 2] == 12345.0) std::printf(" ");
}

// The diagonal apart as 16-bit numbers into a table of its distinct values (B2: 3156 of them, 25 KB)
// instead of a double a row: 6 bytes a row fewer (35 MB of B2's 437 MB), one read a row from the
// table instead of the stream.
struct NumberedDiagonal {
  std::vector<double> table;
  std::vector<std::vector<uint16_t>> number;  // a block's rows
};
bool MakeNumberedDiagonal(const FixedBasisMatrixType& M, NumberedDiagonal* out) {
  std::vector<uint64_t> bits;
  for (const FixedBasisMatrixBlockType& B : M.Blocks)
    for (const double v : B.Diagonal) {
      uint64_t w;
      std::memcpy(&w, &v, sizeof w);
      bits.push_back(w);
    }
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  if (bits.size() > 65536) return false;
  out->table.resize(bits.size());
  std::memcpy(out->table.data(), bits.data(), bits.size() * sizeof(double));
  out->number.assign(M.Blocks.size(), {});
#pragma omp parallel for schedule(dynamic, 16)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const std::vector<double>& d = M.Blocks[size_t(b)].Diagonal;
    std::vector<uint16_t>& n = out->number[size_t(b)];
    n.resize(d.size());
    for (size_t r = 0; r < d.size(); ++r) {
      uint64_t w;
      std::memcpy(&w, &d[r], sizeof w);
      n[r] = uint16_t(std::lower_bound(bits.begin(), bits.end(), w) - bits.begin());
    }
  }
  return true;
}
// The library's kernel (prefetch two groups ahead, the fused dot) with the diagonal read through
// its number: the narrow entries summed as the plain narrow form sums them, each row started
// with 0 + its diagonal term, as the form with the diagonal first starts it (the same sums).
void NumberedDiagonalPass(const FixedBasisMatrixType& M, const NumberedDiagonal& D, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint16_t* number = D.number[size_t(b)].data();
    const double* table = D.table.data();
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto start = [&](uint32_t r) { return 0.0 + table[number[r]] * x[B.First + r]; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      y[e] = ye;
      d += xe * ye;
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    fixed_basis_detail::RowsOfForm<FixedBasisForm::Narrow, false>(M, B, 0, rows, load, start, emit,
                                                                  [x](uint32_t c) { __builtin_prefetch(x + c); });
    if (d == 12345.0) std::printf(" ");
  }
}

// The library's kernel (prefetch two groups ahead, the fused dot) compiled for processors with BMI2:
// the shift of the column word by a register (shrx) leaves the word in place, so the copy before
// the shift goes (6 instructions an entry instead of 7). The same instructions otherwise: the
// same sums.
#if defined(__x86_64__) && defined(__GNUC__)
#define KORVAN_BMI2_KERNEL 1
__attribute__((target("bmi2"))) void LibraryPassBmi2(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      y[e] = ye;
      d += xe * ye;
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit,
                                                            [x](uint32_t c) { __builtin_prefetch(x + c); });
    if (d == 12345.0) std::printf(" ");
  }
}
const bool kBmi2Kernel = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") != 0;
}();
#endif

// The library's kernel (narrow, diagonal first, the fused dot) with its requests two groups ahead
// made once a source line instead of once an entry: before each group, the column words of the
// group two ahead are read sixteen at a time (AVX-512), the columns whose 64-byte line an earlier
// one of the same sixteen reads are dropped (vpconflictd) and the rest packed into a list
// (vpcompressd); the group's terms then ask for kPer of the list's lines each step, the rest after
// them. The sums are the library's, bit for bit. B2: sixteen entries in a row hold few repeats of
// a line (87.3 M requests for 102.9 M entries, 0.85: a group's repeats lie in its other rows), and
// the cut costs more than the requests it saves: 8 threads 31.9-35.3 ms best against the library's
// 22.8, 2 threads 105-123 against 71.1 (load 20-23, in turn).
#if defined(__x86_64__) && defined(__GNUC__)
#define KORVAN_DEDUP_KERNEL 1
const bool kDedupKernel = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512cd") != 0;
}();
template <int kPer>
__attribute__((target("avx512f,avx512cd,bmi2"), optimize("fp-contract=off"))) void DedupRows(
    const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, const double* x, double* y, double* dot,
    double* lineCount) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* diag = B.Diagonal.data();
  const double* table = M.Table.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const __m512i vmask = _mm512_set1_epi32(int(mask));
  const uint32_t r1 = uint32_t(B.RowStart.size() - 1);
  constexpr size_t kCap = 2048;
  alignas(64) uint32_t list[kCap + 16];
  double d = 0.0, lines = 0.0;
  // The distinct lines of entries [a, aEnd) into list (their first columns); their count.
  const auto distinct = [&](size_t a, size_t aEnd) __attribute__((always_inline)) -> size_t {
    if (aEnd - a > kCap) {
      for (size_t k = a; k < aEnd; ++k) __builtin_prefetch(x + (col[k] & mask));
      return 0;
    }
    size_t n = 0;
    for (size_t k = a; k < aEnd; k += 16) {
      const __mmask16 live = aEnd - k >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (aEnd - k)) - 1u);
      const __m512i c = _mm512_and_epi32(_mm512_maskz_loadu_epi32(live, col + k), vmask);
      const __m512i conf = _mm512_conflict_epi32(_mm512_srli_epi32(c, 3));
      const __mmask16 first = _mm512_mask_testn_epi32_mask(live, conf, conf);
      _mm512_storeu_si512(list + n, _mm512_maskz_compress_epi32(first, c));
      n += size_t(__builtin_popcount(unsigned(first)));
    }
    return n;
  };
  const auto term = [&](size_t k) __attribute__((always_inline)) {
    const uint32_t w = col[k];
    return table[w >> shift] * x[w & mask];
  };
  for (size_t k = rs[std::min(4u, r1)], end = rs[std::min(8u, r1)]; k < end; ++k) __builtin_prefetch(x + (col[k] & mask));
  uint32_t r = 0;
  for (; r + 4 <= r1; r += 4) {
    const size_t b0 = rs[r], b1 = rs[r + 1], b2 = rs[r + 2], b3 = rs[r + 3], b4 = rs[r + 4];
    const size_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
    const uint32_t e = B.First + r;
    double s0 = 0.0 + diag[r] * x[e], s1 = 0.0 + diag[r + 1] * x[e + 1], s2 = 0.0 + diag[r + 2] * x[e + 2],
           s3 = 0.0 + diag[r + 3] * x[e + 3];
    const size_t L = distinct(rs[std::min(r + 8, r1)], rs[std::min(r + 12, r1)]);
    lines += double(L);
    const size_t m = std::min(n, L / kPer);
    size_t t = 0;
    for (; t < m; ++t) {
      __builtin_prefetch(x + list[kPer * t]);
      s0 += term(b0 + t);
      if constexpr (kPer > 1) __builtin_prefetch(x + list[kPer * t + 1]);
      s1 += term(b1 + t);
      if constexpr (kPer > 2) __builtin_prefetch(x + list[kPer * t + 2]);
      s2 += term(b2 + t);
      if constexpr (kPer > 3) __builtin_prefetch(x + list[kPer * t + 3]);
      s3 += term(b3 + t);
    }
    for (size_t j = kPer * m; j < L; ++j) __builtin_prefetch(x + list[j]);
    for (; t < n; ++t) {
      s0 += term(b0 + t);
      s1 += term(b1 + t);
      s2 += term(b2 + t);
      s3 += term(b3 + t);
    }
    for (size_t k = b0 + n; k < b1; ++k) s0 += term(k);
    for (size_t k = b1 + n; k < b2; ++k) s1 += term(k);
    for (size_t k = b2 + n; k < b3; ++k) s2 += term(k);
    for (size_t k = b3 + n; k < b4; ++k) s3 += term(k);
    const double ss[4] = {s0, s1, s2, s3};
    for (int i = 0; i < 4; ++i) {
      const double xe = x[e + uint32_t(i)], ye = ss[i] + 0.5 * xe;
      y[e + uint32_t(i)] = ye;
      d += xe * ye;
    }
  }
  for (; r < r1; ++r) {
    const uint32_t e = B.First + r;
    double s = 0.0 + diag[r] * x[e];
    for (size_t k = rs[r], end = rs[r + 1]; k < end; ++k) s += term(k);
    const double xe = x[e], ye = s + 0.5 * xe;
    y[e] = ye;
    d += xe * ye;
  }
  *dot = d;
  if (lineCount != nullptr) *lineCount = lines;
}
// The library's kernel (narrow, diagonal first, prefetch two groups ahead among the terms, the
// fused dot) written out for kRows rows side by side (4 or 8), with kBmi the column cut off the
// word by bzhi (BMI2) both for the terms and for the requests: a request is then the load-and-cut
// and the prefetch (two instructions instead of a copy of the mask, the and and the prefetch), a
// term's split of the word a shrx and a bzhi, no copy. The sums are the library's, bit for bit.
// B2 (in turn, 20 rounds, best ms, load 20-25; 8.75 instructions an entry with bzhi against the
// library's 10.75):
//   threads  library  4 rows  4 rows bzhi  8 rows  8 rows bzhi  no prefetch
//   1        80.0     81.6    82.9         84.5    85.5         73.9
//   2        71.1     71.2    68.9         66.6    67.5         82.6
//   4        40.0     40.8    39.9         40.1    39.9         49.2
//   8        22.8     23.3    22.4         22.9    22.2         29.5
// (medians within 1-3 % of the library's at 2-8 threads): a fifth fewer instructions and twice
// the chains buy nothing measurable, so the product is not bound by its instructions at any
// thread count here.
// A block's arrays (its own or a copy's): column words, row starts, diagonal, first row, rows.
struct BlockArrays {
  const uint32_t* col;
  const uint32_t* rs;
  const double* diag;
  uint32_t first, rows;
};
template <int kRows, bool kBmi>
__attribute__((target("bmi,bmi2"), optimize("fp-contract=off"))) void WideRows(
    const FixedBasisMatrixType& M, const BlockArrays& A, const double* x, double* y, double* dot) {
  const uint32_t* col = A.col;
  const uint32_t* rs = A.rs;
  const double* diag = A.diag;
  const double* table = M.Table.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const uint32_t r1 = A.rows;
  struct {
    uint32_t First;
  } B{A.first};
  double d = 0.0;
  // bzhi as written out: the compiler widens the result of its intrinsic with a copy of its own,
  // though the instruction's 32-bit form clears the register's upper half already.
  const auto column = [&](size_t k) __attribute__((always_inline)) -> size_t {
    if constexpr (kBmi) {
      uint64_t c;
      asm("bzhil %k2, %1, %k0" : "=r"(c) : "m"(col[k]), "r"(shift));
      return c;
    } else {
      return col[k] & mask;
    }
  };
  const auto term = [&](size_t k) __attribute__((always_inline)) {
    const uint32_t w = col[k];
    if constexpr (kBmi) {
      uint64_t c;
      asm("bzhil %k2, %k1, %k0" : "=r"(c) : "r"(w), "r"(shift));
      return table[w >> shift] * x[c];
    } else {
      return table[w >> shift] * x[w & mask];
    }
  };
  const auto touch = [&](size_t k) __attribute__((always_inline)) { __builtin_prefetch(x + column(k)); };
  constexpr uint32_t R = uint32_t(kRows);
  for (size_t k = rs[std::min(R, r1)], end = rs[std::min(3 * R, r1)]; k < end; ++k) touch(k);
  uint32_t r = 0;
  for (; r + R <= r1; r += R) {
    size_t b[kRows + 1];
    for (uint32_t i = 0; i <= R; ++i) b[i] = rs[r + i];
    size_t n = b[1] - b[0];
    for (uint32_t i = 1; i < R; ++i) n = std::min(n, b[i + 1] - b[i]);
    const uint32_t e = B.First + r;
    double s[kRows];
    for (uint32_t i = 0; i < R; ++i) s[i] = 0.0 + diag[r + i] * x[e + i];
    const size_t a = rs[std::min(r + 2 * R, r1)], aEnd = rs[std::min(r + 3 * R, r1)];
    const size_t m = std::min(n, (aEnd - a) / R);
    size_t t = 0;
    for (; t < m; ++t) {
      const size_t q = a + R * t;
#pragma GCC unroll 8
      for (uint32_t i = 0; i < R; ++i) {
        touch(q + i);
        s[i] += term(b[i] + t);
      }
    }
    for (size_t k = a + R * m; k < aEnd; ++k) touch(k);
    for (; t < n; ++t) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < R; ++i) s[i] += term(b[i] + t);
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < R; ++i)
      for (size_t k = b[i] + n; k < b[i + 1]; ++k) s[i] += term(k);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < R; ++i) {
      const double xe = x[e + i], ye = s[i] + 0.5 * xe;
      y[e + i] = ye;
      d += xe * ye;
    }
  }
  for (; r < r1; ++r) {
    const uint32_t e = B.First + r;
    double sr = 0.0 + diag[r] * x[e];
    for (size_t k = rs[r], end = rs[r + 1]; k < end; ++k) sr += term(k);
    const double xe = x[e], ye = sr + 0.5 * xe;
    y[e] = ye;
    d += xe * ye;
  }
  *dot = d;
}
template <int kRows, bool kBmi>
void WidePass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    double d = 0.0;
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    WideRows<kRows, kBmi>(M, {B.Column.data(), B.RowStart.data(), B.Diagonal.data(), B.First, uint32_t(B.RowStart.size() - 1)},
                          x, y, &d);
    if (d == 12345.0) std::printf(" ");
  }
}

// Memory on huge pages where the system grants them (2 MB aligned, advised, faulted in).
// KORVAN_HUGE=1 times the written-out rows on copies of the functions and of the matrix (column
// words, row starts, diagonal: one region) on huge pages. The solver's functions are on huge pages
// already; the matrix's blocks, vectors of their own on the heap, are not. B2, in turn, best /
// median ms, load 29-35 (the 4 rows written out, functions on huge pages, against the same with
// the matrix's copy):
//   threads  matrix as built  matrix on huge pages  8 rows bzhi, both on huge pages
//   1        125.7 / 136.5    118.5 / 140.4         124.4 / 147.6
//   2         91.0 /  99.6     89.6 /  96.0          86.6 /  94.2
//   4         47.3 /  53.0     45.6 /  50.2          46.1 /  48.3
//   8         22.5 /  23.1     22.0 /  22.4          21.3 /  22.0
// (an earlier 8-thread run, load 32: 17.78 / 18.89 against 16.79 / 17.62): the matrix's address
// translation costs 2-6 %, short of a clear win at this load; the matrix would need its column
// words in one allocation of its own to have them.
struct HugeRegion {
  void* base = nullptr;
  size_t bytes = 0;
  explicit HugeRegion(size_t n) {
    constexpr size_t kHuge = size_t(2) << 20;
    bytes = (n + kHuge - 1) / kHuge * kHuge;
    void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      bytes = 0;
      return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw), aligned = (start + kHuge - 1) / kHuge * kHuge;
    if (aligned > start) munmap(raw, aligned - start);
    if (start + kHuge > aligned) munmap(reinterpret_cast<void*>(aligned + bytes), start + kHuge - aligned);
    base = reinterpret_cast<void*>(aligned);
    madvise(base, bytes, MADV_HUGEPAGE);
    std::memset(base, 0, bytes);
  }
  ~HugeRegion() {
    if (base != nullptr) munmap(base, bytes);
  }
  HugeRegion(const HugeRegion&) = delete;
  HugeRegion& operator=(const HugeRegion&) = delete;
};
// The kB of this process on huge pages.
double HugeKilobytes() {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return -1.0;
  char line[256];
  double kb = -1.0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "AnonHugePages:", 14) == 0) kb = std::atof(line + 14);
  std::fclose(f);
  return kb;
}
// A copy of a narrow matrix's blocks (column words, row starts, diagonal) in one region of huge
// pages, each block's arrays one after the other, 64-byte aligned.
struct HugeMatrix {
  std::unique_ptr<HugeRegion> region;
  std::vector<BlockArrays> blocks;
  explicit HugeMatrix(const FixedBasisMatrixType& M) {
    const auto up = [](size_t b) { return (b + 63) / 64 * 64; };
    size_t bytes = 0;
    for (const FixedBasisMatrixBlockType& B : M.Blocks)
      bytes += up(4 * B.Column.size()) + up(4 * B.RowStart.size()) + up(8 * B.Diagonal.size());
    region = std::make_unique<HugeRegion>(bytes);
    if (region->base == nullptr) return;
    char* p = static_cast<char*>(region->base);
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      BlockArrays a{};
      a.first = B.First;
      a.rows = uint32_t(B.RowStart.size() - 1);
      std::memcpy(p, B.Column.data(), 4 * B.Column.size());
      a.col = reinterpret_cast<const uint32_t*>(p);
      p += up(4 * B.Column.size());
      std::memcpy(p, B.RowStart.data(), 4 * B.RowStart.size());
      a.rs = reinterpret_cast<const uint32_t*>(p);
      p += up(4 * B.RowStart.size());
      std::memcpy(p, B.Diagonal.data(), 8 * B.Diagonal.size());
      a.diag = reinterpret_cast<const double*>(p);
      p += up(8 * B.Diagonal.size());
      blocks.push_back(a);
    }
  }
};
template <int kRows, bool kBmi>
void HugeMatrixPass(const FixedBasisMatrixType& M, const HugeMatrix& H, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(H.blocks.size()); ++b) {
    double d = 0.0;
    WideRows<kRows, kBmi>(M, H.blocks[size_t(b)], x, y, &d);
    if (d == 12345.0) std::printf(" ");
  }
}
template <int kPer>
void DedupPass(const FixedBasisMatrixType& M, const double* x, double* y, double* lines = nullptr) {
  std::vector<double> perBlock(lines != nullptr ? M.Blocks.size() : 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    double d = 0.0;
    DedupRows<kPer>(M, M.Blocks[size_t(b)], x, y, &d, lines != nullptr ? &perBlock[size_t(b)] : nullptr);
    if (d == 12345.0) std::printf(" ");
  }
  if (lines != nullptr) {
    *lines = 0.0;
    for (const double l : perBlock) *lines += l;
  }
}
#endif

// The prefetch by source lines instead of by entries: each block lists the distinct 64-byte lines of
// the source its groups of four rows read, each line once, in the order of the group that first
// reads it, with the count of lines listed up to each group's end. A group asks for the lines
// first read two groups ahead: B2's 1024-row blocks read 2.26 lines a row against 16.6 entries,
// so about 7 times fewer requests than one an entry, for 9 bytes a row of list (the matrix 12 %
// larger) and the lines a block read before staying in the second-level cache (150 kB a block).
// KORVAN_LINE_LIST=group lists each group's own distinct lines instead (7.2 a row). Measured in
// turn both slower than the library's request an entry (3 threads: 74-81 against 59-75 ms best;
// without requests 74-96), so the requests of lines read again matter: not a form for the library.
struct LineList {
  struct Block {
    std::vector<uint32_t> line;
    std::vector<uint32_t> groupEnd;  // lines listed up to the end of group g (of four rows)
  };
  std::vector<Block> blocks;
  double bytes = 0.0;
};
// groupOnly: each group's distinct lines, whether an earlier group read them or not (6.9 a row).
void MakeLineList(const FixedBasisMatrixType& M, LineList* out, bool groupOnly) {
  const uint32_t mask = FixedBasisColumnMask(M);
  out->blocks.assign(M.Blocks.size(), {});
#pragma omp parallel for schedule(dynamic, 4)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    LineList::Block& O = out->blocks[size_t(b)];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    std::vector<uint32_t> seen;
    std::vector<uint32_t> group;
    for (uint32_t r = 0; r < rows; r += 4) {
      group.clear();
      for (uint32_t k = B.RowStart[r]; k < B.RowStart[std::min(rows, r + 4)]; ++k) group.push_back((B.Column[k] & mask) >> 3);
      std::sort(group.begin(), group.end());
      group.erase(std::unique(group.begin(), group.end()), group.end());
      for (const uint32_t l : group)
        if (groupOnly || !std::binary_search(seen.begin(), seen.end(), l)) O.line.push_back(l);
      if (!groupOnly) {
        seen.insert(seen.end(), group.begin(), group.end());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      }
      O.groupEnd.push_back(uint32_t(O.line.size()));
    }
  }
  out->bytes = 0.0;
  for (const LineList::Block& O : out->blocks) out->bytes += 4.0 * double(O.line.size() + O.groupEnd.size());
}
// The library's kernel without its requests an entry (a narrow matrix with its diagonal first, the
// fused dot), the lines of the group two ahead asked for before each group's sums.
void LineListPass(const FixedBasisMatrixType& M, const LineList& lines, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const LineList::Block& L = lines.blocks[size_t(b)];
    const uint32_t* line = L.line.data();
    const uint32_t* groupEnd = L.groupEnd.data();
    const uint32_t groups = uint32_t(L.groupEnd.size());
    double d = 0.0;
    const auto load = [x](uint32_t c) { return x[c]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      y[e] = ye;
      d += xe * ye;
    };
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    // Inlined: GCC drops a call of a helper that only prefetches (to it a function without effects).
    const auto ask = [&](uint32_t g) __attribute__((always_inline)) {
      if (g >= groups) return;
      for (uint32_t k = g == 0 ? 0 : groupEnd[g - 1]; k < groupEnd[g]; ++k) __builtin_prefetch(x + (size_t(line[k]) << 3));
    };
    ask(1);
    for (uint32_t r = 0, g = 0; r < rows; r += 4, ++g) {
      ask(g + 2);
      fixed_basis_detail::RowsOfForm<FixedBasisForm::NarrowFirst, false>(M, B, r, std::min(rows, r + 4), load, zero,
                                                                         emit, FixedBasisNoTouch());
    }
    if (d == 12345.0) std::printf(" ");
  }
}

// The numbered diagonal with the row starts as one byte a row (each row's length; a block's rows
// then start at the running sum of the lengths): 9 bytes a row fewer than the library's form (B2:
// 52.7 MB of 437), the entries and their order the library's, the same requests two groups ahead
// among the terms, the diagonal term first: the same sums. Measured in turn equal to the library's
// kernel within the load's spread (8 threads, triad 34-52 GB/s: 36.8-38.1 against 37.4-37.9 ms best).
struct ByteRows {
  std::vector<std::vector<uint8_t>> length;  // a block's rows
};
bool MakeByteRows(const FixedBasisMatrixType& M, ByteRows* out) {
  out->length.assign(M.Blocks.size(), {});
  for (size_t b = 0; b < M.Blocks.size(); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[b];
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    std::vector<uint8_t>& l = out->length[b];
    l.resize(rows);
    for (uint32_t r = 0; r < rows; ++r) {
      if (B.RowStart[r + 1] - B.RowStart[r] > 255) return false;
      l[r] = uint8_t(B.RowStart[r + 1] - B.RowStart[r]);
    }
  }
  return true;
}
void ByteRowsPass(const FixedBasisMatrixType& M, const ByteRows& R, const NumberedDiagonal& D, const double* x,
                  double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint8_t* len = R.length[size_t(b)].data();
    const uint16_t* number = D.number[size_t(b)].data();
    const double* dtable = D.table.data();
    const uint32_t* col = B.Column.data();
    const double* table = M.Table.data();
    const uint32_t mask = FixedBasisColumnMask(M);
    const unsigned shift = M.ColumnBits;
    const uint32_t rows = uint32_t(len == nullptr ? 0 : R.length[size_t(b)].size());
    double d = 0.0;
    const auto term = [&](size_t k) {
      const uint32_t w = col[k];
      return table[w >> shift] * x[w & mask];
    };
    const auto touch = [&](size_t k) __attribute__((always_inline)) { __builtin_prefetch(x + (col[k] & mask)); };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e], ye = sum + 0.5 * xe;
      y[e] = ye;
      d += xe * ye;
    };
    const auto first = [&](uint32_t r) { return 0.0 + dtable[number[r]] * x[B.First + r]; };
    // Starts of rows 4 and 8: the second group asked for here, later ones two groups ahead.
    size_t a = 0;
    for (uint32_t r = 0; r < std::min(4u, rows); ++r) a += len[r];
    for (uint32_t r = 4; r < std::min(8u, rows); ++r)
      for (size_t k = a, end = a + len[r]; k < end; ++k, ++a) touch(k);
    size_t b0 = 0;
    uint32_t r = 0;
    for (; r + 4 <= rows; r += 4) {
      const size_t b1 = b0 + len[r], b2 = b1 + len[r + 1], b3 = b2 + len[r + 2], b4 = b3 + len[r + 3];
      const size_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
      double s0 = first(r), s1 = first(r + 1), s2 = first(r + 2), s3 = first(r + 3);
      size_t t = 0;
      size_t aEnd = a;
      for (uint32_t q = r + 8; q < std::min(r + 12, rows); ++q) aEnd += len[q];
      const size_t m = std::min(n, (aEnd - a) / 4);
      for (; t < m; ++t) {
        const size_t k = a + 4 * t;
        touch(k);
        s0 += term(b0 + t);
        touch(k + 1);
        s1 += term(b1 + t);
        touch(k + 2);
        s2 += term(b2 + t);
        touch(k + 3);
        s3 += term(b3 + t);
      }
      for (size_t k = a + 4 * m; k < aEnd; ++k) touch(k);
      a = aEnd;
      for (; t < n; ++t) {
        s0 += term(b0 + t);
        s1 += term(b1 + t);
        s2 += term(b2 + t);
        s3 += term(b3 + t);
      }
      for (size_t k = b0 + n; k < b1; ++k) s0 += term(k);
      for (size_t k = b1 + n; k < b2; ++k) s1 += term(k);
      for (size_t k = b2 + n; k < b3; ++k) s2 += term(k);
      for (size_t k = b3 + n; k < b4; ++k) s3 += term(k);
      emit(r, s0);
      emit(r + 1, s1);
      emit(r + 2, s2);
      emit(r + 3, s3);
      b0 = b4;
    }
    for (; r < rows; ++r) {
      double s = first(r);
      for (size_t k = b0, end = b0 + len[r]; k < end; ++k) s += term(k);
      b0 += len[r];
      emit(r, s);
    }
    if (d == 12345.0) std::printf(" ");
  }
}

// The variants timed in turn, pass after pass (so that a change of the machine's load meets them
// alike): the fastest and the median pass of each.
// The first of them is the solver's own product (FixedBasisMatrixApply with <in|out>) on the
// functions in and out, whose pages may lie apart.
void Variants(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& in, WaveFunctionType* out,
              const char* what, int repeats) {
  if (M.DiagonalPlace != FixedBasisDiagonal::First || !FixedBasisMatrixNarrow(M)) return;
  std::vector<double> x(size_t(M.N) + 1), y(size_t(M.N) + 1);
  for (uint32_t e = 1; e <= M.N; ++e) x[e] = in.ValueRe[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
  bool flat = true;
  for (uint32_t p = 1; p < in.NBlok; ++p) flat = flat && in.ValueRe[p] == in.ValueRe[0] + size_t(p) * kWaveFunctionPageSize;
  double dot = 0.0;
  StripedMatrix striped2, striped4;
  if (std::getenv("KORVAN_STRIPES") != nullptr) {
    if (!MakeStriped(M, 2, &striped2)) striped2 = StripedMatrix();
    if (!MakeStriped(M, 4, &striped4)) striped4 = StripedMatrix();
    std::vector<double> y2(y.size()), y4(y.size());
    PointerPass<0>(M, x.data(), y.data());
    if (striped2.S) StripedPass<false>(M, striped2, x.data(), y2.data());
    if (striped4.S) StripedPass<false>(M, striped4, x.data(), y4.data());
    size_t d2 = 0, d4 = 0;
    for (uint32_t e = 1; e <= M.N; ++e) {
      d2 += std::memcmp(&y[e], &y2[e], 8) != 0;
      d4 += std::memcmp(&y[e], &y4[e], 8) != 0;
    }
    std::printf("%s rows: stripes made (2: %u, 4: %u); rows whose entries do not ascend by stripe: %.0f (4 stripes); "
                "sums that differ from the rows' own: %zu (2), %zu (4)\n",
                what, striped2.S, striped4.S, striped4.rowsOutOfOrder, d2, d4);
  }
  struct Pass {
    const char* name;
    std::function<void()> run;
  };
  std::vector<Pass> passes = {
      {flat ? "the product (pages in one run)" : "the product (pages apart)",
       [&] { FixedBasisMatrixApply(M, H, in, out, &dot); }},
      {"kernel with prefetch and dot", [&] { LibraryPass<true, true>(M, x.data(), y.data()); }},
      {"kernel with dot", [&] { LibraryPass<false, true>(M, x.data(), y.data()); }},
      {"kernel, prefetch a group ahead among the terms", [&] { LibraryPass<true, true, 1>(M, x.data(), y.data()); }},
      {"kernel, prefetch 3 groups ahead among the terms", [&] { LibraryPass<true, true, 3>(M, x.data(), y.data()); }},
      {"kernel, 32-bit places", [&] { LibraryPass<true, true, 2, false>(M, x.data(), y.data()); }},
      {"kernel, no prefetch, 32-bit places", [&] { LibraryPass<false, true, 2, false>(M, x.data(), y.data()); }},
      {"kernel, 32-bit places, prefetch in a loop before each group (earlier kernel)",
       [&] { LibraryPass<true, true, 0, false>(M, x.data(), y.data()); }},
      {"plain rows", [&] { VariantPass<0>(M, x.data(), y.data()); }},
      {"prefetch 4 rows ahead", [&] { VariantPass<1>(M, x.data(), y.data()); }},
      {"prefetch 8 rows ahead", [&] { VariantPass<2>(M, x.data(), y.data()); }},
      {"pointer rows", [&] { PointerPass<0>(M, x.data(), y.data()); }},
      {"pointer rows, prefetch", [&] { PointerPass<1>(M, x.data(), y.data()); }},
      {"pointer rows, prefetch rows 4 and 6", [&] { PointerPass<2>(M, x.data(), y.data()); }},
      {"pointer rows, prefetch every other entry", [&] { PointerPass<3>(M, x.data(), y.data()); }},
      {"pointer rows, prefetch 64 entries", [&] { PointerPass<4>(M, x.data(), y.data()); }},
      {"pointer rows, prefetch every other of 64", [&] { PointerPass<5>(M, x.data(), y.data()); }}};
#ifdef KORVAN_LANE_KERNEL
  if (kLaneKernel) {
    std::vector<double> yLanes(y.size());
    LibraryPass<false, true>(M, x.data(), y.data());
    LanePass(M, x.data(), yLanes.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yLanes[e], sizeof(double)) != 0;
    std::printf("%s rows: lane kernel differs from the scalar one in %zu of %u sums\n", what, differ, M.N);
    passes.push_back({"lane rows (AVX2)", [&] { LanePass(M, x.data(), y.data()); }});
  }
#endif
  DictMatrix dict;
  if (std::getenv("KORVAN_DICT") != nullptr && MakeDict(M, &dict)) {
    std::vector<double> yd(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    DictPass<true>(M, dict, x.data(), yd.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yd[e], sizeof(double)) != 0;
    std::printf("%s rows: 16-bit entries into a dictionary a block: %.1f MB (packed %.1f MB); sums that differ from "
                "the library kernel's: %zu of %u\n",
                what, dict.bytes / 1048576.0, double(FixedBasisMatrixBytes(M)) / 1048576.0, differ, M.N);
    passes.push_back({"16-bit entries, prefetch", [&] { DictPass<true>(M, dict, x.data(), y.data()); }});
    passes.push_back({"16-bit entries", [&] { DictPass<false>(M, dict, x.data(), y.data()); }});
  }
  NumberedDiagonal numbered;
  if (std::getenv("KORVAN_DIAGONAL_NUMBERS") != nullptr && MakeNumberedDiagonal(M, &numbered)) {
    std::vector<double> yd(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    NumberedDiagonalPass(M, numbered, x.data(), yd.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yd[e], sizeof(double)) != 0;
    std::printf("%s rows: the diagonal as numbers into %zu values: %.1f MB fewer; sums that differ from the library "
                "kernel's: %zu of %u\n",
                what, numbered.table.size(), 6.0 * double(M.N) / 1048576.0, differ, M.N);
    passes.push_back({"diagonal numbered, prefetch", [&] { NumberedDiagonalPass(M, numbered, x.data(), y.data()); }});
  }
  ByteRows byteRows;
  if (std::getenv("KORVAN_BYTE_ROWS") != nullptr && !numbered.table.empty() && MakeByteRows(M, &byteRows)) {
    std::vector<double> yr(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    ByteRowsPass(M, byteRows, numbered, x.data(), yr.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yr[e], sizeof(double)) != 0;
    std::printf("%s rows: the diagonal numbered and a byte a row for its length: %.1f MB fewer; sums that differ "
                "from the library kernel's: %zu of %u\n",
                what, 9.0 * double(M.N) / 1048576.0, differ, M.N);
    passes.push_back({"diagonal numbered, row lengths in bytes", [&] { ByteRowsPass(M, byteRows, numbered, x.data(), y.data()); }});
  }
  LineList lineList;
  if (std::getenv("KORVAN_LINE_LIST") != nullptr) {
    MakeLineList(M, &lineList, std::string(std::getenv("KORVAN_LINE_LIST")) == "group");
    std::vector<double> yl(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    LineListPass(M, lineList, x.data(), yl.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yl[e], sizeof(double)) != 0;
    std::printf("%s rows: the source's lines listed a block: %.1f MB (%.2f a row); sums that differ from the library "
                "kernel's: %zu of %u\n",
                what, lineList.bytes / 1048576.0, lineList.bytes / 4.0 / double(M.N), differ, M.N);
    passes.push_back({"lines listed, asked two groups ahead", [&] { LineListPass(M, lineList, x.data(), y.data()); }});
  }
#ifdef KORVAN_BMI2_KERNEL
  if (kBmi2Kernel && std::getenv("KORVAN_BMI2") != nullptr) {
    std::vector<double> yb(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    LibraryPassBmi2(M, x.data(), yb.data());
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yb[e], sizeof(double)) != 0;
    std::printf("%s rows: the kernel with BMI2 differs from the library kernel in %zu of %u sums\n", what, differ, M.N);
    passes.push_back({"kernel with prefetch and dot, BMI2", [&] { LibraryPassBmi2(M, x.data(), y.data()); }});
  }
#endif
#ifdef KORVAN_DEDUP_KERNEL
  std::unique_ptr<HugeRegion> hugeX, hugeY;
  std::unique_ptr<HugeMatrix> hugeM;
  // The written-out rows are compiled for BMI2 (shrx, bzhi).
  if (kBmi2Kernel) {
    {
      LibraryPass<true, true>(M, x.data(), y.data());
      std::vector<double> yw(y.size());
      size_t differ[4] = {};
      const auto count = [&](size_t i) {
        for (uint32_t e = 1; e <= M.N; ++e) differ[i] += std::memcmp(&y[e], &yw[e], sizeof(double)) != 0;
      };
      WidePass<4, false>(M, x.data(), yw.data());
      count(0);
      WidePass<4, true>(M, x.data(), yw.data());
      count(1);
      WidePass<8, false>(M, x.data(), yw.data());
      count(2);
      WidePass<8, true>(M, x.data(), yw.data());
      count(3);
      std::printf("%s rows: written-out rows (4, 4 bzhi, 8, 8 bzhi): sums that differ from the library kernel's: %zu %zu "
                  "%zu %zu of %u\n",
                  what, differ[0], differ[1], differ[2], differ[3], M.N);
    }
    passes.push_back({"4 rows written out", [&] { WidePass<4, false>(M, x.data(), y.data()); }});
    passes.push_back({"4 rows, bzhi", [&] { WidePass<4, true>(M, x.data(), y.data()); }});
    passes.push_back({"8 rows", [&] { WidePass<8, false>(M, x.data(), y.data()); }});
    passes.push_back({"8 rows, bzhi", [&] { WidePass<8, true>(M, x.data(), y.data()); }});
    // The same rows with the functions and then the matrix as well on huge pages.
    if (std::getenv("KORVAN_HUGE") != nullptr) {
      const double before = HugeKilobytes();
      hugeX = std::make_unique<HugeRegion>(x.size() * sizeof(double));
      hugeY = std::make_unique<HugeRegion>(y.size() * sizeof(double));
      const double functions = HugeKilobytes();
      hugeM = std::make_unique<HugeMatrix>(M);
      if (hugeX->base != nullptr && hugeY->base != nullptr && !hugeM->blocks.empty()) {
        double* hx = static_cast<double*>(hugeX->base);
        double* hy = static_cast<double*>(hugeY->base);
        std::memcpy(hx, x.data(), x.size() * sizeof(double));
        std::vector<double> yw(y.size());
        HugeMatrixPass<4, false>(M, *hugeM, hx, hy);
        size_t differ = 0;
        for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &hy[e], sizeof(double)) != 0;
        std::printf("%s rows: huge pages: %.0f kB before, %.0f kB with the functions, %.0f kB with the matrix (%.0f kB of "
                    "copies); sums that differ from the library kernel's: %zu of %u\n",
                    what, before, functions, HugeKilobytes(),
                    double(hugeX->bytes + hugeY->bytes + hugeM->region->bytes) / 1024.0, differ, M.N);
        passes.push_back({"kernel with prefetch and dot, functions on huge pages",
                          [&, hx, hy] { LibraryPass<true, true>(M, hx, hy); }});
        passes.push_back({"4 rows, functions on huge pages", [&, hx, hy] { WidePass<4, false>(M, hx, hy); }});
        passes.push_back({"4 rows, functions and matrix on huge pages",
                          [&, hx, hy] { HugeMatrixPass<4, false>(M, *hugeM, hx, hy); }});
        passes.push_back({"8 rows bzhi, functions and matrix on huge pages",
                          [&, hx, hy] { HugeMatrixPass<8, true>(M, *hugeM, hx, hy); }});
      }
    }
  }
  if (kDedupKernel) {
    std::vector<double> yd(y.size());
    LibraryPass<true, true>(M, x.data(), y.data());
    double lines = 0.0;
    DedupPass<2>(M, x.data(), yd.data(), &lines);
    size_t differ = 0;
    for (uint32_t e = 1; e <= M.N; ++e) differ += std::memcmp(&y[e], &yd[e], sizeof(double)) != 0;
    std::printf("%s rows: lines asked for once in sixteen entries: %.0f requests against %.0f entries (%.2f); sums that "
                "differ from the library kernel's: %zu of %u\n",
                what, lines, double(M.NNonZero), lines / double(M.NNonZero), differ, M.N);
    passes.push_back({"lines once in sixteen, 1 a step", [&] { DedupPass<1>(M, x.data(), y.data()); }});
    passes.push_back({"lines once in sixteen, 2 a step", [&] { DedupPass<2>(M, x.data(), y.data()); }});
    passes.push_back({"lines once in sixteen, 4 a step", [&] { DedupPass<4>(M, x.data(), y.data()); }});
  }
#endif
  if (striped2.S) {
    passes.push_back({"2 stripes", [&] { StripedPass<false>(M, striped2, x.data(), y.data()); }});
    passes.push_back({"2 stripes, prefetch", [&] { StripedPass<true>(M, striped2, x.data(), y.data()); }});
  }
  if (striped4.S) passes.push_back({"4 stripes", [&] { StripedPass<false>(M, striped4, x.data(), y.data()); }});
  passes.push_back({"kernel with prefetch and dot, through page tables", [&] { PagedPass(M, in, *out); }});
  // The eigen-solver's product on the functions as they are and on copies with pages of their own.
  eigensystem_detail::RepeatableKrylovSteps steps;
  const auto pagesApart = [](const WaveFunctionType& f) {
    WaveFunctionType g = f;
    bool made = g.ValueRe.MakeNew();
    for (uint32_t p = 0; made && p < f.NBlok; ++p) {
      made = g.ValueRe->AddPage(kWaveFunctionPageSize, true);
      if (made) std::memcpy(g.ValueRe[p], f.ValueRe[p], kWaveFunctionPageSize * sizeof(double));
    }
    return made ? g : f;
  };
  const WaveFunctionType inApart = pagesApart(in), outApart = pagesApart(*out);
  passes.push_back({"the solver's product", [&] {
                      steps.Product(M, 0.0, 1.0, in, *out, &dot);
                      steps.Settle();
                    }});
  passes.push_back({"the solver's product, pages apart", [&] {
                      steps.Product(M, 0.0, 1.0, inApart, outApart, &dot);
                      steps.Settle();
                    }});
  passes.push_back({"kernel, image streamed", [&] { StreamPass<true, false>(M, x.data(), y.data()); }});
  passes.push_back({"kernel, entries asked for once", [&] { StreamPass<false, true>(M, x.data(), y.data()); }});
  passes.push_back({"kernel, both", [&] { StreamPass<true, true>(M, x.data(), y.data()); }});
  if (!gVisit.empty()) {
    passes.push_back({"kernel with prefetch and dot, blocks in visiting order", [&] { VisitPass<true>(M, x.data(), y.data()); }});
    passes.push_back({"kernel with dot, blocks in visiting order", [&] { VisitPass<false>(M, x.data(), y.data()); }});
  }
  // KORVAN_PASSES=0,1,5 keeps those passes only (their numbers in the order above).
  if (const char* keep = std::getenv("KORVAN_PASSES")) {
    std::vector<Pass> kept;
    for (const char* p = keep; *p != 0;) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(p, &end, 10);
      if (end == p) break;
      if (v < passes.size()) kept.push_back(passes[v]);
      p = *end == ',' ? end + 1 : end;
    }
    passes.swap(kept);
  }
  const size_t kPasses = passes.size();
  std::vector<std::vector<double>> times(kPasses);
  for (int k = 0; k < repeats + 1; ++k)
    for (size_t v = 0; v < kPasses; ++v) {
      const double t = omp_get_wtime();
      passes[v].run();
      if (k > 0) times[v].push_back(omp_get_wtime() - t);
    }
  std::printf("%s rows, in turn (best / median ms):", what);
  for (size_t v = 0; v < kPasses; ++v) {
    std::sort(times[v].begin(), times[v].end());
    std::printf(" %s %.2f / %.2f;", passes[v].name, times[v].front() * 1e3, times[v][times[v].size() / 2] * 1e3);
  }
  std::printf("\n");
}

// How the entries of a narrow matrix could be coded in fewer bytes: what each entry holds now,
// how many values it numbers, and how many bits its column needs when coded against the row, the
// entry before it in its row, or the entry in the same place of the row before (a term of H maps
// a run of rows to a run of columns at a fixed offset); and how many distinct offsets
// (column - row) a block of rows holds.
void EntryLayout(const FixedBasisMatrixType& M) {
  if (!FixedBasisMatrixNarrow(M)) return;
  const uint32_t mask = FixedBasisColumnMask(M);
  double rows = 0.0, entries = 0.0, diagonals = 0.0;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) {
    rows += double(B.RowStart.size() - 1);
    entries += double(B.Column.size());
    diagonals += double(B.Diagonal.size());
  }
  unsigned valueBits = 0;
  while ((size_t(1) << valueBits) < M.Table.size()) ++valueBits;
  std::printf("layout: %.0f rows, %.0f entries (%.2f a row), %zu distinct values (%u bits), %u column bits; bytes a "
              "row: %.2f of entries, 4 of row start, %.2f of diagonal (%.2f bytes an entry in all)\n",
              rows, entries, entries / rows, M.Table.size(), valueBits, M.ColumnBits, 4.0 * entries / rows,
              8.0 * diagonals / rows, (4.0 * entries + 4.0 * rows + 8.0 * diagonals) / entries);
  // Bits of a signed difference d: the fewest b with -2^(b-1) <= d < 2^(b-1).
  const auto bitsOf = [](int64_t d) {
    unsigned b = 1;
    while (b < 40 && !(d >= -(int64_t(1) << (b - 1)) && d < (int64_t(1) << (b - 1)))) ++b;
    return b;
  };
  double toRow[41] = {}, toPrev[41] = {}, toAbove[41] = {}, aboveCount = 0.0, descending = 0.0, rowLenAbove255 = 0.0;
  double offsetsInBlock = 0.0, inTop256 = 0.0, inTop128 = 0.0, inTop64 = 0.0, sameAsAbove = 0.0;
  std::vector<int64_t> offsets;
  std::vector<std::pair<uint32_t, int64_t>> counted;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) {
    const uint32_t nr = uint32_t(B.RowStart.size() - 1);
    offsets.clear();
    for (uint32_t r = 0; r < nr; ++r) {
      const int64_t row = int64_t(B.First + r);
      const uint32_t b = B.RowStart[r], e = B.RowStart[r + 1];
      if (e - b > 255) rowLenAbove255 += 1.0;
      for (uint32_t k = b; k < e; ++k) {
        const int64_t c = int64_t(B.Column[k] & mask);
        toRow[bitsOf(c - row)] += 1.0;
        toPrev[bitsOf(k == b ? c - row : c - int64_t(B.Column[k - 1] & mask))] += 1.0;
        if (k > b && c < int64_t(B.Column[k - 1] & mask)) descending += 1.0;
        offsets.push_back(c - row);
        if (r > 0 && k - b < B.RowStart[r] - B.RowStart[r - 1]) {
          const int64_t a = int64_t(B.Column[B.RowStart[r - 1] + (k - b)] & mask);
          toAbove[bitsOf(c - a - 1)] += 1.0;
          aboveCount += 1.0;
          if (c - a == 1) sameAsAbove += 1.0;
        }
      }
    }
    std::sort(offsets.begin(), offsets.end());
    counted.clear();
    for (size_t i = 0; i < offsets.size();) {
      size_t j = i;
      while (j < offsets.size() && offsets[j] == offsets[i]) ++j;
      counted.push_back({uint32_t(j - i), offsets[i]});
      i = j;
    }
    offsetsInBlock += double(counted.size());
    std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < counted.size() && i < 256; ++i) {
      inTop256 += counted[i].first;
      if (i < 128) inTop128 += counted[i].first;
      if (i < 64) inTop64 += counted[i].first;
    }
  }
  const auto cumulative = [&](const double* h, double n, const char* what) {
    std::printf("layout: bits of the column %s (share of entries within 8/12/16/20/24 bits):", what);
    double s = 0.0;
    for (unsigned b = 0; b <= 40; ++b) {
      s += h[b];
      if (b == 8 || b == 12 || b == 16 || b == 20 || b == 24) std::printf(" %.3f", s / n);
    }
    std::printf("\n");
  };
  cumulative(toRow, entries, "against the row");
  cumulative(toPrev, entries, "against the entry before (the first against the row)");
  cumulative(toAbove, aboveCount, "against the same place of the row before, less 1");
  std::printf("layout: entries with a same place in the row before %.3f; of them one column on %.3f; entries below "
              "the one before %.0f; rows over 255 entries %.0f\n",
              aboveCount / entries, sameAsAbove / aboveCount, descending, rowLenAbove255);
  // The diagonal's distinct values (a diagonal apart: its doubles are 8 bytes a row).
  {
    std::vector<uint64_t> bits;
    for (const FixedBasisMatrixBlockType& B : M.Blocks)
      for (const double v : B.Diagonal) {
        uint64_t w;
        std::memcpy(&w, &v, sizeof w);
        bits.push_back(w);
      }
    std::sort(bits.begin(), bits.end());
    std::printf("layout: the diagonal apart: %zu values, %zu distinct\n", bits.size(),
                size_t(std::unique(bits.begin(), bits.end()) - bits.begin()));
  }
  // Rows that repeat the offsets and values of another row, entry for entry: one copy of each such
  // pattern would serve all its rows.
  {
    std::vector<uint64_t> hashes;
    hashes.reserve(size_t(rows));
    double patternEntries = 0.0;
    std::vector<std::pair<uint64_t, uint32_t>> byHash;
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t nr = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < nr; ++r) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ (B.RowStart[r + 1] - B.RowStart[r]);
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint64_t off = uint64_t(int64_t(B.Column[k] & mask) - int64_t(B.First + r));
          const uint64_t v = B.Column[k] >> M.ColumnBits;
          h = (h ^ (off * 0x100000001B3ull + v)) * 0xff51afd7ed558ccdull;
          h ^= h >> 29;
        }
        byHash.push_back({h, B.RowStart[r + 1] - B.RowStart[r]});
      }
    }
    std::sort(byHash.begin(), byHash.end());
    double distinct = 0.0;
    for (size_t i = 0; i < byHash.size(); ++i)
      if (i == 0 || byHash[i].first != byHash[i - 1].first) {
        distinct += 1.0;
        patternEntries += byHash[i].second;
      }
    std::printf("layout: distinct row patterns (offsets and values entry for entry): %.0f of %.0f rows, %.0f entries "
                "(%.1f MB at 4 bytes)\n",
                distinct, rows, patternEntries, patternEntries * 4.0 / 1048576.0);
  }
  // Distinct (offset, value) pairs in runs of rows of several lengths: a dictionary of them a run
  // would code each entry in 16 bits.
  for (const uint32_t run : {256u, 1024u, 4096u}) {
    std::vector<uint64_t> pairs;
    double total = 0.0, most = 0.0, runs = 0.0;
    uint32_t r = 0;
    const auto flush = [&] {
      std::sort(pairs.begin(), pairs.end());
      const double d = double(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
      total += d;
      most = std::max(most, d);
      runs += 1.0;
      pairs.clear();
    };
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t nr = uint32_t(B.RowStart.size() - 1);
      for (uint32_t q = 0; q < nr; ++q, ++r) {
        if (r % run == 0 && !pairs.empty()) flush();
        for (uint32_t k = B.RowStart[q]; k < B.RowStart[q + 1]; ++k) {
          const int64_t off = int64_t(B.Column[k] & mask) - int64_t(B.First + q);
          pairs.push_back((uint64_t(off) << 8) ^ (B.Column[k] >> M.ColumnBits));
        }
      }
    }
    if (!pairs.empty()) flush();
    std::printf("layout: runs of %u rows: distinct (offset, value) pairs %.1f a run (most %.0f): %.2f bytes a row at 4 "
                "bytes a pair\n",
                run, total / runs, most, 4.0 * total / rows);
  }
  std::printf("layout: distinct offsets (column - row) a block of rows: %.1f; entries in a block's 64/128/256 most "
              "frequent offsets %.3f / %.3f / %.3f\n",
              offsetsInBlock / double(M.Blocks.size()), inTop64 / entries, inTop128 / entries, inTop256 / entries);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: product_order_bench model.lua [model argument] [repeats=20]\n");
    return 2;
  }
  const std::string script = argv[1];
  const std::string argument = argc > 2 ? argv[2] : "";
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  const std::string chunk = "args = {'" + argument + "'} dofile('" + script + "')";
  if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
    std::printf("could not run %s: %s\n", script.c_str(), lua_tostring(L, -1));
    return 1;
  }
  lua_getglobal(L, "H");
  const OperatorType H = *korvan::CheckRecord<OperatorType>(L, -1);
  lua_getglobal(L, "NF");
  lua_getglobal(L, "NE");
  const unsigned nf = unsigned(lua_tointeger(L, -2)), ne = unsigned(lua_tointeger(L, -1));
  double t = omp_get_wtime();
  WaveFunctionType basis = WholeSpace(nf, ne);
  std::printf("%s %s: %u determinants (%.2f s)\n", script.c_str(), argument.c_str(), basis.N, omp_get_wtime() - t);
  // The solver's numbering (the modes' own order), or with KORVAN_MODE_ORDER=last the numbering of
  // the determinants' mode-reversed form (the last modes most significant).
  FixedBasisOrderType order;
  t = omp_get_wtime();
  const char* modeOrder = std::getenv("KORVAN_MODE_ORDER");
  const bool lastModesFirst = modeOrder != nullptr && std::string(modeOrder) == "last";
  if (FixedBasisSortedOrder(H, basis, &order, lastModesFirst) != 0) return 1;
  const double tOrder = omp_get_wtime() - t;
  std::printf("numbering with the %s modes most significant\n", order.Reversed != 0 ? "last" : "first");
  FixedBasisMatrixType M;
  t = omp_get_wtime();
  if (BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, order, &M) != 0) return 1;
  const double tBuild = omp_get_wtime() - t;
  t = omp_get_wtime();
  if (PackFixedBasisMatrixValues(&M, FixedBasisPackOrder::DiagonalFirst) != 0) return 1;
  std::printf("numbering %.2f s, build %.2f s, pack %.2f s: %.0f elements, packed %.1f MB (%s)\n", tOrder, tBuild,
              omp_get_wtime() - t, double(M.NNonZero), double(FixedBasisMatrixBytes(M)) / 1048576.0,
              FixedBasisMatrixNarrow(M) ? "narrow" : "wide");
  // How far the gathers reach: |column - row| of the off-diagonal entries, and the distinct
  // 64-byte lines of the source that each run of 4 rows (the kernel's group) and of 1024 rows (a
  // block) reads.
  const uint32_t mask = FixedBasisColumnMask(M);
  const double limits[] = {8.0, 512.0, 4096.0, 65536.0, 1048576.0};
  double near[5] = {0, 0, 0, 0, 0}, entries = 0.0, sumLog = 0.0, lines4 = 0.0, lines1024 = 0.0;
  std::vector<uint32_t> seen;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) {
    const uint32_t rows = uint32_t(B.RowStart.size() - 1);
    for (uint32_t r0 = 0; r0 < rows; r0 += 4) {
      seen.clear();
      for (uint32_t r = r0; r < std::min(rows, r0 + 4); ++r)
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint32_t col = FixedBasisMatrixNarrow(M) ? (B.Column[k] & mask) : B.Column[k];
          const double d = std::fabs(double(col) - double(B.First + r));
          for (int i = 0; i < 5; ++i) near[i] += d < limits[i] ? 1.0 : 0.0;
          sumLog += std::log2(1.0 + d);
          entries += 1.0;
          seen.push_back(col >> 3);
        }
      std::sort(seen.begin(), seen.end());
      lines4 += double(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    seen.clear();
    for (uint32_t k = 0; k < B.RowStart[rows]; ++k)
      seen.push_back((FixedBasisMatrixNarrow(M) ? (B.Column[k] & mask) : B.Column[k]) >> 3);
    std::sort(seen.begin(), seen.end());
    lines1024 += double(std::unique(seen.begin(), seen.end()) - seen.begin());
  }
  std::printf("off-diagonal entries %.0f (%.2f a row); |column - row| below 8: %.3f, 512: %.3f, 4096: %.3f, "
              "65536: %.3f, 1M: %.3f; mean log2(1 + distance) %.2f\n",
              entries, entries / basis.N, near[0] / entries, near[1] / entries, near[2] / entries, near[3] / entries,
              near[4] / entries, sumLog / entries);
  {
    double tails = 0.0;
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      uint32_t r = 0;
      for (; r + 4 <= rows; r += 4) {
        uint32_t n = ~0u, sum = 0;
        for (uint32_t i = 0; i < 4; ++i) {
          n = std::min(n, B.RowStart[r + i + 1] - B.RowStart[r + i]);
          sum += B.RowStart[r + i + 1] - B.RowStart[r + i];
        }
        tails += double(sum - 4 * n);
      }
      tails += double(B.RowStart[rows] - B.RowStart[r]);
    }
    std::printf("entries past the shortest of their group of four rows: %.3f\n", tails / double(M.NNonZero));
  }
  std::printf("source lines read: %.2f a row in groups of 4 rows, %.2f a row in blocks of 1024 (%.1f MB a product "
              "if each block reads its own)\n",
              lines4 / basis.N, lines1024 / basis.N, lines1024 * 64.0 / 1048576.0);
  // The source's lines that a walk over the rows in order misses in caches of a core's L2 and of
  // half the L3 (the matrix streams through the rest).
  double sourceMissed = 0.0;
  {
    CacheModel l2(512.0 * 1024.0, 8), l3(16.0 * 1048576.0, 16);
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t k = 0; k < B.RowStart[rows]; ++k) {
        const uint64_t line = (FixedBasisMatrixNarrow(M) ? (B.Column[k] & mask) : B.Column[k]) >> 3;
        l2.Touch(line);
        l3.Touch(line);
      }
    }
    std::printf("source lines missed by a walk in row order: %.1f MB in a 512 kB cache, %.1f MB in a 16 MB one "
                "(the source is %.1f MB)\n",
                l2.misses * 64.0 / 1048576.0, l3.misses * 64.0 / 1048576.0, double(basis.N) * 8.0 / 1048576.0);
    sourceMissed = l3.misses * 64.0;
  }
  // The share of the off-diagonal entries whose column lies within 2^k rows of their row, k = 12 ..
  // 20 (a core's L2 holds 2^17 coefficients, the last-level cache 2^22): how much of the product the
  // numbering keeps near, one figure a power of two.
  {
    std::vector<double> within(23, 0.0);
    double count = 0.0;
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint32_t col = FixedBasisMatrixNarrow(M) ? (B.Column[k] & mask) : B.Column[k];
          const uint32_t row = B.First + r, d = col > row ? col - row : row - col;
          unsigned bits = 0;
          while (bits < 22 && (uint64_t(1) << bits) <= d) ++bits;
          within[bits] += 1.0;
          count += 1.0;
        }
    }
    std::printf("reach: share of off-diagonal entries within 2^k rows, k = 12..20 and 22:");
    double sum = 0.0;
    for (unsigned k = 0; k <= 22; ++k) {
      sum += within[k];
      if ((k >= 12 && k <= 20) || k == 22) std::printf(" %u:%.3f", k, count > 0.0 ? sum / count : 0.0);
    }
    std::printf("\n");
  }
  // The same walk cut into the threads' shares (contiguous runs of blocks), each thread with a
  // 1 MB cache of its own and all of them beside each other in one 32 MB cache (their walks
  // interleaved line by line in step): the misses a product at that thread count would meet.
  {
    const int threads = std::max(1, omp_get_max_threads());
    std::vector<CacheModel> own;
    for (int t = 0; t < threads; ++t) own.emplace_back(1048576.0, 8);
    CacheModel shared(32.0 * 1048576.0, 16);
    const size_t nb = M.Blocks.size();
    std::vector<size_t> block(threads), entry(threads, 0);
    for (int t = 0; t < threads; ++t) block[t] = nb * size_t(t) / size_t(threads);
    bool busy = true;
    while (busy) {
      busy = false;
      for (int t = 0; t < threads; ++t) {
        const size_t end = nb * size_t(t + 1) / size_t(threads);
        if (block[t] >= end) continue;
        const FixedBasisMatrixBlockType& B = M.Blocks[block[t]];
        const uint32_t n = B.RowStart[B.RowStart.size() - 1];
        for (int step = 0; step < 16 && entry[t] < n; ++step, ++entry[t]) {
          const uint64_t line = (FixedBasisMatrixNarrow(M) ? (B.Column[entry[t]] & mask) : B.Column[entry[t]]) >> 3;
          const double before = own[t].misses;
          own[t].Touch(line);
          if (own[t].misses != before) shared.Touch(line);
        }
        if (entry[t] >= n) {
          ++block[t];
          entry[t] = 0;
        }
        busy = true;
      }
    }
    double ownMisses = 0.0;
    for (const CacheModel& c : own) ownMisses += c.misses;
    std::printf("source lines missed at %d threads: %.1f MB in their 1 MB caches, %.1f MB in the shared 32 MB one\n",
                threads, ownMisses * 64.0 / 1048576.0, shared.misses * 64.0 / 1048576.0);
  }
  if (std::getenv("KORVAN_REACH_ONLY") != nullptr) {
    FreeFixedBasisMatrix(&M);
    lua_close(L);
    return 0;
  }
  // The blocks visited in the order of the mode-reversed form of their first row's determinant
  // (KORVAN_VISIT=first, =middle: of the middle row).
  if (const char* visit = std::getenv("KORVAN_VISIT")) {
    std::vector<uint64_t> keys;
    if (FixedBasisSortKeys(basis, order, &keys) == 0) {
      const bool middle = std::string(visit) == "middle";
      std::vector<std::pair<uint64_t, long>> byKey;
      for (size_t b = 0; b < M.Blocks.size(); ++b) {
        const FixedBasisMatrixBlockType& B = M.Blocks[b];
        const uint32_t rows = uint32_t(B.RowStart.size() - 1);
        const uint64_t k = keys[B.First + (middle ? rows / 2 : 0)];
        uint64_t rev = 0;
        if (std::string(visit).rfind("sector:", 0) == 0) {
          // (electrons in the first K modes, the other modes' bits, the first K modes' bits)
          const unsigned K = unsigned(std::atoi(visit + 7));
          const uint64_t top = k >> (64 - K), low = (k << K) >> K;
          rev = (uint64_t(__builtin_popcountll(top)) << 58) | ((low >> 8) << K) | top;
        } else {
          for (unsigned m = 0; m < 64; ++m) rev |= ((k >> (63 - m)) & 1u) << m;
        }
        byKey.push_back({rev, long(b)});
      }
      std::stable_sort(byKey.begin(), byKey.end());
      for (const auto& kb : byKey) gVisit.push_back(kb.second);
      CacheModel l2(512.0 * 1024.0, 8), l3(16.0 * 1048576.0, 16), l3b(32.0 * 1048576.0, 16);
      CacheModel r2(512.0 * 1024.0, 8), r3(16.0 * 1048576.0, 16), r3b(32.0 * 1048576.0, 16);
      for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < M.Blocks.size(); ++i) {
          const FixedBasisMatrixBlockType& B = M.Blocks[pass == 0 ? size_t(gVisit[i]) : i];
          const uint32_t rows = uint32_t(B.RowStart.size() - 1);
          for (uint32_t k = 0; k < B.RowStart[rows]; ++k) {
            const uint64_t line = (FixedBasisMatrixNarrow(M) ? (B.Column[k] & mask) : B.Column[k]) >> 3;
            (pass == 0 ? l2 : r2).Touch(line);
            (pass == 0 ? l3 : r3).Touch(line);
            (pass == 0 ? l3b : r3b).Touch(line);
          }
        }
      std::printf("source lines missed in 512 kB / 16 MB / 32 MB: blocks in row order %.1f / %.1f / %.1f MB, in "
                  "visiting order (%s row) %.1f / %.1f / %.1f MB\n",
                  r2.misses * 64.0 / 1048576.0, r3.misses * 64.0 / 1048576.0, r3b.misses * 64.0 / 1048576.0, visit,
                  l2.misses * 64.0 / 1048576.0, l3.misses * 64.0 / 1048576.0, l3b.misses * 64.0 / 1048576.0);
    }
  }
  EntryLayout(M);
  // The functions as the solver makes its Krylov functions: on the basis, coefficients copied in.
  WaveFunctionType in, out;
  if (WaveFunctionInitCopyBasis(&in, basis) != 0 || WaveFunctionInitCopyBasis(&out, basis) != 0) return 1;
  for (uint32_t e = 1; e <= basis.N; ++e) WaveFunctionRe(in, e) = WaveFunctionRe(basis, e);
  std::vector<double> times;
  double dot = 0.0;
  for (int k = 0; k < repeats + 2; ++k) {
    t = omp_get_wtime();
    FixedBasisMatrixApply(M, H, in, &out, &dot);
    if (k >= 2) times.push_back(omp_get_wtime() - t);
  }
  std::sort(times.begin(), times.end());
  const double bytes = double(FixedBasisMatrixBytes(M)) + 2.0 * double(basis.N) * sizeof(double);
  std::printf("threads %d: product best %.2f ms, median %.2f ms (%.1f GB/s of %.1f MB at the best) <in|H in> %.10e "
              "load %.2f\n",
              omp_get_max_threads(), times.front() * 1e3, times[times.size() / 2] * 1e3, bytes / times.front() * 1e-9,
              bytes / 1048576.0, dot, LoadAverage());
  // With KORVAN_TURN_LAYOUTS="a b ...": the model's script run again with each of those arguments
  // (its modes laid out otherwise: the same determinants, H's terms on other modes), each H's
  // matrix in its own sorted numbering beside this one, and the products timed in turn, one of each
  // a round (the machine's load meets all alike). Each product acts on the same random
  // coefficients, so their sums differ between layouts: only the times count here (the solver's
  // energies in each layout are compared by whole runs).
  if (const char* turn = std::getenv("KORVAN_TURN_LAYOUTS")) {
    std::vector<std::string> names = {argument};
    for (const char* c = turn; *c != 0;) {
      while (*c == ' ') ++c;
      const char* e = c;
      while (*e != 0 && *e != ' ') ++e;
      if (e > c) names.emplace_back(c, e);
      c = e;
    }
    std::vector<FixedBasisMatrixType> mats(names.size());
    std::vector<OperatorType> ops(names.size());
    ops[0] = H;
    lua_getglobal(L, "H");
    lua_setglobal(L, "kept0");
    for (size_t i = 1; i < names.size(); ++i) {
      // A name ending in ":own" keeps the modes' own order in the numbering (the solver's order of
      // the modes, SolverModePlaces, left out): old and new numberings of one layout in turn.
      const bool own = names[i].size() > 4 && names[i].compare(names[i].size() - 4, 4, ":own") == 0;
      const std::string layout = own ? names[i].substr(0, names[i].size() - 4) : names[i];
      const std::string again = "args = {'" + layout + "'} dofile('" + script + "')";
      if (luaL_dostring(L, again.c_str()) != LUA_OK) {
        std::printf("could not run %s %s: %s\n", script.c_str(), names[i].c_str(), lua_tostring(L, -1));
        return 1;
      }
      lua_getglobal(L, "H");
      ops[i] = *korvan::CheckRecord<OperatorType>(L, -1);
      // Held by a global of its own: the script's next run takes H for its own operator, and the
      // collector would free this one under the copy of its record.
      lua_setglobal(L, ("kept" + std::to_string(i)).c_str());
      FixedBasisOrderType o;
      SolverModePlacesOn() = !own;
      const bool made = FixedBasisSortedOrder(ops[i], basis, &o, lastModesFirst) == 0 &&
                        BuildFixedBasisMatrixInOrder(ops[i], basis, false, -1.0, o, &mats[i], true) == 0;
      SolverModePlacesOn() = true;
      if (!made) return 1;
      std::printf("layout %s: %.0f elements, packed %.1f MB\n", names[i].c_str(), double(mats[i].NNonZero),
                  double(FixedBasisMatrixBytes(mats[i])) / 1048576.0);
    }
    std::vector<std::vector<double>> tt(names.size());
    std::vector<double> dots(names.size());
    for (int k = 0; k < repeats + 1; ++k)
      for (size_t i = 0; i < names.size(); ++i) {
        const FixedBasisMatrixType& A = i == 0 ? M : mats[i];
        t = omp_get_wtime();
        FixedBasisMatrixApply(A, ops[i], in, &out, &dots[i]);
        if (k > 0) tt[i].push_back(omp_get_wtime() - t);
      }
    std::printf("in turn, %d rounds, threads %d, load %.2f (best / median ms):", repeats, omp_get_max_threads(),
                LoadAverage());
    for (size_t i = 0; i < names.size(); ++i) {
      std::sort(tt[i].begin(), tt[i].end());
      std::printf(" %s %.2f / %.2f;", names[i].c_str(), tt[i].front() * 1e3, tt[i][tt[i].size() / 2] * 1e3);
    }
    std::printf("\n");
    for (size_t i = 1; i < names.size(); ++i) FreeFixedBasisMatrix(&mats[i]);
    FreeFixedBasisMatrix(&M);
    lua_close(L);
    return 0;
  }
  BytesAgainstTriad(M, H, in, &out, sourceMissed, repeats);
  Variants(M, H, in, &out, "gathered", repeats);
  // With KORVAN_COMPARE_ORDERS=1: the matrix in the other order of the modes beside this one,
  // their products timed in turn (one of each per round, so that the machine's load meets both
  // alike).
  if (std::getenv("KORVAN_COMPARE_ORDERS") != nullptr) {
    FixedBasisOrderType other;
    FixedBasisMatrixType F;
    if (FixedBasisSortedOrder(H, basis, &other, !lastModesFirst) != 0 ||
        BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, other, &F) != 0 ||
        PackFixedBasisMatrixValues(&F, FixedBasisPackOrder::DiagonalFirst) != 0)
      return 1;
    std::vector<double> tThis, tFirst;
    for (int k = 0; k < repeats + 1; ++k) {
      t = omp_get_wtime();
      FixedBasisMatrixApply(M, H, in, &out, &dot);
      if (k > 0) tThis.push_back(omp_get_wtime() - t);
      t = omp_get_wtime();
      FixedBasisMatrixApply(F, H, in, &out, &dot);
      if (k > 0) tFirst.push_back(omp_get_wtime() - t);
    }
    std::sort(tThis.begin(), tThis.end());
    std::sort(tFirst.begin(), tFirst.end());
    std::printf("in turn, %zu rounds: %s modes most significant best %.2f / median %.2f ms; %s modes most "
                "significant best %.2f / median %.2f ms; load %.2f\n",
                tThis.size(), order.Reversed != 0 ? "last" : "first", tThis.front() * 1e3,
                tThis[tThis.size() / 2] * 1e3, other.Reversed != 0 ? "last" : "first", tFirst.front() * 1e3,
                tFirst[tFirst.size() / 2] * 1e3, LoadAverage());
    FreeFixedBasisMatrix(&F);
  }
  // The same with every column moved next to its row (the value numbers kept): the product's time
  // when every gather hits the nearest cache, what the arithmetic alone costs.
  if (std::getenv("KORVAN_LOCAL_COLUMNS") != nullptr && FixedBasisMatrixNarrow(M)) {
    for (FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint32_t col = std::min(basis.N, B.First + r + (k - B.RowStart[r]) % 8);
          B.Column[k] = (B.Column[k] & ~mask) | col;
        }
    }
    times.clear();
    for (int k = 0; k < repeats + 2; ++k) {
      t = omp_get_wtime();
      FixedBasisMatrixApply(M, H, in, &out, &dot);
      if (k >= 2) times.push_back(omp_get_wtime() - t);
    }
    std::sort(times.begin(), times.end());
    Variants(M, H, in, &out, "local", repeats);
    // KORVAN_EVEN_ROWS=1: the same entries with each group of four rows cut into rows of equal
    // length (the last row takes the remainder): what the rows' unequal lengths (the tails and
    // their exits) cost. The sums are then of other rows; only the times count.
    if (std::getenv("KORVAN_EVEN_ROWS") != nullptr) {
      for (FixedBasisMatrixBlockType& B : M.Blocks) {
        const uint32_t rows = uint32_t(B.RowStart.size() - 1);
        for (uint32_t r = 0; r + 4 <= rows; r += 4) {
          const uint32_t a = B.RowStart[r], each = (B.RowStart[r + 4] - a) / 4;
          for (uint32_t i = 1; i < 4; ++i) B.RowStart[r + i] = a + i * each;
        }
      }
      Variants(M, H, in, &out, "local, even rows", repeats);
    }
    std::printf("local columns: product best %.2f ms, median %.2f ms (%.1f GB/s), %.2f ns an entry a thread\n",
                times.front() * 1e3, times[times.size() / 2] * 1e3, bytes / times.front() * 1e-9,
                times.front() * 1e9 * omp_get_max_threads() / double(M.NNonZero));
  }
  FreeFixedBasisMatrix(&M);
  lua_close(L);
  return 0;
}
