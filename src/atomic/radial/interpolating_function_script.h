// InterpolatingFunction_Type values: the userdata block holds the interpolating-function object
// itself, constructed completely before the value is used; __gc runs its destructor in place.
#pragma once

#include <lua.hpp>

#include <new>

#include "atomic/radial/interpolating_function.h"

inline constexpr const char* kInterpolatingFunctionTypeName = "InterpolatingFunction_Type";

// Pushes a new value holding a default-constructed object of class T and returns the object.
template <class T>
T* LuaNewInterpolatingFunction(lua_State* L) {
  static_assert(alignof(T) <= alignof(double), "object needs more alignment than a userdata block");
  void* block = lua_newuserdata(L, sizeof(T));
  T* object = new (block) T();
  luaL_setmetatable(L, kInterpolatingFunctionTypeName);
  return object;
}

// The object of the value at idx, borrowed while the value lives; null when it is none. A released
// value raises.
Interpolation::InterpolatingFunction* LuaTestInterpolatingFunction(lua_State* L, int idx);
// As above; anything else raises the argument error naming InterpolatingFunction_Type.
Interpolation::InterpolatingFunction* luaL_checkInterpolatingFunction(lua_State* L, int idx);
