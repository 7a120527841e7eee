// Writers of the table forms of stars and natural impurity orbitals (scalar and block), and the
// push of a response-function handle back to a script in the form its tag selects.
#include <algorithm>
#include <new>
#include <utility>

#include "greens/response/response_tables.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"
#include "spectra/create/response_table_pushers.h"

using korvan::Format;
using korvan::ScriptError;

using korvan::rtw::PushBlockMatrix;
using korvan::rtw::PushNumberList;
using korvan::rtw::SetResponseFields;
using korvan::rtw::SetResponseMeta;

// Writes response-function records as Lua tables and hands whole handles back to a script. A
// writer leaves one new table on the stack: it pushes each part and stores it at once in the table
// just below, index -2, and attaches the metatable last. LuaPush_ResponseFunction is the entry for
// handles. The tag decides there between a table, where LuaPushTable_ResponseFunction picks the
// writer by the record it finds, and a userdata that holds the record itself.
void LuaPushTable_AndersonMatrixType(lua_State* L, const AndersonMatrixType* S) {
  lua_createtable(L, 2, 3);
  // The list of a includes slot 0 and so has N + 1 entries, that of b has N. Both are capped by
  // the vector's size, so a vector shorter than N promises is not read past its end.
  PushNumberList(L, S->a.data(), std::min(size_t(S->N) + 1, S->a.size()), false, 0.0);
  lua_rawseti(L, -2, 1);
  PushNumberList(L, S->b.data(), std::min(size_t(S->N), S->b.size()), false, 0.0);
  lua_rawseti(L, -2, 2);
  SetResponseFields(L, S->mu, "And", S->name);
  SetResponseMeta(L);
}

// The cast checks nothing: S has to point to an AndersonMatrixType. A typed pointer picks the
// overload above, so this one serves callers that hold a void pointer.
void LuaPushTable_AndersonMatrixType(lua_State* L, const void* S) {
  LuaPushTable_AndersonMatrixType(L, static_cast<const AndersonMatrixType*>(S));
}

void LuaPushTable_NaturalImpurityOrbital(lua_State* L, BADoubleTriDiagonalMatrixType* M) {
  lua_createtable(L, 1, 7);
  lua_createtable(L, 2, 0);
  lua_pushnumber(L, M->a0);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, M->b0);
  lua_rawseti(L, -2, 2);
  // The finished pair {a0, b0} is on top now, and this call moves it into slot 1 of the outer
  // table. The two calls before it filled the pair itself.
  lua_rawseti(L, -2, 1);
  LuaPushTable_TriDiagonalMatrixType(L, &M->val);
  lua_setfield(L, -2, "val");
  LuaPushTable_TriDiagonalMatrixType(L, &M->con);
  lua_setfield(L, -2, "con");
  lua_pushnumber(L, M->mu);
  lua_setfield(L, -2, "mu");
  lua_pushnumber(L, M->Epsilon);
  lua_setfield(L, -2, "epsilon");
  lua_pushstring(L, "NaturalImpurityOrbital");
  lua_setfield(L, -2, "type");
  lua_pushstring(L, M->name);
  lua_setfield(L, -2, "name");
  // Comes after the fields because lua_setfield honours __newindex; until here the table has no
  // metatable and the writes are plain.
  SetResponseMeta(L);
}

void LuaPushTable_NaturalImpurityOrbital(lua_State* L, void* M) {
  LuaPushTable_NaturalImpurityOrbital(L, static_cast<BADoubleTriDiagonalMatrixType*>(M));
}

