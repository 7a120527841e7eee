// Energy grids read from and returned to scripts: the grid arguments (Emin, Emax, dE) and the
// table form {{E, Complex}, ...} of a grid.
#pragma once

#include <lua.hpp>

#include <vector>

#include "spectra/create/pole_grid.h"

// Reads Emin, Emax and dE at index, index+1, index+2 (advancing index by 3) and replaces grid by
// floor((Emax - Emin)/dE) + 1 zero points at i*dE + Emin. A step of 0, a quotient that is not
// finite, Emax below Emin or more than 2^32 - 1 points raise "Error in <function>: ...".
void InitializeSpectrum(lua_State* L, int& index, std::vector<mypoint>& grid);
// The same grid from numbers already read; `function` names the caller in the error.
void InitializeSpectrumGrid(double Emin, double Emax, double dE, std::vector<mypoint>& grid, const char* function);

// {Energy, Complex_Type value}.
void lua_push(lua_State* L, const mypoint& point);
// {{E1, c1}, {E2, c2}, ...} in grid order.
void lua_push(lua_State* L, const std::vector<mypoint>& grid);
