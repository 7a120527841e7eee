// The NewOperator forms "HarmonicOscillatorOnGrid" ("HOGrid") and
// "HarmonicOscillatorOnStandingWaves" ("HOSW"): (a, nmax [, basis]) gives two operators, the
// kinetic plus potential energy and the point-contact interaction.
#include <cmath>

#include "builders/harmonic_oscillator.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// Turns script arguments into a pair of operators, with one function for the grid and one for the
// standing waves. Both take the same path: Read collects the arguments, then the length, the basis
// dimension, nmax, the mode count and the basis entries are checked in turn, and only then are the
// operators created and handed to the builders. The optional third argument switches both builders
// of a form to their OnBasis variants, so the two operators share one set of modes.
constexpr const char* kGridForm = "LuaOperatorNewHarmonicOscillatorOnGrid";
constexpr const char* kWavesForm = "LuaOperatorNewHarmonicOscillatorOnStandingWaves";

// basis is filled only when count is 3, so code that reads it has to test the count first.
struct Arguments {
  int count = 0;
  double a = 0.0;
  unsigned nmax = 0;
  korvan::MatrixArgument basis;
};

Arguments Read(lua_State* L, const char* form) {
  Arguments args;
  args.count = lua_gettop(L);
  if (args.count != 2 && args.count != 3)
    throw ScriptError(Format("Error in %s, expected 2 or 3 arguments, not %d\n", form, args.count));
  args.a = korvan::CheckNumber(L, 1);
  args.nmax = static_cast<unsigned>(korvan::CheckUnsigned(L, 2));
  if (args.count == 3) args.basis = korvan::CheckMatrixArgument(L, 3);
  return args;
}

// a = 0 would give non-finite values, so only a positive finite a passes.
bool PositiveLength(double a) { return a > 0.0 && std::isfinite(a); }

// The message reads stack slot 2 again because %f needs a double, while args.nmax is unsigned.
void CheckNmax(lua_State* L, const Arguments& args, const char* form) {
  if (args.nmax == 0)
    throw ScriptError(Format("Error in %s, nmax should be positive not %f\n", form, lua_tonumber(L, 2)));
}

// Dereferences the basis record, so it is called only for the three-argument form.
void CheckRealBasis(const Arguments& args, const char* form) {
  if (args.basis.record->QComplex != 0)
    throw ScriptError(Format("Error in %s, the matrix defining the basis is complex; complex basis rotations are not "
                             "implemented\n",
                             form));
}

// The builders print the specific reason themselves before returning nonzero; this turns that
// status into a script error naming the form.
void Build(int status, const char* form) {
  if (status != 0) throw ScriptError(Format("Error in %s, the operator could not be built\n", form));
}

int LuaOperatorNewHarmonicOscillatorOnGrid(lua_State* L) {
  const Arguments args = Read(L, kGridForm);
  const bool onBasis = args.count == 3;
  if (!PositiveLength(args.a))
    throw ScriptError(Format(onBasis ? "Error in LuaOperatorNewHarmonicOscillatorOnGrid, a should be positive not %f\n"
                                     : "Error in LuaOperatorNewHarmonicOscillatorOnGird, a should be positive not %f\n",
                             args.a));
  const CompactMatrixType* basis = args.basis.record;
  // Signed 64-bit arithmetic keeps 2*nmax-1 from wrapping: nmax = 0 gives -1, which no column
  // count equals, and nmax = 3 asks for 5 columns.
  if (onBasis && int64_t(basis->Nj) != 2 * int64_t(args.nmax) - 1)
    throw ScriptError(Format("Error in LuaOperatorNewHarmonicOscillatorOnGrid. The dimension of the matrix defining "
                             "the basis (%d) should be equal to 2*nmax-1 (nmax=%d).\n",
                             int(basis->Nj), int(args.nmax)));
  CheckNmax(L, args, kGridForm);
  // Runs after CheckNmax because 4*nmax-2 would wrap for nmax = 0. Each grid point or basis row
  // carries two spin modes, so nmax = 3 gives 5 points and 10 modes.
  korvan::CheckModeCount(onBasis ? 2 * uint64_t(basis->Ni) : 4 * uint64_t(args.nmax) - 2, 0, kGridForm);
  if (onBasis) CheckRealBasis(args, kGridForm);
  // A NaN or an infinity in the basis would reach every element of both operators.
  if (onBasis) korvan::CheckFiniteMatrix(*basis, kGridForm, "the basis");

  OperatorType* H = korvan::NewOperatorValue(L);
  Build(onBasis ? CreateOperatorHarmonicOscillatorOnGridOnBasis(args.a, int(args.nmax), basis, H)
                : CreateOperatorHarmonicOscillatorOnGrid(args.a, int(args.nmax), H),
        kGridForm);
  OperatorType* U = korvan::NewOperatorValue(L);
  Build(onBasis ? CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(args.a, args.nmax, basis, U)
                : CreateOperatorHarmonicOscillatorOnGridInteraction(args.a, args.nmax, U),
        kGridForm);
  // Lua takes the top two stack values as results, which puts the energy operator first and the
  // interaction second.
  return 2;
}

int LuaOperatorNewHarmonicOscillatorOnStandingWaves(lua_State* L) {
  const Arguments args = Read(L, kWavesForm);
  const bool onBasis = args.count == 3;
  if (!PositiveLength(args.a))
    throw ScriptError(
        Format("Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves, a should be positive not %f\n", args.a));
  const CompactMatrixType* basis = args.basis.record;
  // The doubling is done in 64 bits so that a large nmax cannot wrap round to a matching column
  // count.
  if (onBasis && basis->Nj != args.nmax && uint64_t(basis->Nj) != 2 * uint64_t(args.nmax))
    throw ScriptError(Format("Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves. The dimension of the matrix "
                             "defining the basis (%d) should be equal to nmax (%d) or 2*nmax.\n",
                             int(basis->Nj), int(args.nmax)));
  CheckNmax(L, args, kWavesForm);
  // A matrix of 2 nmax columns has one row per spin orbital, one of nmax columns one per function.
  const uint64_t NF = !onBasis ? 2 * uint64_t(args.nmax)
                               : (basis->Nj == args.nmax ? 2 * uint64_t(basis->Ni) : uint64_t(basis->Ni));
  // NF follows the same rule as ReadWaveBasis: with nmax = 4, a 3 x 4 matrix gives 6 modes and a 3
  // x 8 matrix gives 3.
  korvan::CheckModeCount(NF, 0, kWavesForm);
  if (onBasis) CheckRealBasis(args, kWavesForm);
  // The builders repeat the dimension and realness checks but do not look for non-finite entries,
  // so that rule is kept here.
  if (onBasis) korvan::CheckFiniteMatrix(*basis, kWavesForm, "the basis");

  OperatorType* H = korvan::NewOperatorValue(L);
  Build(onBasis ? CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(args.a, args.nmax, basis, H)
                : CreateOperatorHarmonicOscillatorOnStandingWaves(args.a, args.nmax, H),
        kWavesForm);
  OperatorType* U = korvan::NewOperatorValue(L);
  Build(onBasis ? CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(args.a, args.nmax, basis, U)
                : CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(args.a, args.nmax, U),
        kWavesForm);
  return 2;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewHarmonicOscillatorOnGrid, "HarmonicOscillatorOnGrid", "HOGrid");
KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewHarmonicOscillatorOnStandingWaves, "HarmonicOscillatorOnStandingWaves",
                              "HOSW");
