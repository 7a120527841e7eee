// The generic functions Conjugate, ConjugateTranspose and Transpose, which apply one operation to a
// value of whatever type the script passes (numbers, complex numbers, wave functions, operators,
// matrices, and tables of these, recursively), and Inverse of a matrix.
#include <lua.hpp>

#include <utility>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/matrices/matrix_constructors.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// Applies one operation to the last script argument and pushes a single result. Generic starts
// PushApplied, which passes plain values through, sends userdata to PushUserdata and tables to
// PushTable; the table functions call PushApplied again for their elements, one level deeper.
// Values travel on the Lua stack and are named by absolute index, because pushes would shift a
// relative one. Failures leave as ScriptError. LuaInverse stands apart: it takes a single matrix,
// does not recurse, and also writes its result back into a userdata argument.
enum class Operation { Conjugate, ConjugateTranspose, Transpose };

// Tables nested deeper than this are refused: a table that contains itself would otherwise recurse
// until the native stack runs out.
constexpr int kMaxTableDepth = 200;

const char* FunctionName(Operation op) {
  switch (op) {
    case Operation::Conjugate:
      return "Conjugate";
    case Operation::ConjugateTranspose:
      return "ConjugateTranspose";
    case Operation::Transpose:
      break;
  }
  return "Transpose";
}

// The userdata flag changes only the wording for ConjugateTranspose; the other two operations have
// one message each.
[[noreturn]] void Unrecognised(Operation op, bool userdata) {
  switch (op) {
    case Operation::Conjugate:
      throw ScriptError("Error: complex conjugate an object of unrecognised type\n");
    case Operation::ConjugateTranspose:
      throw ScriptError(userdata ? "Error: conjugate transpose of an object of unrecognised type\n"
                                 : "Error: conjugate transpose an object of unrecognised type\n");
    case Operation::Transpose:
      break;
  }
  throw ScriptError("Error: transpose of an object of unrecognised type\n");
}

// Translated case by case rather than cast, so the two enumerations need not list their values in
// the same order.
korvan::MatrixCopyOperation MatrixOperation(Operation op) {
  switch (op) {
    case Operation::Conjugate:
      return korvan::MatrixCopyOperation::Conjugate;
    case Operation::ConjugateTranspose:
      return korvan::MatrixCopyOperation::ConjugateTranspose;
    case Operation::Transpose:
      break;
  }
  return korvan::MatrixCopyOperation::Transpose;
}

// Declared ahead because the table functions and PushApplied call each other.
void PushApplied(lua_State* L, int idx, Operation op, int depth);

void PushWavefunction(lua_State* L, const WaveFunctionType& psi, Operation op) {
  // The new value belongs to Lua before the copy starts, so its __gc releases a partly filled
  // state when the throw below leaves this function.
  WaveFunctionType* R = korvan::NewWavefunctionValue(L);
  if (WaveFunctionCopy(psi, R) != 0)
    throw ScriptError(korvan::Format("Error: out of memory while copying a wave function in %s\n", FunctionName(op)));
  // A transpose of a state is the state itself; both conjugating forms conjugate its coefficients.
  if (op != Operation::Transpose) WaveFunctionConjugate(*R);
}

void PushOperator(lua_State* L, const OperatorType& O, Operation op) {
  OperatorType* R = korvan::NewOperatorValue(L);
  int status = 0;
  switch (op) {
    case Operation::Conjugate:
      // Conjugation works in place, so it needs a complete copy first and is skipped when the copy
      // fails. The two transposing forms build R directly from O.
      status = OperatorCopy(R, O);
      if (status == 0) OperatorComplexConjugate(R);
      break;
    case Operation::ConjugateTranspose:
      // Transposing a product reverses its factors, so the terms are put in order again; the
      // ordering constant is the one Rotate uses for operators, with boson annihilators before
      // boson creators.
      status = OperatorConjugateTransposeNormalOrder(O, R, QDetNotOrderedFcFaBaBc);
      break;
    case Operation::Transpose:
      status = OperatorTransposeNormalOrder(O, R, QDetNotOrderedFcFaBaBc);
      break;
  }
  // A partial result is never handed out as if it were the answer.
  if (status != 0)
    throw ScriptError(korvan::Format("Error: out of memory while building the operator in %s\n", FunctionName(op)));
}

