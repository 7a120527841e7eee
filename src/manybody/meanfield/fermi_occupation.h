// Occupation of one-electron levels at a temperature: the Fermi rule, the chemical potential that
// puts N electrons into a list of levels with the band energy there, and the chemical potential
// at which the first orbital holds a given filling.
#pragma once

#include <vector>

#include "numeric/matrix.h"

// Occupation of a level at x = eps - mu: 0.5 at x = 0, 1 for x <= -37 T, 0 for x >= 37 T, else
// 1 / (1 + exp(x / T)); at T = 0 a step.
double FermiOccupation(double x, double T);

// mu with sum_i f(eps_i - mu) = N by bisection (at most 64 steps) and E = sum_i eps_i f(eps_i - mu).
// Status 0, or 1 after a warning when the tolerance was not reached (mu the last midpoint, also
// for an N that the levels cannot hold) or the list is empty.
int CalculateChemicalPotentialFromListOfEigenvalues(const double* eps, unsigned n, double T, double N, double* mu,
                                                    double* E);
// The occupations f(eps_i - mu) of the levels at the mu of that search. Where the search could not
// put N electrons into them (missing more than 1e-10 max(1, N)) (a degenerate level at the Fermi energy that rounding split at T = 0;
// a T so small that no double mu gives N, or so large that every mu gives n/2), the levels at the
// Fermi energy, within max(37 T, 1e-10 (1 + max |eps_i|)) of mu (widened tenfold while that is not
// enough), share what the others leave: each holds the same part of it, the limit of the Fermi
// rule for a level of several states. N outside [0, n] keeps the plain occupations.
std::vector<double> FermiOccupations(const double* eps, unsigned n, double T, double N, double mu);
// E = sum_i eps_i f(eps_i - mu); 0 for an empty list. Returns 0.
int CalculateTotalEnergyFromListOfEigenvalues(const double* eps, unsigned n, double T, double mu, double* E);
// mu (start value in *mu) at which sum_i f(eps_i - mu) Re(V[i][0])^2 equals the filling, by a
// secant-like search of at most 31 evaluations; a filling not strictly inside (0, 1) leaves *mu.
// Returns 0.
int DetermineMuFromEigensystem(const MatrixType& V, const double* eps, double filling, double T, double* mu);
