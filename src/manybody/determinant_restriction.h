// Occupation limits on groups of modes, carried by operators and by the solvers' bases.
#pragma once

#include <cstdint>

// A plain record copied by value; copies share the arrays. Each mask is one determinant in the
// program's packed layout (fermion bits most significant first, then one byte per boson mode)
// marking the modes of its group.
struct DeterminantRestrictionType {
  uint32_t N;         // number of groups; 0 means no restriction
  uint32_t NFermion;  // fermion modes of the masks' layout
  uint32_t NBoson;    // boson modes of the masks' layout
  uint32_t NWord;     // bytes of one mask
  uint32_t* MinOcc;   // N minimum occupations
  uint32_t* MaxOcc;   // N maximum occupations
  uint8_t** Mask;     // N masks of NWord bytes
};
