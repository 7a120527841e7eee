// Gauss-Legendre quadrature of the radial numerics: the fixed rules of 1 to 7 points (stored to
// six significant digits), rules of any order (Golub-Welsch) and composite rules over a radial
// grid, laid out interval-major (entries i n .. i n + n - 1 belong to [g_i, g_{i+1}]).
// Everything here is reentrant.
#pragma once

#include <vector>

// Holds the fixed rules on [-1, 1] and maps or applies one of them.
class Quadrature {
 public:
  Quadrature();
  virtual ~Quadrature() = default;

  std::vector<double> GetKnots(int n) const;
  std::vector<double> GetKnots(int n, double a, double b) const;
  // The rule of as many points as values, on [-1, 1] or on [a, b].
  double Integrate(std::vector<double> values) const;
  double Integrate(std::vector<double> values, double a, double b) const;

  std::vector<std::vector<double>> ruleWeights;
  std::vector<std::vector<double>> ruleKnots;
};

// x'_i = (b (1 + x_i) + a (1 - x_i)) / 2.
std::vector<double> TrafoXpoints(std::vector<double> x, double a, double b);

namespace Quad {

std::vector<double> GetKnots(unsigned n);
std::vector<double> GetWeights(unsigned n);
std::vector<double> GetKnots(unsigned n, double a, double b);
std::vector<double> TrafoXpoints(std::vector<double> x, double a, double b);
std::vector<double> GetKnots(unsigned n, std::vector<double> grid);
std::vector<double> GetWeights(unsigned n, std::vector<double> grid);
double Integrate(unsigned n, std::vector<double> grid, std::vector<double> values);
double Integrate(std::vector<double> values, double a, double b);
double LegendreP(double x, unsigned n);
// The n-point rule of any order on [a, b] (n = 0 gives empty lists).
void GaussianQuadratureWeights(unsigned n, std::vector<double>& knots, std::vector<double>& weights, double a, double b);
// The composite n-point rule over the grid.
void GaussianQuadratureWeights(unsigned n, std::vector<double> const& grid, std::vector<double>& knots,
                               std::vector<double>& weights);

}  // namespace Quad
