// The conversion layer: list, list-of-lists and dictionary readers, writers and shape tests, the
// flat-array readers and the vector rule, each through a native function called from a script.
#include "host/converters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/script_error.h"
#include "script_fixture.h"

namespace {

using Converters = ScriptTest;

// Reads argument 1 as T and pushes it back, so that a script sees the native value.
template <class T>
int RoundTrip(lua_State* L) {
  // value starts empty and is filled from the argument, so what the script gets back has passed
  // through both directions of the conversion.
  T value{};
  lua_check(L, 1, value);
  lua_push(L, value);
  return 1;
}

// Answers luaL_isType for T and checks that the stack is unchanged.
template <class T>
int IsType(lua_State* L) {
  // The height is compared before the answer is pushed, because the push itself adds one. T{}
  // serves to select the overload.
  int top = lua_gettop(L);
  bool answer = luaL_isType(L, 1, T{});
  if (lua_gettop(L) != top) throw korvan::ScriptError("stack changed");
  lua_pushboolean(L, answer);
  return 1;
}

int IsDictionaryOfLength2(lua_State* L) {
  int top = lua_gettop(L);
  // The last argument asks for a list length: {"a", {1, 2}} beside {"b", {3}} gives false with 2,
  // while the test without a length takes lists of unequal size.
  bool answer = luaL_isType(L, 1, std::map<std::string, std::vector<double>>{}, 2);
  if (lua_gettop(L) != top) throw korvan::ScriptError("stack changed");
  lua_pushboolean(L, answer);
  return 1;
}

int ReadBools(lua_State* L) {
  unsigned int n = 0;
  std::vector<bool> v = luaL_checkarray_bool(L, 1, &n);
  // The flags go through int to double because the script compares numbers: {0, false} comes back
  // as {1, 0}.
  std::vector<int> asInts(v.begin(), v.end());
  lua_push(L, std::vector<double>(asInts.begin(), asInts.end()));
  return 1;
}

int ReadVector(lua_State* L) {
  korvan::VectorElements v = korvan::CheckVectorElements(L, 1);
  lua_pushboolean(L, v.complex);
  lua_pushnumber(L, v.complex ? v.values.size() : v.real.size());
  return 2;
}

int ReadInts(lua_State* L) {
  lua_push(L, luaL_checkarray_int(L, 1));
  return 1;
}

int ReadStrings(lua_State* L) {
  unsigned int n = 0;
  std::vector<const char*> texts = luaL_checkarray_string(L, 1, &n);
  // A full collection runs while the pointers are held, so the texts must outlive the read. This
  // matters for 12 and 3.5, whose text forms do not exist in the script's table.
  lua_gc(L, LUA_GCCOLLECT, 0);
  std::string joined;
  for (const char* t : texts) joined += std::string(t) + ",";
  lua_pushstring(L, joined.c_str());
  return 1;
}

int ReadComplex(lua_State* L) {
  unsigned int n = 0;
  std::vector<Complex16> v = luaL_checkarray_complex16(L, 1, &n);
  LuaPushArray_Complex16(L, v.data(), static_cast<int>(v.size()));
  return 1;
}

int ReadBoolean(lua_State* L) {
  bool b = false;
  lua_check(L, 1, b);
  lua_pushboolean(L, b);
  return 1;
}

void Register(lua_State* L, const char* name, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_setglobal(L, name);
}

class ConverterScripts : public Converters {
 public:
  void SetUp() override {
    // The base set-up has to come first, as Register and Run need the state L. The functions are
    // wrapped in LuaProtected because their bodies can throw C++ exceptions such as
    // korvan::ScriptError, which scripts have to see as Lua errors.
    Converters::SetUp();
    Register(L, "doubles", korvan::LuaProtected<RoundTrip<std::vector<double>>>);
    Register(L, "ushorts", korvan::LuaProtected<RoundTrip<std::vector<unsigned short>>>);
    Register(L, "uints", korvan::LuaProtected<RoundTrip<std::vector<unsigned int>>>);
    Register(L, "ints", korvan::LuaProtected<RoundTrip<std::vector<int>>>);
    Register(L, "complexes", korvan::LuaProtected<RoundTrip<std::vector<Complex16>>>);
    Register(L, "texts", korvan::LuaProtected<RoundTrip<std::vector<std::string>>>);
    Register(L, "nested", korvan::LuaProtected<RoundTrip<std::vector<std::vector<double>>>>);
    Register(L, "nestedc", korvan::LuaProtected<RoundTrip<std::vector<std::vector<Complex16>>>>);
    Register(L, "dict", korvan::LuaProtected<RoundTrip<std::map<std::string, std::vector<double>>>>);
    Register(L, "dicttexts",
             korvan::LuaProtected<RoundTrip<std::map<std::string, std::vector<std::string>>>>);
    Register(L, "isnested", korvan::LuaProtected<IsType<std::vector<std::vector<double>>>>);
    Register(L, "isnestedc", korvan::LuaProtected<IsType<std::vector<std::vector<Complex16>>>>);
    Register(L, "isdict", korvan::LuaProtected<IsType<std::map<std::string, std::vector<double>>>>);
    Register(L, "isdict2", korvan::LuaProtected<IsDictionaryOfLength2>);
    Register(L, "bools", korvan::LuaProtected<ReadBools>);
    Register(L, "vector", korvan::LuaProtected<ReadVector>);
    Register(L, "intarray", korvan::LuaProtected<ReadInts>);
    Register(L, "strings", korvan::LuaProtected<ReadStrings>);
    Register(L, "complexarray", korvan::LuaProtected<ReadComplex>);
    Register(L, "boolean", korvan::LuaProtected<ReadBoolean>);
    // same needs both loops: the first alone would accept same({1}, {1, 2}), and the second finds
    // that key 2 is missing in a.
    Run(R"lua(
      function same(a, b)
        if type(a) ~= type(b) then return false end
        if type(a) ~= "table" then return a == b end
        for k, v in pairs(a) do if not same(v, b[k]) then return false end end
        for k, v in pairs(b) do if a[k] == nil then return false end end
        return true
      end)lua");
  }
};

TEST_F(ConverterScripts, ListsAndListsOfLists) {
  // A single value stands for a list of one at both depths: 5 reads as {5} or {{5}}, and in {1,
  // {2, 3}} the 1 becomes {1}. In w the imaginary part -0.0 gives a plain 0, while the NaN one
  // stays a userdata. The integer lists include the ends of their ranges, such as 65535 = 2^16 -
  // 1.
  EXPECT_EQ(Run(R"lua(
    assert(same(doubles(5), {5}) and same(doubles({}), {}))
    assert(same(doubles({1, "2", 3}), {1, 2, 3}))
    assert(same(ushorts({65535, "3", 0}), {65535, 3, 0}))
    assert(same(uints({4294967295, 2}), {4294967295, 2}))
    assert(same(ints({-2147483648, 2147483647, -2}), {-2147483648, 2147483647, -2}))
    local z = Complex.New(1, 2)
    local c = complexes({1, "2", z})
    assert(c[1] == 1 and c[2] == 2 and c[3].re == 1 and c[3].im == 2)
    assert(same(texts({"a", 12}), {"a", "12"}))
    assert(same(nested({1, {2, 3}}), {{1}, {2, 3}}) and same(nested(5), {{5}}))
    assert(same(nested({}), {}) and same(nested({{}}), {{}}))
    local w = nestedc({{1, Complex.New(0, -0.0)}, {Complex.New(1, 0/0)}})
    assert(w[1][2] == 0 and type(w[2][1]) == "userdata")
    -- the raw length decides, metamethods are not consulted
    local t = setmetatable({1, 2}, {__index = function() return 9 end, __len = function() return 5 end})
    assert(same(doubles(t), {1, 2}))
  )lua"), "");
  struct Case {
    const char* code;
    const char* message;
  };
  // Type errors call an element #-1, a stack index, rather than its place in the table. Range
  // errors count instead: 70000 is element 2 of argument #1. A bare value such as uints(0/0) has
  // no element, so only the argument is named.
  const Case cases[] = {
      {"doubles({1, 'x'})", "bad argument #-1 to 'doubles' (number expected, got string)"},
      {"doubles({1, nil, 3})", "bad argument #-1 to 'doubles' (number expected, got nil)"},
      {"doubles('x')", "bad argument #1 to 'doubles' (number expected, got string)"},
      {"complexes({1, 'x'})", "bad argument #-1 to 'complexes' (Complex_Type expected, got string)"},
      {"texts({true})", "bad argument #-1 to 'texts' (string expected, got boolean)"},
      {"nested({1, {2, 'a'}})", "(number expected, got string)"},
      // Integers: NaN, infinities, fractions and values outside the type are refused, not wrapped.
      {"ushorts({1, 70000})", "Error in ushorts: element 2 of argument #1 should be an integer from 0 to 65535, got 70000"},
      {"ushorts({-1})", "Error in ushorts: element 1 of argument #1 should be an integer from 0 to 65535, got -1"},
      {"uints({2.5})", "Error in uints: element 1 of argument #1 should be an integer from 0 to 4294967295, got 2.5"},
      {"uints(0/0)", "Error in uints: argument #1 should be an integer from 0 to 4294967295, got nan"},
      {"ints({2^31})",
       "Error in ints: element 1 of argument #1 should be an integer from -2147483648 to 2147483647, got 2147483648"},
      {"ints({-1/0})",
       "Error in ints: element 1 of argument #1 should be an integer from -2147483648 to 2147483647, got -inf"},
      {"intarray({1, 0/0})",
       "Error in intarray: element 2 of argument #1 should be an integer from -2147483648 to 2147483647, got nan"},
  };
  for (const Case& c : cases) EXPECT_NE(Run(c.code).find(c.message), std::string::npos) << c.code;
}

TEST_F(ConverterScripts, ShapeTests) {
  // The shape test is stricter than the reader about empty input: isnested({}) is false although
  // nested({}) gives an empty list. It is looser about length: isdict takes {"a", {1, 2}, 3},
  // while dict refuses a bare entry of 3 elements. A true answer therefore does not promise that
  // reading succeeds.
  EXPECT_EQ(Run(R"lua(
    assert(isnested(5) and isnested("5") and isnested({1, {2, "3"}}))
    assert(not isnested({}) and not isnested({{}}) and not isnested({1, {2, "a"}}))
    assert(not isnested({1, I}) and isnestedc({1, {I, 2}}) and isnestedc(I))
    assert(isdict({{"a", {1, 2}}, {"b", 3}}) and isdict({"a", {1, 2}}))
    assert(isdict2({{"a", {1, 2}}, {"b", {3, 4}}}) and not isdict2({{"a", {1, 2}}, {"b", {3}}}))
    assert(not isdict2({{"a", {}}, {"b", {}}}) and not isdict({{"a", {}}}))
    assert(isdict({"a", {1, 2}, 3}) and not isdict({{"a", {1}}, {}}))
    -- entries that are no tables: false, never an error
    assert(not isdict({{"a", {1}}, "xy"}) and not isdict2({{"a", {1, 2}}, "xy"}))
  )lua"), "");
}

TEST_F(ConverterScripts, Dictionaries) {
  // The first of two equal keys wins, so {"a", 2} after {"a", 1} is dropped, and an empty entry is
  // skipped. Number keys become text, 1 to "1". dict(dict(...)) is empty because a written
  // dictionary has only string keys, so its raw length is 0.
  EXPECT_EQ(Run(R"lua(
    assert(same(dict({{"a", {1, 2}}, {"b", 3}}), {a = {1, 2}, b = {3}}))
    assert(same(dict({"a", {1, 2}}), {a = {1, 2}}) and same(dict({}), {}))
    assert(same(dict({{"a", 1}, {}, {"b", 2}}), {a = {1}, b = {2}}))
    assert(same(dict({{"a", 1}, {"a", 2}}), {a = {1}}))
    assert(same(dict({{1, {2}}}), {["1"] = {2}}) and same(dict({{1.5, {2}}}), {["1.5"] = {2}}))
    assert(same(dict(dict({{"a", 1}})), {}))
    assert(same(dicttexts({{"x", {"p", 3}}}), {x = {"p", "3"}}))
  )lua"), "");
  struct Case {
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"dict({{'a', 1}, {'b', 2, 3}})",
       "Error: Map entries need to be 2-element tables in the format {key,value}. Entry 2 has 3 elements.\n"},
      {"dict({'a', 1, 2})",
       "Error: Map entries need to be 2-element tables in the format {key,value}. Entry has 3 elements.\n"},
      {"dict({{true, {2}}})", "(string expected, got boolean)"},
      {"dict(5)", "bad argument #1 to 'dict' (table expected, got number)"},
      // A non-table entry (a two-byte string has raw length 2) is a type error.
      {"dict({{'a', 1}, 'xy'})", "bad argument #-1 to 'dict' (table expected, got string)"},
  };
  for (const Case& c : cases) EXPECT_NE(Run(c.code).find(c.message), std::string::npos) << c.code;
}

TEST_F(ConverterScripts, FlatArraysAndVectorRule) {
  // Lua truth decides for bools, so 0 and "" count as true and nil as false. For vector an
  // imaginary part of 1e-300 still counts as real and one of 1e-14 does not; one complex element
  // makes the whole list complex, the plain 3 included.
  EXPECT_EQ(Run(R"lua(
    assert(same(bools({0, "", false, {}}), {1, 1, 0, 1}))
    assert(same(bools({1, nil, 2}), {1, 0, 1}))
    assert(same(intarray({-1, 3.0}), {-1, 3}))
    assert(strings({"a", 12, 3.5}) == "a,12,3.5,")
    local c = complexarray({1, Complex.New(1, -0.0), Complex.New(0, 2)})
    assert(c[1] == 1 and c[2] == 1 and type(c[3]) == "userdata")
    local cplx, n = vector({1, 2}); assert(not cplx and n == 2)
    cplx, n = vector({}); assert(not cplx and n == 0)
    cplx = vector({Complex.New(1, 1e-300)}); assert(not cplx)
    cplx, n = vector({Complex.New(1, 1e-14), 3}); assert(cplx and n == 2)
  )lua"), "");
  EXPECT_NE(Run("complexarray({1, 'a'})").find("Error in reading complex table in luaL_checkarray_complex16\n"),
            std::string::npos);
  // Unlike the elements of a bool array, a single boolean is not taken by truth: 1 is refused.
  EXPECT_NE(Run("boolean(1)").find("Error: Expected a boolean at position 1"), std::string::npos);
  EXPECT_EQ(Run("assert(boolean(false) == false)"), "");
}

// ---- records through the extension point -------------------------------------------------------

struct TestRecord {
  int* storage;  // shared by shallow copies
  // Equals the slot in storagePool that the record was made with; 13 makes the copy function
  // report failure.
  int id;
};

}  // namespace

// The specialization must stand outside the unnamed namespace, in a scope that encloses korvan,
// and before the first use with TestRecord. kMetatable has to match the name passed to
// luaL_newmetatable and also appears in type errors.
template <>
struct korvan::LuaRecordTraits<TestRecord> {
  static constexpr const char* kMetatable = "TestRecord_Type";
};

namespace {

int storagePool[16];
int copiesMade = 0;

int MakeRecord(lua_State* L) {
  // The slot indexes storagePool directly, so it has to lie in 0 to 15; the scripts use 1, 2 and
  // 13, which leaves 15 free to mark copies.
  int slot = static_cast<int>(korvan::CheckInteger(L, 1));
  lua_push(L, TestRecord{&storagePool[slot], slot});
  return 1;
}

// Reads a list of records (one record stands for a list of one) and returns their ids.
int RecordIds(lua_State* L) {
  std::vector<TestRecord> records;
  lua_check(L, 1, records);
  std::vector<double> ids;
  for (const TestRecord& r : records) ids.push_back(r.id);
  lua_push(L, ids);
  lua_pushboolean(L, luaL_isType(L, 1, records));
  return 2;
}

// Reads an independent list: returns how many slots kept the storage of their script value.
int IndependentRecords(lua_State* L) {
  auto shares = [](const TestRecord& a, const TestRecord& b) { return a.storage == b.storage; };
  // Returns 0 on success and 1 on failure, and a failure leaves both the counter and the
  // destination as they were.
  auto copy = [](TestRecord* destination, const TestRecord& source) {
    if (source.id == 13) return 1;  // a copy that fails
    ++copiesMade;
    destination->storage = &storagePool[15];
    return 0;
  };
  std::vector<TestRecord> records =
      korvan::CheckIndependentRecords<TestRecord>(L, 1, nullptr, shares, copy, "TestRecordCopy");
  int kept = 0;
  // A kept record still points at the slot of its id, a copied one at slot 15. For {a, b, a} the
  // first two keep theirs and the repeated a is copied, so the result is 2 and copiesMade is 1.
  for (const TestRecord& r : records) kept += r.storage == &storagePool[r.id];
  lua_pushinteger(L, kept);
  return 1;
}

TEST_F(ConverterScripts, RecordsThroughTheExtensionPoint) {
  // luaL_newmetatable leaves the new table on the stack, hence the pop; the registry keeps it
  // alive.
  luaL_newmetatable(L, "TestRecord_Type");
  lua_pop(L, 1);
  Register(L, "make", korvan::LuaProtected<MakeRecord>);
  Register(L, "ids", korvan::LuaProtected<RecordIds>);
  Register(L, "independent", korvan::LuaProtected<IndependentRecords>);
  copiesMade = 0;
  EXPECT_EQ(Run(R"lua(
    local a, b = make(1), make(2)
    local list, is = ids({a, b, a})
    assert(same(list, {1, 2, 1}) and is)
    list, is = ids(b)
    assert(same(list, {2}) and is)
    assert(independent({a, b, a}) == 2)
  )lua"), "");
  EXPECT_EQ(copiesMade, 1);
  EXPECT_NE(Run("ids({make(1), 5})").find("bad argument #-1 to 'ids' (TestRecord_Type expected, got number)"),
            std::string::npos);
  // c is listed twice because the first one shares storage with nothing before it and needs no
  // copy; the second does, and for id 13 that copy returns 1.
  EXPECT_NE(Run("local c = make(13); independent({c, c})").find("TestRecordCopy failed while reading argument list"),
            std::string::npos);
}

}  // namespace
