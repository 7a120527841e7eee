// Closed-form quantities of the eigenfunctions of the Dirac oscillator for one kappa, the functions
// that complete the continuum bases: energy, norm, the prefactors of the two components and the
// tridiagonal matrix of the free Dirac kinetic operator between them; and the fixed overlap matrix
// of a harmonic-oscillator basis on spline wavelets. c = 137, energies from the rest energy.
//
// State n (n >= 1, x = omega r^2, l = kappa for kappa > 0, -kappa - 1 otherwise):
//   large component  G_n(r) = C1DO(n) x^((l+1)/2) e^(-x/2) L_n^(l+1/2)(x),
//   small component  F_n(r) = C2DO(n) x^((l+2)/2) e^(-x/2) L_(n-1)^(l+3/2)(x)   for kappa <= 0,
//                    F_n(r) = C2DO(n) x^(l/2)     e^(-x/2) L_n^(l-1/2)(x)       for kappa > 0,
// normalised, int (G_n^2 + F_n^2) dr = 1, and eigenfunctions of h_DO = h_D + c omega r sigma_x with
// the eigenvalue EnergyDO(n), h_D being the free Dirac operator with the rest energy removed.
#pragma once

#include <vector>

struct CompactMatrixType;

// Gamma(n + a) / Gamma(n + b) for a large integer n by its expansion to second order in 1/n.
double DiracOscillatorGammaRatio(int n, double a, double b);

// E = c sqrt(c^2 + 2 omega (kappa + l + 2n + 1)) - c^2.
double EnergyDO(int n, int kappa, int l, double omega);
// The norm of the state before normalisation.
double NormDO(int n, int kappa, int l, double omega);
// The prefactors of the large and the small component.
double C1DO(int n, int kappa, int l, double omega);
double C2DO(int n, int kappa, int l, double omega);
// <na| h_D |nb>: tridiagonal in the radial quantum number, symmetric.
double EKinDO(int na, int nb, int kappa, int l, double omega);
// T[i][j] = EKinDO(i + 1, j + 1) for i, j < count, l from kappa; an empty list for count <= 0.
std::vector<std::vector<double>> CreateTmatrixHDO(int count, int kappa, double omega);
// M becomes the real (8n + 4) x (8n + 4) overlap matrix. 0 ok, 1 when it cannot be allocated
// (M then holds no elements).
int CreateOverlapMatrixHarmonicOscillatorOnSplineWaveletA(unsigned n, CompactMatrixType* M);
