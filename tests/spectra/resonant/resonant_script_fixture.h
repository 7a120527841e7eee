// A fixture for the resonant-spectrum tests: the program's own interpreter with the operators and
// wave functions of a test model made by a script chunk, read back as records by global name.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include "host/converters.h"
#include "host/interpreter.h"
#include "script/values/script_values.h"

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
