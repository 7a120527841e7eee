// Orthonormal states after a truncation. The search drops every coefficient below
// its threshold after the last solve, state by state: a state keeps its small coefficients where a
// partner's are large, and the partner loses its own there, so that two states a solve had made
// orthonormal to rounding overlap by the dropped products (up to 1e-10 at the default threshold).
#pragma once

#include "manybody/wavefunction/wavefunction.h"

namespace korvan::eigensystem {

// Overlaps below this are rounding: such a state is left as it is, bit for bit.
constexpr double kTruncatedOverlapTolerance = 1e-14;

// psi[0 .. n-1] on one shared basis, orthonormal but for what a truncation did: each state in turn
// (the order of the list) loses its overlap with each state before it (modified Gram-Schmidt with
// the full states, which are orthonormal by then: the change is of the size of the overlaps) and is
// scaled back to length 1. Overlaps and lengths within kTruncatedOverlapTolerance are left
// alone, so that states orthonormal to rounding stay as they are, bit for bit, and a state never
// takes anything of one it does not overlap (states of classes apart share no determinant, their
// overlap is zero). Returns the largest overlap, or departure of a squared length from 1, met on
// the way (for the report).
double OrthonormaliseTruncatedStates(WaveFunctionType* psi, unsigned n);

}  // namespace korvan::eigensystem
