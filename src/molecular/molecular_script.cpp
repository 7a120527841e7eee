// Dovan.FileReadOrca and Dovan.CorthogonalShells: ORCA outputs as script tables, and the
// orthogonal shells of the first atom of a molecule.
#include <lua.hpp>

#include <cmath>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "molecular/degenerate_orbitals.h"
#include "molecular/orca_object.h"
#include "molecular/orca_reader.h"
#include "molecular/orthogonal_shells.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

int LuaFileReadOrca(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2)
    throw ScriptError(Format("ReadOrca called with %d arguments, 1 or 2 expected, the path of the Orca output file and "
                             "optional Options.",
                             n));
  // Lua counts a number as a string here, so FileReadOrca(12) passes and looks for a file named
  // 12.
  if (!lua_isstring(L, 1)) korvan::ThrowTypeError(L, 1, "string");
  const std::string path = lua_tostring(L, 1);
  // The path was copied as a C string, which ends at its first zero byte; a name with such a byte
  // would otherwise open a different, shorter path.
  korvan::RefuseZeroByteInFileName(L, 1, "FileReadOrca");
  bool diagonalize = false;
  if (n == 2 && LuaTestOptionsList(L, n)) {
    const LuaOptionsType options[] = {{"diagonalizeDegenerateStates", "bool", &diagonalize}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, n, options);
  }
  try {
    // The record is local and the push is inside the try block as well, so when a step fails the
    // destructor releases the atoms and the script receives one of the messages below.
    OrcaObject record = FileReadOrca(path);
    if (diagonalize) OrcaDiagonalizeDegenerateStates(record);
    lua_push(L, record);
  } catch (const ScriptError&) {
    // The specific handlers must stand before the one for std::exception, which would otherwise
    // catch them and replace their text by the general message.
    throw;
  } catch (const FileOpenException& e) {
    throw ScriptError(Format("Could not open Orca output file with path %s.", e.path.c_str()));
  } catch (const OrcaFormatError& e) {
    throw ScriptError(e.what());
  } catch (const std::ios_base::failure&) {
    throw ScriptError(Format("Something in FileReadOrca went wrong while reading through the file %s.", path.c_str()));
  } catch (const std::exception& e) {
    // The reader's std::out_of_range for a line that is too short ends here: its text goes to
    // standard output, while the script gets only the general message.
    std::cout << "Exception of type " << e.what() << std::endl;
    throw ScriptError("Something in FileReadOrca went unexpectedly wrong.");
  }
  return 1;
}

// A number argument truncated toward zero into the range of long long (NaN reads 0).
long long OrcaIndexArgument(lua_State* L, int idx) {
  const double x = korvan::CheckNumber(L, idx);
  if (std::isnan(x)) return 0;
  // The limit lies just below 2^63, about 9.223e18, so the cast at the end stays defined. Ordinary
  // values lose their fraction: 3.9 gives 3, and 0.5 gives 0, which the range checks of the caller
  // then refuse.
  if (x >= 9.2e18) return 9200000000000000000LL;
  if (x <= -9.2e18) return -9200000000000000000LL;
  return static_cast<long long>(x);
}

// Clamps to what %d can print; an index of 9.2e18 appears in a message as 2147483647.
int OrcaPrintable(long long v) {
  return static_cast<int>(v < -2147483647LL ? -2147483647LL : v > 2147483647LL ? 2147483647LL : v);
}

