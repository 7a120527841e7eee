// Tobrek.CreateContinuumSlaterIntegrals: the Slater integrals between continuum functions and bound
// shells, relativistic (6 arguments) or non-relativistic (4 arguments), one entry per continuum
// function holding one list of values per integral.
#include <lua.hpp>

#include <string>
#include <vector>

#include "atomic/relativistic/atomic_failure.h"
#include "atomic/relativistic/continuum_slater_integrals.h"
#include "atomic/radial/radial_inputs_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The checks name the script function the user called; the argument-count message keeps its fixed text.
constexpr const char* kLuaContinuumSlaterFunction = "Tobrek.CreateContinuumSlaterIntegrals";

// Leaves one table on the Lua stack. Indices shift by one on the way: the values in result[0][2]
// are found at t[1][3] in the script.
void PushContinuumSlaterNested(lua_State* L, const ContinuumSlaterNested& result) {
  lua_createtable(L, static_cast<int>(result.size()), 0);
  for (size_t o = 0; o < result.size(); ++o) {
    lua_createtable(L, static_cast<int>(result[o].size()), 0);
    for (size_t r = 0; r < result[o].size(); ++r) {
      LuaPushArray_double(L, result[o][r].data(), static_cast<int>(result[o][r].size()));
      // lua_rawseti pops the pushed list and stores it in the table beneath it, so the stack is
      // back to the two open tables after each record.
      lua_rawseti(L, -2, static_cast<int>(r + 1));
    }
    lua_rawseti(L, -2, static_cast<int>(o + 1));
  }
}

// Angular momenta l >= 0 turned into the kappas -(l + 1).
std::vector<int> ContinuumKappasOfL(const std::vector<int>& ls) {
  // Order and repeats are kept, because the kappas must match the bound functions one to one: l =
  // 0, 1, 1 gives -1, -2, -2.
  std::vector<int> kappas;
  kappas.reserve(ls.size());
  for (size_t i = 0; i < ls.size(); ++i) {
    // The range keeps the results between -32767 and -1, so a kappa of 0 cannot arise on this
    // path.
    if (ls[i] < 0 || ls[i] > 32766)
      throw ScriptError(Format("Error in %s: the angular momentum l = %d of bound shell %zu is not from 0 to 32766",
                               kLuaContinuumSlaterFunction, ls[i], i + 1));
    kappas.push_back(-(ls[i] + 1));
  }
  return kappas;
}

// The argument count alone selects the form. Every failure leaves as a ScriptError, and a table is
// pushed only after the calculation has succeeded.
int LuaCreateContinuumSlaterIntegrals(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 4 && n != 6)
    throw ScriptError(
        Format("Error in LuaCreateContinuumSlaterIntegrals: 4 or 6 arguments expected; got %d", n));
  // Declared as the nested type, this picks the nested overload in the relativistic call, and both
  // branches share the push at the end.
  ContinuumSlaterNested result;
  std::string failure;
  if (n == 6) {
    const auto L1 = korvan::ReadRadialFunctions(L, 1, kLuaContinuumSlaterFunction);
    const auto S1 = korvan::ReadRadialFunctions(L, 2, kLuaContinuumSlaterFunction);
    // This has to be a modifiable local list, since the calculation appends the continuum kappa to
    // it for a while.
    std::vector<int> kappas = luaL_checkarray_int(L, 3);
    const auto L2 = korvan::ReadRadialFunctions(L, 4, kLuaContinuumSlaterFunction);
    const auto S2 = korvan::ReadRadialFunctions(L, 5, kLuaContinuumSlaterFunction);
    const int kappaC = korvan::CheckIntegerOf<int>(L, 6, "the continuum kappa", kLuaContinuumSlaterFunction);
    if (CreateContinuumSlaterIntegrals(L1, S1, L2, S2, kappas, kappaC, result, &failure) != 0)
      throw ScriptError(AtomicFailureOf(failure, "CreateContinuumSlaterIntegrals", kLuaContinuumSlaterFunction));
  } else {
    const auto F = korvan::ReadRadialFunctions(L, 1, kLuaContinuumSlaterFunction);
    std::vector<int> kappas = ContinuumKappasOfL(luaL_checkarray_int(L, 2));
    const auto U = korvan::ReadRadialFunctions(L, 3, kLuaContinuumSlaterFunction);
    const int lc = korvan::CheckIntegerOf<int>(L, 4, "the continuum angular momentum", kLuaContinuumSlaterFunction);
    if (lc < 0 || lc > 32766)
      throw ScriptError(Format("Error in %s: the continuum angular momentum l = %d is not from 0 to 32766",
                               kLuaContinuumSlaterFunction, lc));
    // The continuum l is converted by the same rule as the bound ones, so l = 2 is passed as kappa
    // -3.
    if (CreateContinuumSlaterIntegrals(F, U, kappas, -(lc + 1), result, &failure) != 0) throw ScriptError(AtomicFailureOf(failure, "CreateContinuumSlaterIntegrals", kLuaContinuumSlaterFunction));
  }
  PushContinuumSlaterNested(L, result);
  // Tells Lua that one value, the outer table, is returned.
  return 1;
}

}  // namespace

// Scripts call the function by this entry name, which also appears after the dot in
// kLuaContinuumSlaterFunction; rename both together.
KORVAN_REGISTER("Tobrek_func",
                {korvan::Entry<LuaCreateContinuumSlaterIntegrals>("CreateContinuumSlaterIntegrals")});
