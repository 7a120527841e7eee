// The determinants of lowest diagonal energy <d|H|d> that a restriction allows, for the random
// start. Where H keeps the numbers of many parts (uncoupled molecules, levels without hopping) the
// classes of those numbers are too many to be drawn from one by one, a search never leaves the
// classes of its start, and a few hundred random draws miss the lowest one: 40 levels with 8
// electrons gave 92 for the ground state, not 36. The lowest diagonal is then the guide: for levels
// it is the answer, for uncoupled molecules it lies in the lowest class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"

class DiagonalEnergies {
 public:
  // The terms of H that change no occupation (products of number operators of fermion modes, of at
  // most kMostTermModes distinct modes each; the constant left out). False with bosons or where H
  // has none of them.
  bool Build(const OperatorType& H, unsigned NF);
  // <det|H|det> less the constant (det of (NF + 7) / 8 bytes at least).
  double Of(const uint8_t* det) const;
  // The change of Of when the modes of `flips` change their occupations (det as before the change).
  double Change(const uint8_t* det, const unsigned* flips, unsigned count) const;

  static constexpr unsigned kMostTermModes = 8;

 private:
  struct Term {
    std::vector<unsigned> modes;
    std::vector<double> table;  // by the occupations of modes (bit r: modes[r])
  };
  unsigned Pattern(const Term& t, const uint8_t* det, const unsigned* flips, unsigned count) const;

  unsigned nf_ = 0;
  std::vector<Term> terms_;
  std::vector<std::vector<uint32_t>> termsOf_;  // per mode
  mutable std::vector<uint32_t> seen_;          // per term, the stamp of the last Change that took it
  mutable uint32_t stamp_ = 0;
};

// Up to `most` determinants that R allows (groups of modes with their least and most electrons) of
// low diagonal energy, lowest first: a descent by moves of one electron (to an empty mode, or in or
// out where the groups allow) from each of the seeds, then a best-first walk from what the
// descents reached, whose moves run through at most `mostVisits` determinants. `classOf` (may be
// empty) gives the class of a determinant: at most `perClass` of one class are taken, and a class
// that has its share is not walked through further, so that the determinants come from several
// classes. Where only single occupations enter the diagonal (levels, with the groups' counts
// fixed), the walk lists the lowest determinants in order. Throws std::bad_alloc.
std::vector<std::vector<uint8_t>> LowDiagonalDeterminants(
    const DiagonalEnergies& E, const DeterminantRestrictionType& R, unsigned NF,
    const std::vector<const uint8_t*>& seeds, size_t most, size_t perClass, size_t mostVisits,
    const std::function<std::vector<int64_t>(const uint8_t*)>& classOf);
