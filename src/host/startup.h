// The start-up calls that the program entry makes, in this order, after the standard libraries
// are open. Each is defined by the layer file that owns the registered values.
#pragma once

#include <lua.hpp>

// The extended math library: opened in place of the standard "math" library (as luaL_openlibs
// would open it) and stored as the global math. Returns 1 (the table is left on the stack).
int luaopen_korvan_math(lua_State* L);

// The global table PhysicalConstants.
int RegisterPhysicalConstants(lua_State* L);
// The global table EnergyUnits with the given base unit ("eV").
int RegisterEnergyUnits(lua_State* L, const char* baseUnit);
// The metatable "Complex_Type" and then the global table Complex.
int luaopen_Complex(lua_State* L);
// Every metatable and global library table of the program, then the global functions and the
// math entries as globals.
int luaopen_ssp(lua_State* L);
// The globals I, Pi, pi, E, e and inf.
void luaconstants(lua_State* L);
// Seeds the Mersenne twister from the platform generator (after the collector pause is set).
void SeedMersenneTwisterAtStartup();
