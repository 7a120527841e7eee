// The bath Green's function: the star of D0 with every bath level dressed with a self-energy,
// b0^2 / (z - a1 - sum_k b_k^2 / (z - a_(k+1) - Sigma(z))), as a star with a discrete bath.
#pragma once

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"
#include "numeric/compact_matrix.h"

// Exact: every bath level becomes Sigma.N + 1 levels; the bath is sorted by energy. 0, or 1.
int GBathAndListAndRepresentation(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                  AndersonMatrixType* result);
// On a grid of n ascending energies: one bath level per grid point. 0, or 1 (n = 0 refused).
int GBathAndListAndRepresentationOnGrid(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                        const double* grid, unsigned n, AndersonMatrixType* result);

// Block forms: the bath blocks of G0 dressed with the block self-energy. Exact: the poles of every
// dressed block closer than epsilon merged, one bath block per pole, in the order of G0's bath
// blocks (ascending within each). On a grid of n ascending energies: one bath block per point.
// G0 with N = 0 is copied. 0, or 1 after a message (block sizes that differ, n = 0, a failed step).
int BlockGBathAndListAndRepresentation(const BlockAndersonMatrixType* G0, double mu, const BlockListOfPoles* Sigma,
                                       BlockAndersonMatrixType* result, double epsilon);
int BlockGBathAndListAndRepresentationOnGrid(const BlockAndersonMatrixType* G0, double mu,
                                             const BlockListOfPoles* Sigma, const double* grid, unsigned n,
                                             BlockAndersonMatrixType* result);

// Handles of any representation: D0 as a star and Sigma as a list of poles (converted when they
// are not), both scalar or both block of one block size; result gets tag 'a' and a new star
// (scalar: named "GBath"). When mostNegativeWeight is given it receives the most negative weight
// of a scalar Sigma (0 when there is none); such weights count as 0. 0, or 1 after a message.
int CalculateGBath(const ResponsefunctionType* D0, const ResponsefunctionType* Sigma, ResponsefunctionType* result,
                   double epsilon, double* mostNegativeWeight = nullptr);
int CalculateGBathOnGrid(const ResponsefunctionType* D0, const ResponsefunctionType* Sigma,
                         const CompactVectorType* grid, ResponsefunctionType* result, double epsilon,
                         double* mostNegativeWeight = nullptr);
