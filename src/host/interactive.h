// The interactive loop: statements read from standard input, run at once, results printed.
#pragma once

#include <lua.hpp>

// Runs statements from standard input until it ends; every step of a statement runs protected,
// so an error anywhere is reported on standard error and the loop goes on.
void dotty(lua_State* L);

// Clears the stack, reads and compiles one statement. -1 at the end of input; otherwise the
// compilation status with the function or the message as the only stack value.
int loadline(lua_State* L);

// Message handler: text values get a stack traceback; other values their __tostring or
// "(no error message)"; nil stays nil.
int traceback(lua_State* L);

void laction(int signal);
void lstop(lua_State* L, lua_Debug* ar);
