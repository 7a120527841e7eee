// Tobrek.CNSE (the full self-energy matrix per grid energy) and Tobrek.CNSEDiag (its diagonal)
// from states, operators and a channel table.
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/relativistic/transition_self_energy.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// A list of records or one record; the script values stay on the stack for the whole call.
template <class T>
std::vector<const T*> CnseReadRecords(lua_State* L, int idx) {
  std::vector<const T*> out;
  // Anything that is not a table is taken as one record and gives a list of length one, so a
  // script can pass a single state or operator without braces.
  if (!lua_istable(L, idx)) {
    out.push_back(korvan::CheckRecord<T>(L, idx));
    return out;
  }
  // A negative idx would point at another slot once lua_rawgeti has pushed an element, so it is
  // made absolute first.
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, int(k));
    out.push_back(korvan::CheckRecord<T>(L, -1));
    // The pop keeps the stack height constant however long the list is; the table, still an
    // argument on the stack, goes on holding the record.
    lua_pop(L, 1);
  }
  return out;
}

// The record pointers are borrowed from the script arguments, so a CnseArguments must not outlive
// the Lua call that filled it.
struct CnseArguments {
  std::vector<const WaveFunctionType*> A, B;
  std::vector<const OperatorType*> O;
  double Emin = 0, Emax = 0, dE = 0, Gamma = 0;
  std::vector<std::vector<double>> W;
  std::vector<double> eps, E;
};

CnseArguments CnseReadArguments(lua_State* L, const char* function) {
  const int nargs = lua_gettop(L);
  if (nargs != 10)
    throw ScriptError(korvan::Format("Error in %s: %d arguments, 10 expected (A, B, O, Emin, Emax, dE, Gamma, W, "
                                     "epsilon, E)",
                                     function, nargs));
  CnseArguments a;
  a.A = CnseReadRecords<WaveFunctionType>(L, 1);
  a.B = CnseReadRecords<WaveFunctionType>(L, 2);
  a.O = CnseReadRecords<OperatorType>(L, 3);
  a.Emin = luaL_checknumber(L, 4);
  a.Emax = luaL_checknumber(L, 5);
  a.dE = luaL_checknumber(L, 6);
  a.Gamma = luaL_checknumber(L, 7);
  lua_check(L, 8, a.W);
  lua_check(L, 9, a.eps);
  lua_check(L, 10, a.E);
  return a;
}

// Tobrek.CNSE(A, B, O, Emin, Emax, dE, Gamma, W, epsilon, E)
int LuaCoolNewSelfEnergy(lua_State* L) {
  const CnseArguments a = CnseReadArguments(L, "Tobrek.CNSE");
  std::vector<CompactMatrixType> result;
  bool complexInput = false;
  std::string failure;
  if (CoolNewSelfEnergy(a.A, a.B, a.O, a.Emin, a.Emax, a.dE, a.Gamma, a.W, a.eps, a.E, &result, &complexInput,
                        &failure) != 0)
    throw ScriptError(failure);
  if (complexInput)
    luaL_warning(L, "Tobrek.CNSE uses the real parts of the matrix elements only; a state or operator is complex, "
                    "its imaginary parts are left out (Tobrek.CNSEDiag keeps them)\n");
  // An empty grid, with Emax below Emin, gives an empty table rather than an error.
  lua_createtable(L, int(result.size()), 0);
  for (size_t j = 0; j < result.size(); ++j) {
    LuaPushTable_CompactMatrixType(L, &result[j]);
    // The matrix lies on top of the stack and the outer table just below it. Lua counts from 1, so
    // entry j + 1 belongs to Emin + j dE: with Emin = 0 and dE = 0.5, entry 3 is the matrix at
    // 1.0.
    lua_rawseti(L, -2, int(j + 1));
  }
  return 1;
}

// Tobrek.CNSEDiag(A, B, O, Emin, Emax, dE, Gamma, W, epsilon, E)
int LuaCoolNewSelfEnergyDiagonal(lua_State* L) {
  const CnseArguments a = CnseReadArguments(L, "Tobrek.CNSEDiag");
  std::vector<std::vector<Complex16>> output;
  std::string failure;
  if (CalcCNSE(a.A, a.B, a.O, a.Emin, a.Emax, a.dE, a.Gamma, a.W, a.eps, a.E, &output, &failure) != 0)
    throw ScriptError(failure);
  // Here the outer index is the state and the inner one the energy, the reverse of CNSE.
  lua_push(L, output);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaCoolNewSelfEnergy>("CNSE"),
                                korvan::Entry<LuaCoolNewSelfEnergyDiagonal>("CNSEDiag")});
