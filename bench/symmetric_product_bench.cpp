// Whether a real symmetric matrix stored with each off-diagonal pair once makes the eigen-solver's
// product faster (not a test). A Lua script sets H, NF and NE (bench/product_order_model.lua: B2,
// "shells"); the program builds the whole space, its sorted numbering and H's packed matrix as the
// solver does, then times in turn, round after round (so that the machine's load meets all alike):
//   library    FixedBasisMatrixApply (the solver's product, with <in|out>);
//   full       the same entries, one row at a time, each entry's coefficient asked for a fixed
//              number of entries ahead (KORVAN_AHEAD, default 48): the kernel the next ones are
//              written like;
//   full-huge  full on copies of the blocks' arrays in one mapping advised for huge pages;
//   upper      the entries above the diagonal only, each used twice: gathered into its row's sum
//              and scattered into the image at its column (the image zeroed first; the image's line
//              asked for ahead too unless KORVAN_IMAGE_TOUCH=0). The scatter runs unordered across
//              threads, so its sums are NOT right: its time bounds from below any ordered
//              (deterministic) form of the same entries in the same row order;
//   upper4     upper with four rows side by side, as the library's kernel;
//   ranges     the pairs whose row and column lie in one aligned range of 2^K rows stored once
//              (the range's transposed half summed in a private array of the range while its rows
//              are walked in order, which stays in the core's cache), the others as now: one range
//              a piece of work, the same sums at every thread count.
// KORVAN_LOCAL_COLUMNS=1 then moves every column next to its row, in upper's copy and in the
// library's matrix, and times the two in turn: the arithmetic of each form when every coefficient is
// near (the floor of any order of tiles of the symmetric form).
// It prints the share of the pairs within aligned ranges of each size first, and how far "full",
// "ranges" and "upper" lie from the library's image (relative to its largest coefficient).
// B2 at 8 threads (load 11-37): upper (unordered) equal to the library within the noise, upper4 and
// ranges slower; with every column near, the symmetric kernel 12-16 % faster than the library's in
// two runs and 11 % slower in one. The symmetric form does not pay here: the scatter into far lines
// of the image costs what the bytes saved gain, and the gathers' latency, not the bytes, bounds it.
//
// Build and run (from the source directory):
//   cmake --build build --target symmetric_product_bench
//   OMP_NUM_THREADS=8 OMP_WAIT_POLICY=passive taskset -c 0-7 build/bench/symmetric_product_bench
//     bench/product_order_model.lua shells 15 16
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/interpreter.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/values/script_values.h"
#include "whole_space.h"