void PushUserdata(lua_State* L, int idx, Operation op) {
  // Each test gives null for a value of another type, so a mismatch falls through to the next test
  // and finally to the error.
  if (const Complex16* z = LuaTestComplexType(L, idx)) {
    const Complex16 value = *z;
    // A number is its own transpose; the other two operations turn 3 + 4i into 3 - 4i.
    LuaPushComplexType(L, op == Operation::Transpose ? value : Complex16{value.re, -value.im});
    return;
  }
  if (const WaveFunctionType* psi = korvan::TestWavefunction(L, idx)) {
    PushWavefunction(L, *psi, op);
    return;
  }
  if (const OperatorType* O = korvan::TestOperator(L, idx)) {
    PushOperator(L, *O, op);
    return;
  }
  if (korvan::TestMatrixValue(L, idx) != nullptr) {
    korvan::PushMatrixCopyOperation(L, idx, MatrixOperation(op));
    return;
  }
  Unrecognised(op, true);
}

// Both indices must be absolute: the metatable is pushed before it is set, which would shift a
// relative index. The result shares the metatable with the source, and a source without one pushes
// nothing.
void CopyMetatable(lua_State* L, int from, int to) {
  if (lua_getmetatable(L, from)) lua_setmetatable(L, to);
}

// Every value of the table at idx, under the same key, with the operation applied.
void PushElementWise(lua_State* L, int idx, Operation op, int depth) {
  lua_newtable(L);
  const int result = lua_gettop(L);
  lua_pushnil(L);
  // Each round starts with the key on top and the value above it after lua_next. The applied value
  // is pushed, a second copy of the key is slipped beneath it, and rawset consumes that pair.
  // Popping the old value leaves the first key on top, which lua_next needs to go on.
  while (lua_next(L, idx) != 0) {
    PushApplied(L, lua_gettop(L), op, depth + 1);
    lua_pushvalue(L, -3);
    lua_insert(L, -2);
    lua_rawset(L, result);
    lua_pop(L, 1);
  }
  CopyMetatable(L, idx, result);
}

void PushTable(lua_State* L, int idx, Operation op, int depth) {
  // The outermost table has depth 0, so 200 nested levels are accepted and the 201st is refused.
  if (depth >= kMaxTableDepth)
    throw ScriptError(korvan::Format("Error: %s of tables nested deeper than %d levels (does a table contain itself?)\n",
                                     FunctionName(op), kMaxTableDepth));
  // Every level keeps its slots while deeper ones run, and Lua's push functions do not grow the
  // stack themselves.
  if (!lua_checkstack(L, 8)) throw ScriptError(korvan::Format("Error: %s ran out of stack space\n", FunctionName(op)));
  // Conjugation does not move elements, so no row structure is looked for and all keys survive.
  if (op == Operation::Conjugate) {
    PushElementWise(L, idx, op, depth);
    return;
  }
  const int n = static_cast<int>(lua_rawlen(L, idx));
  // The table counts as a matrix when every entry is a table of the same raw length as the first.
  // {{1,2,3},{4,5,6}} has n = 2 and m = 3 and becomes {{1,4},{2,5},{3,6}}.
  bool rectangular = true, anyTable = false;
  size_t m = 0;
  for (int r = 1; r <= n; ++r) {
    lua_rawgeti(L, idx, r);
    if (lua_istable(L, -1)) {
      anyTable = true;
      const size_t length = lua_rawlen(L, -1);
      if (r == 1) m = length;
      if (length != m) rectangular = false;
    } else {
      rectangular = false;
    }
    lua_pop(L, 1);
  }
  if (!rectangular) {
    // A plain list such as {1, 2} comes here without a warning and stays a flat list; only a list
    // holding some table warns.
    if (anyTable)
      luaL_warning(L, "Transpose of a table containing tables, but not of equal length, transposed the elements, "
                      "not the table\n");
    PushElementWise(L, idx, op, depth);
    return;
  }
  lua_createtable(L, static_cast<int>(m), 0);
  const int result = lua_gettop(L);
  for (size_t k = 1; k <= m; ++k) {
    lua_createtable(L, n, 0);
    const int row = lua_gettop(L);
    // Entry k of source row r becomes entry r of result row k. The operation is applied to the
    // entry too, so a table of matrix blocks has its blocks both moved and transposed.
    for (int r = 1; r <= n; ++r) {
      lua_rawgeti(L, idx, r);
      lua_rawgeti(L, -1, static_cast<int>(k));
      PushApplied(L, lua_gettop(L), op, depth + 1);
      lua_rawseti(L, row, r);
      // rawseti has already taken the applied value; this removes the source entry and its row.
      lua_pop(L, 2);
    }
    lua_rawseti(L, result, static_cast<int>(k));
  }
  // Only the outer metatable is carried over; the rows are new tables without one.
  CopyMetatable(L, idx, result);
}

