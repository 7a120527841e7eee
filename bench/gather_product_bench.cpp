// B2's product and matrix build, other ways (not a test), each timed in turn against the library
// in one process, round after round, with the image checked bit for bit against the library's:
//   (default)        a group of rows' terms (table value times coefficient) made eight at a time
//                    with the processor's gathers (AVX-512), then each row summed from them in its
//                    own order; KORVAN_GROUP rows a group (4), their coefficients asked for
//                    KORVAN_AHEAD groups ahead (2; 0 asks for none);
//   KORVAN_HINT=0..3 the library's kernel with the coefficients asked for at that cache level
//                    (3 is the library's), a..d: at 1, 3, 4 or 6 groups ahead instead of 2;
//   KORVAN_HINT=s|u  each group's column words cut into columns and value numbers once, two groups
//                    ahead, the sums reading both from the first-level cache (s: the requests
//                    spread among the terms, u: in one burst).
// KORVAN_BUILD=1 times the solver's numbering and matrix build instead (wall and processor time,
// and a digest of the columns); KORVAN_RANK=1 the sorted basis's rank of every determinant, by its
// reader and by its loops.
// B2 at 8 threads, load 6-27 (the library 23.6-27 ms best): gathers 45-47 ms (2x at one thread
// too: the processor's gathers cost more than the scalar loads); other levels 0-2 and other
// distances equal or 4-10 % slower; cut words 1.7x slower at one thread. The rank's reader 6-9 ns
// a determinant against 13-15 ns by the loops; the build 18 % less processor time with it.
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/interpreter.h"
#include "host/piece_pool.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/matrices/sorted_basis_rank.h"
#include "manybody/matrices/term_walk.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_sweep.h"
#include "script/values/script_values.h"
#include "whole_space.h"

