// Registration tables of native script functions. Every layer adds its entries to the named
// tables from its own source file (KORVAN_REGISTER); start-up reads the tables by name and
// installs them in its fixed order.
#pragma once

#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <vector>

#include "host/script_error.h"

namespace korvan {

struct LuaFunctionEntry {
  const char* name;
  lua_CFunction function;
};

// An entry whose native function runs behind the exception wrapper.
template <int (*F)(lua_State*)>
constexpr LuaFunctionEntry Entry(const char* name) {
  return LuaFunctionEntry{name, &LuaProtected<F>};
}

// The collector calls a type's __gc for every value that carries the type's metatable, and a
// plain table can carry it too (setmetatable({}, getmetatable(op))). Such a table owns nothing
// to release. Refused as a wrong argument, it raised "error in __gc metamethod" out of whatever
// ran when the collector came by, a native function's allocation as well (jumping over its C++
// objects), at no fixed place and again at every later collection.
template <int (*F)(lua_State*)>
int ReleaseUnlessTable(lua_State* L) {
  return lua_type(L, 1) == LUA_TTABLE ? 0 : F(L);
}

// The __gc entry of a script type, its release F behind ReleaseUnlessTable.
template <int (*F)(lua_State*)>
constexpr LuaFunctionEntry FinalizerEntry() {
  return Entry<ReleaseUnlessTable<F>>("__gc");
}

// Adds entries to the registration table `table` ("global_functions", "mathlib",
// "Operator_meta", "Complex_func", ...). Entries keep the order in which they were added.
void AddRegistrationEntries(const char* table, std::initializer_list<LuaFunctionEntry> entries);

// The entries of a registration table (empty when no layer supplied any).
const std::vector<LuaFunctionEntry>& RegistrationEntries(const std::string& table);

// Sets every entry of `table` as a field of the table on top of the stack.
void SetRegistrationFields(lua_State* L, const std::string& table);

// Records the script name of every native function reachable from the globals ("CreateSpectra",
// "Matrix.Eigensystem"), globals first, the first name found kept; run once the libraries are
// installed. Messages use it where the caller gave the function no name (pcall, a local alias).
void NameScriptFunctions(lua_State* L);
// The recorded script name of f, or null.
const char* RegisteredFunctionName(lua_CFunction f);
// Records names for native functions that no table holds: the methods a script value hands out
// from its __index (`S.Print`, `psi.Chop`), named "Spectra_Type.Print". The progress line shows a
// call only under a name, and messages use it where the caller gave none. A name given earlier
// for the same function is kept.
void NameMethods(std::initializer_list<LuaFunctionEntry> methods);

}  // namespace korvan

#define KORVAN_REGISTRATION_CONCAT2(a, b) a##b
#define KORVAN_REGISTRATION_CONCAT(a, b) KORVAN_REGISTRATION_CONCAT2(a, b)
// KORVAN_REGISTER("global_functions", {korvan::Entry<LuaBraket>("Braket"), ...});
// (The variable is numbered by __COUNTER__, so two files of one unity batch never clash.)
#define KORVAN_REGISTER(table, ...)                                               \
  static const bool KORVAN_REGISTRATION_CONCAT(korvanRegistration_, __COUNTER__) = \
      (korvan::AddRegistrationEntries(table, __VA_ARGS__), true)
