// The ResponseFunction library of scripts and its native helpers: dense matrices of response
// functions and the rotation of block response functions.
#pragma once

#include <lua.hpp>

#include "greens/response/response_function.h"
#include "numeric/compact_matrix.h"

// M (treated as empty) becomes the dense Hamiltonian of G with its constant, prefactor and mu
// words where the representation has them. 0, or 1 for an unknown tag or a failing builder.
int ResponseFunctionToCompactMatrix(const ResponsefunctionType* G, CompactMatrixType* M, bool deflate,
                                    double SingularValue);
// R = G with every block W replaced by conj(U) W U^T (U of M rows and B columns). A block chain,
// star or natural-orbital form becomes a block list of poles with the tag 'L'. 0, or 1 after a
// line when G is not a block form or its poles cannot be made.
int BlockResponseFunctionRotate(const ResponsefunctionType* G, const CompactMatrixType* U, ResponsefunctionType* R);
// Does nothing.
int MergeOnePoleWithNothers(const double*, double*, unsigned int, unsigned int);

int LuaResponseFunctionNew(lua_State* L);
int LuaChangeTypeResponseFunction(lua_State* L);
int LuaResponseFunctionToTable(lua_State* L);
int LuaResponseFunctionToUserdata(lua_State* L);
int LuaResponseFunctionToCompactMatrix(lua_State* L);
int LuaReducePolesResponseFunction(lua_State* L);
int LuaMergePolesInIntervalResponseFunction(lua_State* L);
int LuaPlaceOnMeshResponseFunction(lua_State* L);
int LuaResponseFunctionEigensystem(lua_State* L);
int LuaResponseFunctionRotate(lua_State* L);
int LuaCalculateHybridizationFunction(lua_State* L);
