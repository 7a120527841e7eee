// One-particle operators from dense matrices: sum over i, j of M[i][j] a+_i a_j on as many fermion
// modes as M has rows, held in the block of length 2 (string {a_j, a+_i}).
#pragma once

#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

// The operator of M, keeping every element that is not exactly zero; its QComplex follows its
// blocks. A matrix that is not square, or has more rows than a ladder code can name, gives an
// operator without terms after a message. The caller frees the result with FreeOperator.
OperatorType CompactMatrixToOperator(const CompactMatrixType& M);
// O (uninitialised) = the operator of M, leaving out elements whose squared magnitude is not above
// the numerical zero. Status 0, or 1 (O untouched) for a matrix that is not square or too large.
int CompactMatrixToOneParticleOperator(const CompactMatrixType* M, OperatorType* O);
