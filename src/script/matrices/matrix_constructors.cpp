// The ways a script makes a matrix (Matrix.New / NewMatrix, Identity, Zero, Diagonal, Random), moves
// it between its two script forms (ToTable, ToUserdata) and takes element-wise copies of it
// (Transpose, ConjugateTranspose, Conjugate).
#include "script/matrices/matrix_constructors.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"

using korvan::ScriptError;

namespace korvan {

namespace {

void ApplyOperation(CompactMatrixType* M, MatrixCopyOperation operation) {
  int status = 0;
  switch (operation) {
    case MatrixCopyOperation::Transpose:
      status = CompactMatrixTranspose(M);
      break;
    case MatrixCopyOperation::ConjugateTranspose:
      status = CompactMatrixConjugateTranspose(M);
      break;
    case MatrixCopyOperation::Conjugate:
      status = CompactMatrixConjugate(M);
      break;
  }
  if (status != 0) throw ScriptError("Error: out of memory while transposing a matrix\n");
}

}  // namespace

void PushMatrixCopyOperation(lua_State* L, int idx, MatrixCopyOperation operation) {
  MatrixArgument A = CheckMatrixArgument(L, idx);
  if (A.userdata) {
    // The argument's own record is left alone: the operation works on a copy.
    CompactMatrixType copy;
    if (CompactMatrixCopy(*A.record, &copy) != 0) throw ScriptError("Error: out of memory while copying a matrix\n");
    ApplyOperation(&copy, operation);
    LuaPushMatrixValue(L, std::move(copy));
    return;
  }
  ApplyOperation(A.record, operation);
  A.record->QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, A.record);
}

}  // namespace korvan

namespace {

using korvan::Format;

// An imaginary part, a NaN included, counts unless it is exactly zero.
bool NonZero(double x) { return !(x == 0.0); }

// Reads the options table of a constructor (only Userdata) when the call has the larger of its
// two argument counts; returns the chosen form.
bool ReadUserdataOption(lua_State* L, int count, int withOptions) {
  bool userdata = true;
  if (count == withOptions) {
    LuaOptionsType options[] = {{"Userdata", "bool", &userdata}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, withOptions, options);
  }
  return userdata;
}

// Hands a finished record to the script in the chosen form.
void PushResult(lua_State* L, CompactMatrixType&& M, bool userdata) {
  if (userdata) {
    LuaPushMatrixValue(L, std::move(M));
    return;
  }
  M.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &M);
}

// A matrix size at argument `arg` (stack index `idx`): a whole number from 0 to 2^32 - 1. A fraction
// is no size (Zero(2.5) used to give 2 rows) and raises the integer error.
uint32_t CheckSize(lua_State* L, int idx, int arg) {
  if (!lua_isnumber(L, idx)) korvan::ThrowTypeError(L, idx, "number", arg);
  const double x = lua_tonumber(L, idx);
  if (!(x >= 0.0)) korvan::ThrowArgError(L, arg, "a matrix size must not be negative");
  if (!(x < 4294967295.0)) korvan::ThrowArgError(L, arg, "matrix size too large");
  return static_cast<uint32_t>(korvan::CheckUnsigned(L, idx));
}

// Refuses a rows x columns matrix that cannot fit in memory, before any of it is allocated.
void RequireMatrixMemory(const char* function, uint64_t rows, uint64_t columns, bool complex) {
  korvan::RequireMemory(function, Format("a %llu x %llu %s matrix", (unsigned long long)rows,
                                         (unsigned long long)columns, complex ? "complex" : "real"),
                        korvan::RequestBytes{rows, columns, complex ? 16u : 8u});
}

void InitOrFail(int status, const char* function) {
  if (status != 0) throw ScriptError(Format("Error: out of memory in %s\n", function));
}

