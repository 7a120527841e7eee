// Checked reading and tabulation of index tables and radial-function lists.
#include "atomic/radial/radial_inputs_script.h"

#include <cmath>
#include <cstdlib>

#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/radial_inputs.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/script_error.h"

namespace korvan {

namespace {

// The index list at stack index idx: numbers that are mode numbers below NF.
std::vector<uint16_t> ReadCheckedIndexList(lua_State* L, int idx, unsigned NF, const char* function, size_t listNumber) {
  if (!lua_istable(L, idx))
    throw ScriptError(Format("Error in %s: index list %zu is a %s, a list of mode numbers expected", function, listNumber,
                             luaL_typename(L, idx)));
  // The raw length ignores metamethods, so no script code runs while the list is measured.
  const size_t n = lua_rawlen(L, idx);
  std::vector<uint16_t> list(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    int isNumber = 0;
    const double mode = lua_tonumberx(L, -1, &isNumber);
    // The number is already copied out, so the stack is level again before any of the errors below
    // is thrown.
    lua_pop(L, 1);
    if (!isNumber)
      throw ScriptError(Format("Error in %s: element %zu of index list %zu is no number", function, i + 1, listNumber));
    // The negated comparison also catches NaN, and an infinite value fails the NF test. With NF =
    // 10 the modes 0 to 9 pass, while 2.5 and 10 are refused.
    if (!(mode >= 0.0) || mode != std::floor(mode) || mode >= static_cast<double>(NF))
      throw ScriptError(Format("Error in %s: mode %g in index list %zu is not a mode number below NF = %u", function, mode,
                               listNumber, NF));
    list[i] = static_cast<uint16_t>(mode);
  }
  return list;
}

// The shells of an index table are the orbitals of the one-particle basis: one mode each, a mode
// named twice (a spin-up list repeating the spin-down one, two shells on one mode) summed the
// terms of two orbitals on it.
void RefuseRepeatedModesOfTable(const RadialShellTable& table, const char* function) {
  std::vector<const std::vector<uint16_t>*> lists;
  // The loop variable must stay a reference: the pointers aim at the lists inside the table, and a
  // copy would leave them dangling.
  for (const std::vector<uint16_t>& list : table.lists) lists.push_back(&list);
  RefuseRepeatedModes(lists, function);
}

int ReadCheckedKappa(lua_State* L, int idx, const char* function, size_t shell) {
  int isNumber = 0;
  const double kappa = lua_tonumberx(L, idx, &isNumber);
  // NaN differs from its own floor and is refused here too. The limit of 32767 keeps the kappa
  // within the signed 16-bit range that the kappas field also yields.
  if (!isNumber || kappa != std::floor(kappa) || std::fabs(kappa) > 32767.0)
    throw ScriptError(Format("Error in %s: the kappa of shell %zu should be a non-zero integer", function, shell));
  if (kappa == 0.0) throw ScriptError(Format("Error in %s: the kappa of shell %zu is 0", function, shell));
  return static_cast<int>(kappa);
}

}  // namespace

// Two layouts end in the same table: a kappas field beside plain lists, or one {kappa, list} pair
// per shell. Both then pass the same size and repetition checks. Any error leaves the stack as it
// was found, apart from what the caller had there.
RadialShellTable ReadRelativisticIndexTable(lua_State* L, int idx, unsigned NF, const char* function) {
  // The index is made absolute because the pushes below would shift a relative one.
  idx = lua_absindex(L, idx);
  if (!lua_istable(L, idx))
    throw ScriptError(Format("Error in %s: the index table is a %s, a table expected", function, luaL_typename(L, idx)));
  RadialShellTable table;
  table.relativistic = true;
  const size_t count = lua_rawlen(L, idx);
  RawField(L, idx, "kappas");
  const bool hasKappas = !lua_isnil(L, -1);
  if (hasKappas) {
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      throw ScriptError(Format("Error in %s: the field kappas should be a list of integers", function));
    }
    const int field = lua_gettop(L);
    const size_t nk = lua_rawlen(L, field);
    // Kappas travel as 16-bit patterns and come back signed (-1 arrives as -1, as does 65535).
    std::vector<unsigned short> patterns(nk);
    for (size_t s = 0; s < nk; ++s) {
      lua_rawgeti(L, field, static_cast<int>(s + 1));
      int isNumber = 0;
      const double value = lua_tonumberx(L, -1, &isNumber);
      lua_pop(L, 1);
      // The bound keeps a value such as 65536 from being masked to 0 or to another kappa outside
      // the intended patterns.
      if (!isNumber || value != std::floor(value) || std::fabs(value) > 65535.0) {
        // The element is already gone, so this pop removes the kappas field itself before the
        // throw.
        lua_pop(L, 1);
        throw ScriptError(Format("Error in %s: the kappa of shell %zu should be a non-zero integer", function, s));
      }
      // Going through a signed 64-bit integer makes the mask well defined for negative values: -2
      // becomes 65534, which ConvertArray reads back as -2.
      patterns[s] = static_cast<unsigned short>(static_cast<long long>(value) & 0xffff);
    }
    table.kappas = ConvertArray(patterns.data(), static_cast<int>(nk));
    for (size_t s = 0; s < nk; ++s)
      if (table.kappas[s] == 0) {
        lua_pop(L, 1);
        throw ScriptError(Format("Error in %s: the kappa of shell %zu is 0", function, s));
      }
    lua_pop(L, 1);
    // The later loops index kappas by shell up to count, so the two lengths must agree before they
    // run.
    if (table.kappas.size() != count)
      throw ScriptError(Format("Error in %s: %zu kappas for %zu index lists", function, table.kappas.size(), count));
    for (size_t s = 0; s < count; ++s) {
      lua_rawgeti(L, idx, static_cast<int>(s + 1));
      try {
        table.lists.push_back(ReadCheckedIndexList(L, -1, NF, function, s + 1));
      } catch (...) {
        // The list is still on the stack when the reader throws, so it is popped before the error
        // travels on.
        lua_pop(L, 1);
        throw;
      }
      lua_pop(L, 1);
    }
  } else {
    lua_pop(L, 1);
    for (size_t s = 0; s < count; ++s) {
      lua_rawgeti(L, idx, static_cast<int>(s + 1));
      // A fixed index for the pair stays valid while its kappa and list are pushed above it.
      const int pair = lua_gettop(L);
      try {
        if (!lua_istable(L, pair) || lua_rawlen(L, pair) != 2)
          throw ScriptError(Format("Error in %s: shell %zu should be a pair {kappa, index list}", function, s));
        lua_rawgeti(L, pair, 1);
        table.kappas.push_back(ReadCheckedKappa(L, -1, function, s));
        lua_pop(L, 1);
        lua_rawgeti(L, pair, 2);
        table.lists.push_back(ReadCheckedIndexList(L, -1, NF, function, s + 1));
        lua_pop(L, 1);
      } catch (...) {
        // The error may come with the pair alone or with one of its entries above it; resetting
        // the top to just below the pair handles both.
        lua_settop(L, pair - 1);
        throw;
      }
      lua_pop(L, 1);
    }
  }
  for (size_t s = 0; s < count; ++s) {
    // A shell has 2j + 1 = 2|kappa| states: kappa = -2 needs 4 modes and kappa = 1 needs 2.
    const size_t needed = 2 * static_cast<size_t>(std::abs(table.kappas[s]));
    if (table.lists[s].size() != needed)
      throw ScriptError(Format("Error in %s: the index list of shell %zu (kappa %d) has %zu modes, 2|kappa| = %zu needed",
                               function, s, table.kappas[s], table.lists[s].size(), needed));
  }
  // The repetition check looks across shells, so it waits until every list has been read.
  RefuseRepeatedModesOfTable(table, function);
  return table;
}

