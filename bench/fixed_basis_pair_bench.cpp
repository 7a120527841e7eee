// What one pass over a stored matrix for two functions saves against two passes, one for each:
// the Hubbard ring (t = 1, U = 4) on one particle-number sector, its matrix in sorted numbering
// with the values packed as the chains use it, rows in pieces of 1024 on all threads. Timed (the
// fastest of `repeats`, the kinds of pass alternating):
//   - two real functions, a pass each, then one pass for both (the pair summed side by side, as
//     the chains of complex vectors on a real matrix sum the two parts);
//   - two complex functions likewise (four sums side by side in one pass);
//   - the shared passes again with the functions first copied into one interleaved array, so that
//     one cache line holds every function's coefficient of a column (the copy is timed too).
// Each function's sums in a shared pass add up in the order of its own pass: the bench checks
// that bit for bit (exit status 1 if not) and prints the bytes a pass streams (matrix and
// functions), the count that does not depend on the machine's load.
//
// Build and run:
//   cmake --build build --target fixed_basis_pair_bench
//   OMP_NUM_THREADS=8 taskset -c 2-9 build/bench/fixed_basis_pair_bench [sites=12] [up=6] [down=6] [repeats=5]
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "hubbard_ring_model.h"

namespace {

using bench_models::HubbardRing;

WaveFunctionType Sector(unsigned L, unsigned nUp, unsigned nDown) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = 2 * L;
  psi.NBoson = 0;
  uint64_t count = 0;
  for (uint64_t u = 0; u < (uint64_t(1) << L); ++u)
    if (unsigned(__builtin_popcountll(u)) == nUp) ++count;
  uint64_t countDown = 0;
  for (uint64_t d = 0; d < (uint64_t(1) << L); ++d)
    if (unsigned(__builtin_popcountll(d)) == nDown) ++countDown;
  count *= countDown;
  unsigned bits = 7;
  while ((uint64_t(1) << bits) < count) ++bits;
  psi.NBitsKey = bits + 1;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(psi.NWord);
  for (uint64_t u = 0; u < (uint64_t(1) << L); ++u) {
    if (unsigned(__builtin_popcountll(u)) != nUp) continue;
    for (uint64_t d = 0; d < (uint64_t(1) << L); ++d) {
      if (unsigned(__builtin_popcountll(d)) != nDown) continue;
      std::fill(det.begin(), det.end(), 0);
      for (unsigned i = 0; i < L; ++i) {
        if (u >> i & 1) det[(2 * i) / 8] |= uint8_t(0x80u >> ((2 * i) % 8));
        if (d >> i & 1) det[(2 * i + 1) / 8] |= uint8_t(0x80u >> ((2 * i + 1) % 8));
      }
      RealWaveFunctionAddElement(&psi, det.data(), 1.0);
    }
  }
  return psi;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Four sums side by side: two complex functions (or four real ones), each part alone. Two lanes
// of SSE2 each (an addition or product per lane is the scalar one, bit for bit): as four scalars
// the sums of four rows do not fit the registers of the baseline instruction set.
struct Four {
  __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
  Four() = default;
  Four(__m128d l, __m128d h) : lo(l), hi(h) {}
  Four& operator+=(const Four& o) {
    lo = _mm_add_pd(lo, o.lo);
    hi = _mm_add_pd(hi, o.hi);
    return *this;
  }
};
inline Four operator*(double m, const Four& x) {
  const __m128d v = _mm_set1_pd(m);
  return {_mm_mul_pd(v, x.lo), _mm_mul_pd(v, x.hi)};
}
inline Four operator+(const Four& x, const Four& y) { return {_mm_add_pd(x.lo, y.lo), _mm_add_pd(x.hi, y.hi)}; }

struct Piece {
  uint32_t block, r0, r1;
};

// Rows of every piece on all threads; emit(element, sums) ends each row. Functions larger than
// a last-level cache are read ahead as the chains do.
template <FixedBasisForm F, class X, class Emit, class Touch>
void Pass(const FixedBasisMatrixType& M, const std::vector<Piece>& pieces, X x, Emit emit, Touch touch) {
  const long n = long(pieces.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (long k = 0; k < n; ++k) {
    const Piece& p = pieces[size_t(k)];
    const FixedBasisMatrixBlockType& B = M.Blocks[p.block];
    const auto e = [&](uint32_t r, auto s) { emit(B.First + r, s); };
    using S = decltype(x(0u));
    const auto zero = [](uint32_t) { return S{}; };
    if (double(M.N) * sizeof(double) > kFixedBasisTouchBytes)
      FixedBasisMatrixRowsOfForm<F>(M, B, p.r0, p.r1, x, zero, e, touch);
    else
      FixedBasisMatrixRowsOfForm<F>(M, B, p.r0, p.r1, x, zero, e);
  }
}

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 12;
  const unsigned nUp = argc > 2 ? unsigned(std::atoi(argv[2])) : L / 2;
  const unsigned nDown = argc > 3 ? unsigned(std::atoi(argv[3])) : L / 2;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;
  if (L == 0 || 2 * L > 64 || nUp > L || nDown > L || repeats < 1) {
    std::fprintf(stderr, "usage: fixed_basis_pair_bench [sites <= 32] [up] [down] [repeats]\n");
    return 1;
  }
  OperatorType H = HubbardRing(L, 4.0);
  WaveFunctionType psi = Sector(L, nUp, nDown);
  FixedBasisOrderType o;
  FixedBasisMatrixType M;
  std::vector<double> scratch;
  if (FixedBasisSortedOrder(psi, &o) != 0 || BuildFixedBasisMatrixInOrder(H, psi, false, 1e12, o, &M) != 0 ||
      PackFixedBasisMatrixValues(&M) != 0)
    return 1;
  const size_t N = M.N + 1;  // elements are numbered from 1
  std::vector<Piece> pieces;
  for (uint32_t k = 0; k < M.Blocks.size(); ++k) {
    const uint32_t rows = uint32_t(M.Blocks[k].RowStart.size() - 1);
    for (uint32_t r = 0; r < rows; r += 1024) pieces.push_back(Piece{k, r, std::min(rows, r + 1024)});
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> in[4], one[4], side[4];
  for (int k = 0; k < 4; ++k) {
    in[k].resize(N);
    for (double& v : in[k]) v = value(rng);
    one[k].assign(N, 0.0);
    side[k].assign(N, 0.0);
  }
  const double matrixBytes = double(FixedBasisMatrixBytes(M));
  std::printf("Hubbard ring of %u sites, %u up and %u down: %u determinants, %llu elements, %.1f MB packed (%s), "
              "%d threads\n",
              L, nUp, nDown, M.N, (unsigned long long)M.NNonZero, matrixBytes / 1048576.0,
              FixedBasisMatrixNarrow(M) ? "narrow" : "wide", omp_get_max_threads());
  double t1 = 1e300, t2 = 1e300, t3 = 1e300, c1 = 1e300, c2 = 1e300, c3 = 1e300;
  std::vector<double> mixed(4 * N);
  bool same = true;
  // The shared passes' outputs start as garbage each time, so that a row they miss is seen.
  const auto clear = [&] {
    for (std::vector<double>& y : side) std::fill(y.begin() + 1, y.end(), -7.0);
  };
  VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    constexpr FixedBasisForm F = decltype(form)::value;
    for (int r = 0; r < repeats; ++r) {
      // Two real functions: a pass each, then one pass for both.
      double t0 = Now();
      for (int k = 0; k < 2; ++k) {
        const double* x = in[k].data();
        double* y = one[k].data();
        Pass<F>(
            M, pieces, [x](uint32_t j) { return x[j]; }, [y](uint32_t el, double s) { y[el] = s; },
            [x](uint32_t j) { __builtin_prefetch(x + j); });
      }
      t1 = std::min(t1, Now() - t0);
      clear();
      t0 = Now();
      {
        const double *x0 = in[0].data(), *x1 = in[1].data();
        double *y0 = side[0].data(), *y1 = side[1].data();
        Pass<F>(
            M, pieces, [x0, x1](uint32_t j) { return FixedBasisPair{x0[j], x1[j]}; },
            [y0, y1](uint32_t el, FixedBasisPair s) {
              y0[el] = s.re;
              y1[el] = s.im;
            },
            [x0, x1](uint32_t j) {
              __builtin_prefetch(x0 + j);
              __builtin_prefetch(x1 + j);
            });
      }
      t2 = std::min(t2, Now() - t0);
      same = same && Same(one[0], side[0]) && Same(one[1], side[1]);
      // Two complex functions (parts 0, 1 and 2, 3): a pass each, then one pass for both.
      t0 = Now();
      for (int k = 0; k < 4; k += 2) {
        const double *xr = in[k].data(), *xi = in[k + 1].data();
        double *yr = one[k].data(), *yi = one[k + 1].data();
        Pass<F>(
            M, pieces, [xr, xi](uint32_t j) { return FixedBasisPair{xr[j], xi[j]}; },
            [yr, yi](uint32_t el, FixedBasisPair s) {
              yr[el] = s.re;
              yi[el] = s.im;
            },
            [xr, xi](uint32_t j) {
              __builtin_prefetch(xr + j);
              __builtin_prefetch(xi + j);
            });
      }
      c1 = std::min(c1, Now() - t0);
      clear();
      t0 = Now();
      {
        const double* x[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
        double* y[4] = {side[0].data(), side[1].data(), side[2].data(), side[3].data()};
        Pass<F>(
            M, pieces, [x](uint32_t j) { return Four(_mm_set_pd(x[1][j], x[0][j]), _mm_set_pd(x[3][j], x[2][j])); },
            [y](uint32_t el, const Four& s) {
              _mm_storel_pd(y[0] + el, s.lo);
              _mm_storeh_pd(y[1] + el, s.lo);
              _mm_storel_pd(y[2] + el, s.hi);
              _mm_storeh_pd(y[3] + el, s.hi);
            },
            [x](uint32_t j) {
              for (int k = 0; k < 4; ++k) __builtin_prefetch(x[k] + j);
            });
      }
      c2 = std::min(c2, Now() - t0);
      for (int k = 0; k < 4; ++k) same = same && Same(one[k], side[k]);
      // The same shared passes reading the functions interleaved (one cache line holds every
      // function's coefficient of a column): the copy in is part of the time.
      clear();
      t0 = Now();
      {
        double* z = mixed.data();
        const double *x0 = in[0].data(), *x1 = in[1].data();
#pragma omp parallel for schedule(static)
        for (long j = 0; j < long(N); ++j) {
          z[2 * j] = x0[j];
          z[2 * j + 1] = x1[j];
        }
        double *y0 = side[0].data(), *y1 = side[1].data();
        Pass<F>(
            M, pieces, [z](uint32_t j) { return FixedBasisPair{z[2 * j], z[2 * j + 1]}; },
            [y0, y1](uint32_t el, FixedBasisPair s) {
              y0[el] = s.re;
              y1[el] = s.im;
            },
            [z](uint32_t j) { __builtin_prefetch(z + 2 * j); });
      }
      t3 = std::min(t3, Now() - t0);
      same = same && Same(one[0], side[0]) && Same(one[1], side[1]);
      clear();
      t0 = Now();
      {
        double* z = mixed.data();
        const double* x[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
#pragma omp parallel for schedule(static)
        for (long j = 0; j < long(N); ++j)
          for (int k = 0; k < 4; ++k) z[4 * j + k] = x[k][j];
        double* y[4] = {side[0].data(), side[1].data(), side[2].data(), side[3].data()};
        Pass<F>(
            M, pieces, [z](uint32_t j) { return Four(_mm_loadu_pd(z + 4 * j), _mm_loadu_pd(z + 4 * j + 2)); },
            [y](uint32_t el, const Four& s) {
              _mm_storel_pd(y[0] + el, s.lo);
              _mm_storeh_pd(y[1] + el, s.lo);
              _mm_storel_pd(y[2] + el, s.hi);
              _mm_storeh_pd(y[3] + el, s.hi);
            },
            [z](uint32_t j) { __builtin_prefetch(z + 4 * j); });
      }
      c3 = std::min(c3, Now() - t0);
      for (int k = 0; k < 4; ++k) same = same && Same(one[k], side[k]);
    }
  });
  const double vec = double(N) * sizeof(double);
  std::printf("two real functions:    two passes %.4f s, one pass %.4f s (%.2f x); bytes %.1f MB against %.1f MB\n", t1,
              t2, t1 / t2, (2 * matrixBytes + 4 * vec) / 1048576.0, (matrixBytes + 4 * vec) / 1048576.0);
  std::printf("two complex functions: two passes %.4f s, one pass %.4f s (%.2f x); bytes %.1f MB against %.1f MB\n",
              c1, c2, c1 / c2, (2 * matrixBytes + 8 * vec) / 1048576.0, (matrixBytes + 8 * vec) / 1048576.0);
  std::printf("interleaved copies:    real %.4f s (%.2f x), complex %.4f s (%.2f x)\n", t3, t1 / t3, c3, c1 / c3);
  std::printf("sums of the shared passes %s those of the separate ones\n", same ? "bit for bit" : "DIFFER from");
  FreeFixedBasisMatrix(&M);
  WaveFunctionFree(&psi);
  FreeOperator(&H);
  return same ? 0 : 1;
}
