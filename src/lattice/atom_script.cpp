// Reading and pushing script atoms.
#include "lattice/atom_script.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "atomic/orbitals/atoms_from_names.h"
#include "atomic/orbitals/orbital_names.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "lattice/tight_binding.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Converts atoms between Lua tables and AtomType records, in both directions. Reading goes through
// LuaReadAtom: it checks the table's outer form, takes name and position, then the shells, and
// only then builds the record, so the caller's atom is assigned after every check has passed.
// LuaReadAtomWithDefault shares the name and position step but can borrow the shells from a
// crystal's atom. Pushing builds the same three-element table again, and AtomScriptForm writes it
// as text for messages. The lua_check and lua_push overloads pass single atoms on to these
// functions and loop over lists.
constexpr const char* kAtomFormMessage = "Error ReadAtom expects a list of the form {Name, Position, {Shell1, Shell2, ...}}\n";

// The text of a name element (a string or a number) on top of the stack; names fill 256-byte
// fields, so 256 characters or more are refused.
std::string AtomReaderName(lua_State* L, const char* what) {
  // Lua numbers pass as well, so an orbital may be written as 1 instead of "1".
  if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
    throw ScriptError(Format("Error ReadAtom %s should be a string\n", what));
  // lua_tolstring turns a number into a string in its own stack slot, so it works on a copy and
  // the caller's value keeps its type.
  lua_pushvalue(L, -1);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied with its length before the pop, because Lua may collect the string once it is off the
  // stack.
  std::string name(text, length);
  lua_pop(L, 1);
  // The field also needs its closing zero, so with 256 bytes a name of 255 characters still fits
  // and one of 256 does not.
  if (length >= static_cast<size_t>(kAtomNameLength))
    throw ScriptError(Format("Error ReadAtom %s has %d characters, names of atoms, shells and orbitals should have "
                             "less than %d\n",
                             what, static_cast<int>(length), kAtomNameLength));
  // The name is later written with "%s", which would end at a zero byte: "Ni\0x" would silently
  // become "Ni".
  if (std::memchr(name.data(), '\0', name.size()) != nullptr)
    throw ScriptError(Format("Error ReadAtom %s should not hold a zero byte\n", what));
  return name;
}

// Name and position of the atom table at the absolute index t.
void ReadAtomNameAndPosition(lua_State* L, int t, std::string& name, double position[3]) {
  // t has to be absolute, since each push here would shift the meaning of a relative index.
  lua_rawgeti(L, t, 1);
  name = AtomReaderName(L, "the name of an atom");
  lua_pop(L, 1);
  lua_rawgeti(L, t, 2);
  const bool ok = lua_istable(L, -1) && lua_rawlen(L, -1) == 3;
  if (ok) {
    for (int c = 0; c < 3; ++c) {
      lua_rawgeti(L, -1, c + 1);
      int isNumber = 0;
      // lua_tonumberx also converts numeric strings, so "0.5" is taken as a coordinate.
      position[c] = lua_tonumberx(L, -1, &isNumber);
      lua_pop(L, 1);
      // Leaves the loop with only the position table on the stack, the same state as when the form
      // was wrong, so the single pop below serves both failures.
      if (!isNumber) break;
      if (c == 2) {
        lua_pop(L, 1);
        return;
      }
    }
  }
  lua_pop(L, 1);
  throw ScriptError(Format("Error ReadAtom position of atom %s should be a list of 3 numbers\n", name.c_str()));
}