namespace {

// Returns the start of the real coefficients when page p begins exactly p * kWaveFunctionPageSize
// doubles after page 0, so that the kernels can index one array across page borders. A single page
// out of line gives nullptr, and main then stops with status 3.
double* Flat(const WaveFunctionType& f) {
  double* base = f.ValueRe[0];
  for (uint32_t p = 1; p < f.NBlok; ++p)
    if (f.ValueRe[p] != base + size_t(p) * kWaveFunctionPageSize) return nullptr;
  return base;
}

// Both settings are read once, during static initialisation, so changing the environment later in
// the run has no effect.
const int kGroup = std::getenv("KORVAN_GROUP") ? std::atoi(std::getenv("KORVAN_GROUP")) : 4;
const int kAheadGroups = std::getenv("KORVAN_AHEAD") ? std::atoi(std::getenv("KORVAN_AHEAD")) : 2;

// Rows [r0, r1) of block B (narrow, diagonal first): y = M x + c x, returns <x|y> over the rows.
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) double GatherRows(
    const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r0, uint32_t r1, const double* x,
    double* y, double c, int group, int ahead) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* diag = B.Diagonal.data();
  const double* table = M.Table.data();
  // A stored word carries the column in its low ColumnBits bits and the value number, an index
  // into Table, in the bits above. With ColumnBits = 20, the word 0x00500007 means column 7 and
  // value number 5.
  const __m256i mask = _mm256_set1_epi32(int(FixedBasisColumnMask(M)));
  const __m128i shift = _mm_cvtsi32_si128(int(M.ColumnBits));
  constexpr size_t kCap = 4096;
  // Holds the products of one group of rows. The aligned 512-bit stores below need the 64-byte
  // alignment, and they write eight doubles even for the last, partly filled batch.
  alignas(64) double prod[kCap + 8];
  alignas(32) uint32_t near[8];
  double d = 0.0;
  for (uint32_t r = r0; r < r1; r += uint32_t(group)) {
    const uint32_t re = std::min(r1, r + uint32_t(group));
    if (ahead > 0) {
      // Rows of the group `ahead` groups further on, clamped to r1. For rows 0 to 10 with group 4
      // and ahead 2, r = 0 asks for rows 8 and 9, while r = 4 gives a0 = a1 = 10 and an empty
      // loop. The first groups of a call are therefore summed without an earlier request.
      const uint32_t a0 = std::min(r1, r + uint32_t(group * ahead));
      const uint32_t a1 = std::min(r1, a0 + uint32_t(group));
      for (uint32_t k = rs[a0], end = rs[a1]; k < end; k += 8) {
        // One bit per word still to read: 3 words left give (1 << 3) - 1 = 7, the three low lanes.
        // The masked load does not touch the other lanes, so it cannot fault past the end of
        // Column. The test for 8 or more also keeps the shift count below 32, where it would be
        // undefined.
        const __mmask8 m = end - k >= 8 ? __mmask8(0xFF) : __mmask8((1u << (end - k)) - 1u);
        const __m256i w = _mm256_maskz_loadu_epi32(m, col + k);
        _mm256_store_si256(reinterpret_cast<__m256i*>(near), _mm256_and_si256(w, mask));
        // The masked-out lanes hold column 0, so the requests stop at the count of real words.
        const unsigned cnt = std::min(8u, end - k);
        for (unsigned j = 0; j < cnt; ++j) _mm_prefetch(reinterpret_cast<const char*>(x + near[j]), _MM_HINT_T0);
      }
    }
    const uint32_t b0 = rs[r], bE = rs[re];
    // A group with more terms than prod can hold ends the process before anything is written past
    // the buffer.
    if (bE - b0 > kCap) std::abort();
    for (uint32_t k = b0; k < bE; k += 8) {
      const __mmask8 m = bE - k >= 8 ? __mmask8(0xFF) : __mmask8((1u << (bE - k)) - 1u);
      const __m256i w = _mm256_maskz_loadu_epi32(m, col + k);
      const __m256i ci = _mm256_and_si256(w, mask);
      const __m256i vi = _mm256_srl_epi32(w, shift);
      // Lanes outside the mask take 0.0 from the first argument and read no memory. The indices
      // are signed 32-bit numbers scaled by 8, the size of a double, so columns and value numbers
      // have to stay below 2^31.
      const __m512d t = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, vi, table, 8);
      const __m512d xv = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, ci, x, 8);
      // k - b0 is a multiple of 8, which keeps the store aligned. The products lie in the order of
      // the stored words, so each row's terms form one contiguous run that can be summed in the
      // row's own order.
      _mm512_store_pd(prod + (k - b0), _mm512_mul_pd(t, xv));
    }
    // The side-by-side sums are written for exactly four rows. Other group sizes, and a shorter
    // group at the end of the range, take the row-by-row branch, which adds the same terms in the
    // same order.
    if (re - r == 4) {
      const uint32_t q0 = rs[r] - b0, q1 = rs[r + 1] - b0, q2 = rs[r + 2] - b0, q3 = rs[r + 3] - b0, q4 = bE - b0;
      const uint32_t e = B.First + r;
      // The diagonal term comes first, as the storage form demands, because a different order of
      // additions could change the last bits. Adding it to 0.0 turns a product of -0.0 into +0.0,
      // as in a sum started from zero, and the images are compared bit for bit.
      double s0 = 0.0 + diag[r] * x[e], s1 = 0.0 + diag[r + 1] * x[e + 1], s2 = 0.0 + diag[r + 2] * x[e + 2],
             s3 = 0.0 + diag[r + 3] * x[e + 3];
      // The four rows advance together for the length of the shortest, then each finishes alone.
      // Rows of 5, 7, 5 and 6 terms give n = 5, with 0, 2, 0 and 1 terms left over. Interleaving
      // rows does not alter the order within any of them.
      const uint32_t n = std::min(std::min(q1 - q0, q2 - q1), std::min(q3 - q2, q4 - q3));
      for (uint32_t t = 0; t < n; ++t) {
        s0 += prod[q0 + t];
        s1 += prod[q1 + t];
        s2 += prod[q2 + t];
        s3 += prod[q3 + t];
      }
      for (uint32_t k = q0 + n; k < q1; ++k) s0 += prod[k];
      for (uint32_t k = q1 + n; k < q2; ++k) s1 += prod[k];
      for (uint32_t k = q2 + n; k < q3; ++k) s2 += prod[k];
      for (uint32_t k = q3 + n; k < q4; ++k) s3 += prod[k];
      const double ss[4] = {s0, s1, s2, s3};
      for (int i = 0; i < 4; ++i) {
        const double xe = x[e + i];
        // The constant part is added last, after the whole row sum. Contraction is switched off
        // for this function because the AVX-512 target has fused multiply-add: fusing this line
        // would round once instead of twice and could change bits of the image.
        const double ye = ss[i] + c * xe;
        y[e + i] = ye;
        d += xe * ye;
      }
    } else {
      for (uint32_t i = r; i < re; ++i) {
        const uint32_t e = B.First + i;
        double s = 0.0 + diag[i] * x[e];
        for (uint32_t k = rs[i] - b0, end = rs[i + 1] - b0; k < end; ++k) s += prod[k];
        const double xe = x[e];
        const double ye = s + c * xe;
        y[e] = ye;
        d += xe * ye;
      }
    }
  }
  return d;
}