int LauMatrixNew(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1 && n != 2) throw ScriptError("Error NewMatrix expect as input a table and or a possible set of options.");
  const bool userdata = ReadUserdataOption(L, n, 2);
  if (lua_type(L, 1) != LUA_TTABLE) throw ScriptError("Error NewMatrix expect as input a table");
  korvan::MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  PushResult(L, std::move(*A.record), userdata);
  return 1;
}

// Identity and Zero: n x n real matrices.
int SquareConstructor(lua_State* L, const char* name, bool identity) {
  const int n = lua_gettop(L);
  if (n != 1 && n != 2)
    throw ScriptError(Format("Matrix %s called with %d arguments, 1 or 2 arguments expected\n", name, n));
  const bool userdata = ReadUserdataOption(L, n, 2);
  const uint32_t size = CheckSize(L, 1, 1);
  RequireMatrixMemory(identity ? "Matrix.Identity" : "Matrix.Zero", size, size, false);
  CompactMatrixType M;
  M.Ni = size;
  M.Nj = size;
  M.QComplex = 0;
  InitOrFail(identity && size != 0 ? InitCompactIdentityMatrix(&M) : InitCompactMatrix(&M),
             identity ? "Matrix.Identity" : "Matrix.Zero");
  PushResult(L, std::move(M), userdata);
  return 1;
}

int LuaMatrixIdentity(lua_State* L) { return SquareConstructor(L, "Identity", true); }
int LuaMatrixZero(lua_State* L) { return SquareConstructor(L, "Zero", false); }

int LuaMatrixDiagonal(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1 && n != 2)
    throw ScriptError(Format("Matrix Diagonal called with %d arguments, 1 or 2 arguments expected\n", n));
  const bool userdata = ReadUserdataOption(L, n, 2);
  unsigned length = 0;
  const std::vector<Complex16> d = luaL_checkarray_complex16(L, 1, &length);
  bool complex = false;
  for (const Complex16& z : d) complex = complex || NonZero(z.im);
  RequireMatrixMemory("Matrix.Diagonal", length, length, complex);
  CompactMatrixType M;
  M.Ni = length;
  M.Nj = length;
  M.QComplex = complex ? 1 : 0;
  InitOrFail(InitCompactIdentityMatrix(&M), "Matrix.Diagonal");
  for (unsigned k = 0; k < length; ++k) {
    if (complex)
      M.C(k, k) = d[k];
    else
      M.Re(k, k) = d[k].re;
  }
  PushResult(L, std::move(M), userdata);
  return 1;
}

int LuaMatrixRandom(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3)
    throw ScriptError(Format("Matrix Random called with %d arguments, 2 or 3 arguments expected\n", n));
  const bool userdata = ReadUserdataOption(L, n, 3);
  korvan::CheckTable(L, 1);
  const size_t rangeLength = lua_rawlen(L, 1);
  if (rangeLength != 2)
    throw ScriptError(Format("Matrix Random called with table of length %d at posittion 1, expected {min,max}\n",
                             int(rangeLength)));
  korvan::CheckTable(L, 2);
  const size_t sizeLength = lua_rawlen(L, 2);
  if (sizeLength != 2)
    throw ScriptError(Format("Matrix Random called with table of length %d at posittion 2, expected {Ni,Nj}\n",
                             int(sizeLength)));
  const std::vector<Complex16> range = luaL_checkarray_complex16(L, 1, nullptr);
  const Complex16 lo = range[0], hi = range[1];
  // A NaN or infinite bound would give a matrix of NaN or infinite "random" entries.
  for (const Complex16& bound : range)
    if (!std::isfinite(bound.re) || !std::isfinite(bound.im))
      throw ScriptError("Error in Matrix.Random: the bounds {min, max} should be finite numbers\n");
  const bool complex = NonZero(lo.im) || NonZero(hi.im);
  uint32_t size[2];
  for (int k = 0; k < 2; ++k) {
    lua_rawgeti(L, 2, k + 1);
    size[k] = CheckSize(L, -1, 2);
    lua_pop(L, 1);
  }
  RequireMatrixMemory("Matrix.Random", size[0], size[1], complex);
  CompactMatrixType M;
  M.Ni = size[0];
  M.Nj = size[1];
  M.QComplex = complex ? 1 : 0;
  InitOrFail(InitCompactMatrix(&M), "Matrix.Random");
  // The platform generator, as documented for scripts that seed it: one draw per real element, two
  // (real part first) per complex element, in row-major order.
  const double top = 2147483647.0;
  const size_t count = M.ElementCount();
  if (complex) {
    Complex16* z = M.ComplexData();
    for (size_t k = 0; k < count; ++k) {
      const double r1 = std::rand();
      const double r2 = std::rand();
      z[k].re = lo.re + (hi.re - lo.re) * r1 / top;
      z[k].im = lo.im + (hi.im - lo.im) * r2 / top;
    }
  } else {
    double* x = M.RealData();
    for (size_t k = 0; k < count; ++k) x[k] = lo.re + (hi.re - lo.re) * double(std::rand()) / top;
  }
  PushResult(L, std::move(M), userdata);
  return 1;
}

