// One ORCA molecular-orbital calculation as the program uses it: basis-function names, overlap
// matrix, orbital coefficients, energies (eV from mid-gap), occupations, atoms and the Gaussian
// radial part of every basis shell; its script table form in both directions, and the exception
// of a file that failed to open.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "atomic/orbitals/atom_type.h"
#include "atomic/radial/gaussian_radial.h"
#include "numeric/compact_matrix.h"

struct OrcaObject {
  uint32_t NBasis = 0;
  // N x N, real. Row k of the orbital matrix is orbital k, column j its coefficient on basis
  // function j. Both carry the script-ownership flag after a read, so that pushing makes one
  // Matrix_Type value each; the storage is a standard container and is released exactly once.
  CompactMatrixType OverlapMatrix;
  CompactMatrixType MolecularOrbitalMatrix;
  std::vector<double> EigenEnergies;
  std::vector<double> EigenOccupations;
  std::vector<std::string> BasisOrbitalNames;
  std::vector<AtomType> Atoms;  // released by the destructor
  std::map<std::string, GaussianRadial> RadialFunctions;

  OrcaObject() = default;
  OrcaObject(const OrcaObject&) = delete;
  OrcaObject& operator=(const OrcaObject&) = delete;
  OrcaObject(OrcaObject&& other) noexcept;
  OrcaObject& operator=(OrcaObject&& other) noexcept;
  ~OrcaObject();
};

// Thrown by the ORCA reader when its file cannot be opened; what() is the base class's text, the
// path is in the member.
class FileOpenException : public std::exception {
 public:
  explicit FileOpenException(std::string path) : path(std::move(path)) {}
  std::string path;
};

// The table with the keys NBasis, OverlapMatrix, MolecularOrbitalMatrix, EigenEnergies,
// EigenOccupations, BasisOrbitalNames, Atoms and RadialFunctions, set in this order.
void lua_push(lua_State* L, const OrcaObject& record);
// Reads such a table (at any stack index) key by key. Matrices are copied from the script values.
// RadialFunctions may be a list of {name, value} pairs, one such pair, or the keyed table that
// lua_push writes. No field is compared with another.
void lua_check(lua_State* L, int index, OrcaObject& record);
