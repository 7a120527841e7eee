// Eigen-differentials: free-particle radial waves integrated over a bin of momenta [k1, k2] and
// divided by sqrt(k2 - k1), square-integrable stand-ins for continuum functions, tabulated as
// natural splines of r ED(r) on a radial grid for a ladder of energy bins E0 + i dE.
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"

using RadialWave = double (*)(double r, int l, double k);

// (1/sqrt(k2 - k1)) times the npoints-point Gauss-Legendre integral of wave(r, l, k) over [k1, k2].
double EvaluateEigendifferential(RadialWave wave, double r, int l, double k1, double k2, int npoints);
// out[j] = r_j ED(r_j) (four-point rule); `out` must have the length of r.
void GetEigenDiffOnGrid(const std::vector<double>& r, int l, double k1, double k2, RadialWave wave,
                        std::vector<double>& out);
// Non-relativistic eigen-differentials of the n bins into the n given splines.
void CreateEigenDiffs(const std::vector<double>& r, int l, double E0, double dE, unsigned n,
                      std::vector<Interpolation::CubicSpline*>& splines);
// Large and small components of the relativistic eigen-differentials.
void CreateEigenDiffs(const std::vector<double>& r, int kappa, double E0, double dE, unsigned n,
                      std::vector<Interpolation::CubicSpline*>& large, std::vector<Interpolation::CubicSpline*>& small);

// The relativistic eigen-differential of [k1, k2] tabulated on the grid (four knots): r_i times the
// large component at i, r_i times the small component at N + i.
std::vector<double> GetEigenDiffOnGrid(const std::vector<double>& grid, int kappa, double k1, double k2);
// Entry i for interval i of the ladder, k_i = sqrt(2 (E0 + i dE)).
std::vector<std::vector<double>> CreateEigenDiffsOnGrid(const std::vector<double>& grid, int kappa, double E0,
                                                        double dE, int count);
// count x count matrix with the mean kinetic energy (k_i^2 + k_i k_(i+1) + k_(i+1)^2) / 6 of each
// interval on the diagonal.
std::vector<std::vector<double>> CreateEigenDifferentialEnergies(unsigned count, double E0, double dE);
