// Script functions that turn an operator into a matrix (its one-electron mean-field matrix, its
// matrix on a determinant basis, or <psi_i|O|psi_j> over a list of functions), exchange particles
// and holes on listed modes, and shift the on-site energies of listed modes to a given average.
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "builders/new_operator.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/verbosity.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "manybody/matrices/operator_matrix.h"
#include "manybody/operator/operator_holes.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// Pushes M as a Matrix_Type value or as a table (the value takes over the record's elements).
void PushMatrix(lua_State* L, CompactMatrixType* M, bool userdata) {
  M->QUserdata = userdata ? 1 : 0;
  lua_push(L, M);
}

bool HoldsMoreThanQuadraticTerms(const OperatorType& O) {
  return O.MaxLength > 2 || O.l[0].N != 0 || (O.MaxLength >= 1 && O.l[1].N != 0);
}

int LuaOperatorToMatrix(lua_State* L) {
  int arguments = lua_gettop(L);
  bool dft = false;
  bool userdata = true;
  // An empty table in second place is the (empty) list it looks like, not an empty options list.
  if (arguments >= 2 && LuaTestOptionsList(L, arguments) &&
      (arguments >= 3 || lua_rawlen(L, arguments) > 0)) {
    const LuaOptionsType options[] = {{"AddDFTSelfInteraction", "bool", &dft},
                                      {"UserData", "bool", &userdata},
                                      {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, arguments, options);
    --arguments;
  }
  const OperatorType* O = korvan::CheckOperator(L, 1);
  if (arguments != 1 && arguments != 2)
    throw ScriptError(korvan::Format(
        "Error in OperatorToMatrix, expected one (Operator) or two (Operator, Wavefunction / List of functions / "
        "DensityMatrix) input parameters, not (%d)\n",
        arguments));

  if (arguments == 1) {
    if (HoldsMoreThanQuadraticTerms(*O))
      VerbosityPrintf(0x1,
                      "\nWarning: Without a specified density the matrix representation can only be found for the "
                      "quadratic part of an operator, all other parts will be ignored.\n");
    CompactMatrixType M;
    if (OperatorQuadraticPartMatrix(O, &M) != 0) throw ScriptError("Mean-field operator failed\n");
    PushMatrix(L, &M, userdata);
    return 1;
  }

  if (lua_type(L, 2) == LUA_TUSERDATA) {
    const WaveFunctionType* psi = korvan::TestWavefunction(L, 2);
    if (psi == nullptr)
      throw ScriptError(
          "OperatorToMatrix expects either a wave-function, table of functions or a density matrix on position two\n");
    korvan::CheckOperatorFitsWavefunction(*O, *psi);
    CompactMatrixType M;
    if (OperatorToDeterminantMatrix(O, psi, &M) != 0) {
      std::fflush(stdout);
      throw ScriptError("Error in OperatorToMatrix, the matrix on the determinant basis could not be made\n");
    }
    PushMatrix(L, &M, userdata);
    return 1;
  }
  if (!lua_istable(L, 2))
    throw ScriptError(
        "Error in OperatorToMatrix, expected an Wavefunction, List of functions, or DensityMatrix on position two\n");
  if (lua_rawlen(L, 2) == 0) throw ScriptError("Table of length 0 found at position 2 in OperatorToMatrix\n");

  lua_rawgeti(L, 2, 1);
  const bool functions = korvan::TestWavefunction(L, -1) != nullptr;
  lua_pop(L, 1);
  if (functions) {
    unsigned n = 0;
    const std::vector<WaveFunctionType> psi = luaL_checkarray_WaveFunctionType(L, 2, &n);
    for (const WaveFunctionType& f : psi) korvan::CheckOperatorFitsWavefunction(*O, f);
    MatrixType M;
    M.Ni = static_cast<int>(n);
    M.Nj = static_cast<int>(n);
    M.complex = 1;
    if (InitMatrix(&M) != 0) throw ScriptError("Error in OperatorToMatrix, out of memory for the matrix\n");
    PsiOperatorPsiMatrix(*O, psi.data(), n, &M);
    LuaPushTable_MatrixType(L, &M);
    return 1;
  }

  korvan::MatrixArgument rho = korvan::CheckMatrixArgument(L, 2);
  CompactMatrixType M;
  const int status = dft ? MeanFieldOperatorOneElectronMatrixWithDFTInteraction(O, &M, *rho.record)
                         : MeanFieldOperatorOneElectronMatrix(O, &M, *rho.record);
  if (status != 0) throw ScriptError("Mean-field operator failed\n");
  PushMatrix(L, &M, userdata);
  return 1;
}

// The integer part of x for a message (NaN as 0, the ends of the range beyond them).
int ClampToInt(double x) {
  if (!(x == x)) return 0;
  if (x <= -2147483648.0) return -2147483647 - 1;
  if (x >= 2147483647.0) return 2147483647;
  return static_cast<int>(x);
}

int LuaOperatorToHoles(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 2)
    throw ScriptError(korvan::Format(
        "OperatorToHoles caled with %d arguments. Expected two arguments, An operator and a table with indices.\n",
        arguments));
  const OperatorType* O = korvan::CheckOperator(L, 1);
  if (!lua_istable(L, 2)) throw ScriptError("OperatorToHoles expects a table on position 2\n");
  const int n = static_cast<int>(lua_rawlen(L, 2));
  std::vector<unsigned short> modes(n);
  for (int j = 1; j <= n; ++j) {
    lua_rawgeti(L, 2, j);
    const double x = korvan::CheckNumber(L, -1);
    // A fraction is no mode (1.5 used to turn mode 1 into a hole).
    if (std::isfinite(x) && x != std::trunc(x)) {
      const std::string what = korvan::Format("element %d of argument #2", j);
      korvan::ThrowIntegerError(L, x, 0, static_cast<long long>(O->NFermion) - 1, what.c_str(), "OperatorToHoles");
    }
    lua_pop(L, 1);
    // Compared as a double first: a huge value must not wrap into the valid range.
    if (!(x > -1.0))
      throw ScriptError(korvan::Format("Index at position %d smaller than zero (%d).\n", j, ClampToInt(x)));
    if (x >= static_cast<double>(O->NFermion))
      throw ScriptError(korvan::Format("Index at position %d larger or equal than NF (%d,%d).\n", j,
                                       static_cast<int>(O->NFermion), ClampToInt(x)));
    modes[j - 1] = static_cast<unsigned short>(static_cast<int>(x));
  }
  OperatorType result{};
  if (OperatorToHolesNormalOrdered(O, &result, modes.data(), static_cast<unsigned>(n), QDetNotOrderedFcFaBcBa) != 0)
    throw ScriptError("Error in OperatorToHoles, the transformed operator could not be made\n");
  OperatorType* R = korvan::NewOperatorValue(L);
  *R = result;
  return 1;
}

