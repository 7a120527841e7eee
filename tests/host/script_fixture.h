// A fixture holding the program's own interpreter, for tests that run script snippets and call
// native converters on its stack.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "host/interpreter.h"

class ScriptTest : public ::testing::Test {
 public:
  void SetUp() override {
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; returns the error text, or "" on success. The stack is left as found.
  std::string Run(const std::string& code) {
    int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
      const char* text = lua_tostring(L, -1);
      error = text ? text : "(error object without text)";
    }
    lua_settop(L, top);
    return error;
  }
  // Evaluates an expression and pushes its single value.
  void Push(const std::string& expression) {
    std::string code = "return " + expression;
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=test"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  }
  // Calls a native function (run behind the error wrapper) with the values of the expressions
  // set as globals a1, a2, ... ; returns the error text or "".
  std::string CallNative(lua_CFunction f, const std::string& arguments) {
    lua_pushcfunction(L, f);
    lua_setglobal(L, "native");
    return Run("native(" + arguments + ")");
  }

  lua_State* L = nullptr;
};
