// Installs the script interface of every layer from the registration tables, in the program's
// fixed order, and holds the base library's addition `warning`.
#include "host/script_libraries.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "host/complex_script.h"
#include "host/progress.h"
#include "host/registration.h"

namespace {

// The four ways a step is installed. Metatable goes into the registry, where scripts do not see it
// by name; GlobalTable and MetaGlobal both become a global table and differ only in the room
// reserved for the entries; Globals puts each entry straight among the globals.
enum class Kind { Metatable, GlobalTable, MetaGlobal, Globals };

// Globals steps carry a null scriptName, since each entry brings its own name; the other kinds
// hand scriptName to Lua without a check, so it must be set there.
struct RegistrationStep {
  Kind kind;
  const char* scriptName;  // registry name of a metatable, or the name of a global
  const char* table;       // registration table, or null for a metatable without entries
};

// The order matters only where a later step replaces a global of the same name.
constexpr RegistrationStep kSteps[] = {
    {Kind::Metatable, "Operator_Type", "Operator_meta"},
    {Kind::Metatable, "Wavefunction_Type", "Wavefunction_meta"},
    {Kind::Metatable, "Spectra_Type", "Spectra_meta"},
    {Kind::GlobalTable, "Spectra", "Spectra_func"},
    {Kind::Metatable, "Graphics_Type", "Graphics_meta"},
    {Kind::GlobalTable, "Graphics", "Graphics_func"},
    {Kind::Metatable, "BitMap_Type", "BitMap_meta"},
    {Kind::GlobalTable, "BitMap", "BitMap_func"},
    {Kind::Metatable, "GaussianRadialFunction_Type", "GaussianRadialFunction_meta"},
    {Kind::GlobalTable, "GaussianRadialFunction", "GaussianRadialFunction_func"},
    {Kind::Metatable, "InterpolatingFunction_Type", "InterpolatingFunction_meta"},
    {Kind::GlobalTable, "InterpolatingFunction", "InterpolatingFunction_func"},
    {Kind::Metatable, "TightBinding_Type", "TightBinding_meta"},
    {Kind::GlobalTable, "TightBinding", "TightBinding_func"},
    {Kind::Metatable, "ResponseFunction_Type", "ResponseFunction_meta"},
    {Kind::GlobalTable, "ResponseFunction", "ResponseFunction_func"},
    {Kind::MetaGlobal, "ResponseFunctionMeta", "ResponseFunctionTable_meta"},
    {Kind::Metatable, "Matrix_Type", "Matrix_meta"},
    {Kind::GlobalTable, "Matrix", "Matrix_func"},
    {Kind::MetaGlobal, "MatrixMeta", "MatrixTable_meta"},
    {Kind::MetaGlobal, "MatrixRowMeta", "Matrix_Row_meta"},
    {Kind::Metatable, "Tensor_Type", "Tensor_meta"},
    {Kind::GlobalTable, "Tensor", "Tensor_func"},
    {Kind::MetaGlobal, "TensorMeta", "TensorTable_meta"},
    {Kind::Metatable, "SparseMatrix_Type", "SparseMatrix_meta"},
    {Kind::Metatable, "StuttgartCTRL_Type", "StuttgartCTRL_meta"},
    {Kind::Metatable, "StuttgartHAMR_Type", "StuttgartHAMR_meta"},
    {Kind::Metatable, "DresdenFPLO_Type", "DresdenFPLO_meta"},
    {Kind::Metatable, "Zu_Type", "Zu_meta"},
    {Kind::GlobalTable, "Zu", "Zu_func"},
    {Kind::Metatable, "Tobrek_Type", "Tobrek_meta"},
    {Kind::GlobalTable, "Tobrek", "Tobrek_func"},
    {Kind::Metatable, "CSRMatrix_Type", "CSRMatrix_meta"},
    {Kind::Metatable, "Dovan_Type", "Dovan_meta"},
    {Kind::GlobalTable, "Dovan", "Dovan_func"},
    {Kind::Globals, nullptr, "global_functions"},
    {Kind::Globals, nullptr, "mathlib"},
};

// The table to fill is on top of the stack, and must be on top again afterwards: luaopen_ssp pops
// it or names it right after the call.
void SetFields(lua_State* L, const char* table) {
  if (table != nullptr) korvan::SetRegistrationFields(L, table);
}

// Only a size hint for lua_createtable; a wrong count would cost a rehash, not an entry.
int EntryCount(const char* table) {
  return table == nullptr ? 0 : static_cast<int>(korvan::RegistrationEntries(table).size());
}

}  // namespace

