// The script-source printer on values scripts cannot make: a wave function with boson modes, an
// index without a value; and the stack it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/script_error.h"
#include "host/source_printer.h"
#include "script/values/script_values.h"
#include "script_fixture.h"

namespace {

std::string Refusal(lua_State* L, int idx) {
  try {
    korvan::ScriptSourceText(L, idx);
  } catch (const korvan::ScriptError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST_F(ScriptTest, SourcePrinterRefusesBosonWavefunctionsAndMissingValues) {
  const int top = lua_gettop(L);
  WaveFunctionType* psi = korvan::NewWavefunctionValue(L);
  psi->NFermion = 2;
  psi->NBoson = 1;
  psi->NBitsKey = 4;
  ASSERT_EQ(WaveFunctionInit(psi), 0);
  EXPECT_EQ(Refusal(L, -1), "Error in LuaASCIIStreamPrint: wave functions with boson modes cannot be saved\n");
  EXPECT_EQ(lua_gettop(L), top + 1);
  lua_pop(L, 1);
  EXPECT_EQ(Refusal(L, top + 5), "Error in LuaASCIIStreamPrint unrecognized type of data\n");

  // Deep inside a table, the stack still comes back as it was.
  Push("{1, {2, {3, print}}}");
  EXPECT_EQ(Refusal(L, -1), "Error in LuaASCIIStreamPrint unrecognized type of function\n");
  EXPECT_EQ(lua_gettop(L), top + 1);
  Push("{a = {b = {c = 'd'}}}");
  EXPECT_EQ(korvan::ScriptSourceText(L, -1), "{ [ \"a\" ] = { [ \"b\" ] = { [ \"c\" ] = \"d\" } } }");
  EXPECT_EQ(lua_gettop(L), top + 2);
}

TEST(SourceNumbers, RuleCases) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{3.0000000000000004, "3"}, {-7.0, "-7"}, {2147483646.9999998, "2147483647"},
               {-2147483647.0, "-2147483647"}, {4294967296.0, "4294967296"}, {-1e-300, "-1E-300"},
               // 16 digits of the largest doubles round past them, to a text that reads as infinity.
               {1.7976931348623157e308, "1.7976931348623157E+308"},
               {-1.7976931348623155e308, "-1.7976931348623155E+308"},
               {1.79769313486231e308, "1.79769313486231E+308"}};
  for (const auto& c : cases) {
    std::string out;
    korvan::AppendSourceNumber(out, c.x);
    EXPECT_EQ(out, c.text) << c.x;
    if (std::fabs(c.x) > 1e300) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.x) << out;
    }
  }
  // The exponent fields of spectra, operators and complex numbers: the same limit.
  const struct {
    double x;
    const char* text;
  } fields[] = {{1.7976931348623157e308, "1.7976931348623157E+308"},
                {-1.7976931348623157e308, "-1.7976931348623157E+308"},
                {0.25, " 2.500000000000000E-01"},
                {-1e308, "-1.000000000000000E+308"}};
  for (const auto& c : fields) {
    std::string out;
    korvan::AppendSourceExponent(out, c.x);
    EXPECT_EQ(out, c.text) << c.x;
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.x) << out;
  }
}
