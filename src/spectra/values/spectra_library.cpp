// The library table Spectra and the bound methods of a set: copies, choosing spectra, multiplying
// by the energy, shifting along the energy axis and weighted sums.
#include <cmath>
#include <limits>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "script/generic/generic_copy_chop.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

SpectraTypeArray* LibrarySet(lua_State* L, const char* message) {
  SpectraTypeArray* S = LuaTestSpectra(L, 1);
  if (S == nullptr) throw ScriptError(message);
  return S;
}

SpectraTypeArray* MethodSet(lua_State* L) {
  SpectraTypeArray* S = LuaTestSpectra(L, lua_upvalueindex(1));
  if (S == nullptr)
    throw ScriptError(Format("bad argument #1 (%s expected, got %s)", kSpectraTypeName,
                             luaL_typename(L, lua_upvalueindex(1))));
  return S;
}

// A number as the interpreter shows it ("nan" whatever its sign bit); a complex one as (re, im).
std::string ShownWeightPart(double x) { return std::isnan(x) ? std::string("nan") : Format("%.14g", x); }
std::string ShownComplex(Complex16 z) {
  return z.im == 0.0 ? ShownWeightPart(z.re) : "(" + ShownWeightPart(z.re) + ", " + ShownWeightPart(z.im) + ")";
}

// ---- Element -------------------------------------------------------------------------------------

// Spectrum number x of S, checked against 1..N. A fraction is no element number (Element(1.5) used
// to give spectrum 1).
// NaN and infinities are no element numbers either; a number beyond the 32-bit range is named as
// it is, not as the nearest integer of that range.
int32_t ElementNumber(const SpectraTypeArray& S, double x) {
  if (std::isnan(x)) throw ScriptError("Error: spectrum element numbers are integers, got nan\n");
  if (!std::isfinite(x) || x != std::trunc(x))
    throw ScriptError(Format("Error: spectrum element numbers are integers, got %.14g\n", x));
  const double k = x;
  if (!(k >= 1.0 && k <= double(S.N))) {
    if (k > 2147483647.0 || k < -2147483648.0)
      throw ScriptError(Format("Error: no element %.14g in spectra array with %d elements\n", k, S.N));
    throw ScriptError(Format("Error: no element %d in spectra array with %d elements\n", int(k), S.N));
  }
  return int32_t(k);
}

void AppendCopy(SpectraTypeArray& R, const SpectraType& s) {
  R.Spectrum.emplace_back();
  SpectrumAllocateOrThrow(s, &R.Spectrum.back());
  CopySpectra(s, &R.Spectrum.back());
}

// The set of chosen spectra for the argument at idx. `library` selects the naming of the library form.
SpectraTypeArray Element(lua_State* L, const SpectraTypeArray& S, int idx, bool library) {
  SpectraTypeArray R;
  R.Name = std::string();
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER: {
      const SpectraType& s = S.Spectrum[ElementNumber(S, lua_tonumber(L, idx)) - 1];
      AppendCopy(R, s);
      if (library) R.Name = std::string(s.Name);
      return R;
    }
    case LUA_TTABLE: {
      const int table = lua_absindex(L, idx);
      const size_t n = lua_rawlen(L, table);
      R.Spectrum.reserve(n);
      for (size_t j = 1; j <= n; ++j) {
        lua_rawgeti(L, table, int(j));
        const double x = korvan::CheckNumber(L, -1);
        lua_pop(L, 1);
        AppendCopy(R, S.Spectrum[ElementNumber(S, x) - 1]);
      }
      return R;
    }
    case LUA_TNIL:
      throw ScriptError("Error: can not find nill element in spectrum, expected a number or list of numbers\n");
    case LUA_TBOOLEAN:
      throw ScriptError("Error: can not find boolean element in spectrum, expected a number or list of numbers\n");
    case LUA_TLIGHTUSERDATA:
      throw ScriptError("Error: can not find lightuserdata element in spectrum, expected a number or list of numbers\n");
    case LUA_TSTRING:
      throw ScriptError("Error: can not find string element in spectrum, expected a number or list of numbers\n");
    case LUA_TUSERDATA:
      if (LuaTestComplexType(L, idx))
        throw ScriptError(
            "Error: can not find complex valued number element in spectrum, expected a number or list of numbers\n");
      if (luaL_testudata(L, idx, "Wavefunction_Type"))
        throw ScriptError("Error: can not find wavefunction element in spectrum, expected a number or list of numbers\n");
      if (luaL_testudata(L, idx, "Operator_Type"))
        throw ScriptError("Error: can not find operator element in spectrum, expected a number or list of numbers\n");
      if (LuaTestSpectra(L, idx))
        throw ScriptError("Error: can not find spectrum element in spectrum, expected a number or list of numbers\n");
      break;
    default: break;
  }
  throw ScriptError("Error: unrecognized type of element\n");
}