// Pushes the operation applied to the value at the absolute index idx.
void PushApplied(lua_State* L, int idx, Operation op, int depth) {
  // Functions and coroutines reach the default case and raise, also when they are elements of a
  // table, so one function in a table refuses the whole table.
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TNUMBER:
    case LUA_TSTRING:
    case LUA_TLIGHTUSERDATA:
      lua_pushvalue(L, idx);
      return;
    case LUA_TUSERDATA:
      PushUserdata(L, idx, op);
      return;
    case LUA_TTABLE:
      PushTable(L, idx, op, depth);
      return;
    default:
      Unrecognised(op, false);
  }
}

int Generic(lua_State* L, Operation op) {
  const int n = lua_gettop(L);
  if (n == 0) throw ScriptError(korvan::Format("Error: %s called without an argument\n", FunctionName(op)));
  // The value worked on is the last argument.
  PushApplied(L, n, op, 0);
  // Lua takes just the top value as the result; the arguments beneath it are discarded.
  return 1;
}

// Entry takes the function as a template argument, so each operation needs its own function with
// the plain Lua signature.
int Luaconjugate(lua_State* L) { return Generic(L, Operation::Conjugate); }
int Luaconjugatetranspose(lua_State* L) { return Generic(L, Operation::ConjugateTranspose); }
int Luatranspose(lua_State* L) { return Generic(L, Operation::Transpose); }

int LuaInverse(lua_State* L) {
  if (lua_gettop(L) != 1) throw ScriptError("Inverse expects a single matrix as input");
  korvan::MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  // Tested before the argument is copied or changed, so a refused matrix stays as it was.
  korvan::CheckFiniteMatrix(*A.record, "Inverse");
  // A userdata argument receives the inverse, but only a successful one: the factorisation of a
  // singular matrix would otherwise be left in it.
  CompactMatrixType copy;
  CompactMatrixType* M = A.record;
  if (A.userdata) {
    if (CompactMatrixCopy(*A.record, &copy) != 0) throw ScriptError("Inverse failed");
    M = &copy;
  }
  // A nonzero return is a failure, and so is NaN, which compares unequal to zero.
  if (CompactMatrixInverse(M) != 0.0) throw ScriptError("Inverse failed");
  M->QUserdata = 0;
  // The push has to come before the move below: for a userdata argument M points to the copy,
  // whose data the move takes away. Only the data is handed back, as an inverse has the dimensions
  // of its matrix.
  LuaPushTable_CompactMatrixType(L, M);
  if (A.userdata) A.record->data = std::move(copy.data);
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions",
                {korvan::Entry<Luaconjugate>("Conjugate"), korvan::Entry<Luaconjugatetranspose>("ConjugateTranspose"),
                 korvan::Entry<Luatranspose>("Transpose"), korvan::Entry<LuaInverse>("Inverse")});
