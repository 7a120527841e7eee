// The options parser and the conversion of option values by type name.
#include "host/options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host/converters.h"
#include "host/script_libraries.h"
#include "host/script_error.h"
#include "host/string_helpers.h"

namespace korvan {
namespace {

std::map<std::string, OptionStoreFunction>& InstalledTypes() {
  static std::map<std::string, OptionStoreFunction> types;
  return types;
}

// The text of the value at idx, made a string inside its table slot when it is a number, so the
// pointer stays valid while the options table is alive.
const char* StoreText(lua_State* L, int valueIndex) { return CheckString(L, valueIndex); }

void StoreArray3(lua_State* L, int valueIndex, std::array<uint32_t, 3>& out) {
  CheckTable(L, valueIndex);
  const size_t n = lua_rawlen(L, valueIndex);
  std::array<uint32_t, 3> values{};
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, valueIndex, static_cast<int>(k));
    uint32_t v = CheckIntegerOf<uint32_t>(L, -1, "an element of a value of type array-uint32_t-3");
    lua_pop(L, 1);
    if (k <= 3) values[k - 1] = v;
  }
  // Callers use all three values unchecked: a list of another length is refused here.
  if (n != 3)
    throw ScriptError(Format(
        "Error: a value of type array-uint32_t-3 must be a list of 3 numbers, found %d elements\n",
        static_cast<int>(n)));
  out = values;
}

// A real option value. No threshold, energy, width or size of the program has a meaning for NaN, and
// an infinity only where the descriptor says so ("double-or-infinite": a bound that may be absent):
// such a value is refused with the option's name rather than let through to give an empty or
// altered result.
double StoreReal(lua_State* L, int valueIndex, const char* optionName, bool infinityAllowed) {
  const double x = CheckNumber(L, valueIndex);
  if (std::isfinite(x) || (infinityAllowed && !std::isnan(x))) return x;
  const std::string function = RunningFunctionName(L);
  const std::string what = optionName != nullptr ? Format("option %s", optionName) : std::string("a value of type double");
  const std::string shown = std::isnan(x) ? std::string("nan") : (x > 0 ? std::string("inf") : std::string("-inf"));
  throw ScriptError(Format("Error in %s: %s should be %s, got %s", function.c_str(), what.c_str(),
                           infinityAllowed ? "a number" : "a finite number", shown.c_str()));
}

// An integer option value. Named by its option where it has one: "a value of type uint32_t" left a
// script with several integer options guessing which one was wrong.
template <class T>
T StoreInteger(lua_State* L, int valueIndex, const char* type, const char* optionName) {
  const std::string what =
      optionName != nullptr ? Format("option %s", optionName) : Format("a value of type %s", type);
  return CheckIntegerOf<T>(L, valueIndex, what.c_str());
}

// A switch takes the truth of its value, so 0 and "no" switch it on. Those are written meaning off
// (in C, Fortran or Python they are false): the value stands as the script gave it, and standard
// error says how it was read.
void WarnFalseMeantAsTrue(lua_State* L, int valueIndex, const char* optionName) {
  std::string shown;
  if (lua_type(L, valueIndex) == LUA_TNUMBER) {
    if (lua_tonumber(L, valueIndex) == 0.0) shown = "the number 0";
  } else if (lua_type(L, valueIndex) == LUA_TSTRING) {
    std::string text = lua_tostring(L, valueIndex);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.empty() || text == "false" || text == "no" || text == "off" || text == "0")
      shown = Format("the text \"%s\"", lua_tostring(L, valueIndex));
  }
  if (shown.empty()) return;
  luaL_warningerr(L, "%s",
                  Format("option %s is a switch, and %s counts as true (only false and nil are false): it is on; "
                         "write false to switch it off",
                         optionName, shown.c_str())
                      .c_str());
}

