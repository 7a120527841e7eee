// Generalised symmetric-definite eigenproblem H u = e S u of two band matrices in the band layout
// of bspline_matrices.h (half-width kd), solved in band storage: split Cholesky factorisation of S,
// reduction to a standard band problem, tridiagonal reduction and implicit QL/QR.
#pragma once

#include <vector>

namespace HartreeFock {

// H and S (n*n band lists) are destroyed. eigenvalues: n ascending values; eigenvectors: n*n,
// eigenvector k in row k, normalised u^T S u = 1. Lists of the wrong size print the size message
// and return 1 without solving; a failed LAPACK step prints its info and throws
// std::runtime_error naming the step. A half-width of n or more is treated as n-1 (the band
// layout holds nothing beyond it).
int SolveCatOwnerEquation(std::vector<double>& H, std::vector<double>& S, unsigned n, unsigned kd,
                          std::vector<double>& eigenvalues, std::vector<double>& eigenvectors);

}  // namespace HartreeFock
