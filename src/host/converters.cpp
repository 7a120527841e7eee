// Scalar, flat-array and shape-test converters of the conversion layer.
#include "host/converters.h"

#include <climits>
#include <cstring>

#include "host/registration.h"

namespace korvan {

// The value is found at idx, while the message names argument, so an element of a list can be
// reported under the number of the argument that holds it. Control never returns from here: the
// optional note is built first, then ArgumentError is thrown.
void ThrowTypeError(lua_State* L, int idx, const char* expected, int argument) {
  // A list of such values where one goes (the states Eigensystem(H, R, n) returns for n > 1): said
  // after the interpreter's text, which stays the first line.
  std::string note;
  // The probe for a list only improves the message, so when the stack cannot grow it is skipped
  // and the plain type error is still thrown.
  if (lua_type(L, idx) == LUA_TTABLE && lua_checkstack(L, 2)) {
    lua_rawgeti(L, idx, 1);
    // The element just pushed shifts relative indices by one: a table given as -1 now sits at -2.
    // Positive indices and pseudo-indices, which start at LUA_REGISTRYINDEX and go down, do not
    // move.
    const size_t count = lua_rawlen(L, idx < 0 && idx > LUA_REGISTRYINDEX ? idx - 1 : idx);
    // Only the first element is tested, so a list whose later elements differ gets the note as
    // well, with its full raw length as the count.
    if (luaL_testudata(L, -1, expected) != nullptr)
      note = Format("\n(a list of %llu %s value%s where one is expected: take one of them, list[1]%s)",
                    static_cast<unsigned long long>(count), expected, count == 1 ? "" : "s",
                    std::strcmp(expected, "Wavefunction_Type") == 0
                        ? ", or loop over them with ipairs; Eigensystem(H, R, n) returns such a list for n > 1"
                        : "");
    lua_pop(L, 1);
  }
  // A Gaussian radial function where a function on a grid goes (the Slater and multipole integrals,
  // Integrate): the conversion the manual's table of steps names.
  if (note.empty() && std::strcmp(expected, "InterpolatingFunction_Type") == 0 &&
      luaL_testudata(L, idx, "GaussianRadialFunction_Type") != nullptr)
    note = "\n(this is a Gaussian radial function R(r); the function on a radial grid, P(r) = r R(r), is "
           "GaussianRadialFunction.ToInterpolationTimesR(g, r) with r a list of radii)";
  throw ArgumentError(L, argument, Format("%s expected, got %s", expected, luaL_typename(L, idx)), note);
}

// Numeric strings are accepted, as lua_tonumberx converts them: "2.5" gives 2.5. The flag is
// needed because a failed conversion also returns 0, which could not be told from a real 0.
double CheckNumber(lua_State* L, int idx) {
  int isNumber = 0;
  double x = lua_tonumberx(L, idx, &isNumber);
  if (!isNumber) ThrowTypeError(L, idx, "number");
  return x;
}

std::string RunningFunctionName(lua_State* L) {
  lua_Debug ar;
  // Level 0 is the function now running. The f option pushes that function, which has to be popped
  // again; the n option fills ar.name, which stays null when the interpreter cannot tell how the
  // function was called.
  if (!lua_getstack(L, 0, &ar) || !lua_getinfo(L, "nf", &ar)) return "?";
  lua_CFunction running = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  if (ar.name != nullptr) return ar.name;
  // As the caller would have named it: the field, without the library.
  const char* registered = RegisteredFunctionName(running);
  if (registered == nullptr) return "?";
  // Keeps what follows the last dot, so a registered name of the form A.b is reported as b, and a
  // name without a dot is used whole.
  const char* field = std::strrchr(registered, '.');
  return field != nullptr ? field + 1 : registered;
}

// Chooses between three texts: an empty range, where no value could have passed (such as 1 to 0),
// no bounds at all when the range is that of long long, and otherwise both bounds. A null function
// means the name is looked up from the interpreter.
void ThrowIntegerError(lua_State* L, double value, long long lowest, long long highest, const char* what,
                       const char* function) {
  const std::string name = function != nullptr ? std::string(function) : RunningFunctionName(L);
  // The sign of a NaN depends on how it was made; the text does not.
  const std::string shown = std::isnan(value) ? std::string("nan") : Format("%.14g", value);
  if (highest < lowest)
    throw ScriptError(Format("Error in %s: %s should be an integer in an empty range (there is none), got %s",
                             name.c_str(), what, shown.c_str()));
  if (lowest == std::numeric_limits<long long>::min() && highest == std::numeric_limits<long long>::max())
    throw ScriptError(Format("Error in %s: %s should be an integer, got %s", name.c_str(), what, shown.c_str()));
  throw ScriptError(Format("Error in %s: %s should be an integer from %lld to %lld, got %s", name.c_str(), what,
                           lowest, highest, shown.c_str()));
}

namespace {
// True with *v set when x is an integer from lowest to highest. 2^63 is the first double above
// every long long, so the conversion is defined for every x that gets to it.
bool IntegerInRange(double x, long long lowest, long long highest, long long* v) {
  constexpr double kAboveLongLong = 9223372036854775808.0;
  // This test has to come before the cast, since converting a NaN, an infinity or a double outside
  // long long is undefined. The bounds are uneven on purpose: -2^63 is itself a long long, whereas
  // 2^63 is not. So 3.0 goes on and 3.5 stops here.
  if (!(std::isfinite(x) && x == std::trunc(x) && x < kAboveLongLong && x >= -kAboveLongLong)) return false;
  *v = static_cast<long long>(x);
  // *v is already written at this point, so a false result can leave an out-of-range integer in
  // it; callers may read it only after true.
  return *v >= lowest && *v <= highest;
}
}  // namespace

// A value that is no number gets the type error from CheckNumber; a number that is fractional, not
// finite or out of range gets the integer error instead.
long long CheckIntegerIn(lua_State* L, int idx, long long lowest, long long highest, const char* what,
                         const char* function) {
  const double x = CheckNumber(L, idx);
  long long v = 0;
  if (IntegerInRange(x, lowest, highest, &v)) return v;
  // Declared outside the branch because what may point into its buffer until ThrowIntegerError has
  // built the message.
  std::string name;
  if (what == nullptr) {
    // A positive index is taken as an argument of the script function. A relative index means the
    // value was pushed by the caller, so no argument number would be right for it.
    name = idx > 0 ? Format("argument #%d", ScriptArgumentNumber(L, idx)) : std::string("an element");
    what = name.c_str();
  }
  ThrowIntegerError(L, x, lowest, highest, what, function);
}

// Here idx is the element's own place on the stack, argument the stack index of the list and k the
// element's position from 1. With argument 2 and k 3 the text can name element 3 of that argument;
// a relative argument index yields only "of the list".
long long CheckListIntegerIn(lua_State* L, int idx, int argument, size_t k, long long lowest, long long highest) {
  const double x = CheckNumber(L, idx);
  long long v = 0;
  if (IntegerInRange(x, lowest, highest, &v)) return v;
  const std::string what = argument > 0 ? Format("element %zu of argument #%d", k, ScriptArgumentNumber(L, argument))
                                        : Format("element %zu of the list", k);
  ThrowIntegerError(L, x, lowest, highest, what.c_str());
}

// Tests only that the number is finite and whole. The bounds go into the error text and are not
// enforced, and the result stays a double, so 1e300 is returned; the caller has to deal with the
// range.
double CheckIntegralNumber(lua_State* L, int idx, long long lowest, long long highest, const char* what,
                           const char* function) {
  const double x = CheckNumber(L, idx);
  if (!std::isfinite(x) || x != std::trunc(x)) ThrowIntegerError(L, x, lowest, highest, what, function);
  return x;
}

lua_Integer CheckInteger(lua_State* L, int idx) { return CheckIntegerOf<lua_Integer>(L, idx); }

// The check is instantiated for uint32_t, not for lua_Unsigned, so its range does not follow the
// width of the interpreter's type.
lua_Unsigned CheckUnsigned(lua_State* L, int idx) { return CheckIntegerOf<uint32_t>(L, idx); }

// A number is turned into a string in its own stack slot, so this must not be used on a key during
// lua_next. The pointer belongs to the interpreter and holds only while the string is still
// referenced. length may be null.
const char* CheckString(lua_State* L, int idx, size_t* length) {
  const char* s = lua_tolstring(L, idx, length);
  if (s == nullptr) ThrowTypeError(L, idx, "string");
  return s;
}

void RefuseZeroByteInFileName(lua_State* L, int idx, const char* function) {
  size_t length = 0;
  const char* s = lua_tolstring(L, idx, &length);
  // strlen stops at the first zero byte while length counts them all: "ab", a zero byte and "c"
  // give 2 against 4. A C file function would see just "ab". A value that is no string passes
  // silently and is left to the caller's own type check.
  if (s == nullptr || std::strlen(s) == length) return;
  throw ScriptError(Format("Error in %s: the file name \"%s\" holds a zero byte after its %zu characters; no file has "
                           "such a name",
                           function, s, std::strlen(s)));
}

void CheckTable(lua_State* L, int idx) {
  if (!lua_istable(L, idx)) ThrowTypeError(L, idx, "table");
}

// The mark is a table in the userdata's user value, and the userdata's own metatable serves as
// that table, so nothing has to be allocated. A userdata without a metatable, or a stack that
// cannot grow, leaves the value unmarked without an error.
void MarkReleased(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_checkstack(L, 1)) return;
  if (lua_getmetatable(L, idx) != 0) lua_setuservalue(L, idx);
}

