// NewOperator("H0", NF, Z, indices, splines): the one-particle operator -1/2 d^2/dr^2 +
// l(l+1)/(2 r^2) - Z/r between B-spline radial functions of equal l, on shells given by pairs of
// mode lists (spin down, spin up) of 2l+1 modes each; splines is a list of B-spline functions or
// a single one.
#include <cmath>
#include <string>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/interpolating_function_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "manybody/operator/ladder.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// The checks name what the script called, NewOperator("H0", ...).
constexpr const char* kH0Function = "NewOperator(\"H0\",...)";

int LuaOperatorNewAtomicH0(lua_State* L) {
  if (!lua_isnumber(L, 1)) luaL_argerror(L, 1, "number expected");
  const double nfValue = lua_tonumber(L, 1);
  if (!(nfValue >= 1.0 && nfValue <= 32768.0) || nfValue != std::floor(nfValue))
    throw ScriptError(Format("Error in %s: NF must be an integer in 1 .. 32768", kH0Function));
  const uint32_t NF = static_cast<uint32_t>(nfValue);
  const double Z = static_cast<double>(korvan::CheckInteger(L, 2));
  luaL_checktype(L, 3, LUA_TTABLE);
  // The radial functions: a list, or one function standing alone.
  const bool singleSpline = LuaTestInterpolatingFunction(L, 4) != nullptr;
  if (!singleSpline) luaL_checktype(L, 4, LUA_TTABLE);
  const size_t entries = lua_rawlen(L, 3);
  if (entries % 2 != 0)
    throw ScriptError(Format("Error in %s: the index list needs two mode lists per shell (%d entries given)",
                             kH0Function, int(entries)));
  const size_t shells = entries / 2;
  std::vector<std::vector<uint16_t>> modes(entries);
  std::vector<unsigned> shellL(shells);
  unsigned lmax = 0;
  for (size_t e = 0; e < entries; ++e) {
    lua_rawgeti(L, 3, static_cast<int>(e + 1));
    const int top = lua_gettop(L);
    if (!lua_istable(L, top))
      throw ScriptError(Format("Error in %s: index list %d is a %s, a list of mode numbers expected", kH0Function,
                               int(e + 1), luaL_typename(L, top)));
    modes[e] = korvan::CheckModes(korvan::ReadModeList(L, top), NF,
                                  "Error in NewOperator(\"H0\",...): mode numbers must lie in 0 .. %d");
    lua_pop(L, 1);
  }
  // Every spin-orbital is one mode: a mode named twice (a spin-down list repeating the spin-up one,
  // two shells on one mode) added the elements of both on top of each other, 2 e(1s) for {{0}, {0}}.
  std::vector<const std::vector<uint16_t>*> lists;
  for (const std::vector<uint16_t>& list : modes) lists.push_back(&list);
  korvan::RefuseRepeatedModes(lists, kH0Function);
  for (size_t k = 0; k < shells; ++k) {
    const size_t len = modes[2 * k].size();
    if (len % 2 != 1 || modes[2 * k + 1].size() != len)
      throw ScriptError(Format("Error in %s: shell %d needs two mode lists of the same odd length 2l+1", kH0Function,
                               int(k + 1)));
    shellL[k] = static_cast<unsigned>(len / 2);
    lmax = std::max(lmax, shellL[k]);
  }
  // Radial functions: B-splines on one knot vector, one coefficient per B-spline.
  const size_t nsplines = singleSpline ? 1 : lua_rawlen(L, 4);
  if (nsplines < shells)
    throw ScriptError(Format("Error in %s: %d radial functions for %d shells", kH0Function, int(nsplines), int(shells)));
  std::vector<const BSpline::TBSpline*> splines;
  // A list is read from a copy left on the stack, which keeps the functions alive for the call.
  const int list = singleSpline ? 4 : korvan::PushListCopy(L, 4);
  for (size_t k = 0; k < shells; ++k) {
    if (singleSpline)
      lua_pushvalue(L, 4);
    else
      lua_rawgeti(L, list, static_cast<int>(k + 1));
    Interpolation::InterpolatingFunction* f = LuaTestInterpolatingFunction(L, lua_gettop(L));
    lua_pop(L, 1);
    const auto* s = dynamic_cast<const BSpline::TBSpline*>(f);
    if (f == nullptr || s == nullptr || f->typeName != "BSpline")
      throw ScriptError(Format("Error in %s: radial function %d is not a B-spline function", kH0Function, int(k + 1)));
    if (!splines.empty() && (s->knots != splines[0]->knots || s->degree != splines[0]->degree))
      throw ScriptError(Format("Error in %s: radial function %d lies on other knots", kH0Function, int(k + 1)));
    if (s->knots.size() < static_cast<size_t>(s->degree) + 4 || s->y.size() != s->knots.size() - s->degree - 1)
      throw ScriptError(Format("Error in %s: radial function %d needs one coefficient per B-spline", kH0Function,
                               int(k + 1)));
    splines.push_back(s);
  }
  std::vector<double> lap;
  std::vector<std::vector<double>> pot(lmax + 1);
  unsigned K = 0, U = 0;
  if (!splines.empty()) {
    K = splines[0]->degree;
    HartreeFock::CreateLaplacian(splines[0]->knots, K, lap);
    for (unsigned l = 0; l <= lmax; ++l)
      HartreeFock::CreatePotentialMatrix(splines[0]->knots, K, pot[l], Z, static_cast<int>(l));
    U = static_cast<unsigned>(splines[0]->knots.size() - K - 3);
  }
  OperatorType* O = korvan::NewOperatorValue(L);
  InitOperator(O);
  InitOperatorFixedLength(O, 2, 8);
  O->NFermion = NF;
  O->NWord = std::min(((NF - 1) >> 3) + 1, NF);
  for (unsigned l = 0; l <= lmax; ++l)
    for (size_t X = 0; X < shells; ++X) {
      if (shellL[X] != l) continue;
      const std::vector<double>& bX = splines[X]->y;
      for (size_t Y = 0; Y < shells; ++Y) {
        if (shellL[Y] != l) continue;
        const std::vector<double>& bY = splines[Y]->y;
        double value = 0.0;
        for (unsigned a = 0; a < U; ++a)
          for (unsigned d = 0; d <= K && a + d < U; ++d) {
            const double h = 0.5 * lap[static_cast<size_t>(a) * U + d] + pot[l][static_cast<size_t>(a) * U + d];
            value += h * (bY[a + 1] * bX[a + 1 + d] + (d != 0 ? bX[a + 1] * bY[a + 1 + d] : 0.0));
          }
        for (unsigned m = 0; m <= 2 * l; ++m) {
          const uint16_t dn[2] = {modes[2 * Y][m], static_cast<uint16_t>(modes[2 * X][m] | kCreationBit)};
          const uint16_t up[2] = {modes[2 * Y + 1][m], static_cast<uint16_t>(modes[2 * X + 1][m] | kCreationBit)};
          RealOperatorAddLaderNormalOrder(O, dn, 2, value, QDetNotOrderedFcFaBcBa);
          RealOperatorAddLaderNormalOrder(O, up, 2, value, QDetNotOrderedFcFaBcBa);
        }
      }
    }
  return 1;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewAtomicH0, "H0");
