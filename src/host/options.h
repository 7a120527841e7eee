// The options protocol of native script functions: a trailing list of {name, value} pairs,
// matched without regard to case against a list of descriptors (name, type name, destination)
// and converted by the descriptor's type name into the destination, which holds the default.
#pragma once

#include <lua.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/converters.h"

// One descriptor; a list ends with an entry whose name is null.
struct LuaOptionsType {
  const char* name;
  const char* type;
  void* destination;
};

// Type names and destination forms built in here:
//   "char*"            const char*  (the interpreter's text, valid during the native call)
//   "int"              int           "uint32_t" uint32_t   "uint16_t" uint16_t   "uint8_t" uint8_t
//                      (all cut toward zero, low bits kept)
//   "double"           double        (finite: NaN and infinities raise "Error in <function>: option
//                      <name> should be a finite number, got nan")
//   "double-or-infinite" double      (+-infinity accepted, NaN refused: for bounds that may be open)
//   "bool"             bool          (false for nil and false only)
//   "array-uint32_t-3" std::array<uint32_t, 3>  (a list of exactly three numbers)
//   "Vector"           korvan::VectorElements   (numbers and complex values; real unless some
//                      element has a significant imaginary part)
// Further type names ("DeterminantRestrictionType", "FramePlotOptions", "LinePlotOptionsArray")
// are installed by the layers that own their records through korvan::RegisterOptionType.

// Parses the options list at idx into the destinations. Returns 0; every failure raises a script
// error (korvan::ScriptError), the destinations of earlier options keeping their new values.
int LuaCheckOptions(lua_State* L, int idx, const LuaOptionsType* options);

// True when the value at idx is a table whose elements 1..raw length are all tables of raw length
// 2 with a string as element 1 (an empty table counts). Never raises.
bool LuaTestOptionsList(lua_State* L, int idx);

// Case-insensitive comparison: 1 when either text is empty, else the difference of the lower-cased
// first differing characters (0 when equal apart from case).
int strcicmp(const char* a, const char* b);

// Pushes a new table holding every key and value of the table at idx (values shared).
void shallowtablecopy(lua_State* L, int idx);

namespace korvan {

// For a position that holds the options list and nothing else (a function's optional last list):
// a value there that is neither a table nor nil (a number, a text, a boolean, a function) raises
// "Error in <function>: the options (argument #k) should be a table, a list of pairs {{\"name\",
// value}, ...}, got the number -1"; read as "no options" it left the call on its defaults without a
// word. `function` null names the running native function. A table passes unread.
void RefuseOptionsOfOtherType(lua_State* L, int idx, const char* function = nullptr);
// The options list of such a position: nothing for nil or no value, the refusal above for another
// value, and every table read by LuaCheckOptions, also one that is no well-formed list (a single pair
// not wrapped, {"NE", 100}, was taken as "no options"), so that its message says what is wrong.
void ReadOptionsOnly(lua_State* L, int idx, const LuaOptionsType* options, const char* function = nullptr);

// Drops nil arguments at the end of the call, down to `least` arguments: a nil where the options
// list goes (a variable that holds no options yet) means no options, as leaving them out does,
// instead of the type error "table expected, got nil". Returns the argument count left.
int DropTrailingNils(lua_State* L, int least);

// A threshold option that compares sizes (Epsilon of the Lanczos and pole routines): below 0 it
// means the same as 0 and hides a sign slip, so it is refused: "Error in <function>: option
// <name> should be at least 0, got -1".
void RefuseNegativeThreshold(const char* function, const char* name, double value);

// Converts the value at `index` by the type name into `destination` (the form listed above).
// An unknown type name raises "Error while reading variable type from stack. Type \"%s\" not
// recognized\n".
void LuaReturnVariableType(lua_State* L, int index, const char* type, void* destination);

// The value of the option named exactly `name` (case matters; a number name matches its text) in
// the options list at idx, converted by the type name into a T of the matching destination form;
// the last matching entry wins; nothing when absent, idx is no table or the table is empty.
bool FindOptionValue(lua_State* L, int idx, const char* name, const char* type, void* destination);
template <class T>
std::optional<T> LuaFindOptionsInTable(lua_State* L, int idx, const char* name, const char* type) {
  T value{};
  if (!FindOptionValue(L, idx, name, type, &value)) return std::nullopt;
  return value;
}

// The values given to the option `name` in the options list at idx (the name matched whatever its
// case, as LuaCheckOptions matches it), in list order, as numbers; values that are no numbers are
// left out, for the option reader's own message. For checks of a value's range with a message of
// the caller's before the reader converts it.
std::vector<double> NumbersGivenToOption(lua_State* L, int idx, const char* name);

// Stores the value at `valueIndex` (absolute) into `destination` for an installed type name.
// May call LuaCheckOptions on the value for nested options lists; raises ScriptError on bad input.
using OptionStoreFunction = void (*)(lua_State* L, int valueIndex, void* destination);

// Installs the conversion of a type name owned by another layer (called at static initialisation,
// e.g. through a static bool initialiser in that layer's source file). An installed conversion
// replaces a built-in one of the same name (the dense-matrix layer may give "Vector" the
// destination form CompactVectorType).
void RegisterOptionType(const char* typeName, OptionStoreFunction store);

// For option values that are tables indexed by line number (one options list per key): checks that
// every key is a number whose integer part lies in 1..limit and returns the largest; then
// `applyEach(k, valueIndex)` parses the value of each key. Keys outside the range raise
// "Error Options array for line types should only have integer keys between 1 and %d\n".
int CheckIndexedOptionKeys(lua_State* L, int idx, int limit);
template <class Apply>
void ForEachIndexedOptions(lua_State* L, int idx, Apply applyEach) {
  const int table = lua_absindex(L, idx);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int k = static_cast<int>(lua_tonumber(L, -2));
    applyEach(k, lua_gettop(L));
    lua_pop(L, 1);
  }
}

}  // namespace korvan