// Any table in the user value counts as the mark set by MarkReleased, so types tested here must
// not keep a table of their own there.
bool IsReleased(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA) return false;
  if (!lua_checkstack(L, 1)) throw ScriptError("Error: no room on the interpreter's stack\n");
  lua_getuservalue(L, idx);
  const bool released = lua_type(L, -1) == LUA_TTABLE;
  lua_pop(L, 1);
  return released;
}

void ThrowReleased(const char* what) { throw ScriptError(Format("Error: the %s has been released\n", what)); }

// Leaves the field on the stack, nil included, so the caller has one value to pop in every case.
// The read is raw: no __index metamethod runs. The value at idx has to be a table.
int RawField(lua_State* L, int idx, const char* key) {
  idx = lua_absindex(L, idx);
  if (!lua_checkstack(L, 2)) throw ScriptError("Error: no room on the interpreter's stack\n");
  lua_pushstring(L, key);
  lua_rawget(L, idx);
  return lua_type(L, -1);
}

// Reads the globals table through the registry with a raw access, so a metatable that a script has
// put on its globals is neither run nor able to raise an error for an undefined name. Exactly one
// value stays on the stack, nil when the global is missing.
int RawGlobal(lua_State* L, const char* name) {
  if (!lua_checkstack(L, 2)) throw ScriptError("Error: no room on the interpreter's stack\n");
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  lua_remove(L, -2);
  return lua_type(L, -1);
}

