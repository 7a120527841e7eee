// The interpreter's own checks inside native functions: where their errors may be thrown to the
// native's wrapper, and where they must jump out as the interpreter does.
#include "host/script_error.h"

#include <gtest/gtest.h>

#include <string>

#include "host/interpreter.h"
#include "chunk_result.h"

namespace {

int Quiet(lua_State*) { return 0; }
constexpr lua_CFunction kQuiet = &korvan::LuaProtected<Quiet>;

// Whether the function at level 0 is the wrapped Quiet: a hook runs for every call and return.
bool AtQuiet(lua_State* L, lua_Debug* ar) {
  if (lua_getinfo(L, "f", ar) == 0) return false;
  const bool quiet = lua_tocfunction(L, -1) == kQuiet;
  lua_pop(L, 1);
  return quiet;
}

// Hooks as the stand-alone interpreter's interrupt and C modules write them: the hook takes itself
// off, then raises through the auxiliary library, at the level of the call it interrupts.
void ErrorFromHook(lua_State* L, lua_Debug* ar) {
  if (!AtQuiet(L, ar)) return;
  lua_sethook(L, nullptr, 0, 0);
  luaL_error(L, "stopped by the hook");
}
void CheckFromHook(lua_State* L, lua_Debug* ar) {
  if (!AtQuiet(L, ar)) return;
  lua_sethook(L, nullptr, 0, 0);
  luaL_checkinteger(L, 1);
}

int ArmErrorOnCall(lua_State* L) { return lua_sethook(L, ErrorFromHook, LUA_MASKCALL, 0), 0; }
int ArmErrorOnReturn(lua_State* L) { return lua_sethook(L, ErrorFromHook, LUA_MASKRET, 0), 0; }
int ArmCheckOnCall(lua_State* L) { return lua_sethook(L, CheckFromHook, LUA_MASKCALL, 0), 0; }

// A reader of lua_load runs under the library's protected parser, at the level of the native that
// loads: its error ends the load, which the native then reports.
const char* FailingReader(lua_State* L, void*, size_t*) {
  luaL_error(L, "the reader fails");
  return nullptr;
}
int LoadThroughAFailingReader(lua_State* L) {
  const int status = lua_load(L, FailingReader, nullptr, "=reader", nullptr);
  const std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(no message)";
  lua_pop(L, 1);
  if (status == LUA_OK) throw korvan::ScriptError("loaded");
  throw korvan::ScriptError("load refused: " + message);
}

class InterpreterChecks : public testing::Test {
 protected:
  void SetUp() override {
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
    lua_register(L, "quiet", kQuiet);
    lua_register(L, "armErrorOnCall", ArmErrorOnCall);
    lua_register(L, "armErrorOnReturn", ArmErrorOnReturn);
    lua_register(L, "armCheckOnCall", ArmCheckOnCall);
    lua_register(L, "loadThroughAFailingReader", korvan::LuaProtected<LoadThroughAFailingReader>);
  }
  void TearDown() override { lua_close(L); }

  // The result of the chunk as text, or "error: " and the message.
  std::string Run(const std::string& chunk) { return korvan_test::ChunkResult(L, chunk, "=chunk"); }

  lua_State* L = nullptr;
};

// A hook's error at a native's call or return, where the native's frame is not on the stack, is
// caught by the script's pcall (it was thrown past every frame of the interpreter's calls and
// ended the program); a reader's error ends only the load.
TEST_F(InterpreterChecks, ErrorsOutsideTheNativesFramesJumpToTheirProtectedCall) {
  const struct {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"armErrorOnCall() return select(2, pcall(quiet))", "stopped by the hook"},
      {"armErrorOnReturn() return select(2, pcall(quiet))", "stopped by the hook"},
      {"armCheckOnCall() return select(2, pcall(quiet, 'x'))", "bad argument #1 to '?' (number expected, got string)"},
      {"return select(2, pcall(loadThroughAFailingReader))", "load refused: the reader fails"},
      // A call inside a function: the hook's error carries the position of the script's call.
      {"return select(2, pcall(function() armErrorOnCall(); quiet() end))", "chunk:1: stopped by the hook"},
  };
  // The wrapped function has run once: the checks know it.
  ASSERT_EQ(Run("quiet() return 'ran'"), "ran");
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
    // The state carries on: a check failing inside a native still reaches the script.
    EXPECT_EQ(Run("return select(2, pcall(function() return math.cos('x') end))"),
              "chunk:1: bad argument #1 to 'cos' (number expected, got string)")
        << c.chunk;
    EXPECT_EQ(Run("return coroutine.wrap(function() quiet() return 'on' end)()"), "on") << c.chunk;
  }
}

}  // namespace
