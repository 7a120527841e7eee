// Access to the records inside operator and wave-function values, and their converter forms.
#include "script/script_values.h"

#include <utility>

#include "host/script_error.h"

namespace korvan {

namespace {
// A released operator has no block array, a released wave function no hash table; neither may be
// used again.
[[noreturn]] void ThrowReleased(const char* what) {
  throw ScriptError(Format("Error: the %s value has already been released\n", what));
}
}  // namespace

// luaL_testudata gives null unless the value carries the metatable registered under this name, so
// the null test has to come before O->l is read.
OperatorType* TestOperator(lua_State* L, int idx) {
  auto* O = static_cast<OperatorType*>(luaL_testudata(L, idx, kOperatorTypeName));
  if (O != nullptr && O->l == nullptr) ThrowReleased("operator");
  return O;
}

WaveFunctionType* TestWavefunction(lua_State* L, int idx) {
  auto* psi = static_cast<WaveFunctionType*>(luaL_testudata(L, idx, kWavefunctionTypeName));
  if (psi != nullptr && !psi->KeyList) ThrowReleased("wave function");
  return psi;
}

// A released operator already raises inside TestOperator, so null here means a value of another
// type.
OperatorType* CheckOperator(lua_State* L, int idx) {
  OperatorType* O = TestOperator(L, idx);
  if (O == nullptr) ThrowTypeError(L, idx, kOperatorTypeName);
  return O;
}

WaveFunctionType* CheckWavefunction(lua_State* L, int idx) {
  WaveFunctionType* psi = TestWavefunction(L, idx);
  if (psi == nullptr) ThrowTypeError(L, idx, kWavefunctionTypeName);
  return psi;
}

void CollectBeforeRetry(lua_State* L) {
  // A full collection would run even while the script has the collector stopped, so that state is
  // tested first and respected.
  if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return;
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The first pass runs __gc on unreachable values, which frees their storage; Lua frees the
  // userdata blocks themselves only in a later cycle, hence the second pass.
  lua_gc(L, LUA_GCCOLLECT, 0);
}

void CollectorStep(lua_State* L) {
  if (lua_gc(L, LUA_GCISRUNNING, 0) != 0) lua_gc(L, LUA_GCSTEP, 0);
}

void CheckOperandDepth(lua_State* L, int depth, const char* operation) {
  // Depth 64 still passes and 65 raises; a stack that cannot take 8 more slots ends in the same
  // message.
  if (depth > kMaximumOperandDepth || !lua_checkstack(L, 8))
    throw ScriptError(Format("Error in %s: tables nested more than %d levels deep (a table that contains "
                             "itself?)\n",
                             operation, kMaximumOperandDepth));
}

}  // namespace korvan

void lua_push(lua_State* L, const OperatorType& O) {
  // The value is made before the record is handed over, so an allocation error leaves the storage
  // with the caller.
  OperatorType* target = korvan::NewOperatorValue(L);
  *target = O;
}
void lua_push(lua_State* L, const OperatorType* O) { lua_push(L, *O); }

void lua_push(lua_State* L, const WaveFunctionType& psi) {
  WaveFunctionType* target = korvan::NewWavefunctionValue(L);
  *target = psi;
}
void lua_push(lua_State* L, const WaveFunctionType* psi) { lua_push(L, *psi); }

void LuaPushTable_WaveFunctionType(lua_State* L, const WaveFunctionType* psi, unsigned n) {
  lua_createtable(L, static_cast<int>(n), 0);
  for (unsigned i = 0; i < n; ++i) {
    lua_push(L, psi[i]);
    // Record 0 lands at key 1. An error partway leaves the records already pushed to their values
    // and the rest to the caller.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}
