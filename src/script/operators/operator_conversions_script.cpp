// Operators turned into other forms: the sparse matrix of an operator on the determinant basis of
// a wave function (Tobrek.OperatorToCSRMatrix, held by a CSRMatrix_Type value), the part of an
// operator that keeps the occupation of listed modes (Tobrek.ReduceOperator), the one-particle
// operator of a square matrix (Dovan.MatrixToOperator, also Matrix.ToOperator), an operator
// without the terms that annihilate in listed modes (Dovan.PrepareOperatorForEmptyOrbitals), and
// Gram-Schmidt of coefficient vectors in the metric of a basis overlap
// (Dovan.OrthogonalizeWithNonOrthoBasis). No function changes its arguments.
#include <lua.hpp>

#include <climits>
#include <new>
#include <vector>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_libraries.h"
#include "host/script_error.h"
#include "manybody/matrices/operator_matrix.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_from_matrix.h"
#include "manybody/operator/operator_partial.h"
#include "numeric/compact_matrix_metric_gram_schmidt.h"
#include "numeric/linalg.h"
#include "script/matrices/csr_matrix_value.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

using CSRMatrix = LinAlg::CSRMatrix<double>;
using korvan::NewCSRMatrixValue;

// Releases the matrix and leaves an empty one in its place, so that a second call (a script may
// reach the metamethod) releases nothing twice.
int LuaCSRMatrixDestroy(lua_State* L) {
  void* block = luaL_testudata(L, 1, kCSRMatrixTypeName);
  if (block == nullptr) return 0;
  korvan::MarkReleased(L, 1);  // every later use is an error
  CSRMatrix* A = static_cast<CSRMatrix*>(block);
  A->~CSRMatrix();
  new (block) CSRMatrix();
  return 0;
}

int LuaOperatorToCSRMatrix(lua_State* L) {
  OperatorType* O = korvan::CheckOperator(L, 1);
  const WaveFunctionType* psi = korvan::CheckWavefunction(L, 2);
  // The matrix is real: a complex operator is refused before anything is built.
  if (O->QComplex != 0)
    throw ScriptError("Error in OperatorToCSRMatrix: Sparse Matrix is real but Operator is complex\n");
  // An operator on more modes than the basis would read and write its ladders past the end of each
  // determinant.
  if (O->NFermion != psi->NFermion || O->NBoson != psi->NBoson)
    throw ScriptError(korvan::Format(
        "Error in OperatorToCSRMatrix: the operator acts on %d fermion and %d boson modes, the wave function "
        "has %d and %d\n",
        int(O->NFermion), int(O->NBoson), int(psi->NFermion), int(psi->NBoson)));
  CSRMatrix* A = NewCSRMatrixValue(L);
  if (OperatorToSparseMatrix(O, psi, *A) != 0)
    throw ScriptError("Error in OperatorToCSRMatrix: the sparse matrix could not be built\n");
  return 1;
}

// A list of mode indices, or one index. Every entry must be an integer that names a mode: a larger
// one would otherwise wrap around onto another mode, or onto a creator's code.
std::vector<unsigned short> CheckModes(lua_State* L, int idx, const char* function) {
  auto check = [&](int at) {
    const double x = korvan::CheckNumber(L, at);
    if (!(x >= 0.0 && x < kMaxOperatorModes) || x != static_cast<double>(static_cast<long>(x)))
      throw ScriptError(korvan::Format("Error in %s: mode index %.17g is not an integer from 0 to %u", function, x,
                                       unsigned(kMaxOperatorModes - 1)));
  };
  if (lua_istable(L, idx)) {
    const size_t n = lua_rawlen(L, idx);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, idx, static_cast<int>(k));
      check(lua_gettop(L));
      lua_pop(L, 1);
    }
  } else {
    check(idx);
  }
  std::vector<unsigned short> modes;
  lua_check(L, idx, modes);
  return modes;
}

int LuaReduceOperator(lua_State* L) {
  const OperatorType* O = korvan::CheckOperator(L, 1);
  std::vector<unsigned short> modes = CheckModes(L, 2, "ReduceOperator");
  // A mode beyond the operator is valid (no term changes its occupation, so it removes nothing, and
  // a list of modes written for a larger model reduces a smaller operator as it should), but a mode
  // counted from 1 looks the same: the first such index is said on standard error.
  const uint32_t modeCount = O->NFermion + O->NBoson;
  for (const unsigned short m : modes)
    if (m >= modeCount) {
      luaL_warningerr(L, "%s",
                      (modeCount == 0
                           ? korvan::Format("ReduceOperator: mode index %u names no mode of the operator, which has "
                                            "none: it removes no term",
                                            unsigned(m))
                           : korvan::Format("ReduceOperator: mode index %u lies beyond the operator's modes, 0 to %u: "
                                            "no term changes its occupation, so it removes none (a mode counted "
                                            "from 1?)",
                                            unsigned(m), unsigned(modeCount - 1)))
                          .c_str());
      break;
    }
  OperatorType* R = korvan::NewOperatorValue(L);
  ReduceOperator(*O, R, std::move(modes));
  return 1;
}