// ---- MultiplyByEnergy and Shift ------------------------------------------------------------------

void MultiplyByEnergy(SpectraTypeArray& S) {
  for (SpectraType& s : S.Spectrum)
    for (int32_t k = 0; k <= s.NE; ++k) {
      const double E = k * s.dE + s.Emin;
      s.Re[k] *= E;
      s.Im[k] *= E;
    }
}

void ShiftSpectrum(SpectraType& s, double shift) {
  s.Emin += shift;
  s.Emax += shift;
  s.EminPole += shift;
  s.EmaxPole += shift;
  s.FirstMoment += shift;
  for (double& a : s.ChainA) a += shift;
}

// A shift that is NaN or infinite would leave a grid of no energies. spectrum 0: the one shift of
// every spectrum.
void CheckFiniteShift(double shift, int spectrum) {
  if (std::isfinite(shift)) return;
  const char* shown = std::isnan(shift) ? "nan" : shift > 0.0 ? "inf" : "-inf";
  if (spectrum == 0)
    throw ScriptError(Format("Error Spectra.Shift the shift should be a finite number, got %s\n", shown));
  throw ScriptError(
      Format("Error Spectra.Shift the shift of spectrum %d should be a finite number, got %s\n", spectrum, shown));
}

// A finite shift so large that the shifted ends round onto each other (or overflow) leaves a grid
// whose points no longer lie a step apart.
void CheckShiftKeepsGrid(const SpectraType& s, double shift, int spectrum) {
  const double lo = s.Emin + shift, hi = s.Emax + shift;
  if (std::isfinite(lo) && std::isfinite(hi) && std::fabs((hi - lo) - (s.Emax - s.Emin)) <= 0.5 * std::fabs(s.dE))
    return;
  throw ScriptError(Format("Error Spectra.Shift the shift %.14g would move spectrum %d to Emin = %.14g and Emax = "
                           "%.14g, where its grid of step %.14g is lost\n",
                           shift, spectrum, lo, hi, s.dE));
}

// Checks the shift argument at idx before anything changes (the method form shifts in place).
void CheckShiftArgument(lua_State* L, const SpectraTypeArray& S, int idx) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    CheckFiniteShift(lua_tonumber(L, idx), 0);
    for (int32_t i = 0; i < S.N; ++i) CheckShiftKeepsGrid(S.Spectrum[i], lua_tonumber(L, idx), i + 1);
    return;
  }
  if (lua_type(L, idx) == LUA_TTABLE) {
    const size_t n = lua_rawlen(L, idx);
    if (n != size_t(S.N))
      throw ScriptError(Format("Error Spectra.Shift Table with shifts is of length %d, but there are %d spectra\n",
                               int(n), S.N));
    const int table = lua_absindex(L, idx);
    for (int32_t i = 0; i < S.N; ++i) {
      lua_rawgeti(L, table, i + 1);
      const double shift = korvan::CheckNumber(L, -1);
      lua_pop(L, 1);
      CheckFiniteShift(shift, i + 1);
      CheckShiftKeepsGrid(S.Spectrum[i], shift, i + 1);
    }
    return;
  }
  throw ScriptError("Error Spectra.Shift second argument should be a number or a table of numbers\n");
}

