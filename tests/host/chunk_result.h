// Runs a chunk in an interpreter of the tests and gives its first result as text.
#pragma once

#include <lua.hpp>

#include <string>

namespace korvan_test {

// The first result of `chunk` run in L as text ("(not a string)" where it is none), or "error: " and
// the message; the stack is left as it was. `name` names the chunk in messages (nullptr: the chunk's
// own text, as luaL_loadstring names it).
inline std::string ChunkResult(lua_State* L, const std::string& chunk, const char* name = nullptr) {
  const int top = lua_gettop(L);
  std::string result;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name != nullptr ? name : chunk.c_str()) != LUA_OK ||
      lua_pcall(L, 0, 1, 0) != LUA_OK)
    result = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
  else
    result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
  lua_settop(L, top);
  return result;
}

}  // namespace korvan_test
