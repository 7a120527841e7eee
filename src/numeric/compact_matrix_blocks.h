// Block surgery on compact matrices: embedding a square matrix in a larger one, joining a grid of
// blocks and cutting out submatrices. A refused request prints why on standard output and yields
// the null matrix (one row, no columns), which callers test with isNullMatrix or by its size.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// An n x n matrix with the square M in its leading block, v on the diagonal beyond M and 0
// elsewhere; complex when M or v is. Refused ("Error in MatrixExpand: ...") for a non-square M or
// an n below M's size.
CompactMatrixType MatrixExpand(const CompactMatrixType& M, long long n, Complex16 v);
CompactMatrixType MatrixExpand(const CompactMatrixType& M, long long n);  // v = 1

// The blocks grid[r][c] joined into one matrix. Block row r takes its height and block column c
// its width from its first block with rows and columns both non-zero; empty blocks stand for zero
// blocks of that size; a block row or column without such a block is left out (with a warning
// when `warnings`). A block of the wrong size refuses the whole grid. Every inner vector must have
// the length of the first.
CompactMatrixType MatrixFlatten(const std::vector<std::vector<const CompactMatrixType*>>& grid, bool warnings = true);

// The submatrices carry M's QUserdata.
// The leading rows x cols block (1 <= rows <= Ni, 1 <= cols <= Nj).
CompactMatrixType Submatrix(const CompactMatrixType& M, long long rows, long long cols);
// rows x cols elements from (rowStart, colStart), counted from 0.
CompactMatrixType Submatrix(const CompactMatrixType& M, long long rowStart, long long rows, long long colStart,
                            long long cols);
// The square matrix R[a][b] = M[list[a]][list[b]]; every index (from 0) below both Ni and Nj.
CompactMatrixType Submatrix(const CompactMatrixType& M, const std::vector<long long>& list);

// The rows.size() x cols.size() matrix R(a, b) = M(rows[a], cols[b]) with M's QUserdata. An
// index outside M is printed and thrown as std::out_of_range.
CompactMatrixType Submatrix(const CompactMatrixType& M, const std::vector<unsigned>& rows,
                            const std::vector<unsigned>& cols);

// The value form of the join: the same rules as the pointer form, with a block that has no rows
// or no columns standing for a zero block. Blocks beyond the length of the first block row are
// ignored; an empty grid, a shorter block row or a joined size beyond 2^31 - 1 is refused.
// Callers release the grid with FreeCompactMatrixMatrix afterwards.
CompactMatrixType MatrixFlatten(const std::vector<std::vector<CompactMatrixType>>& grid, bool warn);
// Releases every block of the grid that is not null and not owned by a script value.
void FreeCompactMatrixMatrix(std::vector<std::vector<CompactMatrixType>>& grid);

// diag(1_n, U, 1_m): real when U is real.
CompactMatrixType SubspaceRotationMatrix(unsigned n, const CompactMatrixType& U, unsigned m);
// Every element M(i, j) becomes the k x k diagonal block at (k i, k j); M's kind. A negative k or
// a result beyond 2^31 - 1 rows or columns is refused.
CompactMatrixType MatrixEnlarge(const CompactMatrixType& M, long long k);
// Elements (2i, 2j) of M: the inverse of MatrixEnlarge(M, 2).
CompactMatrixType removeSpin(const CompactMatrixType& M);
// n x n with re + i im on the diagonal; complex exactly when im is not 0.
// A negative n is refused.
CompactMatrixType ExpandNumberToCompactMatrix(int n, double re, double im);
// Drops trailing rows and columns (with the same index) that hold nothing above 2.2e-15.
void CompactMatrixCutDimensions(CompactMatrixType* M);
// M(ishift + i, jshift + j) += (re + i im) B(i, j). Status 1 (M unchanged) when the shifted block
// does not fit in M or a shift is negative.
int MatrixAddShifted(CompactMatrixType* M, const MatrixType& B, double re, double im, int ishift, int jshift);
int CompactMatrixAddShifted(CompactMatrixType* M, const CompactMatrixType& B, double re, double im, int ishift,
                            int jshift);
// Mean over the elements of |Re| + |Im|.
void MatrixAbsAverage(const CompactMatrixType& M, double* avg);
