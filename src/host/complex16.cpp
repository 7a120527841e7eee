// Elementary functions of Complex16, built from the platform's real functions, and the one
// wrapper around libcerf.
#include "host/complex16.h"

#include <cmath>
#include <limits>

// libcerf is a C99 library whose header needs <complex.h>; g++ knows the C99 complex type as an
// extension, so the few entry points are declared here instead of including that header.
extern "C" {
_Complex double w_of_z(_Complex double z);
_Complex double cerf(_Complex double z);
_Complex double cerfc(_Complex double z);
double re_w_of_z(double x, double y);
double im_w_of_x(double x);
double erfcx(double x);
double dawson(double x);
}

namespace {
// The first ten terms of ln(1 + t), nested.
double LogOnePlusSeries(double t) {
  return t * (1 - t * (1.0 / 2 - t * (1.0 / 3 - t * (1.0 / 4 - t * (1.0 / 5 - t * (1.0 / 6 -
         t * (1.0 / 7 - t * (1.0 / 8 - t * (1.0 / 9 - t / 10)))))))));
}

// True when x^2 + y^2 (= d) is a normal double or an exact zero: then the direct forms built on it
// keep their results bit for bit; otherwise the squares overflowed or underflowed and a modulus
// of ordinary size came out as inf or 0.
bool SquaresInRange(double d, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return true;
  return (d >= std::numeric_limits<double>::min() && d <= std::numeric_limits<double>::max()) ||
         (x == 0.0 && y == 0.0);
}
}  // namespace

double LogHypotemuse(double x, double y) {
  double a = std::fabs(x), b = std::fabs(y);
  if (b / 10 > a) {
    double t = (x / y) * (x / y);
    return std::log(b) + 0.5 * LogOnePlusSeries(t);
  }
  if (a / 10 > b) {
    double t = (y / x) * (y / x);
    return std::log(a) + 0.5 * LogOnePlusSeries(t);
  }
  const double d = x * x + y * y;
  return SquaresInRange(d, x, y) ? 0.5 * std::log(d) : std::log(std::hypot(x, y));
}

double Log10Hypotemuse(double x, double y) {
  const double factor = 0.21714724095162588;
  double a = std::fabs(x), b = std::fabs(y);
  if (b / 10 > a) {
    double t = (x / y) * (x / y);
    return std::log10(b) + factor * LogOnePlusSeries(t);
  }
  if (a / 10 > b) {
    double t = (y / x) * (y / x);
    return std::log10(a) + factor * LogOnePlusSeries(t);
  }
  const double d = x * x + y * y;
  return SquaresInRange(d, x, y) ? 0.5 * std::log10(d) : std::log10(std::hypot(x, y));
}

Complex16 Clog(Complex16 z) { return {LogHypotemuse(z.re, z.im), std::atan2(z.im, z.re)}; }
Complex16 Clog10(Complex16 z) {
  return {Log10Hypotemuse(z.re, z.im), std::atan2(z.im, z.re) / 2.302585092994046};
}
// Powers of a zero base follow the limit along the real exponent: 0^w is 0 for Re w > 0 and 1
// for w = 0; the logarithm of zero is never formed, which would turn every such power into NaN.
Complex16 Cpowd(Complex16 z, double p) {
  if (z.re == 0 && z.im == 0) {
    if (p > 0) return {0, 0};
    if (p == 0) return {1, 0};
    if (p < 0) return {std::numeric_limits<double>::infinity(), 0};
    return {p, p};  // NaN exponent
  }
  const double d = z.re * z.re + z.im * z.im;
  double rho = SquaresInRange(d, z.re, z.im) ? std::pow(d, 0.5 * p) : std::pow(std::hypot(z.re, z.im), p);
  double phi = p * std::atan2(z.im, z.re);
  return {rho * std::cos(phi), rho * std::sin(phi)};
}
Complex16 Cpow(Complex16 z, Complex16 w) {
  if (z.re == 0 && z.im == 0) {
    if (w.re == 0 && w.im == 0) return {1, 0};
    if (w.re > 0) return {0, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (w.re < 0 && w.im == 0) return {std::numeric_limits<double>::infinity(), 0};
    return {nan, nan};  // 0^(iv) has no limit
  }
  double theta = std::atan2(z.im, z.re);
  double s = z.re * z.re + z.im * z.im;
  double m = std::pow(s, 0.5 * w.re) * std::exp(-w.im * theta);
  // With a real exponent the angle is u*theta exactly; skipping 0 * ln(s) keeps it finite when s
  // underflows or overflows.
  double phi = w.im == 0 ? w.re * theta : 0.5 * w.im * std::log(s) + w.re * theta;
  return {m * std::cos(phi), m * std::sin(phi)};
}

namespace {
_Complex double ToC99(Complex16 z) {
  _Complex double c;
  __real__ c = z.re;
  __imag__ c = z.im;
  return c;
}
Complex16 FromC99(_Complex double c) { return {__real__ c, __imag__ c}; }
}  // namespace

Complex16 Cerf(Complex16 z) { return FromC99(cerf(ToC99(z))); }
Complex16 Cerfc(Complex16 z) { return FromC99(cerfc(ToC99(z))); }
Complex16 FaddeevaW(Complex16 z) { return FromC99(w_of_z(ToC99(z))); }
double ReFaddeevaW(double x, double y) { return re_w_of_z(x, y); }
double ImFaddeevaW(double x) { return im_w_of_x(x); }
double Erfcx(double x) { return erfcx(x); }
double Dawson(double x) { return dawson(x); }
