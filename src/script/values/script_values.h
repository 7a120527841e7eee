// Script values of operators and wave functions: how a new value is made, how native code reaches
// the record inside it, and the converter forms (lua_check, lua_push, luaL_isType) of both records.
//
// A value is a full userdata whose block is the record itself. A new value is made with an empty
// record and its metatable at once, and the record is filled in place afterwards: an error raised
// while filling leaves a value whose __gc releases whatever was filled, and nothing else can see
// the half-made value. __gc releases the storage and leaves an empty record, so a second __gc (a
// script may call the metamethod itself) releases nothing twice; a released value is refused by
// every accessor.
#pragma once

#include <lua.hpp>

#include <new>
#include <vector>

#include "host/converters.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

inline constexpr const char* kOperatorTypeName = "Operator_Type";
inline constexpr const char* kWavefunctionTypeName = "Wavefunction_Type";

namespace korvan {

template <>
struct LuaRecordTraits<OperatorType> {
  static constexpr const char* kMetatable = "Operator_Type";
  static OperatorType* Test(lua_State* L, int idx);  // TestOperator
};
template <>
struct LuaRecordTraits<WaveFunctionType> {
  static constexpr const char* kMetatable = "Wavefunction_Type";
  static WaveFunctionType* Test(lua_State* L, int idx);  // TestWavefunction
};

// A new value with an empty record (safe for __gc) and its metatable, left on top of the stack.
template <class T>
T* NewScriptRecord(lua_State* L, const char* metatable) {
  void* block = lua_newuserdata(L, sizeof(T));
  T* record = new (block) T{};
  luaL_setmetatable(L, metatable);
  return record;
}
inline OperatorType* NewOperatorValue(lua_State* L) { return NewScriptRecord<OperatorType>(L, kOperatorTypeName); }
inline WaveFunctionType* NewWavefunctionValue(lua_State* L) {
  return NewScriptRecord<WaveFunctionType>(L, kWavefunctionTypeName);
}

// The record of an operator value at idx, or null for any other value (a released value counts as
// an operator and raises). Never raises for a value of another type.
OperatorType* TestOperator(lua_State* L, int idx);
WaveFunctionType* TestWavefunction(lua_State* L, int idx);
// The same, raising the interpreter's argument error naming the type for any other value.
OperatorType* CheckOperator(lua_State* L, int idx);
WaveFunctionType* CheckWavefunction(lua_State* L, int idx);

// Interpreter steps the wave-function arithmetic takes around its results: two full collections
// before a retry, one incremental step after a result (only while the collector runs).
void CollectBeforeRetry(lua_State* L);
void CollectorStep(lua_State* L);

// Nesting limit of the element-wise arithmetic on tables (a table that contains itself would
// otherwise recurse without end).
inline constexpr int kMaximumOperandDepth = 64;
// Raises when `depth` exceeds the limit or the interpreter stack cannot grow for one more level.
void CheckOperandDepth(lua_State* L, int depth, const char* operation);

// Operators and wave functions must have the same numbers of fermion and boson modes.
void CheckOperatorFitsWavefunction(const OperatorType& O, const WaveFunctionType& psi);
// Pushes a new wave function: O applied to psi, or with `adjoint` the ket whose bra is <psi|O
// (O's conjugate transpose, inserted in the normal order `order`, applied to psi). Each step is
// tried again after two full collections; a second failure raises `message`.
void PushOperatorAppliedToWavefunction(lua_State* L, const OperatorType& O, const WaveFunctionType& psi, bool adjoint,
                                       OrderingPredicate order, const char* message);

}  // namespace korvan

// ---- converter forms -----------------------------------------------------------------------------
// The generic record forms of the conversion layer apply (lua_check(T&) a shallow handle sharing
// the script value's storage, lua_check(T*&) the record inside the userdata, luaL_isType). A pushed
// record becomes a new script value that takes over the record's storage: the caller hands the
// record over and frees nothing of it afterwards.
void lua_push(lua_State* L, const OperatorType& O);
void lua_push(lua_State* L, const OperatorType* O);
void lua_push(lua_State* L, const WaveFunctionType& psi);
void lua_push(lua_State* L, const WaveFunctionType* psi);

// List readers (raw elements 1..n of the table at idx; argument error for a table otherwise, and
// naming the type at -1 for a wrong element). The count goes to *count when count is not null.
// Each reader leaves a copy of the list on the stack, which keeps the values alive for the call.
// Wave functions: shallow copies sharing the script values' storage, or the records themselves.
std::vector<WaveFunctionType> luaL_checkarray_WaveFunctionType(lua_State* L, int idx, unsigned* count);
std::vector<WaveFunctionType*> luaL_checkarray_PointerWaveFunctionType(lua_State* L, int idx, unsigned* count);
// Operators: every slot may be changed without touching another. A slot whose storage an earlier
// slot shares (the same operator listed twice) is a deep copy owned by this list and released
// with it; the other slots share storage with their script values. A failed copy raises.
class OperatorList {
 public:
  OperatorList() = default;
  OperatorList(const OperatorList&) = delete;
  OperatorList& operator=(const OperatorList&) = delete;
  ~OperatorList();
  std::vector<OperatorType> records;
  std::vector<bool> owned;
};
void luaL_checkarray_OperatorType(lua_State* L, int idx, unsigned* count, OperatorList* out);

// A table of new wave-function values, one per record of the block (each value takes over its
// record; members that share one basis keep sharing it).
void LuaPushTable_WaveFunctionType(lua_State* L, const WaveFunctionType* psi, unsigned n);
