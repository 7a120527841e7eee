// ResponseFunction.CalculateGfromG0andSigma: G from G0 and a self-energy by one of four routes.
#pragma once

#include <lua.hpp>

int LuaCalculateGfromG0andSigma(lua_State* L);
