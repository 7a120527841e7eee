// The options parser: case-insensitive matching with aliases, conversions by type name, the exact
// error texts, the shape test, the single-option lookup and the installed-type extension point.
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>

#include "host/script_error.h"
#include "script_fixture.h"

namespace {

// Every field starts at a value the tests can tell from a parsed one, so an option that was
// skipped or refused shows: n still reads 7 after parse({}) and after a refused 'ne'. The options
// lists pair each address with a type name in a string, which the C++ compiler cannot check, so a
// field's type and its string must be changed together.
struct Destinations {
  const char* name = "default";
  int n = 7;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  double epsilon = 1e-3;
  double epsilonAlias = 1e-3;
  bool flag = false;
  std::array<uint32_t, 3> grid{0, 0, 0};
  korvan::VectorElements vector;
};
// A Lua C function receives only the lua_State, so the fixture's Destinations reach ParseOptions
// through this pointer. SetUp points it at the running test's member, and it is valid only as long
// as that fixture object.
Destinations* current = nullptr;

int ParseOptions(lua_State* L) {
  Destinations& d = *current;
  // The row of null pointers ends the list. The two epsilon rows differ only in case and have
  // separate destinations, which shows whether matching goes on after the first hit.
  LuaOptionsType list[] = {{"Name", "char*", &d.name},
                           {"NE", "int", &d.n},
                           {"U32", "uint32_t", &d.u32},
                           {"U16", "uint16_t", &d.u16},
                           {"U8", "uint8_t", &d.u8},
                           {"Epsilon", "double", &d.epsilon},
                           {"epsilon", "double", &d.epsilonAlias},
                           {"Flag", "bool", &d.flag},
                           {"Grid", "array-uint32_t-3", &d.grid},
                           {"EnergyGrid", "Vector", &d.vector},
                           {nullptr, nullptr, nullptr}};
  // The height is taken before the parse and compared before the status is pushed, since that push
  // changes it too. A value left behind or popped too often by the parser thus raises an error in
  // any script that calls parse.
  int top = lua_gettop(L);
  int status = LuaCheckOptions(L, 1, list);
  if (lua_gettop(L) != top) throw korvan::ScriptError("stack changed");
  lua_pushinteger(L, status);
  return 1;
}

// Two rows keep the list of possible values short enough to compare as a whole text, in the order
// of the rows. The parsed values go to locals and are dropped.
int ParseTwoOptions(lua_State* L) {
  double e = 0;
  korvan::VectorElements v;
  LuaOptionsType list[] = {{"Epsilon", "double", &e}, {"EnergyGrid", "Vector", &v}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, list);
  return 0;
}

int ParseNothing(lua_State* L) {
  LuaOptionsType list[] = {{nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, list);
  return 0;
}

int TestList(lua_State* L) {
  lua_pushboolean(L, LuaTestOptionsList(L, 1));
  return 1;
}

// An installed type: a nested options list filling two fields of a small record.
struct Frame {
  double xmin = 0, xmax = 1;
};
// Handler for a type name installed by SetUp. The destination is the pointer from the matching
// row, so that row must hold a Frame. The value is itself an options list, parsed by a nested
// LuaCheckOptions, so an unknown inner name such as Ymax gives the usual error text.
void StoreFrame(lua_State* L, int valueIndex, void* destination) {
  Frame* f = static_cast<Frame*>(destination);
  LuaOptionsType nested[] = {{"Xmin", "double", &f->xmin}, {"Xmax", "double", &f->xmax}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, valueIndex, nested);
}
Frame* frame = nullptr;
int ParseFrame(lua_State* L) {
  LuaOptionsType list[] = {{"Frame", "TestFrameOptions", frame}, {"Odd", "no-such-type", nullptr}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, list);
  return 0;
}

// An indexed options table as line styles use it: keys 1..4, each value an options list.
double widths[5] = {0, 1, 1, 1, 1};
int largestLine = 0;
// The keys are checked before any list is read, because k then selects an element of widths. That
// array has five elements so that keys 1 to 4 index it directly; a key 5 would address storage
// past its end.
int ParseLines(lua_State* L) {
  largestLine = korvan::CheckIndexedOptionKeys(L, 1, 4);
  korvan::ForEachIndexedOptions(L, 1, [&](int k, int valueIndex) {
    // The list is built anew for each key since its destination depends on k. An empty options
    // list writes nothing and leaves that width as it was.
    LuaOptionsType line[] = {{"LineWidth", "double", &widths[k]}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, valueIndex, line);
  });
  return 0;
}

class Options : public ScriptTest {
 public:
  void SetUp() override {
    ScriptTest::SetUp();
    // Both pointers must be set before a script runs, as the parse functions read them at each
    // call.
    current = &d;
    frame = &f;
    // This runs before each test of the fixture, so installing the same name with the same handler
    // again has to stay allowed.
    korvan::RegisterOptionType("TestFrameOptions", StoreFrame);
    // The global names are part of the expected texts ("Error in parse: ..."), so renaming one
    // changes those messages. Inside this loop f is the function pointer and hides the Frame
    // member.
    for (auto [name, f] : {std::pair{"parse", &korvan::LuaProtected<ParseOptions>},
                           std::pair{"parse2", &korvan::LuaProtected<ParseTwoOptions>},
                           std::pair{"parse0", &korvan::LuaProtected<ParseNothing>},
                           std::pair{"islist", &korvan::LuaProtected<TestList>},
                           std::pair{"parseframe", &korvan::LuaProtected<ParseFrame>},
                           std::pair{"parselines", &korvan::LuaProtected<ParseLines>}}) {
      lua_pushcfunction(L, f);
      lua_setglobal(L, name);
    }
  }
  Destinations d;
  Frame f;
};

TEST_F(Options, ValuesAliasesAndDefaults) {
  EXPECT_EQ(Run("parse({})"), "");
  EXPECT_STREQ(d.name, "default");
  EXPECT_EQ(d.n, 7);
  // Conversions follow Lua's: the number 12 becomes the text "12", and the string "255" a number.
  // One complex element makes the whole vector complex, with all three elements in values.
  EXPECT_EQ(Run(R"lua(parse({{"name", 12}, {"ne", 2}, {"U32", 4294967295}, {"u16", 65535}, {"U8", "255"},
                             {"EPSILON", 1e-8}, {"flag", 0}, {"grid", {10, 10, 10}},
                             {"EnergyGrid", {1, 2, Complex.New(0, 1)}}}))lua"),
            "");
  EXPECT_STREQ(d.name, "12");
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(d.u32, 4294967295u);
  EXPECT_EQ(d.u16, 65535);
  EXPECT_EQ(d.u8, 255);
  EXPECT_EQ(d.epsilon, 1e-8);  // both aliases receive the value
  EXPECT_EQ(d.epsilonAlias, 1e-8);
  // Only nil and false are false in Lua, so the 0 given for the flag reads as true.
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(d.grid, (std::array<uint32_t, 3>{10, 10, 10}));
  EXPECT_TRUE(d.vector.complex);
  EXPECT_EQ(d.vector.values.size(), 3u);
  // A repeated option takes its last value: 10, then 20, then -2. The vector still holds the
  // complex result of the previous parse, so a real list must also clear the complex mark.
  EXPECT_EQ(Run(R"lua(parse({{"NE", 10}, {"ne", 20}, {"NE", -2}, {"Flag", false}, {"EnergyGrid", {1, 2, 3}}}))lua"), "");
  EXPECT_EQ(d.n, -2);
  EXPECT_FALSE(d.flag);
  EXPECT_FALSE(d.vector.complex);
  EXPECT_EQ(d.vector.real, (std::vector<double>{1, 2, 3}));
}

