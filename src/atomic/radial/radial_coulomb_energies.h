// Radial Slater integrals and average Coulomb energies of relativistic shells from radial densities
// on a grid (trapezoid weights on the interior points), and the local, spherically averaged radial
// Hartree-Fock potential of an atom's occupied orbitals. Grids: x_0 < ... < x_(N-1), positive
// wherever a division needs it. Power tables: row k (from position k N) holds x_p^k.
#pragma once

// R^k of the pair densities rhoAC, rhoBD times the angular prefactor of the jj reduced matrix
// elements, for k = kmin, kmin+2, ..., <= kmax into out[(k - kmin)/2]; returns the last value
// written (0 when none). The power table needs rows up to kmax + 1.
double Calculate_slater_integrals_with_reduced_prefactor(unsigned N, const double* x, const double* xpow,
                                                         const double* rhoAC, const double* rhoBD, int twojA, int twojB,
                                                         int twojC, int twojD, int kmin, int kmax, double* out);
// The mean interaction energy of two electrons in one shell of 2j = twoj over its antisymmetric pair
// states: F^0 - (2j+1)/(2j) sum_(k = 2, 4, .. <= 2j) (j j k; -1/2 1/2 0)^2 F^k. Rows up to 2j + 1.
double Average_Coulomb_energy_one_shell(unsigned N, const double* x, const double* xpow, const double* rho, int twoj);
// The mean interaction energy of one electron in each of two shells: F^0(1, 2) minus the exchange
// sum over the allowed k up to j1 + j2. Rows up to j1 + j2 + 1.
double Average_Coulomb_energy_two_shells(unsigned N, const double* x, const double* xpow, const double* rho1,
                                         const double* rho2, const double* rho12, int twoj1, int twoj2, int kappa1,
                                         int kappa2);

// The integral from x1 to x2 of r^n y(r), y linear through (x1, y1) and (x2, y2).
double Coulomb_integral(int n, double x1, double x2, double y1, double y2);
// Total density rho = sum occ_i (P_i^2 + Q_i^2) with per-orbital cut-offs cut_i (an orbital counts
// from point 1 while it rises below 10 eps and then while it stays above eps); imax is the first
// orbital of the farthest cut-off. P and Q are n x N row-major.
void Calc_total_Density(double* P, double* Q, double* occ, int n, double* rho, int N, int* cut, double eps, int& imax);
// The radial Hartree-Fock potential V (N values, V[0] = 0) of the orbitals: Hartree terms without
// each electron's own share, local exchange inside each shell and between shells (every allowed
// order up to j_i + j_j), tails of the inner potentials beyond the cut-offs.
void Calc_HF_Potential(double* x, int N, double* P, double* Q, double* occ, int* kappa, int n, double* V, double eps);
