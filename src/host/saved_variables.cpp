// io.put and io.get: one file "<directory>/<stem>.Korvan" per saved global, holding "name = value".
#include "host/saved_variables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/c_numeric_locale.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/source_printer.h"
#include "host/written_files.h"

using korvan::Format;
using korvan::ScriptError;

namespace {
// Why the last save failed, for the line after "io.put failed" (the specified lines on standard
// output name the file, not the reason).
thread_local std::string tPutFailure;
}  // namespace

namespace {

constexpr size_t kMaximumStemLength = 200;

void CheckName(const char* name) {
  if (QStringIsValidLuaVariableName(name) != 0)
    throw ScriptError(Format("%s is not a valid token for a variable name in Korvan (only alpha numerical characters "
                             "and '_' are allowed)\n",
                             name));
  if (KorvanVariableToValidFilename(name).empty())
    throw ScriptError(Format("%s is too long for a variable name in Korvan (the file name would exceed %zu characters)\n",
                             name, kMaximumStemLength));
}

std::string SavedFileName(const char* directory, const char* name) {
  return std::string(directory) + "/" + KorvanVariableToValidFilename(name) + ".Korvan";
}

}  // namespace

std::string KorvanVariableToValidFilename(const char* name) {
  std::string stem;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') {
      stem += '^';
      stem += char(*c - 'A' + 'a');
    } else {
      stem += *c;
    }
    if (stem.size() > kMaximumStemLength) return std::string();
  }
  return stem;
}

int QStringIsValidLuaVariableName(const char* name) {
  if (name == nullptr || name[0] == '\0' || (name[0] >= '0' && name[0] <= '9')) return 1;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    const bool digit = *c >= '0' && *c <= '9';
    if (!letter && !digit && *c != '_') return 1;
  }
  return 0;
}

namespace {

// True when the script function that called io.put has a local variable of that name holding a
// value: `local psi = ...; io.put(dir, "psi")` finds no global psi.
bool CallerHoldsLocal(lua_State* L, const char* name) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar)) return false;
  bool held = false;
  for (int i = 1;; ++i) {
    const char* local = lua_getlocal(L, &ar, i);
    if (local == nullptr) break;
    if (std::strcmp(local, name) == 0) held = !lua_isnil(L, -1);  // the last one of the name is in scope
    lua_pop(L, 1);
  }
  return held;
}

}  // namespace

int LuaPut(lua_State* L, const char* directory, const char* name, const char* type) {
  CheckName(name);
  lua_getglobal(L, name);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    const std::string hint = CallerHoldsLocal(L, name) ? korvan::Format("(%s is a local variable here, and io.put saves "
                                                                        "global variables: set it without local)\n",
                                                                        name)
                                                       : std::string();
    luaL_warning(L, "try to save variable %s to file %s, but variable is undefined (nil)\n%s", name, directory,
                 hint.c_str());
    return 0;
  }
  const bool otherType = type != nullptr && std::strcmp(type, "ASCII") != 0;
  struct stat info {};
  if (stat(directory, &info) != 0) {
    if (otherType) {
      if (std::strcmp(type, "hdf5") == 0) throw ScriptError("hdf5 file format not finished\n");
      throw ScriptError(Format("Tried to put variable to new file of unrecognized type %s\n", type));
    }
    // A folder that cannot be made is reported as the open of the file in it would be. The open
    // itself does not always fail then: the empty name makes the path "/<name>.Korvan", a save
    // into the root of the file system.
    if (mkdir(directory, 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      tPutFailure = Format("the folder %s cannot be made%s; io.put makes the folder itself, not the folders it "
                           "lies in",
                           directory, korvan::WriteFailureReason(error, directory).c_str());
      std::printf("Open of file \"%s\" failed\n", SavedFileName(directory, name).c_str());
      std::printf("Could not save variable \"%s\"\n", name);
      return 1;
    }
  } else if (!S_ISDIR(info.st_mode)) {
    throw ScriptError(Format("Tried to open file %s for writing with put, but filetype not recognized\n", directory));
  } else if (otherType) {
    throw ScriptError(Format("tried to put variable %s to file %s of indecated type %s, but file is of type ASCII on disk\n",
                             name, directory, type));
  }
  if (type != nullptr) lua_remove(L, 3);
  return LuaPutASCII(L, directory, name);
}

