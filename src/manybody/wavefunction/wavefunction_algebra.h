// Linear algebra on single wave functions: additions over union, conserved and shared bases,
// scaling and conjugation, scalar products, norms and normalisation.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "manybody/wavefunction/wavefunction.h"

// ---- additions: a += b, a += x b, a += (re + i im) b ------------------------------------------

int WaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b);
// A real a is first promoted to complex when b is complex, and stays complex even if the addition
// then fails. Determinants a lacks are appended from b's highest element down: if a has 3 elements
// and b brings two new ones, b's element 2 becomes number 4 and its element 1 number 5. The result
// is 1 on differing determinant sizes or exhausted memory. In the latter case the contributions
// are subtracted again, but determinants already appended stay in a with coefficients near zero.
int WaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x);
// With a and b both real, a stays real if |im| is at most about 2.2e-16 |re|: the factor 1 + 1e-17
// i is applied as plain 1. This test decides only on promotion; once a is complex, even a tiny im
// enters the sum.
int WaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im);
int WaveFunctionAddAnyMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int WaveFunctionAddAnyMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, Complex16 z);
// The basis of a never grows here, so a nonzero result comes only from a failed promotion to
// complex.
int WaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b);
int WaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int WaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im);
// Entries are paired by page and slot without comparing determinants, so element k must be the
// same determinant in both functions. An equal set of determinants is not enough: a
// WaveFunctionCopy holds them in reverse order and so does not pair with its source.
int WaveFunctionAddSameBasis(WaveFunctionType* a, WaveFunctionType b);
int WaveFunctionAddMultipliedSameBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int WaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im);

// From here on the caller chooses the kinds: nothing checks QComplex or promotes a, so a must
// already have imaginary storage wherever the complex forms write it.
int RealWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b);
int RealWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int ComplexWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b);
int ComplexWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int ComplexWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im);
// Here a is complex and b real; b's imaginary parts are not read but taken as zero.
int ComplexRealWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b);
int ComplexRealWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x);
int ComplexRealWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                          double im);
// Despite the leading Real, a must already be complex: this runs the same code as
// ComplexRealWaveFunctionAddComplexMultipliedUnionBasis.
int RealWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im);
// Only real parts of a are changed, so a may be of either kind. Contributions smaller in magnitude
// than about 2.2e-307 are skipped before the lookup.
void RealWaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b);
void RealWaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x);
// The cut-off applies to the squared modulus, so contributions with a modulus below about 1.5e-153
// are dropped, far earlier than in the real form.
void ComplexWaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b);
void ComplexWaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x);
void ComplexWaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                          double im);
void ComplexRealWaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                              double im);
// Passing a by value suffices because only coefficients in its existing pages are written; the
// element count and basis stay as they are.
void RealWaveFunctionAddSameBasis(WaveFunctionType a, WaveFunctionType b);
void RealWaveFunctionAddMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double x);
void ComplexWaveFunctionAddSameBasis(WaveFunctionType a, WaveFunctionType b);
void ComplexWaveFunctionAddMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double x);
// For the factor 0 + 1i and b's entry 2 + 3i, a's real part changes by -3 and its imaginary part
// by +2.
void ComplexWaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double re, double im);
void ComplexRealWaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double re,
                                                          double im);

// Deep copy: dst gets its own storage holding src's determinants (in reverse element order).
int WaveFunctionCopy(WaveFunctionType src, WaveFunctionType* dst);

// ---- scaling and conjugation ------------------------------------------------------------------

int WaveFunctionMultiply(WaveFunctionType* a, double re, double im);
void RealWaveFunctionMultiply(WaveFunctionType a, double x);
void ComplexWaveFunctionMultiply(WaveFunctionType a, double x);
void ComplexWaveFunctionComplexMultiply(WaveFunctionType* a, double re, double im);
int WaveFunctionConjugate(WaveFunctionType a);
void ComplexWaveFunctionConjugate(WaveFunctionType a);

// ---- scalar products <a|b>, a conjugated --------------------------------------------------------

void WaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im);
void WaveFunctionDotProduct(WaveFunctionType a, WaveFunctionType b, double* re, double* im);
void ComplexWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im);
void ComplexWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im);
// Two real functions have a real product, so it is returned directly instead of through re and im.
double RealWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b);
double RealWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b);
void RealComplexWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im);
void RealComplexWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im);
void ComplexRealWaveFunctionDotProduct(const WaveFunctionType* a, const WaveFunctionType* b, double* re, double* im);
void ComplexRealWaveFunctionDotProductSameBasis(WaveFunctionType a, WaveFunctionType b, double* re, double* im);
// Sum of x[i] y[i] for i = 0 .. n inclusive (n is the last index).
double VectorDotProduct(const double* x, const double* y, unsigned n);

// ---- norms --------------------------------------------------------------------------------------

void WaveFunctionCalculateNormSqr(WaveFunctionType psi, double* normsqr);
// Whether every coefficient (both parts of a complex function) is a finite number.
bool WaveFunctionCoefficientsFinite(const WaveFunctionType& psi);
void WaveFunctionCalculateNorm(WaveFunctionType psi, double* norm);
double RealWaveFunctionCalculateNormSqr(WaveFunctionType psi);
double RealWaveFunctionCalculateNorm(WaveFunctionType psi);
double ComplexWaveFunctionCalculateNormSqr(WaveFunctionType psi);
double ComplexWaveFunctionCalculateNorm(WaveFunctionType psi);
void ComplexWaveFunctionCalculateNormReandImseperate(const WaveFunctionType* psi, double* rere, double* imim,
                                                     double* reim);
double CalcOneNorm(const WaveFunctionType& psi);
void RealWaveFunctionNormalize(WaveFunctionType* psi);
void ComplexWaveFunctionNormalize(WaveFunctionType* psi);
void WaveFunctionNormalize(WaveFunctionType* psi);
// The normalisation of either kind, returning the norm it found: the function was divided by it
// when it is finite and at least 2.2250738585072014e-307, and left as it is otherwise (below, NaN
// or infinite).
double WaveFunctionNormalizeReportingNorm(WaveFunctionType* psi);
