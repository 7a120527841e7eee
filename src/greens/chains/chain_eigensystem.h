// Eigen-decomposition of chains (LAPACK symmetric tridiagonal solvers) and of stars (through
// their chain). Eigenvalues ascending; eigenvector k is row k, element i its component on
// chain site i+1 (star: element 0 the impurity, element i the bath level a[i+1]).
#pragma once

#include <vector>

#include "greens/chains/green_records.h"

// Eigenvalues and row-major eigenvectors (N x N) of the chain's matrix; 0, or 1 after a message.
// caller names the solver in the LAPACK failure message.
int TriDiagonalMatrixToEigensystemVectors(const TriDiagonalMatrixType& M, double* values,
                                          std::vector<double>& vectors,
                                          const char* caller = "TriDiagonalMatrixToEigensystem");
int TriDiagonalMatrixToEigenvalues(const TriDiagonalMatrixType& M, double* values);

// Eigenpairs of the star's matrix with its impurity level raised by shift. The star is first
// tridiagonalised; when that stops early, fewer pairs come out: count receives their number,
// vectors is count x S.N row-major. values must hold S.N + 1 doubles.
int AndersonMatrixToEigensystemVectors(const AndersonMatrixType& S, double shift, std::vector<double>& vectors,
                                       unsigned& count, double* values);
