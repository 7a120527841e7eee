// Tabulation of relativistic radial functions and the signed kappa conversion.
#include "atomic/radial/radial_inputs.h"

#include <cstdint>

// Tabulates paired large and small components as rows of 2n numbers, the small half starting at
// offset n, and separately turns 16-bit patterns into signed integers; the two functions share no
// state.
std::vector<std::vector<double>> PutRelativisticSplineOnGrid(
    const std::vector<Interpolation::InterpolatingFunction*>& large,
    const std::vector<Interpolation::InterpolatingFunction*>& small, const std::vector<double>& grid, unsigned d) {
  std::vector<std::vector<double>> out;
  if (small.size() < large.size()) return out;
  const size_t n = grid.size();
  out.assign(large.size(), std::vector<double>(2 * n, 0.0));
  for (size_t i = 0; i < large.size(); ++i) {
    for (size_t j = 0; j < n; ++j) out[i][j] = (*large[i])(grid[j], d);
    for (size_t j = 0; j < n; ++j) out[i][n + j] = (*small[i])(grid[j], d);
  }
  return out;
}

std::vector<int> ConvertArray(const unsigned short* values, int n) {
  std::vector<int> out(n > 0 ? static_cast<size_t>(n) : 0);
  // The detour through 16 bits restores the sign: 65534 becomes -2. A count n of zero or less
  // gives an empty list.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(values[i]);
  return out;
}
