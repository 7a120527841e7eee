// The interpreter as the program builds it: table texts of tostring, the installed libraries and
// globals, notices, error texts and the floating-point mode.
#include "host/interpreter.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "host/registration.h"
#include "host/script_libraries.h"
#include "host/verbosity.h"
#include "chunk_result.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Each test gets an interpreter of its own, so a script may overwrite globals, as the sqrt = nil
// line does, without touching other tests. State kept outside the interpreter, such as
// GlobalVerbosity, is not renewed and has to be restored by the test that changes it.
class Interpreter : public testing::Test {
 protected:
  void SetUp() override {
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override { lua_close(L); }

  // Runs `chunk` and returns the text of its first result, or "error: " and the message.
  std::string Run(const std::string& chunk) { return korvan_test::ChunkResult(L, chunk); }

  lua_State* L = nullptr;
};

}  // namespace

// Throws what a failed allocation throws, so the test needs no real shortage of memory.
// LuaProtected takes the function as a template argument and turns the exception into a script
// error.
int RunsOutOfMemory(lua_State*) { throw std::bad_alloc(); }

// Memory that runs out inside a native call is a script error naming the call, which the script
// can catch; a function without a recorded name still says what happened.
TEST_F(Interpreter, MemoryRunningOutNamesTheFunction) {
  lua_pushcfunction(L, korvan::LuaProtected<RunsOutOfMemory>);
  lua_setglobal(L, "GrowsTooLarge");
  // Called after the global is set, so that the new function is there to be given its name.
  korvan::NameScriptFunctions(L);
  // The pcall inside the script catches the error and returns its text as an ordinary result, so
  // Run adds no "error: " in front. The comparison stops at the opening parenthesis, because what
  // follows is not fixed here.
  const std::string named = Run("local ok, e = pcall(GrowsTooLarge, 1) return e");
  EXPECT_EQ(named.rfind("Error in GrowsTooLarge: Allocation failed (", 0), 0u) << named;
  EXPECT_EQ(korvan::AllocationFailedMessage(nullptr), "Allocation failed");
}

TEST_F(Interpreter, TablesAreShownWithTheirContents) {
  struct Case {
    const char* expression;
    const char* text;
  };
  // Array elements are joined by " , ", and a nested table after the first element starts on a new
  // indented line. Keyed fields come after the array part, each on a line of its own. A string key
  // that looks like a number is bracketed without quotes, so ['7'] reads [7]. A nil between two
  // array elements is shown in its place.
  const Case cases[] = {
      {"{}", "{  }"},
      {"{1, 2, 3}", "{ 1 , 2 , 3 }"},
      {"{1, {2, 3}}", "{ 1 , \n  { 2 , 3 } }"},
      {"{x = 1}", "{ x = 1 }"},
      {"{10, 20, [5] = 7}", "{ 10 , 20 ,\n  [5] = 7 }"},
      {"{[0] = 'a'}", "{ [0] = a }"},
      {"{[-2] = 1}", "{ [-2] = 1 }"},
      {"{[true] = 1}", "{ [true] = 1 }"},
      {"{['7'] = 1}", "{ [7] = 1 }"},
      {"{1.0, 2.5}", "{ 1 , 2.5 }"},
      {"{{}}", "{ {  } }"},
      {"{{1}, {2}}", "{ { 1 } , \n  { 2 } }"},
      {"{x = {y = {1}}}", "{ x = { y = { 1 } } }"},
      {"{Complex.New(1, 2)}", "{ (1 + 2 I) }"},
      {"setmetatable({}, {__tostring = function() return 'own' end})", "own"},
      {"{setmetatable({}, {__tostring = function() return 'own' end})}", "{ own }"},
      {"{setmetatable({}, {__index = function() return 9 end})}", "{ {  } }"},  // raw reads
      {"{'a', nil, 'c'}", "{ a , nil , c }"},
  };
  // Each expression goes through both tostring and the %s of string.format, which must give the
  // same text.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("return tostring(") + c.expression + ")"), c.text) << c.expression;
    EXPECT_EQ(Run(std::string("return string.format('%s', ") + c.expression + ")"), c.text)
        << c.expression;
  }
}