// The conversion of one of the built-in type names; false for a name it does not know.
bool StoreBuiltIn(lua_State* L, int valueIndex, const char* type, void* destination, const char* optionName) {
  if (std::strcmp(type, "char*") == 0) {
    *static_cast<const char**>(destination) = StoreText(L, valueIndex);
    if (optionName != nullptr && strcicmp(optionName, "file") == 0) RefuseZeroByteInFileName(L, valueIndex, "option file");
  } else if (std::strcmp(type, "int") == 0) {
    *static_cast<int*>(destination) = StoreInteger<int>(L, valueIndex, type, optionName);
  } else if (std::strcmp(type, "uint32_t") == 0) {
    *static_cast<uint32_t*>(destination) = StoreInteger<uint32_t>(L, valueIndex, type, optionName);
  } else if (std::strcmp(type, "uint16_t") == 0) {
    *static_cast<uint16_t*>(destination) = StoreInteger<uint16_t>(L, valueIndex, type, optionName);
  } else if (std::strcmp(type, "uint8_t") == 0) {
    *static_cast<uint8_t*>(destination) = StoreInteger<uint8_t>(L, valueIndex, type, optionName);
  } else if (std::strcmp(type, "double") == 0) {
    *static_cast<double*>(destination) = StoreReal(L, valueIndex, optionName, false);
  } else if (std::strcmp(type, "double-or-infinite") == 0) {
    *static_cast<double*>(destination) = StoreReal(L, valueIndex, optionName, true);
  } else if (std::strcmp(type, "bool") == 0) {
    *static_cast<bool*>(destination) = lua_toboolean(L, valueIndex) != 0;
    if (optionName != nullptr) WarnFalseMeantAsTrue(L, valueIndex, optionName);
  } else if (std::strcmp(type, "array-uint32_t-3") == 0) {
    StoreArray3(L, valueIndex, *static_cast<std::array<uint32_t, 3>*>(destination));
  } else if (std::strcmp(type, "Vector") == 0) {
    // A single number or complex value stands for a vector of one element.
    if (!lua_istable(L, valueIndex)) {
      lua_createtable(L, 1, 0);
      lua_pushvalue(L, valueIndex);
      lua_rawseti(L, -2, 1);
      *static_cast<VectorElements*>(destination) = CheckVectorElements(L, -1);
      lua_pop(L, 1);
    } else {
      *static_cast<VectorElements*>(destination) = CheckVectorElements(L, valueIndex);
    }
  } else {
    return false;
  }
  return true;
}

// Converts the value on top of the stack for one descriptor; false when the type is unknown.
// An installed conversion takes precedence, so that a layer may give a built-in name its own
// destination form (the dense-matrix layer "Vector" as CompactVectorType).
bool StoreOption(lua_State* L, int valueIndex, const char* type, void* destination, const char* optionName) {
  auto it = InstalledTypes().find(type);
  if (it != InstalledTypes().end()) {
    it->second(L, valueIndex, destination);
    return true;
  }
  return StoreBuiltIn(L, valueIndex, type, destination, optionName);
}

// StoreOption for a type name that must be known.
void StoreKnownOption(lua_State* L, int valueIndex, const char* type, void* destination, const char* optionName) {
  if (!StoreOption(L, valueIndex, type, destination, optionName))
    throw ScriptError(
        Format("Error while reading variable type from stack. Type \"%s\" not recognized\n", type));
}

// StoreOption for the value of option `name` of the options list at stack index `table`. The value
// sits in a stack slot the script never saw: an argument error of the value is told as one of the
// options list, naming the option.
bool StoreNamedOption(lua_State* L, int table, const char* name, int valueIndex, const char* type, void* destination) {
  try {
    return StoreOption(L, valueIndex, type, destination, name);
  } catch (const ArgumentError& e) {
    throw ArgumentError(L, table, Format("option \"%s\": %s", name, e.reason().c_str()));
  }
}

}  // namespace

void RefuseOptionsOfOtherType(lua_State* L, int idx, const char* function) {
  const int type = lua_type(L, idx);
  if (type == LUA_TTABLE || type == LUA_TNIL || type == LUA_TNONE) return;
  std::string shown;
  if (type == LUA_TNUMBER) {
    const double x = lua_tonumber(L, idx);
    shown = std::isnan(x) ? std::string("the number nan") : Format("the number %.14g", x);
  } else if (type == LUA_TSTRING) {
    shown = Format("the string \"%s\"", lua_tostring(L, idx));
  } else if (type == LUA_TBOOLEAN) {
    shown = lua_toboolean(L, idx) != 0 ? "the boolean true" : "the boolean false";
  } else {
    shown = Format("a value of type %s", luaL_typename(L, idx));
  }
  const std::string name = function != nullptr ? std::string(function) : RunningFunctionName(L);
  throw ScriptError(Format("Error in %s: the options (argument #%d) should be a table, a list of pairs "
                           "{{\"name\", value}, ...}, got %s\n",
                           name.c_str(), ScriptArgumentNumber(L, lua_absindex(L, idx)), shown.c_str()));
}

void RefuseNegativeThreshold(const char* function, const char* name, double value) {
  if (!(value < 0.0)) return;
  throw ScriptError(Format("Error in %s: option %s should be at least 0, got %.14g\n", function, name, value));
}

void ReadOptionsOnly(lua_State* L, int idx, const LuaOptionsType* options, const char* function) {
  RefuseOptionsOfOtherType(L, idx, function);
  if (lua_istable(L, idx)) LuaCheckOptions(L, idx, options);
}

