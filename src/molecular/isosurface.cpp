// Isosurface points of grid densities, the enclosing value and the point file.
#include "molecular/isosurface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "host/script_error.h"
#include "host/written_files.h"

size_t isosurfaceGridSize(size_t L) {
  size_t n = static_cast<size_t>(std::cbrt(static_cast<double>(L) + 1.0));
  // The cube root is correctly rounded for the sizes that matter; step over a rounding either way.
  while (n > 0 && n * n * n > L + 1) --n;
  while ((n + 1) * (n + 1) * (n + 1) <= L + 1) ++n;
  return n;
}

double findIsosurfaceVal(const std::vector<doubleVecValPair>& points, double fraction) {
  return findIsosurfaceVal(points, fraction, 0.01);
}

double findIsosurfaceVal(const std::vector<doubleVecValPair>& points, double fraction, double step) {
  if (points.empty()) return 0.0;
  if (!(step > 0.0))
    throw std::invalid_argument(korvan::Format("Error in Isosurface: stepsize must be positive, got %g.", step));
  if (fraction < 0.0)
    throw std::invalid_argument(
        korvan::Format("Error in Isosurface: the enclosed fraction must not be negative, got %g.", fraction));
  // NaN passes the sign test and compares false with every sum: it would give value 0 and no points.
  if (std::isnan(fraction)) throw std::invalid_argument("Error in Isosurface: the enclosed fraction is no number (nan).");
  double S = 0.0;
  for (const doubleVecValPair& p : points) S += p.val;
  if (!std::isfinite(S))
    throw std::invalid_argument(korvan::Format(
        "Error in Isosurface: the summed density (%g) is not a finite number, no isosurface value encloses a fraction "
        "of it.",
        S));
  if (S < 0.0)
    throw std::invalid_argument(korvan::Format(
        "Error in Isosurface: the summed density (%g) is negative, no isosurface value encloses a fraction of it.", S));
  const double target = fraction * S;
  if (!(S > target)) return 0.0;
  // The sum above v changes only where v passes a value of the list: between two such values the
  // trial values are still stepped one by one, but the sum is not formed again.
  std::vector<double> sorted(points.size());
  for (size_t q = 0; q < points.size(); ++q) sorted[q] = points[q].val;
  std::sort(sorted.begin(), sorted.end());
  constexpr long long kMostSteps = 1000000000LL;
  long long steps = 0;
  double v = step;
  for (;;) {
    double s = 0.0;
    for (const doubleVecValPair& p : points)
      if (p.val > v) s += p.val;
    if (!(s > target)) return v;
    const double above = *std::upper_bound(sorted.begin(), sorted.end(), v);  // exists: s > target >= 0
    while (v < above) {
      const double next = v + step;
      if (next == v || ++steps > kMostSteps)
        throw std::invalid_argument(korvan::Format(
            "Error in Isosurface: stepsize %g is too small to scan the density values up to %g.", step, above));
      v = next;
    }
  }
}

std::vector<double> vecAverage(const std::vector<double>& p1, const std::vector<double>& p2, double y1, double y2,
                               double y) {
  std::vector<double> r(p1.size());
  for (size_t m = 0; m < p1.size(); ++m) {
    if (y1 != y2)
      r[m] = (y - y1) * p2[m] / (y2 - y1) + (y2 - y) * p1[m] / (y2 - y1);
    else
      r[m] = 0.5 * (p2[m] + p1[m]);
  }
  return r;
}

std::vector<double> vecAverage(const std::vector<double>& p1, const std::vector<double>& p2) {
  std::vector<double> r(p1.size());
  for (size_t m = 0; m < p1.size(); ++m) r[m] = 0.5 * (p1[m] + p2[m]);
  return r;
}

double vecNorm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

std::vector<std::vector<double>> isosurface(const std::vector<doubleVecValPair>& points, double value) {
  std::vector<std::vector<double>> result;
  if (points.empty()) return result;
  const size_t n = isosurfaceGridSize(points.size());
  if (n * n * n != points.size())
    throw std::invalid_argument(korvan::Format(
        "Error in Isosurface: the density list has %zu points, which is no cube of n^3 grid points.", points.size()));
  if (n <= 1) return result;
  const size_t neighbours[3] = {n * n, n, 1};
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = 0; j + 1 < n; ++j)
      for (size_t k = 0; k + 1 < n; ++k) {
        const size_t q = i * n * n + j * n + k;
        const double t = points[q].val;
        for (size_t d : neighbours) {
          const double u = points[q + d].val;
          if ((t < value && value < u) || (u < value && value < t))
            result.push_back(vecAverage(points[q].vec, points[q + d].vec, t, u, value));
        }
      }
  return result;
}

int saveIsosurface(const std::vector<std::vector<double>>& points, const std::vector<std::vector<double>>& spins,
                   const std::string& path) {
  WrittenFile written(path.c_str(), "w");
  if (!written) return 1;  // errno tells why
  // The stream's own number format (six significant digits), gathered first and written whole.
  std::ostringstream file;
  file << "# x\t\t\ty\t\t\tz\t\t\t";
  if (!spins.empty()) file << " Sx\t\t\tSy\t\t\tSz\t\t\t";
  file << "\n";
  for (size_t p = 0; p < points.size(); ++p) {
    for (double x : points[p]) file << x << "\t";
    if (!spins.empty() && p < spins.size())
      for (double s : spins[p]) file << s << "\t";
    file << "\n";
  }
  const std::string text = file.str();
  std::fwrite(text.data(), 1, text.size(), written.Stream());
  // A full disk shows only here: the file opened, its text did not arrive.
  return written.Commit() ? 0 : 2;
}

void debug(const doubleVecValPair& pair) {
  std::cout << "\n\nDEBUG: \n\n" << std::flush;
  for (size_t m = 0; m < pair.vec.size(); ++m) std::cout << "elem=" << m << ", vec[i]=" << pair.vec[m] << "\n";
  std::cout << "\n\nDEBUG: " << pair.val << "\n\n" << std::flush;
}
