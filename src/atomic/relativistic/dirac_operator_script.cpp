// NewOperator("Dirac", NF, Z, indices, large, small) and Tobrek.NewDirac(NF, P, Q, grid, groups,
// Z, modes): the one-particle Dirac operator of radial functions given as interpolating functions
// or as tables on a grid.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/relativistic/dirac_operator.h"
#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/radial_inputs.h"
#include "atomic/radial/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Reads a count as a double and converts it only after the range and whole-number tests, so 2.5 or
// 40000 raises an error instead of being cut or wrapped by the cast.
unsigned DiracCheckCount(lua_State* L, int idx, const char* function, const char* what) {
  const double v = luaL_checknumber(L, idx);
  // The negated range test also refuses NaN, for which both comparisons are false.
  if (!(v >= 0.0 && v <= 32768.0) || v != std::floor(v))
    throw ScriptError(Format("Error in %s: %s must be an integer in 0 .. 32768", function, what));
  return unsigned(v);
}

// The number of radial functions of a list argument; a single function counts as one (its
// userdata length is no count).
int DiracFunctionCount(lua_State* L, int idx) {
  if (LuaTestInterpolatingFunction(L, idx) != nullptr) return 1;
  return int(lua_rawlen(L, idx));
}

// A field kappas given as one integer stands for the list of that one kappa: the index table is
// replaced on the stack by a shallow copy whose field is that list.
void DiracSingleKappaAsList(lua_State* L, int idx) {
  // Only a value of Lua type number is rewritten; a list, a missing field or a numeric string
  // leaves the index table as it is. idx must be an absolute stack position, because the pushes
  // below would shift a relative one.
  korvan::RawField(L, idx, "kappas");
  if (lua_type(L, -1) != LUA_TNUMBER) {
    lua_pop(L, 1);
    return;
  }
  const int kappa = lua_gettop(L);
  // The copy receives entries 1 .. n and the new kappas field, no other named field, and the
  // script's own table stays unmodified.
  lua_newtable(L);
  const int copy = lua_gettop(L);
  const int n = int(lua_rawlen(L, idx));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, idx, i);
    lua_rawseti(L, copy, i);
  }
  lua_createtable(L, 1, 0);
  lua_pushvalue(L, kappa);
  lua_rawseti(L, -2, 1);
  lua_setfield(L, copy, "kappas");
  // lua_replace pops the copy into slot idx, which leaves the kappa number on top for the final
  // pop.
  lua_replace(L, idx);
  lua_pop(L, 1);
}

// A list of numbers at idx (a table); entry i that is not a number raises an error naming `what`.
std::vector<double> DiracReadNumbers(lua_State* L, int idx, const char* function, const std::string& what) {
  const size_t n = lua_rawlen(L, idx);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, int(i + 1));
    int isNumber = 0;
    // lua_tonumberx also converts numeric strings, so "1.5" is accepted as 1.5. The value is
    // popped before the flag is tested, which keeps the stack level when the error is thrown.
    out[i] = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    if (!isNumber) throw ScriptError(Format("Error in %s: entry %zu of %s is not a number", function, i + 1, what.c_str()));
  }
  return out;
}

// The rows of a matrix in table form: every row a table of numbers.
std::vector<std::vector<double>> DiracReadRows(lua_State* L, int idx, const char* function, const char* name) {
  const size_t n = lua_rawlen(L, idx);
  std::vector<std::vector<double>> rows(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, idx, int(i + 1));
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      throw ScriptError(Format("Error in %s: row %zu of %s is not a table of numbers", function, i + 1, name));
    }
    try {
      // The row is passed by its absolute position, since -1 would name the entry just pushed once
      // DiracReadNumbers starts reading. The handler below pops the row before passing the error
      // on.
      rows[i] = DiracReadNumbers(L, lua_gettop(L), function, Format("row %zu of %s", i + 1, name));
    } catch (...) {
      lua_pop(L, 1);
      throw;
    }
    lua_pop(L, 1);
  }
  return rows;
}