int DropTrailingNils(lua_State* L, int least) {
  int n = lua_gettop(L);
  while (n > least && lua_isnil(L, n)) --n;
  lua_settop(L, n);
  return n;
}

void RegisterOptionType(const char* typeName, OptionStoreFunction store) {
  InstalledTypes()[typeName] = store;
}

void LuaReturnVariableType(lua_State* L, int index, const char* type, void* destination) {
  StoreKnownOption(L, lua_absindex(L, index), type, destination, nullptr);
}

bool FindOptionValue(lua_State* L, int idx, const char* name, const char* type, void* destination) {
  if (!lua_istable(L, idx)) return false;
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  bool found = false;
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i));
    if (lua_istable(L, -1) && lua_rawlen(L, -1) == 2) {
      lua_rawgeti(L, -1, 1);
      int t = lua_type(L, -1);
      if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        // The text of a number name is taken from a copy, leaving the table unchanged.
        lua_pushvalue(L, -1);
        const char* given = lua_tostring(L, -1);
        bool match = std::strcmp(given, name) == 0;
        lua_pop(L, 1);
        if (match) {
          lua_rawgeti(L, -2, 2);
          if (lua_type(L, -1) == LUA_TNUMBER && std::strcmp(type, "char*") == 0) {
            lua_tostring(L, -1);
            lua_pushvalue(L, -1);
            lua_rawseti(L, -4, 2);
          }
          if (!StoreNamedOption(L, table, name, lua_gettop(L), type, destination))
            throw ScriptError(
                Format("Error while reading variable type from stack. Type \"%s\" not recognized\n", type));
          lua_pop(L, 1);
          found = true;
        }
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  return found;
}

std::vector<double> NumbersGivenToOption(lua_State* L, int idx, const char* name) {
  std::vector<double> values;
  if (!lua_istable(L, idx)) return values;
  const int table = lua_absindex(L, idx);
  const int n = static_cast<int>(lua_rawlen(L, table));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, i);
    if (lua_istable(L, -1) && lua_rawlen(L, -1) == 2) {
      lua_rawgeti(L, -1, 1);
      const bool named = lua_type(L, -1) == LUA_TSTRING && strcicmp(lua_tostring(L, -1), name) == 0;
      lua_pop(L, 1);
      if (named) {
        lua_rawgeti(L, -1, 2);
        int isNumber = 0;
        const double x = lua_tonumberx(L, -1, &isNumber);
        lua_pop(L, 1);
        if (isNumber) values.push_back(x);
      }
    }
    lua_pop(L, 1);
  }
  return values;
}

int CheckIndexedOptionKeys(lua_State* L, int idx, int limit) {
  CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  int largest = 0;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    lua_pop(L, 1);
    int isNumber = 0;
    double x = lua_tonumberx(L, -1, &isNumber);
    if (!isNumber || !(x >= 1) || !(x < static_cast<double>(limit) + 1) || x != std::trunc(x)) {
      lua_pop(L, 1);
      throw ScriptError(Format("Error Options array for line types should only have integer keys "
                               "between 1 and %d\n",
                               limit));
    }
    int k = static_cast<int>(x);
    if (k > largest) largest = k;
  }
  return largest;
}

}  // namespace korvan

int strcicmp(const char* a, const char* b) {
  if (*a == '\0' || *b == '\0') return 1;
  for (;; ++a, ++b) {
    int d = std::tolower(static_cast<unsigned char>(*a)) - std::tolower(static_cast<unsigned char>(*b));
    if (d != 0 || *a == '\0') return d;
  }
}

