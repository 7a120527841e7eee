// CSRMatrix_Type values: the userdata block holds one real CSR matrix, made by OperatorToCSRMatrix
// and ReadDataFromFile.
#pragma once

#include <lua.hpp>

#include "numeric/linalg.h"

namespace korvan {
// The matrix of the CSRMatrix_Type value at idx; any other value raises the argument error naming
// CSRMatrix_Type, a released value "Error: the CSR matrix has been released".
LinAlg::CSRMatrix<double>* CheckCSRMatrixValue(lua_State* L, int idx);
}  // namespace korvan