TEST_F(Interpreter, MixedKeysFollowTheArrayPart) {
  // Traversal order decides the order of the two fields; both follow the array part.
  std::string text = Run("return tostring({10, 20, [1.5] = 7, ['2'] = 8})");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The prefix stops at the bracket because either key may come next.
  EXPECT_EQ(text.rfind("{ 10 , 20 ,\n  [", 0), 0u) << text;
  EXPECT_NE(text.find("[1.5] = 7"), std::string::npos) << text;
  EXPECT_NE(text.find("[2] = 8"), std::string::npos) << text;
  // Both orders of the two fields have the same length, so comparing sizes rules out extra or lost
  // text without fixing the order.
  EXPECT_EQ(text.size(), std::string("{ 10 , 20 ,\n  [1.5] = 7 ,\n  [2] = 8 }").size()) << text;
  // Renaming x and y to k makes the two orders look alike. The parentheses around the gsub call
  // drop its second result, the number of replacements.
  EXPECT_EQ(Run("return (tostring({x = 1, y = 1}):gsub('[xy]', 'k'))"), "{ k = 1 ,\n  k = 1 }");
}

// The expected length counts n digits, n - 1 separators of three characters and two characters at
// either end: n + 3(n - 1) + 4 = 4n + 1. For {1, 2, 3} that is 13.
TEST_F(Interpreter, LargeTablesAreJoinedOnce) {
  // Joining piece by piece onto the partial text would copy it once per element (quadratic).
  EXPECT_EQ(Run("local t = {} for i = 1, 300000 do t[i] = 1 end return tostring(#tostring(t))"),
            std::to_string(4 * 300000 + 1));
  // A thousand keyed fields have 999 line breaks between them, and the one-element tables inside
  // add none.
  EXPECT_EQ(Run("local t = {} for i = 1, 1000 do t['k' .. i] = {i} end "
                "local s = tostring(t) local _, n = s:gsub('\\n', '') return tostring(n)"),
            "999");
}

TEST_F(Interpreter, NestingHasALimitInsteadOfACrash) {
  // The first table contains itself through the array part, the second through a named field, so
  // both ways of descending have to meet the limit.
  EXPECT_EQ(Run("local t = {} t[1] = t return tostring(t)").rfind("error: ", 0), 0u);
  std::string message = Run("local t = {} t.self = t return tostring(t)");
  EXPECT_NE(message.find("does a table contain itself?"), std::string::npos) << message;
  // Deep but finite nesting is shown whole.
  std::string deep = Run("local t = 1 for i = 1, 90 do t = {t} end return tostring(t)");
  // Each of the 90 levels holds a single element, so the text has no separators or line breaks,
  // just the opening and closing braces around the 1.
  std::string expected;
  for (int i = 0; i < 90; ++i) expected += "{ ";
  expected += "1";
  for (int i = 0; i < 90; ++i) expected += " }";
  EXPECT_EQ(deep, expected);
  // The interpreter is still usable after the error.
  EXPECT_EQ(Run("return tostring({1})"), "{ 1 }");
}

TEST_F(Interpreter, ErrorsOfNestedTostringPassToTheCaller) {
  std::string m = Run("return tostring({setmetatable({}, {__tostring = function() error('inner') end})})");
  EXPECT_NE(m.find("inner"), std::string::npos) << m;
  // Here __tostring succeeds but returns a table, so the failure comes later, when the pieces are
  // joined, and has to reach the caller as well.
  m = Run("return tostring({setmetatable({}, {__tostring = function() return {} end})})");
  EXPECT_NE(m.find("concatenate"), std::string::npos) << m;
}