// Computes y = M x + c x over all blocks with GatherRows and returns <x|y>. Blocks may run on
// different threads: x is shared and only read, and each row writes its own element of y.
double GatherProduct(const FixedBasisMatrixType& M, double c, const double* x, double* y) {
  const long blocks = long(M.Blocks.size());
  std::vector<double> dots(static_cast<size_t>(blocks));
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    // The dot is assigned, not added, so a block's rows have to arrive in a single call for its
    // entry to cover the whole block.
    dots[size_t(k)] = GatherRows(M, M.Blocks[size_t(k)], r0, r1, x, y, c, kGroup, kAheadGroups);
  };
  const auto rows = [&](long k) { return uint32_t(M.Blocks[size_t(k)].RowStart.size() - 1); };
  korvan::RunBlockPieces(blocks, 1, rows, rowsOf);
  // The block dots are added here in block order, after the parallel part, so the order in which
  // threads finish cannot affect the rounding of the total.
  wavefunction_detail::KahanAccumulator t;
  for (long k = 0; k < blocks; ++k) t.Add(dots[size_t(k)]);
  return t.s;
}

// Rows of block B (narrow, diagonal first) with each group of four rows' column words cut into
// columns and value numbers once, two groups ahead, while their coefficients are asked for; the
// sums then read the two numbers from the first-level cache. Spread: the requests among the terms.
template <bool Spread>
double DecodedRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r0, uint32_t r1,
                   const double* x, double* y, double c) {
  const uint32_t* col = B.Column.data();
  const uint32_t* rs = B.RowStart.data();
  const double* diag = B.Diagonal.data();
  const double* table = M.Table.data();
  const uint32_t mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  constexpr uint32_t kCap = 2048;
  // A ring of three groups, indexed by g % 3. While group g is summed, g + 1 and g + 2 are already
  // cut, and group g + 3 reuses the slot of g only after g is done. The arrays take 2 * 3 * 2048 *
  // 4 bytes = 48 KB for each thread, and each call refills them from its own group 0.
  alignas(64) static thread_local uint32_t ci[3][kCap], vi[3][kCap];
  // Cuts the words of group g into its ring slot and returns how many there are. A group at the
  // end may have fewer than four rows. With Spread the `ask` flag has no effect here, since the
  // summing loop issues the requests itself.
  const auto decode = [&](uint32_t g, bool ask) {
    const uint32_t a = std::min(r1, r0 + 4 * g), b = std::min(r1, a + 4);
    const uint32_t k0 = rs[a], k1 = rs[b];
    if (k1 - k0 > kCap) std::abort();
    uint32_t* cc = ci[g % 3];
    uint32_t* vv = vi[g % 3];
    for (uint32_t k = k0; k < k1; ++k) {
      const uint32_t w = col[k];
      cc[k - k0] = w & mask;
      vv[k - k0] = w >> shift;
    }
    if (ask && !Spread)
      for (uint32_t k = 0; k < k1 - k0; ++k) __builtin_prefetch(x + cc[k]);
    return k1 - k0;
  };
  double d = 0.0;
  // Rounded up, so 10 rows make (10 + 3) / 4 = 3 groups, the last with two rows. An empty range
  // makes none, and the decode of group 0 below then finds no words.
  const uint32_t groups = (r1 - r0 + 3) / 4;
  // The ring must hold groups 0 and 1 before the loop, which itself cuts only group g + 2. Group 0
  // is used at once, so asking for its coefficients ahead would gain nothing.
  decode(0, false);
  if (groups > 1) decode(1, true);
  for (uint32_t g = 0; g < groups; ++g) {
    // Stays 0 for the last two groups, where no group g + 2 exists. The slot behind `ca` then
    // still holds older columns, and the zero count keeps them from being requested.
    uint32_t am = 0;
    if (g + 2 < groups) am = decode(g + 2, true);
    const uint32_t* ca = ci[(g + 2) % 3];
    const uint32_t r = r0 + 4 * g;
    const uint32_t* cc = ci[g % 3];
    const uint32_t* vv = vi[g % 3];
    // Row starts count words from the start of the block, while the cut arrays start at the
    // group's first word, so this offset is subtracted from each row start.
    const uint32_t base = rs[r];
    if (r + 4 <= r1) {
      const uint32_t q0 = 0, q1 = rs[r + 1] - base, q2 = rs[r + 2] - base, q3 = rs[r + 3] - base, q4 = rs[r + 4] - base;
      const uint32_t e = B.First + r;
      double s0 = 0.0 + diag[r] * x[e], s1 = 0.0 + diag[r + 1] * x[e + 1], s2 = 0.0 + diag[r + 2] * x[e + 2],
             s3 = 0.0 + diag[r + 3] * x[e + 3];
      const uint32_t n = std::min(std::min(q1 - q0, q2 - q1), std::min(q3 - q2, q4 - q3));
      uint32_t t = 0;
      if constexpr (Spread) {
        // Every step sums one term of each of the four rows and issues four requests. With n = 4
        // and am = 22, m = min(4, 5) = 4: the loop asks for 16 coefficients and the loop after it
        // for the other 6.
        const uint32_t m = std::min(n, am / 4);
        for (; t < m; ++t) {
          __builtin_prefetch(x + ca[4 * t]);
          s0 += table[vv[q0 + t]] * x[cc[q0 + t]];
          __builtin_prefetch(x + ca[4 * t + 1]);
          s1 += table[vv[q1 + t]] * x[cc[q1 + t]];
          __builtin_prefetch(x + ca[4 * t + 2]);
          s2 += table[vv[q2 + t]] * x[cc[q2 + t]];
          __builtin_prefetch(x + ca[4 * t + 3]);
          s3 += table[vv[q3 + t]] * x[cc[q3 + t]];
        }
        for (uint32_t k = 4 * m; k < am; ++k) __builtin_prefetch(x + ca[k]);
      }
      // Continues from where the spread loop stopped, or from 0 without Spread, so no term is
      // skipped or added twice.
      for (; t < n; ++t) {
        s0 += table[vv[q0 + t]] * x[cc[q0 + t]];
        s1 += table[vv[q1 + t]] * x[cc[q1 + t]];
        s2 += table[vv[q2 + t]] * x[cc[q2 + t]];
        s3 += table[vv[q3 + t]] * x[cc[q3 + t]];
      }
      for (uint32_t k = q0 + n; k < q1; ++k) s0 += table[vv[k]] * x[cc[k]];
      for (uint32_t k = q1 + n; k < q2; ++k) s1 += table[vv[k]] * x[cc[k]];
      for (uint32_t k = q2 + n; k < q3; ++k) s2 += table[vv[k]] * x[cc[k]];
      for (uint32_t k = q3 + n; k < q4; ++k) s3 += table[vv[k]] * x[cc[k]];
      const double ss[4] = {s0, s1, s2, s3};
      for (int i = 0; i < 4; ++i) {
        const double xe = x[e + i];
        const double ye = ss[i] + c * xe;
        y[e + i] = ye;
        d += xe * ye;
      }
    } else {
      if constexpr (Spread)
        for (uint32_t k = 0; k < am; ++k) __builtin_prefetch(x + ca[k]);
      for (uint32_t i = r; i < r1; ++i) {
        const uint32_t e = B.First + i;
        double s = 0.0 + diag[i] * x[e];
        for (uint32_t k = rs[i] - base, end = rs[i + 1] - base; k < end; ++k) s += table[vv[k]] * x[cc[k]];
        const double xe = x[e];
        const double ye = s + c * xe;
        y[e] = ye;
        d += xe * ye;
      }
    }
  }
  return d;
}

