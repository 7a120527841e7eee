// The CSRMatrix_Type script value: a userdata whose block is one LinAlg::CSRMatrix<double>
// constructed in place (made by OperatorToCSRMatrix, SparseOperator and ReadDataFromFile),
// released by the metatable's __gc.
#pragma once

#include <lua.hpp>

#include <new>

#include "numeric/linalg.h"

inline constexpr const char* kCSRMatrixTypeName = "CSRMatrix_Type";

namespace korvan {
// A new CSRMatrix_Type value on the stack holding an empty matrix.
inline LinAlg::CSRMatrix<double>* NewCSRMatrixValue(lua_State* L) {
  void* block = lua_newuserdata(L, sizeof(LinAlg::CSRMatrix<double>));
  auto* A = new (block) LinAlg::CSRMatrix<double>();
  luaL_setmetatable(L, kCSRMatrixTypeName);
  return A;
}

// The matrix of the CSRMatrix_Type value at idx; any other value raises the argument error naming
// CSRMatrix_Type, a released value "Error: the CSR matrix has been released".
LinAlg::CSRMatrix<double>* CheckCSRMatrixValue(lua_State* L, int idx);
}  // namespace korvan
