// PartialOperator: the terms of an operator that pass a filter on the modes they act on (touching
// a set of modes, avoiding it, or keeping the occupation of each mode group). The operator given
// is only read; the result is a new operator value.
#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "builders/ladder_filters.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_partial.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

using Filter = PartialOperatorSelector;

Filter ModeFilter(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER)
    throw ScriptError(korvan::Format("PartialOperator called with a mode of type %s.\n Mode should be \"include\", "
                                     "\"exclude\", or \"conserve\"\n",
                                     luaL_typename(L, idx)));
  // The text of a number is taken on a copy, so the argument itself stays a number.
  lua_pushvalue(L, idx);
  const std::string mode = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (mode == "include") return isCrAnIncluded;
  if (mode == "exclude") return isCrAnExcluded;
  if (mode == "conserve") return isCrAnConservesSubspaceOccupation;
  throw ScriptError(korvan::Format("PartialOperator called with unrecognised mode \"%s\".\n Mode should be "
                                   "\"include\", \"exclude\", or \"conserve\"\n",
                                   mode.c_str()));
}

int LuaPartialOperator(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3)
    throw ScriptError(korvan::Format(
        "PartialOperator called with %d arguments. Operator, List of (list of) Indices and mode expected.\n", n));
  const OperatorType* O = korvan::CheckOperator(L, 1);
  // Modes are read and tested at full width: narrowed first, 65536 would filter on mode 0. A mode
  // the operator does not have is warned about and stands for no mode at all (0xFFFF matches no
  // mode code).
  std::vector<std::vector<uint32_t>> wide;
  lua_check(L, 2, wide);
  ModeGroups groups(wide.size());
  for (size_t i = 0; i < wide.size(); ++i)
    for (uint32_t mode : wide[i]) {
      if (mode >= O->NFermion)
        luaL_warning(L, "%s", korvan::Format("Index %u is not within [0,NF-1]=[0,%d].\n", mode,
                                             int(O->NFermion) - 1).c_str());
      groups[i].push_back(mode < O->NFermion ? static_cast<uint16_t>(mode) : uint16_t(0xFFFF));
    }
  const Filter passes = ModeFilter(L, 3);

  OperatorType* R = korvan::NewOperatorValue(L);
  // Only read: without removal the extraction leaves its input as it is.
  if (extractPartialOperator(const_cast<OperatorType*>(O), R, groups, passes) != 0)
    throw ScriptError("Error in PartialOperator: could not store a term of the result\n");
  OperatorSetName(R, "");
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaPartialOperator>("PartialOperator")});
