// Elementary special functions: spherical Bessel functions, Gamma and binomial coefficients,
// factorials, integer powers, the Fermi function, normalised line shapes (Gaussian, Voigt),
// Chebyshev and Laguerre polynomials and sinc. Pure, reentrant, no storage; range checks that face
// users live in the script entries.
#pragma once

#include <cstdint>

// j_l(x).
double SphericalBesselJ(double x, unsigned l);
// Gamma(x); reflection below 0.5.
double Gamma(double x);
// Binomial coefficient of real arguments.
double Binomial(double n, double k);
// The three leading terms of (K+k)(K+k+1)...(K+n-1) in powers of K.
double Phi(double K, double n, double k);
// n over k in unsigned 32-bit arithmetic (exact while (mx+1)...n fits in 32 bits).
uint32_t BinomialCoefficient(uint32_t n, uint32_t k);
// n over k in double arithmetic.
double BinomialCoefficientDouble(uint32_t n, uint32_t k);
// n!; prints a message and gives 0 for n < 0, infinite above 170.
double Factorial(int n);
// n!!; prints a message and gives 0 for n < 0.
double Factorial2(int n);
// a^b modulo 2^32.
uint32_t PowerInt(uint32_t a, uint32_t b);
// x^n by repeated multiplication (x^0 = 1, also for x = 0).
double PowerDoubleInt(double x, unsigned n);
// Occupation 1/(1 + exp((E-mu)/kT)); a step for kT = 0.
double FermiFunction(double E, double mu, double kT);
// Unit-area Gaussian of full width at half maximum F.
double Gaussian(double x, double F);
// Unit-area Voigt profile with Gaussian FWHM G and Lorentzian FWHM L.
double Voight(double x, double G, double L);
double ChebyshevT(double x, int n);
double ChebyshevU(double x, int n);
// sin(x)/x, and s/x with s = sin(x) already at hand.
double sinc(double x);
double sincsin(double x, double s);
// Generalised Laguerre polynomial L_n^(a)(x).
double LaguerrePolynomial(int n, int a, double x);
// L_((n-l)/2)^(l+1/2)(x) for (n, l) = (19, 1), (19, 3), (20, 0), (20, 2).
double LaguerreHo(int n, int l, double x);

namespace korvan::special {
// n! for 0 <= n <= FactorialTableSize-1 from a table built once (same products as Factorial),
// extended precision so that the coupling coefficients keep their range and accuracy.
inline constexpr int FactorialTableSize = 1001;
const long double* FactorialTable();
// 1/n! for the same range, so sums over factorial quotients multiply instead of divide.
const long double* InverseFactorialTable();
// The same two tables in double for 0 <= n <= 170.
inline constexpr int DoubleFactorialTableSize = 171;
const double* DoubleFactorialTable();
const double* DoubleInverseFactorialTable();
}  // namespace korvan::special
