// Reduction of a dense Hermitian matrix to a chain of dense blocks (a Blok chain) by a unitary
// change of basis, one block of n basis vectors at a time.
#pragma once

#include "numeric/matrix.h"
#include "programs/blok/blok_records.h"

// The first n unit vectors form block 0; each further block takes the coupling of the last block
// to the rest of the space (its singular-value decomposition), the new block and the rest are
// brought to their eigenbases, weak couplings shrink the block (deflation) and the rows of T are
// re-orthonormalised after every step. The chain Out is read off with the nominal block size n
// (Out.N = ceil(R/n)); row r of T (R x R) is basis vector r in M's basis, and block (i, j) of the
// chain is the projection conj(T) M T^T onto rows i*n... and j*n... .
// T's and Out's previous contents are neither read nor released. 0 (the caller then owns both),
// or 1 after a message with nothing kept: a non-square M, n = 0, a failed allocation, projection
// or eigen-decomposition.
int BlokTriDiagonalize(const MatrixType& M, MatrixType* T, BlokTriDiagonalMatrixType* Out, unsigned n);
