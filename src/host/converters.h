// The conversion layer between the interpreter stack and native values: lua_check (read, raising
// a script error for a wrong type), lua_push (push one new value), luaL_isType (test, never
// raising) for scalars, texts, complex numbers, lists, lists of lists and dictionaries keyed by
// text, plus the flat-array readers and writers.
//
// Every reader throws korvan::ScriptError (never longjmps), so it may be called while C++
// objects are alive; native functions run behind korvan::LuaProtected.
//
// Records held by script values (operators, wave functions, matrices, ...) join the same overload
// sets from their own layer's header, in one of two ways:
//  - a userdata record with plain copy semantics specialises korvan::LuaRecordTraits<T> with its
//    metatable name; the generic lua_check(T&), lua_check(T*&), lua_push(const T&),
//    lua_push(const T*) and luaL_isType below then apply, and lists and dictionaries of T work
//    through the container templates;
//  - any other form (tables of rows, atoms, ...) declares its own lua_check / lua_push overloads
//    before the containers are instantiated.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "host/complex16.h"
#include "host/complex_script.h"
#include "host/script_error.h"

namespace korvan {

// The interpreter's type error "%s expected, got %s" as an argument error for `argument`, the
// found type taken from the value at stack index `idx`.
[[noreturn]] void ThrowTypeError(lua_State* L, int idx, const char* expected, int argument);
[[noreturn]] inline void ThrowTypeError(lua_State* L, int idx, const char* expected) {
  ThrowTypeError(L, idx, expected, idx);
}

// The interpreter's number checks, throwing instead of longjmping.
double CheckNumber(lua_State* L, int idx);
// The name of the running native function as the caller called it ("?" when unknown).
std::string RunningFunctionName(lua_State* L);

// The one reader of integers from scripts. A number that is NaN, infinite, has a fraction or lies
// outside [lowest, highest] raises "Error in <function>: <what> should be an integer from <lowest>
// to <highest>, got <value>"; a value that is no number raises the type error for a number.
// `what` names the value (null: "argument #idx", or "an element" for a negative idx); `function`
// null names the running native function.
long long CheckIntegerIn(lua_State* L, int idx, long long lowest, long long highest, const char* what = nullptr,
                         const char* function = nullptr);
// The same message for an integer already read and found out of range.
[[noreturn]] void ThrowIntegerError(lua_State* L, double value, long long lowest, long long highest,
                                    const char* what, const char* function = nullptr);
// The range of T as far as a long long holds it.
template <class T>
constexpr long long IntegerLowest() {
  static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(long long));
  return static_cast<long long>(std::numeric_limits<T>::min());
}
template <class T>
constexpr long long IntegerHighest() {
  return sizeof(T) < sizeof(long long) || std::is_signed_v<T> ? static_cast<long long>(std::numeric_limits<T>::max())
                                                               : std::numeric_limits<long long>::max();
}
// A number that must be integral (NaN, infinities and fractions raise the integer error with the
// range given) but whose range the caller tests with messages of its own.
double CheckIntegralNumber(lua_State* L, int idx, long long lowest, long long highest, const char* what,
                           const char* function = nullptr);