// Integer options take integers of their type only: NaN, infinities, fractions and values outside
// the type are refused (they used to wrap or truncate), and the destination keeps its value.
TEST_F(Options, IntegerValuesAreChecked) {
  struct Case {
    const char* option;
    const char* message;
  };
  // Several values lie just past a limit: 2^31 is 2147483647 + 1, 65536 is 65535 + 1 and 256 is
  // 255 + 1. The messages repeat the option as the script spelled it, 'ne' and not the "NE" of the
  // list.
  const Case cases[] = {
      {"{'ne', 0/0}", "Error in parse: option ne should be an integer from -2147483648 to 2147483647, got nan"},
      {"{'ne', 2.9}", "Error in parse: option ne should be an integer from -2147483648 to 2147483647, got 2.9"},
      {"{'ne', 2^31}",
       "Error in parse: option ne should be an integer from -2147483648 to 2147483647, got 2147483648"},
      {"{'U32', -1}", "Error in parse: option U32 should be an integer from 0 to 4294967295, got -1"},
      {"{'U32', 1/0}", "Error in parse: option U32 should be an integer from 0 to 4294967295, got inf"},
      {"{'u16', 65536}", "Error in parse: option u16 should be an integer from 0 to 65535, got 65536"},
      {"{'U8', 256}", "Error in parse: option U8 should be an integer from 0 to 255, got 256"},
      {"{'grid', {1, 0/0, 1}}",
       "Error in parse: an element of a value of type array-uint32_t-3 should be an integer from 0 to 4294967295, got "
       "nan"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps a value stored by one case from showing up in the next.
    d = Destinations{};
    EXPECT_EQ(Run(std::string("parse({") + c.option + "})"), std::string("test:1: ") + c.message) << c.option;
    EXPECT_EQ(d.n, 7) << c.option;
  }
}

TEST_F(Options, ErrorTexts) {
  EXPECT_EQ(Run(R"lua(parse2({{"Eps", 1}}))lua"),
            "test:1: Error in option 1, Unrecognized option \"Eps\"\n Possible values for options are:\n"
            "Epsilon [double]\nEnergyGrid [Vector]\n");
  EXPECT_EQ(Run(R"lua(parse0({{"x", 1}}))lua"),
            "test:1: Error in option 1, Unrecognized option \"x\"\n Possible values for options are:\n");
  EXPECT_NE(Run(R"lua(parse2({{"", 1}}))lua").find("Unrecognized option \"\""), std::string::npos);
  struct Case {
    const char* code;
    const char* message;
  };
  // The word in capitals tells which check failed: LIST for an element that is not a table, TWO
  // for a wrong length, NAME for a first element that is not a string. The option number counts
  // the elements, so {1, 2} in second place is option 2.
  const Case cases[] = {
      {"parse({'Epsilon', 1})",
       "Error in option 1, Options should be a LIST of two elements of the form {\"name\",value}\n"},
      {"parse({{'Epsilon'}})",
       "Error in option 1, Options should be a list of TWO elements of the form {\"name\",value}\n"},
      {"parse({{'NE', 1}, {1, 2}})",
       "Error in option 2, Options should be a list of two elements of the form {\"NAME\",value}\n"},
      {"parse(5)", "bad argument #1 to 'parse' (table expected, got number)"},
      {"parse({{'NE', 'x'}})", "bad argument #1 to 'parse' (option \"NE\": number expected, got string)"},
      // A list of another length would leave the callers reading values that were never given.
      {"parse({{'Grid', {1, 2}}})", "array-uint32_t-3 must be a list of 3 numbers, found 2"},
      {"parse({{'Grid', 5}})", "(option \"Grid\": table expected, got number)"},
      // Written with keys the settings would be dropped without a word and the call run on its defaults.
      {"parse({NE = 100})",
       "Error in parse: the options list has the key NE; options are a list of pairs {{\"NE\", value}, ...}"},
      {"parse({{'NE', 1}, Epsilon = 1e-8})", "the options list has the key Epsilon;"},
      {"parse({{'NE', 1}, [3] = {'Flag', true}})", "the options list has the key 3;"},
      {"parse({{'NE', 1}, [1.5] = 2})", "the options list has the key 1.5;"},
      {"parse({{'NE', 1}, [true] = 2})", "the options list has the key boolean;"},
  };
  for (const Case& c : cases) EXPECT_NE(Run(c.code).find(c.message), std::string::npos) << c.code;
}

TEST_F(Options, ShapeTestLookupAndComparison) {
  EXPECT_EQ(Run(R"lua(
    assert(islist({}) and islist({{"a", 1}, {"b", {}}}))
    assert(not islist(5) and not islist({{"a"}}) and not islist({{1, 2}}) and not islist({"a", 1}))
  )lua"), "");
  Push(R"lua({{"epsilon", 1}, {"Epsilon", 2}, {"Epsilon", 3}, {1, 4}, "junk"})lua");
  // The last match wins, giving 3 rather than 2. The numeric name 1 is found as "1", and the
  // "junk" element is passed over without an error.
  EXPECT_EQ(korvan::LuaFindOptionsInTable<double>(L, -1, "Epsilon", "double"), 3.0);
  EXPECT_EQ(korvan::LuaFindOptionsInTable<double>(L, -1, "1", "double"), 4.0);
  EXPECT_FALSE(korvan::LuaFindOptionsInTable<double>(L, -1, "EPS", "double").has_value());
  lua_pop(L, 1);
  EXPECT_EQ(strcicmp("Abc", "aBC"), 0);
  EXPECT_EQ(strcicmp("", ""), 1);
  EXPECT_NE(strcicmp("abc", "abd"), 0);
  Push("{a = 1, 2}");
  // The index is absolute because -1 would name another value as soon as something is pushed.
  shallowtablecopy(L, lua_gettop(L));
  lua_getfield(L, -1, "a");
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  lua_settop(L, 0);
}

TEST_F(Options, InstalledAndUnknownTypes) {
  // The capture has to start before the script runs. An unknown type in an options list only
  // prints a message: the script still succeeds and the Frame option is stored.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run(R"lua(parseframe({{"frame", {{"xmax", 5}}}, {"odd", 1}}))lua"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: unrecognized type in LuaCheckOptions [no-such-type]\n");
  EXPECT_EQ(f.xmin, 0);
  EXPECT_EQ(f.xmax, 5);
  EXPECT_NE(Run(R"lua(parseframe({{"frame", {{"Ymax", 5}}}}))lua").find("Unrecognized option \"Ymax\""),
            std::string::npos);
  Push("{1, 2, 3}");
  std::array<uint32_t, 3> a{};
  korvan::LuaReturnVariableType(L, -1, "array-uint32_t-3", &a);
  EXPECT_EQ(a[2], 3u);
  double x;
  // Asked for directly, an unknown type throws instead of printing.
  EXPECT_THROW(korvan::LuaReturnVariableType(L, -1, "float", &x), korvan::ScriptError);
  lua_settop(L, 0);
}

}  // namespace

namespace {
TEST_F(Options, IndexedOptionTables) {
  EXPECT_EQ(Run(R"lua(parselines({[3] = {{"LineWidth", 2}}, ["2"] = {}}))lua"), "");
  EXPECT_EQ(largestLine, 3);
  EXPECT_EQ(widths[3], 2);
  EXPECT_EQ(widths[2], 1);
  // Keys outside the array would index storage that does not exist.
  for (const char* code : {"parselines({[0] = {}})", "parselines({[5] = {}})", "parselines({x = {}})",
                           "parselines({[-1] = {}})"})
    EXPECT_NE(Run(code).find("Error Options array for line types should only have integer keys between 1 and 4\n"),
              std::string::npos)
        << code;
}
}  // namespace