// Lists 2s and 2s + 1 form shell s. The lists are read first and the kappas derived from their
// lengths, since this layout carries none.
RadialShellTable ReadNonRelativisticIndexTable(lua_State* L, int idx, unsigned NF, const char* function) {
  idx = lua_absindex(L, idx);
  if (!lua_istable(L, idx))
    throw ScriptError(Format("Error in %s: the index table is a %s, a table expected", function, luaL_typename(L, idx)));
  RadialShellTable table;
  table.relativistic = false;
  const size_t count = lua_rawlen(L, idx);
  if (count % 2 != 0)
    throw ScriptError(Format("Error in %s: %zu index lists do not pair into shells (spin down and spin up per shell)",
                             function, count));
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i + 1));
    try {
      table.lists.push_back(ReadCheckedIndexList(L, -1, NF, function, i + 1));
    } catch (...) {
      lua_pop(L, 1);
      throw;
    }
    lua_pop(L, 1);
  }
  for (size_t s = 0; s < count / 2; ++s) {
    const size_t down = table.lists[2 * s].size(), up = table.lists[2 * s + 1].size();
    // An empty list is even as well, so it is refused here and the l below cannot be negative.
    if (down % 2 == 0)
      throw ScriptError(Format("Error in %s: the spin-down list of shell %zu has %zu modes, 2l+1 (an odd count) needed",
                               function, s, down));
    const int l = static_cast<int>((down - 1) / 2);
    if (up != down)
      throw ScriptError(Format("Error in %s: the spin-up list of shell %zu has %zu modes, 2l+1 = %zu needed (l = %d)",
                               function, s, up, down, l));
    // Five modes give l = 2 and kappa = -3. The negative branch is used for each shell, so l can
    // be recovered as -kappa - 1.
    table.kappas.push_back(-(l + 1));
  }
  RefuseRepeatedModesOfTable(table, function);
  return table;
}

