// ResponseFunction.InvertEnergy: the response function with its energy axis mirrored at mu.
#pragma once

#include <lua.hpp>

#include "greens/response/response_function.h"

// out = a copy of G (its representation, tag case and grid) with every energy E -> 2 mu - E; the
// valence and conduction parts of the natural-impurity-orbital forms exchange places. 0, or 1 when
// the copy or the cached matrix of the block form cannot be made.
int ResponseFunctionInvertEnergy(const ResponsefunctionType* G, ResponsefunctionType* out);
int LuaInvertEnergy(lua_State* L);
