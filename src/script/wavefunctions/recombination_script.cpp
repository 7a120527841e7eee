// Tobrek.LinCombine(list, coefficients) and Tobrek.BasisChange(list, matrix): new wave functions
// as linear combinations of a list of wave functions, normalised. The inputs stay as they are.
#include <lua.hpp>

#include <cmath>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_libraries.h"
#include "host/script_error.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_recombination.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// A wave-function value, or a table of them (raw elements 1 .. raw length), as shallow handles
// sharing the script values' storage. A released value is refused.
std::vector<WaveFunctionType> CheckWavefunctionList(lua_State* L, int idx) {
  std::vector<WaveFunctionType> out;
  if (!lua_istable(L, idx)) {
    out.push_back(*korvan::CheckWavefunction(L, idx));
    return out;
  }
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  out.reserve(n);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    WaveFunctionType* psi = korvan::TestWavefunction(L, -1);
    if (psi == nullptr) korvan::ThrowTypeError(L, -1, kWavefunctionTypeName, idx);
    out.push_back(*psi);
    lua_pop(L, 1);
  }
  return out;
}

// The first `used` functions must have the modes of the first: their determinants are combined
// byte for byte.
void CheckSameModes(const std::vector<WaveFunctionType>& psi, size_t used, const char* function) {
  for (size_t k = 1; k < used && k < psi.size(); ++k)
    if (psi[k].NFermion != psi[0].NFermion || psi[k].NBoson != psi[0].NBoson)
      throw ScriptError(korvan::Format(
          "Error in %s: wavefunction %d has %u fermion and %u boson modes, wavefunction 1 has %u and %u", function,
          int(k + 1), psi[k].NFermion, psi[k].NBoson, psi[0].NFermion, psi[0].NBoson));
}

int LuaLinCombine(lua_State* L) {
  const std::vector<WaveFunctionType> psi = CheckWavefunctionList(L, 1);
  std::vector<double> coefficients;
  lua_check(L, 2, coefficients);
  if (psi.empty()) throw ScriptError("Error in LinCombine: empty list of wavefunctions");
  CheckSameModes(psi, coefficients.size(), "LinCombine");
  // A NaN or infinite coefficient fills the normalised result with NaN.
  for (size_t k = 0; k < coefficients.size() && k < psi.size(); ++k)
    if (!std::isfinite(coefficients[k]))
      throw ScriptError(korvan::Format("Error in LinCombine: coefficient %d should be a finite number, got %s",
                                       int(k + 1), std::isnan(coefficients[k]) ? "nan" : (coefficients[k] > 0 ? "inf" : "-inf")));
  WaveFunctionType result;
  auto combine = [&] {
    result = WaveFunctionType{};
    result.NFermion = psi[0].NFermion;
    result.NBoson = psi[0].NBoson;
    result.QComplex = psi[0].QComplex;
    result.NBitsKey = psi[0].NBitsKey;
    if (WaveFunctionInit(&result) != 0) return 1;
    for (size_t k = 0; k < coefficients.size() && k < psi.size(); ++k)
      if (WaveFunctionAddMultipliedUnionBasis(&result, psi[k], coefficients[k]) != 0) return 1;
    return 0;
  };
  if (combine() != 0) {
    WaveFunctionFree(&result);
    korvan::CollectBeforeRetry(L);
    if (combine() != 0) throw ScriptError("Error in LinCombine: out of memory");
  }
  // Both are taken as they stand (the coefficients pair with the functions as far as both go), but
  // neither is what a script means: say so on standard error.
  if (coefficients.size() != psi.size())
    luaL_warningerr(L, "%s",
                    korvan::Format("LinCombine: %u wave function%s and %u coefficient%s: %s", unsigned(psi.size()),
                                   psi.size() == 1 ? "" : "s", unsigned(coefficients.size()),
                                   coefficients.size() == 1 ? "" : "s",
                                   coefficients.size() < psi.size()
                                       ? "the functions without a coefficient are left out"
                                       : "the coefficients without a function are left out")
                        .c_str());
  double re = 0.0, im = 0.0;
  if (result.N > 0) WaveFunctionDotProduct(result, result, &re, &im);
  if (!(re > 0.0))
    luaL_warningerr(L, "%s",
                    "LinCombine: the combination is zero (its coefficients cancel or vanish), and a zero function "
                    "cannot be normalised: the result is zero");
  WaveFunctionNormalize(&result);
  lua_push(L, result);
  return 1;
}

template <class T>
std::vector<WaveFunctionType> Recombine(lua_State* L, const std::vector<WaveFunctionType>& psi) {
  std::vector<std::vector<T>> rows;
  lua_check(L, 2, rows);
  size_t used = 0;
  for (const std::vector<T>& row : rows) used = row.size() > used ? row.size() : used;
  CheckSameModes(psi, used, "BasisChange");
  int status = 0;
  std::vector<WaveFunctionType> out = rotatePsiList(psi, rows, &status);
  if (status != 0) {
    korvan::CollectBeforeRetry(L);
    out = rotatePsiList(psi, rows, &status);
    if (status != 0) throw ScriptError("Error in BasisChange: out of memory");
  }
  return out;
}

int LuaBasisChange(lua_State* L) {
  if (!luaL_isType(L, 1, std::vector<WaveFunctionType>{}))
    throw ScriptError("Error in BasisChange: First argument should be a list of wavefunctions!");
  const std::vector<WaveFunctionType> psi = CheckWavefunctionList(L, 1);
  std::vector<WaveFunctionType> out;
  if (luaL_isType(L, 2, std::vector<std::vector<double>>{}))
    out = Recombine<double>(L, psi);
  else if (luaL_isType(L, 2, std::vector<std::vector<Complex16>>{}))
    out = Recombine<Complex16>(L, psi);
  else
    throw ScriptError("Error in LuaBasisChange: Unrecognised type of rotation matrix!");
  lua_createtable(L, static_cast<int>(out.size()), 0);
  for (size_t k = 0; k < out.size(); ++k) {
    lua_push(L, out[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func",
                {korvan::Entry<LuaLinCombine>("LinCombine"), korvan::Entry<LuaBasisChange>("BasisChange")});
