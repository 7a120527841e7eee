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
#include "script/script_values.h"

using korvan::ScriptError;

namespace {

using Filter = bool (*)(const uint16_t*, unsigned, const ModeGroups&);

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

void AddTerm(OperatorType* R, const OperatorFixedLengthType& B, uint32_t t, const uint16_t* string, unsigned k) {
  const int status = B.QComplex ? ComplexOperatorAddLader(R, string, k, B.V[t].re, B.V[t].im)
                                : RealOperatorAddLader(R, string, k, B.VRe[t]);
  if (status != 0) throw ScriptError("Error in PartialOperator: could not store a term of the result\n");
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
  if (InitOperator(R) != 0) throw ScriptError("Error in PartialOperator: could not create the result\n");
  R->NFermion = O->NFermion;
  R->NBoson = O->NBoson;
  R->NWord = O->NWord;
  OperatorSetName(R, "");

  const OperatorFixedLengthType& constant = O->l[0];
  if (constant.N > 0 && passes(nullptr, 0, groups)) AddTerm(R, constant, 0, nullptr, 0);
  for (unsigned k = 1; k <= O->MaxLength; ++k) {
    const OperatorFixedLengthType& B = O->l[k];
    if (InitOperatorFixedLength(R, k, B.NBitsKey) != 0)
      throw ScriptError("Error in PartialOperator: could not create a term block of the result\n");
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* string = B.o + static_cast<size_t>(t) * k;
      if (passes(string, k, groups)) AddTerm(R, B, t, string, k);
    }
  }
  SetQComplexOperator(R);
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaPartialOperator>("PartialOperator")});
