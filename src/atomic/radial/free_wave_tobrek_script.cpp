// Tobrek.Thomas (a tridiagonal system) and Tobrek.EigenDifferential / Tobrek.ED (r times the
// eigen-differential of a free radial wave over a momentum interval).
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "atomic/radial/atomic_solver_services.h"
#include "atomic/radial/eigen_differentials.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Gives scripts a solver for tridiagonal systems and an eigen-differential of a free radial wave.
// Both functions read their arguments from the Lua stack, refuse unusable input with a ScriptError
// and then leave one result on the stack. The numerical work is done by the routines they call.
// The order of the checks matters, since later steps rely on sizes and finiteness settled earlier.
int LuaTobrekThomas(lua_State* L) {
  std::vector<double> lower, diagonal, upper, rhs;
  lua_check(L, 1, lower);
  lua_check(L, 2, diagonal);
  lua_check(L, 3, upper);
  lua_check(L, 4, rhs);
  const size_t n = diagonal.size();
  if (n == 0) throw ScriptError("Error in Tobrek.Thomas: the main diagonal D is empty");
  // An n by n system has n - 1 values beside the diagonal: with n = 4 a list of 3 passes and one
  // of 2 is refused. The size tests come before the loop below, which indexes the lists up to
  // these counts.
  if (lower.size() + 1 < n)
    throw ScriptError(Format("Error in Tobrek.Thomas: the lower diagonal L has %zu values, %zu needed", lower.size(), n - 1));
  if (upper.size() + 1 < n)
    throw ScriptError(Format("Error in Tobrek.Thomas: the upper diagonal U has %zu values, %zu needed", upper.size(), n - 1));
  if (rhs.size() < n)
    throw ScriptError(Format("Error in Tobrek.Thomas: the right-hand side R has %zu values, %zu needed", rhs.size(), n));
  // A NaN or infinite coefficient passes the pivot test and spreads through both sweeps.
  // Only the values the system uses are read (a list may be longer).
  const std::pair<const char*, const std::vector<double>*> lists[] = {
      {"lower diagonal L", &lower}, {"main diagonal D", &diagonal}, {"upper diagonal U", &upper}, {"right-hand side R", &rhs}};
  for (const auto& list : lists)
    for (size_t i = 0; i < (list.second == &lower || list.second == &upper ? n - 1 : n); ++i)
      if (!std::isfinite((*list.second)[i]))
        throw ScriptError(Format("Error in Tobrek.Thomas: value %zu of the %s is not a finite number (%g)", i + 1,
                                 list.first, (*list.second)[i]));
  std::vector<double> x;
  // The solver reports the failing row counted from 0; the message counts from 1.
  size_t row = 0;
  if (ThomasAlgorithmChecked(lower, diagonal, upper, rhs, x, row) != 0)
    throw ScriptError(Format("Error in Tobrek.Thomas: zero pivot in row %zu; the system needs pivoting", row + 1));
  lua_push(L, x);
  return 1;
}

int LuaTobrekEigenDifferential(lua_State* L) {
  // The function is registered under two names, so an error quotes the one the script used.
  const std::string name = "Tobrek." + korvan::RunningFunctionName(L);
  double r = 0.0, k1 = 0.0, k2 = 0.0;
  lua_check(L, 1, r);
  const int q = korvan::CheckIntegerOf<int>(L, 2, "q", name.c_str());
  lua_check(L, 3, k1);
  lua_check(L, 4, k2);
  // These defaults stand unless exactly five arguments are given, the fifth being the options
  // table.
  const char* type = "N";
  uint32_t knots = 4;
  if (lua_gettop(L) == 5) {
    const LuaOptionsType options[] = {{"Type", "char*", &type}, {"Nknots", "uint32_t", &knots}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 5, options);
  }
  RadialWave wave = nullptr;
  if (std::strcmp(type, "N") == 0)
    wave = WaveFunFreeParticleNonRelativistic;
  else if (std::strcmp(type, "G") == 0)
    wave = WaveFunFreeParticleG;
  else if (std::strcmp(type, "F") == 0)
    wave = WaveFunFreeParticleF;
  else
    throw ScriptError("Type of Eigendifferential not recognized. Possible types are N, G, or F\n");
  if (knots < 1 || knots > 7)
    throw ScriptError(Format("Error in %s: Nknots must be from 1 to 7, got %u", name.c_str(), knots));
  // q is l for type N, where 0 is allowed, and kappa for G and F, where either sign is allowed but
  // not 0.
  if (wave == WaveFunFreeParticleNonRelativistic && q < 0)
    throw ScriptError(Format("Error in %s: l must not be negative, got %d", name.c_str(), q));
  if (wave != WaveFunFreeParticleNonRelativistic && q == 0)
    throw ScriptError(Format("Error in %s: kappa must not be 0", name.c_str()));
  // Finiteness is settled before the order test below: a NaN makes k2 < k1 false and would slip
  // past it.
  if (!std::isfinite(k1) || !std::isfinite(k2) || !std::isfinite(r))
    throw ScriptError(Format("Error in %s: r, k1 and k2 must be finite", name.c_str()));
  if (k2 < k1) throw ScriptError(Format("Error in %s: k2 = %g lies below k1 = %g", name.c_str(), k2, k1));
  // An empty interval: the packet of vanishing width tends to 0.
  const double value = k1 == k2 ? 0.0 : r * EvaluateEigendifferential(wave, r, q, k1, k2, static_cast<int>(knots));
  lua_pushnumber(L, value);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaTobrekThomas>("Thomas"),
                                korvan::Entry<LuaTobrekEigenDifferential>("EigenDifferential"),
                                korvan::Entry<LuaTobrekEigenDifferential>("ED")});