// Copies entries 1 to the raw length and leaves the new table on top, returning its absolute
// index. Other keys are dropped, and the copy is shallow: nested tables are shared with the
// source.
int PushListCopy(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  if (!lua_checkstack(L, 2)) throw ScriptError("Error: no room on the interpreter's stack\n");
  const size_t n = lua_rawlen(L, idx);
  if (n > static_cast<size_t>(INT_MAX)) throw ScriptError("Error: a list of more than INT_MAX entries\n");
  lua_createtable(L, static_cast<int>(n), 0);
  const int copy = lua_gettop(L);
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i));
    lua_rawseti(L, copy, static_cast<int>(i));
  }
  return copy;
}

namespace {

// A number or numeric string that is not a table.
bool IsPlainNumber(lua_State* L, int idx) { return !lua_istable(L, idx) && lua_isnumber(L, idx); }

bool IsNumberOrComplex(lua_State* L, int idx) {
  return IsPlainNumber(L, idx) || LuaTestComplexType(L, idx) != nullptr;
}

// A non-empty table all of whose elements pass `element`; the stack is left as found.
template <class Test>
bool IsNonEmptyListOf(lua_State* L, int idx, Test element) {
  if (!lua_istable(L, idx)) return false;
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (n == 0) return false;
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    // The element is passed by absolute index, which stays valid when the test pushes values of
    // its own, as the nested list test does.
    bool ok = element(L, lua_gettop(L));
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

// Accepts a bare scalar, a flat list, a list of lists or a mix: 3, {1, 2}, {{1, 2}, {3}} and {1,
// {2, 3}} pass. {}, {{}} and a third level of nesting fail. Rows may differ in length.
template <class Scalar>
bool IsListOfLists(lua_State* L, int idx, Scalar scalar) {
  if (!lua_istable(L, idx)) return scalar(L, idx);
  return IsNonEmptyListOf(L, idx, [&](lua_State* S, int element) {
    if (!lua_istable(S, element)) return scalar(S, element);
    return IsNonEmptyListOf(S, element, scalar);
  });
}

// A value of a dictionary of number lists: a number, or a non-empty table of numbers.
bool IsNumberListValue(lua_State* L, int idx) {
  if (!lua_istable(L, idx)) return IsPlainNumber(L, idx);
  return IsNonEmptyListOf(L, idx, IsPlainNumber);
}

// Looks at the actual type and converts nothing, so the key's stack slot is left unchanged.
bool IsKey(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TNUMBER || t == LUA_TSTRING;
}

// Tests one {key, value} entry at `entry`; with length >= 0 the value's raw length must match.
bool IsDictionaryEntry(lua_State* L, int entry, long length) {
  if (!lua_istable(L, entry)) return false;
  lua_rawgeti(L, entry, 1);
  bool ok = IsKey(L, -1);
  lua_pop(L, 1);
  if (!ok) return false;
  lua_rawgeti(L, entry, 2);
  // The raw length of a number is 0, so a bare number as value fails whenever a length of 1 or
  // more is demanded; a negative length switches the comparison off.
  ok = (length < 0 || static_cast<long>(lua_rawlen(L, -1)) == length) && IsNumberListValue(L, -1);
  lua_pop(L, 1);
  return ok;
}

// The first element decides the form. A key is never a table, so {"a", {1, 2}} is a single entry
// and {{"a", {1, 2}}, {"b", 3}} a list of entries. An empty table fails, since its first element
// is nil and therefore no key.
bool IsNumberListDictionary(lua_State* L, int idx, long length) {
  if (!lua_istable(L, idx)) return false;
  const int table = lua_absindex(L, idx);
  lua_rawgeti(L, table, 1);
  const bool listOfPairs = lua_istable(L, -1);
  lua_pop(L, 1);
  if (!listOfPairs) return IsDictionaryEntry(L, table, length);
  const size_t m = lua_rawlen(L, table);
  for (size_t k = 1; k <= m; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    bool ok = IsDictionaryEntry(L, lua_gettop(L), length);
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

// A nil inside the raw length is handed to convert like any other element, so convert decides
// whether it is an error.
template <class T, class Convert>
std::vector<T> ReadArray(lua_State* L, int idx, unsigned int* count, Convert convert) {
  CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned int>(n);
  std::vector<T> out;
  out.reserve(n);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    // The conversion runs while the element is still on the stack, so a string's text can be
    // copied before the pop removes that reference.
    out.push_back(convert(L, -1));
    lua_pop(L, 1);
  }
  return out;
}

// Integer elements, each checked against the range of T (element positions in the message).
template <class T>
std::vector<T> ReadIntegerArray(lua_State* L, int idx, unsigned int* count) {
  CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned int>(n);
  std::vector<T> out;
  out.reserve(n);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    // Passes idx as the caller gave it, not the absolute index in table: its sign tells the error
    // text whether the list is a script argument or a nested value.
    out.push_back(CheckListIntegerOf<T>(L, -1, idx, k));
    lua_pop(L, 1);
  }
  return out;
}

}  // namespace

// Reads every element as complex first, then decides for the whole list. One significant imaginary
// part keeps all of them in values; otherwise the real parts move to real and values is emptied,
// so at most one of the two vectors holds elements.
VectorElements CheckVectorElements(lua_State* L, int idx) {
  VectorElements v;
  v.values = luaL_checkarray_complex16(L, idx, nullptr);
  for (const Complex16& z : v.values)
    if (SignificantImaginaryPart(z)) v.complex = true;
  if (!v.complex) {
    v.real.reserve(v.values.size());
    for (const Complex16& z : v.values) v.real.push_back(z.re);
    v.values.clear();
  }
  return v;
}

}  // namespace korvan

