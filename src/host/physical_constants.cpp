// The global table PhysicalConstants: 50 constants in SI units, each an entry table with value,
// units and description that prints as script source.
#include "host/physical_constants.h"

#include <string>

#include "host/converters.h"
#include "host/script_error.h"
#include "host/startup.h"

namespace korvan {

// Holds the constants as plain C++ data and hands them to Lua scripts as one global table.
// Registration copies each row into its own small Lua table, with a metatable for printing, and
// then gives the outer table handlers for printing and for unknown names. Printing one entry reads
// the Lua table back, whereas printing the whole collection walks this array, so the listing keeps
// the row order here. Names become case-sensitive Lua keys: TPlanck is a temperature, tPlanck a
// time.
const PhysicalConstant kPhysicalConstants[50] = {
    {"malpha", 6.64465723e-27, "kg", "alpha particle mass in kilogram"},
    {"gd", 0.8574382311, "", "Deuteron g factor"},
    {"mud", 4.33073504e-27, "J T^-1", "Deuteron magnetic moment in Joule per Tesla"},
    {"md", 3.343583719e-27, "kg", "Deuteron mass in kilogram"},
    {"lambdaCe", 2.4263102367e-12, "m", "Electron Compton wavelength in units of meter"},
    {"ge", -2.00231930436182, "", "Electron g factor"},
    {"mue", -9.28476462e-24, "J T^-1", "Electron magnetic moment in Joule per Tesla"},
    {"me", 9.10938356e-31, "kg", "Electron mass in kilogram"},
    {"lambdaCmu", 1.173444111e-14, "m", "Muon Compton wavelength in units of meter"},
    {"gmu", -2.0023318418, "", "Muon g factor"},
    {"mumu", -4.49044826e-26, "J T^-1", "Muon magnetic moment in Joule per Tesla"},
    {"mmu", 1.883531594e-28, "kg", "Muon mass in kilogram"},
    {"lambdaCn", 1.319590904e-15, "m", "Neutron Compton wavelength in units of meter"},
    {"gn", -3.82608545, "", "Neutron g factor"},
    {"mun", -9.662365e-27, "J T^-1", "Neutron magnetic moment in Joule per Tesla"},
    {"mn", 1.674927471e-27, "kg", "Neutron mass in kilogram"},
    {"lambdaCp", 1.32140985396e-15, "m", "Proton Compton wavelength in units of meter"},
    {"gp", 5.585694702, "", "Proton g factor"},
    {"mup", 1.4106067873e-26, "J T^-1", "Proton magnetic moment in Joule per Tesla"},
    {"mp", 1.672621898e-27, "kg", "Proton mass in kilogram"},
    {"lambdaCtau", 6.97787e-16, "m", "Tau Compton wavelength in units of meter"},
    {"mtau", 3.167e-27, "kg", "Tau mass in kilogram"},
    {"Z0", 376.730313461, "Ohm", "Characteristic impedance of vacuum in Ohm"},
    {"G", 6.67408e-11, "m^3 kg^-1 s^-2",
     "Newtonian constant of graviation in units of meter cubed per kilogram per second squared"},
    {"lPlanck", 1.616229e-35, "m", "Planck length in meter"},
    {"mPlanck", 2.17647e-08, "kg", "Planck mass in kilogram"},
    {"TPlanck", 1.416808e+32, "K", "Planck temperature in Kelvin"},
    {"tPlanck", 5.39116e-44, "s", "Planck time in seconds"},
    {"G0", 7.748091731e-05, "S", "Conductance quantum in units of Siemens"},
    {"R0", 12906.4037278, "Ohm", "Resistance quantum in units of Ohm"},
    {"KJ", 483597852500000.0, "Hz V^_1", "Josephson constant in Herz per Volt"},
    {"Phi0", 2.067833831e-15, "Wb", "Magnetic flux quantum in units of Weber"},
    {"RK", 25812.807455, "Ohm", "Klaus von Klitzing constant in units of Ohm"},
    {"re", 2.8179403227e-15, "m", "classical electron radius in meter"},
    {"mu", 1.66053904e-27, "kg", "Atomic mass constant in kilogram"},
    {"muN", 5.050783699e-27, "J T^-1", "Nuclear magneton in Joule per Tesla"},
    {"F", 96485.33289, "C mol^-1", "Faraday constant in units of Coulomb per mole"},
    {"R", 8.3144598, "J mol^-1 K^-1", "Molar gas constant in Joule per mole per Kelvin"},
    {"sigma", 5.670367e-08, "W m^-2 K^-4",
     "Stefan-Boltzmann constant in Wat per meter square per Kelvin to the forth power"},
    {"e", 1.6021766208e-19, "C", "Elementary charge in units of Coulomb"},
    {"a0", 5.2917721067e-11, "m", "Bohr radius in meter"},
    {"c", 299792458.0, "m s^-1", "speed of light in vacuum in meter per second"},
    {"epsilon0", 8.854187817620389e-12, "F m^-1",
     "Electric constant (vacuum permittivity) in Farads per meter"},
    {"mu0", 1.2566370614359173e-06, "N A^-2",
     "Magnetic constant (vacuum permeability) in Newton per Ampare squared"},
    {"h", 6.62607004e-34, "J s", "Planck's constant in Joule per second"},
    {"hbar", 1.0545718e-34, "J s", "Planck's constant divided by 2 pi in Joule per second"},
    {"muB", 9.274009994e-24, "J T^-1", "Bohr magneton in Joule per Tesla"},
    {"kB", 1.38064852e-23, "J K^-1", "Boltzmann constant in units of Joule per Kelvin"},
    {"NA", 6.022140857e+23, "mol^-1", "Avogadro constant in units of number of particles per mole"},
    {"alpha", 0.0072973525664, "", "fine-structure constant (1/(4 pi epsilon0) e^2/(hbar c)"},
};

}  // namespace korvan

