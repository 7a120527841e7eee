// Particle-hole transformation of operators: creators and annihilators of listed modes exchanged
// in every term.
#pragma once

#include "manybody/operator/operator.h"

// out (uninitialised) = in with bit 15 of every code on a listed mode flipped, each term re-added
// in the normal order of `pred` (reordering signs and contractions included); in is not changed.
// Status 0, or 1 after a message (out then holds nothing to release).
int OperatorToHolesNormalOrdered(const OperatorType* in, OperatorType* out, const unsigned short* modes,
                                 unsigned count, OrderingPredicate pred);