// With five arguments the fifth is a list of atomic indices; with six the last two are the ends of
// an inclusive range. Both become zero-based indices before the construction runs.
int LuaCorthogonalShells(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 5 && n != 6)
    throw ScriptError(Format("CorthogonalShells called with %d elements, 5 or 6 expected: OrcaOutput of a molecule, "
                             "OrcaOutput of the first atom, lower energy bound [eV], upper energy bound [eV], and either "
                             "a list of atomic indices or lower and upper atomic index.",
                             n));
  OrcaObject molecule;
  lua_check(L, 1, molecule);
  // The names of the first atoms are compared further down, so both lists must be known to be
  // non-empty by then.
  if (molecule.Atoms.empty())
    throw ScriptError("The molecular OrcaOutput contains no atoms, something has gone sincerely wrong.");
  OrcaObject atom;
  lua_check(L, 2, atom);
  if (atom.Atoms.empty()) throw ScriptError("The atomic OrcaOutput contains no atoms, something has gone sincerely wrong.");
  if (atom.Atoms.size() > 1)
    throw ScriptError(Format("The atomic OrcaOutput is actually that of a molecule with %d atoms. Did you the molecular "
                             "and the atomic input?",
                             static_cast<int>(atom.Atoms.size())));
  // Building strings makes this a comparison of the characters, not of two addresses.
  if (std::string(atom.Atoms[0].Name) != std::string(molecule.Atoms[0].Name))
    throw ScriptError("The atom in the atomic OrcaOutput must be the same as the first atom in the molecular OrcaOutput.");
  const double Emin = korvan::CheckNumber(L, 3);
  const double Emax = korvan::CheckNumber(L, 4);
  if (Emin > Emax) throw ScriptError(Format("Lower energy bound (%f) is above upper energy bound (%f).", Emin, Emax));
  // Held as long long so that the unsigned list entries and the signed range ends compare with it
  // without wrapping.
  const long long NA = atom.NBasis;
  std::vector<unsigned> indices;
  if (n == 5) {
    std::vector<unsigned> list;
    lua_check(L, 5, list);
    for (unsigned entry : list) {
      if (entry < 1 || entry > NA)
        throw ScriptError(Format("Atomic index %d lies outside range [1,%d].", OrcaPrintable(entry), OrcaPrintable(NA)));
      // Script indices start at 1: the list {1, 3} becomes 0 and 2. Order and repeated entries are
      // kept as given.
      indices.push_back(entry - 1);
    }
  } else {
    const long long lower = OrcaIndexArgument(L, 5);
    const long long upper = OrcaIndexArgument(L, 6);
    // Both ends are checked before the loop below, which limits it to NBasis steps; an end clamped
    // to 9.2e18 would otherwise keep it filling memory.
    if (lower < 1 || lower > NA)
      throw ScriptError(
          Format("Lower atomic index %d lies outside range [1,%d].", OrcaPrintable(lower), OrcaPrintable(NA)));
    if (upper < 1 || upper > NA)
      throw ScriptError(
          Format("Upper atomic index %d lies outside range [1,%d].", OrcaPrintable(upper), OrcaPrintable(NA)));
    if (lower > upper)
      throw ScriptError(Format("Lower atomic index (%d) is above upper atomic index (%d).", OrcaPrintable(lower),
                               OrcaPrintable(upper)));
    // The upper end is included: 2 and 4 give the indices 1, 2 and 3.
    for (long long k = lower; k <= upper; ++k) indices.push_back(static_cast<unsigned>(k - 1));
  }
  // The construction reads NBasis rows, columns and energies of both records.
  for (int argument = 1; argument <= 2; ++argument) {
    // Reading a record from a table compares no field with another, so a script may pass an NBasis
    // that its matrices do not match. The conditional yields a reference, as the record cannot be
    // copied.
    const std::string fault = OrcaRecordSizeFault(argument == 1 ? molecule : atom);
    if (!fault.empty())
      throw ScriptError(Format("Error in CorthogonalShells: the %s OrcaOutput (argument %d) does not fit: %s",
                               argument == 1 ? "molecular" : "atomic", argument, fault.c_str()));
  }
  if (atom.NBasis > molecule.NBasis)
    throw ScriptError(Format("Error in CorthogonalShells: the atomic OrcaOutput (argument 2) has %u basis functions, "
                             "more than the %u of the molecular OrcaOutput (argument 1).",
                             atom.NBasis, molecule.NBasis));
  CompactMatrixType T;
  // T is filled by the call and becomes the second return value, after H.
  CompactMatrixType H = CorthogonalShells(molecule, atom, Emin, Emax, indices, T);
  lua_push(L, H);
  LuaPushMatrixValue(L, std::move(T));
  return 2;
}

}  // namespace

KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaFileReadOrca>("FileReadOrca"),
                               korvan::Entry<LuaCorthogonalShells>("CorthogonalShells")});