using korvan::CheckInteger;
using korvan::CheckNumber;
using korvan::CheckUnsigned;

void lua_check(lua_State* L, int idx, double& out) { out = CheckNumber(L, idx); }
void lua_check(lua_State* L, int idx, int& out) { out = korvan::CheckIntegerOf<int>(L, idx); }
void lua_check(lua_State* L, int idx, unsigned int& out) { out = korvan::CheckIntegerOf<unsigned int>(L, idx); }
void lua_check(lua_State* L, int idx, unsigned short& out) { out = korvan::CheckIntegerOf<unsigned short>(L, idx); }
// Strict, unlike the interpreter's own truth rule: nil, 0 and 1 are refused, so a missing argument
// does not pass as false.
void lua_check(lua_State* L, int idx, bool& out) {
  if (!lua_isboolean(L, idx))
    throw korvan::ScriptError(korvan::Format("Error: Expected a boolean at position %d", idx));
  out = lua_toboolean(L, idx) != 0;
}
// Copies by length, so zero bytes inside the string survive.
void lua_check(lua_State* L, int idx, std::string& out) {
  size_t length = 0;
  const char* s = korvan::CheckString(L, idx, &length);
  out.assign(s, length);
}

bool luaL_isType(lua_State* L, int idx, const std::vector<std::vector<double>>&) {
  return korvan::IsListOfLists(L, idx, korvan::IsPlainNumber);
}
bool luaL_isType(lua_State* L, int idx, const std::vector<std::vector<Complex16>>&) {
  return korvan::IsListOfLists(L, idx, korvan::IsNumberOrComplex);
}

