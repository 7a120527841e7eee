// The report of Tobrek.TestHF: densities, traces and the energy expression of a closed 1s shell
// (orbital c0 of l = 0) and an open 2p shell at occupation 1/4 (orbital c1 of l = 1).
#pragma once

#include <vector>

namespace HartreeFock {

// Prints, on standard output, the coefficients of c0, then for l = 0 and 1 the closed and the open
// density of l, their traces with the overlap matrix, and "E0 = ..."; returns E0. c0 and c1 hold
// the N inner coefficients of the basis of `knots` and degree d. The two-electron matrices are
// the contractions of the super matrices of alpha = beta = 1 with the total and the open density,
// formed without the super matrices. Throws std::invalid_argument on sizes that do not match.
double TestHFReport(const std::vector<double>& knots, unsigned d, const std::vector<double>& c0,
                    const std::vector<double>& c1);

}  // namespace HartreeFock
