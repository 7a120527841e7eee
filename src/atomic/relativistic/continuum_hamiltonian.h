// Hamiltonian matrices of the joint basis of a continuum construction: the bound functions of one
// kappa group (in the order of the group positions) followed by the continuum trial functions.
// Every element has a dual function (function times the grid weights) as the bra and a tabulated
// function with its derivative as the ket. Matrices are N*N doubles, N = t + nC, symmetric, element
// (a, b) at a*N + b. Relativistic builders give the free Dirac kinetic operator (nuclear charge 0,
// rest energy removed, c = 137); the non-relativistic one the radial H0 with -Z/r and l(l+1)/2r^2.
#pragma once

#include <vector>

using ContinuumTable = std::vector<std::vector<double>>;

// <g| H0 |f> = sum g_i (l(l+1)/(2 r_i^2) - Z/r_i) f_i + sum g'_i f'_i / 2 over the n grid points
// (bra dual g and its derivative dual g', ket f and its derivative f'); a first point at exactly 0
// takes no part.
double H0nonRelativistic(const std::vector<double>& g, const std::vector<double>& gp, const std::vector<double>& f,
                         const std::vector<double>& fp, const std::vector<double>& r, int l, int Z);

// out gets one row per bra, element j = H0nonRelativistic(bra i, ket j). Rows in parallel.
void CalculateH0MatrixElements(const ContinuumTable& braDuals, const ContinuumTable& braDerivativeDuals,
                               const ContinuumTable& kets, const ContinuumTable& ketDerivatives,
                               const std::vector<double>& r, int l, int Z, ContinuumTable& out);

// nC rows of t radial Dirac elements: row k, element q = DiracH(ket A[indices[q]], B[indices[q]],
// bra dualX[k]).
ContinuumTable CalculateContinuumBoundDiracElements(const ContinuumTable& A, const ContinuumTable& B,
                                                    const ContinuumTable& dualX, unsigned nC, const unsigned* indices,
                                                    unsigned t, const std::vector<double>& r, unsigned n, int kappa,
                                                    int Z);

// Relativistic H with the continuum block taken from E (nC x nC, nC = rows of dualX).
std::vector<double> CreateEKinCB(const ContinuumTable& A, const ContinuumTable& B, const ContinuumTable& dualA,
                                 const ContinuumTable& dualX, const unsigned* indices, unsigned t,
                                 const std::vector<double>& r, int kappa, const ContinuumTable& E);

// Relativistic H with the continuum block EKinDO(k+1, k'+1, kappa, l, omega) of the Dirac-oscillator
// functions (numbered from 1).
std::vector<double> KineticEnergyCB(const ContinuumTable& A, const ContinuumTable& B, const ContinuumTable& dualA,
                                    const ContinuumTable& dualX, unsigned nC, const unsigned* indices, unsigned t,
                                    const std::vector<double>& r, unsigned n, int kappa, double omega);

// Non-relativistic H of all rows of A (t = rows of A) and the rows of the continuum table, the
// continuum block from E; written to H and also returned.
std::vector<double> CreateEKinCBNonRelativistic(const ContinuumTable& dualX, const ContinuumTable& dualXp,
                                                const ContinuumTable& A, const ContinuumTable& B,
                                                const ContinuumTable& dualA, const ContinuumTable& dualB,
                                                const std::vector<double>& r, int l, const ContinuumTable& E,
                                                std::vector<double>& H, int Z);
