// Radial functions: the value list of a natural spline at 10^6 ascending points on a 10^4-point
// grid (one walk through the grid), and 100 eigen-differential bins on a 2000-point grid.
//   build/bench/radial_bench [repeats]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "atomic/radial/eigen_differentials.h"
#include "atomic/radial/interpolating_function.h"

namespace {
// Times two workloads one after the other, with the clock read just before and just after the call
// under test, so that building inputs and printing stay out of the result. Each printed line
// carries a check value taken from the timed output, which keeps that output in use and lets runs
// be compared.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr size_t kGrid = 10000, kPoints = 1000000;
  std::vector<double> x(kGrid), y(kGrid);
  for (size_t i = 0; i < kGrid; ++i) {
    x[i] = 20.0 * i / (kGrid - 1);
    y[i] = std::sin(x[i]) * std::exp(-0.1 * x[i]);
  }
  // Built once outside the loop, so the timing covers evaluation alone.
  const Interpolation::CubicSpline spline(x, y);
  std::vector<double> points(kPoints);
  // The double factor comes first, so no integer division occurs; the last point is 20.0, the last
  // grid abscissa, so the points stay within the grid.
  for (size_t p = 0; p < kPoints; ++p) points[p] = 20.0 * p / (kPoints - 1);
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> values = spline(points);
    const double seconds = SecondsSince(start);
    std::printf("spline value list, %zu points on %zu grid points: %.4f s (check %.12f)\n", kPoints, kGrid, seconds,
                values[kPoints / 3]);
  }

  constexpr size_t kRadial = 2000;
  constexpr unsigned kBins = 100;
  std::vector<double> r(kRadial);
  for (size_t j = 0; j < kRadial; ++j) r[j] = 0.01 * j;
  std::vector<Interpolation::CubicSpline> bins(kBins);
  // These pointers refer to elements of bins, which must not be resized while they are in use.
  std::vector<Interpolation::CubicSpline*> splines;
  for (auto& b : bins) splines.push_back(&b);
  for (int rep = 0; rep < repeats; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    CreateEigenDiffs(r, 1, 0.1, 0.05, kBins, splines);
    const double seconds = SecondsSince(start);
    std::printf("eigen-differentials, %u bins on %zu points: %.4f s (check %.12f)\n", kBins, kRadial, seconds,
                bins[kBins / 2](3.0));
  }
  return 0;
}
