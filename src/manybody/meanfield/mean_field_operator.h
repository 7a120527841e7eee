// The Hartree-Fock decoupling of an operator written as an operator: two-particle terms replaced by
// their one-particle terms and constant for a one-particle density matrix rho (rho[a][b] =
// <a+_a a_b>, NFermion x NFermion), whole or restricted to the terms that touch listed modes.
#pragma once

#include <vector>

#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// out (a fresh record, initialised here) = O with its two-particle terms decoupled, the constants
// kept as the constant term; with addSelfInteraction the average pair interaction times the
// transposed density is added. O is normal-ordered first; it may hold constant, one-particle and
// particle-conserving two-particle fermion terms. Status 0, or 1 after a message (out untouched).
int MeanFieldOperator(const OperatorType* O, OperatorType* out, const MatrixType& rho, bool addSelfInteraction);
int MeanFieldOperator(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho, bool addSelfInteraction);

// out = the one-particle operator of the one-electron matrix (constants on its diagonal, NBoson 0),
// without and with the self-interaction. Status 1, nothing built, when the matrix is refused.
int MeanFieldOperatorOld(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho);
int MeanFieldOperatorWithDFTInteractionOld(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho);

// out = O with only the two-particle terms that act on a listed mode decoupled (the average pair
// interaction, when requested, taken from those terms). Status 0, or 1 (out released) when the
// copy or the decoupling of the selected terms fails.
int partialMeanFieldOperator(const OperatorType* O, OperatorType* out, const MatrixType& rho,
                             const std::vector<unsigned short>& modes, bool addSelfInteraction);
