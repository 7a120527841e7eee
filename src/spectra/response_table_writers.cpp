// Table form of chains and pole lists for scripts.
#include "spectra/response_table_writers.h"

#include <algorithm>

namespace {

// Turns a tridiagonal chain or a pole list into a Lua table with two number lists at positions 1
// and 2 and the fields mu, type and name. PushList leaves one list on top of the stack for the
// caller's lua_rawseti to store and pop. FinishTable expects the outer table on top and leaves it
// there as the result. The const void* overloads cast and forward.
void PushList(lua_State* L, const double* values, size_t count, double first, bool withFirst) {
  lua_createtable(L, int(count + (withFirst ? 1 : 0)), 0);
  int k = 1;
  if (withFirst) {
    lua_pushnumber(L, first);
    lua_rawseti(L, -2, k++);
  }
  for (size_t i = 0; i < count; ++i) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, k++);
  }
}

void FinishTable(lua_State* L, double mu, const char* type, const char* name) {
  lua_pushnumber(L, mu);
  lua_setfield(L, -2, "mu");
  lua_pushstring(L, type);
  lua_setfield(L, -2, "type");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "name");
  // Both branches take the fetched global off the stack again, so the finished table ends on top
  // even when no such metatable is defined.
  lua_getglobal(L, "ResponseFunctionMeta");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

}  // namespace

void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const TriDiagonalMatrixType* M) {
  lua_createtable(L, 2, 3);
  // Never past the arrays, whatever N claims.
  const size_t na = std::min(size_t(M->N) + 1, M->a.size());
  // One entry fewer than the a list: N = 3 with full arrays gives four numbers from a and three
  // from b.
  const size_t nb = std::min(size_t(M->N), M->b.size());
  PushList(L, M->a.data(), na, 0.0, false);
  lua_rawseti(L, -2, 1);
  PushList(L, M->b.data(), nb, 0.0, false);
  lua_rawseti(L, -2, 2);
  FinishTable(L, M->mu, "Tri", M->name);
}

void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const void* M) {
  LuaPushTable_TriDiagonalMatrixType(L, static_cast<const TriDiagonalMatrixType*>(M));
}

void LuaPushTable_ListOfPoles(lua_State* L, const ListOfPoles* P) {
  lua_createtable(L, 2, 3);
  const size_t na = std::min(size_t(P->N), P->a.size());
  const size_t nb = std::min(size_t(P->N), P->b.size());
  // A0 goes in front: N = 2 gives {A0, a[0], a[1]} beside {b[0], b[1]}.
  PushList(L, P->a.data(), na, P->A0, true);
  lua_rawseti(L, -2, 1);
  PushList(L, P->b.data(), nb, 0.0, false);
  lua_rawseti(L, -2, 2);
  FinishTable(L, P->mu, "ListOfPoles", P->name);
}

void LuaPushTable_ListOfPoles(lua_State* L, const void* P) {
  LuaPushTable_ListOfPoles(L, static_cast<const ListOfPoles*>(P));
}