int LuaOperatorNewDirac(lua_State* L) {
  const char* fn = "NewOperator(\"Dirac\")";
  const unsigned NF = DiracCheckCount(L, 1, fn, "NF");
  const unsigned Z = DiracCheckCount(L, 2, fn, "Z");
  const int nIdx = int(lua_rawlen(L, 3)), nLarge = DiracFunctionCount(L, 4), nSmall = DiracFunctionCount(L, 5);
  // Surplus functions only cause a warning: 3 functions for 2 index entries go on, while 1
  // function for 2 entries stops, as a position would then have no radial function.
  if (nLarge > nIdx) {
    std::printf("Warning: in AtomicDirac number of basis funs (%d) != number of indices (%d)\n", nLarge, nIdx);
    std::fflush(stdout);
  } else if (nLarge < nIdx) {
    throw ScriptError(Format("Errorr: in AtomicDirac number of basis funs (%d) < number of indices (%d)\n", nLarge,
                             nIdx));
  }
  // Large and small components are paired by position, so the two lists must have equal length.
  if (nSmall != nLarge)
    throw ScriptError(
        Format("Error in AtomicDirac: number of functions small part (%d) != large part (%d)\n", nSmall, nLarge));
  const std::vector<Interpolation::InterpolatingFunction*> large = korvan::ReadRadialFunctions(L, 4, fn);
  const std::vector<Interpolation::InterpolatingFunction*> small = korvan::ReadRadialFunctions(L, 5, fn);
  if (!lua_istable(L, 3))
    korvan::ThrowArgError(L, 3, Format("table expected, got %s", luaL_typename(L, 3)));
  // This has to run before the index table is read, so that a lone kappa reaches the reader as a
  // list.
  DiracSingleKappaAsList(L, 3);
  korvan::RawField(L, 3, "kappas");
  const bool noKappas = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (noKappas) throw ScriptError("Error: NewOperator Dirac: indices have noc field kappa\n");
  const korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 3, NF, fn);
  std::vector<SKappaGroup> groups;
  // Positions count from 0 in the order of the kappas: -1, 1, -1 gives the group of -1 with
  // positions 0 and 2 and the group of 1 with position 1.
  GroupIndicesAccordingToKappa(table.kappas, groups);
  // Zero functions for zero indices pass both count tests above, but there would be no first
  // function to supply the grid.
  if (large.empty()) throw ScriptError(Format("Error in %s: no radial functions", fn));
  // Every function, listed or not, is tabulated on the grid of the first and must cover it.
  const korvan::TabulatedRadialFunctions tabulated = korvan::TabulateRelativisticShells(large, small, large.size(), fn);
  const std::vector<double>& grid = tabulated.grid;
  const std::vector<std::vector<double>>& P = tabulated.rows;
  // The derivative tables use the grid returned with P, so that equal offsets in P and Q belong to
  // the same point.
  const std::vector<std::vector<double>> Q = PutRelativisticSplineOnGrid(large, small, grid, 1);
  std::string failure;
  if (CheckDiracInput(NF, P, Q, grid, groups, table.lists, fn, &failure) != 0) throw ScriptError(failure);
  // The operator value is created only after the check, on which CreateOperatorDirac relies; being
  // pushed last, it is the one result returned.
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorDirac(NF, P, Q, grid, groups, table.lists, int(Z), O);
  return 1;
}

