// Number operators named by shells and groups of shells.
#include "atomic/orbitals/atomic_number_operators.h"

#include <cstdio>
#include <iostream>

#include "atomic/orbitals/atomic_indices.h"
#include "atomic/orbitals/orbital_rotation.h"
#include "builders/ladder_operators.h"

namespace {
// Operator codes keep the mode in 15 bits.
constexpr long long kNumberOperatorModeLimit = 32768;
}  // namespace

// The same mode list serves as creation and annihilation list, with coefficients 1 + 0i, so an
// operator sums the occupations of its key's modes: a shell on modes 0 to 5 counts 0 to 6
// electrons.
AtomicNumberOperatorMap AtomicNumberOperators(const std::vector<std::string>& orbitals,
                                              const std::map<std::string, std::vector<std::string>>& groups) {
  AtomicNumberOperatorMap operators;
  // Tested before the index map is built, because 40000 spin-orbitals would pass the map's limit
  // of 65536 and still not fit in 15 bits.
  const long long total = AtomicIndicesTotal(orbitals);
  if (total > kNumberOperatorModeLimit) {
    std::cout << "Error in AtomicNumberOperators: The orbitals hold " << total
              << " spin-orbitals, more than the " << kNumberOperatorModeLimit << " modes of an operator."
              << std::endl;
    return operators;
  }
  const int NF = NumberOfFermionicStates(orbitals);
  if (NF < 0) return operators;
  const AtomicIndexMap indices = createAtmoicIndicesDict(orbitals, groups);
  for (const auto& [key, modes] : indices) {
    const std::vector<double> re(modes.size(), 1.0), im(modes.size(), 0.0);
    OperatorType O;
    CreateOperatorCreateAnnihilateList(static_cast<uint32_t>(NF), modes.data(), modes.data(), re.data(), im.data(),
                                       static_cast<uint32_t>(modes.size()), &O);
    // A long key is cut in the operator's name but stays whole as the map key.
    std::snprintf(O.name, sizeof O.name, "N_%s", key.c_str());
    // The keys come from a map and are distinct, so no operator is refused here and left without
    // an owner.
    operators.emplace(key, O);
  }
  return operators;
}

void FreeAtomicNumberOperators(AtomicNumberOperatorMap& operators) {
  for (auto& entry : operators) FreeOperator(&entry.second);
  operators.clear();
}
