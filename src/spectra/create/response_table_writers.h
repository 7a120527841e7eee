// Writers of the script-table form of the scalar chain and pole-list Green's functions, as the
// spectrum and tridiagonalisation functions return them; each table gets ResponseFunctionMeta.
#pragma once

#include <lua.hpp>

#include "greens/chains/green_records.h"

// {{a[0..N]}, {b[0..N-1]}, mu = , type = "Tri", name = }
void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const TriDiagonalMatrixType* chain);
void LuaPushTable_TriDiagonalMatrixType(lua_State* L, const void* chain);
// {{A0, a[0..N-1]}, {b[0..N-1]}, mu = , type = "ListOfPoles", name = }
void LuaPushTable_ListOfPoles(lua_State* L, const ListOfPoles* poles);
void LuaPushTable_ListOfPoles(lua_State* L, const void* poles);
