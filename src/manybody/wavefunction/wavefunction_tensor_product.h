// The tensor product of two wave functions of separate fermion systems: every determinant of the
// first joined with every determinant of the second (the first function's modes first, no sign),
// with the product of the two coefficients (no conjugation).
#pragma once

#include "manybody/wavefunction/wavefunction.h"

// result (overwritten, not released first) gets NFermion = first.NFermion + second.NFermion, no
// bosons, the kind complex when either input is, the larger NBitsKey, and the N1 N2 products in
// the order (1,1), (1,2), ..., (N1,N2). Both inputs must be free of bosons. 0, or 1 when memory
// runs out (the result is then released) or an input holds bosons.
int WaveFunctionTensorProduct(const WaveFunctionType& first, const WaveFunctionType& second, WaveFunctionType* result);
