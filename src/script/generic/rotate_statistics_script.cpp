// The generic Rotate, which takes an object to a new one-particle basis given by a rotation matrix
// (wave functions, operators, tight-binding models, and matrices through Matrix.Rotate), and Statistics, which reports
// how a wave function spreads over orders of magnitude of its coefficients.
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "lattice/tight_binding_script.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_rotation.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_rotation.h"
#include "manybody/wavefunction/wavefunction_statistics.h"
#include "numeric/matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Rotated wave functions and operators are chopped at 100 times the double epsilon.
constexpr double kRotationChop = 2.220446049250313e-14;
// More bins than this are refused: the histogram is held once per thread.
constexpr uint32_t kMaximumStatisticsBins = 1u << 24;

// The rotation matrix of a wave function or an operator: a table only. A NaN or an infinity in it
// would not reach the result as such: the chop after the rotation drops every NaN coefficient
// (it is not above the threshold), so the rotated function or operator came back empty or short
// and looked clean. Such a matrix is refused, as the other matrix functions refuse it.
std::unique_ptr<MatrixType> ReadRotationMatrix(lua_State* L, int idx) {
  std::unique_ptr<MatrixType> U(luaL_checkMatrix(L, idx));
  for (int i = 0; i < U->Ni; ++i)
    for (int j = 0; j < U->Nj; ++j)
      if (!std::isfinite(U->re[size_t(i)][j]) || (U->complex && !std::isfinite(U->im[size_t(i)][j])))
        throw ScriptError(Format("Error in Rotate: element (%d, %d) of the rotation matrix is not a finite number",
                                 i + 1, j + 1));
  return U;
}

int RotateWavefunctionValue(lua_State* L, const WaveFunctionType& psi, int arguments) {
  if (arguments != 2)
    throw ScriptError(Format("Rotate for a wavefunction called with %d arguments, 2 expected, wavefunction and "
                             "rotation matrix\n",
                             arguments));
  const std::unique_ptr<MatrixType> U = ReadRotationMatrix(L, 2);
  if (U->Ni != U->Nj)
    throw ScriptError(
        Format("Error while rotating wavefunction. Rotation matrix should be square (Ni=%d Nj=%d)", U->Ni, U->Nj));
  if (int64_t(U->Ni) != int64_t(psi.NFermion) + int64_t(psi.NBoson))
    throw ScriptError(Format("Error while rotating wavefunction. Rotation matrix should have dimension (%d) of number "
                             "of fermions (%d) + bosons (%d) of wavefunction",
                             U->Ni, int(psi.NFermion), int(psi.NBoson)));
  WaveFunctionType* R = korvan::NewWavefunctionValue(L);
  // On failure the value holds what was built so far, which its __gc releases.
  if (RotateWaveFunction(R, psi, *U) != 0)
    throw ScriptError("Error in Rotate: the wavefunction could not be rotated\n");
  if (R->QComplex)
    ComplexWaveFunctionTruncateBasisAllowReal(R, kRotationChop);
  else
    RealWaveFunctionTruncateBasis(R, kRotationChop);
  return 1;
}

int RotateOperatorValue(lua_State* L, const OperatorType& O, int arguments) {
  if (arguments != 2)
    throw ScriptError(Format(
        "Rotate for an operator called with %d arguments, 2 expected, operator and rotation matrix\n", arguments));
  const std::unique_ptr<MatrixType> U = ReadRotationMatrix(L, 2);
  if (int64_t(U->Nj) != int64_t(O.NFermion) + int64_t(O.NBoson))
    throw ScriptError(Format("Error while rotating operator. Rotation matrix should have dimension (%d) of number of "
                             "fermions (%d) + bosons (%d) of operator",
                             U->Nj, int(O.NFermion), int(O.NBoson)));
  OperatorType* R = korvan::NewOperatorValue(L);
  // The settings of O on U.Ni fermion modes, then the image of every term, inserted with boson
  // annihilators before boson creators. A failure leaves R a valid operator without terms.
  if (RotateOperatorNormalOrder(R, O, *U, QDetNotOrderedFcFaBaBc) != 0)
    throw ScriptError("Error in Rotate: the operator could not be rotated\n");
  OperatorRemoveSmallValues(R, kRotationChop);
  return 1;
}

int Luarotate(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments < 2)
    throw ScriptError(Format("Rotate called with %d arguments, at least 2 expected\n", arguments));
  if (const WaveFunctionType* psi = korvan::TestWavefunction(L, 1)) return RotateWavefunctionValue(L, *psi, arguments);
  if (const OperatorType* O = korvan::TestOperator(L, 1)) return RotateOperatorValue(L, *O, arguments);
  if (const TightBindingDef* T = korvan::TestTightBinding(L, 1)) return korvan::RotateTightBindingValue(L, *T, arguments);
  // Every table is taken as a matrix (the table form of a response function included).
  if (korvan::TestMatrixValue(L, 1) != nullptr || lua_istable(L, 1)) return LuaMatrixRotate(L);
  if (luaL_testudata(L, 1, "ResponseFunction_Type") != nullptr) {
    // The response-function layer supplies the rotation; it runs in a protected call so that its
    // error reaches the script as this function's.
    for (const korvan::LuaFunctionEntry& e : korvan::RegistrationEntries("ResponseFunction_rotate")) {
      if (std::strcmp(e.name, "Rotate") != 0) continue;
      lua_pushcfunction(L, e.function);
      lua_insert(L, 1);
      if (lua_pcall(L, arguments, 1, 0) != LUA_OK) {
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in Rotate";
        lua_pop(L, 1);
        throw ScriptError(message, false);
      }
      return 1;
    }
  }
  throw ScriptError(
      "Rotate called unrecognized type. Can only rotate wavefunctions operators and tight binding objects\n");
}

int LuaStatistics(lua_State* L) {
  if (const OperatorType* O = korvan::TestOperator(L, 1)) {
    std::printf("Statistical information on operator %s\n", O->name);
    std::fflush(stdout);
    return 0;
  }
  const WaveFunctionType* psi = korvan::TestWavefunction(L, 1);
  if (psi == nullptr) throw ScriptError("Error Statistics expects a wave-function or operator as first imput\n");
  const double base = korvan::CheckNumber(L, 2);
  const auto n = static_cast<uint32_t>(korvan::CheckIntegerIn(L, 3, 0, UINT32_MAX, "the number of bins", "Statistics"));
  if (n > kMaximumStatisticsBins)
    throw ScriptError(Format("Error in Statistics: %u bins asked for, at most %u allowed\n", n, kMaximumStatisticsBins));
  // No bins: nothing to count (there is no last bin to collect the rest). Base 1, bases <= 0 and
  // NaN give no finite bin number for any coefficient (base 0 would give -0, bin 0): every
  // coefficient goes to the last bin.
  std::vector<double> bins(n, 0.0);
  if (n > 0 && !(base > 0.0 && base != 1.0)) {
    bins[n - 1] = double(psi->N);
  } else if (n > 0 && CalculatePrefactorHistogram(bins.data(), *psi, base, n) != 0) {
    throw ScriptError("Error in Statistics: the histogram could not be made\n");
  }
  lua_createtable(L, int(n), 0);
  for (uint32_t k = 0; k < n; ++k) {
    lua_pushnumber(L, bins[k]);
    lua_rawseti(L, -2, int(k + 1));
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions",
                {korvan::Entry<Luarotate>("Rotate"), korvan::Entry<LuaStatistics>("Statistics")});