void LuaPushTable_BlockAndersonMatrixType(lua_State* L, const BlockAndersonMatrixType* S) {
  const uint32_t N = S->N, B = S->BlockSize;
  const bool complex = S->QComplex != 0;
  lua_createtable(L, 2, 3);
  lua_createtable(L, int(N) + 1, 0);
  // Blocks count from 0 and Lua keys from 1, so block k goes under k + 1. For N = 2 there are
  // three A blocks under 1 to 3 and two B blocks under 1 and 2.
  for (uint32_t k = 0; k <= N; ++k) {
    PushBlockMatrix(L, S->A.data(), S->A.size(), k, B, complex);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_rawseti(L, -2, 1);
  lua_createtable(L, int(N), 0);
  for (uint32_t k = 0; k < N; ++k) {
    PushBlockMatrix(L, S->B.data(), S->B.size(), k, B, complex);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_rawseti(L, -2, 2);
  SetResponseFields(L, S->mu, "And", S->name);
  SetResponseMeta(L);
}

void LuaPushTable_BlockAndersonMatrixType(lua_State* L, const void* S) {
  LuaPushTable_BlockAndersonMatrixType(L, static_cast<const BlockAndersonMatrixType*>(S));
}

void LuaPushTable_BlockNaturalImpurityOrbital(lua_State* L, BlockNaturalImpurityOrbitalMatrixType* M) {
  lua_createtable(L, 1, 6);
  lua_createtable(L, 2, 0);
  LuaPushTable_CompactMatrixType(L, &M->A0);
  lua_rawseti(L, -2, 1);
  // The second slot, where the scalar form has b0, gets a unit matrix of the block size, so both
  // forms have a pair in slot 1.
  LuaPushTable_IdentityMatrix(L, M->BlockSize);
  lua_rawseti(L, -2, 2);
  lua_rawseti(L, -2, 1);
  LuaPushTable_BlockTriDiagonalMatrixType(L, &M->val);
  lua_setfield(L, -2, "val");
  LuaPushTable_BlockTriDiagonalMatrixType(L, &M->con);
  lua_setfield(L, -2, "con");
  lua_pushnumber(L, M->mu);
  lua_setfield(L, -2, "mu");
  lua_pushnumber(L, M->epsilon);
  lua_setfield(L, -2, "epsilon");
  lua_pushstring(L, "NaturalImpurityOrbital");
  lua_setfield(L, -2, "type");
  lua_pushstring(L, M->name);
  lua_setfield(L, -2, "name");
  SetResponseMeta(L);
}

void LuaPushTable_BlockNaturalImpurityOrbital(lua_State* L, void* M) {
  LuaPushTable_BlockNaturalImpurityOrbital(L, static_cast<BlockNaturalImpurityOrbitalMatrixType*>(M));
}

// ---------------------------------------------------------------- handles to scripts

void LuaPushTable_ResponseFunction(lua_State* L, const ResponsefunctionType* G) {
  // One branch at most runs, and each returns with one table pushed.
  if (auto* c = G->Record<TriDiagonalMatrixType>()) return LuaPushTable_TriDiagonalMatrixType(L, c);
  if (auto* s = G->Record<AndersonMatrixType>()) return LuaPushTable_AndersonMatrixType(L, s);
  if (auto* p = G->Record<ListOfPoles>()) return LuaPushTable_ListOfPoles(L, p);
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) return LuaPushTable_NaturalImpurityOrbital(L, n);
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) return LuaPushTable_BlockTriDiagonalMatrixType(L, c);
  if (auto* s = G->Record<BlockAndersonMatrixType>()) return LuaPushTable_BlockAndersonMatrixType(L, s);
  if (auto* p = G->Record<BlockListOfPoles>()) return LuaPushTable_BlockListOfPoles(L, p);
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) return LuaPushTable_BlockNaturalImpurityOrbital(L, n);
  // Nothing is pushed for a handle without a record of a known kind: refuse it.
  throw ScriptError(Format("Error in LuaPush_ResponseFunction: Type of response function should be either t/T,a/A,l/L, "
                           "or n/N (not %c)",
                           G->type));
}

void LuaPush_ResponseFunction(lua_State* L, ResponsefunctionType* G) {
  if (ResponseOwnsByTag(G->type)) return LuaPushTable_ResponseFunction(L, G);
  // Refused before the userdata is made, so an error here leaves nothing new on the stack.
  if (G->M == nullptr || (ResponseKind(G->type) != 'T' && ResponseKind(G->type) != 'A' &&
                          ResponseKind(G->type) != 'L' && ResponseKind(G->type) != 'N'))
    throw ScriptError(Format("Error in LuaPush_ResponseFunction: Type of response function should be either "
                             "t/T,a/A,l/L, or n/N (not %c)",
                             G->type));
  auto* U = static_cast<ResponsefunctionType*>(lua_newuserdata(L, sizeof(ResponsefunctionType)));
  // lua_newuserdata gives raw memory. The object is constructed before the metatable is attached,
  // so no metamethod can meet it unconstructed.
  new (U) ResponsefunctionType;
  luaL_setmetatable(L, kResponseFunctionTypeName);
  if (G->storage) {
    // The userdata takes over what G holds; G keeps looking at it.
    U->type = G->type;
    U->QBlock = G->QBlock;
    // Copies the pointer, not the record: U and G then look at the same one. Once storage has
    // moved, the userdata holds it, and G must not be used after the userdata has let it go.
    U->M = G->M;
    U->SuggestedGrid = G->SuggestedGrid;
    U->NSuggestedGrid = G->NSuggestedGrid;
    U->storage = std::move(G->storage);
  } else {
    // G only looks at a record another value owns: the userdata gets its own copy.
    if (ConvertResponsefunction(G, U, G->type, 0.0, 0.0) != 0)
      throw ScriptError("Error in LuaPush_ResponseFunction: the response function could not be copied\n");
  }
}
