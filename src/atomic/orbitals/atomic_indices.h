// The spin-orbital numbering of a list of shells: every shell the next block of indices, spin down
// on the even offsets of a non-relativistic shell (keys N_Dn, N_Up), named groups the union of
// their members' indices. Indices are 16 bits wide, so a list holds at most 65536 spin-orbitals.
#pragma once

#include <map>
#include <string>
#include <vector>

using AtomicIndexMap = std::map<std::string, std::vector<unsigned short>>;

constexpr long long kMaximalSpinOrbitals = 65536;

// The sum of the positive spin-orbital counts of the names (no messages).
long long AtomicIndicesTotal(const std::vector<std::string>& names);
// The refusal of a list beyond kMaximalSpinOrbitals, naming its total.
std::string AtomicIndicesTooLargeMessage(long long total);

// An empty map, after the refusal message, when the names hold more than 65536 spin-orbitals.
AtomicIndexMap createAtmoicIndicesDict(const std::vector<std::string>& names);
AtomicIndexMap createAtmoicIndicesDict(const std::vector<std::string>& names,
                                       const std::map<std::string, std::vector<std::string>>& groups);
void groupOrbitals(AtomicIndexMap& map, const std::map<std::string, std::vector<std::string>>& groups);
