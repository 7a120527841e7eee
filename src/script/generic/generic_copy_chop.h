// The generic functions Copy (also Clone) and Chop: a deep copy of any value of the program, and a
// copy with its numerically small parts removed. Both leave their argument unchanged and share no
// storage with it. The script types they serve are listed in one table in generic_copy_chop.cpp;
// a new type adds one entry there.
#pragma once

#include <lua.hpp>

// Copy(x), Clone(x): the copy of the last argument.
int Luacopy(lua_State* L);
// Chop(x [, t] [, options]).
int LuaChop(lua_State* L);
