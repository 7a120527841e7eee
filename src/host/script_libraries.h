// Installation of the program's script interface at start-up (metatables, library tables,
// globals), the non-fatal notices luaL_warning and luaL_warningerr and a full count of a table's pairs.
#pragma once

#include <lua.hpp>

// Creates every metatable and global library table of the program from the registration tables,
// then sets each entry of "global_functions" and "mathlib" as a global. Returns 0.
int luaopen_ssp(lua_State* L);

// Sets the globals I, Pi, pi, E, e and inf (in that order).
void luaconstants(lua_State* L);

// Prints "warning: " with the position of the calling script line and the formatted message
// (the directives of lua_pushfstring) to standard output. Raises no error; returns 0.
int luaL_warning(lua_State* L, const char* format, ...);
// The same notice on standard error (standard output flushed first, so that a terminal shows both
// in order): for warnings about results, where standard output carries only the results.
int luaL_warningerr(lua_State* L, const char* format, ...);

// Script function warning(text): the base library's addition.
int luaB_warning(lua_State* L);

// The number of key-value pairs of the table at the absolute stack index `index` (all keys).
int luaJxw_fulltablelen(lua_State* L, int index);
