// Operator matrices over lists of functions: the Hermitian matrix from one application per
// function, the matrix of a real operator on a block of real functions sharing one basis with its
// Rayleigh-Ritz eigensystem, and the matrices of the states A_i|psi> made from one state by a list
// of operators, without forming those states.
#pragma once

#include <vector>

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"

// M (initialised here, n x n) receives <psi_c|O|psi_j> at (j, c) for c >= j from one application
// O|psi_j> per function; the other triangle is the mirror (the complex conjugate for a complex M).
// M is complex when O or any function is. Status 0, or 1 after a message when an application
// fails (M then left without elements).
int CalculateHermitianMatrixElements(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                     CompactMatrixType& M);

// M (initialised here, n x n, real) receives <psi_h|O|psi_l> at (l, h) from one serial pass over
// the basis shared by the functions (that of the last one). O and the functions must be real and
// the list non-empty; status 1 after a message otherwise.
int CalculateBlockMatrixElements(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                 CompactMatrixType& M);

// The eigensystem of O in the span of the block: eigenvalues ascending, and row n of the
// eigenvectors holding <eig_n|psi_j> at column j (E times S^(1/2), E the eigenvectors in the
// orthonormal basis of the span). Status 0; 1 after a message when the block matrix, the
// transformation to an orthonormal basis (nearly dependent functions) or the eigen-decomposition
// fails, the eigenvectors then left without elements and the eigenvalues empty.
int CalculateBlockEigensystemOnBasis(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                     CompactMatrixType& eigenvectors, std::vector<double>& eigenvalues);

// M (prepared by the caller: rows, cols, kind and InitCompactMatrix) receives
// <A_i psi|H|A_j psi> = <psi|A_i^dagger H A_j|psi> at (i, j). For a Hermitian H one triangle is
// computed and conjugated into the other; otherwise every element. Imaginary parts only when M
// is complex. The list holds at least max(rows, cols) operators, each with psi's NF and NB (as H);
// status 1 after a message otherwise, or when a product cannot be formed.
int PsiOppListOperatorOppListPsi(const WaveFunctionType* psi, const std::vector<OperatorType*>& A,
                                 const OperatorType* H, CompactMatrixType* M);
// M (real, prepared by the caller) receives Re <A_i psi|A_j psi> at (i, j), a symmetric matrix.
int PsiOppListOppListPsi(const WaveFunctionType* psi, const std::vector<OperatorType*>& A, CompactMatrixType* M);
