// Self-energies Sigma(z) = G0(z)^-1 - G(z)^-1 as lists of poles. For a star with constant 0 and
// prefactor 1, z - G(z)^-1 is the list of poles of its bath seen from the impurity (the inverse
// list: constant the impurity level, poles at the bath eigenvalues, weights the couplings
// projected on them), so Sigma is the inverse list of G minus that of G0.
//
// Statuses: 0 success, 1 failure after a line on standard output.
#pragma once

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"
#include "numeric/spectrum_record.h"

// The inverse list of a scalar star with N >= 1 sites (N - 1 poles, constant a[1]); a star without
// sites is refused.
int AndersonMatrixInverseToListOfPoles(const AndersonMatrixType& star, ListOfPoles* result);
// The inverse list of a block star: per bath block its eigenvalues, neighbours closer than
// epsilon merged into one pole at their mean, weight B_i P B_i^+ with P the projector on the
// group's eigenvectors. Records follow the bath blocks; the constant block is A[1].
int BlockAndersonMatrixInverseToListOfPoles(const BlockAndersonMatrixType* star, BlockListOfPoles* result,
                                            double epsilon);

// Sigma from two stars, named "Self energy" with G's mu.
int SelfEnergyListOfPolesFromAndersonRepresentation(const AndersonMatrixType& G0, const AndersonMatrixType& G,
                                                    ListOfPoles* result);
int BlockSelfEnergyListOfPolesFromAndersonRepresentation(const BlockAndersonMatrixType& G0,
                                                         const BlockAndersonMatrixType& G, BlockListOfPoles* result,
                                                         double epsilon);
// Sigma from two chains (the result keeps the initial name and mu 0).
int SelfEnergyListOfPolesFromTriDiagonalRepresentation(const TriDiagonalMatrixType& G0,
                                                       const TriDiagonalMatrixType& G, ListOfPoles* result);
// Sigma as a chain: the tail chains of G and G0 subtracted.
int SelfEnergyTriDiagonalRepresentation(const TriDiagonalMatrixType& G0, const TriDiagonalMatrixType& G,
                                        TriDiagonalMatrixType* result);

// result (tag 'l') := Sigma from two handles of any representation, both scalar or both block of
// one block size (checked by the caller). 0, or 1 when a conversion or a step failed.
int CalculateSelfenergy(const ResponsefunctionType* G0, const ResponsefunctionType* G, ResponsefunctionType* result,
                        double epsilon);

// Sigma = 1/G0 - 1/G point by point on G0's grid (G on the same grid), then broadened with one
// Gaussian width per point (NE + 1 values), Im made non-positive, Im blended twice into the
// Lorentzian of Sigma's moments outside the joint pole range, Re from Kramers-Kronig, and Re
// shifted by pi (G.FirstMoment - G0.FirstMoment), the moments being those the caller stored in
// the inputs. sigma takes G0's grid and holds NE + 1 points afterwards. 0, or 1 after a message
// (grids that differ, arrays shorter than the grid) with sigma unchanged.
int CalculateSelfEnergySpectralRepresentation(const SpectraType& G0, const SpectraType& G, SpectraType* sigma,
                                              const double* widths);
