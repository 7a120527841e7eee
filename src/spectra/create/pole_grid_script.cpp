// Tobrek.PlotSpectrum: the Green's function of an eigen-decomposition on an energy grid, and the
// reading and pushing of energy grids that other script functions share.
#include "spectra/create/pole_grid_script.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "numeric/spectrum_record.h"
#include "script/matrices/matrix_script.h"

void InitializeSpectrumGrid(double Emin, double Emax, double dE, std::vector<mypoint>& grid, const char* function) {
  const double quotient = (Emax - Emin) / dE;
  const char* fault = nullptr;
  if (!(dE != 0.0))
    fault = "the step dE must not be 0";
  else if (!(Emax >= Emin))
    fault = "Emax must not lie below Emin";
  else if (!std::isfinite(quotient))
    fault = "(Emax - Emin)/dE is not a finite number";
  else if (std::floor(quotient) < 0.0)
    fault = "the grid holds no point";
  else if (std::floor(quotient) + 1.0 > 4294967295.0)
    fault = "the grid would hold more than 4294967295 points";
  if (fault != nullptr)
    throw korvan::ScriptError(korvan::Format("Error in %s: %s (Emin = %.15g, Emax = %.15g, dE = %.15g)", function,
                                             fault, Emin, Emax, dE));
  const uint32_t N = static_cast<uint32_t>(static_cast<int64_t>(std::floor(quotient)) + 1);
  std::vector<mypoint> points(N);
  for (uint32_t i = 0; i < N; ++i) points[i].Energy = double(i) * dE + Emin;
  grid.swap(points);
}

void InitializeSpectrum(lua_State* L, int& index, std::vector<mypoint>& grid) {
  double Emin = 0.0, Emax = 0.0, dE = 0.0;
  lua_check(L, index, Emin);
  lua_check(L, index + 1, Emax);
  lua_check(L, index + 2, dE);
  index += 3;
  InitializeSpectrumGrid(Emin, Emax, dE, grid, korvan::RunningFunctionName(L).c_str());
}

void lua_push(lua_State* L, const mypoint& point) {
  lua_createtable(L, 2, 0);
  lua_pushnumber(L, point.Energy);
  lua_rawseti(L, -2, 1);
  LuaPushComplexType(L, point.Value);
  lua_rawseti(L, -2, 2);
}

void lua_push(lua_State* L, const std::vector<mypoint>& grid) {
  lua_createtable(L, static_cast<int>(grid.size()), 0);
  for (size_t i = 0; i < grid.size(); ++i) {
    lua_push(L, grid[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

namespace {

// Tobrek.PlotSpectrum(Emin, Emax, dE, threshold, Gamma, poles, v, U, shift [, selfenergy])
int LuaPlotSpectrum(lua_State* L) {
  const bool withSelfEnergy = lua_gettop(L) == 10;
  double Emin = 0.0, Emax = 0.0, dE = 0.0, threshold = 0.0, Gamma = 0.0, shift = 0.0;
  lua_check(L, 1, Emin);
  lua_check(L, 2, Emax);
  lua_check(L, 3, dE);
  lua_check(L, 4, threshold);
  lua_check(L, 5, Gamma);
  std::vector<double> poles, v;
  lua_check(L, 6, poles);
  lua_check(L, 7, v);
  // A matrix read from a table belongs to this call and goes with it, errors included.
  korvan::MatrixArgument U = korvan::CheckMatrixArgument(L, 8);
  lua_check(L, 9, shift);
  // A NaN width, shift or threshold makes every point NaN; a negative width gives the imaginary
  // part the wrong sign; a width below 1e-150 squares to nothing and makes a point on a pole 0/0.
  const auto shown = [](double x) { return std::isnan(x) ? std::string("nan") : korvan::Format("%.14g", x); };
  if (!(std::isfinite(Gamma) && Gamma >= 0.0) || (Gamma > 0.0 && Gamma < kSmallestLorentzianWidth))
    throw korvan::ScriptError(korvan::Format(
        "Error in PlotSpectrum: Gamma should be 0 or a finite width from 1e-150 on, not %s", shown(Gamma).c_str()));
  if (!std::isfinite(shift))
    throw korvan::ScriptError(
        korvan::Format("Error in PlotSpectrum: the shift should be a finite number, not %s", shown(shift).c_str()));
  if (std::isnan(threshold))
    throw korvan::ScriptError("Error in PlotSpectrum: the threshold should be a number, not nan");
  // A NaN pole ends the count of the poles below the grid's end, so that no pole at all is summed;
  // a NaN in v or U makes a residue NaN, which the threshold then drops: a spectrum of zeros either
  // way. An infinite entry gives inf/inf.
  for (size_t k = 0; k < poles.size(); ++k)
    if (!std::isfinite(poles[k]))
      throw korvan::ScriptError(korvan::Format("Error in PlotSpectrum: pole %u should be a finite number, not %s",
                                               unsigned(k + 1), shown(poles[k]).c_str()));
  for (size_t k = 0; k < v.size(); ++k)
    if (!std::isfinite(v[k]))
      throw korvan::ScriptError(korvan::Format(
          "Error in PlotSpectrum: component %u of v should be a finite number, not %s", unsigned(k + 1),
          shown(v[k]).c_str()));
  korvan::CheckFiniteMatrix(*U.record, "PlotSpectrum", "the eigenvector matrix U");

  std::vector<mypoint> grid;
  InitializeSpectrumGrid(Emin, Emax, dE, grid, "PlotSpectrum");
  std::vector<std::vector<Complex16>> selfenergy;
  if (withSelfEnergy) {
    lua_check(L, 10, selfenergy);
    if (selfenergy.size() < grid.size())
      throw korvan::ScriptError(korvan::Format(
          "Error in PlotSpectrum: the self-energy holds %u lists, one is needed for each of the %u grid points",
          unsigned(selfenergy.size()), unsigned(grid.size())));
  }
  const unsigned n = GetNumberOfPolesBelowCutoff(poles, grid.back().Energy);
  if (U.record->Ni < n || U.record->Nj < v.size())
    throw korvan::ScriptError(korvan::Format(
        "Error in PlotSpectrum: the eigenvector matrix is %u x %u, but %u poles lie on the grid and v has %u "
        "components",
        unsigned(U.record->Ni), unsigned(U.record->Nj), n, unsigned(v.size())));

  if (withSelfEnergy)
    PlotSpectrumFromPoles(threshold, Gamma, shift, poles, v, U.record, grid, selfenergy);
  else
    PlotSpectrumFromPoles(threshold, Gamma, shift, poles, v, U.record, grid);
  lua_push(L, grid);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaPlotSpectrum>("PlotSpectrum")});
