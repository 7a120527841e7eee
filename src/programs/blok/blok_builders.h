// Blok records from dense Hermitian matrices, the first n basis states forming the impurity.
#pragma once

#include "numeric/matrix.h"
#include "programs/blok/blok_records.h"

// Block star: the bath (everything after the first n rows and columns) is diagonalised, the
// impurity block left as it is, each bath state's phase chosen so that its couplings to the
// impurity sum to a real non-negative number, and conj(T) M T^T cut into n x n blocks (the last
// one smaller when n does not divide R). T ("Eigenvectors of Minor of ...") is the identity on
// the impurity and holds the bath eigenvectors as rows, eigenvalues ascending. T's and Out's
// previous contents are neither read nor released. 0; 1 after a message for a non-square M, a
// block size outside 1..R (nothing built), or a failure on the way (Out then holds no blocks;
// T, when built, stays for the caller to release).
int MatrixToBlokAndersonMatrix(const MatrixType& M, MatrixType* T, BlokAndersonMatrixType* Out, unsigned n);
// Block chain: BlokTriDiagonalize with the same arguments and its status.
int MatrixToBlokTriDiagonalMatrix(const MatrixType& M, MatrixType* T, BlokTriDiagonalMatrixType* Out, unsigned n);
// The entry for a valence/conduction pair: not implemented; returns 1 and touches nothing.
int MatrixToBlokDoubleTriDiagonalMatrixNoOverlap(const MatrixType& M, MatrixType* T1, MatrixType* T2,
                                                 BlokDoubleTriDiagonalMatrixType* Out, unsigned n, double Ef);
