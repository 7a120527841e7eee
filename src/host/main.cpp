// Program entry: runs a script file given on the command line.
#include <lua.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  std::printf("\n");
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  int rc = 0;
  if (argc > 1) {
    if (luaL_loadfile(L, argv[1]) != LUA_OK) {
      std::printf("Error while loading the script:\n%s\n\n", lua_tostring(L, -1));
      rc = 1;
    } else if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "Error while executing the script:\n%s\n\n", lua_tostring(L, -1));
      rc = 1;
    }
  }
  lua_close(L);
  return rc;
}
