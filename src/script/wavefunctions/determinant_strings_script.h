// Occupation strings of determinants, splitting of wave functions, and the list converter that
// hands computed wave functions to scripts without the empty ones.
#pragma once

#include <lua.hpp>

#include "manybody/wavefunction/wavefunction.h"

// Pushes one new table: each function with determinants becomes a new wave-function value (at the
// next index 1, 2, ...) that takes over its storage; each empty one is released. The array itself
// stays the caller's.
void LuaPushTable_WaveFunctionType_RemoveEmpty(lua_State* L, WaveFunctionType* psi, unsigned count);
