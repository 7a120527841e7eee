// The global table EnergyUnits: ten energy units expressed in a base unit chosen by the script
// (EnergyUnits.Set = "Ryd"), and their full conversion table.
#include <string>

#include "host/converters.h"
#include "host/physical_constants.h"
#include "host/script_error.h"
#include "host/startup.h"

namespace korvan {

// Builds a Lua global that maps each unit, under both its name and its symbol, to an entry holding
// its size in a chosen base unit. The numbers derive from the joule values in this array, so
// changing the base rebuilds the whole table and replaces the global; a script that kept a
// reference to the earlier table still sees the earlier values. The metatable routes assignment to
// the missing key Set back into the builder and turns reads of unknown keys into script errors.
// Printing the global gives the full conversion matrix, whatever the base.
const EnergyUnit kEnergyUnits[10] = {
    {"Joule", "J", 1.0,
     "Energy transferred (or work done) to an object when a force of one newton acts on that "
     "object in the direction of its motion through a distance of one meter"},
    {"Rydberg", "Ryd", 2.179872324952945e-18,
     "Rydberg, binding energy of a clasical electron to a point potential of 1 unit of "
     "electrical charge"},
    {"Hartree", "Ha", 4.35974464990589e-18, "Hartree energy (2 Rydberg)"},
    {"electron Volt", "eV", 1.6021766207999999e-19,
     "The amount of energy gained (or lost) by the charge of a single electron moved across an "
     "electric potential difference of one volt"},
    {"Kelvin", "K", 1.3806485200000002e-23, "kB Boltzmann constant"},
    {"Tesla", "T", 9.274009993999999e-24, "muB Bohr magneton"},
    {"pernm", "nm^-1", 1.9864458241717586e-16, "10^9 h c"},
    {"percm", "cm^-1", 1.9864458241717587e-23, "100 h c"},
    {"TeraHz", "THz", 6.626070040000001e-22, "10^12 h"},
    {"perfs", "fs^-1", 6.626070040000001e-19, "10^15 h"},
};

namespace {

// Matches name or symbol exactly, case included: "Ryd" and "Rydberg" find the same row, "ryd"
// finds none. The pointer refers into the static array and needs no release.
const EnergyUnit* FindUnit(const std::string& unit) {
  for (const EnergyUnit& u : kEnergyUnits)
    if (unit == u.name || unit == u.symbol) return &u;
  return nullptr;
}

void PushEntry(lua_State* L, const EnergyUnit& u, const EnergyUnit& base, double factor) {
  lua_createtable(L, 0, 3);
  lua_pushstring(L, "value");
  // With eV as base, the Rydberg entry gets 2.1799e-18 / 1.6022e-19, about 13.606.
  lua_pushnumber(L, u.joule * factor);
  lua_rawset(L, -3);
  lua_pushstring(L, "units");
  lua_pushstring(L, base.symbol);
  lua_rawset(L, -3);
  lua_pushstring(L, "description");
  lua_pushstring(L, u.description);
  lua_pushstring(L, " in units of ");
  lua_pushstring(L, base.name);
  lua_concat(L, 3);
  lua_rawset(L, -3);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, PhysicalConstantsToString);
  lua_setfield(L, -2, "__tostring");
  lua_setmetatable(L, -2);
}

int EnergyUnitsNewIndex(lua_State* L);
int EnergyUnitsIndex(lua_State* L);
int AllEnergyUnitsToString(lua_State* L);

// Builds the table for `base` and stores it as the global; an unknown unit changes nothing.
void BuildEnergyUnits(lua_State* L, const std::string& unit) {
  const EnergyUnit* base = FindUnit(unit);
  if (base == nullptr)
    throw ScriptError(Format(
        "EnergyUnits tried to set standard unit: %s, but this unit does not excist", unit.c_str()));
  const double factor = 1.0 / base->joule;
  lua_createtable(L, 0, 20);
  for (const EnergyUnit& u : kEnergyUnits) {
    // Name and symbol get separate entry tables, so a script that edits one does not alter the
    // other.
    PushEntry(L, u, *base, factor);
    lua_setfield(L, -2, u.name);
    PushEntry(L, u, *base, factor);
    lua_setfield(L, -2, u.symbol);
  }
  // The metatable goes on only after the entries are stored: lua_setfield honours __newindex,
  // which would reject each unit key.
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, LuaProtected<EnergyUnitsNewIndex>);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, LuaProtected<EnergyUnitsIndex>);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, LuaProtected<AllEnergyUnitsToString>);
  lua_setfield(L, -2, "__tostring");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "EnergyUnits");
}

// Lua calls this only for keys the table lacks, with table, key and value as arguments 1 to 3.
int EnergyUnitsNewIndex(lua_State* L) {
  std::string key = CheckString(L, 2);
  if (key != "Set")
    throw ScriptError(Format("You can change the standard Units in EnergyUnits by "
                             "EnergyUnits.Set, no other options are available: %s",
                             key.c_str()));
  BuildEnergyUnits(L, CheckString(L, 3));
  return 0;
}

int EnergyUnitsIndex(lua_State* L) {
  const char* key = CheckString(L, 2);
  throw ScriptError(Format("EnergyUnits does not have the element: %s", key));
}

int AllEnergyUnitsToString(lua_State* L) {
  std::string text = "Conversion table between energy units\n      ";
  for (const EnergyUnit& u : kEnergyUnits) text += Format("%-18s", u.name);
  text += "\n      ";
  for (const EnergyUnit& u : kEnergyUnits) text += Format("%-18s", u.symbol);
  text += "\n";
  for (const EnergyUnit& row : kEnergyUnits) {
    text += Format("%-6s", row.symbol);
    for (int j = 0; j < 10; ++j) {
      // One row unit expressed in the column unit: row Ha, column Ryd gives 2. The Joule column
      // needs no division because its factor is 1.
      double cell = j == 0 ? row.joule * 1.0 : row.joule / kEnergyUnits[j].joule;
      // Seventeen characters and a blank match the 18-wide headings; the six-wide row symbol
      // matches their indent.
      text += Format("%17.11E ", cell);
    }
    text += "\n";
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Argument 1 must be a string, since the pointer goes straight into a std::string.
int RegisterEnergyUnitsProtected(lua_State* L) {
  BuildEnergyUnits(L, lua_tostring(L, 1));
  return 0;
}

}  // namespace
}  // namespace korvan

int RegisterEnergyUnits(lua_State* L, const char* baseUnit) {
  // Run behind the error wrapper so that an unknown unit raises a script error like Set does.
  lua_pushcfunction(L, korvan::LuaProtected<korvan::RegisterEnergyUnitsProtected>);
  lua_pushstring(L, baseUnit);
  lua_call(L, 1, 0);
  return 1;
}

int luaopen_units(lua_State* L) {
  RegisterPhysicalConstants(L);
  RegisterEnergyUnits(L, "eV");
  return 0;
}
