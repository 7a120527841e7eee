// The checked reader of index tables and radial-function lists, and the tabulation of relativistic
// radial functions, on a full interpreter.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

#include "atomic/radial/radial_inputs.h"
#include "atomic/radial/radial_inputs_script.h"
#include "host/script_error.h"
#include "host/script_libraries.h"

namespace {

// Drives the C++ readers from short Lua chunks, so that arguments pass through the same stack
// handling as in a script. Two small C functions are registered as globals: ReadShells returns
// what was read as two integer tables, Tabulate returns the shape of the rows and one value. Each
// fixture test opens its own Lua state, and Run turns a chunk into an empty string or an error
// message, which the tests compare as a whole. The last test calls the tabulation and the kappa
// conversion directly, without Lua.
void PushIntegers(lua_State* L, const std::vector<int>& values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    lua_pushinteger(L, values[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

// ReadShells(table, NF, relativistic) -> kappas, list lengths.
int RadialTestReadShells(lua_State* L) {
  const unsigned NF = static_cast<unsigned>(luaL_checkinteger(L, 2));
  const bool relativistic = lua_toboolean(L, 3) != 0;
  // The third Lua argument selects the reader. The name passed on is the one that appears after
  // "Error in" in the expected messages.
  const korvan::RadialShellTable t = relativistic ? korvan::ReadRelativisticIndexTable(L, 1, NF, "TestShells")
                                                  : korvan::ReadNonRelativisticIndexTable(L, 1, NF, "TestShells");
  std::vector<int> lengths;
  for (const auto& list : t.lists) lengths.push_back(static_cast<int>(list.size()));
  // Each call leaves one new table on the stack, so Lua receives the kappas first and the list
  // lengths second.
  PushIntegers(L, t.kappas);
  PushIntegers(L, lengths);
  return 2;
}

// Tabulate(large, small or false, shells) -> rows, row length, value of row 1 at grid point 2.
int RadialTestTabulate(lua_State* L) {
  const auto large = korvan::ReadRadialFunctions(L, 1, "TestTabulate");
  const size_t shells = static_cast<size_t>(luaL_checkinteger(L, 3));
  korvan::TabulatedRadialFunctions t;
  // A false second argument selects the one-component tabulation, and the small components are not
  // read at all.
  if (lua_toboolean(L, 2)) {
    const auto small = korvan::ReadRadialFunctions(L, 2, "TestTabulate");
    t = korvan::TabulateRelativisticShells(large, small, shells, "TestTabulate");
  } else {
    t = korvan::TabulateRadialShells(large, shells, "TestTabulate");
  }
  lua_pushinteger(L, static_cast<lua_Integer>(t.rows.size()));
  // In the relativistic case a row holds the large component followed by the small one, so its
  // length is twice the number of grid points.
  lua_pushinteger(L, static_cast<lua_Integer>(t.rows.empty() ? 0 : t.rows[0].size()));
  // This is the last element of the first row: the value at the last grid point, taken from the
  // small component if there is one.
  lua_pushnumber(L, t.rows.empty() ? 0.0 : t.rows[0].back());
  return 3;
}

// Gives each test a fresh Lua state with the standard libraries, the luaopen_ssp bindings and the
// two test functions. Globals set by one Run stay for later Run calls of the same test, but do not
// reach another test.
class RadialInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_ssp);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    // The wrapper lets a failure in the C++ readers arrive at lua_pcall as an ordinary Lua error
    // message, which Run then returns.
    lua_register(L, "ReadShells", korvan::LuaProtected<RadialTestReadShells>);
    lua_register(L, "Tabulate", korvan::LuaProtected<RadialTestTabulate>);
  }
  void TearDown() override { lua_close(L); }

  // Runs the chunk; "" or the error message without its position.
  std::string Run(const std::string& code) {
    // A chunk that does not compile skips the call. Either way a failure leaves exactly one value,
    // the message, on the stack.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0)) {
      // The text is copied before the pop, because Lua may free the string once it is off the
      // stack.
      std::string message = lua_tostring(L, -1);
      lua_pop(L, 1);
      // Lua puts the chunk name and line in front of the message, so the text is cut at the first
      // "Error". A failed assert in a chunk carries no such word and is returned whole.
      const size_t at = message.find("Error");
      return at == std::string::npos ? message : message.substr(at);
    }
    return "";
  }
  lua_State* L = nullptr;
};

}  // namespace