std::vector<Interpolation::InterpolatingFunction*> ReadRadialFunctions(lua_State* L, int idx, const char* function) {
  idx = lua_absindex(L, idx);
  std::vector<Interpolation::InterpolatingFunction*> out;
  // A single function is borrowed straight from its stack slot and nothing is pushed; only the
  // list form leaves an extra table on the stack, which callers must allow for when they use
  // relative indices.
  if (Interpolation::InterpolatingFunction* one = LuaTestInterpolatingFunction(L, idx)) {
    out.push_back(one);
    return out;
  }
  if (!lua_istable(L, idx))
    throw ScriptError(Format("Error in %s: a list of radial functions (InterpolatingFunction_Type) expected, got a %s",
                             function, luaL_typename(L, idx)));
  // The functions are read from a copy of the list that stays on the stack: script code run later
  // in the call cannot drop them from the list and have them collected under the borrowed pointers.
  const int list = PushListCopy(L, idx);
  const size_t n = lua_rawlen(L, list);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i + 1));
    Interpolation::InterpolatingFunction* f = LuaTestInterpolatingFunction(L, -1);
    // The popped value stays referenced by the copied list, so the pointer in f outlives its own
    // stack slot for as long as that copy remains.
    lua_pop(L, 1);
    if (f == nullptr)
      throw ScriptError(
          Format("Error in %s: element %zu of the radial-function list is no InterpolatingFunction_Type", function, i + 1));
    out.push_back(f);
  }
  return out;
}

namespace {

void CheckRadialCover(const Interpolation::InterpolatingFunction& f, const std::vector<double>& grid, const char* function,
                      const char* kind, size_t i) {
  // The empty test must come first, since front and back need an element. The grid itself must not
  // be empty, which CommonRadialGrid ensures.
  if (f.x.empty() || f.x.front() > grid.front() || f.x.back() < grid.back())
    throw ScriptError(Format("Error in %s: the %sradial function of shell %zu is defined on [%g, %g], which does not "
                             "cover the common grid [%g, %g]",
                             function, kind, i, f.x.empty() ? 0.0 : f.x.front(), f.x.empty() ? 0.0 : f.x.back(),
                             grid.front(), grid.back()));
}

std::vector<double> CommonRadialGrid(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                     const char* function) {
  // This comes before the access to the first function, so even a request for zero shells ends in
  // an error and not in an empty table.
  if (functions.empty()) throw ScriptError(Format("Error in %s: no radial functions given", function));
  std::vector<double> grid = functions[0]->GetX();
  if (grid.empty()) throw ScriptError(Format("Error in %s: the first radial function has no grid", function));
  return grid;
}

}  // namespace

TabulatedRadialFunctions TabulateRelativisticShells(const std::vector<Interpolation::InterpolatingFunction*>& large,
                                                    const std::vector<Interpolation::InterpolatingFunction*>& small,
                                                    size_t shells, const char* function) {
  // PutRelativisticSplineOnGrid answers a short small list with an empty result; checking here
  // turns that into a named error.
  if (small.size() < large.size())
    throw ScriptError(
        Format("Error in %s: %zu small components for %zu large components", function, small.size(), large.size()));
  if (large.size() != shells || small.size() != shells)
    throw ScriptError(Format("Error in %s: %zu large and %zu small components for %zu shells", function, large.size(),
                             small.size(), shells));
  TabulatedRadialFunctions out;
  out.grid = CommonRadialGrid(large, function);
  // Each function is checked before any is tabulated, so no value is taken outside a function's
  // own range. A grid of [0, 20] accepts a function on [0, 25] but refuses one on [0, 15].
  for (size_t i = 0; i < shells; ++i) {
    CheckRadialCover(*large[i], out.grid, function, "large-component ", i);
    CheckRadialCover(*small[i], out.grid, function, "small-component ", i);
  }
  // Derivative order 0 asks for the values themselves, and each row is twice as long as the grid.
  out.rows = PutRelativisticSplineOnGrid(large, small, out.grid, 0);
  return out;
}

TabulatedRadialFunctions TabulateRadialShells(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                              size_t shells, const char* function) {
  if (functions.size() != shells)
    throw ScriptError(Format("Error in %s: %zu radial functions for %zu shells", function, functions.size(), shells));
  TabulatedRadialFunctions out;
  out.grid = CommonRadialGrid(functions, function);
  out.rows.reserve(shells);
  for (size_t i = 0; i < shells; ++i) {
    CheckRadialCover(*functions[i], out.grid, function, "", i);
    // The whole grid is evaluated in one call, so a row here has one value per grid point, without
    // the second half of the relativistic rows.
    out.rows.push_back((*functions[i])(out.grid));
  }
  return out;
}

}  // namespace korvan
