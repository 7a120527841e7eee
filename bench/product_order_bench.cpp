// The eigen-solver's product on the whole space of a model (not a test): a Lua script sets H, NF
// and NE (bench/product_order_model.lua: B2 with its modes in one of several layouts); the program
// builds the space of NE electrons in NF modes, its sorted numbering, H's packed matrix in it, and
// times products of a random function (the fastest and the median of `repeats`), with the spread
// of the columns about their row (how far a row's gathers reach) and the bytes a product moves.
//
// Build and run (from the source directory):
//   cmake --build build --target product_order_bench
//   OMP_NUM_THREADS=4 taskset -c 8-11 build/bench/product_order_bench bench/product_order_model.lua shells 20
// Environment: KORVAN_MODE_ORDER=last numbers the determinants with the last modes most
// significant; KORVAN_COMPARE_ORDERS=1 also builds the matrix in the other order and times the
// two products in turn; KORVAN_LOCAL_COLUMNS=1 times a copy with every column next to its row.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

namespace {

// Every determinant of ne electrons in nf modes (mode m the bit 0x80 >> m % 8 of byte m / 8).
WaveFunctionType WholeSpace(unsigned nf, unsigned ne) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = nf;
  psi.NBoson = 0;
  double count = 1.0;
  for (unsigned k = 0; k < ne; ++k) count = count * double(nf - k) / double(k + 1);
  unsigned bits = 7;
  while (double(uint64_t(1) << bits) < count) ++bits;
  psi.NBitsKey = bits;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(psi.NWord);
  std::vector<unsigned> pick(ne);
  for (unsigned k = 0; k < ne; ++k) pick[k] = k;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  while (true) {
    std::fill(det.begin(), det.end(), 0);
    for (unsigned m : pick) det[m / 8] |= uint8_t(0x80u >> (m % 8));
    RealWaveFunctionAddElement(&psi, det.data(), value(rng));
    int k = int(ne) - 1;
    while (k >= 0 && pick[size_t(k)] == nf - ne + unsigned(k)) --k;
    if (k < 0) break;
    ++pick[size_t(k)];
    for (unsigned j = unsigned(k) + 1; j < ne; ++j) pick[j] = pick[j - 1] + 1;
  }
  return psi;
}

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

// The library's row kernel on flat functions (one pass over the blocks), with or without its
// prefetch and the fused <x|y>.
template <bool kTouch, bool kDot>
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
    if constexpr (kTouch)
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit,
                                                              [x](uint32_t c) { __builtin_prefetch(x + c); });
    else
      FixedBasisMatrixRowsOfForm<FixedBasisForm::NarrowFirst>(M, B, 0, rows, load, zero, emit);
    if (d == 12345.0) std::printf(" ");
  }
}

// One pass of a variant of the rows over the blocks.
template <int kAhead>
void VariantPass(const FixedBasisMatrixType& M, const double* x, double* y) {
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < long(M.Blocks.size()); ++b) VariantRows<kAhead>(M, M.Blocks[size_t(b)], x, y);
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
  const std::function<void()> passes[] = {
      [&] { FixedBasisMatrixApply(M, H, in, out, &dot); },
      [&] { LibraryPass<true, true>(M, x.data(), y.data()); },
      [&] { LibraryPass<false, true>(M, x.data(), y.data()); },
      [&] { VariantPass<0>(M, x.data(), y.data()); },
      [&] { VariantPass<1>(M, x.data(), y.data()); },
      [&] { VariantPass<2>(M, x.data(), y.data()); }};
  const char* names[] = {flat ? "the product (pages in one run)" : "the product (pages apart)",
                         "kernel with prefetch and dot", "kernel with dot", "plain rows", "prefetch 4 rows ahead",
                         "prefetch 8 rows ahead"};
  constexpr int kPasses = 6;
  std::vector<double> times[kPasses];
  for (int k = 0; k < repeats + 1; ++k)
    for (int v = 0; v < kPasses; ++v) {
      const double t = omp_get_wtime();
      passes[v]();
      if (k > 0) times[v].push_back(omp_get_wtime() - t);
    }
  std::printf("%s rows, in turn (best / median ms):", what);
  for (int v = 0; v < kPasses; ++v) {
    std::sort(times[v].begin(), times[v].end());
    std::printf(" %s %.2f / %.2f;", names[v], times[v].front() * 1e3, times[v][times[v].size() / 2] * 1e3);
  }
  std::printf("\n");
}

double LoadAverage() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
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
  }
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
    std::printf("local columns: product best %.2f ms, median %.2f ms (%.1f GB/s), %.2f ns an entry a thread\n",
                times.front() * 1e3, times[times.size() / 2] * 1e3, bytes / times.front() * 1e-9,
                times.front() * 1e9 * omp_get_max_threads() / double(M.NNonZero));
  }
  FreeFixedBasisMatrix(&M);
  lua_close(L);
  return 0;
}
