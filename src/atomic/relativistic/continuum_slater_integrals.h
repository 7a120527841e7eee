// Slater integrals R^k(eps i; m j) between continuum functions and bound shells on the common
// radial grid (the abscissae of the first bound function), one set per continuum function, and
// their interpolation over the continuum energy by natural cubic splines.
//
// The integrals are those of the continuum tuples of the kappa list: the continuum function takes
// the slot after the bound ones and its kappa is appended to the list for the duration of a call,
// so the records (nb, i, m, j), i < j, pair (continuum, bound m) on electron 1 and bound i, j on
// electron 2. Values come in record order (ascending index tuple) and, within a record, in
// ascending multipole order.
//
// Every function returns 0, or 1 with the reason in *failure ("Error in <function>: ...") when the
// inputs do not fit (counts, grids, kappas) or an allocation fails. The kappa list passed in has
// its former contents again on return, whatever the outcome.
#pragma once

#include <string>
#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/slater_integral_records.h"

// Nested result: per continuum function one list per record, each holding the values of the
// record's multipole orders.
using ContinuumSlaterNested = std::vector<std::vector<std::vector<double>>>;
// Flat result: per continuum function all values of all records, in record and multipole order.
using ContinuumSlaterFlat = std::vector<std::vector<double>>;

// Non-relativistic: bound functions F (one per kappa; kappas -(l+1)), continuum functions U, the
// continuum kappa. Integrals over the grid points with the single-component kernels.
int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& F,
                                   const std::vector<Interpolation::InterpolatingFunction*>& U,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterNested& result,
                                   std::string* failure);
// Relativistic, large (L1, L2) and small (S1, S2) components of the bound (1) and the continuum
// (2) functions; nested and flat results.
int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterNested& result,
                                   std::string* failure);
int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterFlat& result,
                                   std::string* failure);

// Evaluates the count records (made for the bound functions and the continuum slot nb =
// B.size()) once per continuum function U[e] and makes spline s the natural cubic spline of value
// s (records flattened in record and multipole order) over the energies. B and Bd receive the
// continuum slot (left in place on return). The energies (one per continuum function, at least
// two, strictly ascending) and the tables (length values each) must fit, and nKernels kernels of
// length^2 values (the orders 0 .. nKernels - 1) cover the records' orders; splines is resized to
// the number of values.
int InterpolateSlaterIntegrals(unsigned count, SSlaterIntegral* records, unsigned length, double** kernels,
                               unsigned nKernels, std::vector<std::vector<double>>& B,
                               std::vector<std::vector<double>>& Bd, const std::vector<std::vector<double>>& U,
                               const std::vector<std::vector<double>>& Ud, const std::vector<double>& energies,
                               std::vector<Interpolation::CubicSpline>& splines, std::string* failure);

// The bound (B) and continuum (U) functions tabulated on the grid of the first bound function, with
// their duals; two-component (large then small component) or one-component.
struct ContinuumSlaterTables {
  std::vector<double> grid;
  std::vector<std::vector<double>> B, Bd, U, Ud;
  bool twoComponent = true;
  unsigned length() const { return static_cast<unsigned>((twoComponent ? 2 : 1) * grid.size()); }
};
// The relativistic tables after the checks of counts (one kappa per bound function, as many small
// as large components), kappas (non-zero) and grid cover; fn names the caller in the failure.
int ContinuumRelativisticTables(const char* fn, const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                const std::vector<int>& kappas, int kappaC, ContinuumSlaterTables& t,
                                std::string* failure);

// The number of values of the records (the sum of their multipole counts).
size_t CountSlaterValues(const SSlaterIntegral* records, size_t count);
// The values of the records, flattened in record and multipole order, into out (resized).
void FlattenSlaterValues(const SSlaterIntegral* records, size_t count, std::vector<double>& out);

// Evaluates the records with the continuum function o in slot nb = B.size() - 1 of the tables
// (B and Bd already hold the slot): the values of all records, flattened. Status as above.
int EvaluateContinuumSlot(unsigned count, SSlaterIntegral* records, unsigned length, double** kernels,
                          unsigned nKernels, std::vector<std::vector<double>>& B,
                          std::vector<std::vector<double>>& Bd, const std::vector<double>& u,
                          const std::vector<double>& ud, std::vector<double>& values, std::string* failure);
