// Kernel tables and Transpose.
#include "atomic/relativistic/continuum_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "atomic/radial/slater_kernels.h"

// Builds one square kernel matrix for each order from 0 up to and including a given bound, and
// transposes tables of rows. The kernels come either as vectors, with one or two components, or as
// raw arrays, always with two; the elements themselves are written by the Slater kernel functions.
// The vector form signals failure by an empty result, the raw form by null. A raw result belongs
// to the caller and goes back through FreeAllKernels with the same bound.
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
    // Widened before adding 1, so the sum is not formed in unsigned arithmetic.
    kernels.resize(static_cast<size_t>(K) + 1);
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at kernels in CreateAllKernels. size = %u\n", K + 1);
    return {};
  }
  for (unsigned k = 0; k <= K; ++k) {
    std::vector<double>& kernel = kernels[k];
    try {
      kernel.resize(dim * dim);
    } catch (const std::bad_alloc&) {
      std::printf("malloc fail at kernels[%u] in CreateAllKernels. size = %zu\n", k, dim * dim);
      return {};
    }
    // The one kernel writer of the Slater integrals: every element written.
    if (twoComponent)
      CreateKernel(n, grid.data(), kernel.data(), k);
    else
      CreateNonRelKernel(n, grid.data(), kernel.data(), k);
  }
  return kernels;
}

double** CreateAllKernels(unsigned kmax, unsigned n, const double* grid) {
  // Two components on n points give a (2n) x (2n) matrix, hence 4 n^2 doubles: n = 100 needs
  // 40000.
  const size_t size = 4 * static_cast<size_t>(n) * n;
  // Owned while they are filled, handed to the caller when complete.
  std::unique_ptr<double*[]> table(new (std::nothrow) double*[static_cast<size_t>(kmax) + 1]);
  if (!table) {
    std::printf("malloc fail at kernels in CreateAllKernels. size = %u\n", kmax + 1);
    return nullptr;
  }
  std::vector<std::unique_ptr<double[]>> entries(static_cast<size_t>(kmax) + 1);
  for (unsigned k = 0; k <= kmax; ++k) {
    entries[k].reset(new (std::nothrow) double[std::max<size_t>(size, 1)]);
    if (!entries[k]) {
      std::printf("malloc fail at kernels[%u] in CreateAllKernels. size = %u\n", k, static_cast<unsigned>(size));
      // Leaving early frees the table and all kernels made so far, since the smart pointers still
      // own them.
      return nullptr;
    }
    CreateKernel(n, grid, entries[k].get(), k);
  }
  // Ownership is given up only after every allocation has succeeded; nothing after this point can
  // fail.
  for (unsigned k = 0; k <= kmax; ++k) table[k] = entries[k].release();
  return table.release();
}

void FreeAllKernels(double** kernels, unsigned kmax) {
  if (kernels == nullptr) return;
  for (unsigned k = 0; k <= kmax; ++k) delete[] kernels[k];
  delete[] kernels;
}

int Transpose(const std::vector<std::vector<double>>& table, std::vector<std::vector<double>>& out) {
  if (table.empty()) {
    out.clear();
    return 0;
  }
  const size_t columns = table[0].size();
  // All row lengths are compared before anything is copied; a ragged table empties out and returns
  // 1.
  for (const std::vector<double>& row : table)
    if (row.size() != columns) {
      out.clear();
      return 1;
    }
  // Built apart from out, so out may be the same object as table. A 2 x 3 table becomes 3 x 2.
  std::vector<std::vector<double>> result(columns, std::vector<double>(table.size()));
  for (size_t r = 0; r < table.size(); ++r)
    for (size_t m = 0; m < columns; ++m) result[m][r] = table[r][m];
  out = std::move(result);
  return 0;
}
