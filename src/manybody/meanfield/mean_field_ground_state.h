// The self-consistent Hartree-Fock ground state of an operator: one-electron matrix of the density,
// its eigensystem, Fermi filling at temperature T, mixing, until the band energy settles.
#pragma once

#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

// rho (fresh, initialised here with V's shape and kind) = sum_i f_i conj(V[i][a]) V[i][b] over the
// eigenvectors (rows of V) filled with N electrons at T; *E the band energy. Returns 0.
int CalculateDensityMatrixFromOneElectronEigensystem(const CompactMatrixType* V, const double* eps,
                                                     CompactMatrixType* rho, double T, double N, double* E);

// Iterates rho (NFermion x NFermion, read at the start and overwritten with the mixed density of
// every step) to self-consistency at T. Returns 0 when converged, 1 when 1000 steps did not
// converge (with the energy report) or when a step failed; *failed tells the latter: a density of
// the wrong size, a negative or non-finite T, a trace outside [0, NFermion], a refused
// one-electron matrix or a failed eigen-decomposition (message printed, rho as after the last
// good step).
int MeanFieldGroundstate(const OperatorType* O, CompactMatrixType* rho, double T, double* E, bool* failed = nullptr);
