// The extended ligand field of a one-particle matrix: the first u basis states (one shell of a
// central atom) are kept, the remaining ligand states are split by their own energies into filled
// (at most 0) and empty ones, and each group is reduced to a block chain started from the kept
// block by block-Lanczos tridiagonalisation. Also the same reduction of the one-particle part of an
// operator and of the Hamiltonian at k = 0 of a finite tight-binding cluster.
#pragma once

#include <string>
#include <vector>

#include "atomic/orbitals/atom_type.h"
#include "lattice/tight_binding.h"
#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

// H' = M in the basis of the rows of R (H'(k, l) = r_k^+ M r_l): the kept block, the filled chain
// of at most nF + 1 ligand blocks, the empty chain of at most nE + 1; one name per block
// ("unchanged_", "Lval<i>_", "Lcon<i>_" with the shell name of the block size). M is Hermitian and
// 1 <= u <= N; H' and R are marked as owned by script values. Throws std::invalid_argument for u
// outside that range.
CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, CompactMatrixType& R, unsigned u,
                                               unsigned nF, unsigned nE, std::vector<std::string>& names,
                                               bool withSpin);
CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, CompactMatrixType& R, unsigned u,
                                               unsigned nF, unsigned nE);
CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, unsigned u, unsigned nF, unsigned nE);

// The chain of one group from its ligand eigenvector rows V (at most n + 1 ligand blocks); R its
// rotation into the input basis.
CompactMatrixType extendedLigandFieldMatrix(const CompactMatrixType& M, const CompactMatrixType& V,
                                            CompactMatrixType& R, unsigned u, unsigned n);
// The join of the filled and the empty group results.
CompactMatrixType extendedLigandFieldFilledAndEmpty(const CompactMatrixType& HF, const CompactMatrixType& HE,
                                                    unsigned u);
CompactMatrixType extendedLigandFieldRotMatFilledAndEmpty(const CompactMatrixType& RF, const CompactMatrixType& RE,
                                                          unsigned u, unsigned N);
// Appends the names of the ligand blocks of one group result H.
void addLigandNames(const CompactMatrixType& H, const std::string& prefix, std::vector<std::string>& names, unsigned u,
                    bool withSpin);

// The one-particle operator of H' for the one-particle matrix of O (its mean-field matrix for a
// density of zeros: constants and two-particle terms do not enter).
OperatorType extendedLigandFieldForOperator(const OperatorType& O, CompactMatrixType& R, unsigned u, unsigned nF,
                                            unsigned nE, std::vector<std::string>& names, bool withSpin);
OperatorType extendedLigandFieldForOperator(const OperatorType& O, CompactMatrixType& R, unsigned u, unsigned nF,
                                            unsigned nE);
OperatorType extendedLigandFieldForOperator(const OperatorType& O, unsigned u, unsigned nF, unsigned nE);

// The finite cluster in the basis of the extended ligand field of the orbitals of `atom` (one
// shell): the new model on atoms named after the blocks, and R = R0 P, the rotation from the
// model's own orbital order. Throws std::runtime_error ("Error ...") when the atom is not in the
// model or a step fails.
TightBindingDef extendedLigandFieldForTightBinding(const TightBindingDef& model, CompactMatrixType& R,
                                                   const AtomType& atom, unsigned nF, unsigned nE, bool withSpin);
