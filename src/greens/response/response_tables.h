// The script forms of response functions: the table form (readers from a script value into a
// record, writers from a record into a new table carrying ResponseFunctionMeta), the reader of a
// response-function argument in either script form, and the push of a handle back to a script.
//
// Readers take an absolute stack index, leave the stack as they found it and raise every failure
// as korvan::ScriptError (so they may run while C++ objects are alive). Each returns a new record
// that its caller owns. A userdata argument is converted into the reader's representation.
#pragma once

#include <lua.hpp>

#include <memory>

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"
#include "greens/chains/two_chain_bath.h"
#include "spectra/create/block_response_table_writers.h"
#include "spectra/create/response_table_writers.h"

inline constexpr const char* kResponseFunctionTypeName = "ResponseFunction_Type";

// ---- scalar readers
std::unique_ptr<TriDiagonalMatrixType> luaL_checkTriDiagonalMatrixType(lua_State* L, int index);
std::unique_ptr<AndersonMatrixType> luaL_checkAndersonMatrixType(lua_State* L, int index);
std::unique_ptr<ListOfPoles> luaL_checkListOfPoles(lua_State* L, int index);
std::unique_ptr<BADoubleTriDiagonalMatrixType> luaL_checkNatrualImpurityOrbitalMatrixType(lua_State* L, int index);
// Reads the list exactly as luaL_checkListOfPoles; the grid stays with the caller's handle.
std::unique_ptr<ListOfPoles> luaL_checkListOfPolesVariableGrid(lua_State* L, int index, const double* grid,
                                                               unsigned count);

// The seven transformed values of the record from the first entries of its two chains (entries a
// chain lacks count as 0).
void SetNaturalImpurityOrbitalTransformedValues(BADoubleTriDiagonalMatrixType* M);

// ---- block readers
std::unique_ptr<BlockTriDiagonalMatrixType> luaL_checkBlockTriDiagonalMatrixType(lua_State* L, int index);
std::unique_ptr<BlockAndersonMatrixType> luaL_checkBlockAndersonMatrixType(lua_State* L, int index);
std::unique_ptr<BlockListOfPoles> luaL_checkBlockListOfPoles(lua_State* L, int index);
std::unique_ptr<BlockNaturalImpurityOrbitalMatrixType> luaL_checkBlockNatrualImpurityOrbitalMatrixType(lua_State* L,
                                                                                                       int index);
// A list-of-poles table is read as by luaL_checkBlockListOfPoles; a table of another block form
// prints the line of the missing conversion and is refused.
std::unique_ptr<BlockListOfPoles> luaL_checkBlockListOfPolesVariableGrid(lua_State* L, int index, const double* grid,
                                                                         unsigned count);

// ---- writers (the chain and pole-list writers are declared in the spectra headers)
void LuaPushTable_AndersonMatrixType(lua_State* L, const AndersonMatrixType* star);
void LuaPushTable_AndersonMatrixType(lua_State* L, const void* star);
void LuaPushTable_NaturalImpurityOrbital(lua_State* L, BADoubleTriDiagonalMatrixType* M);
void LuaPushTable_NaturalImpurityOrbital(lua_State* L, void* M);
void LuaPushTable_BlockAndersonMatrixType(lua_State* L, const BlockAndersonMatrixType* star);
void LuaPushTable_BlockAndersonMatrixType(lua_State* L, const void* star);
void LuaPushTable_BlockNaturalImpurityOrbital(lua_State* L, BlockNaturalImpurityOrbitalMatrixType* M);
void LuaPushTable_BlockNaturalImpurityOrbital(lua_State* L, void* M);

// ---- response-function arguments
// 1 for a ResponseFunction_Type userdata or a table whose `type` is one of the five type words.
int lua_isResponsefunction(lua_State* L, int index);
// The handle inside a userdata (nothing allocated), or a new handle with an uppercase tag holding
// the table read; release with FreeResponsefunctionIncludingOriginalPointer.
ResponsefunctionType* luaL_checkResponsefunction(lua_State* L, int index);

namespace korvan {
struct ResponseArgumentRelease {
  void operator()(ResponsefunctionType* G) const { FreeResponsefunctionIncludingOriginalPointer(G); }
};
// A response-function argument released when it goes out of scope.
using ResponseArgument = std::unique_ptr<ResponsefunctionType, ResponseArgumentRelease>;
ResponseArgument CheckResponseArgument(lua_State* L, int index);
// The handle of a ResponseFunction_Type userdata at index, or null; a released value raises.
ResponsefunctionType* TestResponseFunctionValue(lua_State* L, int index);
}  // namespace korvan

// Pushes one value for G: its table form for an uppercase tag; for a lowercase tag a new
// ResponseFunction_Type userdata that takes over what G holds (G is left looking at it, so the
// caller's own release frees nothing). Raises for an unknown tag.
void LuaPush_ResponseFunction(lua_State* L, ResponsefunctionType* G);
// The table form of G's representation whatever the case of its tag.
void LuaPushTable_ResponseFunction(lua_State* L, const ResponsefunctionType* G);
