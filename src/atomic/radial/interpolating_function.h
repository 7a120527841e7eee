// Radial functions on grids: the class tree of interpolating functions (natural and clamped cubic
// splines, cubic Hermite splines, interpolating B-splines) and the B-spline basis primitives.
// Users tell the classes apart by `typeName`; all evaluation goes through the virtual operations,
// which only read the object (safe from several threads at once).
#pragma once

#include <string>
#include <vector>

namespace Interpolation {

class InterpolatingFunction {
 public:
  InterpolatingFunction() = default;
  virtual ~InterpolatingFunction() = default;

  virtual void Create(const std::vector<double>& x, const std::vector<double>& y);
  virtual double operator()(double x) const;
  virtual double operator()(double x, unsigned order) const;
  virtual std::vector<double> operator()(const std::vector<double>& xs) const;
  virtual std::vector<double> operator()(const std::vector<double>& xs, unsigned order) const;

  std::vector<double> GetX() const { return x; }
  std::vector<double> GetY() const { return y; }
  double GetX(unsigned i) const { return x[i]; }
  double GetY(unsigned i) const { return y[i]; }

  std::string typeName;
  std::vector<double> x;
  std::vector<double> y;
};

// Cubic spline; `y2` holds half the second derivative at every grid point.
class CubicSpline : public InterpolatingFunction {
 public:
  CubicSpline() { typeName = "CubicSpline"; }
  CubicSpline(const std::vector<double>& xs, const std::vector<double>& ys);

  // Natural spline (zero second derivative at both ends); two points give the straight line.
  void Create(const std::vector<double>& xs, const std::vector<double>& ys) override;
  // Spline with the first derivatives dy0 at the first and dyn at the last point.
  void Create(const std::vector<double>& xs, const std::vector<double>& ys, double dy0, double dyn);

  double operator()(double x) const override;
  double operator()(double x, unsigned order) const override;
  std::vector<double> operator()(const std::vector<double>& xs) const override;
  std::vector<double> operator()(const std::vector<double>& xs, unsigned order) const override;

  std::vector<double> GetY2() const { return y2; }
  double GetY2(unsigned i) const { return y2[i]; }

  std::vector<double> y2;
};

// Piecewise cubic with a slope at every grid point.
class CubicHermiteSpline : public InterpolatingFunction {
 public:
  CubicHermiteSpline() { typeName = "CubicHermiteSpline"; }
  CubicHermiteSpline(const std::vector<double>& xs, const std::vector<double>& ys);
  CubicHermiteSpline(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& ms);

  // Slopes from the data, limited so that monotone data stay monotone.
  void Create(const std::vector<double>& xs, const std::vector<double>& ys) override;
  // The given slopes, copied unchanged.
  void Create(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& ms);

  double operator()(double x) const override;
  double operator()(double x, unsigned order) const override;
  std::vector<double> operator()(const std::vector<double>& xs) const override;
  std::vector<double> operator()(const std::vector<double>& xs, unsigned order) const override;

  std::vector<double> slopes;
};

// The fewest points a spline of either cubic class is built from.
inline constexpr size_t kMinimumSplinePoints = 2;

}  // namespace Interpolation

namespace BSpline {

// B_{i,k}(x) by the Cox-de Boor recursion (terms with a zero denominator left out).
double Evaluate(unsigned i, unsigned k, const std::vector<double>& knots, double x);
// The d-th derivative of B_{i,k} at x (d <= k).
double EvalDerivative(unsigned i, unsigned k, const std::vector<double>& knots, double x, unsigned d);
// The value at x of the spline with these coefficients, computed on knot span s (s >= k).
double deBoor(unsigned s, double x, const std::vector<double>& knots, unsigned k, const std::vector<double>& coefficients);
// Knot vector for interpolation of degree k through the points (averaged interior knots); on
// degree 0 or fewer than k + 1 points a message and `knots` unchanged.
void GenerateGrid(const std::vector<double>& points, std::vector<double>& knots, unsigned k);
// Collocation matrix, column-major: matrix[p + i P] = B_{i,k}(points[p]).
void GetKnotMatrix(const std::vector<double>& knots, unsigned k, const std::vector<double>& points,
                   std::vector<double>& matrix);

// f(x) = sum_j y_j B_{j,k}(x); `x` holds the breakpoints, `y` the coefficients.
class TBSpline : public Interpolation::InterpolatingFunction {
 public:
  TBSpline() { typeName = "BSpline"; }
  // Coefficients must number knots - degree - 1 (else a message and std::runtime_error).
  TBSpline(const std::vector<double>& xs, const std::vector<double>& knotVector, const std::vector<double>& coefficients,
           unsigned k);

  using Interpolation::InterpolatingFunction::Create;
  // Interpolation through the points; 0 on success, 1 after a message (object unchanged).
  int Create(const std::vector<double>& xs, const std::vector<double>& ys, unsigned k);

  double operator()(double x) const override;
  double operator()(double x, unsigned order) const override;
  std::vector<double> operator()(const std::vector<double>& xs) const override;
  std::vector<double> operator()(const std::vector<double>& xs, unsigned order) const override;

  std::vector<double> knots;
  unsigned degree = 0;

 private:
  bool Consistent() const;
  double DerivativeSum(double x, unsigned d) const;
};

}  // namespace BSpline
