// Slater-integral records as script tables.
#pragma once

#include <lua.hpp>

#include <string>

// Adds one entry to the table on top of the stack: under the key "a b c d" (the four names joined
// by single blanks) a new table mapping orders[m] to values[m]. The stack is as before.
void Lua_Push_SlaterIntegral(lua_State* L, double* values, unsigned* orders, unsigned count, std::string a,
                             std::string b, std::string c, std::string d);
// Pushes a new table holding values[0 .. count-1] under the keys 1 .. count.
void Lua_Push_SlaterIntegral(lua_State* L, double* values, unsigned count);
