// Chains, stars and pole lists in and out of dense matrices: their dense forms, eigenvector
// matrices, the Lanczos and star transformations, and pole lists of dense Hermitian matrices.
// Every output matrix is constructed here and belongs to the caller. The three trailing words of
// a matrix carry the constant, the prefactor and the chemical potential of the Green's function.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// Dense form T of a chain (words a[0], b[0]; mu not copied) and with all three words.
int TriDiagonalMatrixToMatrix(const TriDiagonalMatrixType& M, MatrixType* T);
int TriDiagonalMatrixToCompactMatrix(TriDiagonalMatrixType const* M, CompactMatrixType* T);
// The complex N x N resolvent (z - T)^-1 at z = (w + shift) + i eta.
int TriDiagonalMatrixToGreensFunction(TriDiagonalMatrixType* M, double w, double shift, double eta, MatrixType* G);
// Dense form S of a star, named like the star, with all three words.
int AndersonMatrixToMatrix(const AndersonMatrixType& M, MatrixType* S);
int AndersonMatrixToCompactMatrix(AndersonMatrixType* M, CompactMatrixType* S);

// Eigenvalues ascending, eigenvector k in row k ("Eigenvectors of " + the chain's name).
int TriDiagonalMatrixToEigensystem(const TriDiagonalMatrixType& M, MatrixType* vectors, double* values);
int TriDiagonalMatrixToEigensystemCompact(TriDiagonalMatrixType const* M, double* values, CompactMatrixType* vectors);
// Eigenvectors in the star's basis; fewer rows than S.N when the star's Krylov space is smaller.
int AndersonMatrixToEigensystem(const AndersonMatrixType& S, MatrixType* vectors, double* values);
int AndersonMatrixToEigensystemOnsiteShift(const AndersonMatrixType& S, double shift, MatrixType* vectors,
                                           double* values);
// Kept for symmetry with the chain form; does nothing.
int AndersonMatrixToEigenSystemCompact(AndersonMatrixType const* S, double* values, CompactMatrixType* vectors);

// Star to chain keeping the Lanczos vectors: row k of T is chain site k+1 over the star's basis.
int AndersonMatrixToTriDiagonalMatrixPlusT(const AndersonMatrixType& S, MatrixType* T, TriDiagonalMatrixType* chain,
                                           unsigned n);
// Chain to star keeping the transformation ("T_Matrix"): row 0 the first site, row k the bath
// level a[k+1], over the chain's sites.
int TriDiagonalMatrixToAndersonMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T, AndersonMatrixType* S);

// Real dense forms inverted in place (the result of MatrixInverse; -1.0 when not constructed).
double TriDiagonalMatrixInverse(const TriDiagonalMatrixType& M, MatrixType* MI);
double AndersonMatrixInverse(const AndersonMatrixType& M, MatrixType* MI);

// Pole lists of a Hermitian matrix H: poles at its eigenvalues, weights the squared overlaps of
// the eigenvectors with the first basis vector, or with each row of V (one list per row, P an
// array of V->Ni lists). Words of H: A0 = a0, mu = mu, and the prefactor b0 enters squared in
// both forms. The WithEigenstates form also returns the eigenvectors of H in U (rows).
// 0, or 1 after a message (shape mismatch, failed eigen-decomposition).
int HermitianCompactMatrixToListOfPoles(CompactMatrixType const* H, ListOfPoles* P);
int HermitianCompactMatrixToListOfPoles(CompactMatrixType const* H, ListOfPoles* P, CompactMatrixType* V);
int HermitianCompactMatrixToListOfPolesWithEigenstates(CompactMatrixType const* H, ListOfPoles* P,
                                                        CompactMatrixType* V, CompactMatrixType* U);

// A pole list is diagonal already: e = its energies (unsorted), U the identity.
int ListOfPolesToEigensystemCompact(ListOfPoles const* P, double* e, CompactMatrixType* U);
// The real N x N matrix of the chain of a pole list (|weights|), words A0, b[0], 0.
void ListOfPolesToCompactMatrix(ListOfPoles const* P, CompactMatrixType* M);
