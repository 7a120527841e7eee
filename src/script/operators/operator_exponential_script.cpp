// The operator case of the math library's exp: exp(O) and exp(O, t) = exp(t O) for a Hermitian
// one-particle operator O, t a real or complex number.
#include <lua.hpp>

#include "host/complex_script.h"
#include "host/math_library.h"
#include "host/script_error.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator_exponential.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

int LuaOperatorExp(lua_State* L) {
  const OperatorType* O = korvan::CheckOperator(L, 1);
  const int n = lua_gettop(L);
  Complex16 t{1.0, 0.0};
  if (n == 2) {
    if (const Complex16* z = LuaTestComplexType(L, 2)) {
      t = *z;
    } else if (lua_isnumber(L, 2)) {
      t = Complex16{lua_tonumber(L, 2), 0.0};
    } else {
      throw ScriptError(korvan::Format(
          "Error, call to OperatorExp with 2 arguments, first should be an operator, second is an optional real or "
          "complex number. Type found at position two is %s\n",
          luaL_typename(L, 2)));
    }
  } else if (n != 1) {
    throw ScriptError(korvan::Format("Error, call to OperatorExp with %d arguments, expected 1 or 2\n", n));
  }
  // Computed before the value exists, so no value ever holds a half-built record.
  OperatorType result;
  if (HermitianOperatorNormalOrderExponent(*O, t, &result, QDetNotOrderedFcFaBcBa) != 0) {
    std::fflush(stdout);
    throw ScriptError("Error, call to OperatorExp failed\n");
  }
  OperatorType* R = korvan::NewOperatorValue(L);
  *R = result;
  return 1;
}

// exp calls the hook inside its own protected wrapper, so errors here are thrown to that wrapper;
// a second wrapper would longjmp across the first one's frame.
const bool kExponentialHook = [] {
  korvan::SetOperatorExponential(&LuaOperatorExp);
  return true;
}();

}  // namespace
