// Orthonormalisation of vectors kept in the dense records of the Krylov solvers: the columns of a
// LinAlg block by Loewdin's symmetric method (singular-value decomposition), and the rows of a
// MatrixType by Gram-Schmidt with one re-orthogonalisation test.
#pragma once

#include "numeric/linalg.h"
#include "numeric/matrix.h"

// Replaces the vectors of A (its columns; rows when A.rowMajor says the storage is row-major, the
// vectors are still the columns) by the nearest orthonormal set U_dim V_dim^T and sets dim to the
// number of singular values above the threshold (equality drops). When dim < C it prints
// "LoewdinSVDOrthonormalize : Reduce Dimension from C to dim", removes the C - dim vectors with
// the largest shares in the dropped directions and starts again on the smaller block, until no
// singular value is dropped. dim = 0 leaves A's elements meaningless. On allocation or LAPACK
// failure a message is printed and dim is min(R, C).
void LoewdinSVDOrthonormalize(LinAlg::Matrix<double>& A, double threshold, unsigned& dim);

// Orthonormalises the rows of A in place, in order (complex rows with <x|y> = sum conj(x) y). A row
// that is not half its length after projection is projected once more; a row whose projection
// vanishes, and every row from index C on, becomes the zero row.
void MatrixOrthonormalize(MatrixType& A);
