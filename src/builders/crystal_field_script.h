// The script list form of harmonic expansions, {{k, q, A}, ...} with A a number or a Complex_Type
// value, which the crystal-field forms and the point-group potentials read and write.
#pragma once

#include <lua.hpp>

#include <memory>

#include "builders/crystal_field.h"

// Reads the list at idx into a new expansion. Script errors: a non-table or an entry that is not a
// table (type errors), an entry of another length, a non-number k or q, |q| > k, a value that is
// neither a number nor a Complex_Type. A complex value whose imaginary part is negligible against
// its real part leaves the expansion real.
std::unique_ptr<HarmonicsExpansion> luaL_checkarray_HarmonicsExpansion(lua_State* L, int idx);
// Pushes the list form of e (a number per term when e is real, a Complex_Type value per term when
// it is complex).
void LuaPushTable_HarmonicsExpansion(lua_State* L, const HarmonicsExpansion& e);
