// Table form of tensors.
#include "script/matrices/tensor_tables.h"

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"

namespace {

void PushElement(lua_State* L, const CompactTensorType& T, size_t p) {
  if (!T.QComplex) {
    lua_pushnumber(L, T.data[p]);
    return;
  }
  // Complex elements lie as adjacent re, im pairs, so element p starts at 2p.
  const double re = T.data[2 * p], im = T.data[2 * p + 1];
  if (im == 0.0)
    lua_pushnumber(L, re);
  else
    LuaPushComplexType(L, Complex16{re, im});
}

// The nested table of index `level` whose elements start at storage position `first`.
void PushLevel(lua_State* L, const CompactTensorType& T, uint32_t level, size_t first, size_t stride) {
  const uint32_t d = T.dims[level];
  // `stride` counts the elements below this table, `inner` those below one entry: for dims {2, 3}
  // level 0 has 6 and 3, so its second entry starts at position 3. The test avoids dividing by an
  // empty dimension.
  const size_t inner = d == 0 ? 0 : stride / d;
  lua_createtable(L, int(d), 0);
  for (uint32_t i = 0; i < d; ++i) {
    if (level + 1 == T.rank)
      PushElement(L, T, first + i);
    else
      PushLevel(L, T, level + 1, first + size_t(i) * inner, inner);
    // Pops the entry, so this level's table is on top again for the next one.
    lua_rawseti(L, -2, int(i) + 1);
  }
}

}  // namespace

void LuaPushTable_CompactTensorType(lua_State* L, const CompactTensorType* T) {
  // PushLevel keeps one unfinished table per level on the stack, so the slots needed grow with the
  // rank.
  if (!lua_checkstack(L, int(T->rank) + 8)) throw korvan::ScriptError("Error in LuaPushTable_CompactTensorType: tensor too deep\n");
  // Rank 0 has no dims[0] for PushLevel to read; the table carries just the fields.
  if (T->rank == 0) {
    lua_createtable(L, 0, 4);
  } else {
    size_t total = 1;
    for (uint32_t k = 0; k < T->rank; ++k) total *= T->dims[k];
    PushLevel(L, *T, 0, 0, total);
  }
  lua_pushnumber(L, T->rank);
  lua_setfield(L, -2, "rank");
  lua_pushstring(L, T->name.c_str());
  lua_setfield(L, -2, "name");
  lua_createtable(L, int(T->rank), 0);
  for (uint32_t k = 0; k < T->rank; ++k) {
    lua_pushnumber(L, T->dims[k]);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_setfield(L, -2, "dimensions");
  lua_createtable(L, int(T->rank), 0);
  for (uint32_t k = 0; k < T->rank; ++k) {
    lua_pushboolean(L, T->variant[k] == 1);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_setfield(L, -2, "variant");
  // A script may have replaced the global by a value that is no table.
  korvan::RawGlobal(L, "TensorMeta");
  // Either branch pops the global, leaving the tensor table on top as the result.
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}
