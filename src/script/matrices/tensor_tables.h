// The table form of a tensor: nested element tables, one level per index, with the fields
// "rank", "name", "dimensions" and "variant", and the global TensorMeta as metatable.
#pragma once

#include <lua.hpp>

#include "numeric/compact_tensor.h"

// Pushes the table form of T (values copied; T unchanged). An element is a number, or a complex
// value when its imaginary part is not 0 (NaN counts as not 0).
void LuaPushTable_CompactTensorType(lua_State* L, const CompactTensorType* T);
