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

#include "host/converters.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

inline constexpr const char* kOperatorTypeName = "Operator_Type";
inline constexpr const char* kWavefunctionTypeName = "Wavefunction_Type";

namespace korvan {

template <>
struct LuaRecordTraits<OperatorType> {
  static constexpr const char* kMetatable = "Operator_Type";
};
template <>
struct LuaRecordTraits<WaveFunctionType> {
  static constexpr const char* kMetatable = "Wavefunction_Type";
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

// A table of new wave-function values, one per record of the block (each value takes over its
// record; members that share one basis keep sharing it).
void LuaPushTable_WaveFunctionType(lua_State* L, const WaveFunctionType* psi, unsigned n);
