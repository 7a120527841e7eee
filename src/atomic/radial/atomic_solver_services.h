// Pieces of the atomic solvers that the radial numerics share: the tridiagonal solver of the
// clamped spline and the free-particle radial waves of the eigen-differentials.
#pragma once

#include <cstddef>
#include <vector>

// Solves diag_i x_i + sub_{i-1} x_{i-1} + super_i x_{i+1} = rhs_i (sub and super of length n-1,
// diag and rhs of length n) by forward sweep and back substitution, without pivoting; `out` is
// replaced by the n solutions. Lengths that do not fit give an empty `out`.
void ThomasAlgorithm(const std::vector<double>& sub, const std::vector<double>& diag, const std::vector<double>& super,
                     const std::vector<double>& rhs, std::vector<double>& out);

// The k-normalised free radial wave sqrt(2k^2/pi) j_l(kr).
double WaveFunFreeParticleNonRelativistic(double r, int l, double k);
// Large component of the free Dirac radial wave of quantum number kappa (c = 137).
double WaveFunFreeParticleG(double r, int kappa, double k);
// Small component of the same wave.
double WaveFunFreeParticleF(double r, int kappa, double k);

// The same elimination for systems from outside input: n = D.size() >= 1 (n = 1 gives R_0/D_0),
// L and U with at least n-1 and R with at least n values (the caller checks the lengths). Returns
// 0, or 1 when the pivot of row `zeroPivotRow` (from 0) vanishes; x then holds nothing.
int ThomasAlgorithmChecked(const std::vector<double>& L, const std::vector<double>& D, const std::vector<double>& U,
                           const std::vector<double>& R, std::vector<double>& x, std::size_t& zeroPivotRow);
