// Characters of the eigenstates of a tight-binding model: the callback form that turns H(k) and its
// eigenvectors into three numbers per eigenstate, and the density of states split into such
// characters.
#pragma once

#include "lattice/tight_binding.h"
#include "numeric/matrix.h"
#include "numeric/spectrum_record.h"

// A character callback: from H(k) and its eigenvectors V (rows, as Eigensystem gives them) it
// allocates W (NOrb x 3, real) with three characters per eigenvector and returns 0 (1 after a
// message when W cannot be allocated, a shift is needed and missing, or the model does not fit H).
using TightBindingCharacterCallback = int (*)(const TightBindingDef& model, const MatrixType& H, const double* shift,
                                              const MatrixType& V, MatrixType* W);
// Its count companion: stores the number of characters (3) and returns 0.
using TightBindingCharacterCountCallback = int (*)(const TightBindingDef& model, int* nCharacter);

// The number of characters every callback of this family makes.
inline constexpr int kTightBindingCharacterColumns = 3;

// The density of states of the model split into nCharacter characters (0 ... 3): on the k-mesh
// k = sum_a ((i_a + 1/2) / (2 n_a)) b_a (i_a = 0 ... n_a - 1, b_a the reciprocal vectors) every
// eigenstate adds its weight W[n][c] into spectrum c at its eigenvalue, split linearly between the
// two grid points around it (the whole weight to point 0 below the grid, to point NE above it);
// finally every point is divided by n_0 n_1 n_2. The spectra must be allocated on their grid (NE + 1
// points, dE > 0) and zero. 0; 1 after a message (spectra unchanged) when a mesh size is below 1,
// nCharacter is not 0 ... 3, a spectrum lacks its points or its grid step is not positive, or a
// Hamiltonian cannot be made or diagonalised or a callback fails (the spectra then hold a partial
// sum).
int TightBindingDOSCharacter(const TightBindingDef& model, const int* n, SpectraType* spectra, int nCharacter,
                             TightBindingCharacterCallback callback);