namespace {

// Rows in CSR over the slots 1..N (row i's entries at rs[i - 1] .. rs[i]), narrow words as the
// packed matrix's, the diagonal apart.
struct Rows {
  std::vector<uint64_t> rs;
  std::vector<uint32_t> col;
  std::vector<double> diag;
  // ranges: per row, the entries [rs[i-1], mid[i-1]) stored once within the range, the rest
  // gathered as now.
  std::vector<uint64_t> mid;
  double Bytes() const {
    return double(col.size()) * 4.0 + double(diag.size()) * 8.0 + double(rs.size()) * 4.0 +
           (mid.empty() ? 0.0 : double(mid.size()) * 1.0);
  }
};

const int kAhead = std::getenv("KORVAN_AHEAD") ? std::atoi(std::getenv("KORVAN_AHEAD")) : 48;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: symmetric_product_bench model.lua [model argument] [rounds=15] [K=16]\n");
    return 2;
  }
  const std::string script = argv[1];
  const std::string argument = argc > 2 ? argv[2] : "";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  const unsigned K = argc > 4 ? unsigned(std::atoi(argv[4])) : 16;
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
  WaveFunctionType basis = WholeSpace(nf, ne);
  FixedBasisOrderType order;
  if (FixedBasisSortedOrder(H, basis, &order) != 0) return 1;
  FixedBasisMatrixType M;
  if (BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, order, &M, true) != 0) return 1;
  if (FixedBasisFormOf(M) != FixedBasisForm::NarrowFirst) {
    std::printf("the matrix is not narrow with its diagonal first\n");
    return 1;
  }
  const uint32_t N = M.N, mask = FixedBasisColumnMask(M);
  const unsigned shift = M.ColumnBits;
  const double* table = M.Table.data();
  std::printf("%u determinants, %.0f elements, packed %.1f MB\n", N, double(M.NNonZero),
              double(FixedBasisMatrixBytes(M)) / 1048576.0);
  // The entries row by row from the library's blocks: f(row slot, entries, count).
  std::vector<double> diagonal;
  diagonal.reserve(N);
  const auto eachRow = [&](auto f) {
    for (const FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < rows; ++r) f(B.First + r, B.Column.data() + B.RowStart[r], B.RowStart[r + 1] - B.RowStart[r]);
    }
  };
  for (const FixedBasisMatrixBlockType& B : M.Blocks) diagonal.insert(diagonal.end(), B.Diagonal.begin(), B.Diagonal.end());
  // The share of the off-diagonal pairs within aligned ranges.
  {
    std::printf("pairs within aligned ranges of 2^k rows:");
    for (unsigned k = 12; k <= 22; k += 1) {
      double in = 0.0;
      eachRow([&](uint32_t i, const uint32_t* c, uint32_t n) {
        for (uint32_t e = 0; e < n; ++e) in += ((i - 1) >> k) == (((c[e] & mask) - 1) >> k) ? 1.0 : 0.0;
      });
      std::printf(" %u: %.3f", k, in / double(M.NNonZero - N));
    }
    std::printf("\n");
  }
  Rows upper;
  upper.rs.assign(1, 0);
  upper.diag = diagonal;
  Rows ranges;
  ranges.rs.assign(1, 0);
  ranges.diag = diagonal;
  eachRow([&](uint32_t i, const uint32_t* c, uint32_t n) {
    for (uint32_t e = 0; e < n; ++e)
      if ((c[e] & mask) > i) upper.col.push_back(c[e]);
    upper.rs.push_back(upper.col.size());
    // Within the range and above the diagonal first (stored once), then every entry outside.
    for (uint32_t e = 0; e < n; ++e) {
      const uint32_t j = c[e] & mask;
      if (((i - 1) >> K) == ((j - 1) >> K) && j > i) ranges.col.push_back(c[e]);
    }
    ranges.mid.push_back(ranges.col.size());
    for (uint32_t e = 0; e < n; ++e) {
      const uint32_t j = c[e] & mask;
      if (((i - 1) >> K) != ((j - 1) >> K)) ranges.col.push_back(c[e]);
    }
    ranges.rs.push_back(ranges.col.size());
  });
  std::printf("entries: full %.0f, upper %zu, ranges of 2^%u %zu; bytes full %.1f, upper %.1f, ranges %.1f MB\n",
              double(M.NNonZero - N), upper.col.size(), K, ranges.col.size(), double(FixedBasisMatrixBytes(M)) / 1048576.0,
              upper.Bytes() / 1048576.0, ranges.Bytes() / 1048576.0);
  std::fflush(stdout);

  WaveFunctionType in, out;
  if (WaveFunctionInitCopyBasis(&in, basis) != 0 || WaveFunctionInitCopyBasis(&out, basis) != 0) return 1;
  for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(in, e) = WaveFunctionRe(basis, e);
  const double* x = in.ValueRe[0];
  for (uint32_t p = 1; p < in.NBlok; ++p)
    if (in.ValueRe[p] != x + size_t(p) * kWaveFunctionPageSize) return 1;
  std::vector<double> y(size_t(N) + 1 + kAhead), yRef(size_t(N) + 1);
  // KORVAN_IMAGE_TOUCH=0: the scatter's image lines not asked for ahead.
  const bool touchImage = !(std::getenv("KORVAN_IMAGE_TOUCH") && std::atoi(std::getenv("KORVAN_IMAGE_TOUCH")) == 0);
  const long nRanges = long(((N - 1) >> K) + 1);

  const auto library = [&]() {
    double dot = 0.0;
    FixedBasisMatrixApply(M, H, in, &out, &dot);
    return dot;
  };
  // Pieces of 4096 rows for the kernels of whole rows.
  const long pieces = long((N + 4095) / 4096);
  // The library's blocks, each a piece.
  const auto fullRows = [&]() {
    double* yy = y.data();
#pragma omp parallel for schedule(dynamic, 1)
    for (long b = 0; b < long(M.Blocks.size()); ++b) {
      const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
      const uint32_t* col = B.Column.data();
      const uint32_t* rs = B.RowStart.data();
      const double* diag = B.Diagonal.data();
      const uint32_t rows = uint32_t(B.RowStart.size() - 1), last = rs[rows];
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t i = B.First + r;
        double s = diag[r] * x[i];
        for (uint32_t e = rs[r]; e < rs[r + 1]; ++e) {
          if (e + kAhead < last) __builtin_prefetch(x + (col[e + kAhead] & mask));
          const uint32_t w = col[e];
          s += table[w >> shift] * x[w & mask];
        }
        yy[i] = s;
      }
    }
    return 0.0;
  };
  const auto upperOf = [&](const Rows& upper) {
    const uint32_t* col = upper.col.data();
    const uint64_t* rs = upper.rs.data();
    const double* diag = upper.diag.data();
    double* yy = y.data();
#pragma omp parallel for schedule(static)
    for (long i = 0; i <= long(N); ++i) yy[i] = 0.0;
#pragma omp parallel for schedule(dynamic, 4)
    for (long p = 0; p < pieces; ++p) {
      const uint32_t i0 = uint32_t(p) * 4096 + 1, i1 = std::min(N, i0 + 4095);
      const uint64_t last = rs[i1];
      for (uint32_t i = i0; i <= i1; ++i) {
        const double xi = x[i];
        double s = diag[i - 1] * xi;
        for (uint64_t e = rs[i - 1]; e < rs[i]; ++e) {
          if (e + kAhead < last) {
            const uint32_t a = col[e + kAhead] & mask;
            __builtin_prefetch(x + a);
            if (touchImage) __builtin_prefetch(yy + a, 1);
          }
          const uint32_t w = col[e];
          const double v = table[w >> shift];
          const uint32_t j = w & mask;
          s += v * x[j];
          yy[j] += v * xi;
        }
        yy[i] += s;
      }
    }
    return 0.0;
  };
  const auto upperRows = [&]() { return upperOf(upper); };
  // KORVAN_LOCAL_COLUMNS=1: upper again with every column moved just past its row (the value
  // numbers kept): what the symmetric kernel's arithmetic costs when every gather and scatter hits
  // the nearest cache, the floor of any ordering of its tiles.
  Rows local;
  const bool withLocal = std::getenv("KORVAN_LOCAL_COLUMNS") != nullptr;
  if (withLocal) {
    local = upper;
    for (uint32_t i = 1; i <= N; ++i)
      for (uint64_t e = local.rs[i - 1]; e < local.rs[i]; ++e)
        local.col[e] = (local.col[e] & ~mask) | std::min(N, i + 1 + uint32_t((e - local.rs[i - 1]) % 8));
  }
  const auto localRows = [&]() { return upperOf(local); };
  // upper with four rows side by side (each its own chain of additions, as the library's kernel).
  const auto upper4Rows = [&]() {
    const uint32_t* col = upper.col.data();
    const uint64_t* rs = upper.rs.data();
    const double* diag = upper.diag.data();
    double* yy = y.data();
#pragma omp parallel for schedule(static)
    for (long i = 0; i <= long(N); ++i) yy[i] = 0.0;
#pragma omp parallel for schedule(dynamic, 4)
    for (long p = 0; p < pieces; ++p) {
      const uint32_t i0 = uint32_t(p) * 4096 + 1, i1 = std::min(N, i0 + 4095);
      const uint64_t last = rs[i1];
      const auto ask = [&](uint64_t e) {
        if (e + kAhead < last) {
          const uint32_t a = col[e + kAhead] & mask;
          __builtin_prefetch(x + a);
          if (touchImage) __builtin_prefetch(yy + a, 1);
        }
      };
      uint32_t i = i0;
      for (; i + 3 <= i1; i += 4) {
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
        double s0 = diag[i - 1] * x0, s1 = diag[i] * x1, s2 = diag[i + 1] * x2, s3 = diag[i + 2] * x3;
        const uint64_t b0 = rs[i - 1], b1 = rs[i], b2 = rs[i + 1], b3 = rs[i + 2], b4 = rs[i + 3];
        const uint64_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
        const auto term = [&](uint64_t e, double xi, double& s) {
          const uint32_t w = col[e];
          const double v = table[w >> shift];
          const uint32_t j = w & mask;
          s += v * x[j];
          yy[j] += v * xi;
        };
        for (uint64_t t = 0; t < n; ++t) {
          ask(b0 + t);
          term(b0 + t, x0, s0);
          ask(b1 + t);
          term(b1 + t, x1, s1);
          ask(b2 + t);
          term(b2 + t, x2, s2);
          ask(b3 + t);
          term(b3 + t, x3, s3);
        }
        for (uint64_t e = b0 + n; e < b1; ++e) ask(e), term(e, x0, s0);
        for (uint64_t e = b1 + n; e < b2; ++e) ask(e), term(e, x1, s1);
        for (uint64_t e = b2 + n; e < b3; ++e) ask(e), term(e, x2, s2);
        for (uint64_t e = b3 + n; e < b4; ++e) ask(e), term(e, x3, s3);
        yy[i] += s0;
        yy[i + 1] += s1;
        yy[i + 2] += s2;
        yy[i + 3] += s3;
      }
      for (; i <= i1; ++i) {
        const double xi = x[i];
        double s = diag[i - 1] * xi;
        for (uint64_t e = rs[i - 1]; e < rs[i]; ++e) {
          ask(e);
          const uint32_t w = col[e];
          const double v = table[w >> shift];
          const uint32_t j = w & mask;
          s += v * x[j];
          yy[j] += v * xi;
        }
        yy[i] += s;
      }
    }
    return 0.0;
  };
  // full on copies of the blocks' arrays in one mapping advised for huge pages (the library's
  // blocks lie in the allocator's ordinary pages).
  struct Copy {
    const uint32_t* col;
    const uint32_t* rs;
    const double* diag;
  };
  std::vector<Copy> copies;
  size_t hugeBytes = 0;
  for (const FixedBasisMatrixBlockType& B : M.Blocks)
    hugeBytes += B.Column.size() * 4 + B.RowStart.size() * 4 + B.Diagonal.size() * 8 + 16;
  hugeBytes = (hugeBytes + (size_t(2) << 20)) & ~((size_t(2) << 20) - 1);
  void* huge = mmap(nullptr, hugeBytes + (size_t(2) << 20), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (huge == MAP_FAILED) return 1;
  char* h = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(huge) + (size_t(2) << 20) - 1) & ~((uintptr_t(2) << 20) - 1));
  madvise(h, hugeBytes, MADV_HUGEPAGE);
  for (const FixedBasisMatrixBlockType& B : M.Blocks) {
    Copy c;
    h = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(h) + 7) & ~uintptr_t(7));
    std::memcpy(h, B.Diagonal.data(), B.Diagonal.size() * 8);
    c.diag = reinterpret_cast<const double*>(h);
    h += B.Diagonal.size() * 8;
    std::memcpy(h, B.RowStart.data(), B.RowStart.size() * 4);
    c.rs = reinterpret_cast<const uint32_t*>(h);
    h += B.RowStart.size() * 4;
    std::memcpy(h, B.Column.data(), B.Column.size() * 4);
    c.col = reinterpret_cast<const uint32_t*>(h);
    h += B.Column.size() * 4;
    copies.push_back(c);
  }
  const auto hugeRows = [&]() {
    double* yy = y.data();
#pragma omp parallel for schedule(dynamic, 1)
    for (long b = 0; b < long(M.Blocks.size()); ++b) {
      const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
      const Copy& c = copies[size_t(b)];
      const uint32_t* col = c.col;
      const uint32_t* rs = c.rs;
      const double* diag = c.diag;
      const uint32_t rows = uint32_t(B.RowStart.size() - 1), last = rs[rows];
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t i = B.First + r;
        double s = diag[r] * x[i];
        for (uint32_t e = rs[r]; e < rs[r + 1]; ++e) {
          if (e + kAhead < last) __builtin_prefetch(x + (col[e + kAhead] & mask));
          const uint32_t w = col[e];
          s += table[w >> shift] * x[w & mask];
        }
        yy[i] = s;
      }
    }
    return 0.0;
  };
  if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "AnonHugePages", 13) == 0) std::printf("%s", line);
    std::fclose(f);
  }
  const auto rangeRows = [&]() {
    const uint32_t* col = ranges.col.data();
    const uint64_t* rs = ranges.rs.data();
    const uint64_t* mid = ranges.mid.data();
    const double* diag = ranges.diag.data();
    double* yy = y.data();
#pragma omp parallel
    {
      std::vector<double> acc(size_t(1) << K);
#pragma omp for schedule(dynamic, 1)
      for (long p = 0; p < nRanges; ++p) {
        const uint32_t i0 = uint32_t(p << K) + 1, i1 = std::min(N, uint32_t((p + 1) << K));
        std::fill(acc.begin(), acc.end(), 0.0);
        double* a = acc.data() - i0;  // a[i] for the range's rows
        const uint64_t last = rs[i1];
        for (uint32_t i = i0; i <= i1; ++i) {
          const double xi = x[i];
          double s = diag[i - 1] * xi;
          const uint64_t m = mid[i - 1];
          for (uint64_t e = rs[i - 1]; e < m; ++e) {
            if (e + kAhead < last) __builtin_prefetch(x + (col[e + kAhead] & mask));
            const uint32_t w = col[e];
            const double v = table[w >> shift];
            const uint32_t j = w & mask;
            s += v * x[j];
            a[j] += v * xi;
          }
          for (uint64_t e = m; e < rs[i]; ++e) {
            if (e + kAhead < last) __builtin_prefetch(x + (col[e + kAhead] & mask));
            const uint32_t w = col[e];
            s += table[w >> shift] * x[w & mask];
          }
          yy[i] = s + a[i];
        }
      }
    }
    return 0.0;
  };
  // Agreement with the library (relative to the largest coefficient of its image).
  library();
  double big = 0.0;
  for (uint32_t e = 1; e <= N; ++e) {
    yRef[e] = WaveFunctionRe(out, e) - korvan::apply::ConstantTermSum(H).re * x[e];
    big = std::max(big, std::fabs(yRef[e]));
  }
  const auto differs = [&]() {
    double d = 0.0;
    for (uint32_t e = 1; e <= N; ++e) d = std::max(d, std::fabs(y[e] - yRef[e]));
    return d / big;
  };
  fullRows();
  std::printf("full against the library: %.2e\n", differs());
  rangeRows();
  std::printf("ranges against the library: %.2e\n", differs());
  upperRows();
  std::printf("upper (unordered scatter) against the library: %.2e\n", differs());
  struct Variant {
    const char* name;
    std::function<double()> run;
    std::vector<double> times;
  };
  std::vector<Variant> variants = {{"library", library, {}}, {"full", fullRows, {}}, {"full-huge", hugeRows, {}}, {"upper", upperRows, {}},
                                   {"upper4", upper4Rows, {}},
                                   {"ranges", rangeRows, {}}};
  for (int k = -1; k < rounds; ++k)
    for (Variant& v : variants) {
      const double t = omp_get_wtime();
      v.run();
      if (k >= 0) v.times.push_back(omp_get_wtime() - t);
    }
  std::printf("threads %d, %d rounds, load %.2f (best / median ms):", omp_get_max_threads(), rounds, LoadAverage());
  for (Variant& v : variants) {
    std::sort(v.times.begin(), v.times.end());
    std::printf(" %s %.2f / %.2f;", v.name, v.times.front() * 1e3, v.times[v.times.size() / 2] * 1e3);
  }
  std::printf("\n");
  // With KORVAN_LOCAL_COLUMNS: the library's matrix with its columns moved next to their rows too
  // (as product_order_bench does), timed in turn against upper's local copy: the arithmetic of the
  // two forms when every coefficient is near.
  if (withLocal) {
    for (FixedBasisMatrixBlockType& B : M.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k)
          B.Column[k] = (B.Column[k] & ~mask) | std::min(N, B.First + r + (k - B.RowStart[r]) % 8);
    }
    std::vector<Variant> near = {{"library-local", library, {}}, {"upper-local", localRows, {}}};
    for (int k = -1; k < rounds; ++k)
      for (Variant& v : near) {
        const double t = omp_get_wtime();
        v.run();
        if (k >= 0) v.times.push_back(omp_get_wtime() - t);
      }
    std::printf("every column near its row, load %.2f (best / median ms):", LoadAverage());
    for (Variant& v : near) {
      std::sort(v.times.begin(), v.times.end());
      std::printf(" %s %.2f / %.2f;", v.name, v.times.front() * 1e3, v.times[v.times.size() / 2] * 1e3);
    }
    std::printf("\n");
  }
  FreeFixedBasisMatrix(&M);
  lua_close(L);
  return 0;
}