TEST_F(Interpreter, LibrariesMetatablesAndGlobals) {
  const char* metatables[] = {"Operator_Type", "Wavefunction_Type", "Spectra_Type", "Graphics_Type",
                              "BitMap_Type", "GaussianRadialFunction_Type", "InterpolatingFunction_Type",
                              "TightBinding_Type", "ResponseFunction_Type", "Matrix_Type", "Tensor_Type",
                              "SparseMatrix_Type", "StuttgartCTRL_Type", "StuttgartHAMR_Type",
                              "DresdenFPLO_Type", "Zu_Type", "Tobrek_Type", "CSRMatrix_Type",
                              "Dovan_Type", "Complex_Type"};
  for (const char* name : metatables) {
    // The metatables are looked up in the registry by name. A name that was not registered gives
    // nil, which fails the table check, and the pop keeps the stack level through the loop.
    luaL_getmetatable(L, name);
    EXPECT_TRUE(lua_istable(L, -1)) << name;
    lua_pop(L, 1);
  }
  const char* tables[] = {"Spectra", "Graphics", "BitMap", "GaussianRadialFunction",
                          "InterpolatingFunction", "TightBinding", "ResponseFunction", "Matrix",
                          "Tensor", "Zu", "Tobrek", "Dovan", "ResponseFunctionMeta", "MatrixMeta",
                          "MatrixRowMeta", "TensorMeta", "Complex", "PhysicalConstants", "EnergyUnits"};
  for (const char* name : tables)
    EXPECT_EQ(Run(std::string("return type(") + name + ")"), "table") << name;
  // This metatable has to exist but holds no entries: next returns nil for an empty table.
  EXPECT_EQ(Run("return tostring(next(debug.getregistry()['StuttgartCTRL_Type']) == nil)"), "true");
  EXPECT_EQ(Run("return tostring(sqrt == math.sqrt and type(sqrt) == 'function')"), "true");
  // The global and the library entry are two references to one function, so clearing the global
  // leaves math.sqrt working.
  EXPECT_EQ(Run("sqrt = nil return tostring(math.sqrt(4))"), "2");
  EXPECT_EQ(Run("return tostring(Pi == pi and pi == math.pi and E == e and inf == math.huge)"), "true");
  // The constants are compared exactly: the decimal texts have enough digits to read back as the
  // same doubles.
  EXPECT_EQ(Run("return tostring(-inf < -1e308 and Pi == 3.141592653589793 and E == 2.718281828459045)"),
            "true");
  EXPECT_EQ(Run("return tostring(I)"), Run("return tostring(Complex.New(0, 1))"));
  EXPECT_EQ(Run("return tostring(getmetatable(I) == debug.getregistry()['Complex_Type'])"), "true");
  EXPECT_EQ(Run("return tostring(type(TimeStart) == 'function' and type(Verbosity) == 'function')"),
            "true");
  EXPECT_EQ(Run("return tostring(args)"), "nil");
}

TEST_F(Interpreter, VerbosityAndTimeSetReadTheirLastArgument) {
  // Both settings are global to the process, so they are saved here and put back at the end for
  // the tests that follow.
  uint32_t savedVerbosity = GlobalVerbosity, savedTime = GlobalTimeOn;
  EXPECT_EQ(Run("Verbosity(0x100) return 'ok'"), "ok");
  EXPECT_EQ(GlobalVerbosity, 0x100u);
  // With three arguments the value becomes 0x30000, not 1 and not a combination of the three.
  EXPECT_EQ(Run("Verbosity(1, 2, 0x30000) return 'ok'"), "ok");
  EXPECT_EQ(GlobalVerbosity, 0x30000u);
  EXPECT_EQ(Run("TimeSet(0x140) return 'ok'"), "ok");
  EXPECT_EQ(GlobalTimeOn, 0x140u);
  std::string m = Run("Verbosity('x')");
  EXPECT_NE(m.find("number expected"), std::string::npos) << m;
  GlobalVerbosity = savedVerbosity;
  GlobalTimeOn = savedTime;
}

TEST_F(Interpreter, WarningsNameTheScriptLine) {
  CaptureStdout();
  luaL_loadbuffer(L, "local x = 1\n\nwarning('careful')\nwarning(12)", 43, "@run.lua");
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
  // Outside any script function there is no position.
  luaL_warning(L, "plain %d", 5);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "warning: run.lua:3: careful\nwarning: run.lua:4: 12\nwarning: plain 5\n");
  std::string m = Run("warning({})");
  EXPECT_NE(m.find("bad argument #1 to 'warning' (string expected, got table)"), std::string::npos) << m;
}

TEST_F(Interpreter, FullTableLengthCountsEveryPair) {
  luaL_dostring(L, "return {1, 2, 3, x = 1, [10] = 2, [true] = 3}");
  int top = lua_gettop(L);
  // Three array elements and the keys x, 10 and true make 6. The second check shows that the
  // traversal leaves nothing on the stack.
  EXPECT_EQ(luaJxw_fulltablelen(L, top), 6);
  EXPECT_EQ(lua_gettop(L), top);
  lua_newtable(L);
  EXPECT_EQ(luaJxw_fulltablelen(L, lua_gettop(L)), 0);
}

