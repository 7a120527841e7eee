// Lanczos tridiagonalisation of a dense Hermitian matrix from its first basis vector, keeping the
// Lanczos vectors as the rows of a second matrix.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/matrix.h"

// Chain T of G(z) = <e_0|(z - M)^-1|e_0> and the Lanczos vectors in the rows of Q (Q and T are
// built here and belong to the caller), so that conj(Q) M Q^T is the chain's tridiagonal matrix.
// Every new vector is re-orthogonalised against all earlier ones in two passes. When the Krylov
// space of e_0 is exhausted before M.Ni steps the chain ends there (T.N the steps made, the
// remaining rows of Q zero). A 0 x 0 matrix gives the empty chain.
// 0; 2 when M is not square (nothing written); 1 when Q or T cannot be built.
int TriDiagonalize(const MatrixType& M, MatrixType* Q, TriDiagonalMatrixType* T);