int LuaOperatorSetOnsiteEnergy(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments < 1 || arguments > 3)
    throw ScriptError(korvan::Format(
        "OperatorSetTrace called with %d arguments. One, two or three expected, Operator, trace, and indices to be "
        "included.\n",
        arguments));
  OperatorType* O = korvan::CheckOperator(L, 1);
  if (O->MaxLength < 2) return 0;
  const double E = arguments >= 2 ? korvan::CheckNumber(L, 2) : 0.0;
  // The shift E - average goes onto every diagonal term: a NaN or an infinite trace would leave
  // no finite term on the diagonal.
  if (!std::isfinite(E))
    throw ScriptError(korvan::Format("Error in OperatorSetTrace, the trace should be a finite number, got %g\n", E));
  std::vector<uint32_t> wide;
  if (arguments == 3) {
    wide = luaL_checkarray_unit32_t(L, 3, nullptr);
  } else {
    for (uint32_t i = 0; i < O->NFermion; ++i) wide.push_back(i);
  }
  // A mode the operator does not have would plant a term outside its mode range; the test comes
  // before the narrowing to 16 bits, which would wrap 65536 onto mode 0.
  const uint32_t modeCount = O->NFermion + O->NBoson;
  std::vector<uint16_t> modes(wide.size());
  for (size_t k = 0; k < wide.size(); ++k) {
    if (wide[k] >= modeCount)
      throw ScriptError(korvan::Format(
          "Error in OperatorSetTrace, index %u at position %d is not a mode of the operator (NF + NB = %u)\n",
          wide[k], int(k + 1), modeCount));
    modes[k] = static_cast<uint16_t>(wide[k]);
  }
  // The list is taken as given: a mode listed twice counts twice in the average and takes the shift
  // twice, so the plain average of the distinct modes afterwards is not E. Allowed, but rarely meant.
  korvan::WarnRepeatedModes(L, {&modes}, "OperatorSetTrace",
                            "it counts twice in the average and takes the shift twice, so the average of the "
                            "distinct modes is not the trace asked for",
                            0);
  const bool complex = O->l[2].QComplex == 1;
  // No modes: there is no average to set.
  if (modes.empty()) {
    if (complex)
      LuaPushComplexType(L, Complex16{0.0, 0.0});
    else
      lua_pushnumber(L, 0.0);
    return 1;
  }
  const Complex16 average = OperatorTraceAverage(*O, modes.data(), static_cast<int>(modes.size()));
  int status = 0;
  if (!complex) {
    const double shift = E - average.re;
    for (uint16_t i : modes) {
      const uint16_t string[2] = {i, static_cast<uint16_t>(i | kCreationBit)};
      status |= RealOperatorAddLader(O, string, 2, shift);
    }
    if (status != 0) throw ScriptError("Error in OperatorSetTrace, out of memory while adding the shift\n");
    lua_pushnumber(L, shift);
    return 1;
  }
  const Complex16 shift{E - average.re, -average.im};
  for (uint16_t i : modes) {
    const uint16_t string[2] = {i, static_cast<uint16_t>(i | kCreationBit)};
    status |= ComplexOperatorAddLader(O, string, 2, shift.re, shift.im);
  }
  if (status != 0) throw ScriptError("Error in OperatorSetTrace, out of memory while adding the shift\n");
  LuaPushComplexType(L, shift);
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaOperatorToMatrix>("OperatorToMatrix"),
                                     korvan::Entry<LuaOperatorToHoles>("OperatorToHoles"),
                                     korvan::Entry<LuaOperatorSetOnsiteEnergy>("OperatorSetOnsiteEnergy"),
                                     korvan::Entry<LuaOperatorSetOnsiteEnergy>("OperatorSetTrace")});
