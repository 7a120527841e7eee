// The atom record of the tight-binding and crystal-structure code: name, atomic number, position
// and shells, each shell with its orbital names. The name buffers are malloc'ed, 256 bytes each,
// and released by FreeAtomType.
#pragma once

constexpr int kAtomNameLength = 256;

struct AtomType {
  char Name[kAtomNameLength] = {};
  int Z = 0;
  double Position[3] = {0.0, 0.0, 0.0};
  int NumberOfShells = 0;
  char** ShellNames = nullptr;        // one 256-byte buffer per shell
  int* ShellDegeneracy = nullptr;     // orbitals per shell
  char*** OrbitalNames = nullptr;     // per shell, degeneracy buffers (null for degeneracy <= 0)
};

// Frees what initAtom allocated; the number of shells becomes 0. Returns 0.
int FreeAtomType(AtomType* atom);