int LuaMatrixToTable(lua_State* L) {
  korvan::MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  LuaPushTable_CompactMatrixType(L, A.record);
  return 1;
}

int LuaMatrixToUserdata(lua_State* L) {
  korvan::MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  if (A.userdata) {
    CompactMatrixType copy;
    if (CompactMatrixCopy(*A.record, &copy) != 0) throw ScriptError("Error: out of memory in Matrix.ToUserdata\n");
    LuaPushMatrixValue(L, std::move(copy));
  } else {
    LuaPushMatrixValue(L, std::move(*A.record));
  }
  return 1;
}

int CopyOperation(lua_State* L, const char* name, korvan::MatrixCopyOperation operation) {
  // The matrix is checked before the count, so a missing one raises the type error.
  if (!korvan::TestMatrixValue(L, 1)) korvan::CheckTable(L, 1);
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Matrix.%s called with %d arguments, only one expected", name, n));
  korvan::PushMatrixCopyOperation(L, 1, operation);
  return 1;
}

int LuaMatrixTranspose(lua_State* L) {
  return CopyOperation(L, "Transpose", korvan::MatrixCopyOperation::Transpose);
}
int LuaMatrixConjugateTranspose(lua_State* L) {
  return CopyOperation(L, "ConjugateTranspose", korvan::MatrixCopyOperation::ConjugateTranspose);
}
int LuaMatrixConjugate(lua_State* L) {
  return CopyOperation(L, "Conjugate", korvan::MatrixCopyOperation::Conjugate);
}

}  // namespace

KORVAN_REGISTER("Matrix_func",
                {korvan::Entry<LauMatrixNew>("New"), korvan::Entry<LuaMatrixIdentity>("Identity"),
                 korvan::Entry<LuaMatrixZero>("Zero"), korvan::Entry<LuaMatrixDiagonal>("Diagonal"),
                 korvan::Entry<LuaMatrixRandom>("Random"), korvan::Entry<LuaMatrixToTable>("ToTable"),
                 korvan::Entry<LuaMatrixToUserdata>("ToUserdata"), korvan::Entry<LuaMatrixTranspose>("Transpose"),
                 korvan::Entry<LuaMatrixConjugateTranspose>("ConjugateTranspose"),
                 korvan::Entry<LuaMatrixConjugate>("Conjugate")});
KORVAN_REGISTER("global_functions", {korvan::Entry<LauMatrixNew>("NewMatrix")});
// The math library reaches the same three copies under its own names.
KORVAN_REGISTER("mathlib", {korvan::Entry<LuaMatrixTranspose>("MatrixTranspose"),
                            korvan::Entry<LuaMatrixConjugateTranspose>("MatrixConjugateTranspose"),
                            korvan::Entry<LuaMatrixConjugate>("MatrixConjugate")});
