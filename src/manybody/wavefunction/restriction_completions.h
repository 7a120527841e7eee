// The number of ways to finish a determinant, its fermion modes decided one by one in increasing
// order, so that every group of an occupation restriction ends within its bounds: an exact test of
// each step, where the per-group tests (QMustOccupy, QCanNotOccupy) see one group at a time and
// can walk into a dead end when groups overlap. Bosons are taken empty.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "manybody/wavefunction/determinant_restriction.h"

class RestrictionCompletions {
 public:
  // Counts saturate at `cap` (at least 1). The sub-counts are remembered per mode and per particle
  // numbers of the groups that have modes on both sides of it; past `mostRemembered` of them the
  // counts are given up (-1), which takes restrictions of very many interleaved groups.
  RestrictionCompletions(const DeterminantRestrictionType& R, unsigned nFermion, uint64_t cap,
                         size_t mostRemembered = size_t(1) << 20);

  unsigned Groups() const { return groups_; }
  // The groups whose mask holds fermion mode k.
  const std::vector<uint32_t>& GroupsOf(unsigned k) const { return groupsOf_[k]; }
  // Completions of a determinant whose modes below k are decided, with have[g] particles in group
  // g among them (Groups() entries); at most cap, 0 when none, -1 when given up.
  int64_t From(unsigned k, const uint32_t* have);
  // Every allowed fermion pattern: From(0, zeros).
  int64_t Total();
  // The sub-counts remembered so far (what the counts hold in memory, and took to make).
  size_t Remembered() const { return remembered_; }

 private:
  uint64_t CountFrom(unsigned k);
  void KeyOf(unsigned k, std::string* key) const;

  unsigned nf_, groups_;
  uint64_t cap_;
  size_t most_;
  bool givenUp_ = false;
  size_t remembered_ = 0;
  std::vector<uint32_t> min_, max_;
  std::vector<std::vector<uint32_t>> groupsOf_;  // per mode
  std::vector<std::vector<uint32_t>> open_;      // per mode k: groups with modes below k and from k on
  std::vector<uint32_t> left_;                   // (mode k, group): modes of the group from k on
  std::vector<uint32_t> have_;
  std::vector<std::unordered_map<std::string, uint64_t>> memo_;  // per mode
};
