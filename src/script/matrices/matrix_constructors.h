// The constructors of the Matrix library and its element-wise copies (transpose, conjugate
// transpose, conjugate), shared with the generic functions that dispatch on the type of a value.
#pragma once

#include <lua.hpp>

namespace korvan {

enum class MatrixCopyOperation { Transpose, ConjugateTranspose, Conjugate };

// Pushes a new matrix holding the operation applied to the matrix at idx, in the form of that
// value (userdata in, userdata out; table in, table out). The value at idx is never changed.
// Throws ScriptError for a value that is not a matrix.
void PushMatrixCopyOperation(lua_State* L, int idx, MatrixCopyOperation operation);

}  // namespace korvan
