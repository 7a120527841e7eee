// The chain of the first basis vector of a dense Hermitian matrix, by a dense Lanczos run.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/matrix.h"

// Passes its arguments unchanged to TriDiagonalize and returns its status (0; 2 for a non-square
// M; 1 when Q or T cannot be built). Q receives the Lanczos vectors as rows.
int MatrixToTriDiagonalMatrix(const MatrixType& M, MatrixType* Q, TriDiagonalMatrixType* T);