int luaopen_ssp(lua_State* L) {
  for (const RegistrationStep& step : kSteps) {
    switch (step.kind) {
      case Kind::Metatable:
        // When the name is already registered this pushes the existing metatable, so a second run
        // refills it and values made earlier keep their methods. The global tables are made anew
        // instead.
        luaL_newmetatable(L, step.scriptName);
        SetFields(L, step.table);
        lua_pop(L, 1);
        break;
      case Kind::GlobalTable:
        lua_createtable(L, 0, EntryCount(step.table));
        SetFields(L, step.table);
        lua_setglobal(L, step.scriptName);
        break;
      case Kind::MetaGlobal:
        lua_createtable(L, 0, 0);
        SetFields(L, step.table);
        lua_setglobal(L, step.scriptName);
        break;
      case Kind::Globals:
        // Light C functions: the global and the library field are the same function value.
        for (const korvan::LuaFunctionEntry& e : korvan::RegistrationEntries(step.table)) {
          lua_pushcfunction(L, e.function);
          // The last step wins: a name in both global_functions and mathlib ends up as the mathlib
          // function.
          lua_setglobal(L, e.name);
        }
        break;
    }
  }
  return 0;
}

void luaconstants(lua_State* L) {
  LuaPushComplexType(L, Complex16{0.0, 1.0});
  lua_setglobal(L, "I");
  lua_pushnumber(L, 3.141592653589793);
  lua_setglobal(L, "Pi");
  lua_pushnumber(L, 3.141592653589793);
  lua_setglobal(L, "pi");
  lua_pushnumber(L, 2.718281828459045);
  lua_setglobal(L, "E");
  lua_pushnumber(L, 2.718281828459045);
  lua_setglobal(L, "e");
  lua_pushnumber(L, std::numeric_limits<double>::infinity());
  lua_setglobal(L, "inf");
}

namespace {

// "file:line: " of the calling script line and the formatted message, as one string on the stack.
void PushWarningText(lua_State* L, const char* format, va_list args) {
  lua_Debug ar;
  // Level 0 is the running native function, level 1 its caller. A caller without line information,
  // such as another C function, has currentline -1 and gets no prefix.
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0)
    lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
  else
    lua_pushliteral(L, "");
  // Lua's own formatter takes plain conversions such as %s and %d, but no width, precision or
  // flags.
  lua_pushvfstring(L, format, args);
  lua_concat(L, 2);
}

}  // namespace

int luaL_warning(lua_State* L, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PushWarningText(L, format, args);
  va_end(args);
  korvan::progress::BeforeStandardOutput();
  std::printf("warning: %s\n", lua_tostring(L, -1));
  // Popped only after printing, because the text belongs to the Lua string on the stack.
  lua_pop(L, 1);
  return 0;
}

int luaL_warningerr(lua_State* L, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PushWarningText(L, format, args);
  va_end(args);
  // Standard output is flushed first so that earlier output comes before the warning when both
  // streams share a terminal.
  std::fflush(stdout);
  korvan::progress::Clear();
  std::fprintf(stderr, "warning: %s\n", lua_tostring(L, -1));
  std::fflush(stderr);
  lua_pop(L, 1);
  return 0;
}

int luaB_warning(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  // The script's text goes in as an argument, not as the format, so a "%" in it is printed as it
  // stands.
  luaL_warning(L, "%s", text);
  return 0;
}

// Counts every key, not just the sequence: {10, 20, x = 1} gives 3 where # gives 2. The index must
// not be relative to the top, since the nil pushed first would shift it: -1 would then name that
// nil.
int luaJxw_fulltablelen(lua_State* L, int index) {
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++count;
    // Drops the value and keeps the key, from which lua_next continues; at the end it pops the key
    // too, leaving the stack as it was.
    lua_pop(L, 1);
  }
  return count;
}
