// Storage of the registration tables filled by every layer at static initialisation.
#include "host/registration.h"

#include <map>
#include <string>

namespace korvan {
namespace {
// Function-local so that registrars of any translation unit find it constructed.
std::map<std::string, std::vector<LuaFunctionEntry>>& Tables() {
  static std::map<std::string, std::vector<LuaFunctionEntry>> tables;
  return tables;
}
}  // namespace

void AddRegistrationEntries(const char* table, std::initializer_list<LuaFunctionEntry> entries) {
  auto& list = Tables()[table];
  list.insert(list.end(), entries.begin(), entries.end());
}

const std::vector<LuaFunctionEntry>& RegistrationEntries(const std::string& table) {
  static const std::vector<LuaFunctionEntry> empty;
  auto it = Tables().find(table);
  return it == Tables().end() ? empty : it->second;
}

void SetRegistrationFields(lua_State* L, const std::string& table) {
  for (const LuaFunctionEntry& e : RegistrationEntries(table)) {
    lua_pushcfunction(L, e.function);
    lua_setfield(L, -2, e.name);
  }
}

namespace {
std::map<lua_CFunction, std::string>& FunctionNames() {
  static std::map<lua_CFunction, std::string> names;
  return names;
}

// The C functions among the fields of the table on top of the stack, under prefix + key.
void NameFunctionsOf(lua_State* L, const std::string& prefix, bool tables) {
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      const std::string key = prefix + lua_tostring(L, -2);
      if (!tables && lua_iscfunction(L, -1)) {
        if (lua_CFunction f = lua_tocfunction(L, -1)) FunctionNames().emplace(f, key);
      } else if (tables && lua_istable(L, -1) && key != "_G" && key != "package") {
        NameFunctionsOf(L, key + ".", false);
      }
    }
    lua_pop(L, 1);
  }
}
}  // namespace

void NameScriptFunctions(lua_State* L) {
  lua_pushglobaltable(L);
  NameFunctionsOf(L, "", false);
  NameFunctionsOf(L, "", true);
  lua_pop(L, 1);
  // The metamethods of the script types, under their metatable names.
  lua_pushvalue(L, LUA_REGISTRYINDEX);
  const int registry = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, registry) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
      const std::string key = lua_tostring(L, -2);
      if (key.size() > 5 && key.compare(key.size() - 5, 5, "_Type") == 0) NameFunctionsOf(L, key + ".", false);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void NameMethods(std::initializer_list<LuaFunctionEntry> methods) {
  for (const LuaFunctionEntry& m : methods)
    if (m.function != nullptr) FunctionNames().emplace(m.function, m.name);
}

const char* RegisteredFunctionName(lua_CFunction f) {
  if (f == nullptr) return nullptr;
  const auto it = FunctionNames().find(f);
  return it == FunctionNames().end() ? nullptr : it->second.c_str();
}

}  // namespace korvan