TEST_F(Interpreter, ErrorValuesAlwaysHaveAText) {
  struct Case {
    const char* chunk;
    const char* text;
  };
  // Level 0 keeps Lua from adding a position, while the plain call gets the chunk and line in
  // front. A table is described by its type unless its __tostring yields a text; one that raises
  // an error itself falls back to the type.
  const Case cases[] = {
      {"error('plain', 0)", "plain"},
      {"error(42, 0)", "42"},
      {"error('at line')", "[string \"error('at line')\"]:1: at line"},
      {"error({})", "(error object is a table value)"},
      {"error(setmetatable({}, {__tostring = function() return 'own text' end}))", "own text"},
      {"error(setmetatable({}, {__tostring = function() error('x') end}))",
       "(error object is a table value)"},
      {"error()", "(error object is a nil value)"},
      {"error(true)", "(error object is a boolean value)"},
  };
  for (const Case& c : cases) {
    luaL_loadstring(L, c.chunk);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    int top = lua_gettop(L);
    EXPECT_EQ(korvan::ErrorValueText(L), c.text) << c.chunk;
    // Reading the text leaves the error value on the stack, so the test clears it before the next
    // case.
    EXPECT_EQ(lua_gettop(L), top);
    lua_settop(L, 0);
  }
}

TEST(StartUp, BannerGeometry) {
  std::vector<std::string> lines = korvan::BannerLines();
  ASSERT_EQ(lines.size(), 24u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.size(), 61u) << line;
    EXPECT_EQ(line.substr(0, 4), "====");
    // Position 57 is 61 - 4, the start of the closing four characters.
    EXPECT_EQ(line.substr(57), "====");
    EXPECT_FALSE(line.empty());
  }
  for (int rule : {0, 11, 14, 23}) EXPECT_EQ(lines[rule], std::string(61, '='));
  EXPECT_EQ(lines[10], "====    Beta version, be critical and report errors!!!   ====");
  EXPECT_EQ(lines[12], "====    Version 0.81 beta                                ====");
  // Compared up to its 29th character, because the compilation time after it changes with the
  // build.
  EXPECT_EQ(lines[13].substr(0, 29), "====            compiled at: ");
  EXPECT_EQ(lines[15], "====    When used in scientific publications please cite ====");
  EXPECT_EQ(lines[16], "====    one of the following papers as appropriate with  ====");
  EXPECT_EQ(lines[17], "====    respect to the methods used in your publication: ====");
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_NE(all.find("Korvan developers"), std::string::npos);
  EXPECT_EQ(all.find("http"), std::string::npos);
  EXPECT_EQ(all.find("www"), std::string::npos);
}

// The program sets the mode on its first thread alone: threads made later, and the threads those
// make, have it from their making.
TEST(StartUp, FlushToZeroOfTheFirstThreadReachesThreadsMadeLater) {
  bool child = false, grandchild = false;
  std::thread first([&] {
    // Clears the flush-to-zero bit (0x8000) and the denormals-are-zero bit (0x0040) that this
    // thread may have inherited, so the mode seen further down must come from the call after it.
    // Doing this in a separate thread leaves the test's main thread as it was.
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
    korvan::EnableFlushToZeroOnThisThread();
    std::thread second([&] {
      // The first factor is the smallest normal double, so half of it is subnormal and becomes
      // zero in this mode. Volatile makes the processor do the multiplication at run time, not the
      // compiler beforehand.
      volatile double a = 2.2250738585072014e-308, b = 0.5;
      child = korvan::FlushToZeroEnabled() && a * b == 0.0;
      std::thread third([&] { grandchild = korvan::FlushToZeroEnabled(); });
      third.join();
    });
    // Each thread is joined before its maker ends, so both flags are written before the checks
    // read them and need no lock.
    second.join();
  });
  first.join();
  EXPECT_TRUE(child);
  EXPECT_TRUE(grandchild);
}

TEST(StartUp, FlushToZeroOnEveryThread) {
  korvan::EnableFlushToZero();
  EXPECT_TRUE(korvan::FlushToZeroEnabled());
  // The product would be 1e-310, below the smallest normal double of about 2.2e-308 but still
  // representable as a subnormal, so zero shows that flushing took place.
  volatile double tiny = 1e-300, factor = 1e-10;
  EXPECT_EQ(tiny * factor, 0.0);
  // Each thread counts in a private copy and the reduction adds them up, which leaves the test
  // assertion outside the parallel region.
  int failures = 0;
#pragma omp parallel num_threads(4) reduction(+ : failures)
  {
    volatile double a = 1e-300, b = 1e-10;
    if (!korvan::FlushToZeroEnabled() || a * b != 0.0) failures += 1;
  }
  EXPECT_EQ(failures, 0);
  // A thread team larger than the first one is cloned from threads that have the mode.
  failures = 0;
#pragma omp parallel num_threads(omp_get_num_procs() + 2) reduction(+ : failures)
  {
    volatile double a = 2.2250738585072014e-308, b = 0.5;
    if (a * b != 0.0) failures += 1;
  }
  EXPECT_EQ(failures, 0);
}
