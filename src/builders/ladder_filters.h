// Filters on the modes a ladder string acts on, used to pick parts of an operator: strings that
// touch a set of modes, strings that avoid it, and strings that keep the occupation of each of
// several mode groups unchanged. Modes are compared without the creation bit.
#pragma once

#include <cstdint>
#include <vector>

using ModeGroups = std::vector<std::vector<uint16_t>>;

// True when a code of the string acts on a mode of any group (false for the empty string).
bool isCrAnIncluded(const uint16_t* string, unsigned length, const ModeGroups& groups);
// True when no code of the string acts on a listed mode (true for the empty string).
bool isCrAnExcluded(const uint16_t* string, unsigned length, const ModeGroups& groups);
// True when, for every group, the string creates as many particles on the group's modes as it
// annihilates there (true for the empty string).
bool isCrAnConservesSubspaceOccupation(const uint16_t* string, unsigned length, const ModeGroups& groups);

// ---- small index helpers --------------------------------------------------------------------------

// Returned by lmsigmaToIndex for a position outside the list: no ladder code names mode 0xFFFF.
inline constexpr uint16_t kNoMode = 0xFFFF;
// The mode of orbital m (m = -l .. l at positions 0 .. 2l) of a shell of angular momentum l:
// IndexUp[l + m] when sigma >= 1, else IndexDn[l + m]; kNoMode when l + m is outside that list.
uint16_t lmsigmaToIndex(int l, int m, int sigma, const std::vector<uint16_t>& IndexUp,
                        const std::vector<uint16_t>& IndexDn);
// True when mode equals one of the n entries of list.
bool InvolvesOrbital(unsigned mode, const unsigned* list, unsigned n);
