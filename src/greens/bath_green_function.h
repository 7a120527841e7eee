// The bath Green's function: the star of D0 with every bath level dressed with a self-energy,
// b0^2 / (z - a1 - sum_k b_k^2 / (z - a_(k+1) - Sigma(z))), as a star with a discrete bath.
#pragma once

#include "greens/green_records.h"

// Exact: every bath level becomes Sigma.N + 1 levels; the bath is sorted by energy. 0, or 1.
int GBathAndListAndRepresentation(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                  AndersonMatrixType* result);
// On a grid of n ascending energies: one bath level per grid point. 0, or 1 (n = 0 refused).
int GBathAndListAndRepresentationOnGrid(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                        const double* grid, unsigned n, AndersonMatrixType* result);