// Tobrek.NewDirac(NF, P, Q, grid, groups, Z, modes)
int LuaTobrekNewDirac(lua_State* L) {
  const char* fn = "Tobrek.NewDirac";
  if (lua_gettop(L) != 7)
    throw ScriptError(Format("Error in %s: %d arguments, 7 expected (NF, P, Q, grid, groups, Z, modes)", fn,
                             lua_gettop(L)));
  const unsigned NF = DiracCheckCount(L, 1, fn, "NF");
  const unsigned Z = DiracCheckCount(L, 6, fn, "Z");
  luaL_checktype(L, 2, LUA_TTABLE);
  luaL_checktype(L, 3, LUA_TTABLE);
  luaL_checktype(L, 4, LUA_TTABLE);
  luaL_checktype(L, 5, LUA_TTABLE);
  luaL_checktype(L, 7, LUA_TTABLE);
  const std::vector<std::vector<double>> P = DiracReadRows(L, 2, fn, "P");
  const std::vector<std::vector<double>> Q = DiracReadRows(L, 3, fn, "Q");
  const std::vector<double> grid = DiracReadNumbers(L, 4, fn, "the grid");
  std::vector<SKappaGroup> groups;
  const size_t nGroups = lua_rawlen(L, 5);
  // Lua entries count from 1, but the positions inside a group count from 0: {-1, {0, 2}} becomes
  // kappa -1 with indices 0 and 2 and count 2.
  for (size_t g = 1; g <= nGroups; ++g) {
    lua_rawgeti(L, 5, int(g));
    const int entry = lua_gettop(L);
    if (!lua_istable(L, entry) || lua_rawlen(L, entry) < 2)
      throw ScriptError(Format("Error in %s: group %zu should be {kappa, {position, ...}}", fn, g));
    lua_rawgeti(L, entry, 1);
    int isNumber = 0;
    const double kappa = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    // NaN fails the comparison with its floor and infinities fail the bound, so the cast to int
    // below is in range. At the bound a group needs 2 * 16384 = 32768 modes, the largest NF
    // accepted.
    if (!isNumber || kappa != std::floor(kappa) || kappa == 0.0 || std::fabs(kappa) > 16384.0)
      throw ScriptError(Format("Error in %s: the kappa of group %zu should be a non-zero integer", fn, g));
    SKappaGroup group;
    group.kappa = int(kappa);
    lua_rawgeti(L, entry, 2);
    if (!lua_istable(L, -1)) throw ScriptError(Format("Error in %s: group %zu needs a list of positions", fn, g));
    const std::vector<double> positions = DiracReadNumbers(L, lua_gettop(L), fn, Format("the positions of group %zu", g));
    // Removes both the position list and the group entry, so each pass starts at the same stack
    // height.
    lua_pop(L, 2);
    for (size_t a = 0; a < positions.size(); ++a) {
      // Positions beyond the functions are refused with the functions' count by CheckDiracInput.
      if (!(positions[a] >= 0.0 && positions[a] <= 4294967295.0) || positions[a] != std::floor(positions[a]))
        throw ScriptError(
            Format("Error in %s: position %zu of group %zu should be an integer from 0 on, got %g", fn, a + 1, g,
                   positions[a]));
      // The test above limits the value to the largest 32-bit unsigned number, so the conversion
      // is exact.
      group.indices.push_back(unsigned(positions[a]));
    }
    group.count = unsigned(group.indices.size());
    // Groups are kept as given, without merging equal kappas. Functions in two separate groups of
    // the same kappa get no elements between them, because the builder pairs functions within one
    // group.
    groups.push_back(std::move(group));
  }
  std::vector<std::vector<uint16_t>> modes;
  const size_t nModes = lua_rawlen(L, 7);
  for (size_t m = 1; m <= nModes; ++m) {
    lua_rawgeti(L, 7, int(m));
    if (!lua_istable(L, -1))
      throw ScriptError(Format("Error in %s: mode list %zu is a %s, a list of mode numbers expected", fn, m,
                               luaL_typename(L, -1)));
    // List m belongs to the function at position m - 1. For NF = 0 the limit passed here is 1;
    // CheckDiracInput still requires the modes of every position used by a group to lie below NF.
    modes.push_back(korvan::CheckModes(korvan::ReadModeList(L, lua_gettop(L)), std::max(NF, 1u),
                                       "Error in Tobrek.NewDirac: mode numbers must lie in 0 .. %d"));
    lua_pop(L, 1);
  }
  std::string failure;
  // Row lengths, table counts and positions have not been compared with each other so far; this
  // call does it before the operator is created.
  if (CheckDiracInput(NF, P, Q, grid, groups, modes, fn, &failure) != 0) throw ScriptError(failure);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorDirac(NF, P, Q, grid, groups, modes, int(Z), O);
  return 1;
}

}  // namespace

// The handler expects NF at stack index 1, so the form name must not be among its arguments.
KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewDirac, "Dirac");
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaTobrekNewDirac>("NewDirac")});
