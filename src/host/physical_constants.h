// The global tables PhysicalConstants and EnergyUnits: named values with units and descriptions.
#pragma once

#include <lua.hpp>

// __tostring of one entry table {value, units, description}: a comment line with the
// description, the value as "%22.15E" and the units in a block comment. Shared by the entries
// of PhysicalConstants and of EnergyUnits.
int PhysicalConstantsToString(lua_State* L);

// Builds PhysicalConstants and then EnergyUnits with the base unit "eV".
int luaopen_units(lua_State* L);

namespace korvan {

struct PhysicalConstant {
  const char* name;
  double value;
  const char* units;
  const char* description;
};
// The 50 constants in SI units, in listing order.
extern const PhysicalConstant kPhysicalConstants[50];

struct EnergyUnit {
  const char* name;
  const char* symbol;
  double joule;  // energy of one unit in Joule
  const char* description;
};
extern const EnergyUnit kEnergyUnits[10];

}  // namespace korvan
