// Drivers of the Slater-integral engine: all radial Slater integrals of a set of radial functions
// for the tuples a tuple builder selects, every allowed order included, as records (see
// slater_integral_records.h). The caller owns the returned records and their arrays.
//
// Kernel-scheme drivers return a malloc'ed array and its length through `count`; after a failed
// allocation (message printed) they return null with count 0. The B-spline drivers append to a
// vector and never clear it.
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/slater_integral_records.h"

// Fills Values of every record: Values[m] = SlaterIntegral(n, D[I0], D[I1], F[I2], F[I3], kernel
// K[m]). One OpenMP region, records in contiguous static blocks, each record by one thread.
// Returns 0, or 1 after a failed scratch allocation (reported; the values are then not all set).
int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, int n, double** kernels,
                             const std::vector<std::vector<double>>& F, const std::vector<std::vector<double>>& D);
int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, unsigned n, std::vector<std::vector<double>>& kernels,
                             std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& D);
int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, int n, double** kernels, double** F, double** D);

// Relativistic functions tabulated on the grid r (2n values each, large component first), the
// Slater tuples (continuum false) or continuum tuples of the kappas.
SSlaterIntegral* GetSlaterIntegrals(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                    const std::vector<int>& kappas, unsigned& count, bool continuum);
// Direct and exchange tuples of every pair of shells.
SSlaterIntegral* GetSlaterIntegralsTwoFilled(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                             const std::vector<int>& kappas, unsigned& count);
// Tuples of one shell of the first list with pairs of the second; F holds the functions of the
// first list followed by those of the second.
SSlaterIntegral* GetSlaterIntegralsOneFilled(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                             const std::vector<int>& kappas1, const std::vector<int>& kappas2,
                                             unsigned& count);
// Non-relativistic interpolating functions, all evaluated on the 3-point Gauss knots of the grid
// of the first function.
SSlaterIntegral* GetSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                    const std::vector<int>& kappas, unsigned& count, bool continuum);

// Relativistic functions held as plain arrays (nfun arrays of 2n values, large component first) on
// a grid of n >= 2 points (a shorter grid is refused with a message and no records). The first form
// computes the given tuples (eight ints each: index1, kappa1, ..., index4, kappa4) and returns
// ntuples records in their order; the second the Slater tuples of the kappas, count records.
SSlaterIntegral* GetSlaterIntegrals(double** functions, unsigned nfun, const double* grid, unsigned n,
                                    const int** tuples, unsigned ntuples);
SSlaterIntegral* GetSlaterIntegrals(double** functions, unsigned nfun, const double* grid, unsigned n,
                                    std::vector<int> kappas, unsigned& count);

// Non-relativistic B-splines on one knot vector (nq Gauss points per knot interval): records of
// all tuples (i, j, l, m), i <= j, i <= l, j <= m, appended in that nesting order. Returns 0, or 1
// after a failed allocation (reported; the records of this call are then not appended).
int GetSlaterIntegrals(const std::vector<BSpline::TBSpline*>& functions, const std::vector<int>& kappas, unsigned nq,
                       std::vector<SSlaterIntegral>& records);
// Relativistic B-splines: large and small components; the records of the same tuples are appended
// in an order that is not fixed (several threads). Returns 0 or 1 as above.
int GetSlaterIntegrals(const std::vector<BSpline::TBSpline*>& large, const std::vector<BSpline::TBSpline*>& small,
                       const std::vector<int>& kappas, unsigned nq, std::vector<SSlaterIntegral>& records);
