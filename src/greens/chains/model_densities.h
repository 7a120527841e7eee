// Chains of model baths: the local Green's function of a nearest-neighbour band on a hyper-cubic
// or triangular lattice sampled on a uniform k-mesh (bands from -1/2 to 1/2, weight 1/P per
// k-point), and that of any density of states given as a function. Each builds a pole list,
// thins fine meshes by binning, and converts it into a chain R of at most n sites (R.a[0] = 0,
// R.b[0]^2 the total weight).
//
// The lattice builders fill the pole list with a work-sharing loop of the calling team and
// open no parallel region of their own: called alone they run on the calling thread; called
// by every thread of a parallel region (each with its own R, or all with the same one), the
// threads share the k-points and every R gets the result.
#pragma once

#include <functional>

#include "greens/chains/green_records.h"

// d dimensions, L points per direction (P = L^d poles, at most 2^32 - 1). 0, or 1 after a message.
int NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(unsigned d, unsigned n, TriDiagonalMatrixType* R,
                                                            unsigned L);
int NearestNeighborHyperCubicTBToGTriDiagonalRepresentationNonOrthogonal(unsigned d, unsigned n,
                                                                         TriDiagonalMatrixType* R, unsigned L);
// e = 1/6 - (2/9)(cos t1 + cos t2 + cos(t1 - t2)) on the mesh t = 2 pi i/L, P = L^2.
int NearestNeighborTriangularTBToGTriDiagonalRepresentation(unsigned n, TriDiagonalMatrixType* R, unsigned L);
// Poles at Emin + i dE, i = 0 .. (Emax - Emin)/dE, of weight rho(E) dE (rho called once per
// energy, in increasing order). dE > 0 and Emax >= Emin. 0, or 1 after a message.
int DOSFunctionToGTriDiagonalRepresentation(TriDiagonalMatrixType* R, unsigned n, const std::function<double(double)>& rho,
                                            double Emin, double Emax, double dE);
int DOSFunctionToGTriDiagonalRepresentationNonOrthogonal(TriDiagonalMatrixType* R, unsigned n,
                                                         const std::function<double(double)>& rho, double Emin,
                                                         double Emax, double dE);
