// Pieces shared by the writers of the script-table forms of response functions (chains, stars,
// pole lists, natural impurity orbitals; scalar and block).
#pragma once

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/converters.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"

namespace korvan::rtw {

// A list of count numbers, after first when withFirst.
inline void PushNumberList(lua_State* L, const double* values, size_t count, bool withFirst, double first) {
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

// mu, type and name of the table on top.
inline void SetResponseFields(lua_State* L, double mu, const char* type, const char* name) {
  lua_pushnumber(L, mu);
  lua_setfield(L, -2, "mu");
  lua_pushstring(L, type);
  lua_setfield(L, -2, "type");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "name");
}

// ResponseFunctionMeta, when the script has one, as the metatable of the table on top.
inline void SetResponseMeta(lua_State* L) {
  korvan::RawGlobal(L, "ResponseFunctionMeta");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

// Block k of B x B elements (one double, or two for a complex record) as a matrix table; blocks
// past the end of the storage are pushed as zero.
inline void PushBlockMatrix(lua_State* L, const double* elements, size_t available, size_t k, uint32_t B,
                            bool complex) {
  CompactMatrixType M;
  M.Ni = B;
  M.Nj = B;
  M.QComplex = complex ? 1 : 0;
  const size_t count = size_t(B) * B * (complex ? 2 : 1);
  M.data.assign(count, 0.0);
  if ((k + 1) * count <= available) std::copy(elements + k * count, elements + (k + 1) * count, M.data.begin());
  LuaPushTable_CompactMatrixType(L, &M);
}

}  // namespace korvan::rtw
