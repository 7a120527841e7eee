// Matrix.Tridiagonalize: a dense Hermitian one-particle Hamiltonian as the chain of its first basis
// state (Householder), or with a block size above 1 as the block chain of its first basis states
// (block band reduction), returned as a ResponseFunction_Type value, optionally with the
// transformation to the chain basis as a Matrix_Type value.
#include <lua.hpp>

#include <cstdint>
#include <utility>

#include "greens/block/block_chains.h"
#include "greens/chains/dense_chain_reductions.h"
#include "greens/response/response_function.h"
#include "greens/response/response_tables.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_libraries.h"
#include "host/script_error.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

int LuaMatrixTridiagonalize(lua_State* L) {
  uint32_t BlockSize = 1;
  uint32_t NTri = 4294967295u;  // not given: the number of rows of M
  double SingularValue = 1.4901161193847656e-08;
  bool ReturnU = true;
  LuaOptionsType options[] = {{"BlockSize", "uint32_t", &BlockSize},
                              {"NTri", "uint32_t", &NTri},
                              {"SingularValue", "double", &SingularValue},
                              {"ReturnU", "bool", &ReturnU},
                              {nullptr, nullptr, nullptr}};
  int n = korvan::DropTrailingNils(L, 1);
  // A single argument is the matrix, even an empty table (the 0 x 0 matrix), which would also read
  // as an empty options list.
  if (n >= 2 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  if (n != 1)
    throw ScriptError(Format("Matrix.TriDiagonalize called with %d arguments, only one expected (with possible options "
                             "on the second position)\n",
                             n));
  korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  if (M.record->Ni != M.record->Nj) throw ScriptError("Matrix.TriDiagonalize only works on square matrices\n");
  korvan::CheckFiniteMatrix(*M.record, "Matrix.TriDiagonalize");
  if (!QCompactMatrixHermitian(*M.record, 2.220446049250313e-15))
    throw ScriptError(
        "Matrix.TriDiagonalize only works on Hermitian matrices\nIf the matrix should be Hermitian, but only has a "
        "small deviation you can use Chop( (M + ConjugateTranspose(M) )/2 ) as input\n");
  // A start block without rows has nothing to start from.
  if (BlockSize == 0) throw ScriptError("Error in Matrix.TriDiagonalize: BlockSize should be at least 1\n");

  // The scalar reduction has no length to cut: a chain of NTri levels asked for would come back
  // whole without a word.
  if (BlockSize == 1 && NTri != 4294967295u && NTri < M.record->Ni)
    luaL_warningerr(L,
                    "Matrix.Tridiagonalize: NTri %d is read by the block chain only (option BlockSize above 1); the "
                    "chain of one basis state is the whole Householder reduction, %d levels",
                    int(NTri), int(M.record->Ni));
  ResponsefunctionType R;
  if (BlockSize == 1) {
    TriDiagonalMatrixType* chain = ResponsefunctionHold<TriDiagonalMatrixType>(&R, 't');
    CompactMatrixType U;
    if (CompactMatrixTriDiagonalize(M.record, ReturnU ? &U : nullptr, chain) != 0)
      throw ScriptError("Error in Matrix.TriDiagonalize: CompactMatrixTriDiagonalize failed\n");
    LuaPush_ResponseFunction(L, &R);
    if (!ReturnU) return 1;
    LuaPushMatrixValue(L, std::move(U));
    return 2;
  }
  BlockTriDiagonalMatrixType* chain = ResponsefunctionHold<BlockTriDiagonalMatrixType>(&R, 't');
  if (NTri == 4294967295u) NTri = M.record->Ni;
  korvan::RequireMemory("Matrix.TriDiagonalize",
                        Format("a start block of %u x %u", BlockSize, unsigned(M.record->Ni)),
                        korvan::RequestBytes{BlockSize, M.record->Ni, sizeof(double)});
  CompactMatrixType S;
  S.Ni = BlockSize;
  S.Nj = M.record->Ni;
  S.QComplex = 0;
  if (InitCompactIdentityMatrix(&S) != 0)
    throw ScriptError("Error in Matrix.TriDiagonalize: no storage for the start block\n");
  if (CompactMatrixBlockBandDiagonalize(M.record, &S, chain, SingularValue, NTri, NTri, true, ReturnU) != 0)
    throw ScriptError("CompactMatrixBlockBandDiagonalize failed\n");
  LuaPush_ResponseFunction(L, &R);
  if (!ReturnU) return 1;
  S.QUserdata = 0;
  LuaPushMatrixValue(L, std::move(S));
  return 2;
}

}  // namespace

KORVAN_REGISTER("Matrix_func", {korvan::Entry<LuaMatrixTridiagonalize>("Tridiagonalize")});
