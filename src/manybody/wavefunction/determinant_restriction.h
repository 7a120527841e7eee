// Occupation restrictions on determinants: groups of modes, each with a minimum and a maximum
// number of particles. Kept small and flat because the restricted solvers test every candidate
// determinant against it.
#pragma once

#include <cstdint>
#include <vector>

struct DeterminantRestrictionType {
  uint32_t N = 0;  // groups; 0 means no restriction
  uint32_t NFermion = 0;
  uint32_t NBoson = 0;
  uint32_t NWord = 0;  // bytes of one mask
  std::vector<uint32_t> MinOcc;
  std::vector<uint32_t> MaxOcc;
  // One determinant-shaped mask per group; boson bytes are masks on the occupation byte.
  std::vector<std::vector<uint8_t>> Mask;
};

// 1 when det (NWord bytes, the last NBoson of them boson occupations) satisfies every group, else 0.
int QDetNotRestricted(const uint8_t* det, unsigned NFermion, unsigned NBoson, unsigned NWord,
                      const DeterminantRestrictionType& R);
// Enumeration helpers for modes decided in increasing order (modes below `mode` are final).
// 1 when a group containing the fermion mode already holds MaxOcc particles below it.
int QCanNotOccupy(unsigned mode, unsigned NFermion, const uint8_t* det, const DeterminantRestrictionType& R);
// 1 when a group containing the fermion mode reaches MinOcc only if the mode is occupied.
int QMustOccupy(unsigned mode, unsigned NFermion, const uint8_t* det, const DeterminantRestrictionType& R);
