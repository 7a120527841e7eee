// Work on a knot vector and its B-splines without a TBSpline object: derivatives of expansions,
// the radial knot grid of the atomic solvers, overlaps, the banded overlap matrix, projections
// on the basis B_1 .. B_N (all but the first and the last B-spline) and the per-cell tables.
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"

namespace BSpline {

// sum_j coefficients_j B^(order)_{j,k}(x); the first argument is not used.
double Derivative(unsigned, double x, const std::vector<double>& knots, unsigned k, const std::vector<double>& coefficients,
                  unsigned order);
// Appends the knots: k+1 zeros, m+1 steps of 2^-m, geometric growth by 1 + 2^-m while the step
// stays below hMax, steps of hMax up to R, the last knot k more times; all divided by scale.
// Refuses m < 0 and non-positive or non-finite hMax, R and scale (message, grid unchanged);
// returns 0, or 1 when refused.
int GenerateFisherGrid(int m, double hMax, double R, double scale, unsigned k, std::vector<double>& grid);
// Integral of B_{i,k} B_{j,k}.
double Overlap(unsigned i, unsigned j, unsigned k, const std::vector<double>& knots);
// Lower band storage (leading dimension k+1) of the overlap matrix of B_1 .. B_N.
void OverlapMatrix(unsigned k, std::vector<double> knots, std::vector<double>& band);
// Expansion coefficients (column-major, entry f N + i for B_{i+1}) of every function; `band`
// holds the output of OverlapMatrix and is overwritten by its Cholesky factor. Returns the
// LAPACK info (0 on success).
int Components(const std::vector<Interpolation::InterpolatingFunction*>& functions, unsigned k,
               const std::vector<double>& knots, std::vector<double>& band, std::vector<double>& coefficients);
// Sizes and clears the three per-cell tables.
void CalculateCellIntegrals(const std::vector<double>& knots, unsigned k, unsigned, std::vector<double>& first,
                            std::vector<double>& second, std::vector<double>& third);

}  // namespace BSpline
