// NewOperator("Dirac", NF, Z, indices, large, small) and Tobrek.NewDirac(NF, P, Q, grid, groups,
// Z, modes): the one-particle Dirac operator of radial functions given as interpolating functions
// or as tables on a grid.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/dirac_operator.h"
#include "atomic/radial/interpolating_function.h"
#include "atomic/radial_inputs.h"
#include "atomic/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

unsigned DiracCheckCount(lua_State* L, int idx, const char* function, const char* what) {
  // The range test is written as a negation so that NaN fails it too. It also comes before the
  // conversion, which is undefined for a double outside the range of unsigned. Thus 32768 passes,
  // while 2.5 and -1 raise the error.
  const double v = luaL_checknumber(L, idx);
  if (!(v >= 0.0 && v <= 32768.0) || v != std::floor(v))
    throw ScriptError(Format("Error in %s: %s must be an integer in 0 .. 32768", function, what));
  return unsigned(v);
}

// Expects NF, Z, the index table, the large parts and the small parts at stack positions 1 to 5,
// and leaves the new operator as the one result.
int LuaOperatorNewDirac(lua_State* L) {
  const char* fn = "NewOperator(\"Dirac\")";
  const unsigned NF = DiracCheckCount(L, 1, fn, "NF");
  const unsigned Z = DiracCheckCount(L, 2, fn, "Z");
  const int nIdx = int(lua_rawlen(L, 3)), nLarge = int(lua_rawlen(L, 4)), nSmall = int(lua_rawlen(L, 5));
  // Surplus functions only give a warning, but too few are an error, since an index would be left
  // without a radial function. The small parts must match the large ones in number exactly.
  if (nLarge > nIdx) {
    std::printf("Warning: in AtomicDirac number of basis funs (%d) != number of indices (%d)\n", nLarge, nIdx);
    std::fflush(stdout);
  } else if (nLarge < nIdx) {
    throw ScriptError(Format("Errorr: in AtomicDirac number of basis funs (%d) < number of indices (%d)\n", nLarge,
                             nIdx));
  }
  if (nSmall != nLarge)
    throw ScriptError(
        Format("Error in AtomicDirac: number of functions small part (%d) != large part (%d)\n", nSmall, nLarge));
  const std::vector<Interpolation::InterpolatingFunction*> large = korvan::ReadRadialFunctions(L, 4, fn);
  const std::vector<Interpolation::InterpolatingFunction*> small = korvan::ReadRadialFunctions(L, 5, fn);
  luaL_checktype(L, 3, LUA_TTABLE);
  // The field is looked up only to give a clear error when it is absent; the value is popped at
  // once so that the stack is as before.
  lua_getfield(L, 3, "kappas");
  const bool noKappas = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (noKappas) throw ScriptError("Error: NewOperator Dirac: indices have noc field kappa\n");
  const korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 3, NF, fn);
  std::vector<SKappaGroup> groups;
  GroupIndicesAccordingToKappa(table.kappas, groups);
  if (large.empty()) throw ScriptError(Format("Error in %s: no radial functions", fn));
  // The x values of the first large function become the common grid, on which all the functions
  // are evaluated; this is why an empty list has to be rejected first. The last argument of
  // PutRelativisticSplineOnGrid selects the table: 0 for P, 1 for Q.
  const std::vector<double> grid = large[0]->GetX();
  const std::vector<std::vector<double>> P = PutRelativisticSplineOnGrid(large, small, grid, 0);
  const std::vector<std::vector<double>> Q = PutRelativisticSplineOnGrid(large, small, grid, 1);
  std::string failure;
  // The input is checked before the operator value is made, so a rejected call throws without
  // having created one.
  if (CheckDiracInput(NF, P, Q, grid, groups, table.lists, fn, &failure) != 0) throw ScriptError(failure);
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
  std::vector<std::vector<double>> P, Q;
  luaL_checktype(L, 2, LUA_TTABLE);
  luaL_checktype(L, 3, LUA_TTABLE);
  lua_check(L, 2, P);
  lua_check(L, 3, Q);
  luaL_checktype(L, 4, LUA_TTABLE);
  std::vector<double> grid;
  lua_check(L, 4, grid);
  luaL_checktype(L, 5, LUA_TTABLE);
  std::vector<SKappaGroup> groups;
  const size_t nGroups = lua_rawlen(L, 5);
  for (size_t g = 1; g <= nGroups; ++g) {
    lua_rawgeti(L, 5, int(g));
    // The absolute position of the group stays valid while further values are pushed on top of it;
    // -1 would not.
    const int entry = lua_gettop(L);
    if (!lua_istable(L, entry) || lua_rawlen(L, entry) < 2)
      throw ScriptError(Format("Error in %s: group %zu should be {kappa, {position, ...}}", fn, g));
    lua_rawgeti(L, entry, 1);
    int isNumber = 0;
    const double kappa = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    // isNumber separates a failed conversion, which also yields 0, from a number. NaN fails the
    // comparison with its floor and infinity fails the bound, so the cast to int below is well
    // defined.
    if (!isNumber || kappa != std::floor(kappa) || kappa == 0.0 || std::fabs(kappa) > 16384.0)
      throw ScriptError(Format("Error in %s: the kappa of group %zu should be a non-zero integer", fn, g));
    SKappaGroup group;
    group.kappa = int(kappa);
    lua_rawgeti(L, entry, 2);
    std::vector<unsigned> positions;
    if (!lua_istable(L, -1)) throw ScriptError(Format("Error in %s: group %zu needs a list of positions", fn, g));
    lua_check(L, lua_gettop(L), positions);
    // Drops the position list and the group together, so the stack does not grow with the number
    // of groups. A group {-1, {3, 4}} ends up with kappa -1 and count 2.
    lua_pop(L, 2);
    group.indices = positions;
    group.count = unsigned(positions.size());
    groups.push_back(std::move(group));
  }
  const unsigned Z = DiracCheckCount(L, 6, fn, "Z");
  luaL_checktype(L, 7, LUA_TTABLE);
  std::vector<std::vector<uint16_t>> modes;
  const size_t nModes = lua_rawlen(L, 7);
  for (size_t m = 1; m <= nModes; ++m) {
    lua_rawgeti(L, 7, int(m));
    // The limit handed to CheckModes is at least 1, even when NF is 0.
    modes.push_back(korvan::CheckModes(korvan::ReadModeList(L, lua_gettop(L)), std::max(NF, 1u),
                                       "Error in Tobrek.NewDirac: mode numbers must lie in 0 .. %d"));
    lua_pop(L, 1);
  }
  std::string failure;
  // Same order as in LuaOperatorNewDirac: one check of the complete input, then the operator
  // value, then its contents.
  if (CheckDiracInput(NF, P, Q, grid, groups, modes, fn, &failure) != 0) throw ScriptError(failure);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorDirac(NF, P, Q, grid, groups, modes, int(Z), O);
  return 1;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewDirac, "Dirac");
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaTobrekNewDirac>("NewDirac")});
