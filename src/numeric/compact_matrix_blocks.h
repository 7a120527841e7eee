// Block surgery on compact matrices: embedding a square matrix in a larger one, joining a grid of
// blocks and cutting out submatrices. A refused request prints why on standard output and yields
// the null matrix (one row, no columns), which callers test with isNullMatrix or by its size.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"

// An n x n matrix with the square M in its leading block, v on the diagonal beyond M and 0
// elsewhere; complex when M or v is. Refused ("Error in MatrixExpand: ...") for a non-square M or
// an n below M's size.
CompactMatrixType MatrixExpand(const CompactMatrixType& M, long long n, Complex16 v);

// The blocks grid[r][c] joined into one matrix. Block row r takes its height and block column c
// its width from its first block with rows and columns both non-zero; empty blocks stand for zero
// blocks of that size; a block row or column without such a block is left out (with a warning
// when `warnings`). A block of the wrong size refuses the whole grid. Every inner vector must have
// the length of the first.
CompactMatrixType MatrixFlatten(const std::vector<std::vector<const CompactMatrixType*>>& grid, bool warnings = true);

// The leading rows x cols block (1 <= rows <= Ni, 1 <= cols <= Nj).
CompactMatrixType Submatrix(const CompactMatrixType& M, long long rows, long long cols);
// rows x cols elements from (rowStart, colStart), counted from 0.
CompactMatrixType Submatrix(const CompactMatrixType& M, long long rowStart, long long rows, long long colStart,
                            long long cols);
// The square matrix R[a][b] = M[list[a]][list[b]]; every index (from 0) below both Ni and Nj.
CompactMatrixType Submatrix(const CompactMatrixType& M, const std::vector<long long>& list);
