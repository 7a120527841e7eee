// Tests of determinants against occupation restrictions.
#include "manybody/wavefunction/determinant_restriction.h"

#include <cstddef>

namespace {

inline bool InMask(const std::vector<uint8_t>& mask, unsigned mode) {
  return mode / 8 < mask.size() && (mask[mode / 8] & (0x80u >> (mode % 8))) != 0;
}
// Groups actually described by the arrays: a count larger than the arrays is not trusted.
inline uint32_t Groups(const DeterminantRestrictionType& R) {
  std::size_t n = R.N;
  if (R.Mask.size() < n) n = R.Mask.size();
  if (R.MinOcc.size() < n) n = R.MinOcc.size();
  if (R.MaxOcc.size() < n) n = R.MaxOcc.size();
  return uint32_t(n);
}
inline bool Occupied(const uint8_t* det, unsigned mode) { return (det[mode / 8] & (0x80u >> (mode % 8))) != 0; }

}  // namespace

int QDetNotRestricted(const uint8_t* det, unsigned /*NFermion*/, unsigned NBoson, unsigned NWord,
                      const DeterminantRestrictionType& R) {
  const unsigned fermion_bytes = NWord - NBoson;
  for (uint32_t g = 0, groups = Groups(R); g < groups; ++g) {
    const std::vector<uint8_t>& mask = R.Mask[g];
    // A mask shorter than the determinant (a restriction written for fewer modes) selects nothing
    // beyond its end, instead of reading past it.
    const unsigned bytes = mask.size() < NWord ? unsigned(mask.size()) : NWord;
    uint32_t occupation = 0;
    for (unsigned b = 0; b < bytes; ++b) {
      const unsigned both = mask[b] & det[b];
      occupation += b < fermion_bytes ? unsigned(__builtin_popcount(both)) : both;
    }
    if (occupation < R.MinOcc[g] || occupation > R.MaxOcc[g]) return 0;
  }
  return 1;
}

int QCanNotOccupy(unsigned mode, unsigned /*NFermion*/, const uint8_t* det, const DeterminantRestrictionType& R) {
  for (uint32_t g = 0, groups = Groups(R); g < groups; ++g) {
    const std::vector<uint8_t>& mask = R.Mask[g];
    if (!InMask(mask, mode)) continue;
    uint32_t below = 0;
    for (unsigned m = 0; m < mode; ++m)
      if (InMask(mask, m) && Occupied(det, m)) ++below;
    if (below >= R.MaxOcc[g]) return 1;
  }
  return 0;
}

int QMustOccupy(unsigned mode, unsigned NFermion, const uint8_t* det, const DeterminantRestrictionType& R) {
  for (uint32_t g = 0, groups = Groups(R); g < groups; ++g) {
    const std::vector<uint8_t>& mask = R.Mask[g];
    if (!InMask(mask, mode)) continue;
    uint32_t reachable = 0;
    for (unsigned m = 0; m < mode; ++m)
      if (InMask(mask, m) && Occupied(det, m)) ++reachable;
    for (unsigned m = mode + 1; m < NFermion; ++m)
      if (InMask(mask, m)) ++reachable;
    if (reachable < R.MinOcc[g]) return 1;
  }
  return 0;
}
