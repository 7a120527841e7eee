// Where the particles of a wave function sit and how the spins of its sites are correlated: the
// occupation of every mode and the matrix of S_i . S_j between the sites (mode pairs 2i, 2i+1).
// Nothing is divided by the norm.
#pragma once

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

// occ[k] (NFermion + NBoson entries, fermion modes first) = sum of |c_e|^2 over the elements
// occupying fermion mode k, and for boson mode b sum of |c_e|^2 times its occupation. Returns 0.
int CalculateDensity(double* occ, WaveFunctionType psi);

// M (uninitialised) becomes the NFermion/2 square matrix <psi| S_i . S_j |psi>, named
// "Spin Correlation Matrix.", complex exactly when psi is. 0, or 1 after a message (when the
// operator cannot be built M stays initialised and belongs to the caller).
int CalculateSpinCorrelationMatrix(MatrixType* M, WaveFunctionType psi);