// The shells of the atom table at the absolute index t (element 3).
void ReadAtomShells(lua_State* L, int t, const std::string& atom, std::vector<std::string>& shells,
                    std::vector<std::vector<std::string>>& orbitals) {
  lua_rawgeti(L, t, 3);
  // The absolute index keeps the list reachable while shells, names and orbitals are pushed above
  // it.
  const int list = lua_gettop(L);
  if (!lua_istable(L, list))
    throw ScriptError(Format("Error ReadAtom shells of atom %s should be a list of the form {{Name, {Orbital1, "
                             "Orbital2, ...}}, ...}\n",
                             atom.c_str()));
  // An empty list is accepted and gives an atom without shells.
  const int n = static_cast<int>(lua_rawlen(L, list));
  for (int s = 1; s <= n; ++s) {
    lua_rawgeti(L, list, s);
    const int shell = lua_gettop(L);
    if (!lua_istable(L, shell) || lua_rawlen(L, shell) != 2)
      throw ScriptError(Format("Error ReadAtom shell %d of atom %s should be a list of the form {Name, {Orbital1, "
                               "Orbital2, ...}}\n",
                               s, atom.c_str()));
    lua_rawgeti(L, shell, 1);
    const std::string what = Format("the name of shell %d of atom %s", s, atom.c_str());
    shells.push_back(AtomReaderName(L, what.c_str()));
    lua_pop(L, 1);
    lua_rawgeti(L, shell, 2);
    if (!lua_istable(L, -1))
      throw ScriptError(Format("Error ReadAtom orbitals of shell %s of atom %s should be a list of names\n",
                               shells.back().c_str(), atom.c_str()));
    // Grows in step with shells, so orbitals[k] belongs to shells[k]: {{"3d", {"a", "b"}}} gives
    // shells {"3d"} and orbitals {{"a", "b"}}.
    orbitals.emplace_back();
    const int m = static_cast<int>(lua_rawlen(L, -1));
    for (int i = 1; i <= m; ++i) {
      lua_rawgeti(L, -1, i);
      const std::string orbital =
          Format("orbital %d of shell %s of atom %s", i, shells.back().c_str(), atom.c_str());
      orbitals.back().push_back(AtomReaderName(L, orbital.c_str()));
      lua_pop(L, 1);
    }
    // Removes the orbital list and the shell table, so that the next round starts with the shell
    // list on top again.
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
}

// Builds the atom in a local record and assigns it last, so an exception on the way leaves *atom
// as it was.
void FillAtom(AtomType* atom, const std::string& name, const double position[3],
              const std::vector<std::string>& shells, const std::vector<std::vector<std::string>>& orbitals) {
  AtomType record;
  std::snprintf(record.Name, kAtomNameLength, "%s", name.c_str());
  initAtom(record, shells, orbitals);
  for (int c = 0; c < 3; ++c) record.Position[c] = position[c];
  *atom = record;
}

}  // namespace

void LuaReadAtom(lua_State* L, int idx, AtomType* atom) {
  // Callers may pass -1, which would point elsewhere after the first push.
  const int t = lua_absindex(L, idx);
  if (!lua_istable(L, t) || lua_rawlen(L, t) != 3) throw ScriptError(kAtomFormMessage);
  std::string name;
  double position[3];
  ReadAtomNameAndPosition(L, t, name, position);
  std::vector<std::string> shells;
  std::vector<std::vector<std::string>> orbitals;
  ReadAtomShells(L, t, name, shells, orbitals);
  FillAtom(atom, name, position, shells, orbitals);
}

std::string AtomScriptForm(const AtomType& atom, bool withShells) {
  // strnlen stops at the field's length, so a name that fills its field without a closing zero is
  // not read past the end.
  const auto quoted = [](const char* text) {
    return "\"" + std::string(text, strnlen(text, kAtomNameLength)) + "\"";
  };
  // Fourteen significant digits keep rounding noise out of the message: 0.1 prints as 0.1.
  std::string text = "{" + quoted(atom.Name) +
                     Format(", {%.14g, %.14g, %.14g}", atom.Position[0], atom.Position[1], atom.Position[2]);
  if (withShells) {
    text += ", {";
    for (int s = 0; s < atom.NumberOfShells; ++s) {
      // Only the shells after the first get a comma, so two shells read {{"3d", {...}}, {"4s",
      // {...}}}.
      text += (s > 0 ? ", {" : "{") + quoted(atom.ShellNames[s]) + ", {";
      for (int m = 0; m < atom.ShellDegeneracy[s]; ++m)
        text += (m > 0 ? ", " : "") + quoted(atom.OrbitalNames[s][m]);
      text += "}}";
    }
    text += "}";
  }
  return text + "}";
}

std::string FirstAtomOfModelText(const CrystalStructureType& crystal, bool withShells) {
  if (crystal.Atom.empty()) return "the model has no atoms";
  return "the model's first atom is " + AtomScriptForm(crystal.Atom[0], withShells);
}

void LuaPushAtom(lua_State* L, const AtomType* atom) {
  lua_createtable(L, 3, 0);
  char name[kAtomNameLength];
  // Copies the whole field and forces a zero into its last byte, because lua_pushstring reads
  // until it meets one.
  std::memcpy(name, atom->Name, sizeof name);
  name[kAtomNameLength - 1] = '\0';
  lua_pushstring(L, name);
  lua_rawseti(L, -2, 1);
  lua_createtable(L, 3, 0);
  for (int c = 0; c < 3; ++c) {
    lua_pushnumber(L, atom->Position[c]);
    lua_rawseti(L, -2, c + 1);
  }
  lua_rawseti(L, -2, 2);
  // The size is only a hint for Lua, but it must not be negative.
  lua_createtable(L, atom->NumberOfShells > 0 ? atom->NumberOfShells : 0, 0);
  for (int s = 0; s < atom->NumberOfShells; ++s) {
    lua_createtable(L, 2, 0);
    // A missing name is pushed as an empty string: a nil would leave a hole and break the {name,
    // {orbitals}} form that the reader checks by length.
    lua_pushstring(L, atom->ShellNames != nullptr && atom->ShellNames[s] != nullptr ? atom->ShellNames[s] : "");
    lua_rawseti(L, -2, 1);
    const int d = atom->ShellDegeneracy != nullptr && atom->ShellDegeneracy[s] > 0 ? atom->ShellDegeneracy[s] : 0;
    lua_createtable(L, d, 0);
    for (int i = 0; i < d; ++i) {
      const char* orbital =
          atom->OrbitalNames != nullptr && atom->OrbitalNames[s] != nullptr ? atom->OrbitalNames[s][i] : nullptr;
      lua_pushstring(L, orbital != nullptr ? orbital : "");
      lua_rawseti(L, -2, i + 1);
    }
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, s + 1);
  }
  // Closes the outer table, which stays on the stack as the one value pushed.
  lua_rawseti(L, -2, 3);
}

