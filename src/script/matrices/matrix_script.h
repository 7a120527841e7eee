// Matrix values in scripts and their converters. A matrix is either a Matrix_Type userdata whose
// block is one CompactMatrixType (script-ownership flag QUserdata set), or a plain table of row
// tables carrying the metatable held in the global MatrixMeta.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

inline constexpr const char* kMatrixTypeName = "Matrix_Type";

// The matrix at i: for a userdata the record inside it (flag set, nothing allocated); for a table a
// new heap record (flag clear) that the caller releases with FreeCompactMatrixIncludingPointer.
// Any other value raises the argument error for a table; rows of unequal length raise
// "Error while reading matrix. Dimensions of rows not constant. ...".
CompactMatrixType* luaL_checkCompactMatrix(lua_State* L, int i);
// A table only, as a new heap MatrixType the caller deletes.
MatrixType* luaL_checkMatrix(lua_State* L, int i);
// True, never raising, when the value at i reads as a matrix (userdata, or non-empty table of
// equal-length rows of numbers and complex values).
bool luaL_isType(lua_State* L, int i, const CompactMatrixType&);
// The record pointer of luaL_checkCompactMatrix, for the list readers.
void lua_check(lua_State* L, int i, CompactMatrixType*& out);

// With the flag set a new Matrix_Type value holding a copy of M; otherwise the table form of M.
void lua_push(lua_State* L, const CompactMatrixType* M);
void lua_push(lua_State* L, const CompactMatrixType& M);
// A new Matrix_Type value taking over M's storage (M is left empty).
void LuaPushMatrixValue(lua_State* L, CompactMatrixType&& M);
// Table forms (metatable: the current global MatrixMeta; the identity has none).
void LuaPushTable_CompactMatrixType(lua_State* L, const CompactMatrixType* M);
void LuaPushTable_MatrixType(lua_State* L, const MatrixType* M);
void LuaPushTable_IdentityMatrix(lua_State* L, unsigned n);
// Replaces the table at absolute index i by the table form of M; the stack top stays.
void LuaInsertTable_CompactMatrixType(lua_State* L, int i, const CompactMatrixType* M);

namespace korvan {
// The record of a Matrix_Type value at i, or null for any other value (a released value raises).
CompactMatrixType* TestMatrixValue(lua_State* L, int i);
// A matrix argument with its ownership: the userdata's own record, or a record read from a table
// and released with this object.
struct MatrixArgument {
  CompactMatrixType* record = nullptr;
  std::unique_ptr<CompactMatrixType> owned;
  bool userdata = false;
};
MatrixArgument CheckMatrixArgument(lua_State* L, int i);
// LAPACK's eigen-solvers and factorisations are undefined for NaN and infinite elements (the
// Hermitian solver returns finite eigenvalues beside NaN vectors): such a matrix raises "Error in
// <function>: element (i, j) of <which> is not a finite number" for the first one (from 1).
void CheckFiniteMatrix(const CompactMatrixType& M, const char* function, const char* which = "the matrix");
// One matrix (a Matrix_Type value, or a table that is not a list of them), or a list of matrices.
std::vector<MatrixArgument> CheckMatrixArgumentList(lua_State* L, int i);

// A finished result in the form chosen by `userdata`: a new Matrix_Type value taking over R's
// storage, or the table form of R.
void PushMatrixResult(lua_State* L, CompactMatrixType&& R, bool userdata);
// A zeroed rows x cols record named "Matrix"; a size beyond the 32-bit signed range or exhausted
// memory raises "Error in <function>: ...".
CompactMatrixType NewResultMatrix(const char* function, long long rows, long long cols, bool complex);
// Element (i, j), counted from 0: a number for a real matrix; for a complex one a complex value,
// or a plain number when the imaginary part is exactly 0 and `alwaysComplex` is false.
void PushMatrixElement(lua_State* L, const CompactMatrixType& M, size_t i, size_t j, bool alwaysComplex);
// A script number as a row or column index; integers beyond the int range saturate (so that they
// fail every range check). NaN, infinities and fractions raise "Error: Matrix indexed with <x>,
// indices must be integers" (a fraction would otherwise read the row it truncates to).
int IntegerIndex(double x);
// A size or factor argument: an integral number or numeric string (standard "number expected" error
// otherwise, the integer error for NaN, infinities and fractions), saturated at +-2^53.
long long CheckTruncatedNumber(lua_State* L, int idx);
// A row index of a row proxy (a number, or an entry of a row list) resolved against M's rows,
// counted from 0; 0 and |k| > rows raise the proxy's row messages.
uint32_t ResolveProxyRow(int k, const CompactMatrixType& M);
}  // namespace korvan

int LuaMatrixDestroy(lua_State* L);
// Matrix.Rotate(M, U): U* M U^T, in the form of the arguments.
int LuaMatrixRotate(lua_State* L);
