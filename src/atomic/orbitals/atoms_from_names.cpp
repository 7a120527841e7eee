// Atom records built from orbital and shell names.
#include "atomic/orbitals/atoms_from_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "atomic/orbitals/orbital_names.h"

// Copes with a record that is only partly filled: arrays may be null, and entries not reached yet
// are null or 0 because AtomArray zeroes its memory. The strings go first, then the arrays that
// point to them.
int FreeAtomType(AtomType* atom) {
  if (atom->NumberOfShells > 0) {
    for (int k = 0; k < atom->NumberOfShells; ++k) {
      if (atom->ShellNames != nullptr) std::free(atom->ShellNames[k]);
      if (atom->OrbitalNames != nullptr && atom->OrbitalNames[k] != nullptr && atom->ShellDegeneracy != nullptr)
        for (int i = 0; i < atom->ShellDegeneracy[k]; ++i) std::free(atom->OrbitalNames[k][i]);
      if (atom->OrbitalNames != nullptr) std::free(atom->OrbitalNames[k]);
    }
  }
  std::free(atom->ShellNames);
  std::free(atom->ShellDegeneracy);
  std::free(atom->OrbitalNames);
  // Resetting the fields makes a second call harmless. OrbsToAtoms depends on this: a record that
  // initAtom has already released after a failure is released again by its own handler.
  atom->ShellNames = nullptr;
  atom->ShellDegeneracy = nullptr;
  atom->OrbitalNames = nullptr;
  atom->NumberOfShells = 0;
  return 0;
}