void ApplyShift(lua_State* L, SpectraTypeArray& S, int idx) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    const double shift = lua_tonumber(L, idx);
    for (SpectraType& s : S.Spectrum) ShiftSpectrum(s, shift);
    return;
  }
  const int table = lua_absindex(L, idx);
  for (int32_t i = 0; i < S.N; ++i) {
    lua_rawgeti(L, table, i + 1);
    const double shift = korvan::CheckNumber(L, -1);
    lua_pop(L, 1);
    ShiftSpectrum(S.Spectrum[i], shift);
  }
}

// ---- Sum -----------------------------------------------------------------------------------------

// The weighted sums of S for the weight lists at stack positions first..last. `library` selects the
// wording (list t is named arg_t in both forms).
SpectraTypeArray Sum(lua_State* L, const SpectraTypeArray& S, int first, int last, bool library) {
  const char* prefix = library ? "Error in Spectra.Sum(Spectra,arg_1,arg_2,...)" : "Error in .Sum(arg_1,arg_2,...)";
  SpectraTypeArray R;
  R.Name = std::string();
  const int K = last - first + 1;
  if (K <= 0) return R;
  if (S.N == 0) throw ScriptError(Format("%s there are no spectra to sum\n", prefix));
  SpectraType grid;
  grid.Emin = S.Spectrum[0].Emin;
  grid.Emax = S.Spectrum[0].Emax;
  grid.dE = S.Spectrum[0].dE;
  grid.EminPole = S.Spectrum[0].EminPole;
  grid.EmaxPole = S.Spectrum[0].EmaxPole;
  for (const SpectraType& s : S.Spectrum) {
    grid.Emin = std::min(grid.Emin, s.Emin);
    grid.Emax = std::max(grid.Emax, s.Emax);
    grid.dE = std::min(grid.dE, s.dE);
    grid.EminPole = std::min(grid.EminPole, s.EminPole);
    grid.EmaxPole = std::max(grid.EmaxPole, s.EmaxPole);
  }
  grid.Gamma = S.Spectrum[0].Gamma;
  grid.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  std::snprintf(grid.Name, sizeof(grid.Name), "Spectra");
  // Spectra of one point each at one energy have no step, and their sum is that one point.
  const double steps = grid.Emax == grid.Emin ? 0.0 : (grid.Emax - grid.Emin) / grid.dE + 0.5;
  if (!(steps >= 0.0 && steps < 2147483647.0))
    throw ScriptError(Format("%s the spectra have no common energy grid (Emin %g, Emax %g, dE %g)\n", prefix, grid.Emin,
                             grid.Emax, grid.dE));
  grid.NE = int32_t(steps);
  R.Spectrum.resize(size_t(K));
  for (int t = 1; t <= K; ++t) {
    const int idx = first + t - 1;
    if (!lua_istable(L, idx)) throw ScriptError(Format("%s arg_%d should be a table\n", prefix, t));
    if (lua_rawlen(L, idx) != size_t(S.N))
      throw ScriptError(Format("%s arg_%d should be a table of length %d\n", prefix, t, S.N));
    SpectraType& r = R.Spectrum[t - 1];
    SpectrumAllocateOrThrow(grid, &r);
    for (int32_t j = 0; j < S.N; ++j) {
      lua_rawgeti(L, idx, j + 1);
      Complex16 w{0.0, 0.0};
      if (lua_type(L, -1) == LUA_TNUMBER) {
        w.re = lua_tonumber(L, -1);
      } else if (Complex16* z = LuaTestComplexType(L, -1)) {
        w = *z;
      } else {
        throw ScriptError(Format("%s elemnt %d in arg_%d should be a real or complex number\n", prefix, j + 1, t));
      }
      // A NaN or infinite weight would fill the whole sum with NaN or infinities.
      if (!std::isfinite(w.re) || !std::isfinite(w.im))
        throw ScriptError(Format("%s elemnt %d in arg_%d should be a finite number, got %s\n", prefix, j + 1, t,
                                 ShownComplex(w).c_str()));
      lua_pop(L, 1);
      const SpectraType& s = S.Spectrum[j];
      // A spectrum off the common grid would silently drop out of the sum: refuse it instead,
      // unless its weight is zero and it contributes nothing anyway.
      if (!SpectraOnSameGrid(r, s)) {
        if (w.re == 0.0 && w.im == 0.0) continue;
        throw ScriptError(Format(
            "%s spectrum %d (Emin %.15g, Emax %.15g, NE %d) does not lie on the common grid of the set (Emin %.15g, "
            "Emax %.15g, NE %d); weighted sums need spectra on one energy grid\n",
            prefix, j + 1, s.Emin, s.Emax, s.NE, r.Emin, r.Emax, r.NE));
      }
      SafeAddMultipliedSpectra(&r, s, w.re, w.im);
    }
  }
  return R;
}

}  // namespace

