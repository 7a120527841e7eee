// Script-source text of values: literals for plain values, table constructors for tables and calls
// of the constructors for the program's own values.
#include "host/source_printer.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/c_numeric_locale.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"

namespace korvan {

namespace {

// Turns a value on the Lua stack into script source. ScriptSourceText fixes the index and starts a
// Printer, whose Value, Table and Userdata call each other recursively and append to one string; a
// refused value throws ScriptError through all levels, and ScriptSourceText then restores the
// stack. LuaASCIIStreamPrint touches its file only once the whole text exists. Writers for further
// userdata types come from AddSourceForm and lie in this map, a function-local static, so that a
// registration made during static initialisation of another source file finds it already
// constructed.
std::map<std::string, SourceFormWriter>& SourceForms() {
  static std::map<std::string, SourceFormWriter> forms;
  return forms;
}

// Lua has no literal for these values, so divisions that yield them are written. NaN must be
// tested first, because x > 0 is false for it and it would come out as -1/0.
const char* NonFiniteText(double x) {
  if (std::isnan(x)) return "0/0";
  return x > 0 ? "1/0" : "-1/0";
}

// A finite value in `format` (16 significant digits), or in `wider` (17) near the largest double,
// where the 16 digits round past it: 1.797693134862316E+308 would read back as infinity. Always
// with '.', also where a script set a locale of a decimal comma: the text is read as script source.
void AppendFinite(std::string& out, const char* format, const char* wider, double x) {
  char buffer[64];
  const CNumericLocale point;
  std::snprintf(buffer, sizeof buffer, std::fabs(x) >= 1.797693134862315e308 ? wider : format, x);
  out += buffer;
}

bool IsWrittenInArrayPart(double k, size_t n) {
  // Refusing k <= 0 here also keeps zero out of the division below. With n = 3, key 2 passes,
  // while 2.5 and 4 do not and are written with brackets.
  if (!(k > 0) || k > double(n)) return false;
  return std::fabs(k - std::round(k)) / std::fabs(k) < 2.220446049250313e-15;
}

constexpr size_t kMaximumNesting = 180;

// Walks one value recursively. Every idx must be absolute, since the walk pushes keys and elements
// that would shift a relative one. A normal return leaves the stack at its former height; after a
// throw the caller has to reset it.
class Printer {
 public:
  Printer(lua_State* L, std::string& out) : L_(L), out_(out) {}

  void Value(int idx) {
    switch (lua_type(L_, idx)) {
      case LUA_TNIL:
        out_ += "nil";
        return;
      case LUA_TNUMBER:
        AppendSourceNumber(out_, lua_tonumber(L_, idx));
        return;
      case LUA_TBOOLEAN:
        out_ += lua_toboolean(L_, idx) ? "true" : "false";
        return;
      case LUA_TSTRING: {
        size_t length = 0;
        // Reached for real strings only: lua_tolstring changes a number in place, and doing that
        // to a table key would confuse the lua_next loop in Table. The explicit length keeps
        // strings with embedded zero bytes whole.
        const char* s = lua_tolstring(L_, idx, &length);
        AppendSourceString(out_, s, length);
        return;
      }
      case LUA_TTABLE:
        Table(idx);
        return;
      case LUA_TFUNCTION:
        throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of function\n");
      case LUA_TUSERDATA:
        Userdata(idx);
        return;
      case LUA_TTHREAD:
        throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of thread\n");
      case LUA_TLIGHTUSERDATA:
        throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of light user data\n");
      default:
        throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of data\n");
    }
  }

 private:
  bool IsResponseFunctionTable(int idx) {
    // Nothing is pushed when there is no metatable, so this exit needs no pop; afterwards both the
    // metatable and the global are removed.
    if (!lua_getmetatable(L_, idx)) return false;
    korvan::RawGlobal(L_, "ResponseFunctionMeta");
    const bool same = !lua_isnil(L_, -1) && lua_rawequal(L_, -1, -2);
    lua_pop(L_, 2);
    return same;
  }

  void Table(int idx) {
    if (IsResponseFunctionTable(idx))
      throw ScriptError("Error in LuaASCIIStreamPrint: response functions cannot be saved yet");
    const void* self = lua_topointer(L_, idx);
    // Only the tables still being written are compared. A table that occurs twice side by side is
    // therefore accepted and written out twice, and reading the text back gives two separate
    // tables.
    for (const void* open : path_)
      if (open == self) throw ScriptError("Error in LuaASCIIStreamPrint: table contains itself");
    // The interpreter's parser reads about 200 nested constructors at most: a deeper text could
    // never be loaded again (and the bound keeps the recursion off the end of the C stack).
    if (path_.size() >= kMaximumNesting || !lua_checkstack(L_, 4))
      throw ScriptError("Error in LuaASCIIStreamPrint: tables nested too deeply");
    // Taken off again after the closing brace. A throw skips that, which does no harm because the
    // Printer is discarded with it.
    path_.push_back(self);

    const size_t n = lua_rawlen(L_, idx);
    out_ += "{ ";
    for (size_t i = 1; i <= n; ++i) {
      // Raw access, so no metamethod runs. A hole below n is written as nil, which keeps the later
      // elements at their positions.
      lua_rawgeti(L_, idx, int(i));
      const int element = lua_gettop(L_);
      if (i > 1) {
        out_ += " , ";
        if (lua_istable(L_, element)) out_ += "\n  ";
      }
      Value(element);
      lua_pop(L_, 1);
    }
    // With positional elements already written, the first keyed pair needs a separator too: a
    // table holding 10, 20 and x = 5 becomes { 10 , 20 , and on the next line [ "x" ] = 5 }.
    bool first = (n == 0);
    lua_pushnil(L_);
    while (lua_next(L_, idx) != 0) {
      const int value = lua_gettop(L_);
      const int key = value - 1;
      if (lua_type(L_, key) == LUA_TNUMBER && IsWrittenInArrayPart(lua_tonumber(L_, key), n)) {
        // Only the value is popped, here and at the end of the loop; lua_next needs the key on top
        // to find the next pair.
        lua_pop(L_, 1);
        continue;
      }
      if (!first) out_ += " ,\n  ";
      first = false;
      out_ += "[ ";
      Value(key);
      out_ += " ] = ";
      Value(value);
      lua_pop(L_, 1);
    }
    out_ += " }";
    path_.pop_back();
  }

