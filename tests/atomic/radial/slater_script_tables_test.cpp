// The two table builders of Slater-integral values for scripts.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

#include "atomic/radial/slater_integrals_script.h"

// Exercises, on a bare Lua state, both overloads that hand Slater-integral values to scripts. The
// named overload adds an entry to the table already on the stack, keyed by the four names joined
// with blanks, and leaves the stack height unchanged. The unnamed one pushes a new table of its
// own.
TEST(SlaterScriptTables, EntriesKeyedByNamesAndOrders) {
  std::unique_ptr<lua_State, decltype(&lua_close)> owner(luaL_newstate(), &lua_close);
  lua_State* L = owner.get();
  lua_newtable(L);
  double values[2] = {0.5, -0.25};
  unsigned orders[2] = {1, 3};
  Lua_Push_SlaterIntegral(L, values, orders, 2, "1s", "2p", "1s", "2p");
  ASSERT_EQ(lua_gettop(L), 1);
  lua_getfield(L, 1, "1s 2p 1s 2p");
  ASSERT_TRUE(lua_istable(L, -1));
  lua_rawgeti(L, -1, 1);
  // Values sit under their multipole order, not their position: orders 1 and 3 fill slots 1 and 3,
  // so slot 2 reads nil.
  lua_rawgeti(L, -2, 2);
  lua_rawgeti(L, -3, 3);
  EXPECT_EQ(lua_tonumber(L, -3), 0.5);
  EXPECT_TRUE(lua_isnil(L, -2));
  EXPECT_EQ(lua_tonumber(L, -1), -0.25);
  lua_settop(L, 1);
  // A second entry under the same key replaces the first; empty names keep their blanks.
  double other[1] = {2.0};
  unsigned zero[1] = {0};
  Lua_Push_SlaterIntegral(L, other, zero, 1, "1s", "2p", "1s", "2p");
  Lua_Push_SlaterIntegral(L, other, zero, 1, "", "", "a", "");
  lua_getfield(L, 1, "1s 2p 1s 2p");
  lua_rawgeti(L, -1, 0);
  lua_rawgeti(L, -2, 1);
  EXPECT_EQ(lua_tonumber(L, -2), 2.0);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 1);
  // Three separators surround the one name: two blanks before it, one after.
  lua_getfield(L, 1, "  a ");
  EXPECT_TRUE(lua_istable(L, -1));
  lua_settop(L, 0);

  Lua_Push_SlaterIntegral(L, values, 2);
  ASSERT_EQ(lua_gettop(L), 1);
  // Without orders the values form a plain Lua array, so C++ index 1 is Lua index 2.
  EXPECT_EQ(lua_rawlen(L, 1), 2u);
  lua_rawgeti(L, 1, 2);
  EXPECT_EQ(lua_tonumber(L, -1), -0.25);
}