// The number of elements decides: three are read in full and crystal is not touched, two start the
// search in crystal, which must then not be null. found may be null in both cases.
void LuaReadAtomWithDefault(lua_State* L, int idx, AtomType* atom, const CrystalStructureType* crystal, int* found) {
  const int t = lua_absindex(L, idx);
  if (lua_istable(L, t) && lua_rawlen(L, t) == 3) {
    LuaReadAtom(L, t, atom);
    if (found != nullptr) *found = -1;
    return;
  }
  if (!lua_istable(L, t) || lua_rawlen(L, t) != 2) throw ScriptError(kAtomFormMessage);
  std::string name;
  double position[3];
  ReadAtomNameAndPosition(L, t, name, position);
  for (int a = 0; a < crystal->NAtoms(); ++a) {
    const AtomType& known = crystal->Atom[a];
    // Names must match exactly, including case, and the first atom that fits in name and position
    // wins.
    if (name != known.Name || !SamePositionModuloCell(*crystal, position, known.Position)) continue;
    AtomType record;
    // The shells are copied into a record of their own, and a nonzero result is reported as lack
    // of memory.
    if (CopyAtomType(known, &record) != 0) throw ScriptError("Error ReadAtom out of memory while copying an atom\n");
    std::snprintf(record.Name, kAtomNameLength, "%s", name.c_str());
    record.Z = AtomicNumberOfSymbol(record.Name);
    // Keeps the position the script gave, not the crystal's: with a cell vector {1, 0, 0}, an atom
    // asked for at {1, 0, 0} may match the one at {0, 0, 0} but stays at {1, 0, 0}.
    for (int c = 0; c < 3; ++c) record.Position[c] = position[c];
    *atom = record;
    if (found != nullptr) *found = a;
    return;
  }
  throw ScriptError(Format("Error ReadAtom the atom %s at {%.8g, %.8g, %.8g} is given without shells and the "
                           "crystal structure holds no atom of that name at that position\n",
                           name.c_str(), position[0], position[1], position[2]));
}

void lua_check(lua_State* L, int idx, AtomType& out) { LuaReadAtom(L, idx, &out); }
// Writes through the pointer and allocates no record, so out must already point to one.
void lua_check(lua_State* L, int idx, AtomType*& out) { LuaReadAtom(L, idx, out); }
void lua_push(lua_State* L, const AtomType& atom) { LuaPushAtom(L, &atom); }
void lua_push(lua_State* L, const AtomType* atom) { LuaPushAtom(L, atom); }

void lua_check(lua_State* L, int idx, std::vector<AtomType>& out) {
  const int t = lua_absindex(L, idx);
  if (!lua_istable(L, t)) throw ScriptError(kAtomFormMessage);
  const int n = static_cast<int>(lua_rawlen(L, t));
  // Atoms gather in a local vector, so out keeps its old content when an element fails.
  std::vector<AtomType> atoms;
  try {
    // Reserving first means that push_back never has to grow the vector while an atom just read is
    // not yet in it.
    atoms.reserve(static_cast<size_t>(n));
    for (int k = 1; k <= n; ++k) {
      lua_rawgeti(L, t, k);
      AtomType atom;
      LuaReadAtom(L, -1, &atom);
      atoms.push_back(atom);
      lua_pop(L, 1);
    }
  } catch (...) {
    // Releases the atoms of the elements before the failing one; that one left nothing allocated
    // itself.
    for (AtomType& a : atoms) FreeAtomType(&a);
    throw;
  }
  out = std::move(atoms);
}

void lua_push(lua_State* L, const std::vector<AtomType>& atoms) {
  lua_createtable(L, static_cast<int>(atoms.size()), 0);
  for (size_t k = 0; k < atoms.size(); ++k) {
    LuaPushAtom(L, &atoms[k]);
    // Lua lists count from 1, so atoms[0] becomes element 1; an empty vector gives an empty table.
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}
