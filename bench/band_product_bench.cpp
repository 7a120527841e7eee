// A band step of the Krylov solver on B2's packed matrix (not a test), timed in turn: the product
// with its <x|H x> and then the band step's sweep (x and the image scaled, alpha x and beta v_(j-1)
// out of the image, the overlaps with v_(j-1) and x and the norm: three functions read, two
// written), against a product that also takes beta v_(j-1) out of each row of the image while it
// is in a register (and v_(j-1)'s overlaps with x and with that image), then a sweep that reads
// two functions only. Whether the product, bound by its gathers, takes a stream more for free
// (B2, 8 threads, load 10-11: it does not; the product grew by 1.5-2.9 ms, the sweep lost 0.5 ms).
// With a fourth argument m, instead: a lagged step's sweep over m kept functions against a pass
// that only reads the same m + 2 functions (the sweep is at the bandwidth: 22 ms for m = 23).
//   OMP_NUM_THREADS=8 build/bench/band_product_bench bench/product_order_model.lua shells 20
//   OMP_NUM_THREADS=8 build/bench/band_product_bench bench/product_order_model.lua shells 15 23
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/interpreter.h"
#include "host/piece_pool.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction.h"
#include "script/values/script_values.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "whole_space.h"

namespace ek = eigensystem_detail;

namespace {

double* Flat(const WaveFunctionType& f) {
  double* base = f.ValueRe[0];
  for (uint32_t p = 1; p < f.NBlok; ++p)
    if (f.ValueRe[p] != base + size_t(p) * kWaveFunctionPageSize) return nullptr;
  return base;
}

// u = (M x + c x) s - b p row by row; sums: <x|M x + c x>, <p|u>, <p|x>, each per block, added in
// block order.
void FusedProduct(const FixedBasisMatrixType& M, double c, const double* x, double* u, const double* pv, double s,
                  double b, double* sums) {
  const long blocks = long(M.Blocks.size());
  std::vector<double> dots(size_t(blocks) * 3);
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
    double d = 0.0, pu = 0.0, px = 0.0;
    const auto load = [&](uint32_t col) { return x[col]; };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = x[e];
      const double ye = sum + c * xe;
      d += xe * ye;
      const double pe = pv[e];
      const double we = ye * s - b * pe;
      u[e] = we;
      pu += pe * we;
      px += pe * xe;
    };
    VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
      FixedBasisMatrixRowsOfForm<decltype(form)::value>(M, B, r0, r1, load, zero, emit,
                                                        [&](uint32_t col) { __builtin_prefetch(x + col); });
    });
    dots[size_t(k) * 3] = d;
    dots[size_t(k) * 3 + 1] = pu;
    dots[size_t(k) * 3 + 2] = px;
  };
  const auto rows = [&](long k) { return uint32_t(M.Blocks[size_t(k)].RowStart.size() - 1); };
  korvan::RunBlockPieces(blocks, 1, rows, rowsOf);
  for (int i = 0; i < 3; ++i) {
    wavefunction_detail::KahanAccumulator t;
    for (long k = 0; k < blocks; ++k) t.Add(dots[size_t(k) * 3 + i]);
    sums[i] = t.s;
  }
}

// x *= s, u -= a x; <x|u>, |u|^2.
void FinishSweep(const WaveFunctionType& x, const WaveFunctionType& u, double s, double a, double* out) {
  ek::ChunkedSweep(u, double(u.N) * 4.0, 2, out,
                   [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                     double* xr = x.ValueRe[p];
                     double* ur = u.ValueRe[p];
                     double xu = 0.0, uu = 0.0;
#pragma omp simd reduction(+ : xu, uu)
                     for (uint32_t i = begin; i < end; ++i) {
                       xr[i] *= s;
                       ur[i] -= a * xr[i];
                       xu += xr[i] * ur[i];
                       uu += ur[i] * ur[i];
                     }
                     acc[0].Add(xu);
                     acc[1].Add(uu);
                   });
}

