// Tobrek.HF (hydrogen-like eigenvalues on a fixed B-spline grid), Tobrek.Slater (direct and
// exchange Slater integrals of two B-spline functions), Tobrek.TestHF (the densities and energy
// expression of a 1s^2 2p configuration), Tobrek.HFSC (zero result tables of a grid) and
// Tobrek.HFMatrix.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/hartree_fock/banded_eigen.h"
#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/hf_test_report.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/radial/bspline_toolkit.h"
#include "atomic/radial/interpolating_function_script.h"
#include "host/converters.h"
#include "host/progress.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::ScriptError;

namespace {

constexpr unsigned kHfToolDegree = 7;

// The B-spline function of argument idx; anything else than a B-spline with one coefficient per
// B-spline of its knot vector is an error naming `function`.
const BSpline::TBSpline* HfToolBSpline(lua_State* L, int idx, const char* function) {
  Interpolation::InterpolatingFunction* f = luaL_checkInterpolatingFunction(L, idx);
  const auto* s = dynamic_cast<const BSpline::TBSpline*>(f);
  if (s == nullptr || f->typeName != "BSpline")
    throw ScriptError(std::string("Error in ") + function + ": argument " + std::to_string(idx) +
                      " is not a B-spline function");
  if (s->knots.size() < static_cast<size_t>(s->degree) + 2 || s->y.size() != s->knots.size() - s->degree - 1)
    throw ScriptError(std::string("Error in ") + function + ": argument " + std::to_string(idx) +
                      " needs one coefficient per B-spline");
  return s;
}

int LuaHartreeFock(lua_State* L) {
  // The grid and the charge are fixed; the second and third arguments are unsigned integers that
  // enter nothing but are checked as such all the same.
  luaL_checknumber(L, 1);
  korvan::CheckUnsigned(L, 2);
  korvan::CheckUnsigned(L, 3);
  const int l = static_cast<int>(korvan::CheckInteger(L, 4));
  if (l < 0) throw ScriptError("Error in Tobrek.HF: l must not be negative");
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 20.0, 1.0, kHfToolDegree, knots);
  const unsigned n = static_cast<unsigned>(knots.size() - 10);
  std::vector<double> S, lap, pot;
  HartreeFock::CreateOverlapMatrix(knots, kHfToolDegree, S);
  HartreeFock::CreateLaplacian(knots, kHfToolDegree, lap);
  HartreeFock::CreatePotentialMatrix(knots, kHfToolDegree, pot, 1.0, l);
  std::vector<double> H(S.size(), 0.0);
  for (size_t i = 0; i < pot.size(); ++i) H[i] = 0.5 * lap[i] + pot[i];
  std::printf("{");
  for (unsigned row = 0; row < 4; ++row) {
    std::printf("\n{");
    for (unsigned col = 0; col < 4; ++col) std::printf("%f, ", H[4 * row + col]);
    std::printf("\b\b},");
  }
  std::printf("\b}\n");
  std::fflush(stdout);
  std::vector<double> e, u;
  try {
    if (HartreeFock::SolveCatOwnerEquation(H, S, n, kHfToolDegree, e, u) != 0)
      throw std::runtime_error("the band matrices do not match");
  } catch (const std::exception& ex) {
    throw ScriptError(std::string("Error in Tobrek.HF: ") + ex.what());
  }
  lua_push(L, e);
  lua_push(L, knots);
  return 2;
}

