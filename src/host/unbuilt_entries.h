// Script entries whose names the program's tables carry but whose work this program does not do:
// calling one raises "Error <name> is not implemented in this program\n", so that a script learns
// at once which call it cannot make.
#pragma once

#include <lua.hpp>

#include <cstddef>

#include "host/script_error.h"

namespace korvan {

// A text usable as a template argument (the name shown in the error).
template <size_t N>
struct EntryName {
  char text[N] = {};
  constexpr EntryName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <EntryName Name>
int LuaNotImplemented(lua_State*) {
  throw ScriptError(Format("Error %s is not implemented in this program\n", Name.text));
}

// The finaliser of a script type no value of this program can have: nothing to release.
inline int LuaReleaseNothing(lua_State*) { return 0; }

}  // namespace korvan

// A registration entry for a name without its work: KORVAN_UNBUILT("TightBinding.New", "New").
#define KORVAN_UNBUILT(shown, field) korvan::Entry<korvan::LuaNotImplemented<shown>>(field)
