// Tensor values in scripts and their converters. A tensor is either a Tensor_Type userdata whose
// block is one CompactTensorType (script-ownership flag QUserdata set), or a plain table holding
// the elements as nested tables (element (i1, ..., ir) at T[i1]...[ir]) with the fields "rank",
// "name", "dimensions" and "variant", carrying the metatable held in the global TensorMeta.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

#include "host/complex16.h"
#include "numeric/compact_tensor.h"
#include "script/matrices/tensor_tables.h"  // LuaPushTable_CompactTensorType

inline constexpr const char* kTensorTypeName = "Tensor_Type";

// Ranks above this are refused: the readers and writers of the table form hold one table per
// nesting level on the native and the interpreter stack.
inline constexpr uint32_t kMaximumTensorRank = 1024;

// The tensor at i: for a userdata the record inside it (flag set, nothing allocated); for a table a
// new heap record (flag clear) that the caller releases with FreeCompactTensorIncludingPointer.
// Any other value raises the argument error for a table; a malformed table raises its message.
CompactTensorType* luaL_checkCompactTensor(lua_State* L, int i);
// Reads the nested element tables of the table at i into data from position *k on (advancing *k):
// `levels` tables deep, dims[0] entries at the outermost level, dims[1] in the next, and so on.
// A level whose entry 1 is not a table is the element level; a table found where no level is left
// (nesting deeper than the rank) is refused.
void luaL_checkTableOfTables_complex16(lua_State* L, int i, const uint32_t* dims, uint32_t levels, Complex16* data,
                                       size_t* k);
