// Particle-hole transformation of operators: creators and annihilators of listed modes exchanged
// in every term, the order of the factors and the values kept.
#pragma once

#include "manybody/operator/operator.h"

// In place: bit 15 of every code on a listed mode is flipped and each term re-added, plainly or
// normal-ordered by `pred` (reordering signs and contractions included). Strings that become equal
// merge; nothing is chopped.
void OperatorToHolesInline(OperatorType* O, const unsigned short* modes, unsigned count);
void OperatorToHolesInlineNormalOrdered(OperatorType* O, const unsigned short* modes, unsigned count,
                                        OrderingPredicate pred);
// out (uninitialised) = the transformation of in; in is not changed. Status 0, or 1 after a message
// (out then holds nothing to release).
int OperatorToHoles(const OperatorType* in, OperatorType* out, const unsigned short* modes, unsigned count);
int OperatorToHolesNormalOrdered(const OperatorType* in, OperatorType* out, const unsigned short* modes,
                                 unsigned count, OrderingPredicate pred);
