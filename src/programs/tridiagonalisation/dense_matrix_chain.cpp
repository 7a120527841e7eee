// The dense-matrix chain converter: the Lanczos run itself lives with the other tridiagonalisations.
#include "programs/tridiagonalisation/dense_matrix_chain.h"

#include "programs/tridiagonalisation/dense_lanczos.h"

int MatrixToTriDiagonalMatrix(const MatrixType& M, MatrixType* Q, TriDiagonalMatrixType* T) {
  return TriDiagonalize(M, Q, T);
}
