// Block surgery on row-pointer matrices: submatrices, the join of a grid of blocks, embedding a
// square matrix in a larger one, enlargement of every element into a diagonal block, a scalar as
// a diagonal matrix and the mean absolute element. A refused request prints why and yields
// nullMatrix() (one row, no columns); inputs are never changed.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "numeric/matrix.h"

// rows x cols elements from (rowStart, colStart), counted from 0.
MatrixType Submatrix(const MatrixType& M, int rowStart, int rows, int colStart, int cols);
MatrixType Submatrix(const MatrixType& M, int rows, int cols);  // the leading block
MatrixType Submatrix(const MatrixType& M, int n);

// Block row r takes its height and block column s its width from its first block that has rows
// and columns; blocks without them stand for zero blocks of that size. Blocks beyond the length
// of the first block row are ignored; an empty grid, a shorter block row or a joined size beyond
// 2^31 - 1 is refused. The caller's grid is not changed.
MatrixType MatrixFlatten(const std::vector<std::vector<MatrixType>>& grid, bool warn);
MatrixType MatrixFlatten(const std::vector<std::vector<MatrixType>>& grid);

// diag(M, z 1_(n - M.Ni)) for a square M; a negative n is refused like one below M's size.
MatrixType MatrixExpand(const MatrixType& M, int n, Complex16 z);
MatrixType MatrixExpand(const MatrixType& M, int n);
// Element M(i, j) on the diagonal of the k x k block at (k i, k j). Complex exactly when some
// element of a complex M has a non-zero imaginary part. A negative k or a result beyond 2^31 - 1
// rows or columns is refused.
MatrixType MatrixEnlarge(const MatrixType& M, int k);
// n x n with re + i im on the diagonal; complex exactly when im is not 0.
MatrixType ExpandNumberToMatrix(int n, double re, double im);
// Mean over the elements of |re| + |im|.
void MatrixAbsAverage(const MatrixType& M, double* avg);
