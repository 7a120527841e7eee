// Atom records from orbital names: grouping of full names A_E_nX m into atoms and shells, the
// filling of one record, and the expansion of shell names into one name per m.
#pragma once

#include <string>
#include <vector>

#include "atomic/orbitals/atom_type.h"

// One record per run of names of one atom (index and element); the caller frees each record.
std::vector<AtomType> OrbsToAtoms(const std::vector<std::string>& names, bool withSpin);
std::vector<AtomType> OrbsToAtoms(const std::vector<std::string>& names);

// Fills an atom whose name is set. orbitals is empty (labels from the shell names) or holds one
// list per shell. Names longer than 255 bytes are cut.
void initAtom(AtomType& atom, const std::vector<std::string>& shells,
              const std::vector<std::vector<std::string>>& orbitals, bool withSpin);
void initAtom(AtomType& atom, const std::vector<std::string>& shells,
              const std::vector<std::vector<std::string>>& orbitals);

std::vector<std::string> orbsAddLz(const std::vector<std::string>& shellNames);
