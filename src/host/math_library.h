// Hooks of the extended math library for script types owned by other layers.
#pragma once

#include <lua.hpp>

namespace korvan {

// Installs the exponential of operators: math.exp hands a call whose argument 1 is an
// Operator_Type value, with all its arguments, to this function and returns its results.
// Installed once by the operator script layer at static initialisation.
void SetOperatorExponential(lua_CFunction exponential);

}  // namespace korvan
