// Saved script variables: io.put writes one global as script source to a file of its own, io.get
// runs that file again, which assigns the global anew.
#pragma once

#include <lua.hpp>

#include <string>

// The file stem of a variable name: every capital letter becomes "^" and its lower-case letter.
// Empty when the stem would be longer than 200 characters (such names are refused).
std::string KorvanVariableToValidFilename(const char* name);
// 0 for a valid variable name (letters, digits and "_", not starting with a digit), else 1.
int QStringIsValidLuaVariableName(const char* name);

// 0 saved or nothing to save, 1 the file could not be written. Raises ScriptError for refusals.
int LuaPut(lua_State* L, const char* directory, const char* name, const char* type);
// Writes the value at stack index 3; 0 on success, 1 when the file cannot be written.
int LuaPutASCII(lua_State* L, const char* directory, const char* name);
int LuaGet(lua_State* L, const char* directory, const char* name);
// Runs the saved file; the number of values its chunk returned.
int LuaGetASCII(lua_State* L, const char* directory, const char* name);
