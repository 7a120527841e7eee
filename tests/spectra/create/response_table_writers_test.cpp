// The table form of chains and pole lists handed to scripts.
#include <gtest/gtest.h>

#include <string>

#include "host/interpreter.h"
#include "spectra/create/response_table_writers.h"

namespace {

class TableWriters : public testing::Test {
 protected:
  void SetUp() override { L = korvan::OpenInterpreter(); }
  void TearDown() override { lua_close(L); }
  // Runs `check` with the pushed table as global t; empty text on success.
  std::string Check(const char* check) {
    // Takes the top of the stack, so a writer has to leave its table there with nothing above it.
    lua_setglobal(L, "t");
    // A text that does not compile skips the call, and both failures leave their message on top of
    // the stack, so one read serves both.
    if (luaL_loadstring(L, check) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) return lua_tostring(L, -1);
    return "";
  }
  lua_State* L = nullptr;
};

TEST_F(TableWriters, ChainAndPoleListForms) {
  TriDiagonalMatrixType chain;
  chain.N = 2;
  chain.a = {0.5, 1, 2};
  chain.b = {3, 4};
  chain.mu = 0.25;
  SetGreensName(chain.name, "chain");
  LuaPushTable_TriDiagonalMatrixType(L, &chain);
  EXPECT_EQ(Check(R"(
    assert(getmetatable(t) == ResponseFunctionMeta)
    assert(#t == 2 and #t[1] == 3 and #t[2] == 2)
    assert(t[1][1] == 0.5 and t[1][3] == 2 and t[2][1] == 3 and t[2][2] == 4)
    assert(t.mu == 0.25 and t.type == "Tri" and t.name == "chain")
  )"),
            "");
  // N, b, mu and the name keep their defaults: a lone a still gives both inner tables, the second
  // one empty.
  TriDiagonalMatrixType only;
  only.a = {2.0};
  LuaPushTable_TriDiagonalMatrixType(L, static_cast<const void*>(&only));
  EXPECT_EQ(Check(R"(assert(#t[1] == 1 and t[1][1] == 2 and #t[2] == 0 and t.name == ""))"), "");

  // A0 goes in front of the poles, so t[1] has N + 1 = 3 entries while t[2] has the N = 2 values
  // of b.
  ListOfPoles poles;
  poles.N = 2;
  poles.A0 = 0.1;
  poles.a = {-1, 1};
  poles.b = {0.5, 0.5};
  LuaPushTable_ListOfPoles(L, &poles);
  EXPECT_EQ(Check(R"(
    assert(getmetatable(t) == ResponseFunctionMeta)
    assert(#t[1] == 3 and t[1][1] == 0.1 and t[1][2] == -1 and t[1][3] == 1)
    assert(#t[2] == 2 and t[2][1] == 0.5 and t.type == "ListOfPoles" and t.mu == 0 and t.name == "")
  )"),
            "");
}

}  // namespace