int LuaMatrixToOperator(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(korvan::Format("MatrixToOperator called with %d arguments, only 1 expected.", n));
  if (!luaL_isType(L, 1, CompactMatrixType{}))
    throw ScriptError("MatrixToOperator called with an argument that is not a matrix.");
  korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  // Column l names mode l: a column beyond the rows would name a mode the operator lacks.
  if (M.record->Ni != M.record->Nj)
    throw ScriptError(korvan::Format("MatrixToOperator called with a %u x %u matrix, a square matrix expected.",
                                     unsigned(M.record->Ni), unsigned(M.record->Nj)));
  if (M.record->Ni > kMaxOperatorModes)
    throw ScriptError(korvan::Format("MatrixToOperator called with a matrix of dimension %u, at most %u modes allowed.",
                                     unsigned(M.record->Ni), unsigned(kMaxOperatorModes)));
  OperatorType* R = korvan::NewOperatorValue(L);
  *R = CompactMatrixToOperator(*M.record);
  return 1;
}

// True for a number (or numeric string), or a non-empty table of them.
bool IsIndexList(lua_State* L, int idx) {
  if (lua_type(L, idx) == LUA_TNUMBER || lua_type(L, idx) == LUA_TSTRING) return lua_isnumber(L, idx) != 0;
  if (!lua_istable(L, idx)) return false;
  const size_t n = lua_rawlen(L, idx);
  if (n == 0) return false;
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, idx, static_cast<int>(k));
    const bool ok = lua_isnumber(L, -1) != 0;
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

int LuaPrepareOperatorForEmptyOrbitals(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3)
    throw ScriptError(korvan::Format("Error: PrepareOperatorForEmptyOrbitals called with %d arguments, 2 or 3 expected, "
                                     "Operator, list of indices and optional minimal length!",
                                     n));
  const OperatorType* O = korvan::TestOperator(L, 1);
  if (O == nullptr) throw ScriptError("Error in PrepareOperatorForEmptyOrbitals: First argument should be an operator!");
  if (!IsIndexList(L, 2))
    throw ScriptError("Error in PrepareOperatorForEmptyOrbitals: Second argument should be an list of indices!");
  const std::vector<unsigned short> modes = CheckModes(L, 2, "PrepareOperatorForEmptyOrbitals");
  int start = 1;
  if (n == 3) {
    const lua_Integer m = korvan::CheckInteger(L, 3);
    if (m < 0)
      throw ScriptError("Error in PrepareOperatorForEmptyOrbitals: the minimal length should be a non-negative integer!");
    start = m > INT_MAX ? INT_MAX : static_cast<int>(m);
  }
  OperatorType* R = korvan::NewOperatorValue(L);
  if (OperatorCopy(R, *O) != 0)
    throw ScriptError("Error in PrepareOperatorForEmptyOrbitals: out of memory while copying the operator");
  if (PrepareOperatorForEmptyOrbitals(R, modes, start) != 0)
    throw ScriptError("Error in PrepareOperatorForEmptyOrbitals: out of memory while removing terms");
  return 1;
}

int LuaOrthogonalizeWithNonOrthoBasis(lua_State* L) {
  korvan::MatrixArgument V = korvan::CheckMatrixArgument(L, 1);
  korvan::MatrixArgument S = korvan::CheckMatrixArgument(L, 2);
  if (V.record->QComplex || S.record->QComplex)
    throw ScriptError(
        "Error in OrthogonalizeWithNonOrthoBasis: Function not implemented for Complex Vectors or Overlap Matrices!");
  const unsigned d = V.record->Nj;
  if (S.record->Ni != d || S.record->Nj != d)
    throw ScriptError(korvan::Format("Error in OrthogonalizeWithNonOrthoBasis: the overlap matrix is %u x %u, but the "
                                     "vectors have %u coefficients",
                                     unsigned(S.record->Ni), unsigned(S.record->Nj), d));
  CompactMatrixType Q;
  uint32_t row = 0;
  if (GSOrthogonalizeWithNonOrthoBasis(*V.record, *S.record, &Q, &row) != 0) {
    if (row < V.record->Ni)
      throw ScriptError(korvan::Format("Error in OrthogonalizeWithNonOrthoBasis: vector %u has no positive norm in the "
                                       "overlap metric after projection (is the overlap matrix positive definite, "
                                       "are the vectors independent?)",
                                       unsigned(row) + 1));
    throw ScriptError("Error in OrthogonalizeWithNonOrthoBasis: out of memory");
  }
  Q.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &Q);
  return 1;
}

}  // namespace

LinAlg::CSRMatrix<double>* korvan::CheckCSRMatrixValue(lua_State* L, int idx) {
  void* block = luaL_testudata(L, idx, kCSRMatrixTypeName);
  if (block == nullptr) ThrowTypeError(L, idx, kCSRMatrixTypeName);
  if (IsReleased(L, idx)) ThrowReleased("CSR matrix");
  return static_cast<LinAlg::CSRMatrix<double>*>(block);
}

KORVAN_REGISTER("CSRMatrix_meta", {korvan::FinalizerEntry<LuaCSRMatrixDestroy>()});
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaOperatorToCSRMatrix>("OperatorToCSRMatrix"),
                                korvan::Entry<LuaReduceOperator>("ReduceOperator")});
KORVAN_REGISTER("Dovan_func",
                {korvan::Entry<LuaMatrixToOperator>("MatrixToOperator"),
                 korvan::Entry<LuaPrepareOperatorForEmptyOrbitals>("PrepareOperatorForEmptyOrbitals"),
                 korvan::Entry<LuaOrthogonalizeWithNonOrthoBasis>("OrthogonalizeWithNonOrthoBasis")});
KORVAN_REGISTER("Matrix_func", {korvan::Entry<LuaMatrixToOperator>("ToOperator")});
