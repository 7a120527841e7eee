// The script value Complex_Type (a 16-byte userdata holding one Complex16) and the converters
// through which native functions read, test and return single complex numbers.
#pragma once

#include <lua.hpp>

#include "host/complex16.h"

// Name of the metatable of complex script values in the registry.
inline constexpr const char* kComplexTypeName = "Complex_Type";

// Pushes a new Complex_Type value holding z, whatever its imaginary part.
void LuaPushComplexType(lua_State* L, Complex16 z);

// The Complex16 inside a Complex_Type value at idx, or null for any other value. Never raises.
Complex16* LuaTestComplexType(lua_State* L, int idx);

// A number (or numeric string) x as (x, 0), or the parts of a Complex_Type value; otherwise the
// interpreter's type error for argument idx naming "Complex_Type".
void lua_check(lua_State* L, int idx, Complex16& out);

// A plain number when the imaginary part equals 0 (either sign), else a new Complex_Type value.
void lua_push(lua_State* L, const Complex16& z);

// True for a Complex_Type value, a number or a numeric string; the third argument only selects
// the overload.
bool luaL_isType(lua_State* L, int idx, const Complex16&);

namespace korvan {

// The five arithmetic operations of the complex metamethods.
enum class ComplexOperation { Add, Sub, Mul, Div, Pow };

// Arithmetic of a complex number (left, at absolute stack index `left`) with a value of another
// script type (right, at absolute index `right`), supplied by the layer that owns that type. The
// handler pushes exactly one result; it may throw ScriptError.
using ComplexRightOperandHandler = void (*)(lua_State* L, ComplexOperation op, int left, int right);

// Installs the handler used when the right operand of a complex operation is a userdata with the
// metatable `typeName` ("Operator_Type", "Wavefunction_Type", "Spectra_Type", "Matrix_Type",
// "SparseMatrix_Type"), or, with typeName "MatrixMeta", a table carrying the metatable held in the
// global MatrixMeta (only consulted for division). Called once by the owning layer at static initialisation.
void SetComplexRightOperandHandler(const char* typeName, ComplexOperation op,
                                   ComplexRightOperandHandler handler);

}  // namespace korvan
