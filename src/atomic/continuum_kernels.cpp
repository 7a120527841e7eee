// Kernel tables and Transpose.
#include "atomic/continuum_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "host/parallel_work.h"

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
    // r^k and r^(k+1) once per point; element (i, j) is r<^k / r>^(k+1) as before, divided in the
    // same order, so the values do not depend on the thread count.
    std::vector<double> inner(n), outer(n);
    for (size_t i = 0; i < n; ++i) {
      inner[i] = std::pow(grid[i], static_cast<double>(k));
      outer[i] = std::pow(grid[i], static_cast<double>(k + 1));
    }
    // Each iteration fills row i of every block (rows i and n + i of the kernel) and nothing else.
    double* out = kernel.data();
#pragma omp parallel for schedule(static) if (korvan::WorthParallel(double(n) * double(n)))
    for (size_t i = 1; i < n; ++i) {
      double* row = out + i * dim;
      for (size_t j = 1; j < n; ++j) row[j] = grid[i] <= grid[j] ? inner[i] / outer[j] : inner[j] / outer[i];
      for (size_t bj = 1; bj < blocks; ++bj) std::copy(row + 1, row + n, row + bj * n + 1);
      for (size_t bi = 1; bi < blocks; ++bi) std::copy(row, row + dim, out + (bi * n + i) * dim);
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
