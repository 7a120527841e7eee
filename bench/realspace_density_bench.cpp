// Electron density of a complex 36 x 36 density matrix on a 200^3 grid (8,000,000 points): 3d and
// 4s shells on three centres (18 spatial orbitals, 324 matrix terms per point). The grid
// computation and the push of the result list to a script table are timed apart; the compute runs
// at 1 and at all threads:
//   build/bench/realspace_density_bench [n=200]
#include <lua.hpp>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/interpreter.h"
#include "molecular/realspace_density.h"
#include "molecular/realspace_script.h"

namespace {
// Builds radial splines and a Hermitian matrix, computes the density grid once per thread setting,
// then pushes the grid from the last pass into an interpreter. The one-thread pass must come first
// because its rate is the base of each printed speed-up.
double RealspaceBenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  constexpr int kRadialPoints = 400;
  std::vector<double> r(kRadialPoints), d(kRadialPoints), s(kRadialPoints);
  for (int i = 0; i < kRadialPoints; ++i) {
    const double x = 12.0 * i / (kRadialPoints - 1);
    r[i] = x;
    d[i] = x * x * x * std::exp(-x);
    s[i] = x * (1.0 - 0.3 * x) * std::exp(-0.6 * x);
  }
  Interpolation::CubicSpline ud(r, d), us(r, s);
  // Functions, orbitals and positions are matched by index, two entries per centre. The three
  // centres share two splines, which must outlive these pointers.
  const RealspaceFunctions functions = {&ud, &us, &ud, &us, &ud, &us};
  const std::vector<std::string> orbitals = {"3d", "4s", "3d", "4s", "3d", "4s"};
  const RealspacePositions positions = {{0, 0, 0}, {0, 0, 0}, {2.1, 0, 0}, {2.1, 0, 0}, {0, 2.1, 0}, {0, 2.1, 0}};
  CompactMatrixType rho;
  // Each centre has 5 + 1 spatial orbitals with two spins, so 3 * 6 * 2 = 36.
  rho.Ni = rho.Nj = 36;
  rho.QComplex = 1;
  InitCompactMatrix(&rho);
  for (unsigned i = 0; i < 36; ++i)
    for (unsigned j = 0; j <= i; ++j) {
      // 0.3 * i is already a double, so subtracting the unsigned j can go negative without
      // wrapping.
      const Complex16 z{0.1 * std::cos(1.0 + i * 0.7 + j), i == j ? 0.0 : 0.05 * std::sin(0.3 * i - j)};
      rho.C(i, j) = i == j ? Complex16{0.5 + 0.01 * i, 0.0} : z;
      // Mirrors the lower triangle as its conjugate, which makes the matrix Hermitian; the
      // diagonal has no imaginary part.
      rho.C(j, i) = Complex16{rho.C(i, j).re, -rho.C(i, j).im};
    }
  // Cubing as a double avoids int overflow, which n = 1300 would cause (2.197e9 points).
  const double points = std::pow(static_cast<double>(n), 3);
  const int all = omp_get_max_threads();
  std::printf("grid %d^3 = %.0f points, 6 shells (NF = 36) on 3 centres\n", n, points);
  double rate1 = 0.0;
  std::vector<doubleVecValPair> grid;
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    grid.clear();
    // clear() alone keeps the capacity, so the old grid could otherwise occupy memory alongside
    // the new one during the next pass.
    grid.shrink_to_fit();
    const auto start = std::chrono::steady_clock::now();
    grid = realspaceElectronDensity(rho, functions, orbitals, positions, n);
    const double t = RealspaceBenchSeconds(start);
    const double rate = points / t / 1e6;
    if (threads == 1) rate1 = rate;
    std::printf("compute  threads %2d: %8.3f s  %8.3f million points/s  speed-up %.2f\n", threads, t, rate,
                rate / rate1);
  }
  omp_set_num_threads(all);
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  const auto start = std::chrono::steady_clock::now();
  LuaPushRealspaceGrid(L, grid);
  const double t = RealspaceBenchSeconds(start);
  std::printf("push to script table: %8.3f s  %8.3f million points/s\n", t, points / t / 1e6);
  lua_close(L);
  return 0;
}
