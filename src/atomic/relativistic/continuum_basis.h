// Continuum basis orthogonal to a kappa group: nC trial functions (eigen-differentials or
// Dirac-oscillator functions) become nC functions orthonormal among themselves, orthogonal to the
// t bound functions of the group, and diagonalising the one-electron operator of the member in the
// joint span, in ascending order of their energies. The bound functions and the trial functions are
// each taken as orthonormal sets in the dual overlap; only their mutual overlaps are computed.
// Flat matrices are column-major (element (a, b) at a + b N) as LAPACK reads them.
#pragma once

#include <string>
#include <vector>

#include "atomic/relativistic/continuum_hamiltonian.h"
#include "atomic/relativistic/dirac_operator.h"

// What every member relies on, checked before anything is built: a grid of at least two
// increasing points from 0 on; as many derivative rows as rows of A, every row of A, B and X of
// rowLength values; a non-zero kappa; group positions below the rows of A; at least one trial
// function; an nC x nC continuum block when one is given; derivative rows of the trial functions
// matching them when given. 0 ok, else 1 with "Error in <function>: ..." in *failure.
int CheckContinuumBasisInput(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                             size_t rowLength, const SKappaGroup& group, const ContinuumTable& X,
                             const ContinuumTable* E, const ContinuumTable* Xp, const char* function,
                             std::string* failure);

// Given continuum block E: two-component rows (2n values), free Dirac kinetic operator for the
// bound and mixed blocks. On success the energies (ascending) and X replaced by the new functions,
// returns 0; otherwise 1 with the message in *failure, X and energies unchanged.
int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                           const SKappaGroup& group, ContinuumTable& X, const ContinuumTable& E,
                           std::vector<double>& energies, std::string* failure);

// Oscillator member: two-component rows (2n values, n the number of grid points), the continuum
// block from the Dirac-oscillator kinetic energies for kappa and omega (> 0); nC = rows of X.
int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r, unsigned n,
                           const SKappaGroup& group, unsigned nC, ContinuumTable& X, double omega,
                           std::vector<double>& energies, std::string* failure);

// Non-relativistic member: one-component rows (n values) with their derivatives Xp, radial H0 with
// l from kappa and nuclear charge Z; the group must hold every row of A in order.
int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                           const SKappaGroup& group, ContinuumTable& X, const ContinuumTable& Xp,
                           const ContinuumTable& E, int Z, std::vector<double>& energies, std::string* failure);

// The metric of the joint basis (N*N): unit bound and continuum blocks, mixed elements
// sum_i dualX_k[i] A_(indices[q])[i] over 2n (two components) or n values.
std::vector<double> MetricCB(const ContinuumTable& A, const unsigned* indices, unsigned t, const ContinuumTable& dualX,
                             unsigned nC, unsigned n, bool twoComponent);

// X := the orthonormalised functions F phi (F = L^-1, N x N) rotated by the eigenvectors U
// (nC x nC, eigenvector i in column i).
void CalcContinuumWFs(const ContinuumTable& A, const unsigned* indices, unsigned t, ContinuumTable& X, unsigned nC,
                      const double* F, const double* U);

// The shared solve on the N x N matrices H and S (N = t + nC): S := L^-1 of its Cholesky factor,
// H := L^-1 H L^-T, the continuum block of H diagonalised into d (ascending) and U. A metric that
// is not positive definite, a failed inversion or a failed workspace allocation gives 1 with the
// message in *failure; a non-zero status of the tridiagonal steps is reported as
// "error: argument %d of LAPACKE_..." and the solve goes on.
int SolveContinuumEigensystem(double* H, double* S, unsigned t, unsigned nC, std::vector<double>& d,
                              std::vector<double>& U, const char* function, std::string* failure);

// The dual overlap of two tables of two-component functions (rows of 2n values on the grid of n
// points): element (i, j) = sum_u dual(B_j)[u] A_i[u] at i * rows(B) + j.
std::vector<double> CalcMetric(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r);
