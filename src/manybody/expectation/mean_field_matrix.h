// One-electron matrices of an operator: its Hartree-Fock decoupling for a one-particle density
// matrix, its quadratic part alone, and the matrix <psi_r|O|psi_c> over a list of functions.
#pragma once

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// M (NFermion x NFermion, initialised here) = the one-particle operator sum M[a][b] a+_a a_b of
// the mean-field decoupling of O for rho (rho[a][b] = <a+_a a_b>); constants, of O and of the
// decoupling, spread as C / Tr(rho) over the diagonal (dropped when the trace vanishes). O may
// hold constant, one- and two-particle fermion terms that conserve the particle number. Status 0,
// or 1 after a message (M untouched).
int MeanFieldOperatorOneElectronMatrix(const OperatorType* O, CompactMatrixType* M, const CompactMatrixType& rho);
// The same plus the average pair interaction times the transposed density.
int MeanFieldOperatorOneElectronMatrixWithDFTInteraction(const OperatorType* O, CompactMatrixType* M,
                                                         const CompactMatrixType& rho);
// The average pair interaction: the sum over modes i, j below NF of the prefactors of
// a+_i a+_j a_j a_i minus those of a+_i a+_j a_i a_j, as stored (no reordering for the look-up),
// divided by the NF (NF - 1) / 2 pairs (undivided for NF = 1).
Complex16 AveragePairInteraction(const OperatorType& O, unsigned NF);
// The matrix of the quadratic fermion terms a+_a a_b of O after normal ordering (everything else
// left out): the mean-field matrix for a zero density. Complex when O is. Status 0 or 1.
int OperatorQuadraticPartMatrix(const OperatorType* O, CompactMatrixType* M);
