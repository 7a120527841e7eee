// Tobrek.NewCoulomb(NF, indices, P, Q): the relativistic Coulomb operator of the shells of an index
// table with their large (P) and small (Q) radial components.
#include <lua.hpp>

#include <string>

#include "atomic/radial/radial_inputs_script.h"
#include "atomic/operators/relativistic_coulomb.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::ScriptError;

// Fixed text for the messages that go by `name`. Inside NewRelativisticCoulombFromScript a local
// constant of the same name hides this one and holds the script function's name instead.
constexpr const char* kNewCoulombFunction = "LuaCreate_Relativistic_Coulomb_Operator";

}  // namespace

namespace korvan {

// Reads and checks all four arguments before the operator is created, so a rejected call leaves no
// half-built operator behind. Returns 1, the number of Lua results.
int NewRelativisticCoulombFromScript(lua_State* L, const char* name, const char* script) {
  const std::string e = std::string("Error in ") + name + ": ";
  const char* kNewCoulombFunction = script;
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, kNewCoulombFunction);
  luaL_checktype(L, 2, LUA_TTABLE);
  korvan::RawField(L, 2, "kappas");
  const bool hasKappas = !lua_isnil(L, -1);
  // A `kappas` field that is present but no table counts as length 0, so it is turned down by the
  // length comparison below unless the index table is empty too.
  const size_t nKappas = lua_istable(L, -1) ? lua_rawlen(L, -1) : 0;
  lua_pop(L, 1);
  if (!hasKappas)
    throw ScriptError(e + "Argument 2: indices.kappas does not exist.\n");
  // lua_rawlen sees only the array part, so the string key `kappas` does not count as a shell:
  // three index lists need exactly three kappas.
  if (nKappas != lua_rawlen(L, 2))
    throw ScriptError(e + "Argument 2 : indices.kappas and indices do not have same size.\n");
  const auto P = korvan::ReadRadialFunctions(L, 3, kNewCoulombFunction);
  const auto Q = korvan::ReadRadialFunctions(L, 4, kNewCoulombFunction);
  if (P.size() != Q.size())
    throw ScriptError(e + "Argument 3 & 4 (1-Particle wave-functions) do not have same size.\n");
  if (P.size() != nKappas)
    throw ScriptError(e + "Argument 2 & 3 do not have same size.\n");
  const korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 2, NF, kNewCoulombFunction);
  // At least one shell is needed because the common grid comes from the first large component.
  if (table.kappas.empty()) throw ScriptError(std::string("Error in ") + script + ": no shells given");
  // Every function is evaluated on the grid of the first large component (B-splines included).
  const korvan::TabulatedRadialFunctions tab =
      korvan::TabulateRelativisticShells(P, Q, table.kappas.size(), kNewCoulombFunction);
  // Pushed last, so the operator is on top of the stack as the single result when the function
  // returns.
  OperatorType* op = korvan::NewOperatorValue(L);
  Create_Relativistic_Coulomb_Operator(tab.rows, tab.grid, table.lists, table.kappas, NF, op);
  return 1;
}

}  // namespace korvan

namespace {

int LuaCreate_Relativistic_Coulomb_Operator(lua_State* L) {
  return korvan::NewRelativisticCoulombFromScript(L, kNewCoulombFunction, "Tobrek.NewCoulomb");
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaCreate_Relativistic_Coulomb_Operator>("NewCoulomb")});
