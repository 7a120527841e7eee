// Hostile real option values: NaN and infinities refused with the function and the option named
// (as the script spelled it), infinities kept where the descriptor allows them, destinations of a
// refused value unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "host/options.h"
#include "host/script_error.h"
#include "script_fixture.h"

namespace {

// These live at file scope because ReadRealOptions is a plain C function that returns nothing to
// the script: the option list holds their addresses, and the tests read the outcome from them.
double gThreshold = 0.5;
double gBudget = -1.0;

int ReadRealOptions(lua_State* L) {
  // The type text decides what passes: "double" refuses infinities and NaN, "double-or-infinite"
  // refuses NaN alone. The row of nulls ends the list.
  const LuaOptionsType list[] = {{"Threshold", "double", &gThreshold},
                                 {"Budget", "double-or-infinite", &gBudget},
                                 {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, list);
  return 0;
}

int FindThreshold(lua_State* L) {
  // This lookup returns its value instead of writing through a pointer. An absent option comes
  // back as -7, a number that no test passes in.
  const std::optional<double> x = korvan::LuaFindOptionsInTable<double>(L, 1, "Threshold", "double");
  lua_pushnumber(L, x.value_or(-7.0));
  return 1;
}

class HostileOptions : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    lua_pushcfunction(L, &korvan::LuaProtected<ReadRealOptions>);
    lua_setglobal(L, "ReadRealOptions");
    lua_pushcfunction(L, &korvan::LuaProtected<FindThreshold>);
    lua_setglobal(L, "FindThreshold");
    // The globals outlive a test, so they are reset here; otherwise the checks for unchanged
    // values would depend on which test ran before.
    gThreshold = 0.5;
    gBudget = -1.0;
  }
};

TEST_F(HostileOptions, NonFiniteRealsAreRefusedByName) {
  // The Budget message says "a number" and not "a finite number", since that option accepts
  // infinities.
  const std::pair<const char*, const char*> cases[] = {
      {"ReadRealOptions({{'Threshold', 0/0}})",
       "test:1: Error in ReadRealOptions: option Threshold should be a finite number, got nan"},
      {"ReadRealOptions({{'threshold', 1/0}})",
       "test:1: Error in ReadRealOptions: option threshold should be a finite number, got inf"},
      {"ReadRealOptions({{'THRESHOLD', -1/0}})",
       "test:1: Error in ReadRealOptions: option THRESHOLD should be a finite number, got -inf"},
      {"ReadRealOptions({{'Budget', 0/0}})", "test:1: Error in ReadRealOptions: option Budget should be a number, got nan"},
      {"FindThreshold({{'Threshold', 0/0}})",
       "test:1: Error in FindThreshold: option Threshold should be a finite number, got nan"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(Run(code), message) << code;
  // These are still the values from SetUp after four refused calls of ReadRealOptions.
  EXPECT_EQ(gThreshold, 0.5);
  EXPECT_EQ(gBudget, -1.0);
}

TEST_F(HostileOptions, FiniteValuesAndAllowedInfinitiesPass) {
  EXPECT_EQ(Run("ReadRealOptions({{'Threshold', 1e-300}, {'Budget', 1/0}})"), "");
  EXPECT_EQ(gThreshold, 1e-300);
  EXPECT_TRUE(std::isinf(gBudget) && gBudget > 0);
  // The string '2.5' is converted to a number, and 2.5 is exact in binary, so plain equality
  // holds.
  EXPECT_EQ(Run("ReadRealOptions({{'Budget', -1/0}, {'Threshold', '2.5'}})"), "");
  EXPECT_EQ(gThreshold, 2.5);
  EXPECT_TRUE(std::isinf(gBudget) && gBudget < 0);
  EXPECT_EQ(Run("assert(FindThreshold({{'Threshold', -3}}) == -3 and FindThreshold({}) == -7)"), "");
}

}  // namespace