// Divides the blocks and adds their dots the way GatherProduct does. The scratch arrays of
// DecodedRows belong to the thread, so blocks running at the same time do not disturb each other.
template <bool Spread>
double DecodedProduct(const FixedBasisMatrixType& M, double c, const double* x, double* y) {
  const long blocks = long(M.Blocks.size());
  std::vector<double> dots(static_cast<size_t>(blocks));
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    dots[size_t(k)] = DecodedRows<Spread>(M, M.Blocks[size_t(k)], r0, r1, x, y, c);
  };
  const auto rows = [&](long k) { return uint32_t(M.Blocks[size_t(k)].RowStart.size() - 1); };
  korvan::RunBlockPieces(blocks, 1, rows, rowsOf);
  wavefunction_detail::KahanAccumulator t;
  for (long k = 0; k < blocks; ++k) t.Add(dots[size_t(k)]);
  return t.s;
}

// The library's kernel on flat functions with the coefficients asked for at cache level `hint`.
template <int Hint, int Ahead = 2>
double HintProduct(const FixedBasisMatrixType& M, double c, const double* x, double* y) {
  const long blocks = long(M.Blocks.size());
  std::vector<double> dots(static_cast<size_t>(blocks));
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
    double d = 0.0;
    const auto load = [&](uint32_t col) { return x[col]; };
    // Gives the starting value of a row sum, and so also the type in which the kernel sums.
    const auto zero = [](uint32_t) { return 0.0; };
    // Receives a finished row sum with the row's number inside the block; B.First turns that into
    // the element number. The constant part and the dot are added here, in the order in which the
    // kernel ends its rows.
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e];
      const double ye = sum + c * xe;
      y[e] = ye;
      d += xe * ye;
    };
    // The storage form is fixed at compile time, so the matrix must already be NarrowFirst; main
    // checks this before any product runs. Hint is a template parameter because __builtin_prefetch
    // accepts only a constant for the cache level.
    fixed_basis_detail::RowsOfForm<FixedBasisForm::NarrowFirst, false, Ahead>(
        M, B, r0, r1, load, zero, emit, [&](uint32_t col) { __builtin_prefetch(x + col, 0, Hint); });
    dots[size_t(k)] = d;
  };
  const auto rows = [&](long k) { return uint32_t(M.Blocks[size_t(k)].RowStart.size() - 1); };
  korvan::RunBlockPieces(blocks, 1, rows, rowsOf);
  wavefunction_detail::KahanAccumulator t;
  for (long k = 0; k < blocks; ++k) t.Add(dots[size_t(k)]);
  return t.s;
}

}  // namespace

