// The one checked reader of the radial inputs that the atomic-operator and continuum script
// functions take: index tables of shells (relativistic with a field "kappas" or {kappa, list}
// pairs, non-relativistic as spin-down and spin-up list pairs), lists of radial functions, and their
// tabulation on the common grid (the abscissae of the first large component). Everything is
// checked before anything is built; every refusal raises "Error in <function>: ..." as a
// korvan::ScriptError.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <vector>

#include "atomic/radial/interpolating_function.h"

namespace korvan {

// Shells in table order: kappas (non-relativistic shells carry -(l+1)) and their index lists (one
// per relativistic shell, the entry j + m holding the mode of m; two per non-relativistic shell,
// spin down then spin up).
struct RadialShellTable {
  std::vector<int> kappas;
  std::vector<std::vector<uint16_t>> lists;
  bool relativistic = true;
};

// A relativistic index table: every kappa non-zero, one list of 2|kappa| modes below NF per shell,
// as many kappas (field "kappas") as lists. Index tables are plain tables: every field and entry is
// read raw, so no script code runs while radial functions are borrowed.
RadialShellTable ReadRelativisticIndexTable(lua_State* L, int idx, unsigned NF, const char* function);
// A non-relativistic index table: an even number of lists, both lists of a shell of 2l+1 modes
// below NF.
RadialShellTable ReadNonRelativisticIndexTable(lua_State* L, int idx, unsigned NF, const char* function);

// A list of InterpolatingFunction_Type values (or one such value), borrowed from the script values:
// a list is copied to a table left on the stack, which keeps the functions alive for the call.
std::vector<Interpolation::InterpolatingFunction*> ReadRadialFunctions(lua_State* L, int idx, const char* function);

// Functions tabulated on the common grid.
struct TabulatedRadialFunctions {
  std::vector<double> grid;
  std::vector<std::vector<double>> rows;
};

// Relativistic shells: as many large and as many small components as shells, every function's grid
// covering the common grid; rows of the large component then the small one.
TabulatedRadialFunctions TabulateRelativisticShells(const std::vector<Interpolation::InterpolatingFunction*>& large,
                                                    const std::vector<Interpolation::InterpolatingFunction*>& small,
                                                    size_t shells, const char* function);
// Non-relativistic shells: one function per shell, rows of its values on the common grid.
TabulatedRadialFunctions TabulateRadialShells(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                              size_t shells, const char* function);

}  // namespace korvan