// Relativistic shells come either with a separate kappas field or as pairs {kappa, list}, with
// 2|kappa| modes each: -2 goes with four. 65535 is read as 65535 - 65536 = -1. Non-relativistic
// lists come in pairs, spin down and spin up, so four lists make two shells: 5 modes mean l = 2
// and label -3, 1 mode means l = 0 and label -1.
TEST_F(RadialInputs, IndexTablesThatAreRead) {
  EXPECT_EQ(Run(R"lua(
    local k, n = ReadShells({{0, 1}, {2, 3, 4, 5}, kappas = {-1, -2}}, 6, true)
    assert(k[1] == -1 and k[2] == -2 and n[1] == 2 and n[2] == 4, "kappas field")
    k, n = ReadShells({{1, {0, 1}}, {-2, {2, 3, 4, 5}}}, 6, true)
    assert(k[1] == 1 and k[2] == -2 and #n == 2, "pairs")
    k = ReadShells({{0, 1}, kappas = {65535}}, 2, true)
    assert(k[1] == -1, "16-bit pattern of -1")
    k, n = ReadShells({{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10}, {11}}, 12, false)
    assert(k[1] == -3 and k[2] == -1 and #n == 4, "labels -(l+1)")
    k = ReadShells({}, 4, false)
    assert(#k == 0, "no shells")
  )lua"),
            "");
}

TEST_F(RadialInputs, IndexTablesThatAreRefused) {
  struct Case {
    const char* code;
    const char* message;
  };
  // Mode numbers run from 0 to NF - 1, so 6 is the first one refused for NF = 6. In the messages
  // shells count from 0 but index lists and their elements from 1, as in Lua.
  const std::vector<Case> cases = {
      {"ReadShells({{0, 1, 2}, kappas = {-1}}, 6, true)",
       "Error in TestShells: the index list of shell 0 (kappa -1) has 3 modes, 2|kappa| = 2 needed"},
      {"ReadShells({{0, 6}, kappas = {-1}}, 6, true)",
       "Error in TestShells: mode 6 in index list 1 is not a mode number below NF = 6"},
      {"ReadShells({{0, -1}, kappas = {-1}}, 6, true)",
       "Error in TestShells: mode -1 in index list 1 is not a mode number below NF = 6"},
      {"ReadShells({{0, 1}, kappas = {0}}, 6, true)", "Error in TestShells: the kappa of shell 0 is 0"},
      {"ReadShells({{0, {0, 1}}}, 6, true)", "Error in TestShells: the kappa of shell 0 is 0"},
      {"ReadShells({{0, 1}, {2, 3}, kappas = {-1}}, 6, true)", "Error in TestShells: 1 kappas for 2 index lists"},
      {"ReadShells({{0, 1}, kappas = {-1, 1}}, 6, true)", "Error in TestShells: 2 kappas for 1 index lists"},
      {"ReadShells({{0, 1}, kappas = {0.5}}, 6, true)",
       "Error in TestShells: the kappa of shell 0 should be a non-zero integer"},
      {"ReadShells({{-1, {0, 1, 2}}}, 6, true)",
       "Error in TestShells: the index list of shell 0 (kappa -1) has 3 modes, 2|kappa| = 2 needed"},
      {"ReadShells({{5}}, 6, true)", "Error in TestShells: shell 0 should be a pair {kappa, index list}"},
      {"ReadShells({{0, 'a'}, kappas = {-1}}, 6, true)", "Error in TestShells: element 2 of index list 1 is no number"},
      {"ReadShells(5, 6, true)", "Error in TestShells: the index table is a number, a table expected"},
      {"ReadShells({{0}, {1}, {2}}, 6, false)",
       "Error in TestShells: 3 index lists do not pair into shells (spin down and spin up per shell)"},
      {"ReadShells({{0, 1, 2, 3}, {4, 5, 6, 7}}, 8, false)",
       "Error in TestShells: the spin-down list of shell 0 has 4 modes, 2l+1 (an odd count) needed"},
      {"ReadShells({{0, 1, 2}, {3}}, 6, false)",
       "Error in TestShells: the spin-up list of shell 0 has 1 modes, 2l+1 = 3 needed (l = 1)"},
      {"ReadShells({{0, 1, 2}, {3, 4, 9}}, 6, false)",
       "Error in TestShells: mode 9 in index list 2 is not a mode number below NF = 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
  // Refused calls must not leave anything behind: after all the errors the stack is empty again.
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(RadialInputs, TabulationOnTheCommonGrid) {
  // The splines are stored as globals on purpose, since the refused cases below use them again;
  // ASSERT stops the test if they could not be made. Rows of {a, b} with {b, a} have 4 + 4 = 8
  // entries, and the first ends with b(3) = 18. With {a, wide} the grid stays at the four points
  // of a and the part of wide beyond 3 is unused.
  ASSERT_EQ(Run(R"lua(
    S = InterpolatingFunction.Spline
    a = S({0, 1, 2, 3}, {0, 1, 4, 9})
    b = S({0, 1, 2, 3}, {0, 2, 8, 18})
    wide = S({0, 1, 2, 3, 4}, {0, 1, 1, 1, 1})
    short = S({0, 1, 2}, {0, 1, 2})
    local rows, length, last = Tabulate({a, b}, {b, a}, 2)
    assert(rows == 2 and length == 8 and last == 18, "relativistic rows")
    rows, length, last = Tabulate({a, wide}, false, 2)
    assert(rows == 2 and length == 4 and last == 9, "one-component rows")
    rows = Tabulate(a, false, 1)
    assert(rows == 1, "a single function")
  )lua"),
            "");
  struct Case {
    const char* code;
    const char* message;
  };
  // A function may reach beyond the common grid but not end inside it: short stops at 2 while the
  // grid runs to 3. The message names the component only when there are two of them.
  const std::vector<Case> cases = {
      {"Tabulate({a, b}, {b}, 2)", "Error in TestTabulate: 1 small components for 2 large components"},
      {"Tabulate({a, b}, {b, a, a}, 2)", "Error in TestTabulate: 2 large and 3 small components for 2 shells"},
      {"Tabulate({a}, {b}, 2)", "Error in TestTabulate: 1 large and 1 small components for 2 shells"},
      {"Tabulate({a, short}, {a, b}, 2)",
       "Error in TestTabulate: the large-component radial function of shell 1 is defined on [0, 2], which does not cover "
       "the common grid [0, 3]"},
      {"Tabulate({a, b}, {a, short}, 2)",
       "Error in TestTabulate: the small-component radial function of shell 1 is defined on [0, 2], which does not cover "
       "the common grid [0, 3]"},
      {"Tabulate({a, short}, false, 2)",
       "Error in TestTabulate: the radial function of shell 1 is defined on [0, 2], which does not cover the common grid "
       "[0, 3]"},
      {"Tabulate({}, false, 0)", "Error in TestTabulate: no radial functions given"},
      {"Tabulate({a, 5}, false, 2)",
       "Error in TestTabulate: element 2 of the radial-function list is no InterpolatingFunction_Type"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
}

TEST(RadialInputsPlain, TabulationAndSignedKappas) {
  Interpolation::CubicSpline p({0, 1, 2}, {0, 1, 4}), q({0, 1, 2}, {0, 0.5, 1}), r({0, 1, 2}, {1, 1, 1});
  const std::vector<double> grid = {0, 1, 2};
  // The number of large components decides the number of rows, so the third small one is ignored.
  // The final argument is the order of the derivative, 0 for values.
  const auto rows = PutRelativisticSplineOnGrid({&p, &q}, {&q, &r, &p}, grid, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<double>{0, 1, 4, 0, 0.5, 1}));
  EXPECT_EQ(rows[1], (std::vector<double>{0, 0.5, 1, 1, 1, 1}));
  const auto slopes = PutRelativisticSplineOnGrid({&q}, {&r}, grid, 1);
  EXPECT_NEAR(slopes[0][1], 0.5, 1e-14);
  EXPECT_NEAR(slopes[0][4], 0.0, 1e-14);
  EXPECT_TRUE(PutRelativisticSplineOnGrid({}, {}, grid, 0).empty());
  // With fewer small than large components a row could not be completed, and the result is empty.
  EXPECT_TRUE(PutRelativisticSplineOnGrid({&p, &q}, {&r}, grid, 0).empty());
  const unsigned short raw[] = {65535, 3, 32768, 32767};
  // Values from 32768 up are taken as negative 16-bit numbers by subtracting 65536; 32767 is the
  // largest that stays positive.
  EXPECT_EQ(ConvertArray(raw, 4), (std::vector<int>{-1, 3, -32768, 32767}));
}
