// Removal from one wave function of its components along a set of (normalised) functions, one
// given function at a time, on a shared basis, within psi's own basis, or growing psi's basis.
#include <cstdio>

#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

// Each loop measures the overlap of phi_i with psi as the earlier steps left it, then adds phi_i
// with the negated overlap, so the two calls must keep this order. The dispatchers choose the real
// or complex path by psi's kind alone; the complex paths choose again for each phi_i. A later step
// can bring back an earlier component unless the phi_i are mutually orthogonal.
int RealWaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    // With phi_0 = (1, 0), phi_1 = (0.6, 0.8) and psi = (3, 4), gamma is 3, then 3.2 from the
    // updated (0, 4); psi ends as (-1.92, 1.44), which overlaps phi_0 again.
    const double gamma = RealWaveFunctionDotProductSameBasis(*psi, phi[i]);
    RealWaveFunctionAddMultipliedSameBasis(*psi, phi[i], -gamma);
  }
  return 0;
}

int ComplexWaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    double re, im;
    // A real phi_i has no imaginary pages to read, yet its overlap with a complex psi is still
    // complex: psi = i phi_i gives re = 0, im = 1.
    if (phi[i].QComplex) {
      ComplexWaveFunctionDotProductSameBasis(phi[i], *psi, &re, &im);
      ComplexWaveFunctionAddComplexMultipliedSameBasis(*psi, phi[i], -re, -im);
    } else {
      RealComplexWaveFunctionDotProductSameBasis(phi[i], *psi, &re, &im);
      ComplexRealWaveFunctionAddComplexMultipliedSameBasis(*psi, phi[i], -re, -im);
    }
  }
  return 0;
}

int WaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  return psi->QComplex ? ComplexWaveFunctionOrthogonalizeSameBasis(psi, phi, n)
                       : RealWaveFunctionOrthogonalizeSameBasis(psi, phi, n);
}

// A phi_i reaching outside psi's basis leaves a remainder: for psi = D1 and phi = 0.6 D1 + 0.8 D2,
// gamma is 0.6 and psi becomes 0.64 D1, with overlap 0.384.
int RealWaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    // The look-ups walk the smaller function (psi when both are as large).
    const double gamma = RealWaveFunctionDotProduct(psi, &phi[i]);
    RealWaveFunctionAddMultipliedConserveBasis(psi, phi[i], -gamma);
  }
  return 0;
}

int ComplexWaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi,
                                                  unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    double re, im;
    if (phi[i].QComplex) {
      // phi_i goes first because the coefficient is <phi_i|psi>; the swapped order would give its
      // complex conjugate.
      ComplexWaveFunctionDotProduct(&phi[i], psi, &re, &im);
      ComplexWaveFunctionAddComplexMultipliedConserveBasis(psi, phi[i], -re, -im);
    } else {
      RealComplexWaveFunctionDotProduct(&phi[i], psi, &re, &im);
      ComplexRealWaveFunctionAddComplexMultipliedConserveBasis(psi, phi[i], -re, -im);
    }
  }
  return 0;
}

int WaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  return psi->QComplex ? ComplexWaveFunctionOrthogonalizeConserveBasis(psi, phi, n)
                       : RealWaveFunctionOrthogonalizeConserveBasis(psi, phi, n);
}

// Taking in D2 as well, psi = D1 and phi = 0.6 D1 + 0.8 D2 give 0.64 D1 - 0.48 D2, whose overlap
// with phi is 0.
int RealWaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    const double gamma = RealWaveFunctionDotProduct(psi, &phi[i]);
    // Every determinant of phi_i joins psi, also when gamma is 0; a failed insertion takes this
    // function's additions back.
    if (RealWaveFunctionAddMultipliedUnionBasis(psi, phi[i], -gamma) != 0) {
      std::puts("RealWaveFunctionAddMultipliedUnionBasis failed in RealWaveFunctionOrthogonalize");
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}

int ComplexWaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    double re, im;
    int status;
    if (phi[i].QComplex) {
      ComplexWaveFunctionDotProduct(&phi[i], psi, &re, &im);
      status = ComplexWaveFunctionAddComplexMultipliedUnionBasis(psi, phi[i], -re, -im);
    } else {
      RealComplexWaveFunctionDotProduct(&phi[i], psi, &re, &im);
      status = ComplexRealWaveFunctionAddComplexMultipliedUnionBasis(psi, phi[i], -re, -im);
    }
    // The components along the phi before this one are already removed, so status 1 does not mean
    // an unchanged psi.
    if (status != 0) return 1;
  }
  return 0;
}

int WaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n) {
  return psi->QComplex ? ComplexWaveFunctionOrthogonalize(psi, phi, n) : RealWaveFunctionOrthogonalize(psi, phi, n);
}
