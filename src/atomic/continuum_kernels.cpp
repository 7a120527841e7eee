// Kernel tables and Transpose.
#include "atomic/continuum_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

std::vector<std::vector<double>> CreateAllKernels(unsigned K, unsigned n, const std::vector<double>& grid,
                                                  bool twoComponent) {
  std::vector<std::vector<double>> kernels;
  if (grid.size() < n) {
    std::printf("error in CreateAllKernels: the grid has %zu points, %u needed\n", grid.size(), n);
    return kernels;
  }
  const size_t blocks = twoComponent ? 2 : 1;
  const size_t dim = blocks * n;
  try {
    kernels.resize(static_cast<size_t>(K) + 1);
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at kernels in CreateAllKernels. size = %u\n", K + 1);
    return {};
  }
  for (unsigned k = 0; k <= K; ++k) {
    std::vector<double>& kernel = kernels[k];
    try {
      kernel.assign(dim * dim, 0.0);
    } catch (const std::bad_alloc&) {
      std::printf("malloc fail at kernels[%u] in CreateAllKernels. size = %zu\n", k, dim * dim);
      return {};
    }
    for (size_t i = 1; i < n; ++i)
      for (size_t j = i; j < n; ++j) {
        const double inner = std::min(grid[i], grid[j]), outer = std::max(grid[i], grid[j]);
        const double v = std::pow(inner, static_cast<double>(k)) / std::pow(outer, static_cast<double>(k + 1));
        for (size_t bi = 0; bi < blocks; ++bi)
          for (size_t bj = 0; bj < blocks; ++bj) {
            kernel[(bi * n + i) * dim + bj * n + j] = v;
            kernel[(bi * n + j) * dim + bj * n + i] = v;
          }
      }
  }
  return kernels;
}

int Transpose(const std::vector<std::vector<double>>& table, std::vector<std::vector<double>>& out) {
  if (table.empty()) {
    out.clear();
    return 0;
  }
  const size_t columns = table[0].size();
  for (const std::vector<double>& row : table)
    if (row.size() != columns) {
      out.clear();
      return 1;
    }
  std::vector<std::vector<double>> result(columns, std::vector<double>(table.size()));
  for (size_t r = 0; r < table.size(); ++r)
    for (size_t m = 0; m < columns; ++m) result[m][r] = table[r][m];
  out = std::move(result);
  return 0;
}
