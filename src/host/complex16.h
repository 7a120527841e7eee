// Complex16: the program's one complex number, two doubles (re, im) laid out as the complex
// BLAS/LAPACK element. Pure inline arithmetic; no scaling against overflow (textbook formulas).
// The complex error functions of libcerf are reached only through the wrappers at the end.
#pragma once

#include <cmath>

struct Complex16 {
  double re;
  double im;
};

inline Complex16 operator+(const Complex16& z, const Complex16& w) { return {z.re + w.re, z.im + w.im}; }
inline Complex16 operator+(const Complex16& z, const double& x) { return {z.re + x, z.im}; }
inline Complex16 operator+(const double& x, const Complex16& z) { return {x + z.re, z.im}; }
inline Complex16 operator-(const Complex16& z, const Complex16& w) { return {z.re - w.re, z.im - w.im}; }
inline Complex16 operator-(const Complex16& z, const double& x) { return {z.re - x, z.im}; }
inline Complex16 operator-(const double& x, const Complex16& w) { return {x - w.re, -w.im}; }
inline Complex16 operator*(const Complex16& z, const Complex16& w) {
  return {z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
}
inline Complex16 operator*(const Complex16& z, const double& x) { return {z.re * x, z.im * x}; }
inline Complex16 operator*(const double& x, const Complex16& z) { return {x * z.re, x * z.im}; }
inline Complex16 operator/(const Complex16& z, const Complex16& w) {
  double d = w.re * w.re + w.im * w.im;
  return {(z.re * w.re + z.im * w.im) / d, (z.im * w.re - z.re * w.im) / d};
}
inline Complex16 operator/(const Complex16& z, const double& x) { return {z.re / x, z.im / x}; }
inline Complex16 operator/(const double& x, const Complex16& w) {
  double d = w.re * w.re + w.im * w.im;
  return {x * w.re / d, -x * w.im / d};
}
inline void operator+=(Complex16& z, const Complex16& w) { z.re += w.re; z.im += w.im; }
inline void operator-=(Complex16& z, const Complex16& w) { z.re -= w.re; z.im -= w.im; }
inline void operator+=(Complex16& z, const double& x) { z.re += x; }
inline void operator-=(Complex16& z, const double& x) { z.re -= x; }
inline void operator*=(Complex16& z, const Complex16& w) { z = z * w; }
inline void operator*=(Complex16& z, const double& x) { z.re *= x; z.im *= x; }
inline void operator/=(Complex16& z, const double& x) { z.re /= x; z.im /= x; }
inline void operator/=(Complex16& z, const Complex16& w) { z = z / w; }

inline Complex16 Cnum(double a, double b) { return {a, b}; }
inline Complex16 Cadd(Complex16 z, Complex16 w) { return z + w; }
inline Complex16 Csub(Complex16 z, Complex16 w) { return z - w; }
inline Complex16 Caddd(Complex16 z, double r) { return {z.re + r, z.im}; }
inline Complex16 Cdadd(double r, Complex16 z) { return {z.re + r, z.im}; }
inline Complex16 Csubd(Complex16 z, double r) { return {z.re - r, z.im}; }
inline Complex16 Cdsub(double r, Complex16 z) { return {r - z.re, -z.im}; }
inline Complex16 Cmult(Complex16 z, Complex16 w) { return z * w; }
inline Complex16 Cmultd(Complex16 z, double r) { return {r * z.re, r * z.im}; }
inline Complex16 Cdmult(double r, Complex16 z) { return {r * z.re, r * z.im}; }
inline double Cabs(Complex16 z) { return std::sqrt(z.re * z.re + z.im * z.im); }
inline Complex16 Conjugate(Complex16 z) { return {z.re, -z.im}; }

// ln|x + iy| and log10|x + iy| without forming x^2 + y^2 when one part dominates by ten.
double LogHypotemuse(double x, double y);
double Log10Hypotemuse(double x, double y);

inline Complex16 Cexp(Complex16 z) {
  double e = std::exp(z.re);
  return {e * std::cos(z.im), e * std::sin(z.im)};
}
Complex16 Clog(Complex16 z);
Complex16 Clog10(Complex16 z);
inline Complex16 Cpolar(double r, double t) { return {r * std::cos(t), r * std::sin(t)}; }
Complex16 Cpowd(Complex16 z, double p);
Complex16 Cpow(Complex16 z, Complex16 w);
inline Complex16 Ccosh(Complex16 z) {
  return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)};
}
inline Complex16 Csinh(Complex16 z) {
  return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)};
}
inline Complex16 Ccos(Complex16 z) {
  return {std::cos(z.re) * std::cosh(z.im), -std::sin(z.re) * std::sinh(z.im)};
}
inline Complex16 Csin(Complex16 z) {
  return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)};
}
// The Taylor polynomial of sinh through x^5; the caller decides where it is accurate enough.
inline double sinh_taylor(double x) {
  double x2 = x * x;
  return x * (1 + x2 * (0.16666666666666666 + x2 * 0.008333333333333333));
}

// The error function, the complementary error function and the Faddeeva function
// w(z) = exp(-z^2) erfc(-iz) of complex argument (libcerf).
Complex16 Cerf(Complex16 z);
Complex16 Cerfc(Complex16 z);
Complex16 FaddeevaW(Complex16 z);
// Re w(x + iy) without forming the imaginary part (the Voigt profile), Im w(x) of real x, the
// scaled complementary error function erfcx(x) = exp(x^2) erfc(x) and Dawson's integral.
double ReFaddeevaW(double x, double y);
double ImFaddeevaW(double x);
double Erfcx(double x);
double Dawson(double x);