// The checked reader with the range of the target type T.
template <class T>
T CheckIntegerOf(lua_State* L, int idx, const char* what = nullptr, const char* function = nullptr) {
  return static_cast<T>(CheckIntegerIn(L, idx, IntegerLowest<T>(), IntegerHighest<T>(), what, function));
}
// Element k (from 1) of the list argument at `argument` (a stack index), read at `idx`.
long long CheckListIntegerIn(lua_State* L, int idx, int argument, size_t k, long long lowest, long long highest);
template <class T>
T CheckListIntegerOf(lua_State* L, int idx, int argument, size_t k) {
  return static_cast<T>(CheckListIntegerIn(L, idx, argument, k, IntegerLowest<T>(), IntegerHighest<T>()));
}
// A mode number (or any index below a count): an integer from 0 to count - 1, checked before it is
// narrowed to the 16 bits of the mode codes.
inline uint16_t CheckModeNumber(lua_State* L, int idx, unsigned count, const char* what = nullptr,
                                const char* function = nullptr) {
  return static_cast<uint16_t>(CheckIntegerIn(L, idx, 0, static_cast<long long>(count) - 1, what, function));
}
// A checked integer in the range of lua_Integer.
lua_Integer CheckInteger(lua_State* L, int idx);
// A checked integer from 0 to 2^32 - 1.
lua_Unsigned CheckUnsigned(lua_State* L, int idx);
// A string, or a number turned into its text in place.
const char* CheckString(lua_State* L, int idx, size_t* length = nullptr);
// Raises "Error in <function>: the file name ... holds a zero byte ..." when the text at idx (a
// string already) holds one: the system reads a name only up to it, so a writer would replace
// another, shorter-named file than the one the script named.
void RefuseZeroByteInFileName(lua_State* L, int idx, const char* function);
// Raises the argument error for a table unless the value at idx is a table.
void CheckTable(lua_State* L, int idx);
// Released values. A script may call a value's __gc itself; the block then stays alive but owns
// nothing. The __gc of such a type marks the value (its user value becomes its metatable, which no
// live value has) and the checked accessor of the type refuses a marked value.
void MarkReleased(lua_State* L, int idx);
bool IsReleased(lua_State* L, int idx);
// Raises "Error: the <what> has been released".
[[noreturn]] void ThrowReleased(const char* what);
// Pushes t[key] of the table at idx read raw, so that no __index of the script runs; returns its type.
int RawField(lua_State* L, int idx, const char* key);
// Pushes the global `name` read raw from the globals table: a missing global is nil, whatever
// __index a script gave the globals table (a native function holding records reads the metatables
// of its table forms so, and nothing of the script runs meanwhile); returns its type.
int RawGlobal(lua_State* L, const char* name);
// Pushes a new table holding the raw entries 1 .. raw length of the table at idx and returns its
// absolute index. Values read from the copy stay referenced until the native function returns,
// whatever script code run meanwhile (an __index, a finaliser at an allocation) does to the list.
int PushListCopy(lua_State* L, int idx);

// Extension point for records held in full userdata: specialise with
//   template <> struct LuaRecordTraits<OperatorType> {
//     static constexpr const char* kMetatable = "Operator_Type";
//   };
// The userdata block holds the object itself; lua_push constructs a copy in a new block (so a
// type whose copy is deep, such as one holding std::vector members, gets a deep copy).
template <class T>
struct LuaRecordTraits;

template <class T>
concept LuaRecord = requires { LuaRecordTraits<T>::kMetatable; };

}  // namespace korvan

// ---- scalars and texts -------------------------------------------------------------------------

void lua_check(lua_State* L, int idx, double& out);
void lua_check(lua_State* L, int idx, int& out);
void lua_check(lua_State* L, int idx, unsigned int& out);
void lua_check(lua_State* L, int idx, unsigned short& out);
// Only a boolean; anything else raises "Error: Expected a boolean at position %d".
void lua_check(lua_State* L, int idx, bool& out);
void lua_check(lua_State* L, int idx, std::string& out);

inline void lua_push(lua_State* L, double x) { lua_pushnumber(L, x); }
inline void lua_push(lua_State* L, const double* x) { lua_pushnumber(L, *x); }
inline void lua_push(lua_State* L, int x) { lua_pushnumber(L, x); }
inline void lua_push(lua_State* L, long x) { lua_pushnumber(L, static_cast<double>(x)); }
inline void lua_push(lua_State* L, unsigned long x) { lua_pushnumber(L, static_cast<double>(x)); }
inline void lua_push(lua_State* L, unsigned int x) { lua_pushnumber(L, x); }
inline void lua_push(lua_State* L, unsigned short x) { lua_pushnumber(L, x); }
inline void lua_push(lua_State* L, bool b) { lua_pushboolean(L, b); }
inline void lua_push(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }
inline void lua_push(lua_State* L, const std::string* s) { lua_pushlstring(L, s->data(), s->size()); }
inline void lua_push(lua_State* L, const char* s) { lua_pushstring(L, s); }

