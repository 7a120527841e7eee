// Table form of chains and pole lists for scripts.
#include "spectra/create/response_table_writers.h"

#include <algorithm>

#include "spectra/create/response_table_pushers.h"

namespace {

// Both writers keep the outer table on top of the stack, store two number lists in slots 1 and 2,
// then finish here, leaving just that table for the caller.
void FinishTable(lua_State* L, double mu, const char* type, const char* name) {
  korvan::rtw::SetResponseFields(L, mu, type, name);
  // Set last, so that a __newindex in the metatable cannot intercept the field writes above.
  korvan::rtw::SetResponseMeta(L);
}

}  // namespace

void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const TriDiagonalMatrixType* M) {
  lua_createtable(L, 2, 3);
  // Never past the arrays, whatever N claims.
  const size_t na = std::min(size_t(M->N) + 1, M->a.size());
  // With N = 3, a gives up to four numbers and b up to three.
  const size_t nb = std::min(size_t(M->N), M->b.size());
  korvan::rtw::PushNumberList(L, M->a.data(), na, false, 0.0);
  lua_rawseti(L, -2, 1);
  korvan::rtw::PushNumberList(L, M->b.data(), nb, false, 0.0);
  lua_rawseti(L, -2, 2);
  FinishTable(L, M->mu, "Tri", M->name);
}

// The cast is unchecked: M must point to a TriDiagonalMatrixType.
void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const void* M) {
  LuaPushTable_TriDiagonalMatrixType(L, static_cast<const TriDiagonalMatrixType*>(M));
}

void LuaPushTable_ListOfPoles(lua_State* L, const ListOfPoles* P) {
  lua_createtable(L, 2, 3);
  const size_t na = std::min(size_t(P->N), P->a.size());
  const size_t nb = std::min(size_t(P->N), P->b.size());
  // A0 takes index 1, so a[i] lands at i + 2 while its partner b[i] lands at i + 1.
  korvan::rtw::PushNumberList(L, P->a.data(), na, true, P->A0);
  lua_rawseti(L, -2, 1);
  korvan::rtw::PushNumberList(L, P->b.data(), nb, false, 0.0);
  lua_rawseti(L, -2, 2);
  FinishTable(L, P->mu, "ListOfPoles", P->name);
}

void LuaPushTable_ListOfPoles(lua_State* L, const void* P) {
  LuaPushTable_ListOfPoles(L, static_cast<const ListOfPoles*>(P));
}
