// Pieces shared by the Lanczos families: the wave-function operations of a real or complex
// member behind one interface, the thresholds and the error estimate. Internal to src/solvers.
#pragma once

#include <cmath>
#include <cstdio>

#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace korvan::lanczos {

inline constexpr double kTinyNorm = 2.2250738585072014e-306;

// Real members: real coefficients, real overlaps.
struct RealKind {
  static double Norm(const WaveFunctionType& v) { return RealWaveFunctionCalculateNorm(v); }
  static void Scale(const WaveFunctionType& v, double x) { RealWaveFunctionMultiply(v, x); }
  static void Truncate(WaveFunctionType* v, double t) { RealWaveFunctionTruncateBasis(v, t); }
  // <x|y>; the loop runs over the smaller function, over x when the sizes are equal.
  static void Overlap(const WaveFunctionType& x, const WaveFunctionType& y, double* re, double* im) {
    *re = RealWaveFunctionDotProduct(&x, &y);
    *im = 0.0;
  }
  // target += (re + i im) source; im is 0 for a real member. 0, or 1 with target unchanged.
  static int AddUnion(WaveFunctionType* target, const WaveFunctionType& source, double re, double) {
    return RealWaveFunctionAddMultipliedUnionBasis(target, source, re);
  }
};

struct ComplexKind {
  static double Norm(const WaveFunctionType& v) { return ComplexWaveFunctionCalculateNorm(v); }
  static void Scale(const WaveFunctionType& v, double x) { ComplexWaveFunctionMultiply(v, x); }
  static void Truncate(WaveFunctionType* v, double t) { ComplexWaveFunctionTruncateBasis(v, t); }
  static void Overlap(const WaveFunctionType& x, const WaveFunctionType& y, double* re, double* im) {
    ComplexWaveFunctionDotProduct(&x, &y, re, im);
  }
  static int AddUnion(WaveFunctionType* target, const WaveFunctionType& source, double re, double im) {
    if (im == 0.0) return ComplexWaveFunctionAddMultipliedUnionBasis(target, source, re);
    return ComplexWaveFunctionAddComplexMultipliedUnionBasis(target, source, re, im);
  }
};

// The truncation threshold eps / err. A dead chain (err 0) empties every later vector, except
// that eps = 0 keeps meaning "no truncation" instead of 0 / 0.
inline double Threshold(double eps, double err) {
  if (eps == 0.0) return 0.0;
  return err > 0.0 ? eps / err : HUGE_VAL;
}

// The threshold after an out-of-memory event. A zero threshold cannot be doubled, so it starts
// from the double epsilon; otherwise the retries would never free anything.
inline double DoubledThreshold(double eps) {
  const double doubled = 2.0 * eps;
  return doubled > 2.220446049250313e-16 ? doubled : 2.220446049250313e-16;
}

inline void ReportDoubling(double* eps) {
  const double doubled = DoubledThreshold(*eps);
  std::printf("reduce accuracy of the wave-function by a factor of two from %22.15E to %22.15E\n\n", *eps, doubled);
  std::fflush(stdout);
  *eps = doubled;
}

// The chain must hold a[0..N] and b[0..N-1] with N at least 1.
inline bool ChainUsable(const TriDiagonalMatrixType* M, const char* who) {
  if (M == nullptr || M->N == 0 || M->a.size() < size_t(M->N) + 1 || M->b.size() < size_t(M->N)) {
    std::printf("Error in %s: the chain must have at least one level and be initialised for its length\n", who);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// A restriction is read over the operator's bytes per determinant: its masks must be that long.
inline bool RestrictionFits(const OperatorType& H, const DeterminantRestrictionType& R, const char* who) {
  if (R.N == 0) return true;
  bool fits = R.MinOcc.size() >= R.N && R.MaxOcc.size() >= R.N && R.Mask.size() >= R.N && R.NWord >= H.NWord;
  for (uint32_t g = 0; fits && g < R.N; ++g) fits = R.Mask[g].size() >= H.NWord;
  if (!fits) {
    std::printf("Error in %s: the restriction does not cover the determinants of the operator\n", who);
    std::fflush(stdout);
  }
  return fits;
}

}  // namespace korvan::lanczos
