// G from G0 and a self-energy Sigma, G(z) = G0(z - Sigma(z)): every one-particle level of G0's
// representation is dressed with Sigma. Four routes, each in another representation:
//  - pole route: every pole of G0 becomes the poles of a small star (the pole's level plus Sigma's
//    poles as its bath), kept one by one or collected on an energy grid;
//  - star route: G0 as a star, Sigma's poles become bath levels of the impurity and of every bath
//    level (the result is a star again);
//  - chain route (block chains on a grid): the chain is dressed site by site from its end, the
//    tail kept as poles on the grid;
//  - dense route: every chain site of G0 with its own copy of Sigma's chain in one dense
//    Hermitian matrix, diagonalised once.
//
// Handle-level routes fill `result` (tag 'l', or 'a' for the star route) only when they succeed;
// they refuse G0 and Sigma of different kinds or block sizes. Statuses: 0 success, 1 failure
// after a line on standard output. Grids hold real energies in ascending order (checked by the
// script function).
#pragma once

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"
#include "numeric/compact_matrix.h"

// ---- pole route
int CalculateGfromG0andSigma(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                             ResponsefunctionType* result, double epsilon);
int CalculateGfromG0andSigmaOnGrid(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                   const CompactVectorType* grid, ResponsefunctionType* result, double epsilon);
// G (treated as uninitialised) from two scalar lists: (NS + 1) N_G0 poles in ascending energy.
int GListListListRepresentation(const ListOfPoles* G0, const ListOfPoles* Sigma, ListOfPoles* G);
// The same collected on the n grid energies (one pole per grid point).
int GListListListRepresentationOnGrid(const ListOfPoles* G0, const ListOfPoles* Sigma, const double* grid,
                                      unsigned n, ListOfPoles* G);
int BlockGListListListRepresentation(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma, BlockListOfPoles* G);
int BlockGListListListRepresentationOnGrid(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma,
                                           const double* grid, unsigned n, BlockListOfPoles* G);
// The star whose impurity self-energy is Sigma: A[1] = Sigma's constant, bath levels at Sigma's
// pole energies coupled by the square roots of the weights, A[0] = 0, B[0] = identity.
int BlockAndersonMatrixFromListOfPolesAsSelfEnergy(const BlockListOfPoles* Sigma, BlockAndersonMatrixType* S);

// G on the fixed grid of NE steps from Emin to Emax: NE + 3 records at Emin + (k - 1) dE; every
// pole of G (as the pole route makes them) is shared linearly between its two neighbouring grid
// records, poles below Emin (at or above Emax) collect in the first (last) record at their
// trace-weighted mean energy. Constant block and mu of G0; NE = 0 or Emax <= Emin refused.
int BlockListOfPolesG0plusSigmaToGFixedEGrid(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma,
                                             BlockListOfPoles* G, double Emin, double Emax, unsigned NE);

// ---- star route (grid null or empty: exact)
int ResponseFunctionAddSelfEnergyViaAndLP(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                          ResponsefunctionType* result, double epsilon,
                                          const CompactVectorType* grid);
int ResponseFunctionAddSelfEnergyAndLPAnd(const AndersonMatrixType* G0, const ListOfPoles* Sigma,
                                          AndersonMatrixType* result, double epsilon);
int ResponseFunctionAddSelfEnergyOnGridAndLPAnd(const AndersonMatrixType* G0, const ListOfPoles* Sigma,
                                                AndersonMatrixType* result, double epsilon,
                                                const CompactVectorType* grid);
int ResponseFunctionAddSelfEnergyBlockAndLPAnd(const BlockAndersonMatrixType* G0, const BlockListOfPoles* Sigma,
                                               BlockAndersonMatrixType* result, double epsilon);
int ResponseFunctionAddSelfEnergyOnGridBlockAndLPAnd(const BlockAndersonMatrixType* G0,
                                                     const BlockListOfPoles* Sigma, BlockAndersonMatrixType* result,
                                                     double epsilon, const CompactVectorType* grid);

// ---- chain route (block arguments with a grid of at least two points)
int ResponseFunctionAddSelfEnergyOnGridViaG0Tri(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                                const CompactVectorType* grid, ResponsefunctionType* result,
                                                double epsilon);
// D: Sigma's dense chain matrix in its top-left m x m block, dimension m + n B.
int ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLP(const BlockTriDiagonalMatrixType* G0, CompactMatrixType* D,
                                                         unsigned m, const CompactVectorType* grid,
                                                         BlockListOfPoles* result);
int ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal(const BlockTriDiagonalMatrixType* G0,
                                                                 CompactMatrixType* D, unsigned m,
                                                                 const CompactVectorType* grid,
                                                                 BlockListOfPoles* result);

// ---- dense route
int ResponseFunctionAddSelfEnergyDenseViaTri(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                             ResponsefunctionType* result, double epsilon);
int ResponseFunctionAddSelfEnergyDenseBlockTriTriLP(const BlockTriDiagonalMatrixType* G0,
                                                    const BlockTriDiagonalMatrixType* Sigma,
                                                    BlockListOfPoles* result);
int ResponseFunctionAddSelfEnergyDenseTriTriLP(const TriDiagonalMatrixType* G0, const TriDiagonalMatrixType* Sigma,
                                               ListOfPoles* result);

// Sigma's dense chain matrix of dimension (NS + 1) B: A[0..NS] on the block diagonal, conj(B[0])
// and B[i] (i >= 1) in block (i, i+1), the adjoints in block (i+1, i), so that the top-left block
// of (z - M)^-1 is (z - Sigma(z))^-1; complex when the chain is or `complex` is set.
int BlockTriDiagonalMatrixWithConstantToCompactMatrix(const BlockTriDiagonalMatrixType* S, bool complex,
                                               CompactMatrixType* M);
