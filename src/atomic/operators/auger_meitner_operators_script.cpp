// Tobrek.CreateAugerMeitnerU(NF, indices, continuum list, kappa | spin-up list): the unit-integral
// Auger-Meitner operators of bound shells and one continuum shell, as a list of operators.
#include <lua.hpp>

#include <string>
#include <vector>

#include "atomic/operators/auger_meitner_operators.h"
#include "atomic/radial/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// Checks four Lua arguments, builds the unit-integral operators and returns them as a Lua
// sequence. A fourth argument that is not a table selects the relativistic form, where it is the
// continuum kappa and argument 3 its index list; a table selects the spin-split form, with the
// spin-down list in argument 3 and the spin-up list in argument 4. Both forms read the bound
// shells first and append the continuum shell last, the order CreateAugerMeitnerU expects. The
// operators belong to a C++ list until each is moved into its own Lua value.
constexpr const char* kAugerMeitnerUFunction = "Tobrek.CreateAugerMeitnerU";

// The continuum shell's index list at idx: mode numbers below NF.
std::vector<uint16_t> AugerMeitnerModeList(lua_State* L, int idx, unsigned NF, const char* what) {
  if (!lua_istable(L, idx))
    throw ScriptError(Format("Error in %s: %s is a %s, a list of mode numbers expected", kAugerMeitnerUFunction, what,
                             luaL_typename(L, idx)));
  const size_t n = lua_rawlen(L, idx);
  std::vector<uint16_t> list(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    list[i] = korvan::CheckModeNumber(L, -1, NF, what, kAugerMeitnerUFunction);
    // Popping in each pass keeps the stack height constant, however long the list is.
    lua_pop(L, 1);
  }
  return list;
}

int LuaCreateAugerMeitnerU(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 4) throw ScriptError(Format("error in LuaCreateAugerMeitnerU: expected 4, got %u", unsigned(n)));
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, kAugerMeitnerUFunction);
  const bool relativistic = !lua_istable(L, 4);
  korvan::RadialShellTable table;
  if (relativistic) {
    if (!lua_istable(L, 2))
      throw ScriptError(Format("Error in %s: the index table is a %s, a table expected", kAugerMeitnerUFunction,
                               luaL_typename(L, 2)));
    // The field is tested for presence only; popping it restores the stack before the table reader
    // runs.
    korvan::RawField(L, 2, "kappas");
    const bool hasKappas = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!hasKappas) throw ScriptError("error in LuaCreateAugerMeitnerU: table of indices does not contain field kappas\n");
    table = korvan::ReadRelativisticIndexTable(L, 2, NF, kAugerMeitnerUFunction);
    const int kappaC = korvan::CheckIntegerOf<int16_t>(L, 4, "the continuum kappa", kAugerMeitnerUFunction);
    if (kappaC == 0) throw ScriptError(Format("Error in %s: the continuum kappa is 0", kAugerMeitnerUFunction));
    std::vector<uint16_t> list = AugerMeitnerModeList(L, 3, NF, "the continuum index list");
    // A shell has 2j + 1 = 2|kappa| modes: kappa -3 needs 6 and kappa 2 needs 4.
    const size_t needed = 2 * static_cast<size_t>(kappaC < 0 ? -kappaC : kappaC);
    if (list.size() != needed)
      throw ScriptError(Format("Error in %s: the continuum index list has %zu modes, 2|kappa| = %zu needed (kappa %d)",
                               kAugerMeitnerUFunction, list.size(), needed, kappaC));
    table.kappas.push_back(kappaC);
    table.lists.push_back(std::move(list));
  } else {
    table = korvan::ReadNonRelativisticIndexTable(L, 2, NF, kAugerMeitnerUFunction);
    std::vector<uint16_t> down = AugerMeitnerModeList(L, 3, NF, "the continuum spin-down list");
    std::vector<uint16_t> up = AugerMeitnerModeList(L, 4, NF, "the continuum spin-up list");
    // An even count, including an empty list, has no matching l, and the halving below would
    // silently round it, so this test must come first.
    if (up.size() % 2 == 0)
      throw ScriptError(Format("Error in %s: the continuum spin-up list has %zu modes, 2l+1 (an odd count) needed",
                               kAugerMeitnerUFunction, up.size()));
    if (down.size() != up.size())
      throw ScriptError(Format("Error in %s: the continuum spin-down list has %zu modes, 2l+1 = %zu needed",
                               kAugerMeitnerUFunction, down.size(), up.size()));
    // Five modes give l = 2 and kappa -3, which the non-relativistic build turns back into l = -1
    // - (-3) = 2.
    table.kappas.push_back(-(static_cast<int>(up.size() - 1) / 2 + 1));
    // Down goes before up because the build reads list 2s as spin down and 2s + 1 as spin up.
    table.lists.push_back(std::move(down));
    table.lists.push_back(std::move(up));
  }
  std::vector<unsigned short*> lists;
  // These pointers borrow the vectors inside table, which must stay alive and unchanged until the
  // build returns.
  for (auto& list : table.lists) lists.push_back(list.data());
  AugerMeitnerOperatorList ops;
  if (CreateAugerMeitnerU(table.kappas, NF, lists.data(), ops, relativistic) != 0)
    throw ScriptError(Format("Error in %s: the operators could not be built", kAugerMeitnerUFunction));
  lua_createtable(L, static_cast<int>(ops.ops.size()), 0);
  const int result = lua_gettop(L);
  for (size_t i = 0; i < ops.ops.size(); ++i) {
    // The Lua value exists before Take gives up ownership, and the destructor of ops then passes
    // over that entry. Storing the value pops it, so the result table is back on top for the
    // return.
    OperatorType* O = korvan::NewOperatorValue(L);
    *O = ops.Take(i);
    lua_rawseti(L, result, static_cast<int>(i + 1));
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaCreateAugerMeitnerU>("CreateAugerMeitnerU")});
