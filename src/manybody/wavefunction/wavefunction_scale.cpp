// Scaling and complex conjugation of wave functions in place.
#include <cmath>
#include <cstdio>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::SweepUpdate;

// The handle comes by value, but its page pointers lead to the caller's coefficients, which change
// in place. The outer lambda fetches the pointer for page p and returns the step for slot s.
void RealWaveFunctionMultiply(WaveFunctionType a, double x) {
  SweepUpdate(a, [&a, x](uint32_t p) {
    double* re = a.ValueRe[p];
    return [re, x](uint32_t s) { re[s] *= x; };
  });
}

void ComplexWaveFunctionMultiply(WaveFunctionType a, double x) {
  SweepUpdate(a, [&a, x](uint32_t p) {
    double* re = a.ValueRe[p];
    double* im = a.ValueIm[p];
    return [re, im, x](uint32_t s) {
      re[s] *= x;
      im[s] *= x;
    };
  });
}

void ComplexWaveFunctionComplexMultiply(WaveFunctionType* a, double fr, double fi) {
  SweepUpdate(*a, [a, fr, fi](uint32_t p) {
    double* re = a->ValueRe[p];
    double* im = a->ValueIm[p];
    return [re, im, fr, fi](uint32_t s) {
      // Both parts are read before either is written, since each new part needs both old ones: i
      // times 2 + 3i gives -3 + 2i.
      const double r = re[s];
      const double i = im[s];
      re[s] = fr * r - fi * i;
      im[s] = fi * r + fr * i;
    };
  });
}

int WaveFunctionMultiply(WaveFunctionType* a, double re, double im) {
  if (!a->QComplex) {
    // An imaginary part negligible beside re keeps a real function real: for re = 2 the bound is
    // about 4.4e-15. The added tiny constant keeps the bound above zero when re = 0, so im = 0
    // still passes the strict comparison.
    const double bound = 10.0 * (2.220446049250313e-16 * std::fabs(re) + 2.2250738585072014e-308);
    if (std::fabs(im) < bound) {
      RealWaveFunctionMultiply(*a, re);
      return 0;
    }
    if (MakeComplexWaveFunctionFromReal(a, *a) != 0) {
      std::printf("MakeComplexWaveFunctionFromReal failed in WaveFunctionMultiply\n");
      std::fflush(stdout);
      return 1;
    }
  }
  ComplexWaveFunctionComplexMultiply(a, re, im);
  return 0;
}

// Needs a complex function, because ValueIm is indexed; WaveFunctionConjugate makes that check.
void ComplexWaveFunctionConjugate(WaveFunctionType a) {
  SweepUpdate(a, [&a](uint32_t p) {
    double* im = a.ValueIm[p];
    return [im](uint32_t s) { im[s] = -im[s]; };
  });
}

int WaveFunctionConjugate(WaveFunctionType a) {
  if (a.QComplex) ComplexWaveFunctionConjugate(a);
  return 0;
}
