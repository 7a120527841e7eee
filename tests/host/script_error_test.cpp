// The interpreter's own checks inside native functions: where their errors may be thrown to the
// native's wrapper, and where they must jump out as the interpreter does.
#include "host/script_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <string>

#include "host/interpreter.h"
#include "chunk_result.h"
#include "host/progress.h"

// Memory that runs out on demand (allocation_failures.h).
#include "allocation_failures.h"
#if defined(KORVAN_ALLOCATION_FAILURES)
thread_local long korvan_test::gAllocationsLeft = -1;
namespace {
using korvan_test::gAllocationsLeft;
std::atomic<bool> gEveryThreadFails{false};  // every thread's operator new fails
}  // namespace
void* operator new(std::size_t size) {
  if (gAllocationsLeft == 0 || gEveryThreadFails.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (gAllocationsLeft > 0) --gAllocationsLeft;
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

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

// Memory that runs out at any step of a call (its progress task's label, the call's work, the
// message of its error, the interpreter's check that fails) ends the call with an error the
// script's pcall catches, and leaves the interpreter usable. Before, an exception from the task's
// label (outside the wrapper's try) or from the message of the failure (inside its handlers, or in
// a check of the interpreter's own library) passed through the interpreter's frames: the program
// ended by terminate or went on with a broken interpreter.
TEST_F(InterpreterChecks, MemoryThatRunsOutAtAnyStepOfACallEndsAsItsError) {
#ifndef KORVAN_ALLOCATION_FAILURES
  GTEST_SKIP() << "the sanitizer's allocator";
#else
  FILE* line = std::tmpfile();
  ASSERT_NE(line, nullptr);
  const char* const chunks[] = {"return pcall(NewOperator, 'Number', 2, 0, 0)", "return pcall(Verbosity, 'x')",
                                "return pcall(string.rep)", "return pcall(NewOperator, 'Number', {})"};
  // The progress line off, drawn, and a batch log's note.
  for (const int mode : {0, 1, 2}) {
    korvan::progress::Configure(line, mode != 0, 1000.0, 0.0, 200, mode == 1);
    for (const char* chunk : chunks) {
      // The outcome with memory enough, which from some number of allocations on the call gets.
      const auto run = [&](long allocations, bool& ok, std::string& text) {
        ASSERT_EQ(luaL_loadstring(L, chunk), LUA_OK);
        gAllocationsLeft = allocations;
        const int status = lua_pcall(L, 0, 2, 0);
        gAllocationsLeft = -1;
        ASSERT_EQ(status, LUA_OK) << chunk << " at allocation " << allocations << ": " << lua_tostring(L, -1);
        ok = lua_toboolean(L, -2) != 0;
        text = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
        lua_pop(L, 2);
      };
      bool enoughOk = false;
      std::string enough;
      run(-1, enoughOk, enough);
      bool reached = false;
      long failures = 0;
      for (long n = 0; n < 5000 && !reached; ++n) {
        bool ok = false;
        std::string text;
        run(n, ok, text);
        reached = ok == enoughOk && (ok || text == enough);
        if (!reached) ++failures;
        if (!ok && !reached && text.find("Allocation failed") == std::string::npos &&
            text.find("bad argument #") == std::string::npos)
          ADD_FAILURE() << chunk << " at allocation " << n << ": " << text;
        ASSERT_EQ(Run("return tostring(1 + 1)"), "2") << chunk << " at allocation " << n;
      }
      EXPECT_TRUE(reached) << chunk << " never got the memory it needs";
      // Each call needs memory of the program's (its label, its work or its message) at least once.
      EXPECT_GT(failures, 0) << chunk;
    }
  }
  korvan::progress::Configure(stderr, false, 2.0, 0.25, 0);
  std::fclose(line);
#endif
}

// Memory that runs out while the progress line is drawn: the task that ends takes the line off
// (in a destructor, where the text's allocation ended the program by terminate), and the thread
// that redraws the line between the hooks skips its redraws (its exception ended the program).
TEST(ProgressWithoutMemory, LineEndsAndRedrawsWithoutEndingTheProgram) {
#ifndef KORVAN_ALLOCATION_FAILURES
  GTEST_SKIP() << "the sanitizer's allocator";
#else
  namespace progress = korvan::progress;
  char path[] = "/tmp/korvan_line_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* line = fdopen(fd, "w+");
  ASSERT_NE(line, nullptr);
  progress::Configure(line, true, 0.0, 0.0, 200);
  {
    const progress::Scope task("Eigensystem");
    progress::Step(1, 3);
    gAllocationsLeft = 0;
  }
  gAllocationsLeft = -1;
  std::fflush(line);
  std::ifstream written(path);
  std::stringstream text;
  text << written.rdbuf();
  const std::string drawn = text.str();
  ASSERT_NE(drawn.find("\rEigensystem 1/3 | "), std::string::npos) << drawn;
  const size_t erase = drawn.find_last_not_of(' ', drawn.size() - 2);
  EXPECT_EQ(drawn.back(), '\r');
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(drawn[erase], '\r');
  EXPECT_GE(drawn.size() - 2 - erase, drawn.find(" MB") - drawn.find("Eigensystem")) << drawn;

  // The ticker draws on standard error, which goes to the file meanwhile.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  dup2(fd, STDERR_FILENO);
  setenv("KORVAN_PROGRESS", "1", 1);
  setenv("KORVAN_PROGRESS_DELAY", "0", 1);
  setenv("KORVAN_PROGRESS_INTERVAL", "0", 1);
  progress::ConfigureFromEnvironment();
  {
    const progress::Scope task("Eigensystem");
    progress::Step(2, 3);
    gEveryThreadFails = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gEveryThreadFails = false;
  }
  progress::Configure(stderr, false, 2.0, 0.25, 0);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  unsetenv("KORVAN_PROGRESS");
  unsetenv("KORVAN_PROGRESS_DELAY");
  unsetenv("KORVAN_PROGRESS_INTERVAL");
  std::fclose(line);
  std::remove(path);
#endif
}

}  // namespace
