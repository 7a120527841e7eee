// Storage of the registration tables filled by every layer at static initialisation.
#include "host/registration.h"

#include <map>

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

}  // namespace korvan
