// Number operators of shells, of their spin halves and of groups of shells, built from the names
// of the shells that make up the fermion modes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "manybody/operator/operator.h"

// The operators own their storage; release them with FreeAtomicNumberOperators.
using AtomicNumberOperatorMap = std::map<std::string, OperatorType>;

// One operator "N_" + key per key of the index map of the orbitals and groups. An empty map when
// a name cannot be counted or the modes exceed the 32768 that operator codes can address.
AtomicNumberOperatorMap AtomicNumberOperators(const std::vector<std::string>& orbitals,
                                              const std::map<std::string, std::vector<std::string>>& groups);
void FreeAtomicNumberOperators(AtomicNumberOperatorMap& operators);
