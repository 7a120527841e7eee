// Arithmetic on interpolating functions: pointwise sum, difference, product and quotient on the
// union of the grids, powers, composition, exact negation, approximate equality and integrals
// (two-point Gauss-Legendre on every piece, exact for the cubic classes). Nothing is printed here;
// points outside an operand's grid get what that operand's evaluation gives there.
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"

namespace Interpolation {

// Union of two grids, sorted; a point within 1e-14 (1e-14 + |x|) of its predecessor is dropped.
void MergeGrids(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& merged);

// Generic forms: the samples become a function through the result's own Create(x, y).
void Add(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result);
void Sub(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result);
void Mul(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result);
void Div(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result);
void Pow(InterpolatingFunction& f, double p, InterpolatingFunction& result);
void Concat(InterpolatingFunction& f, InterpolatingFunction& g, InterpolatingFunction& result);

// CubicSpline forms: Add and Sub write values and halved second derivatives without fitting;
// the others fit the natural spline.
void Add(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result);
void Sub(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result);
void Mul(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result);
void Div(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result);
void Pow(InterpolatingFunction& f, double p, CubicSpline& result);
void Concat(InterpolatingFunction& f, InterpolatingFunction& g, CubicSpline& result);

void UnaryMinus(CubicSpline& f, CubicSpline& result);
void UnaryMinus(CubicHermiteSpline& f, CubicHermiteSpline& result);

bool operator==(CubicSpline& a, CubicSpline& b);
bool operator==(CubicHermiteSpline& a, CubicHermiteSpline& b);
bool operator==(InterpolatingFunction& a, InterpolatingFunction& b);

double Integrate(InterpolatingFunction& f);
// Integral from a to b (negative when a > b); the limits must lie on the grid.
double Integrate(InterpolatingFunction& f, double a, double b);
// Integral over [x_i, x_{i+1}] (i + 1 below the grid length).
double IntegrateInterval(InterpolatingFunction& f, unsigned i);

}  // namespace Interpolation