namespace {

// A new 256-byte buffer holding text, cut and zero-terminated.
char* AtomNameBuffer(const std::string& text) {
  char* buffer = static_cast<char*>(std::malloc(kAtomNameLength));
  if (buffer == nullptr) throw std::bad_alloc();
  std::snprintf(buffer, kAtomNameLength, "%s", text.c_str());
  return buffer;
}

// Throws instead of returning null, so that initAtom has one failure path. The zeroing by calloc
// is needed too, as FreeAtomType reads entries that were never assigned.
template <class T>
T* AtomArray(size_t n) {
  T* a = static_cast<T*>(std::calloc(n, sizeof(T)));
  if (a == nullptr) throw std::bad_alloc();
  return a;
}

// Default stream formatting drops trailing zeros, so -1.0 becomes "-1" and -1.5 stays "-1.5".
std::string AtomLabel(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// The array pointers are overwritten without being freed, so a record that is already filled must
// go through FreeAtomType first. With no shells the record ends up with Z and position set and
// null arrays.
void initAtom(AtomType& atom, const std::vector<std::string>& shells,
              const std::vector<std::vector<std::string>>& orbitals, bool withSpin) {
  // The terminator must be in place before the name is read as a string on the next line.
  atom.Name[kAtomNameLength - 1] = '\0';
  atom.Z = AtomicNumberOfSymbol(atom.Name);
  atom.Position[0] = atom.Position[1] = atom.Position[2] = 0.0;
  atom.NumberOfShells = 0;
  atom.ShellNames = nullptr;
  atom.ShellDegeneracy = nullptr;
  atom.OrbitalNames = nullptr;
  const size_t n = shells.size();
  if (n == 0) return;
  // Filled step by step with NumberOfShells counting the complete shells, so FreeAtomType can
  // release a record that an allocation failure left half made.
  try {
    atom.ShellNames = AtomArray<char*>(n);
    atom.ShellDegeneracy = AtomArray<int>(n);
    atom.OrbitalNames = AtomArray<char**>(n);
    for (size_t k = 0; k < n; ++k) {
      // Raised before the buffers of shell k are made, so that the release loop also reaches what
      // this shell has got so far.
      atom.NumberOfShells = static_cast<int>(k) + 1;
      atom.ShellNames[k] = AtomNameBuffer(shells[k]);
      std::vector<std::string> labels;
      int d = 0;
      if (!orbitals.empty()) {
        // A shell beyond the end of a non-empty orbitals list gets no labels and degeneracy 0.
        labels = k < orbitals.size() ? orbitals[k] : std::vector<std::string>();
        d = static_cast<int>(labels.size());
      } else {
        d = orbToMultiplicity(shells[k], withSpin);
        for (int i = 0; i < d; ++i) {
          // With spin, a p shell has d = 6: the labels start at -(3 - 1) / 2 = -1 and the integer
          // division i / 2 advances m at every second step, giving -1_Dn, -1_Up, 0_Dn, 0_Up, 1_Dn,
          // 1_Up. Without spin d = 3 gives -1, 0, 1, and a j = 3/2 subshell with d = 4 gives -1.5
          // to 1.5.
          if (withSpin)
            labels.push_back(AtomLabel(-((d / 2) - 1) / 2.0 + i / 2) + (i % 2 == 0 ? "_Dn" : "_Up"));
          else
            labels.push_back(AtomLabel(-(d - 1) / 2.0 + i));
        }
      }
      // The count is kept as it is, -1 for an unreadable name, and the orbital list stays null;
      // loops up to the degeneracy then do nothing.
      if (d <= 0) {
        atom.ShellDegeneracy[k] = d;
        continue;
      }
      // The pointer array exists before the degeneracy is set, so a failure between the two leaves
      // a count of 0 and nothing to walk through.
      atom.OrbitalNames[k] = AtomArray<char*>(static_cast<size_t>(d));
      atom.ShellDegeneracy[k] = d;
      for (int i = 0; i < d; ++i) atom.OrbitalNames[k][i] = AtomNameBuffer(labels[i]);
    }
  } catch (...) {
    FreeAtomType(&atom);
    throw;
  }
}

void initAtom(AtomType& atom, const std::vector<std::string>& shells,
              const std::vector<std::vector<std::string>>& orbitals) {
  initAtom(atom, shells, orbitals, false);
}

// Only neighbouring names are merged: if the names of atom 1 are interrupted by one of atom 2,
// atom 1 gets two records. The name 1_Fe_3d-2 goes to atom 1, element Fe, shell "3d", label "-2".
std::vector<AtomType> OrbsToAtoms(const std::vector<std::string>& names, bool withSpin) {
  struct AtomGroup {
    unsigned index;
    std::string element;
    std::vector<std::string> shells;
    std::vector<std::vector<std::string>> orbitals;
  };
  std::vector<AtomGroup> groups;
  for (const std::string& name : names) {
    unsigned a = 0, n = 0;
    std::string element, letter;
    int m = 0;
    deconstructOrbname(name, a, element, n, letter, m);
    if (groups.empty() || groups.back().index != a || groups.back().element != element)
      groups.push_back({a, element, {}, {}});
    AtomGroup& atom = groups.back();
    const std::string shell = letter.empty() ? std::string() : std::to_string(n) + letter;
    // Shells are runs as well, compared with the last one only, so the order of the names is kept.
    if (atom.shells.empty() || atom.shells.back() != shell) {
      atom.shells.push_back(shell);
      atom.orbitals.emplace_back();
    }
    atom.orbitals.back().push_back(std::to_string(m));
  }
  std::vector<AtomType> atoms(groups.size());
  try {
    for (size_t i = 0; i < groups.size(); ++i) {
      // The name has to be set before initAtom, which derives Z from it. Every group has at least
      // one orbital list, so the labels are the m values read from the names.
      std::snprintf(atoms[i].Name, kAtomNameLength, "%s", groups[i].element.c_str());
      initAtom(atoms[i], groups[i].shells, groups[i].orbitals, withSpin);
    }
  } catch (...) {
    for (AtomType& atom : atoms) FreeAtomType(&atom);
    throw;
  }
  return atoms;
}

std::vector<AtomType> OrbsToAtoms(const std::vector<std::string>& names) { return OrbsToAtoms(names, false); }

// Appends m = -L to L to each name, with L taken from the spinless count q = 2L + 1: "3p" has 6 /
// 2 = 3, so L = 1 and the results are 3p-1, 3p0, 3p1. Names that cannot be read add nothing to the
// result.
std::vector<std::string> orbsAddLz(const std::vector<std::string>& shellNames) {
  std::vector<std::string> result;
  for (const std::string& name : shellNames) {
    long long q = -1;
    // The count of an artificial shell is used whole, whereas a letter's count includes spin and
    // is halved below.
    if (!name.empty() && name.back() == 'a') {
      const int c = artificialOrbitalMultiplicity(name);
      if (c >= 0) q = c;
    }
    if (q < 0) {
      const int c = nonRelAngularMomentumZNumbersWithSpin(name);
      if (c >= 0) q = c / 2;
    }
    if (q < 0) {
      // Neither a shell letter nor an artificial count: relativistic names have no integer m
      // labels either.
      std::cout << "\nCould not interpret orbital \"" << name
                << "\" as either relativistic or non-relativistic atomic orbital, returning " << -1 << std::endl;
      continue;
    }
    const long long L = q >= 1 ? (q - 1) / 2 : 0;
    for (long long m = -L; m <= L; ++m) result.push_back(name + std::to_string(m));
  }
  return result;
}
