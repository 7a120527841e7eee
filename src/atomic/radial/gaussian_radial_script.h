// GaussianRadialFunction_Type values hold a GaussianRadial in their userdata block: lua_push of
// the conversion layer copies l and both lists into a new value, lua_check(L, idx, GaussianRadial*&)
// borrows the object of a value.
#pragma once

#include "atomic/radial/gaussian_radial.h"
#include "host/converters.h"

template <>
struct korvan::LuaRecordTraits<GaussianRadial> {
  static constexpr const char* kMetatable = "GaussianRadialFunction_Type";
  // The object of a value at idx, or null for any other value; a released value raises.
  static GaussianRadial* Test(lua_State* L, int idx);
};
