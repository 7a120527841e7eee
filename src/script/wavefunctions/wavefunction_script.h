// The native functions of the Wavefunction_Type metatable, shared between the file of its fields
// and methods and the file of its arithmetic (one registration keeps the metatable's order).
#pragma once

#include <lua.hpp>

int LuaWavefunctionAdd(lua_State* L);
int LuaWavefunctionSub(lua_State* L);
int LuaWavefunctionMul(lua_State* L);
int LuaWavefunctionDiv(lua_State* L);
int LuaWavefunctionUnm(lua_State* L);
int LuaWavefunctionEq(lua_State* L);
int LuaWavefunctionIndex(lua_State* L);
int LuaWavefunctionNewIndex(lua_State* L);
int LuaWavefunctionToString(lua_State* L);
int LuaWavefunctionDestroy(lua_State* L);
