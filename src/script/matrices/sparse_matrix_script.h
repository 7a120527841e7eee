// Sparse matrices in scripts: a SparseMatrix_Type userdata whose block is one SparseMatrixType
// record held by value. There is no table form; Dovan.MatrixToSparseMatrix and
// Dovan.SparseMatrixToMatrix convert from and to dense matrices.
#pragma once

#include <lua.hpp>

#include "numeric/sparse_matrix.h"

inline constexpr const char* kSparseMatrixTypeName = "SparseMatrix_Type";

namespace korvan {
// The record of a SparseMatrix_Type value at i, or null for any other value. A value whose storage
// __gc has released raises.
SparseMatrixType* TestSparseMatrixValue(lua_State* L, int i);
// The same, raising the interpreter's type error naming SparseMatrix_Type for any other value.
SparseMatrixType* CheckSparseMatrixValue(lua_State* L, int i);
// Pushes a new SparseMatrix_Type value taking over S's storage.
void PushSparseMatrixValue(lua_State* L, SparseMatrixType&& S);
}  // namespace korvan
