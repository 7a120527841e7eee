// Access to the records inside operator and wave-function values, and their converter forms.
#include "script/values/script_values.h"

#include <utility>

#include "host/script_error.h"

namespace korvan {

namespace {
// A released operator has no block array, a released wave function no hash table; neither may be
// used again.
[[noreturn]] void ThrowReleasedValue(const char* what) {
  throw ScriptError(Format("Error: the %s value has already been released\n", what));
}
}  // namespace

OperatorType* TestOperator(lua_State* L, int idx) {
  auto* O = static_cast<OperatorType*>(luaL_testudata(L, idx, kOperatorTypeName));
  if (O != nullptr && O->l == nullptr) ThrowReleasedValue("operator");
  return O;
}

WaveFunctionType* TestWavefunction(lua_State* L, int idx) {
  auto* psi = static_cast<WaveFunctionType*>(luaL_testudata(L, idx, kWavefunctionTypeName));
  if (psi != nullptr && !psi->KeyList) ThrowReleasedValue("wave function");
  return psi;
}

OperatorType* LuaRecordTraits<OperatorType>::Test(lua_State* L, int idx) { return TestOperator(L, idx); }
WaveFunctionType* LuaRecordTraits<WaveFunctionType>::Test(lua_State* L, int idx) { return TestWavefunction(L, idx); }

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
  if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return;
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

void CollectorStep(lua_State* L) {
  if (lua_gc(L, LUA_GCISRUNNING, 0) != 0) lua_gc(L, LUA_GCSTEP, 0);
}

void CheckOperandDepth(lua_State* L, int depth, const char* operation) {
  if (depth > kMaximumOperandDepth || !lua_checkstack(L, 8))
    throw ScriptError(Format("Error in %s: tables nested more than %d levels deep (a table that contains "
                             "itself?)\n",
                             operation, kMaximumOperandDepth));
}

}  // namespace korvan

void lua_push(lua_State* L, const OperatorType& O) {
  OperatorType* target = korvan::NewOperatorValue(L);
  *target = O;
}
void lua_push(lua_State* L, const OperatorType* O) { lua_push(L, *O); }

void lua_push(lua_State* L, const WaveFunctionType& psi) {
  WaveFunctionType* target = korvan::NewWavefunctionValue(L);
  *target = psi;
}
void lua_push(lua_State* L, const WaveFunctionType* psi) { lua_push(L, *psi); }

std::vector<WaveFunctionType> luaL_checkarray_WaveFunctionType(lua_State* L, int idx, unsigned* count) {
  korvan::CheckTable(L, idx);
  const int table = korvan::PushListCopy(L, idx);  // the copies share storage with values kept alive here
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned>(n);
  std::vector<WaveFunctionType> out(n);
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k + 1));
    out[k] = *korvan::CheckWavefunction(L, -1);
    lua_pop(L, 1);
  }
  return out;
}

std::vector<WaveFunctionType*> luaL_checkarray_PointerWaveFunctionType(lua_State* L, int idx, unsigned* count) {
  korvan::CheckTable(L, idx);
  // The pointers are read from a copy of the list left on the stack: whatever script code later in
  // the call does to the list, the functions stay alive.
  const int table = korvan::PushListCopy(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned>(n);
  std::vector<WaveFunctionType*> out(n);
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k + 1));
    out[k] = korvan::CheckWavefunction(L, -1);
    lua_pop(L, 1);
  }
  return out;
}

OperatorList::~OperatorList() {
  for (size_t k = 0; k < records.size(); ++k)
    if (owned[k]) FreeOperator(&records[k]);
}

void luaL_checkarray_OperatorType(lua_State* L, int idx, unsigned* count, OperatorList* out) {
  korvan::CheckTable(L, idx);
  // The records share the blocks of the script values: they are read from a copy of the list left
  // on the stack, which keeps the values alive for the call.
  const int table = korvan::PushListCopy(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned>(n);
  out->records.assign(n, OperatorType{});
  out->owned.assign(n, false);
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k + 1));
    out->records[k] = *korvan::CheckOperator(L, -1);
    lua_pop(L, 1);
    for (size_t j = 0; j < k; ++j) {
      if (out->records[k].l != out->records[j].l) continue;
      OperatorType copy{};
      const int status = OperatorCopy(&copy, out->records[j]);
      out->records[k] = copy;
      out->owned[k] = true;
      if (status != 0) throw korvan::ScriptError("OperatorCopy failed while reading argument list");
      break;
    }
  }
}

void LuaPushTable_WaveFunctionType(lua_State* L, const WaveFunctionType* psi, unsigned n) {
  lua_createtable(L, static_cast<int>(n), 0);
  for (unsigned i = 0; i < n; ++i) {
    lua_push(L, psi[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}
