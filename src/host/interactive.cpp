// The interactive loop. Each statement is read, compiled, run and its results printed inside one
// protected call, so that even a failure of the loop's own steps (stack room for results, a
// failing lookup of print) is reported like any script error instead of ending the program.
#include "host/interactive.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/interpreter.h"
#include "host/progress.h"
#include "host/written_files.h"

namespace {

constexpr int kLineBuffer = 512;
constexpr const char* kEofMark = "<eof>";

lua_State* globalL = nullptr;

int PushGlobalByName(lua_State* L) {
  lua_getglobal(L, lua_tostring(L, 1));
  return 1;
}

// Pushes the prompt text. A failing lookup (a global table with a failing __index) gives the
// default prompt, so that the loop still reads input and goes on.
const char* Prompt(lua_State* L, bool firstLine) {
  lua_pushcfunction(L, PushGlobalByName);
  lua_pushstring(L, firstLine ? "_PROMPT" : "_PROMPT2");
  if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_tostring(L, -1) == nullptr) {
    lua_pop(L, 1);
    lua_pushstring(L, firstLine ? "K " : ">> ");
  }
  return lua_tostring(L, -1);  // stays valid while the value is on the stack
}

// Reads one line (at most 511 characters) with its newline removed and pushes it; false at the
// end of input.
bool PushLine(lua_State* L, bool firstLine) {
  char buffer[kLineBuffer];
  const char* prompt = Prompt(L, firstLine);
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  lua_pop(L, 1);
  if (std::fgets(buffer, kLineBuffer, stdin) == nullptr) return false;
  // The prompt left its row open for the typed line, whose Enter (echoed by the terminal, never
  // written by the program) ended it: the statement's calls may draw their line again.
  korvan::progress::NoteStandardOutput(false);
  size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  if (firstLine && buffer[0] == '=')
    lua_pushfstring(L, "return %s", buffer + 1);
  else
    lua_pushlstring(L, buffer, length);
  return true;
}

bool Incomplete(lua_State* L, int status) {
  if (status != LUA_ERRSYNTAX) return false;
  size_t length;
  const char* message = lua_tolstring(L, -1, &length);
  size_t mark = std::strlen(kEofMark);
  if (message == nullptr || length < mark) return false;
  if (std::strcmp(message + length - mark, kEofMark) != 0) return false;
  lua_pop(L, 1);
  return true;
}

// Writes the error value on the stack top (unless nil) to standard error and pops it.
void Report(lua_State* L, int status) {
  if (status == LUA_OK || lua_isnil(L, -1)) return;
  const char* text = lua_tostring(L, -1);
  std::string message = text == nullptr ? "(error object is not a string)" : text;
  const std::string hint = korvan::UnknownNameHint(L, message);
  if (!hint.empty()) message += "\n" + hint;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

int RunStatement(lua_State* L) {
  int base = lua_gettop(L);  // the compiled function
  lua_pushcfunction(L, traceback);
  lua_insert(L, base);
  globalL = L;
  std::signal(SIGINT, laction);
  int status = lua_pcall(L, 0, LUA_MULTRET, base);
  const char here = 0;
  if (status != LUA_OK) korvan::ScriptFileUseLeft(&here);
  korvan::progress::Finish();
  korvan::RestoreEndingSignal(SIGINT);
  lua_remove(L, base);
  return status;
}

void PrintResults(lua_State* L) {
  int n = lua_gettop(L);
  if (n == 0) return;
  luaL_checkstack(L, 40, "too many results to print");
  lua_getglobal(L, "print");
  lua_insert(L, 1);
  if (lua_pcall(L, n, 0, 0) != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    if (text == nullptr) text = "(error object is not a string)";
    const char* message = lua_pushfstring(L, "error calling 'print' (%s)", text);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
  }
}

// One statement from reading to printing; returns a boolean: false when the input has ended.
int Statement(lua_State* L) {
  int status = loadline(L);
  if (status == -1) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (status == LUA_OK) {
    status = RunStatement(L);
    if (status == LUA_OK) PrintResults(L);
  }
  Report(L, status);
  lua_settop(L, 0);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

int loadline(lua_State* L) {
  lua_settop(L, 0);
  if (!PushLine(L, true)) return -1;
  for (;;) {
    size_t length;
    const char* text = lua_tolstring(L, 1, &length);
    int status = luaL_loadbuffer(L, text, length, "=stdin");
    if (!Incomplete(L, status)) {
      lua_remove(L, 1);
      return status;
    }
    if (!PushLine(L, false)) {
      lua_settop(L, 0);
      return -1;
    }
    lua_pushliteral(L, "\n");
    lua_insert(L, -2);
    lua_concat(L, 3);
  }
}

int traceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  if (message != nullptr) {
    luaL_traceback(L, L, message, 1);
  } else if (!lua_isnoneornil(L, 1)) {
    if (!luaL_callmeta(L, 1, "__tostring")) lua_pushliteral(L, "(no error message)");
  }
  return 1;
}

void lstop(lua_State* L, lua_Debug* ar) {
  (void)ar;
  lua_sethook(L, nullptr, 0, 0);
  // Not through luaL_error: a hook runs at the level of the call it interrupts, before or after
  // that call's wrapper is on the stack, where no exception may be thrown.
  luaL_where(L, 1);
  lua_pushliteral(L, "interrupted!");
  lua_concat(L, 2);
  lua_error(L);
}

void laction(int signal) {
  // Back to the ending handler: a second interrupt ends the process (removing the temporaries
  // of files being written).
  korvan::RestoreEndingSignal(signal);
  lua_sethook(globalL, lstop, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
  // A long call (a search, a spectrum) runs on to its end before the hook is reached: whoever
  // watches its progress line learns that the interrupt was taken.
  korvan::progress::NoteInterruptWhileDrawn();
}

void dotty(lua_State* L) {
  for (;;) {
    lua_settop(L, 0);
    lua_pushcfunction(L, Statement);
    int status = lua_pcall(L, 0, 1, 0);
    if (status != LUA_OK) {
      Report(L, status);
      continue;
    }
    if (!lua_toboolean(L, -1)) break;
  }
  lua_settop(L, 0);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}