int LuaPutASCII(lua_State* L, const char* directory, const char* name) {
  // The whole text is made first, so a value without source form leaves an earlier save intact;
  // it goes to a temporary file that replaces the old one only once it is completely written.
  std::string text = Format("%s = ", name);
  text += korvan::ScriptSourceText(L, 3);
  const std::string path = SavedFileName(directory, name);
  // A temporary of a name unique to this write: two runs saving the same variable never rename
  // each other's half-written text into place.
  WrittenFile file(path.c_str(), "w");
  if (!file) {
    tPutFailure = Format("the file %s cannot be written%s", path.c_str(),
                         korvan::WriteFailureReason(errno, path).c_str());
    std::printf("Open of file \"%s\" failed\n", path.c_str());
    std::printf("Could not save variable \"%s\"\n", name);
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), file.Stream());
  if (!file.Commit()) {
    tPutFailure = Format("the file %s could not be written whole%s", path.c_str(),
                         korvan::WriteFailureReason(errno, path).c_str());
    std::printf("Could not save variable \"%s\"\n", name);
    return 1;
  }
  return 0;
}

int LuaGet(lua_State* L, const char* directory, const char* name) {
  CheckName(name);
  struct stat info {};
  if (stat(directory, &info) != 0)
    throw ScriptError(Format("Tried to open file %s for reading, but file does not excists\n", directory));
  if (!S_ISDIR(info.st_mode))
    throw ScriptError(Format("Tried to open file %s for reading with get, but filetype not recognized\n", directory));
  return LuaGetASCII(L, directory, name);
}

namespace {

bool IsNameCharacter(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// True when `text` is one name or a chain of names joined by dots ("tru", "Spectra.FromTable").
bool IsNameChain(const std::string& text) {
  bool first = true;
  for (char c : text) {
    if (c == '.' && !first) {
      first = true;
    } else if (IsNameCharacter(c, first)) {
      first = false;
    } else {
      return false;
    }
  }
  return !first;
}

// True when a bare name after "name = " is a save cut short: a proper prefix of a word the printer
// writes whole, or a constructor name (whole or in part) without the call that follows it. Any
// other name is a file written by hand ("X = math.pi") or the printer's stand-in for a model it
// cannot save, and is run as it stands.
bool IsCutPrinterWord(const std::string& rest) {
  static const char* const kWhole[] = {"true", "false", "nil", "Some_Variable_Of_TightBinding_Type"};
  static const char* const kCalled[] = {"NewOperator", "NewWavefunction", "Spectra.FromTable"};
  for (const char* word : kWhole)
    if (rest.size() < std::strlen(word) && std::strncmp(word, rest.c_str(), rest.size()) == 0) return true;
  for (const char* word : kCalled)
    if (rest.size() <= std::strlen(word) && std::strncmp(word, rest.c_str(), rest.size()) == 0) return true;
  return false;
}

// A saved file is run as script source, and the interpreter's loader would take some files that
// are no whole save, or wait on them: a pipe under the saved name (waited on for ever for a
// writer) or a device (read as source, a stream without end), an empty file (which assigns
// nothing), and a save cut short right after a name ("X = tru", "X = NewOperator"), which assigns
// nil or a function. Such a file is refused when the name is a piece of what the printer writes.
// (A number cut inside its digits still reads as a shorter number: the file form has no end mark
// to tell.)
void CheckSavedFile(const std::string& path, const char* name) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return;  // the loader reports the missing file
  if (!S_ISREG(info.st_mode))
    throw ScriptError(Format("Error in io.get: %s is not a regular file (a saved variable is read from a file)\n",
                             path.c_str()));
  // A bare name after "name = " fits in a short file; longer files are left to the loader.
  constexpr off_t kLongestCutSave = 4096;
  if (info.st_size > kLongestCutSave) return;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  char buffer[kLongestCutSave + 1];
  const size_t length = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  std::string text(buffer, length);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto trim = [&](std::string t) {
    size_t b = 0, e = t.size();
    while (b < e && blank(t[b])) ++b;
    while (e > b && blank(t[e - 1])) --e;
    return t.substr(b, e - b);
  };
  text = trim(text);
  if (text.empty())
    throw ScriptError(
        Format("Error in io.get: the saved file %s is empty, it holds no value of %s\n", path.c_str(), name));
  const size_t head = std::strlen(name);
  if (text.compare(0, head, name) != 0) return;
  std::string rest = trim(text.substr(head));
  if (rest.empty() || rest[0] != '=') return;
  rest = trim(rest.substr(1));
  if (!IsNameChain(rest) || !IsCutPrinterWord(rest)) return;
  throw ScriptError(Format("Error in io.get: the saved file %s ends after \"%s\", it was cut short and holds no whole "
                           "value of %s\n",
                           path.c_str(), rest.c_str(), name));
}

}  // namespace