int LuaSpectraCopy(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Error Spectra.Copy called with %d arguments, 1 expected\n", n));
  LibrarySet(L, "Error Spectra.Copy first element should be of spectra type\n");
  return Luacopy(L);
}

int LuaSpectraElement(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error Spectra.Element called with %d arguments, 2 arguments expected\n", n));
  SpectraTypeArray* S = LibrarySet(L, "Error Spectra.Element first argument should be of spectra type\n");
  LuaPushSpectra(L, Element(L, *S, 2, true));
  return 1;
}

int LuaSpectraElementMethod(lua_State* L) {
  SpectraTypeArray* S = MethodSet(L);
  if (lua_gettop(L) != 1) throw ScriptError("Error in .Element(arg) unrecognized arguments in Element()\n");
  LuaPushSpectra(L, Element(L, *S, 1, false));
  return 1;
}

int LuaSpectraMultiplyByEnergy(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1)
    throw ScriptError(Format("Error Spectra.MultiplyByEnergy called with %d arguments, 1 argument expected\n", n));
  SpectraTypeArray* S = LibrarySet(L, "Error Spectra.MultiplyByEnergy first element should be of spectra type\n");
  SpectraTypeArray R = CopySpectraArrayOrThrow(*S);
  MultiplyByEnergy(R);
  LuaPushSpectra(L, std::move(R));
  return 1;
}

int LuaSpectraMultiplyByEnergyMethod(lua_State* L) {
  SpectraTypeArray* S = MethodSet(L);
  const int n = lua_gettop(L);
  if (n != 0)
    throw ScriptError(Format("Error Spectra.MultiplyByEnergy called with %d arguments, 0 arguments expected\n", n));
  MultiplyByEnergy(*S);
  return 0;
}

int LuaSpectraShift(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error Spectra.Shift called with %d arguments, 2 arguments expected\n", n));
  SpectraTypeArray* S = LibrarySet(L, "Error Spectra.Shift first element should be of spectra type\n");
  CheckShiftArgument(L, *S, 2);
  SpectraTypeArray R = CopySpectraArrayOrThrow(*S);
  ApplyShift(L, R, 2);
  LuaPushSpectra(L, std::move(R));
  return 1;
}

int LuaSpectraShiftMethod(lua_State* L) {
  SpectraTypeArray* S = MethodSet(L);
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Error Spectra.Shift called with %d arguments, 1 argument expected\n", n));
  CheckShiftArgument(L, *S, 1);
  ApplyShift(L, *S, 1);
  return 0;
}

int LuaSpectraSum(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 2) {
    // The spectra alone, meant as "add them all": the weights are what is missing.
    std::string hint;
    if (const SpectraTypeArray* S = n == 1 ? LuaTestSpectra(L, 1) : nullptr) {
      std::string ones;
      for (int k = 0; k < S->N && k < 8; ++k) ones += k == 0 ? "1" : ", 1";
      if (S->N > 8) ones += ", ...";
      hint = Format("(the weights of the spectra come after them, one list of %d for a new spectrum: "
                    "Spectra.Sum(S, {%s}) adds all of them)\n",
                    int(S->N), ones.c_str());
    }
    throw ScriptError(Format("Error Spectra.Sum called with %d arguments, 2 or more arguments expected\n", n) + hint);
  }
  SpectraTypeArray* S = LibrarySet(L, "Error Spectra.Sum first element should be of spectra type\n");
  LuaPushSpectra(L, Sum(L, *S, 2, n, true));
  return 1;
}

int LuaSpectraSumMethod(lua_State* L) {
  SpectraTypeArray* S = MethodSet(L);
  LuaPushSpectra(L, Sum(L, *S, 1, lua_gettop(L), false));
  return 1;
}
