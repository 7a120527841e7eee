// Multipole kernels of radial Slater integrals on a common grid, and the row-column exchange of
// tables used when integrals are interpolated over the continuum energy.
#pragma once

#include <vector>

// Kernel k (k = 0 .. K) holds min(r_i, r_j)^k / max(r_i, r_j)^(k+1) for i, j >= 1 and 0 in row and
// column 0 (the first grid point takes no part), row-major. Two-component kernels are 2n x 2n of
// four equal n x n blocks (large-large, large-small, small-large, small-small); single-component
// ones are one n x n block. A grid of fewer than n points, or an allocation failure, prints a
// message and gives an empty table.
std::vector<std::vector<double>> CreateAllKernels(unsigned K, unsigned n, const std::vector<double>& grid,
                                                  bool twoComponent = true);

// Array form: kmax + 1 pointers, entry k the 2n x 2n relativistic kernel of order k (4 n^2
// doubles, row-major, the same values as the vector form). The caller owns the table and releases
// it with FreeAllKernels(table, kmax). An allocation failure prints "malloc fail at kernels in
// CreateAllKernels. size = %u\n" (kmax + 1) or "malloc fail at kernels[%u] in CreateAllKernels.
// size = %u\n" (k, 4 n^2) and gives null, nothing left allocated.
double** CreateAllKernels(unsigned kmax, unsigned n, const double* grid);
// Releases a table of CreateAllKernels (every entry, then the array); null is ignored.
void FreeAllKernels(double** kernels, unsigned kmax);

// Output row m holds element m of every input row, in input-row order; there are as many output
// rows as input row 0 has elements. Returns 0, or 1 (out emptied) when the rows differ in length.
int Transpose(const std::vector<std::vector<double>>& table, std::vector<std::vector<double>>& out);
