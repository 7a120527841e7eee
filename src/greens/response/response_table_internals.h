// Helpers shared by the table-form readers of response functions: raw field access, numbers,
// names and the type word.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <string>

#include "host/converters.h"
#include "host/script_error.h"

namespace korvan::rft {

using korvan::RawField;

// A number or numeric string at idx into x; false for any other value.
inline bool ToNumber(lua_State* L, int idx, double* x) {
  int isnum = 0;
  const double v = lua_tonumberx(L, idx, &isnum);
  if (!isnum) return false;
  *x = v;
  return true;
}

// x itself; a NaN or an infinity raises "Error in <running function>: ...": such a number in a
// response function's table would make every value and spectrum of it NaN without a word.
inline double FiniteEntry(lua_State* L, double x) {
  if (!std::isfinite(x))
    throw ScriptError(Format("Error in %s: a response function's table holds %s where a finite number is expected\n",
                             RunningFunctionName(L).c_str(), std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf")));
  return x;
}

// Element k (raw) of the table at t as a number, else the interpreter's type error for the
// argument `argument`.
inline double NumberAt(lua_State* L, int t, int k, int argument) {
  lua_rawgeti(L, t, k);
  double x = 0.0;
  if (!ToNumber(L, -1, &x)) ThrowTypeError(L, -1, "number", argument);
  lua_pop(L, 1);
  return x;
}

// Raw length of the value at idx, 0 for a value that is not a table.
inline size_t RawLengthOrZero(lua_State* L, int idx) { return lua_istable(L, idx) ? lua_rawlen(L, idx) : 0; }

// t.name into name (cut to 255 characters): nil gives "", a string or number its text; false for
// any other value.
inline bool ReadName(lua_State* L, int t, char* name) {
  const int type = RawField(L, t, "name");
  bool ok = true;
  if (type == LUA_TNIL) {
    name[0] = '\0';
  } else if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    if (n > 255) n = 255;
    std::memcpy(name, text, n);
    name[n] = '\0';
  } else {
    ok = false;
  }
  lua_pop(L, 1);
  return ok;
}

// t.mu as a number into mu; false when missing or not a number.
inline bool ReadMu(lua_State* L, int t, double* mu) {
  RawField(L, t, "mu");
  const bool ok = ToNumber(L, -1, mu);
  lua_pop(L, 1);
  if (ok) FiniteEntry(L, *mu);
  return ok;
}

// The refusal of a table without a number under "mu": the reader's text, then what the table
// holds there (nothing, the key in another case, which the userdata form takes, or another value).
inline korvan::ScriptError MuMissingError(lua_State* L, int t, const char* text) {
  t = lua_absindex(L, t);
  std::string hint;
  const int type = RawField(L, t, "mu");
  lua_pop(L, 1);
  if (type != LUA_TNIL) {
    hint = std::string("(mu holds a ") + lua_typename(L, type) + ", where the chemical potential goes as a number)";
  } else {
    for (const char* other : {"Mu", "MU", "mU"}) {
      if (RawField(L, t, other) != LUA_TNIL) hint = std::string("(the key is mu, in lower case, and this table has ") +
                                                    other + ")";
      lua_pop(L, 1);
      if (!hint.empty()) break;
    }
    if (hint.empty())
      hint = "(the table holds its chemical potential beside its type, as in {..., type = \"Tri\", mu = 0}: the "
             "energy at which the poles split into filled and empty)";
  }
  return korvan::ScriptError(std::string(text) + "\n" + hint + "\n");
}

// The representation named by t.type: 'T', 'A', 'N', 'L'; 0 for an unknown word. `valid` is
// false when type is neither a string nor a number; `word` receives its text.
inline char ReadTypeWord(lua_State* L, int t, bool* valid, std::string* word) {
  const int type = RawField(L, t, "type");
  *valid = type == LUA_TSTRING || type == LUA_TNUMBER;
  char letter = 0;
  if (*valid) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    word->assign(text, n);
    if (*word == "Tri") letter = 'T';
    else if (*word == "And") letter = 'A';
    else if (*word == "NaturalImpurityOrbital") letter = 'N';
    else if (*word == "Nat") letter = 'N';
    else if (*word == "ListOfPoles") letter = 'L';
  }
  lua_pop(L, 1);
  return letter;
}

}  // namespace korvan::rft
