// The script form of determinant restrictions, {NF, NB, {mask, minimum, maximum}, ...}: its reader
// (also the options type "DeterminantRestrictionType") and its writer.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>

#include "manybody/wavefunction/determinant_restriction.h"

// Reads the restriction form at idx into R. nil gives no groups. The whole form is read and checked
// into a separate record first and only then replaces R, so an error leaves R as it was (and never
// holds a half-built group). Errors are script errors (korvan::ScriptError).
void luaL_setarray_DeterminatRestrictionType(lua_State* L, int idx, DeterminantRestrictionType* R);
// The same into a new record owned by the caller.
std::unique_ptr<DeterminantRestrictionType> luaL_checkarray_DeterminantRestrictionType(lua_State* L, int idx);

// Pushes the restriction form of R for NF fermion and NB boson modes: {NF, NB, {mask text, minimum,
// maximum}, ...}, the masks in determinant text form; nil when R has no groups.
void LuaPushRestrictions(lua_State* L, const DeterminantRestrictionType& R, unsigned NF, unsigned NB);

// The first group of R that no determinant can meet (its least occupation above its largest, or
// above what the modes of its mask can hold), told as "restriction g ("mask") ...", or "" when every
// group can be met. Such a group is valid: it allows no determinant, and what is computed within
// it is zero; a script rarely means it, so the functions that compute within a restriction say so.
std::string UnmeetableRestrictionGroup(const DeterminantRestrictionType& R);
// Warns on standard error, "function, option name: restriction g ...", when R holds such a group.
void WarnUnmeetableRestriction(lua_State* L, const char* function, const char* option,
                               const DeterminantRestrictionType& R);