inline bool luaL_isType(lua_State* L, int idx, const double&) { return lua_isnumber(L, idx) != 0; }
inline bool luaL_isType(lua_State* L, int idx, const std::string&) { return lua_isstring(L, idx) != 0; }

// True when the value at idx is a userdata carrying the metatable registered under `name`.
inline bool luaL_isudata(lua_State* L, int idx, const char* name) {
  return luaL_testudata(L, idx, name) != nullptr;
}

inline void lua_getfield(lua_State* L, int idx, const std::string& key) { lua_getfield(L, idx, key.c_str()); }
inline void lua_pushstring(lua_State* L, const std::string& s) { lua_pushstring(L, s.c_str()); }

// ---- records in userdata (through LuaRecordTraits) ---------------------------------------------

namespace korvan {
// A type whose values can be released gives its traits `static T* Test(lua_State*, int)`, its
// checked accessor (null for another value, an error for a released one), which is used here.
template <LuaRecord T>
T* CheckRecord(lua_State* L, int idx) {
  void* block = nullptr;
  if constexpr (requires { LuaRecordTraits<T>::Test(L, idx); })
    block = LuaRecordTraits<T>::Test(L, idx);
  else
    block = luaL_testudata(L, idx, LuaRecordTraits<T>::kMetatable);
  if (block == nullptr) ThrowTypeError(L, idx, LuaRecordTraits<T>::kMetatable);
  return static_cast<T*>(block);
}
}  // namespace korvan

// A copy of the record: for shallow handles it shares the script value's storage.
template <korvan::LuaRecord T>
void lua_check(lua_State* L, int idx, T& out) {
  out = *korvan::CheckRecord<T>(L, idx);
}
// The record inside the userdata (borrowed while the script value lives).
template <korvan::LuaRecord T>
void lua_check(lua_State* L, int idx, T*& out) {
  out = korvan::CheckRecord<T>(L, idx);
}
// A new script value holding a copy; the script value owns the storage from now on.
template <korvan::LuaRecord T>
void lua_push(lua_State* L, const T& record) {
  // The interpreter aligns userdata blocks for doubles and pointers only.
  static_assert(alignof(T) <= alignof(double), "record needs more alignment than a userdata block");
  void* block = lua_newuserdata(L, sizeof(T));
  new (block) T(record);
  luaL_setmetatable(L, korvan::LuaRecordTraits<T>::kMetatable);
}
template <korvan::LuaRecord T>
void lua_push(lua_State* L, const T* record) {
  lua_push(L, *record);
}
template <korvan::LuaRecord T>
bool luaL_isType(lua_State* L, int idx, const T&) {
  return luaL_testudata(L, idx, korvan::LuaRecordTraits<T>::kMetatable) != nullptr;
}

namespace korvan {
// A list of records (raw elements 1..n of the table at idx, each a userdata of T) in which every
// slot may be changed without touching another: a slot whose storage is shared with an earlier
// slot (`shares(a, b)`, e.g. the same operator listed twice) becomes a deep copy of it by
// `deepCopy(T* destination, const T& source)`, which returns 0 on success. A failed copy raises
// "`what` failed while reading argument list" instead of handing out a half-made record.
// The operator layer builds luaL_checkarray_OperatorType on it.
template <LuaRecord T, class Shares, class DeepCopy>
std::vector<T> CheckIndependentRecords(lua_State* L, int idx, unsigned int* count, Shares shares,
                                       DeepCopy deepCopy, const char* what) {
  CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned int>(n);
  std::vector<T> out(n);
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k + 1));
    out[k] = *CheckRecord<T>(L, -1);
    lua_pop(L, 1);
    for (size_t j = 0; j < k; ++j) {
      if (!shares(out[k], out[j])) continue;
      if (deepCopy(&out[k], out[j]) != 0)
        throw ScriptError(Format("%s failed while reading argument list", what));
      break;
    }
  }
  return out;
}
}  // namespace korvan

