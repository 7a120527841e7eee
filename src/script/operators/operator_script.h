// The native functions of the Operator_Type metatable, shared between the file of its fields and
// methods and the file of its arithmetic (one registration keeps the metatable's order).
#pragma once

#include <lua.hpp>

int LuaOperatorAdd(lua_State* L);
int LuaOperatorSub(lua_State* L);
int LuaOperatorMul(lua_State* L);
int LuaOperatorDiv(lua_State* L);
int LuaOperatorUnm(lua_State* L);
int LuaOperatorEq(lua_State* L);
int LuaOperatorIndex(lua_State* L);
int LuaOperatorNewIndex(lua_State* L);
int LuaOperatorToString(lua_State* L);
int LuaOperatorDestroy(lua_State* L);
