// The script side of the real-space densities: the argument checks shared by Dovan.RealspaceDensity
// and the isosurface functions, and the result list of a grid density.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "molecular/realspace_density.h"
#include "script/matrices/matrix_script.h"

// Reads arguments 1 to 3 (and 4 with positionsGiven) and checks them with the grid size n and the
// edge D; every refusal is a script error naming RealspaceDensity. A density matrix that is not
// Hermitian within rounding only draws a warning.
void LuaRealspaceDensityCheckAndSecurityMeasures(lua_State* L, korvan::MatrixArgument& rho,
                                                 RealspaceFunctions& functions, std::vector<std::string>& orbitals,
                                                 RealspacePositions& positions, bool positionsGiven, int n, double D);

// Pushes the list of a grid density: one entry {{x, y, z}, value} per grid point, in grid order.
void LuaPushRealspaceGrid(lua_State* L, const std::vector<doubleVecValPair>& grid);
