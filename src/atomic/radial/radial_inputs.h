// Radial inputs of the atomic operators: relativistic radial functions tabulated on the common grid
// (large component at the n grid points, then the small component) and the signed reading of kappas
// carried as 16-bit values.
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"

// Row i: large[i] and then small[i] at every grid point, derivative order d (0: the values); one
// row per large component. Refuses (empty result) a small list shorter than the large list.
std::vector<std::vector<double>> PutRelativisticSplineOnGrid(
    const std::vector<Interpolation::InterpolatingFunction*>& large,
    const std::vector<Interpolation::InterpolatingFunction*>& small, const std::vector<double>& grid, unsigned d);

// values[0 .. n-1] read as signed 16-bit numbers.
std::vector<int> ConvertArray(const unsigned short* values, int n);
