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

// The pieces of a table's text are collected in a list and joined once at the end, so that a
// large table costs time in proportion to its text instead of one copy of the partial text per
// element.
struct Pieces {
  int list;  // stack index of the list of pieces
  int count;
};

// Moves the value on top of the stack into the list of pieces. A piece that is neither a string
// nor a number (a __tostring that returned something else) cannot be joined.
void AddPiece(lua_State* L, Pieces* pieces) {
  int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER)
    luaL_error(L, "attempt to concatenate a %s value", luaL_typename(L, -1));
  lua_rawseti(L, pieces->list, ++pieces->count);
}

void AddLiteral(lua_State* L, Pieces* pieces, const char* text) {
  lua_pushstring(L, text);
  AddPiece(L, pieces);
}

// Adds the text of the value at `index`.
void AddValueText(lua_State* L, Pieces* pieces, int index, int depth) {
  ValueText(L, index, nullptr, depth);
  AddPiece(L, pieces);
}

void PushTableText(lua_State* L, int table, int depth) {
  if (depth >= kMaxTableDepth)
    luaL_error(L, "Error in tostring: tables nested deeper than %d levels (does a table contain "
                  "itself?)", kMaxTableDepth);
  // Per level: the list of pieces, a key, a value and a piece.
  luaL_checkstack(L, 8, "tables nested too deeply for tostring");
  size_t n = lua_rawlen(L, table);
  lua_createtable(L, static_cast<int>(2 * n + 2), 0);
  Pieces pieces{lua_gettop(L), 0};
  AddLiteral(L, &pieces, "{ ");
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i));
    int element = lua_gettop(L);
    if (i > 1 && lua_type(L, element) == LUA_TTABLE) AddLiteral(L, &pieces, "\n  ");
    AddValueText(L, &pieces, element, depth + 1);
    lua_pop(L, 1);
    if (i != n) AddLiteral(L, &pieces, " , ");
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
    if (lua_type(L, key) == LUA_TSTRING && !lua_isnumber(L, key)) {
      if (!first) AddLiteral(L, &pieces, " ,\n  ");
      lua_pushvalue(L, key);
      AddPiece(L, &pieces);
    } else {
      AddLiteral(L, &pieces, first ? "[" : " ,\n  [");
      AddValueText(L, &pieces, key, depth + 1);
      AddLiteral(L, &pieces, "]");
    }
    AddLiteral(L, &pieces, " = ");
    AddValueText(L, &pieces, value, depth + 1);
    first = false;
    lua_pop(L, 1);  // the value; the key stays for lua_next
  }
  AddLiteral(L, &pieces, " }");
  // Nothing else touches the stack while the buffer is in use.
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= pieces.count; ++i) {
    lua_rawgeti(L, pieces.list, i);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  lua_remove(L, pieces.list);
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