namespace {

// Reads the three fields with raw gets, so no metamethod of the entry runs. Each get leaves its
// value on the stack, which is why the table is addressed by the absolute index 1 and the new
// value by -1.
int LuaPhysicalConstantsToString(lua_State* L) {
  korvan::CheckTable(L, 1);
  lua_pushstring(L, "value");
  lua_rawget(L, 1);
  double value = korvan::CheckNumber(L, -1);
  lua_pushstring(L, "units");
  lua_rawget(L, 1);
  std::string units = korvan::CheckString(L, -1);
  lua_pushstring(L, "description");
  lua_rawget(L, 1);
  std::string description = korvan::CheckString(L, -1);
  // Drops the three fields together; units and description were copied into std::string before
  // this, so they no longer depend on the Lua stack.
  lua_pop(L, 3);
  // The result is still valid Lua: a line comment, the number, then a block comment whose trailing
  // dashes open another line comment. The speed of light, 299792458, gives 2.997924580000000E+08,
  // 21 characters padded to 22, which leaves room for a minus sign.
  std::string text = korvan::Format("-- %s\n%22.15E --[[ %s ]]--", description.c_str(), value,
                                    units.c_str());
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Ignores its argument and formats from the C++ array, so changes a script makes to the Lua table
// do not show here.
int AllPhysicalConstantsToString(lua_State* L) {
  std::string text = "PhysicalConstants:\n\n";
  // The name is padded to 8 columns but never cut: epsilon0 fits exactly, while lambdaCtau with 10
  // characters moves its equals sign two columns right.
  for (const korvan::PhysicalConstant& c : korvan::kPhysicalConstants)
    text += korvan::Format("-- %s\n%-8s= %22.15E  --[[ %s ]]--\n\n", c.description, c.name,
                           c.value, c.units);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Lua calls an __index function with the table and the key, and just for keys the table lacks. A
// misspelled constant therefore raises an error instead of reading as nil.
int PhysicalConstantsFailed(lua_State* L) {
  const char* key = korvan::CheckString(L, 2);
  throw korvan::ScriptError(korvan::Format("PhysicalConstants does not have the element: %s", key));
}

}  // namespace

int PhysicalConstantsToString(lua_State* L) {
  return korvan::LuaProtected<LuaPhysicalConstantsToString>(L);
}

// Leaves the Lua stack as it found it and returns no values, since the finished table is popped
// into the global.
int RegisterPhysicalConstants(lua_State* L) {
  lua_createtable(L, 0, 50);
  for (const korvan::PhysicalConstant& c : korvan::kPhysicalConstants) {
    lua_pushstring(L, c.name);
    // From here the stack holds the outer table, the name and the entry. Each field's key and
    // value go on top, so -3 means the entry until the last rawset.
    lua_createtable(L, 0, 3);
    lua_pushstring(L, "value");
    lua_pushnumber(L, c.value);
    lua_rawset(L, -3);
    lua_pushstring(L, "units");
    lua_pushstring(L, c.units);
    lua_rawset(L, -3);
    lua_pushstring(L, "description");
    lua_pushstring(L, c.description);
    lua_rawset(L, -3);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, PhysicalConstantsToString);
    lua_setfield(L, -2, "__tostring");
    lua_setmetatable(L, -2);
    // With the metatable popped, -3 is now the outer table, and the entry is stored under its
    // name.
    lua_rawset(L, -3);
  }
  // Only the outer table gets __index; a missing field of a single entry still reads as nil.
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, korvan::LuaProtected<PhysicalConstantsFailed>);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, korvan::LuaProtected<AllPhysicalConstantsToString>);
  lua_setfield(L, -2, "__tostring");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "PhysicalConstants");
  return 0;
}
