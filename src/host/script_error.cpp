// Error texts shared by all native script functions.
#include "host/script_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvan {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// Mirrors luaL_argerror of the Lua 5.2 auxiliary library.
std::string ArgErrorText(lua_State* L, int arg, const std::string& extraMessage) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return Format("bad argument #%d (%s)", arg, extraMessage.c_str());
  lua_getinfo(L, "n", &ar);
  if (ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0) {
    arg--;
    if (arg == 0)
      return Format("calling '%s' on bad self (%s)", ar.name ? ar.name : "?", extraMessage.c_str());
  }
  const char* name = ar.name ? ar.name : "?";
  return Format("bad argument #%d to '%s' (%s)", arg, name, extraMessage.c_str());
}

void ThrowArgError(lua_State* L, int arg, const std::string& extraMessage) {
  throw ScriptError(ArgErrorText(L, arg, extraMessage));
}

}  // namespace korvan