bool LuaTestOptionsList(lua_State* L, int idx) {
  if (!lua_istable(L, idx)) return false;
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i));
    bool ok = lua_istable(L, -1) && lua_rawlen(L, -1) == 2;
    if (ok) {
      lua_rawgeti(L, -1, 1);
      ok = lua_type(L, -1) == LUA_TSTRING;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

int LuaCheckOptions(lua_State* L, int idx, const LuaOptionsType* options) {
  using korvan::Format;
  using korvan::ScriptError;
  if (lua_type(L, idx) == LUA_TSTRING) {
    // S.Print("S.dat"): a file name where the list of options goes.
    for (const LuaOptionsType* d = options; d->name != nullptr; ++d)
      if (std::strcmp(d->name, "file") == 0)
        throw ScriptError(korvan::ArgErrorText(L, idx, "table expected, got string") +
                          Format("\nThe options are a list of pairs: a file is named by {{\"file\", \"%s\"}}\n",
                                 lua_tostring(L, idx)));
  }
  korvan::CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const int n = static_cast<int>(lua_rawlen(L, table));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, table, i);
    const int pair = lua_gettop(L);
    if (!lua_istable(L, pair)) {
      // One pair not wrapped in a list of its own, {"NE", 100}, makes its name "option 1".
      std::string hint;
      if (i == 1 && n == 2 && lua_type(L, pair) == LUA_TSTRING)
        hint = Format("The options are one pair {\"%s\", ...} not wrapped in the list of pairs: write "
                      "{{\"%s\", value}}\n",
                      lua_tostring(L, pair), lua_tostring(L, pair));
      throw ScriptError(Format("Error in option %d, Options should be a LIST of two elements of "
                               "the form {\"name\",value}\n%s",
                               i, hint.c_str()));
    }
    if (lua_rawlen(L, pair) != 2) {
      // {"Gamma", gamma} with gamma nil is a pair of one element.
      std::string hint;
      lua_rawgeti(L, pair, 1);
      if (lua_rawlen(L, pair) == 1 && lua_type(L, -1) == LUA_TSTRING)
        hint = Format("Option \"%s\" has no value: it is nil (a variable that was never set, or a misspelt "
                      "name?)\n",
                      lua_tostring(L, -1));
      lua_pop(L, 1);
      throw ScriptError(Format("Error in option %d, Options should be a list of TWO elements of "
                               "the form {\"name\",value}\n%s",
                               i, hint.c_str()));
    }
    lua_rawgeti(L, pair, 1);
    if (lua_type(L, -1) != LUA_TSTRING)
      throw ScriptError(Format("Error in option %d, Options should be a list of two elements of "
                               "the form {\"NAME\",value}\n",
                               i));
    const char* given = lua_tostring(L, -1);
    bool matched = false;
    for (const LuaOptionsType* d = options; d->name != nullptr; ++d) {
      if (strcicmp(given, d->name) != 0) continue;
      matched = true;
      lua_rawgeti(L, pair, 2);
      if (lua_type(L, -1) == LUA_TNUMBER && std::strcmp(d->type, "char*") == 0) {
        // Keep the text of a number alive with the options table.
        lua_tostring(L, -1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, pair, 2);
      }
      if (!korvan::StoreNamedOption(L, table, given, lua_gettop(L), d->type, d->destination))
        std::printf("ERROR: unrecognized type in LuaCheckOptions [%s]\n", d->type);
      lua_pop(L, 1);
    }
    if (!matched) {
      std::string list;
      for (const LuaOptionsType* d = options; d->name != nullptr; ++d)
        list += Format("%s [%s]\n", d->name, d->type);
      // The list can be long: a name in another spelling is said at its end.
      std::vector<std::string> names;
      for (const LuaOptionsType* d = options; d->name != nullptr; ++d) names.emplace_back(d->name);
      std::vector<std::string> meant = NearestNames(given, names);
      // A name of a one-grid function given to a function of two grids ("NE" where "NE1" and "NE2"
      // are the options): the numbered names, which a short name is too short to be matched with.
      if (meant.empty()) {
        for (const char* suffix : {"1", "2"})
          for (const std::string& name : names)
            if (strcicmp(name.c_str(), (std::string(given) + suffix).c_str()) == 0) {
              meant.push_back(name);
              break;
            }
        if (meant.size() < 2) meant.clear();
      }
      if (!meant.empty()) list += "(did you mean " + NamesAsAlternatives(meant, "\"") + "?)\n";
      throw ScriptError(Format(
          "Error in option %d, Unrecognized option \"%s\"\n Possible values for options are:\n%s", i,
          given, list.c_str()));
    }
    lua_pop(L, 2);
  }
  // A table written with keys, {NE = 100}, has no list entries: read as a list it would drop every
  // setting without a word and the call would run on its defaults.
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    lua_pop(L, 1);
    int isNumber = 0;
    const double x = lua_tonumberx(L, -1, &isNumber);
    if (lua_type(L, -1) == LUA_TNUMBER && isNumber && x >= 1 && x <= n && x == std::trunc(x)) continue;
    const std::string key = lua_type(L, -1) == LUA_TSTRING   ? std::string(lua_tostring(L, -1))
                            : lua_type(L, -1) == LUA_TNUMBER ? Format("%.14g", x)
                                                             : std::string(luaL_typename(L, -1));
    const std::string function = korvan::RunningFunctionName(L);
    lua_pop(L, 1);
    throw ScriptError(Format("Error in %s: the options list has the key %s; options are a list of pairs "
                             "{{\"%s\", value}, ...}",
                             function.c_str(), key.c_str(), key.c_str()));
  }
  return 0;
}

void shallowtablecopy(lua_State* L, int idx) {
  const int source = lua_absindex(L, idx);
  lua_newtable(L);
  const int copy = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, source) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_settable(L, copy);
  }
}
