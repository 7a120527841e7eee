// One-particle matrices of the B-spline basis of the atomic Hartree-Fock solver and the table of
// every B-spline on the Gauss points of every knot interval.
//
// Knots t_0 .. t_(M-1), degree d, nb = M-d-1 B-splines B_0 .. B_(nb-1). The basis is B_1 .. B_N,
// N = M-d-3 (the first and the last B-spline are left out, so radial functions vanish at both
// ends); basis function a is B-spline a+1. Band matrices hold N*N values, X(a, a+s) at a*N + s for
// s = 0 .. min(d, N-1-a) and 0 elsewhere: LAPACK's lower symmetric band storage with LDAB = N and
// KD = d.
#pragma once

#include <vector>

namespace HartreeFock {

// B_i(x) by one Cox-de Boor step over two values of degree d-1 (terms of a zero knot difference
// dropped); degree 0 is the interval indicator, closed at the last knot.
double BSplineOneStep(unsigned i, unsigned d, const std::vector<double>& knots, double x);

// Element operations on B-spline numbers: the integrals over the knot range of B_i B_j, of
// B_i' B_j' and of B_i (l(l+1)/(2 r^2) - Z/r) B_j, by Gauss-Legendre rules on every knot interval.
double OverlapMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots);
double LaplaceMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots);
double PotentialMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots, double Z, int l);

// The band matrices of those elements over the basis (no factor 1/2 on the Laplacian: the
// Hamiltonian of angular momentum l is 0.5 Laplacian + potential of (Z, l)). Fewer than d+4 knots
// give N = 0 and an empty matrix.
void CreateOverlapMatrix(const std::vector<double>& knots, unsigned d, std::vector<double>& out);
void CreateLaplacian(const std::vector<double>& knots, unsigned d, std::vector<double>& out);
void CreatePotentialMatrix(const std::vector<double>& knots, unsigned d, std::vector<double>& out, double Z, int l);

// (d+1) n (M-1) values: for the intervals m = d .. M-2, B_i at node q of the n-point rule on
// [t_m, t_(m+1)] at (m (d+1) + i - i0(m)) n + q, i0(m) = m-d, for i = i0(m) .. min(m, nb-1);
// zero elsewhere. Parallel over the intervals.
void PutBSplinesOnQuadGrid(const std::vector<double>& knots, unsigned d, unsigned n, std::vector<double>& out);

}  // namespace HartreeFock