// Takes a Lua script, a string handed to it as args[1], and the number of rounds (20 if absent, at
// least 1). Status 2 means no script was given, 1 a failed step, 3 coefficients not in one array,
// 4 another storage form and 5 no rank. A difference between the images is printed and leaves the
// status at 0.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string script = argv[1];
  const std::string argument = argc > 2 ? argv[2] : "";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  lua_State* L = korvan::OpenInterpreter();
  const std::string chunk = "args = {'" + argument + "'} dofile('" + script + "')";
  if (luaL_dostring(L, chunk.c_str()) != LUA_OK) return 1;
  // The script has to leave its results in the globals H, NF and NE. After the two further pushes
  // NE is on top of the stack at -1 and NF lies below it at -2.
  lua_getglobal(L, "H");
  const OperatorType H = *korvan::CheckRecord<OperatorType>(L, -1);
  lua_getglobal(L, "NF");
  lua_getglobal(L, "NE");
  const unsigned nf = unsigned(lua_tointeger(L, -2)), ne = unsigned(lua_tointeger(L, -1));
  WaveFunctionType basis = WholeSpace(nf, ne);
  if (std::getenv("KORVAN_BUILD")) {
    // The solver's numbering and matrix build, round after round.
    for (int k = 0; k < rounds; ++k) {
      const double t0 = omp_get_wtime();
      FixedBasisOrderType order;
      if (FixedBasisSortedOrder(H, basis, &order, false) != 0) return 1;
      const double t1 = omp_get_wtime();
      FixedBasisMatrixType M;
      // std::clock counts the processor time of the whole process, all threads together, so this
      // figure can exceed the wall time of the matrix build. The numbering before it is timed by
      // the wall clock alone.
      const double c1 = double(std::clock()) / CLOCKS_PER_SEC;
      if (BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, order, &M, true) != 0) return 1;
      const double t2 = omp_get_wtime();
      const double c2 = double(std::clock()) / CLOCKS_PER_SEC;
      // The digest depends on the order as well as on the words: 2 then 5 gives 2 * 1000003 + 5 =
      // 2000011, while 5 then 2 gives 5000017. It wraps modulo 2^64, so builds that store the same
      // words in the same order print the same digest.
      uint64_t h = 0;
      for (const FixedBasisMatrixBlockType& B : M.Blocks)
        for (const uint32_t c : B.Column) h = h * 1000003u + c;
      std::printf("numbering %.3f s, matrix %.3f s, %.2f cpu-s (rank %s, digest %016llx)\n", t1 - t0, t2 - t1, c2 - c1,
                  order.Rank.Pieces.empty() ? "none" : "used", (unsigned long long)h);
    }
    return 0;
  }
  if (std::getenv("KORVAN_RANK")) {
    SortedBasisRankType S;
    if (BuildSortedBasisRank(H, basis, &S) != 0) return 5;
    std::printf("rank: %zu pieces, %zu row parts, table %zu KB, reverse %u\n", S.Pieces.size(), S.RowParts.size(),
                S.Table.size() * 4 / 1024, S.Reverse);
    for (const auto& p : S.Pieces)
      std::printf("  piece shift %u rows %u parts %u..%u\n", p.share.shift, p.rows, p.first, p.first + p.count);
    // The determinants are turned into words beforehand, so that the timed loops contain the rank
    // lookup and not the conversion. Element e, counted from 1, goes to slot e - 1.
    std::vector<uint64_t> words(basis.N);
    for (uint32_t e = 1; e <= basis.N; ++e)
      words[e - 1] = korvan::terms::DeterminantWord(WaveFunctionDet(basis, e), basis.NWord);
    // Printing this sum keeps the compiler from dropping the lookups. It runs on through both
    // loops, which have equally many rounds: if the two ways agree on every word, the last total
    // printed is twice the last one of the reader, modulo 2^64.
    uint64_t sink = 0;
    const SortedBasisRankReader reader(S);
    for (int k = 0; k < rounds; ++k) {
      const double t0 = omp_get_wtime();
      for (const uint64_t w : words) sink += reader(w);
      std::printf("reader of %u words: %.2f ns each (%llu)\n", basis.N, (omp_get_wtime() - t0) * 1e9 / basis.N,
                  (unsigned long long)sink);
    }
    for (int k = 0; k < rounds; ++k) {
      const double t0 = omp_get_wtime();
      for (const uint64_t w : words) sink += SortedBasisRankIndex(S, w);
      std::printf("rank of %u words: %.2f ns each (%llu)\n", basis.N, (omp_get_wtime() - t0) * 1e9 / basis.N,
                  (unsigned long long)sink);
    }
    return 0;
  }
  FixedBasisOrderType order;
  if (FixedBasisSortedOrder(basis, &order, false) != 0) return 1;
  FixedBasisMatrixType M;
  if (BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, order, &M, true) != 0) return 1;
  std::printf("%u determinants, packed %.1f MB, form %d, %zu values, column bits %u\n", basis.N,
              double(FixedBasisMatrixBytes(M)) / 1048576.0, int(FixedBasisFormOf(M)), M.Table.size(), M.ColumnBits);
  // The kernels below read 32-bit words holding column and value number, with the diagonal stored
  // apart. Any other form would be misread, so the run ends here.
  if (FixedBasisFormOf(M) != FixedBasisForm::NarrowFirst) return 4;
  // f[0] is the input, f[1] receives the library's image and f[2] that of the product under test.
  WaveFunctionType f[3];
  for (WaveFunctionType& g : f)
    if (WaveFunctionInitCopyBasis(&g, basis) != 0) return 1;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // The fixed seed gives the same input on every run. Values uniform in [-1, 1) have a mean square
  // of 1/3, so dividing by sqrt(N) keeps the squared norm near 1/3 for any basis size.
  for (uint32_t e = 1; e <= basis.N; ++e) WaveFunctionRe(f[0], e) = value(rng) / std::sqrt(double(basis.N));
  double* xf = Flat(f[0]);
  double* uf = Flat(f[1]);
  double* vf = Flat(f[2]);
  if (!xf || !uf || !vf) return 3;
  // The kernels here get the constant as a number and add c * x themselves, while
  // FixedBasisMatrixApply is given H. Both images must contain it to agree.
  const double c = korvan::apply::ConstantTermSum(H).re;
  std::vector<double> tOld, tNew;
  double dOld = 0.0, dNew = 0.0;
  for (int k = 0; k < rounds; ++k) {
    double t0 = omp_get_wtime();
    FixedBasisMatrixApply(M, H, f[0], &f[1], &dOld);
    tOld.push_back(omp_get_wtime() - t0);
    t0 = omp_get_wtime();
    const char* mode = std::getenv("KORVAN_HINT");
    // Only the first character of the setting counts, and whatever is not listed, '0' among it,
    // runs at level 0. The chain of tests is needed because level and distance are template
    // arguments.
    if (mode == nullptr) dNew = GatherProduct(M, c, xf, vf);
    else if (mode[0] == 's') dNew = DecodedProduct<true>(M, c, xf, vf);
    else if (mode[0] == 'u') dNew = DecodedProduct<false>(M, c, xf, vf);
    else if (mode[0] == 'a') dNew = HintProduct<3, 1>(M, c, xf, vf);
    else if (mode[0] == 'b') dNew = HintProduct<3, 3>(M, c, xf, vf);
    else if (mode[0] == 'c') dNew = HintProduct<3, 4>(M, c, xf, vf);
    else if (mode[0] == 'd') dNew = HintProduct<3, 6>(M, c, xf, vf);
    else if (mode[0] == '3') dNew = HintProduct<3>(M, c, xf, vf);
    else if (mode[0] == '2') dNew = HintProduct<2>(M, c, xf, vf);
    else if (mode[0] == '1') dNew = HintProduct<1>(M, c, xf, vf);
    else dNew = HintProduct<0>(M, c, xf, vf);
    tNew.push_back(omp_get_wtime() - t0);
  }
  // Each round overwrites both images, so this compares those of the last round. Comparing bytes
  // also tells -0.0 from +0.0, which == would not.
  size_t differ = 0;
  for (uint32_t e = 1; e <= basis.N; ++e)
    if (std::memcmp(uf + e, vf + e, sizeof(double)) != 0) ++differ;
  // Sorts its own copy and returns the fastest and the middle time in milliseconds. With 20 rounds
  // the middle is v[10], the upper of the two central values. At least one round always runs, so
  // the list is not empty.
  auto best = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(v.front() * 1e3, v[v.size() / 2] * 1e3);
  };
  const auto a = best(tOld), b = best(tNew);
  std::printf("library: best %.2f median %.2f ms; gathers (group %d, ahead %d): best %.2f median %.2f ms\n", a.first,
              a.second, kGroup, kAheadGroups, b.first, b.second);
  std::printf("elements differing %zu; dots %.17g %.17g (%s)\n", differ, dOld, dNew,
              std::memcmp(&dOld, &dNew, sizeof(double)) == 0 ? "same bits" : "DIFFER");
  return 0;
}
