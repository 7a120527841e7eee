// Tobrek.RelativisticDipoleOperator(G, F, energies, mu, indices, NF).
#include <lua.hpp>

#include <vector>

#include "atomic/radial/radial_inputs_script.h"
#include "atomic/operators/relativistic_dipole.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The checks name the script function the user called; the messages on the field kappas, the
// lengths and the component keep their fixed texts.
constexpr const char* kDipoleFunction = "Tobrek.RelativisticDipoleOperator";

// Returns the energies in table order; the first entry that is no number ends the call with an
// error.
std::vector<double> ReadDipoleEnergies(lua_State* L, int idx) {
  luaL_checktype(L, idx, LUA_TTABLE);
  const size_t n = lua_rawlen(L, idx);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    int isNumber = 0;
    // isNumber tells a failed conversion from a genuine 0. Lua also converts numeric strings, so
    // "1.5" is accepted as 1.5.
    out[i] = lua_tonumberx(L, -1, &isNumber);
    // Popped before the check, so the stack is level in every turn of the loop and also when the
    // error is thrown.
    lua_pop(L, 1);
    // The message counts from 1 as the script does: i = 0 is reported as energy 1.
    if (!isNumber) throw ScriptError(Format("Error in %s: energy %zu is no number", kDipoleFunction, i + 1));
  }
  return out;
}

// Reads the arguments, compares their lengths, checks mu and only then creates the operator, which
// is the one Lua result.
int LuaRelativisticDipoleOperator(lua_State* L) {
  const auto G = korvan::ReadRadialFunctions(L, 1, kDipoleFunction);
  const auto F = korvan::ReadRadialFunctions(L, 2, kDipoleFunction);
  const std::vector<double> energies = ReadDipoleEnergies(L, 3);
  const unsigned mu = static_cast<unsigned>(korvan::CheckUnsigned(L, 4));
  luaL_checktype(L, 5, LUA_TTABLE);
  korvan::RawField(L, 5, "kappas");
  const bool hasKappas = !lua_isnil(L, -1);
  // A `kappas` field that is no table gets length 0, which the length message below then shows.
  const size_t nKappas = lua_istable(L, -1) ? lua_rawlen(L, -1) : 0;
  lua_pop(L, 1);
  if (!hasKappas)
    throw ScriptError(
        "Error in LuaRelativisticDipoleOperator: indices do not contain field \"kappas\"\n Please use the function "
        "CreateAtomicIndicesList to generate indices with option {{\"Kappas\",true}}\n");
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 6));
  korvan::CheckModeCount(NF, 0, kDipoleFunction);
  const size_t nIndices = lua_rawlen(L, 5);
  // Everything is compared with G, so passing means all five lengths agree.
  // CreateRelativisticDipoleOperator itself stops at the shortest list without a message, so a
  // mismatch has to be caught here.
  if (G.size() != F.size() || G.size() != energies.size() || G.size() != nIndices || G.size() != nKappas)
    throw ScriptError(Format("Error in LuaRelativisticDipoleOperator: Objects of unequal lenght: G : %lu\n F : %lu\n "
                             "energies : %lu\n indices: %lu\n indices[kappas] : %lu\n",
                             static_cast<unsigned long>(G.size()), static_cast<unsigned long>(F.size()),
                             static_cast<unsigned long>(energies.size()), static_cast<unsigned long>(nIndices),
                             static_cast<unsigned long>(nKappas)));
  // Components other than x, y, z would fill the operator with NaN terms.
  if (mu < 1 || mu > 3)
    throw ScriptError(Format("Error in %s: component mu = %u; the accepted components are 1 (x), 2 (y) and 3 (z)",
                             kDipoleFunction, mu));
  // Read after the length checks, so lists of unequal length are reported before the contents of
  // the index table are looked at.
  const korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 5, NF, kDipoleFunction);
  std::vector<std::vector<unsigned>> indices;
  // The table holds 16-bit mode numbers and the builder takes unsigned ones, so each list is
  // copied element by element with its order kept; that order carries the m values.
  for (const auto& list : table.lists) indices.emplace_back(list.begin(), list.end());
  // Leaves the new operator on top of the stack, where return 1 picks it up; nothing may be pushed
  // after it.
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateRelativisticDipoleOperator(O, G, F, energies, mu, indices, table.kappas, NF);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaRelativisticDipoleOperator>("RelativisticDipoleOperator")});
