// Bands of a tight-binding model along a k-path, and characters of its eigenstates: the weight on
// impurity orbitals (negative on-site energy) and on host orbitals, and the unfolding weight, the
// weight of an eigenstate on the plane wave of equal phase on every site (or of the wave vector
// k + shift), computed by character callbacks.
#pragma once

#include "lattice/bandstructure_path.h"
#include "lattice/tight_binding_characters.h"
#include "lattice/tight_binding.h"
#include "numeric/matrix.h"

#include <vector>

// Columns: 1/NOrb, A/NOrb, B/NOrb (A, B: weight on impurity and host orbitals).
int EigenFunctionToCharactersOnsiteEnergy(const TightBindingDef& model, const MatrixType& H, const double* shift,
                                          const MatrixType& V, MatrixType* W);
// Columns: U A, U B, U (U: unfolding weight |sum_j V[n][j]|^2 / NOrb, 0 below the double epsilon).
int EigenFunctionToCharactersOnsiteEnergyPhase(const TightBindingDef& model, const MatrixType& H, const double* shift,
                                               const MatrixType& V, MatrixType* W);
// Columns: U A, U, U B.
int EigenFunctionToCharactersOnsiteEnergyPhaseRGB(const TightBindingDef& model, const MatrixType& H,
                                                  const double* shift, const MatrixType& V, MatrixType* W);
// Columns: U A, U, U B with U from sum_j V[n][j] exp(-i shift.r_j), r_j the Cartesian position of
// the atom that holds orbital j. Needs a shift.
int EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(const TightBindingDef& model, const MatrixType& H,
                                                          const double* shift, const MatrixType& V, MatrixType* W);

int EigenFunctionToCharactersOnsiteEnergySetNCharacter(const TightBindingDef& model, int* nCharacter);
int EigenFunctionToCharactersOnsiteEnergyPhaseSetNCharacter(const TightBindingDef& model, int* nCharacter);
int EigenFunctionToCharactersOnsiteEnergyPhaseRGBSetNCharacter(const TightBindingDef& model, int* nCharacter);
int EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshiftedSetNCharacter(const TightBindingDef& model, int* nCharacter);

// The impurity class of every orbital: its on-site energy (the real part of its own element in the
// model's zero-translation hoppings within its shell) strictly negative; when the model does not
// describe H, the real part of H[j][j]. And, per orbital, the atom that holds it (1 when the
// model's index table does not cover every orbital). Shared by the callbacks and the Fermi maps.
void TightBindingOrbitalClasses(const TightBindingDef& model, const MatrixType& H, std::vector<char>* impurity);
int TightBindingOrbitalAtoms(const TightBindingDef& model, std::vector<int>* atomOfOrbital);

// The eigenvalues of H(k) at every k-point of the path: bands (K x NOrb, real, allocated here),
// row r the ascending eigenvalues at k-point r. 0; 1 after a message when a matrix cannot be made
// or diagonalised.
int TightBindingBANDS(const TightBindingDef& model, const BandstructurePathType& path, MatrixType* bands);
// The same and nCharacter character matrices (each K x NOrb): characters[c][r][n] = W[n][c] of the
// callback at k-point r (no shift). 1 also when nCharacter is not 0 ... 3.
int TightBindingBANDSCharacter(const TightBindingDef& model, const BandstructurePathType& path, MatrixType* bands,
                               int nCharacter, MatrixType* characters, TightBindingCharacterCallback callback);
