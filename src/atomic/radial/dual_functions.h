// Integration weights of a radial grid and dual functions: every radial integral of the continuum
// solvers is a dot product of a dual function (the function times the weights, point by point)
// with a tabulated function on the same grid. One-component functions hold n values, two-component
// ones the large component at the n points followed by the small component. Pure and reentrant.
#pragma once

#include <memory>
#include <vector>

// One-component rule: cell j is centred on x_j (starting at c_0 = 0), the last point gets no weight
// and the rest of the range up to it goes to the last-but-one weight, so the weights sum to x_(n-1).
// Fewer than two points give zero weights.
std::vector<double> CreateWeights(const std::vector<double>& grid);
// Two-component rule of the first n points: the n one-component weights, then the same n again.
std::vector<double> CreateWeights(unsigned n, const std::vector<double>& grid);
// The same for a grid of n doubles in a new array; on allocation failure a "malloc fail" message
// and no array.
std::unique_ptr<double[]> CreateWeights(unsigned n, const double* grid);

// w_i f_i for every i below both lengths, zeros beyond the weights; a length mismatch prints
// "error in Dual: ..." (no line end) and still gives size(f) values.
std::vector<double> Dual(const std::vector<double>& f, const std::vector<double>& w);

// out becomes the dual functions of every row of F, the weights of the grid computed once (the
// two-component rule when twoComponent is set).
void CreateDualFunctions(const std::vector<std::vector<double>>& F, const std::vector<double>& grid,
                         std::vector<std::vector<double>>& out, bool twoComponent);