  void Userdata(int idx) {
    if (const Complex16* z = LuaTestComplexType(L_, idx)) {
      // A negligible imaginary part is dropped, so 3 + 0i is written as plain 3. NaN fails this
      // comparison and stays complex.
      if (std::fabs(z->im) < 2.2250738585072014e-307) {
        AppendSourceNumber(out_, z->re);
        return;
      }
      out_ += "( ";
      AppendSourceNumber(out_, z->re);
      out_ += z->im > 0 || std::isnan(z->im) ? " + I * " : " - I * ";
      AppendSourceNumber(out_, std::fabs(z->im));
      out_ += " )";
      return;
    }
    if (luaL_testudata(L_, idx, "TightBinding_Type") != nullptr) {
      out_ += "Some_Variable_Of_TightBinding_Type";
      return;
    }
    if (luaL_testudata(L_, idx, "ResponseFunction_Type") != nullptr)
      throw ScriptError("Error in LuaASCIIStreamPrint: response functions cannot be saved yet");
    if (lua_getmetatable(L_, idx)) {
      for (const auto& [name, writer] : SourceForms()) {
        // Types are matched by the identity of their metatable. A name not yet registered in this
        // Lua state pushes nil, which equals no metatable.
        luaL_getmetatable(L_, name.c_str());
        const bool match = lua_rawequal(L_, -1, -2);
        lua_pop(L_, 1);
        if (match) {
          // The metatable goes before the writer runs, so the writer starts with the stack as
          // Userdata found it.
          lua_pop(L_, 1);
          writer(L_, idx, out_);
          return;
        }
      }
      lua_pop(L_, 1);
    }
    throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of user data\n");
  }

  lua_State* L_;
  std::string& out_;
  std::vector<const void*> path_;  // tables being written, to refuse a table inside itself
};

}  // namespace

bool AddSourceForm(const char* metatable, SourceFormWriter writer) {
  // A second registration under the same name replaces the first. The constant result allows the
  // call to serve as the initialiser of a static variable.
  SourceForms()[metatable] = writer;
  return true;
}

void AppendSourceNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += NonFiniteText(x);
    return;
  }
  // Besides shortening tiny values, this keeps zero out of the division by |x| below.
  if (std::fabs(x) <= 2.2250738585072014e-308) {
    out += "0";
    return;
  }
  const double r = std::round(x);
  // The tolerance is relative and absorbs rounding noise: 2.9999999999999996 is written as 3, but
  // 0.1 keeps its digits. The range test guards the conversion to int.
  if (std::fabs(x - r) / std::fabs(x) < 2.220446049250313e-15 && x > -2147483648.0 && x < 2147483647.0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", int(r));
    out += buffer;
    return;
  }
  AppendFinite(out, "%.16G", "%.17G", x);
}

void AppendSourceExponent(std::string& out, double x) {
  if (!std::isfinite(x))
    out += NonFiniteText(x);
  else
    AppendFinite(out, "%22.15E", "%22.16E", x);
}

void AppendSourceString(std::string& out, const char* s, size_t length) {
  out += '"';
  for (size_t i = 0; i < length; ++i) {
    const char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      // A raw line feed or carriage return would end the quoted string early when the text is
      // parsed, so both are escaped.
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // A zero byte followed by the digit 5 becomes \0005, whereas \05 would read back as the
      // single byte 5.
      case '\0':
        // A digit after the escape would be read as part of it.
        out += (i + 1 < length && s[i + 1] >= '0' && s[i + 1] <= '9') ? "\\000" : "\\0";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

void AppendSourceDeterminant(std::string& out, const unsigned char* det, unsigned NFermion, unsigned NBoson) {
  // Mode k is bit 7 - k % 8 of byte k / 8: a first byte of 0xA0 with three modes gives 101.
  for (unsigned k = 0; k < NFermion; ++k) out += ((det[k / 8] >> (7 - (k % 8))) & 1) ? '1' : '0';
  // The boson bytes begin at the next whole byte: ten fermion modes fill two bytes, so boson 0 is
  // det[2].
  const unsigned fermionBytes = (NFermion + 7) / 8;
  for (unsigned b = 0; b < NBoson; ++b) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, " %2.2X", unsigned(det[fermionBytes + b]));
    out += buffer;
  }
}

std::string ScriptSourceText(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  const int top = lua_gettop(L);
  std::string out;
  // Pseudo-indices such as the registry stay negative after lua_absindex and are refused here
  // along with positions above the top.
  if (idx < 1 || idx > top) throw ScriptError("Error in LuaASCIIStreamPrint unrecognized type of data\n");
  try {
    Printer(L, out).Value(idx);
  } catch (...) {
    // A throw from inside nested tables leaves their keys and values on the stack; this removes
    // them before the error travels on.
    lua_settop(L, top);
    throw;
  }
  lua_settop(L, top);
  return out;
}

}  // namespace korvan

int LuaASCIIStreamPrint(lua_State* L, int index, std::FILE* file) {
  const std::string text = korvan::ScriptSourceText(L, index);
  std::fwrite(text.data(), 1, text.size(), file);
  return 0;
}
