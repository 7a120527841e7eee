// Tobrek.AMSel(L1, S1, L2, S2, NF, indices, H, psi, threshold, Gamma, energies, Emin, Emax, dE [, NI]):
// the Auger-Meitner self-energy of psi as the list {{w, Sigma(w)}, ...}.
#include <lua.hpp>

#include <string>
#include <vector>

#include "atomic/operators/auger_meitner_self_energy.h"
#include "atomic/radial/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"
#include "spectra/create/pole_grid_script.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// Reads the radial functions, index table, Hamiltonian, state and numbers from fixed Lua argument
// positions, checks that they fit together and hands them to AugerMeitnerSelfEnergy. The index
// table covers all shells, with the continuum shell as its last entry. The spectrum starts as a
// grid made from the arguments, is filled by the calculation and is returned as the single Lua
// result. Bad input and failed calculations both leave as a ScriptError.
constexpr const char* kAMSelFunction = "Tobrek.AMSel";

int LuaAugerMeitnerSelfEnergy(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 14) throw ScriptError(Format("Error in %s: 14 or 15 arguments expected; got %d", kAMSelFunction, n));
  const auto L1 = korvan::ReadRadialFunctions(L, 1, kAMSelFunction);
  const auto S1 = korvan::ReadRadialFunctions(L, 2, kAMSelFunction);
  const auto L2 = korvan::ReadRadialFunctions(L, 3, kAMSelFunction);
  const auto S2 = korvan::ReadRadialFunctions(L, 4, kAMSelFunction);
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 5));
  korvan::CheckModeCount(NF, 0, kAMSelFunction);
  if (!lua_istable(L, 6))
    throw ScriptError(
        Format("Error in %s: the index table is a %s, a table expected", kAMSelFunction, luaL_typename(L, 6)));
  korvan::RawField(L, 6, "kappas");
  const bool hasKappas = !lua_isnil(L, -1);
  // Only the presence of the field matters here; the pop restores the stack top.
  lua_pop(L, 1);
  if (!hasKappas) throw ScriptError(Format("Error in %s: the index table has no field kappas", kAMSelFunction));
  korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 6, NF, kAMSelFunction);
  // H and psi are borrowed from Lua values, which stay on the stack, and so alive, for the whole
  // call.
  const OperatorType* H = korvan::CheckOperator(L, 7);
  const WaveFunctionType* psi = korvan::CheckWavefunction(L, 8);
  const double threshold = korvan::CheckNumber(L, 9);
  const double Gamma = korvan::CheckNumber(L, 10);
  const std::vector<double> energies = luaL_checkarray_double(L, 11);
  int index = 12;
  std::vector<mypoint> spectrum;
  // Reading starts at argument 12, where Emin, Emax and dE begin; the energies of the grid must be
  // set before the pole sums are added.
  InitializeSpectrum(L, index, spectrum);
  // Without argument 15, NI is 0 and one pole sum is taken at each given energy, with no
  // interpolation.
  const unsigned NI = n == 15 ? korvan::CheckIntegerOf<uint32_t>(L, 15, "the number of interpolated energies",
                                                                 kAMSelFunction)
                              : 0;
  korvan::CheckOperatorFitsWavefunction(*H, *psi);
  // The index lists were read against NF, so the state must have exactly that many fermion modes,
  // and no boson modes.
  if (psi->NFermion != NF || psi->NBoson != 0)
    throw ScriptError(Format("Error in %s: the state has %u fermion and %u boson modes, the operators %u fermion modes",
                             kAMSelFunction, psi->NFermion, psi->NBoson, NF));
  std::vector<unsigned short*> lists;
  // The pointers borrow the vectors in table, which outlives the call below.
  for (auto& list : table.lists) lists.push_back(list.data());
  std::string failure;
  if (AugerMeitnerSelfEnergy(L1, S1, L2, S2, table.kappas, lists.data(), NF, *H, *psi, threshold, Gamma, energies,
                             spectrum, NI, &failure) != 0)
    throw ScriptError(failure);
  lua_push(L, spectrum);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaAugerMeitnerSelfEnergy>("AMSel")});
