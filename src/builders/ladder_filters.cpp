// Mode filters on ladder strings. Groups and strings are a handful of entries long, so plain scans
// beat any index.
#include "builders/ladder_filters.h"

#include "manybody/operator/operator.h"

namespace {

// Answers yes-or-no questions about ladder strings by nested scans that stop once the answer is
// settled. The string filters strip the creation bit before comparing, so creating and
// annihilating a mode match alike.
bool InGroup(uint16_t mode, const std::vector<uint16_t>& group) {
  for (uint16_t m : group)
    if (m == mode) return true;
  return false;
}

bool Listed(uint16_t mode, const ModeGroups& groups) {
  for (const std::vector<uint16_t>& g : groups)
    if (InGroup(mode, g)) return true;
  return false;
}

}  // namespace

bool isCrAnIncluded(const uint16_t* string, unsigned length, const ModeGroups& groups) {
  for (unsigned k = 0; k < length; ++k)
    if (Listed(static_cast<uint16_t>(string[k] & kModeMask), groups)) return true;
  return false;
}

bool isCrAnExcluded(const uint16_t* string, unsigned length, const ModeGroups& groups) {
  return !isCrAnIncluded(string, length, groups);
}

// Each group is balanced separately: with groups {0,1} and {2,3}, moving a particle from mode 0 to
// mode 2 leaves -1 in the first and fails. Without groups the result is true.
bool isCrAnConservesSubspaceOccupation(const uint16_t* string, unsigned length, const ModeGroups& groups) {
  for (const std::vector<uint16_t>& g : groups) {
    long balance = 0;
    for (unsigned k = 0; k < length; ++k) {
      if (!InGroup(static_cast<uint16_t>(string[k] & kModeMask), g)) continue;
      balance += (string[k] & kCreationBit) ? 1 : -1;
    }
    if (balance != 0) return false;
  }
  return true;
}

uint16_t lmsigmaToIndex(int l, int m, int sigma, const std::vector<uint16_t>& IndexUp,
                        const std::vector<uint16_t>& IndexDn) {
  const std::vector<uint16_t>& list = sigma >= 1 ? IndexUp : IndexDn;
  // For l = 2 and m = -1 this is entry 1.
  const long position = long(l) + m;
  if (position < 0 || position >= long(list.size())) return kNoMode;
  return list[size_t(position)];
}

// Compares values as given, so mode must come without its creation bit.
bool InvolvesOrbital(unsigned mode, const unsigned* list, unsigned n) {
  for (unsigned k = 0; k < n; ++k)
    if (list[k] == mode) return true;
  return false;
}