// The lagged step's sweep over m kept functions against a sweep that only reads the same m + 2
// functions (the floor of its bytes).
int LaggedAgainstReading(const WaveFunctionType& basis, unsigned m, int rounds) {
  std::vector<WaveFunctionType> v(m + 2);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (WaveFunctionType& g : v) {
    if (WaveFunctionInitCopyBasis(&g, basis) != 0) return 1;
    for (uint32_t e = 1; e <= basis.N; ++e) WaveFunctionRe(g, e) = value(rng) / std::sqrt(double(basis.N));
  }
  std::vector<double> g(m, 1e-14), t(m, 1e-13), over(m + 2), sums(m + 2);
  std::vector<double> tl, tr;
  double sink = 0.0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = omp_get_wtime();
    sink += ek::RunLaggedKrylovSweep(v[m], v[m + 1], v.data(), m, g.data(), t.data(), 1.0, 1e-3, 1e-3, over.data());
    tl.push_back(omp_get_wtime() - t0);
    t0 = omp_get_wtime();
    ek::ChunkedSweep(v[0], double(basis.N) * double(m + 2), 1, sums.data(),
                     [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                       double s = 0.0;
                       for (unsigned i = 0; i < m + 2; ++i) {
                         const double* a = v[i].ValueRe[p];
#pragma omp simd reduction(+ : s)
                         for (uint32_t k = begin; k < end; ++k) s += a[k];
                       }
                       acc[0].Add(s);
                     });
    sink += sums[0];
    tr.push_back(omp_get_wtime() - t0);
  }
  std::sort(tl.begin(), tl.end());
  std::sort(tr.begin(), tr.end());
  std::printf("lagged sweep over %u kept functions: best %.2f median %.2f ms; reading %u functions: best %.2f median "
              "%.2f ms (%g)\n",
              m, tl[0] * 1e3, tl[tl.size() / 2] * 1e3, m + 2, tr[0] * 1e3, tr[tr.size() / 2] * 1e3, sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string script = argv[1];
  const std::string argument = argc > 2 ? argv[2] : "";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  lua_State* L = korvan::OpenInterpreter();
  const std::string chunk = "args = {'" + argument + "'} dofile('" + script + "')";
  if (luaL_dostring(L, chunk.c_str()) != LUA_OK) return 1;
  lua_getglobal(L, "H");
  const OperatorType H = *korvan::CheckRecord<OperatorType>(L, -1);
  lua_getglobal(L, "NF");
  lua_getglobal(L, "NE");
  const unsigned nf = unsigned(lua_tointeger(L, -2)), ne = unsigned(lua_tointeger(L, -1));
  WaveFunctionType basis = WholeSpace(nf, ne);
  if (argc > 4) return LaggedAgainstReading(basis, unsigned(std::atoi(argv[4])), rounds);
  FixedBasisOrderType order;
  if (FixedBasisSortedOrder(basis, &order, false) != 0) return 1;
  FixedBasisMatrixType M;
  if (BuildFixedBasisMatrixInOrder(H, basis, false, -1.0, order, &M, true) != 0) return 1;
  std::printf("%u determinants, packed %.1f MB\n", basis.N, double(FixedBasisMatrixBytes(M)) / 1048576.0);
  WaveFunctionType f[4];
  for (WaveFunctionType& g : f)
    if (WaveFunctionInitCopyBasis(&g, basis) != 0) return 1;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (WaveFunctionType& g : f)
    for (uint32_t e = 1; e <= basis.N; ++e) WaveFunctionRe(g, e) = value(rng) / std::sqrt(double(basis.N));
  const WaveFunctionType &x = f[0], &u = f[1], &pv = f[2];
  double* xf = Flat(x);
  double* uf = Flat(u);
  double* pf = Flat(pv);
  if (!xf || !uf || !pf) return 3;
  const double c = korvan::apply::ConstantTermSum(H).re;
  // Scales of one: the functions keep their size round after round.
  const double s = 1.0, alpha = 0.0, b = 0.25;
  std::vector<double> zero(2, 0.0), over(4);
  std::vector<double> tOld, tNew, tOldP, tNewP;
  double check = 0.0;
  for (int k = 0; k < rounds; ++k) {
    for (int which = 0; which < 2; ++which) {
      double t0 = omp_get_wtime(), dot = 0.0, t1 = 0.0;
      if (which == 0) {
        FixedBasisMatrixApply(M, H, x, const_cast<WaveFunctionType*>(&u), &dot);
        t1 = omp_get_wtime();
        ek::RunLaggedKrylovSweep(x, u, &pv, 1, zero.data(), zero.data(), s, alpha, b, over.data());
        tOldP.push_back(t1 - t0);
        tOld.push_back(omp_get_wtime() - t0);
      } else {
        double sums[3], fin[2];
        FusedProduct(M, c, xf, uf, pf, s, b, sums);
        t1 = omp_get_wtime();
        FinishSweep(x, u, s, alpha, fin);
        tNewP.push_back(t1 - t0);
        tNew.push_back(omp_get_wtime() - t0);
        check += fin[1];
      }
    }
  }
  auto best = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(v.front() * 1e3, v[v.size() / 2] * 1e3);
  };
  const auto a = best(tOld), bb = best(tNew), ap = best(tOldP), bp = best(tNewP);
  std::printf("product + band sweep (3 read, 2 written): best %.2f median %.2f ms (product %.2f / %.2f)\n", a.first,
              a.second, ap.first, ap.second);
  std::printf("product less beta v_(j-1) + sweep (2 read, 2 written): best %.2f median %.2f ms (product %.2f / %.2f)\n",
              bb.first, bb.second, bp.first, bp.second);
  std::printf("(%g)\n", check);
  return 0;
}
