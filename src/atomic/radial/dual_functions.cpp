// Integration weights and dual functions.
#include "atomic/radial/dual_functions.h"

#include <cstdio>
#include <new>

namespace {

// The one-component weights of x[0 .. n-1] into w[0 .. n-1].
void FillCellWeights(const double* x, size_t n, double* w) {
  for (size_t j = 0; j < n; ++j) w[j] = 0.0;
  // Besides leaving a single point with weight zero, this keeps n - 2 below from wrapping around.
  if (n < 2) return;
  double boundary = 0.0;
  for (size_t j = 0; j + 1 < n; ++j) {
    // The cell reaches as far right of x_j as the previous boundary lies left of it. The grid
    // {0.5, 1.5, 2.5} gives 1 and 1 with the boundary ending at 2; the remaining 0.5 makes the
    // weights {1, 1.5, 0}, which sum to 2.5. A point below the running boundary gets a negative
    // weight.
    w[j] = 2.0 * (x[j] - boundary);
    boundary = x[j] + 0.5 * w[j];
  }
  w[n - 1] = 0.0;
  w[n - 2] += x[n - 1] - boundary;
}

}  // namespace

std::vector<double> CreateWeights(const std::vector<double>& grid) {
  std::vector<double> w(grid.size());
  FillCellWeights(grid.data(), grid.size(), w.data());
  return w;
}

std::vector<double> CreateWeights(unsigned n, const std::vector<double>& grid) {
  std::vector<double> w(2 * static_cast<size_t>(n), 0.0);
  // A grid shorter than n leaves the weights beyond its points at zero in both halves.
  const size_t points = grid.size() < n ? grid.size() : n;
  FillCellWeights(grid.data(), points, w.data());
  for (size_t j = 0; j < n; ++j) w[n + j] = w[j];
  return w;
}

std::unique_ptr<double[]> CreateWeights(unsigned n, const double* grid) {
  // Only the first 2n values are set; the extra last element stays uninitialised and must not be
  // read.
  std::unique_ptr<double[]> w(new (std::nothrow) double[2 * static_cast<size_t>(n) + 1]);
  if (!w) {
    std::printf("malloc fail at weights in CreateWeights. size = %u\n", 2 * n);
    return nullptr;
  }
  FillCellWeights(grid, n, w.get());
  for (size_t j = 0; j < n; ++j) w[n + j] = w[j];
  return w;
}

std::vector<double> Dual(const std::vector<double>& f, const std::vector<double>& w) {
  std::vector<double> out(f.size(), 0.0);
  if (f.size() != w.size())
    std::printf("error in Dual: %lu = size(f) != size(w) = %lu", static_cast<unsigned long>(f.size()),
                static_cast<unsigned long>(w.size()));
  const size_t n = f.size() < w.size() ? f.size() : w.size();
  for (size_t i = 0; i < n; ++i) out[i] = w[i] * f[i];
  return out;
}

void CreateDualFunctions(const std::vector<std::vector<double>>& F, const std::vector<double>& grid,
                         std::vector<std::vector<double>>& out, bool twoComponent) {
  const std::vector<double> w =
      twoComponent ? CreateWeights(static_cast<unsigned>(grid.size()), grid) : CreateWeights(grid);
  // Built aside and moved in at the end, so out may be the same object as F. With twoComponent
  // each row needs twice the grid length, otherwise Dual reports a mismatch.
  std::vector<std::vector<double>> duals(F.size());
  for (size_t k = 0; k < F.size(); ++k) duals[k] = Dual(F[k], w);
  out = std::move(duals);
}
