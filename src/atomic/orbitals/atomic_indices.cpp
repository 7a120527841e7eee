// Spin-orbital index lists of shells and of groups of shells.
#include "atomic/orbitals/atomic_indices.h"

#include <algorithm>
#include <iostream>

#include "atomic/orbitals/orbital_names.h"
#include "host/script_error.h"

namespace {
// The counting rule without its message.
long long AtomicIndicesQuietCount(const std::string& name) {
  // A name ending in 'a' is first tried as an artificial orbital; a negative count means it is
  // none, and the ordinary rules follow.
  if (!name.empty() && name.back() == 'a') {
    const int c = artificialOrbitalMultiplicity(name);
    if (c >= 0) return c;
  }
  const int c = nonRelAngularMomentumZNumbersWithSpin(name);
  if (c >= 0) return c;
  return relAngularMomentumZNumbers(name);
}
}  // namespace

// Names that are no orbital give a negative count and are taken as zero. Repeated names count each
// time, as they do in the numbering.
long long AtomicIndicesTotal(const std::vector<std::string>& names) {
  long long total = 0;
  for (const std::string& name : names) total += std::max(0LL, AtomicIndicesQuietCount(name));
  return total;
}

std::string AtomicIndicesTooLargeMessage(long long total) {
  return korvan::Format(
      "Error in CreateAtomicIndices: The orbitals hold %lld spin-orbitals, more than the %lld that the indices "
      "can number.\n",
      total, kMaximalSpinOrbitals);
}

AtomicIndexMap createAtmoicIndicesDict(const std::vector<std::string>& names) {
  AtomicIndexMap map;
  // The total is checked before any index is handed out, since the casts to unsigned short below
  // would wrap. Too many spin-orbitals give a message and an empty map.
  const long long total = AtomicIndicesTotal(names);
  if (total > kMaximalSpinOrbitals) {
    std::cout << AtomicIndicesTooLargeMessage(total) << std::flush;
    return map;
  }
  int s = 0;
  for (const std::string& N : names) {
    const int k = orbToMultiplicity(N);
    // A name that is skipped uses up no indices, so the next shell continues at the same s.
    if (k <= 0) {
      std::cout << "\nWarning: Key \"" << N << "\" could not be interpreted as an orbital.\n";
      continue;
    }
    std::vector<unsigned short> all(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) all[i] = static_cast<unsigned short>(s + i);
    // emplace keeps an existing entry: a repeated name retains its first indices, although s still
    // moves on by k.
    map.emplace(N, std::move(all));
    // Spin alternates within a shell, down first: with s = 2 and k = 6, _Dn gets 2, 4, 6 and _Up
    // gets 3, 5, 7. Relativistic shells get no spin lists.
    if (!isRelOrbital(N) && k % 2 == 0) {
      std::vector<unsigned short> dn, up;
      for (int i = 0; i < k; i += 2) {
        dn.push_back(static_cast<unsigned short>(s + i));
        up.push_back(static_cast<unsigned short>(s + i + 1));
      }
      map.emplace(N + "_Dn", std::move(dn));
      map.emplace(N + "_Up", std::move(up));
    }
    s += k;
  }
  return map;
}

// Groups are handled in the sorted order of their names and stored in the same map, so a group can
// have an earlier one as its member.
void groupOrbitals(AtomicIndexMap& map, const std::map<std::string, std::vector<std::string>>& groups) {
  for (const auto& [group, members] : groups) {
    std::vector<unsigned short> list;
    for (const std::string& member : members) {
      auto it = map.find(member);
      if (it == map.end()) {
        std::cout << "Warning: Orbital \"" << member << "\" could not be found." << std::endl;
        continue;
      }
      // An index shared by several members is kept once, at its first place.
      for (unsigned short index : it->second)
        if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    }
    // A group whose name is already a key leaves that entry unchanged; a group with no known
    // member is stored as an empty list.
    map.emplace(group, std::move(list));
  }
}

AtomicIndexMap createAtmoicIndicesDict(const std::vector<std::string>& names,
                                       const std::map<std::string, std::vector<std::string>>& groups) {
  AtomicIndexMap map = createAtmoicIndicesDict(names);
  // An empty map alone may just mean that no name was an orbital, so the total is tested too. Only
  // the overflow case skips the grouping and its warnings.
  if (map.empty() && AtomicIndicesTotal(names) > kMaximalSpinOrbitals) return map;
  groupOrbitals(map, groups);
  return map;
}
