// Tobrek.AtomicHartreeFock: Hartree-Fock orbitals of the atoms H to Ca on B-splines, returned as
// B-spline radial functions with their orbital energies.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/hartree_fock/hf_atoms.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/radial/bspline_toolkit.h"
#include "atomic/radial/interpolating_function_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"

using korvan::ScriptError;

namespace {

constexpr const char* kAhfName = "Tobrek.AtomicHartreeFock";

[[noreturn]] void AhfFail(const std::string& why) {
  throw ScriptError("Error in " + std::string(kAhfName) + ": " + why);
}

int LuaAtomicHartreeFock(lua_State* L) {
  uint32_t degree = 7, NSCmax = 100, NDIIS = 5, lMax = 0;
  int gridM = 3;
  double gridR = 0, gridScale = 0, gridHMax = 0.375, precision = 1e-6;
  const int nargs = lua_gettop(L);
  const std::string symbol = luaL_checkstring(L, 1);
  int Z = 0, electrons = 0;
  HartreeFock::ShellList closed, open;
  double a = 0.0, b = 0.0, f = 0.5;
  if (!HartreeFock::InitializeAtom(symbol, Z, electrons, closed, open, a, b, f))
    AhfFail("Atom not found (\"" + symbol + "\"): the atoms are H to Ca, named by their symbols (case-sensitive): " +
            HartreeFock::AtomSymbols());
  lMax = electrons < 5 ? 0 : electrons < 19 ? 1 : electrons < 37 ? 2 : 3;
  gridScale = Z;
  gridR = 15.0 * Z;
  if (nargs == 2) {
    LuaOptionsType options[] = {{"BSpline_degree", "uint32_t", &degree}, {"NSCmax", "uint32_t", &NSCmax},
                                {"N_DIIS", "uint32_t", &NDIIS},           {"lMax", "uint32_t", &lMax},
                                {"Grid_R", "double", &gridR},             {"Grid_m", "int", &gridM},
                                {"Grid_scale", "double", &gridScale},     {"Grid_hMax", "double", &gridHMax},
                                {"Precision", "double", &precision},      {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 2, options);
  }
  // Settings the solver cannot work with are refused before anything is computed.
  unsigned shellL = 0, shellN = 0;
  for (const auto* list : {&closed, &open})
    for (const auto& e : *list) {
      shellL = std::max(shellL, e[0]);
      shellN = std::max(shellN, e[1]);
    }
  if (lMax < shellL) AhfFail("lMax = " + std::to_string(lMax) + " lies below the occupied l = " + std::to_string(shellL));
  if (lMax > 16) AhfFail("lMax = " + std::to_string(lMax) + " is too large");
  if (NDIIS == 0) AhfFail("N_DIIS must be at least 1");
  if (degree < 1 || degree > 15) AhfFail("BSpline_degree must lie in 1 .. 15");
  if (gridM < 0 || gridM > 30) AhfFail("Grid_m must lie in 0 .. 30");
  if (!(gridHMax > 0.0) || !(gridScale > 0.0) || !(gridR > 0.0) || !std::isfinite(gridHMax) ||
      !std::isfinite(gridScale) || !std::isfinite(gridR))
    AhfFail("Grid_hMax, Grid_scale and Grid_R must be positive and finite");
  if (!(precision >= 0.0)) AhfFail("Precision must not be negative");
  if (gridR / gridHMax > 1e6) AhfFail("Grid_R / Grid_hMax gives too many knots");
  // The steps that grow by 1 + 2^-Grid_m from 2^-Grid_m up to Grid_hMax take about 2^Grid_m
  // ln(Grid_hMax 2^Grid_m) knots whatever Grid_R is: Grid_m = 12 gave 30000 B-splines, whose
  // matrices the system ended the run for, and Grid_m = 30 a knot list beyond any memory. Their
  // number is known before the grid is laid.
  {
    const double h = std::ldexp(1.0, -gridM), start = (gridM + 1) * h;
    const double growing = gridHMax > h * start ? std::ceil(std::log(gridHMax / (h * start)) / std::log1p(h)) : 0.0;
    const double reach = std::max(start * std::pow(1.0 + h, growing), start);
    const double constant = gridR > reach ? std::ceil((gridR - reach) / gridHMax) : 0.0;
    const double splines = degree + gridM - 1.0 + growing + constant;
    const double bytes = double(HartreeFock::kHartreeFockMatricesPerL) * (lMax + 1.0) * splines * splines * 8.0;
    if (!korvan::FitsInMemory(korvan::RequestBytes{
            static_cast<uint64_t>(std::min(splines, 4e9)), static_cast<uint64_t>(std::min(splines, 4e9)),
            uint64_t(HartreeFock::kHartreeFockMatricesPerL), uint64_t(lMax) + 1, sizeof(double)}))
      AhfFail(korvan::Format("the grid of Grid_m = %d, Grid_hMax = %g and Grid_R = %g holds about %.3g B-splines, "
                             "whose matrices would need %s GB, more than the %s GB of memory of this machine: take a "
                             "smaller Grid_m, a larger Grid_hMax or a smaller Grid_R",
                             gridM, gridHMax, gridR, splines, korvan::GigabytesText(bytes).c_str(),
                             korvan::GigabytesText(double(korvan::MachineMemoryBytes())).c_str()));
  }
  std::vector<double> knots;
  if (BSpline::GenerateFisherGrid(gridM, gridHMax, gridR, gridScale, degree, knots) != 0)
    AhfFail("the knot vector cannot be built");
  if (knots.size() < static_cast<size_t>(degree) + 4 || knots.size() - degree - 3 <= shellN)
    AhfFail("the grid holds too few B-splines for the occupied shells");
  // A box the script sets is kept as it is; the default one is widened where the wall would cost
  // more than the precision allows.
  const bool boxGiven = nargs == 2 && !korvan::NumbersGivenToOption(L, 2, "Grid_R").empty();
  // The constant steps end at the first knot at or beyond Grid_R, but the growing first steps
  // are laid whatever Grid_R is: a box inside them was silently solved as the larger box they
  // reach (hydrogen asked for 2 bohr came out in 3.3 bohr, -0.451 instead of -1/8 Hartree). A
  // given box ends the growing steps too, at their first knot at or beyond Grid_R (a step below
  // Grid_hMax). Only a box inside the first equal steps of 2^-Grid_m, longer than Grid_hMax,
  // cannot end there and is refused.
  const double wall = knots.back() * gridScale;
  if (boxGiven && wall > gridR + gridHMax * (1.0 + 1e-12)) {
    size_t last = degree + 1;
    while (last + 1 < knots.size() && knots[last] * gridScale < gridR * (1.0 - 1e-12)) ++last;
    const double reach = knots[last] * gridScale;
    if (reach > gridR + gridHMax * (1.0 + 1e-12)) {
      int m = gridM + 1;
      auto fits = [&](int mm) {
        const double h = std::ldexp(1.0, -mm);
        return std::ceil(gridR / h) * h <= gridR + gridHMax * (1.0 + 1e-12) || gridR >= (mm + 1) * h;
      };
      while (m <= 30 && !fits(m)) ++m;
      const std::string head = korvan::Format("Grid_R = %g lies inside the first knots of the grid, which already reach "
                                              "%g (steps of 2^-Grid_m = %g, longer than Grid_hMax = %g): ",
                                              gridR, reach, std::ldexp(1.0, -gridM), gridHMax);
      if (m > 30) AhfFail(head + "take a larger Grid_R");
      AhfFail(head + korvan::Format("take Grid_m = %d or a larger Grid_R", m));
    }
    const double end = knots[last];
    knots.resize(last + 1);
    knots.insert(knots.end(), degree, end);
    if (knots.size() - degree - 3 <= shellN) AhfFail("the grid holds too few B-splines for the occupied shells");
  }
  HartreeFock::MatrixSet energies(lMax + 1), coefficients(lMax + 1);
  try {
    HartreeFock::SolveInWideEnoughBox({gridM, gridHMax, gridR, gridScale}, !boxGiven, knots, degree, Z, electrons,
                                      closed, open, NSCmax, NDIIS, precision, energies, coefficients, a, b, f);
  } catch (const std::bad_alloc&) {
    AhfFail("the memory ran out during the iteration (std::bad_alloc): a smaller grid (Grid_m, Grid_hMax, Grid_R), "
            "lMax or N_DIIS needs less");
  } catch (const std::exception& e) {
    AhfFail(e.what());
  }
  const unsigned N = static_cast<unsigned>(knots.size() - degree - 3);
  const std::vector<double> grid(knots.begin() + degree, knots.end() - degree);
  lua_createtable(L, static_cast<int>(lMax + 1), 0);
  for (unsigned l = 0; l <= lMax; ++l) {
    lua_createtable(L, static_cast<int>(N), 0);
    for (unsigned k = 0; k < N; ++k) {
      std::vector<double> c(N + 2, 0.0);
      for (unsigned p = 0; p < N; ++p) c[p + 1] = coefficients[l][static_cast<size_t>(k) * N + p];
      BSpline::TBSpline* s = LuaNewInterpolatingFunction<BSpline::TBSpline>(L);
      s->x = grid;
      s->y = std::move(c);
      s->knots = knots;
      s->degree = degree;
      lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
    lua_rawseti(L, -2, static_cast<int>(l + 1));
  }
  lua_push(L, energies);
  return 2;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaAtomicHartreeFock>("AtomicHartreeFock")});
