// The program's luaL_tolstring: tables are shown with their contents. Defined here with the
// interpreter's own signature so that it takes the place of the shared library's function (the
// program is linked with -rdynamic); tostring, print and string.format("%s") all reach it.
//
// Pure C API code: the errors below longjmp, so no object with a destructor may live here.
#include <lua.hpp>

namespace {

// A table that contains itself has no finite text; stop well before the C stack is at risk.
constexpr int kMaxTableDepth = 100;

const char* ValueText(lua_State* L, int index, size_t* length, int depth);

// True when the key at `index` is a number with an integer value from 1 to n, i.e. a pair that
// the array part has already shown.
bool ShownByArrayPart(lua_State* L, int index, size_t n) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  lua_Number k = lua_tonumber(L, index);
  return k >= 1 && k <= static_cast<lua_Number>(n) && k == static_cast<lua_Number>(static_cast<size_t>(k));
}

// Appends the text of the value at `index` to the partial text just below the stack top.
void AppendValueText(lua_State* L, int index, int depth) {
  ValueText(L, index, nullptr, depth);
  lua_concat(L, 2);
}

void PushTableText(lua_State* L, int table, int depth) {
  if (depth >= kMaxTableDepth)
    luaL_error(L, "Error in tostring: tables nested deeper than %d levels (does a table contain "
                  "itself?)", kMaxTableDepth);
  // Per level: the partial text, a key, a value and the pieces being joined.
  luaL_checkstack(L, 8, "tables nested too deeply for tostring");
  size_t n = lua_rawlen(L, table);
  lua_pushliteral(L, "{ ");
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i));  // partial, element
    if (i > 1 && lua_type(L, -1) == LUA_TTABLE) {
      lua_pushvalue(L, -2);
      lua_pushliteral(L, "\n  ");
      lua_concat(L, 2);
      lua_replace(L, -3);
    }
    ValueText(L, lua_gettop(L), nullptr, depth + 1);  // partial, element, text
    lua_remove(L, -2);
    lua_concat(L, 2);
    if (i != n) {
      lua_pushliteral(L, " , ");
      lua_concat(L, 2);
    }
  }
  bool first = (n == 0);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    int key = lua_gettop(L) - 1;
    int value = key + 1;
    if (ShownByArrayPart(L, key, n)) {
      lua_pop(L, 1);
      continue;
    }
    // Partial text is at key - 1; move it to the top so pieces can be joined onto it.
    lua_pushvalue(L, key - 1);
    if (lua_type(L, key) == LUA_TSTRING && !lua_isnumber(L, key)) {
      if (!first) {
        lua_pushliteral(L, " ,\n  ");
        lua_concat(L, 2);
      }
      lua_pushvalue(L, key);
      lua_concat(L, 2);
    } else {
      lua_pushstring(L, first ? "[" : " ,\n  [");
      lua_concat(L, 2);
      AppendValueText(L, key, depth + 1);
      lua_pushliteral(L, "]");
      lua_concat(L, 2);
    }
    lua_pushliteral(L, " = ");
    lua_concat(L, 2);
    AppendValueText(L, value, depth + 1);
    first = false;
    // Stack: partial, key, value, new partial. Keep the key for lua_next.
    lua_replace(L, key - 1);
    lua_pop(L, 1);
  }
  lua_pushliteral(L, " }");
  lua_concat(L, 2);
}

const char* ValueText(lua_State* L, int index, size_t* length, int depth) {
  index = lua_absindex(L, index);
  luaL_checkstack(L, 4, "no room to convert a value to text");
  if (!luaL_callmeta(L, index, "__tostring")) {
    switch (lua_type(L, index)) {
      case LUA_TNUMBER:
      case LUA_TSTRING:
        lua_pushvalue(L, index);
        break;
      case LUA_TBOOLEAN:
        lua_pushstring(L, lua_toboolean(L, index) ? "true" : "false");
        break;
      case LUA_TNIL:
        lua_pushliteral(L, "nil");
        break;
      case LUA_TTABLE:
        PushTableText(L, index, depth);
        break;
      default:
        lua_pushfstring(L, "%s: %p", luaL_typename(L, index), lua_topointer(L, index));
        break;
    }
  }
  return lua_tolstring(L, -1, length);
}

}  // namespace

extern "C" const char* luaL_tolstring(lua_State* L, int index, size_t* length) {
  return ValueText(L, index, length, 0);
}