// ---- lists -------------------------------------------------------------------------------------

template <class T>
void lua_check(lua_State* L, int idx, std::vector<T>& out);

namespace korvan {
// Element conversion of the list readers; texts are taken up to their first zero byte.
template <class T>
void CheckListElement(lua_State* L, int idx, T& out) {
  lua_check(L, idx, out);
}
inline void CheckListElement(lua_State* L, int idx, std::string& out) { out = CheckString(L, idx); }

}  // namespace korvan

// A list at idx (raw access at 1..raw length); a value that is not a table stands for a list of
// one element. The previous content is replaced. Lists of lists are lists of lists.
template <class T>
void lua_check(lua_State* L, int idx, std::vector<T>& out) {
  if (!lua_istable(L, idx)) {
    out.assign(1, T{});
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
      out[0] = korvan::CheckIntegerOf<T>(L, idx);
    else
      korvan::CheckListElement(L, idx, out[0]);
    return;
  }
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  out.assign(n, T{});
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
      out[k - 1] = korvan::CheckListIntegerOf<T>(L, -1, idx, k);
    else
      korvan::CheckListElement(L, -1, out[k - 1]);
    lua_pop(L, 1);
  }
}

// A single record value, or a non-empty table of them.
template <korvan::LuaRecord T>
bool luaL_isType(lua_State* L, int idx, const std::vector<T>&) {
  const char* name = korvan::LuaRecordTraits<T>::kMetatable;
  if (!lua_istable(L, idx)) return luaL_testudata(L, idx, name) != nullptr;
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (n == 0) return false;
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    bool ok = luaL_testudata(L, -1, name) != nullptr;
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

// Shape of a list of lists of numbers (or of numbers and complex values): a number, or a
// non-empty table whose elements are numbers or non-empty tables of numbers.
bool luaL_isType(lua_State* L, int idx, const std::vector<std::vector<double>>&);
bool luaL_isType(lua_State* L, int idx, const std::vector<std::vector<Complex16>>&);

// A new table with entries 1..n; complex elements follow lua_push(Complex16).
template <class T>
void lua_push(lua_State* L, const std::vector<T>& values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    lua_push(L, values[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}
inline void lua_push(lua_State* L, const std::vector<std::string>& values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    lua_pushstring(L, values[k].c_str());
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}
// A counted array of numbers.
void lua_push(lua_State* L, const double* values, unsigned int n);

// ---- dictionaries keyed by text ----------------------------------------------------------------

namespace korvan {
// The key of a dictionary entry: a string or a number as text, up to its first zero byte.
inline std::string CheckDictionaryKey(lua_State* L, int idx) { return std::string(CheckString(L, idx)); }
}  // namespace korvan

// Reads a list of {key, value} pairs, or one such pair, and inserts the entries; keys already
// present keep their value (the first pair of a key wins).
template <class V>
void lua_check(lua_State* L, int idx, std::map<std::string, V>& out) {
  korvan::CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  lua_rawgeti(L, table, 1);
  const bool listOfPairs = lua_istable(L, -1);
  lua_pop(L, 1);
  auto readPair = [&](int entry) {
    lua_rawgeti(L, entry, 1);
    std::string key = korvan::CheckDictionaryKey(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, entry, 2);
    V value{};
    lua_check(L, -1, value);
    lua_pop(L, 1);
    out.emplace(std::move(key), std::move(value));
  };
  if (listOfPairs) {
    const int m = static_cast<int>(lua_rawlen(L, table));
    for (int k = 1; k <= m; ++k) {
      lua_rawgeti(L, table, k);
      // An entry that is no table (a two-byte string has raw length 2 too) is refused.
      if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table");
      const int e = static_cast<int>(lua_rawlen(L, -1));
      if (e != 0) {
        if (e != 2)
          throw korvan::ScriptError(korvan::Format(
              "Error: Map entries need to be 2-element tables in the format {key,value}. Entry %d "
              "has %d elements.\n",
              k, e));
        readPair(lua_gettop(L));
      }
      lua_pop(L, 1);
    }
    return;
  }
  const int e = static_cast<int>(lua_rawlen(L, table));
  if (e == 0) return;
  if (e != 2)
    throw korvan::ScriptError(korvan::Format(
        "Error: Map entries need to be 2-element tables in the format {key,value}. Entry has %d "
        "elements.\n",
        e));
  readPair(table);
}

// Shape of a dictionary from text to lists of numbers; with `length`, every value must also have
// that raw length.
bool luaL_isType(lua_State* L, int idx, const std::map<std::string, std::vector<double>>&);
bool luaL_isType(lua_State* L, int idx, const std::map<std::string, std::vector<double>>&,
                 unsigned int length);

// A table keyed by the texts (no array part, no metatable).
template <class V>
void lua_push(lua_State* L, const std::map<std::string, V>& dictionary) {
  lua_createtable(L, 0, 0);
  const int table = lua_gettop(L);
  for (const auto& [key, value] : dictionary) {
    lua_pushstring(L, key.c_str());
    lua_push(L, value);
    lua_settable(L, table);
  }
}

// ---- flat arrays -------------------------------------------------------------------------------
// The readers take a table at idx (argument error for a table otherwise), read raw elements
// 1..raw length and store the length in *count when count is not null. Element errors are
// reported at position -1. The storage belongs to the returned vector.

std::vector<uint32_t> luaL_checkarray_unit32_t(lua_State* L, int idx, unsigned int* count);
std::vector<uint16_t> luaL_checkarray_unit16_t(lua_State* L, int idx, unsigned int* count);
std::vector<uint8_t> luaL_checkarray_unit8_t(lua_State* L, int idx, unsigned int* count);
// nil and false read false, everything else true; never an element error.
std::vector<bool> luaL_checkarray_bool(lua_State* L, int idx, unsigned int* count);
std::vector<double> luaL_checkarray_double(lua_State* L, int idx, unsigned int* count);
std::vector<double> luaL_checkarray_double(lua_State* L, int idx);
// Numbers as (x, 0) and complex values; anything else raises
// "Error in reading complex table in luaL_checkarray_complex16\n".
std::vector<Complex16> luaL_checkarray_complex16(lua_State* L, int idx, unsigned int* count);
// Texts of strings and numbers (numbers are turned into strings inside the table, so the
// pointers stay valid while the table is alive and unchanged).
std::vector<const char*> luaL_checkarray_string(lua_State* L, int idx, unsigned int* count);
std::vector<std::string> luaL_checkarray_string(lua_State* L, int idx);
// Numbers by the unsigned conversion, stored as int (so -1 reads back as -1).
std::vector<int> luaL_checkarray_int(lua_State* L, int idx);
// Each element a table of numbers; rows may differ in length.
std::vector<std::vector<double>> luaL_check2DArray_double(lua_State* L, int idx);

namespace korvan {
// The elements of a vector argument: complex when some element has an imaginary part above
// 2.2250738585072014e-307 + 2.220446049250313e-15 |re|; then `values` holds the pairs, else
// `real` holds the real parts. The dense-matrix layer builds CompactVectorType from it.
struct VectorElements {
  bool complex = false;
  std::vector<double> real;
  std::vector<Complex16> values;
};
VectorElements CheckVectorElements(lua_State* L, int idx);
// The decision rule above for one element.
inline bool SignificantImaginaryPart(Complex16 z) {
  return std::fabs(z.im) > 2.2250738585072014e-307 + 2.220446049250313e-15 * std::fabs(z.re);
}
}  // namespace korvan

// List writers: one new table with entries 1..n.
void LuaPushArray_double(lua_State* L, const double* values, int n);
void LuaPushArray_uint32_t(lua_State* L, const uint32_t* values, int n);
void LuaPushArray_bool(lua_State* L, const bool* values, int n);
void LuaPushArray_Complex16(lua_State* L, const Complex16* values, int n);
