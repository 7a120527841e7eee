// Radial multipole integrals of two interpolating functions: M^k(f, g) = int f g r^k dr and the
// plane-wave form B^k_q(f, g) = int f g j_k(q r) dr by the composite Gauss-Legendre rule over the
// grid of f, and M^k of two cubic splines on one grid exactly, interval by interval.
#pragma once

#include "atomic/radial/interpolating_function.h"

namespace Quad {

// n points per grid interval (1 to 7; otherwise the rule messages and 0). k may be negative.
double GetMultipoleIntegral(Interpolation::InterpolatingFunction& f, Interpolation::InterpolatingFunction& g, int k,
                            unsigned n);
// The Bessel order k must be 0 or more.
double GetMultipoleIntegral(Interpolation::InterpolatingFunction& f, Interpolation::InterpolatingFunction& g, int k,
                            double q, unsigned n);
// Exact for two cubic splines on one grid (k >= 0); NaN after a message when the grids differ in
// length. Note: with CubicSpline arguments a call with two further integers picks the interval
// form below, not the composite rule.
double GetMultipoleIntegral(Interpolation::CubicSpline f, Interpolation::CubicSpline g, int k);
// The exact contribution of grid interval i (from x_i to x_{i+1}).
double GetMultipoleIntegral(Interpolation::CubicSpline f, Interpolation::CubicSpline g, unsigned i, int k);

}  // namespace Quad
