// Inserting and removing one fermion mode of a wave function: the determinants are re-encoded
// with the modes behind the position moved up or down by one, coefficients copied unchanged (no
// sign). The impurity programs use them to adapt a state to a bath with more or fewer sites.
#pragma once

#include "manybody/wavefunction/wavefunction.h"

// out (overwritten) gets psi with a new fermion mode at `position` (0 .. NFermion), occupied in
// every determinant when `occupied` is non-zero; same kind, bosons and NBitsKey. 0, or 1 after a
// message: a position out of range (nothing made), a failed initialisation (nothing to release) or
// a failed insert (out stays initialised, partly filled, and belongs to the caller).
int WaveFunctionAddFermion(WaveFunctionType psi, WaveFunctionType* out, unsigned position, unsigned occupied);
// out (overwritten) gets psi without fermion mode `position` (0 .. NFermion - 1); determinants
// that differ only in that mode merge, their coefficients summed. 0, or 1 as above.
int WaveFunctionRemoveFermion(WaveFunctionType psi, WaveFunctionType* out, unsigned position);
