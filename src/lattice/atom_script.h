// Atoms in scripts: the table {Name, {x, y, z}, {{shell name, {orbital names}}, ...}} read into an
// AtomType and pushed back, the short form {Name, {x, y, z}} that takes its shells from an atom of
// a crystal structure, and the converter forms of atoms and lists of atoms.
//
// The readers throw korvan::ScriptError (messages beginning with "Error ReadAtom"); an atom that
// fails to read leaves nothing allocated.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "atomic/orbitals/atom_type.h"

struct CrystalStructureType;

// Fills `atom` (whose previous storage is not released) from the atom table at idx: exactly three
// elements, a name (element number from its place in the periodic table, 0 if none), a position of
// three numbers and a list of shells, each {shell name, {orbital names}}. Names must be shorter
// than 256 characters.
void LuaReadAtom(lua_State* L, int idx, AtomType* atom);
// Pushes the atom table of the record.
void LuaPushAtom(lua_State* L, const AtomType* atom);
// As LuaReadAtom, but an atom of two elements {Name, Position} takes the shells of the crystal's
// atom of that name at that position (within 1e-4 in every coordinate, modulo the finite cell
// vectors), whose index (from 0) is stored in *found; an atom read with its shells gives -1.
void LuaReadAtomWithDefault(lua_State* L, int idx, AtomType* atom, const CrystalStructureType* crystal, int* found);

// The atom as a script writes it, {"Ni", {0, 0, 0}, {{"3d", {...}}}}, for messages that show the
// form by an atom the script has; without shells the short form {"Ni", {0, 0, 0}}.
std::string AtomScriptForm(const AtomType& atom, bool withShells);
// The form of the atom a model holds first, for the hints of the functions that take atoms of a
// model: "the model's first atom is {...}", or "the model has no atoms".
std::string FirstAtomOfModelText(const CrystalStructureType& crystal, bool withShells);

// Converter forms. A list of atoms must be a table; when an element fails, the atoms already read
// are released before the error passes on.
void lua_check(lua_State* L, int idx, AtomType& out);
void lua_check(lua_State* L, int idx, AtomType*& out);
void lua_push(lua_State* L, const AtomType& atom);
void lua_push(lua_State* L, const AtomType* atom);
void lua_check(lua_State* L, int idx, std::vector<AtomType>& out);
void lua_push(lua_State* L, const std::vector<AtomType>& atoms);
