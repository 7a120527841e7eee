// Impurity occupation of stars and chains at their chemical potential, the chemical potential
// of a filling, and root searches for the shift of the impurity level that gives a filling.
// Occupations count one spin orbital.
#pragma once

#include "greens/chains/green_records.h"

// Through the star's pole list: weight strictly below A.mu plus half of the weight at A.mu.
// 0, or 1 after a message (occupation unset).
int CalculateImpurityOccupationAndersonMatrix(const AndersonMatrixType& A, double* occupation);
// The lowest pole energy at which the weight reaches n. 0; 1 after a message when n cannot be
// reached (mu = the highest pole) or the star has no poles (mu unchanged).
int AndersonMatrixCalculateChemicalPotential(const AndersonMatrixType& A, double n, double* mu);
// Secant search over at most 31 shifts of a[1] (shift: start value in, result out) for the
// impurity occupation n; prints the points tried. A is not changed. 0, or 1 after a message
// when the star has no impurity level, the start or the target is not finite, or an occupation
// cannot be evaluated.
int DetermineImpurityShiftFromOccupationAndersonMatrix(const AndersonMatrixType& A, double n, double* shift);

// Squared amplitude of site 1 summed over the eigenstates at or below chain.mu (b[0] plays no
// part). 0, or 1 after a message when the eigen-decomposition fails.
int TriDiagonalMatrixFindOnsiteOccupation(const TriDiagonalMatrixType& chain, double* occupation);
// Secant search over at most 30 shifts of the impurity level, counted as in
// TriDiagonalMatrixFindOnsiteOccupation on the star's chain; a report when the tolerance
// 2.220446049250313e-14 is not met. 0, or 1 after a message (as for the search above).
int AndersonMatrixFindOnsiteEnergyShift(const AndersonMatrixType& S, double target, double* shift);
