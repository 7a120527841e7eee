// The B-spline toolkit.
#include "atomic/radial/bspline_toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "atomic/radial/quadrature.h"
#include "numeric/lapack_wrappers.h"

namespace BSpline {

// Uses the recurrence B'_{j,k} = k/(t_{j+k} - t_j) B_{j,k-1} - k/(t_{j+k+1} - t_{j+1}) B_{j+1,k-1}
// for one derivative and leaves the other order - 1 to EvalDerivative. The knots must number at
// least coefficients.size() + k + 1.
double Derivative(unsigned, double x, const std::vector<double>& knots, unsigned k, const std::vector<double>& coefficients,
                  unsigned order) {
  double sum = 0.0;
  for (unsigned j = 0; j < coefficients.size(); ++j) {
    double term;
    if (order == 0) {
      term = Evaluate(j, k, knots, x);
    } else {
      term = 0.0;
      // A zero width means fully repeated knots, whose term counts as zero instead of dividing by
      // zero. For k = 0 both widths vanish, so the derivative is zero and k - 1 is never formed.
      const double d1 = knots[j + k] - knots[j];
      if (d1 != 0.0) term += k / d1 * EvalDerivative(j, k - 1, knots, x, order - 1);
      const double d2 = knots[j + k + 1] - knots[j + 1];
      if (d2 != 0.0) term -= k / d2 * EvalDerivative(j + 1, k - 1, knots, x, order - 1);
    }
    sum += coefficients[j] * term;
  }
  return sum;
}

int GenerateFisherGrid(int m, double hMax, double R, double scale, unsigned k, std::vector<double>& grid) {
  // Each phase must end: m >= 0 gives a first knot above zero to grow from, a positive finite
  // hMax ends the growth and the constant steps.
  if (m < 0 || !(hMax > 0.0) || !std::isfinite(hMax) || !(R > 0.0) || !std::isfinite(R) || !(scale > 0.0) ||
      !std::isfinite(scale)) {
    std::printf("Error in GenerateFisherGrid: needs m >= 0 and positive finite hMax, R and scale (m = %d, hMax = %g, "
                "R = %g, scale = %g)\n",
                m, hMax, R, scale);
    return 1;
  }
  // For m = 1, hMax = 1, R = 4 the knots after the zeros are 0.5 and 1, then 1.5 and 2.25 by
  // growth (the next step, 1.125, would exceed hMax), then 3.25 and 4.25. R is thus a lower bound
  // for the last knot before scaling, not its exact value.
  const double h = std::ldexp(1.0, -m);
  std::vector<double> t;
  t.insert(t.end(), k + 1, 0.0);
  for (int i = 1; i <= m + 1; ++i) t.push_back(i * h);
  while (hMax > h * t.back()) t.push_back((1.0 + h) * t.back());
  while (t.back() < R) t.push_back(t.back() + hMax);
  const double last = t.back();
  t.insert(t.end(), k, last);
  for (double& v : t) v /= scale;
  // Knots already in the grid stay in front, so a caller wanting only this grid must pass an empty
  // vector.
  grid.insert(grid.end(), t.begin(), t.end());
  return 0;
}

double Overlap(unsigned i, unsigned j, unsigned k, const std::vector<double>& knots) {
  const long nk = static_cast<long>(knots.size());
  // B_i lives on knots i to i + k + 1, so only intervals common to both splines count, clipped to
  // the range between the clamped ends. For i = 1, j = 3, k = 3 these are m = 3 and 4, given
  // enough knots; splines further apart than k leave the loop empty and give 0.
  const long first = std::max<long>({i, j, k});
  const long end = std::min<long>(static_cast<long>(std::min(i, j)) + k + 1, nk - k - 1);
  double result = 0.0;
  std::vector<double> x, w;
  for (long m = first; m < end; ++m) {
    // The product has degree 2k on one interval, and k + 1 Gauss points are exact up to degree 2k
    // + 1.
    Quad::GaussianQuadratureWeights(k + 1, x, w, knots[m], knots[m + 1]);
    for (unsigned p = 0; p <= k; ++p) result += Evaluate(i, k, knots, x[p]) * w[p] * Evaluate(j, k, knots, x[p]);
  }
  return result;
}

void OverlapMatrix(unsigned k, std::vector<double> knots, std::vector<double>& band) {
  const long nk = static_cast<long>(knots.size());
  // There are nk - k - 1 B-splines, and dropping the first and last leaves N. Matrix index i
  // therefore means B_{i+1}, here and in Components.
  const long N = nk - static_cast<long>(k) - 3;
  if (N <= 0) {
    band.clear();
    return;
  }
  // The diagonal opens each column of k + 1 entries: with k = 3, row 4 of column 2 sits at 2 + 2 *
  // 4 = 10. Slots past the last row stay zero.
  band.assign(static_cast<size_t>(k + 1) * N, 0.0);
  for (long col = 0; col < N; ++col)
    for (long row = col; row <= std::min<long>(col + k, N - 1); ++row)
      band[(row - col) + col * (k + 1)] =
          Overlap(static_cast<unsigned>(row + 1), static_cast<unsigned>(col + 1), k, knots);
}

int Components(const std::vector<Interpolation::InterpolatingFunction*>& functions, unsigned k,
               const std::vector<double>& knots, std::vector<double>& band, std::vector<double>& coefficients) {
  const long nk = static_cast<long>(knots.size());
  const long N = nk - static_cast<long>(k) - 3;
  const size_t F = functions.size();
  // This checks only the size. A band already factorised by an earlier call passes too, so
  // OverlapMatrix must refill it before each solve.
  if (N <= 0 || band.size() != static_cast<size_t>(k + 1) * N) {
    std::printf("error in BSpline::Components: the overlap matrix does not fit %ld knots of degree %u\n", nk, k);
    std::fflush(stdout);
    coefficients.clear();
    return -1;
  }
  // The array first collects the integrals of each function times B_{i+1}; the solve then replaces
  // them in place by the coefficients.
  coefficients.assign(F * N, 0.0);
  std::vector<double> x, w;
  for (long i = 0; i < N; ++i) {
    const long first = std::max<long>(k, i + 1);
    const long end = std::min<long>(i + k + 2, nk - k - 1);
    for (long m = first; m < end; ++m) {
      Quad::GaussianQuadratureWeights(k + 1, x, w, knots[m], knots[m + 1]);
      for (unsigned p = 0; p <= k; ++p) {
        const double b = Evaluate(static_cast<unsigned>(i + 1), k, knots, x[p]) * w[p];
        for (size_t f = 0; f < F; ++f) coefficients[f * N + i] += (*functions[f])(x[p]) * b;
      }
    }
  }
  // The printed values are still these right-hand sides, as the solve has not run yet.
  std::printf("c = {");
  for (double c : coefficients) std::printf("%.16f, ", c);
  std::printf("}\n");
  std::printf("???\n");
  if (F == 0) return 0;
  // A positive info means the overlap matrix is not positive definite; the coefficients array then
  // still holds the right-hand sides.
  const int info = lapack::Dpbsv('L', static_cast<int>(N), static_cast<int>(k), static_cast<int>(F), band.data(),
                                 static_cast<int>(k + 1), coefficients.data(), static_cast<int>(N));
  if (info != 0) {
    std::printf("error in BSpline::Components: \n\tLAPACK dpbsv (positive banded symmetric linear equation) info = %d\n",
                info);
    std::fflush(stdout);
  }
  return info;
}

void CalculateCellIntegrals(const std::vector<double>& knots, unsigned k, unsigned, std::vector<double>& first,
                            std::vector<double>& second, std::vector<double>& third) {
  // Counts the knot intervals between the clamped ends: 12 knots with k = 3 give 5 cells, hence
  // tables of 50, 50 and 1280 zeros.
  const long nc = static_cast<long>(knots.size()) - 2 * static_cast<long>(k) - 1;
  const size_t cells = nc > 0 ? static_cast<size_t>(nc) : 0;
  const size_t triangle = static_cast<size_t>(k + 1) * (k + 2) / 2;
  const size_t square = static_cast<size_t>(k + 1) * (k + 1);
  first.assign(cells * triangle, 0.0);
  second.assign(cells * triangle, 0.0);
  third.assign(cells * square * square, 0.0);
}

}  // namespace BSpline
