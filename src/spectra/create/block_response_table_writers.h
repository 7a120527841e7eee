// Writers of the script-table form of block chains and block lists of poles, as the block
// spectrum functions return them; every block is a table of rows (matrix metatable) and each
// table gets ResponseFunctionMeta.
#pragma once

#include <lua.hpp>

#include "greens/block/block_green_records.h"

// {{A0, ..., AN}, {B0, ..., BN-1}, mu = , type = "Tri", name = , BlockSize = {sizes 0..N}}
void LuaPushTable_BlockTriDiagonalMatrixType(lua_State* L, const BlockTriDiagonalMatrixType* chain);
void LuaPushTable_BlockTriDiagonalMatrixType(lua_State* L, const void* chain);
// {{A0, E1, ..., EN}, {W1, ..., WN}, mu = , type = "ListOfPoles", name = }
void LuaPushTable_BlockListOfPoles(lua_State* L, const BlockListOfPoles* poles);
void LuaPushTable_BlockListOfPoles(lua_State* L, const void* poles);
