// Tight-binding models as script values: a TightBinding_Type userdata whose block is one
// TightBindingDef, its converter forms, and the model branches of the generic Copy, Chop and
// Rotate.
#pragma once

#include <lua.hpp>

#include "host/converters.h"
#include "lattice/tight_binding.h"

inline constexpr const char* kTightBindingTypeName = "TightBinding_Type";

namespace korvan {

// lua_check(T&) gives a copy of the model (a deep copy: the record owns its storage),
// lua_check(T*&) the record inside the userdata, lua_push a new value holding a copy.
template <>
struct LuaRecordTraits<TightBindingDef> {
  static constexpr const char* kMetatable = "TightBinding_Type";
  static TightBindingDef* Test(lua_State* L, int idx);  // TestTightBinding
};

// A new value with an empty model and its metatable, left on top of the stack; the record is
// filled in place (an error while filling leaves a value that __gc releases).
TightBindingDef* NewTightBindingValue(lua_State* L);
// A new value taking over the model's storage (`model` is left empty).
void PushTightBindingValue(lua_State* L, TightBindingDef&& model);
// The record of a model value at idx, or null for any other value; a released value raises.
TightBindingDef* TestTightBinding(lua_State* L, int idx);

// The branches of the generic functions for a model at the absolute index idx: each pushes one
// new value.
void PushTightBindingCopy(lua_State* L, int idx);
// "Distance" false: elements below t removed (ChopTightBindingDefSize); true: hoppings longer than
// t removed.
void PushTightBindingChop(lua_State* L, int idx, double t, bool distance);
// Rotate(T, U, atoms) with `arguments` arguments on the stack: the model in the orbital basis of
// the rows of U, on the atoms of argument 3 (each read against T's crystal, so that an atom given
// as {Name, Position} takes the shells of T's atom there). Returns 1 (the new model pushed).
int RotateTightBindingValue(lua_State* L, const TightBindingDef& T, int arguments);

}  // namespace korvan
