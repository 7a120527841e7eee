// A fixture for the resonant-spectrum tests: the program's own interpreter with the operators and
// wave functions of a test model made by a script chunk, read back as records by global name.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include "host/converters.h"
#include "host/interpreter.h"
#include "script/values/script_values.h"

// The L2,3 edge of a d8 ion with a 2p core (45 determinants of the d shell full of p electrons, 60
// with a p hole): Hi without and Hf with the core hole, the dipole operators Tx, Ty, Tz; NF and the
// mode lists stay local to the chunk that begins with this text.
constexpr const char* kD8L23Edge = R"(
  Verbosity(0)
  local NF = 16
  local ddn, dup, pdn, pup = {0,2,4,6,8}, {1,3,5,7,9}, {10,12,14}, {11,13,15}
  Hi = NewOperator("U", NF, dup, ddn, {0, 9.7872, 6.0784})
    + NewOperator("CF", NF, dup, ddn, {{4,0,2.1},{4,-4,1.255},{4,4,1.255}})
    + 0.083 * NewOperator("ldots", NF, dup, ddn)
  Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
    + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
  local r = 1 / math.sqrt(2)
  Tx = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r},{1,1,-r}})
  Ty = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r*I},{1,1,r*I}})
  Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
)";

class ResonantScriptTest : public testing::Test {
 protected:
  // Opens the interpreter and runs the model chunk; a failing chunk fails the test with its message.
  void OpenModel(const char* chunk) {
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(luaL_loadstring(L, chunk) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK) << lua_tostring(L, -1);
  }
  void TearDown() override {
    if (L != nullptr) lua_close(L);
  }
  template <class T>
  const T& Global(const char* name) {
    lua_getglobal(L, name);
    const T* record = korvan::CheckRecord<T>(L, -1);
    lua_pop(L, 1);
    return *record;
  }
  const OperatorType& Op(const char* name) { return Global<OperatorType>(name); }
  const WaveFunctionType& Psi() { return Global<WaveFunctionType>("psi"); }

  lua_State* L = nullptr;
};
