// Dense Hermitian matrices into chains (Householder reduction) and stars (the bath block
// diagonalised and coupled to the first basis state), sparse matrices into chains (Lanczos from
// basis vector 0), and chains added into sparse matrices. The transformations have one row per
// site of the result (row 0 the first basis state) over the basis of the input.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"
#include "numeric/sparse_matrix.h"

// out (constructed here) holds element (0,0) of (z - A)^-1; U (when given) gets row k = chain
// site k+1 over A's basis, so that A = Q Tri Q^dagger with Q's columns the rows of U; row 0 of U
// is the unit vector e0. A without rows gives the constant star of its constant term and mu.
// 0, or 1 after a message (A not square, storage or LAPACK failure).
int CompactMatrixTriDiagonalize(const CompactMatrixType* A, CompactMatrixType* U, TriDiagonalMatrixType* out);
// The star of M: impurity level M(0,0), bath levels the ascending eigenvalues of the block
// behind it, couplings |<e0|M|t_k>| >= 0; rows t_k of T such that conj(T) M T^T is the star's
// dense matrix. The constant, prefactor and mu of M go into the star. 0, or 1 after a message.
int CompactMatrixToAndersonMatrix(const CompactMatrixType* M, CompactMatrixType* T, AndersonMatrixType* out);
// The same for the row-pointer matrix (its three extra words are not used, except for a matrix
// without rows, which gives the constant star). 0, or 1 after a message.
int MatrixToAndersonMatrix(const MatrixType& M, MatrixType* T, AndersonMatrixType* out);
// Adds the chain's N x N matrix (not a[0], b[0]) into A with its corner at (i0, j0); into a
// complex A with imaginary parts 0. 0, or 1 after a message.
int SparseMatrixAddTridiagonalMatrix(SparseMatrixType* A, unsigned i0, unsigned j0, const TriDiagonalMatrixType& chain);
// Lanczos with full re-orthogonalisation of a real square sparse matrix from basis vector 0;
// chain.a[0] and b[0] are the constant and prefactor words of A. T: n rows of A's column count
// (not reduced at an early stop). 0, or 1 after a message (complex A refused).
int SparseMatrixToTriDiagonalMatrix(const SparseMatrixType& A, MatrixType* T, TriDiagonalMatrixType* chain,
                                    unsigned n);