bool luaL_isType(lua_State* L, int idx, const std::map<std::string, std::vector<double>>&) {
  return korvan::IsNumberListDictionary(L, idx, -1);
}
bool luaL_isType(lua_State* L, int idx, const std::map<std::string, std::vector<double>>&,
                 unsigned int length) {
  return korvan::IsNumberListDictionary(L, idx, static_cast<long>(length));
}

void lua_push(lua_State* L, const double* values, unsigned int n) {
  LuaPushArray_double(L, values, static_cast<int>(n));
}

std::vector<uint32_t> luaL_checkarray_unit32_t(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadIntegerArray<uint32_t>(L, idx, count);
}
std::vector<uint16_t> luaL_checkarray_unit16_t(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadIntegerArray<uint16_t>(L, idx, count);
}
std::vector<uint8_t> luaL_checkarray_unit8_t(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadIntegerArray<uint8_t>(L, idx, count);
}
// Follows the interpreter's truth rule without a type check: 0 and the empty string become true,
// only nil and false become false.
std::vector<bool> luaL_checkarray_bool(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadArray<bool>(L, idx, count,
                                 [](lua_State* S, int i) { return lua_toboolean(S, i) != 0; });
}
std::vector<double> luaL_checkarray_double(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadArray<double>(L, idx, count,
                                   [](lua_State* S, int i) { return CheckNumber(S, i); });
}
std::vector<double> luaL_checkarray_double(lua_State* L, int idx) {
  return luaL_checkarray_double(L, idx, nullptr);
}
std::vector<Complex16> luaL_checkarray_complex16(lua_State* L, int idx, unsigned int* count) {
  return korvan::ReadArray<Complex16>(L, idx, count, [](lua_State* S, int i) {
    int isNumber = 0;
    double x = lua_tonumberx(S, i, &isNumber);
    if (isNumber) return Complex16{x, 0.0};
    if (Complex16* z = LuaTestComplexType(S, i)) return *z;
    throw korvan::ScriptError("Error in reading complex table in luaL_checkarray_complex16\n");
  });
}
// The pointers are borrowed from the strings in the table, so they hold only while the table keeps
// those entries. The caller's table is changed on the way: {1, "a"} becomes {"1", "a"}.
std::vector<const char*> luaL_checkarray_string(lua_State* L, int idx, unsigned int* count) {
  // lua_tolstring turns a number element into a string inside the stack slot only; store the
  // string back into the table so that the text stays alive with the table.
  korvan::CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (count != nullptr) *count = static_cast<unsigned int>(n);
  std::vector<const char*> out(n);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    if (lua_type(L, -1) == LUA_TNUMBER) {
      // Called for its effect on the stack slot, which now holds the string in place of the
      // number.
      korvan::CheckString(L, -1);
      // lua_rawseti pops what it stores, so a copy is stored and the string itself stays on top
      // for the read that follows.
      lua_pushvalue(L, -1);
      lua_rawseti(L, table, static_cast<int>(k));
    }
    out[k - 1] = korvan::CheckString(L, -1);
    lua_pop(L, 1);
  }
  return out;
}
// Returns owned copies, so the result does not depend on the table, and number elements are
// converted on the stack only, leaving the table as it was.
std::vector<std::string> luaL_checkarray_string(lua_State* L, int idx) {
  return korvan::ReadArray<std::string>(L, idx, nullptr, [](lua_State* S, int i) {
    size_t length = 0;
    const char* s = korvan::CheckString(S, i, &length);
    return std::string(s, length);
  });
}
std::vector<int> luaL_checkarray_int(lua_State* L, int idx) {
  return korvan::ReadIntegerArray<int>(L, idx, nullptr);
}
// Every element has to be a table, so a flat list is refused here although luaL_isType for nested
// lists accepts it. Rows may be empty or of unequal length.
std::vector<std::vector<double>> luaL_check2DArray_double(lua_State* L, int idx) {
  return korvan::ReadArray<std::vector<double>>(
      L, idx, nullptr, [](lua_State* S, int i) { return luaL_checkarray_double(S, i); });
}

