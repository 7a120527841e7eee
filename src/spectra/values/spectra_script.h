// The script type Spectra_Type (a userdata holding one SpectraTypeArray) and the native functions
// of its metatable, its bound methods and the global table Spectra.
#pragma once

#include <lua.hpp>

#include "numeric/spectrum_record.h"

inline constexpr const char* kSpectraTypeName = "Spectra_Type";

// Pushes a new Spectra_Type value that takes over the content of `spectra`.
void LuaPushSpectra(lua_State* L, SpectraTypeArray&& spectra);
// The payload of a Spectra_Type value at idx, or null for any other value; a released value raises.
SpectraTypeArray* LuaTestSpectra(lua_State* L, int idx);
// The payload, or the interpreter's type error naming "Spectra_Type" for argument idx.
SpectraTypeArray* luaL_checkSpectra(lua_State* L, int idx);

// A copy of a set as CopySpectraArray makes it; a failed copy raises
// "Error: not enough memory to allocate new spectra\n".
SpectraTypeArray CopySpectraArrayOrThrow(const SpectraTypeArray& source);
// A new record shaped like the template with zero points; a failure raises the same error.
void SpectrumAllocateOrThrow(const SpectraType& templ, SpectraType* target);

// Metatable entries.
int LuaSpectraAdd(lua_State* L);
int LuaSpectraSub(lua_State* L);
int LuaSpectraMul(lua_State* L);
int LuaSpectraDiv(lua_State* L);
int LuaSpectraPow(lua_State* L);
int LuaSpectraIndex(lua_State* L);
int LuaSpectraNewIndex(lua_State* L);
int LuaSpectraToString(lua_State* L);
int LuaSpectraDestroy(lua_State* L);

// Bound methods: closures whose single upvalue is the set.
int LuaSpectraPrintMethod(lua_State* L);
int LuaSpectraBroadenMethod(lua_State* L);
int LuaSpectraElementMethod(lua_State* L);
int LuaSpectraShiftMethod(lua_State* L);
int LuaSpectraSumMethod(lua_State* L);
int LuaSpectraMultiplyByEnergyMethod(lua_State* L);

// The library table Spectra.
int LuaSpectraBroaden(lua_State* L);
int LuaSpectraCopy(lua_State* L);
int LuaSpectraElement(lua_State* L);
int LuaSpectraMultiplyByEnergy(lua_State* L);
int LuaSpectraShift(lua_State* L);
int LuaSpectraSum(lua_State* L);
int LuaSpectraToTable(lua_State* L);
int LuaTableToSpectra(lua_State* L);

// Pushes the plain-table form of the set: one table per spectrum holding its points as
// {energy, Complex_Type value} and its named fields.
void LuaPushTable_SpectraTypeArray(lua_State* L, const SpectraTypeArray* spectra);
