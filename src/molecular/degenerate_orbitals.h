// Canonical form of degenerate molecular orbitals: every orbital of a set of equal energies gets
// one basis function of its own, on which its coefficient is positive and the others of its set
// have none; a non-degenerate orbital only gets the sign that makes its largest coefficient
// positive.
#pragma once

#include "molecular/orca_object.h"
#include "numeric/compact_matrix.h"

// Rewrites the orbital matrix of the record. The refusals of GaussEliminationTransformation pass
// on as exceptions; a record whose matrix is not NBasis x NBasis or whose energy list is shorter is
// refused with std::invalid_argument.
void OrcaDiagonalizeDegenerateStates(OrcaObject& record);

// For a square real A of size g, the G with G A = diag(|a_0|, ..., |a_(g-1)|), |a_i| the norm of
// row i of A. Refusals (a message on standard output, then std::exception): a matrix that is not
// square, a zero first column, a complex matrix, a zero pivot.
CompactMatrixType GaussEliminationTransformation(const CompactMatrixType& A);

// Elements below t in magnitude become 0; a complex matrix, cleaned part by part, is made real
// when no imaginary part is left.
void OrcaCleanMatrix(CompactMatrixType& M, double t);
