// The generalised Hermitian-definite eigenproblem M v = w S v for row-pointer matrices, with an
// overlap S that is positive definite or, in the singular form, possibly singular. Only the lower
// triangles (with the diagonal) of M and S are read. Eigenvalues ascend; row k of V is the
// eigenvector of w[k], the rows S-orthonormal. Sroot is the lower Cholesky factor L of S
// (S = L L^dagger), element-wise conjugated for a complex S. V and Sroot are created here.
// S must have M's shape; a real S serves a complex M with imaginary parts 0.
#pragma once

#include "numeric/matrix.h"

int GeneralizedEigensystem(const MatrixType& M, const MatrixType& S, MatrixType* V, MatrixType* Sroot, double* w);
int MatrixToGeneralizedEigensystem(const MatrixType& M, const MatrixType& S, MatrixType* V, MatrixType* Sroot,
                                   double* w);
int GeneralizedEigenvalues(const MatrixType& M, const MatrixType& S, double* w);
// Directions whose overlap eigenvalue lies below 100 eps times the trace of S are removed: their
// eigenvalues come last, just above all others, and their rows of V are zero. 1 when a solve
// failed (with a message).
int GeneralizedEigensystemSingular(const MatrixType& M, const MatrixType& S, MatrixType* V, MatrixType* Sroot,
                                   double* w);
// M and S rotated in place into the eigenbasis of S, by decreasing overlap eigenvalue; U receives
// the rotation (eigenvectors of S in rows). 1 (M and S unchanged) when the decomposition fails.
int RemoveStatesWithNegligibleNorm(MatrixType* M, MatrixType* S, MatrixType* U);
