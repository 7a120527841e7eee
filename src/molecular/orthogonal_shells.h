// Orthogonal shells of a central atom inside an energy window of a molecule: an orthonormal basis
// of the window orbitals whose first vectors are chosen atomic orbitals projected onto the
// window, and the one-particle Hamiltonian of the window in that basis.
#pragma once

#include <string>
#include <vector>

#include "molecular/orca_object.h"
#include "numeric/compact_matrix.h"

// H (w x w) in the basis of the rows of T (w x w, coefficients on the window orbitals in energy
// order, the shell rows first). indices are 0-based rows of the atom's orbital matrix. Failures:
// a message on standard output and a std::runtime_error carrying it.
CompactMatrixType CorthogonalShells(const OrcaObject& molecule, const OrcaObject& atom, double Emin, double Emax,
                                    const std::vector<unsigned>& indices, CompactMatrixType& T);

// The sizes the construction relies on: both matrices NBasis x NBasis and real, at least NBasis
// energies. Returns the first fault found as a sentence, or an empty text.
std::string OrcaRecordSizeFault(const OrcaObject& record);