// Leaves one new table on the stack, with values[i] under key i + 1. A count of zero or less gives
// an empty table and values is not read.
void LuaPushArray_double(lua_State* L, const double* values, int n) {
  lua_createtable(L, n > 0 ? n : 0, 0);
  for (int i = 0; i < n; ++i) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, i + 1);
  }
}
void LuaPushArray_uint32_t(lua_State* L, const uint32_t* values, int n) {
  lua_createtable(L, n > 0 ? n : 0, 0);
  for (int i = 0; i < n; ++i) {
    // A double holds every 32-bit integer exactly, so nothing is lost.
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, i + 1);
  }
}
void LuaPushArray_bool(lua_State* L, const bool* values, int n) {
  lua_createtable(L, n > 0 ? n : 0, 0);
  for (int i = 0; i < n; ++i) {
    lua_pushboolean(L, values[i]);
    lua_rawseti(L, -2, i + 1);
  }
}
void LuaPushArray_Complex16(lua_State* L, const Complex16* values, int n) {
  lua_createtable(L, n > 0 ? n : 0, 0);
  for (int i = 0; i < n; ++i) {
    // Elements with a zero imaginary part become plain numbers, so the table can be mixed: (1, 0)
    // and (2, 3) give a number and a Complex_Type value. luaL_checkarray_complex16 reads both
    // kinds back.
    lua_push(L, values[i]);
    lua_rawseti(L, -2, i + 1);
  }
}
