// Tobrek.Breit4S(NF, kappa1, list1, ..., kappa4, list4, E, D): one four-shell Breit piece from
// radial values given by the script; Tobrek.Breit(large, small, indices, NF): the Breit operator of
// the shells of an index table from their radial functions.
#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "atomic/operators/breit_four_shells.h"
#include "atomic/operators/breit_interaction.h"
#include "atomic/radial/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

constexpr const char* kBreit4SFunction = "Tobrek.Breit4S";

// Takes the raw table slots 1 to lua_rawlen, so an empty table gives an empty vector; whether that
// is enough is decided by the caller once the kappas are known. Each element is popped before its
// number test, which keeps the Lua stack level when the error is thrown.
std::vector<double> ReadBreitValues(lua_State* L, int idx, const char* what) {
  luaL_checktype(L, idx, LUA_TTABLE);
  const size_t n = lua_rawlen(L, idx);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    int isNumber = 0;
    out[i] = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    if (!isNumber) throw ScriptError(Format("Error in %s: element %zu of %s is no number", kBreit4SFunction, i + 1, what));
  }
  return out;
}

// A shell of kappa has 2j + 1 = 2|kappa| modes, so kappa = -2 needs a list of exactly four. The
// length is settled here because the four-shell builder later gets a bare pointer to the list and
// no count.
std::vector<uint16_t> ReadBreitList(lua_State* L, int idx, int kappa, unsigned NF, int shell) {
  luaL_checktype(L, idx, LUA_TTABLE);
  const size_t n = lua_rawlen(L, idx);
  if (kappa == 0) throw ScriptError(Format("Error in %s: kappa%d is 0", kBreit4SFunction, shell));
  if (n != 2 * static_cast<size_t>(std::abs(kappa)))
    throw ScriptError(Format("Error in %s: list%d has %zu modes, 2|kappa%d| = %d needed", kBreit4SFunction, shell, n,
                             shell, 2 * std::abs(kappa)));
  std::vector<uint16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    int isNumber = 0;
    const double v = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    // The floor test turns away fractions and also NaN, which differs from itself. Modes count
    // from 0: with NF = 10 the numbers 0 to 9 pass and 10 fails.
    if (!isNumber || v < 0 || v != std::floor(v) || v >= NF)
      throw ScriptError(
          Format("Error in %s: entry %zu of list%d is not a mode number below NF = %u", kBreit4SFunction, i + 1, shell, NF));
    out[i] = static_cast<uint16_t>(v);
  }
  return out;
}

int LuaBreitFourShells(lua_State* L) {
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, kBreit4SFunction);
  int kappa[4];
  std::vector<uint16_t> lists[4];
  for (int s = 0; s < 4; ++s) {
    // Kappa and list alternate from argument 2 on: s = 0 reads arguments 2 and 3, s = 3 reads 8
    // and 9, which leaves 10 and 11 for E and D.
    const lua_Integer k = korvan::CheckInteger(L, 2 + 2 * s);
    // The bound is tested on the wide Lua integer, so the cast to int below cannot change the
    // value.
    if (k < -32767 || k > 32767) throw ScriptError(Format("Error in %s: kappa%d out of range", kBreit4SFunction, s + 1));
    kappa[s] = static_cast<int>(k);
    lists[s] = ReadBreitList(L, 3 + 2 * s, kappa[s], NF, s + 1);
  }
  const std::vector<double> E = ReadBreitValues(L, 10, "E"), D = ReadBreitValues(L, 11, "D");
  // The builder reads one value per order of each parity.
  unsigned even = 0, odd = 0;
  // Only the data pointers of E and D reach the builder, so their lengths have to be compared with
  // the counts here. Surplus values are accepted.
  BreitOrderCounts(kappa[0], kappa[1], kappa[2], kappa[3], even, odd);
  if (E.size() < even || D.size() < odd)
    throw ScriptError(Format("Error in %s: the kappas need %u values in E and %u in D; got %zu and %zu",
                             kBreit4SFunction, even, odd, E.size(), D.size()));
  // Created after the last input check, so a refused call leaves no unfilled operator on the
  // stack.
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorBreitFourShells(NF, kappa[0], kappa[1], kappa[2], kappa[3], lists[0].data(), lists[1].data(),
                                lists[2].data(), lists[3].data(), E.data(), D.data(), O);
  return 1;
}

constexpr const char* kBreitFunction = "Tobrek.Breit";

int LuaBreit(lua_State* L) {
  // NF is the last argument but is read first, because reading the index table needs it as the
  // bound for the mode numbers.
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 4));
  korvan::CheckModeCount(NF, 0, kBreitFunction);
  // Catches a table without the field so that the error can name it; an argument that is no table
  // goes on to the index table reader.
  if (lua_istable(L, 3)) {
    korvan::RawField(L, 3, "kappas");
    const bool hasKappas = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!hasKappas) korvan::ThrowArgError(L, 3, "field kappas (one kappa per shell) expected");
  }
  const korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 3, NF, kBreitFunction);
  if (table.kappas.empty()) throw ScriptError(Format("Error in %s: no shells given", kBreitFunction));
  const auto large = korvan::ReadRadialFunctions(L, 1, kBreitFunction);
  const auto small = korvan::ReadRadialFunctions(L, 2, kBreitFunction);
  // Checks the counts and that every function covers the grid of the first large component.
  const korvan::TabulatedRadialFunctions tab =
      korvan::TabulateRelativisticShells(large, small, table.kappas.size(), kBreitFunction);
  // r<^m / r>^(m+1) belongs to radii: a node at or below 0 would divide by zero.
  if (tab.grid.front() < 0.0)
    throw ScriptError(Format("Error in %s: the radial grid starts at %g, below 0", kBreitFunction, tab.grid.front()));
  OperatorType* O = korvan::NewOperatorValue(L);
  // Four Gauss points go into each grid interval. They lie strictly inside it, so a grid that
  // starts at exactly 0 still gives nodes above 0, which is why the test above refuses only
  // negative starts.
  CalcBreitInteraction(large, small, 4, table.lists, NF, table.kappas, O);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func",
                {korvan::Entry<LuaBreitFourShells>("Breit4S"), korvan::Entry<LuaBreit>("Breit")});
