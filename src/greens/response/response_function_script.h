// The script type ResponseFunction_Type and the metamethods of both script forms of response
// functions (the userdata and the table carrying ResponseFunctionMeta).
#pragma once

#include <lua.hpp>

#include "greens/response/response_function.h"

// The name field and the chemical potential of G's record (null without a record).
char* ResponseFunctionName(const ResponsefunctionType* G);
double* ResponseFunctionMu(ResponsefunctionType* G);

int LuaResponseFunctionUnm(lua_State* L);
int LuaResponseFunctionAdd(lua_State* L);
int LuaResponseFunctionSub(lua_State* L);
int LuaResponseFunctionMul(lua_State* L);
int LuaResponseFunctionDiv(lua_State* L);
int LuaResponseFunctionCall(lua_State* L);
int LuaResponseFunctionEq(lua_State* L);
int LuaResponseFunctionToString(lua_State* L);
int LuaResponseFunctionDestroy(lua_State* L);
int LuaResponseFunctionIndex(lua_State* L);
int LuaResponseFunctionNewIndex(lua_State* L);
int LuaResponseFunctionLen(lua_State* L);
int LuaResponseFunctionTableIndex(lua_State* L);
int LuaResponseFunctionIndexMu(lua_State* L);
int LuaResponseFunctionIndexType(lua_State* L);
int LuaResponseFunctionIndexName(lua_State* L);
int LuaResponseFunctionNewIndexMu(lua_State* L);
int LuaResponseFunctionNewIndexName(lua_State* L);
// The closures behind G.Chop (upvalue: the userdata, respectively the table).
int LuaResponseFunctionIndexChop(lua_State* L);
int LuaResponseFunctionTableIndexChop(lua_State* L);
