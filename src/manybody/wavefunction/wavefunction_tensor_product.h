// The tensor product of two wave functions of separate fermion systems: every determinant of the
// first joined with every determinant of the second (the first function's modes first, no sign),
// with the product of the two coefficients (no conjugation).
#pragma once

#include "manybody/wavefunction/wavefunction.h"

// result (overwritten, not released first) gets NFermion = first.NFermion + second.NFermion, no
// bosons, the kind complex when either input is, the larger NBitsKey of the two (raised, up to 28,
// until 2^NBitsKey reaches N1 N2), and the N1 N2 products in
// the order (1,1), (1,2), ..., (N1,N2). Both inputs must be free of bosons. 0, or 1 when memory
// runs out (the result is then released) or an input holds bosons.
int WaveFunctionTensorProduct(const WaveFunctionType& first, const WaveFunctionType& second, WaveFunctionType* result);

// All pairwise products of the lists a (p functions) and b (q functions): entry k = i q + j of
// out (p q records) becomes a[i] x b[j], one whole product per iteration of a parallel loop with a
// static schedule. Entries that already hold storage are left as they are, so a call after a
// failure computes only what is missing. Returns the number of products that failed (their
// entries stay empty).
long WaveFunctionTensorProducts(const WaveFunctionType* a, size_t p, const WaveFunctionType* b, size_t q,
                                WaveFunctionType* out);
