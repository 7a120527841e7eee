// Modified Gram-Schmidt on blocks of wave functions that share one determinant basis; dependent
// members become zero functions so that block sizes never change.
#include <cmath>

#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

// Below this remaining norm (2^-26, the square root of the double epsilon) a member carries
// nothing but the rounding of its subtractions.
constexpr double kDependentNorm = 1.4901161193847656e-8;

// f -= <g|f> g; 1 when f had to turn complex and could not.
int Subtract(WaveFunctionType* f, const WaveFunctionType& g) {
  double re, im;
  WaveFunctionDotProductSameBasis(g, *f, &re, &im);
  // On a shared basis the conserve-basis subtraction reduces to a slot-by-slot one, which needs
  // no determinant look-ups.
  return WaveFunctionAddComplexMultipliedSameBasis(f, g, -re, -im);
}

void Normalise(WaveFunctionType* f) {
  if (f->QComplex) {
    const double norm = ComplexWaveFunctionCalculateNorm(*f);
    ComplexWaveFunctionMultiply(*f, norm < kDependentNorm ? 0.0 : 1.0 / norm);
  } else {
    const double norm = RealWaveFunctionCalculateNorm(*f);
    RealWaveFunctionMultiply(*f, norm < kDependentNorm ? 0.0 : 1.0 / norm);
  }
}

}  // namespace

int ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(WaveFunctionType** list, unsigned int blockSize,
                                                             unsigned int nBlocks) {
  if (blockSize == 0 || nBlocks == 0) return 0;
  int status = 0;
  WaveFunctionType* block = list[nBlocks - 1];
  for (unsigned int k = 0; k < blockSize; ++k) {
    WaveFunctionType* f = &block[k];
    for (unsigned int b = 0; b + 1 < nBlocks; ++b)
      for (unsigned int j = 0; j < blockSize; ++j) status |= Subtract(f, list[b][j]);
    for (unsigned int j = 0; j < k; ++j) status |= Subtract(f, block[j]);
    Normalise(f);
  }
  return status;
}

int ListOfBlockWaveFunctionsOrthonormalizeSameBasis(WaveFunctionType** list, unsigned int blockSize,
                                                    unsigned int nBlocks) {
  int status = 0;
  for (unsigned int b = 1; b <= nBlocks; ++b)
    status |= ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(list, blockSize, b);
  return status;
}

int BlockWaveFunctionOrthonormalizeSameBasis(WaveFunctionType* block, unsigned int n) {
  return ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(&block, n, 1);
}