int LuaGetASCII(lua_State* L, const char* directory, const char* name) {
  const std::string path = SavedFileName(directory, name);
  korvan::SendScriptWritesTo(path.c_str());
  CheckSavedFile(path, name);
  lua_settop(L, 0);
  const int base = lua_gettop(L);
  // The lexer reads its numerals with strtod, in the locale's form: "0.5" of the saved text would
  // be a malformed number where a script set a locale of a two-byte point. Loading is done in the
  // C locale; the file's chunk then runs in the script's.
  int loaded = LUA_OK;
  {
    const korvan::CNumericLocale point;
    loaded = luaL_loadfile(L, path.c_str());
  }
  if (loaded != LUA_OK) throw ScriptError(lua_tostring(L, -1), false);
  if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error while running a saved file";
    throw ScriptError(message, false);
  }
  return lua_gettop(L) - base;
}

namespace {

// io.put(dir, H) with the value where its name goes: the type error, then how the name is given.
void CheckVariableName(lua_State* L, const char* function) {
  if (lua_type(L, 2) == LUA_TSTRING) {
    // The name is used up to its first zero byte: "Saved\0x" would save or read Saved.
    size_t length = 0;
    const char* name = lua_tolstring(L, 2, &length);
    if (std::strlen(name) != length)
      throw ScriptError(korvan::Format("Error in %s: the variable name \"%s\" holds a zero byte after its %zu characters; "
                                       "no variable has such a name",
                                       function, name, std::strlen(name)));
    return;
  }
  if (lua_type(L, 2) == LUA_TNUMBER) return;
  throw ScriptError(korvan::ArgErrorText(L, 2, korvan::Format("string expected, got %s", luaL_typename(L, 2))) +
                    korvan::Format("\n(%s takes the name of a global variable as a text: %s(directory, \"H\") for "
                                   "the variable H)\n",
                                   function, function));
}

int LuaIoPut(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3)
    return luaL_error(L,
                      "io.put caled with %d arguments, 2 (file name, variable name) or 3 (file name, variable name, file "
                      "type) arguments expected.\n",
                      n);
  const char* directory = luaL_checkstring(L, 1);
  if (!lua_isnoneornil(L, 2)) CheckVariableName(L, "io.put");
  const char* name = luaL_checkstring(L, 2);
  const char* type = n == 3 ? luaL_checkstring(L, 3) : nullptr;
  korvan::RefuseZeroByteInFileName(L, 1, "io.put");
  // The stack keeps the argument strings alive while they are used.
  tPutFailure.clear();
  if (LuaPut(L, directory, name, type) != 0)
    throw ScriptError(tPutFailure.empty() ? std::string("io.put failed") : "io.put failed\n(" + tPutFailure + ")");
  return 0;
}

int LuaIoGet(lua_State* L) {
  std::string directory = luaL_checkstring(L, 1);
  if (!lua_isnoneornil(L, 2)) CheckVariableName(L, "io.get");
  std::string name = luaL_checkstring(L, 2);
  korvan::RefuseZeroByteInFileName(L, 1, "io.get");
  if (LuaGet(L, directory.c_str(), name.c_str()) != 0) throw ScriptError("io.get failed");
  return 0;
}

}  // namespace

KORVAN_REGISTER("io_func", {korvan::Entry<LuaIoGet>("get"), korvan::Entry<LuaIoPut>("put")});
