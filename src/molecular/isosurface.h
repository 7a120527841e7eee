// Isosurfaces of densities sampled on cubic grids: the points where the density crosses a value
// along the grid edges (linear interpolation between neighbouring points), the value that lets the
// points above it carry a chosen fraction of the summed density, and the text file of the points.
#pragma once

#include <string>
#include <vector>

#include "molecular/realspace_density.h"

// Points per axis of a density list of L entries: the integer part of the cube root of L + 1.
size_t isosurfaceGridSize(size_t L);

// The first of step, 2 step, 3 step ... (the step added up) at which the values strictly above it
// sum to at most fraction times the sum of all values; 0 for an empty list or when the sum is not
// above that target. Throws std::invalid_argument ("Error in Isosurface: ...") for a step that is
// not positive, a negative fraction or a negative sum (the scan would not end), and for a step too
// small to move the trial value.
double findIsosurfaceVal(const std::vector<doubleVecValPair>& points, double fraction, double step);
double findIsosurfaceVal(const std::vector<doubleVecValPair>& points, double fraction);

// The crossings of `value` along the edges from every base point (i, j, k < n - 1) to its forward
// neighbours in x, y and z, in that order. The list must hold n^3 points (std::invalid_argument
// otherwise), each with three coordinates.
std::vector<std::vector<double>> isosurface(const std::vector<doubleVecValPair>& points, double value);

// The point between p1 (value y1) and p2 (value y2) where the linear interpolation equals y; the
// midpoint when y1 = y2. The result has the length of p1, which p2 must not be shorter than.
std::vector<double> vecAverage(const std::vector<double>& p1, const std::vector<double>& p2, double y1, double y2,
                               double y);
std::vector<double> vecAverage(const std::vector<double>& p1, const std::vector<double>& p2);
double vecNorm(const std::vector<double>& v);

// Writes the points (and, when `spins` is not empty, the spin triple of every point) as tab
// separated text with a header line. 0; 1 when the file cannot be opened, 2 when its text could not
// be written (errno tells why in both cases).
int saveIsosurface(const std::vector<std::vector<double>>& points, const std::vector<std::vector<double>>& spins,
                   const std::string& path);

// Writes a grid point and its value to standard output.
void debug(const doubleVecValPair& pair);