int LuaSlater(lua_State* L) {
  const BSpline::TBSpline* f1 = HfToolBSpline(L, 1, "Tobrek.Slater");
  const BSpline::TBSpline* f2 = HfToolBSpline(L, 2, "Tobrek.Slater");
  const lua_Integer k = korvan::CheckInteger(L, 3);
  if (f1->knots != f2->knots || f1->degree != f2->degree)
    throw ScriptError("Error in Tobrek.Slater: the two functions lie on different knots");
  if (k < 0 || k > 64) throw ScriptError("Error in Tobrek.Slater: k must lie in 0 .. 64");
  std::vector<double> A, B, T;
  HartreeFock::CalcOffDiagSlaterInts(f1->knots, A, B, static_cast<int>(k), f1->degree);
  HartreeFock::CalcDiagSlaterInts(f1->knots, T, static_cast<int>(k), f1->degree);
  // The two sums take about as long each (seconds on a fine grid): counted, for the time left.
  korvan::progress::Scope sums("integral");
  korvan::progress::Step(1, 2);
  const double direct = HartreeFock::AssembleSlaterInts(f1->y, f2->y, f1->y, f2->y, A, B, T, f1->degree);
  korvan::progress::Step(2, 2);
  const double exchange = HartreeFock::AssembleSlaterInts(f1->y, f2->y, f2->y, f1->y, A, B, T, f1->degree);
  lua_pushnumber(L, direct);
  lua_pushnumber(L, exchange);
  return 2;
}

// Prints the report and returns 1 without pushing: the script receives its last argument.
int LuaTestHF(lua_State* L) {
  const BSpline::TBSpline* f1 = HfToolBSpline(L, 1, "Tobrek.TestHF");
  const BSpline::TBSpline* f2 = HfToolBSpline(L, 2, "Tobrek.TestHF");
  if (f1->knots != f2->knots || f1->degree != f2->degree)
    throw ScriptError("Error in Tobrek.TestHF: the two functions lie on different knots");
  if (f1->y.size() < 3) throw ScriptError("Error in Tobrek.TestHF: the functions have no inner B-spline");
  const std::vector<double> c0(f1->y.begin() + 1, f1->y.end() - 1), c1(f2->y.begin() + 1, f2->y.end() - 1);
  try {
    HartreeFock::TestHFReport(f1->knots, f1->degree, c0, c1);
  } catch (const std::exception& ex) {
    throw ScriptError(std::string("Error in Tobrek.TestHF: ") + ex.what());
  }
  return 1;
}

int LuaHartreeFockSC(lua_State* L) {
  const lua_Integer Z = korvan::CheckInteger(L, 1);
  korvan::CheckInteger(L, 2);
  const double lMaxValue = luaL_checknumber(L, 3);
  const double R = luaL_checknumber(L, 4);
  luaL_checknumber(L, 5);
  if (Z < 1) throw ScriptError("Error in Tobrek.HFSC: Z must be at least 1");
  if (!(R > 0.0) || R > 1e5) throw ScriptError("Error in Tobrek.HFSC: R must be positive (at most 1e5)");
  if (!(lMaxValue >= 0.0) || lMaxValue > 16.0) throw ScriptError("Error in Tobrek.HFSC: lMax must lie in 0 .. 16");
  // 1.5 gave the lists of lMax = 1.
  if (lMaxValue != std::trunc(lMaxValue)) korvan::ThrowIntegerError(L, lMaxValue, 0, 16, "lMax", "Tobrek.HFSC");
  const unsigned lMax = static_cast<unsigned>(lMaxValue);
  std::vector<double> knots;
  if (BSpline::GenerateFisherGrid(3, 0.375, R, static_cast<double>(Z), kHfToolDegree, knots) != 0 || knots.size() < 10)
    throw ScriptError("Error in Tobrek.HFSC: the knot vector cannot be built");
  const size_t N = knots.size() - 10;
  lua_push(L, std::vector<std::vector<double>>(lMax + 1, std::vector<double>(N, 0.0)));
  lua_push(L, std::vector<std::vector<double>>(lMax + 1, std::vector<double>(N * N, 0.0)));
  return 2;
}

// Computes nothing; the script receives its last argument (nil without arguments).
int LuaHFMatrix2(lua_State* L) {
  if (lua_gettop(L) == 0) lua_pushnil(L);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaHartreeFock>("HF"), korvan::Entry<LuaSlater>("Slater"),
                                korvan::Entry<LuaTestHF>("TestHF"),
                                korvan::Entry<LuaHartreeFockSC>("HFSC"), korvan::Entry<LuaHFMatrix2>("HFMatrix")});
