// The plain-table form of a set of spectra: Spectra.ToTable and Spectra.FromTable (ToUserdata).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

void LuaPushTable_SpectraTypeArray(lua_State* L, const SpectraTypeArray* S) {
  lua_createtable(L, S->N, 0);
  for (int32_t i = 0; i < S->N; ++i) {
    const SpectraType& s = S->Spectrum[i];
    lua_createtable(L, s.NE + 1, 4);
    for (int32_t k = 0; k <= s.NE && size_t(k) < s.Re.size() && size_t(k) < s.Im.size(); ++k) {
      lua_createtable(L, 2, 0);
      lua_pushnumber(L, k * s.dE + s.Emin);
      lua_rawseti(L, -2, 1);
      LuaPushComplexType(L, Complex16{s.Re[k], s.Im[k]});
      lua_rawseti(L, -2, 2);
      lua_rawseti(L, -2, k + 1);
    }
    lua_pushnumber(L, s.EminPole);
    lua_setfield(L, -2, "EminPole");
    lua_pushnumber(L, s.EmaxPole);
    lua_setfield(L, -2, "EmaxPole");
    lua_pushnumber(L, s.Gamma);
    lua_setfield(L, -2, "Gamma");
    lua_pushnumber(L, s.ChainB[0] * s.ChainB[0]);
    lua_setfield(L, -2, "Integral");
    // A sum of spectra that came out negative (a difference, as for dichroism) is held with the sign
    // of its root, so that later sums add to it; "Integral" is its size, and the sign rides beside
    // it, or a copy from the table would add to the size.
    if (s.ChainB[0] < 0.0) {
      lua_pushnumber(L, -1.0);
      lua_setfield(L, -2, "IntegralSign");
    }
    if (s.Name[0] != '\0') {
      lua_pushstring(L, s.Name);
      lua_setfield(L, -2, "Name");
    }
    if (!std::isnan(s.ResonantEnergy)) {
      lua_pushnumber(L, s.ResonantEnergy);
      lua_setfield(L, -2, "ResonantEnergy");
    }
    lua_rawseti(L, -2, i + 1);
  }
}

int LuaSpectraToTable(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Error Spectra.ToTable called with %d arguments, 1 argument expected\n", n));
  SpectraTypeArray* S = LuaTestSpectra(L, 1);
  if (S == nullptr) throw ScriptError("Error Spectra.ToTable first element should be of spectra type\n");
  LuaPushTable_SpectraTypeArray(L, S);
  return 1;
}

namespace {

// Element `key` of the point table on top of the stack as a number (0 when it is none).
double PointNumber(lua_State* L, int point, int key) {
  lua_rawgeti(L, point, key);
  const double x = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return x;
}

void ReadSpectrum(lua_State* L, int table, int i, SpectraType& s) {
  const std::string pointMessage = Format(
      "Error Spectra.FromTable the %d-th spectrum should be a table of elements consisting of {energy,Intensity}\n", i);
  if (!lua_istable(L, table)) throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum is not a table\n", i));
  const size_t n = lua_rawlen(L, table);
  if (n == 0) throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum has no elements\n", i));
  if (n > 2147483647u) throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum has too many points\n", i));
  SpectraType shape;
  shape.NE = int32_t(n - 1);
  shape.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  SpectrumAllocateOrThrow(shape, &s);

  lua_rawgeti(L, table, 1);
  const bool firstIsTable = lua_istable(L, -1);
  lua_rawgeti(L, table, int(n));
  const bool lastIsTable = lua_istable(L, -1);
  if (!firstIsTable || !lastIsTable) throw ScriptError(pointMessage);
  s.Emin = PointNumber(L, lua_gettop(L) - 1, 1);
  s.Emax = PointNumber(L, lua_gettop(L), 1);
  lua_pop(L, 2);
  // One point has no step: 0 / 0 would make its energy, and all that uses dE, NaN.
  s.dE = s.NE > 0 ? (s.Emax - s.Emin) / double(s.NE) : 0.0;

  // The fields are read raw: an __index of the script that raised jumped over the spectrum
  // being filled and the message, which were lost.
  korvan::RawField(L, table, "Name");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TSTRING)
      throw ScriptError(Format("Error Spectra.FromTable \"Name\" of spectrum %d should be a string\n", i));
    std::strncpy(s.Name, lua_tostring(L, -1), 255);
    s.Name[255] = '\0';
  }
  lua_pop(L, 1);
  struct NumberField {
    const char* key;
    double* destination;
    double absent;
  };
  const NumberField fields[] = {{"ResonantEnergy", &s.ResonantEnergy, std::numeric_limits<double>::quiet_NaN()},
                                {"EminPole", &s.EminPole, s.Emin},
                                {"EmaxPole", &s.EmaxPole, s.Emax},
                                {"Gamma", &s.Gamma, 0.0}};
  for (const NumberField& f : fields) {
    korvan::RawField(L, table, f.key);
    if (lua_isnil(L, -1))
      *f.destination = f.absent;
    else if (lua_type(L, -1) == LUA_TNUMBER)
      *f.destination = lua_tonumber(L, -1);
    else
      throw ScriptError(Format("Error Spectra.FromTable \"%s\" of spectrum %d should be a number\n", f.key, i));
    lua_pop(L, 1);
  }

  // Ends that are NaN or infinite pass every step test below (NaN compares false, an infinite
  // tolerance takes anything), and would leave a grid of no energies.
  if (!std::isfinite(s.Emin) || !std::isfinite(s.Emax))
    throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum should be a table of elements consisting of "
                             "{energy,Intensity}, whereby the energy needs to be a list of increasing energies with "
                             "constant difference.\n(Energies not finite.)",
                             i));
  // Several points at one energy, or ends so far apart that their distance overflows, leave no
  // step: broadening and sums would work on a grid of no width or of infinite steps.
  if (s.NE > 0 && (s.Emax == s.Emin || GridSpanOverflows(s.Emin, s.Emax)))
    throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum should be a table of elements consisting of "
                             "{energy,Intensity}, whereby the energy needs to be a list of increasing energies with "
                             "constant difference.\n(%s.)",
                             i, s.Emax == s.Emin ? "Energy step 0" : "Energy span not finite"));
  const double tolerance = std::fabs(s.Emax - s.Emin) * 2.220446049250313e-16 * double(s.NE);
  double expected = s.Emin;
  for (int32_t k = 0; k <= s.NE; ++k) {
    lua_rawgeti(L, table, k + 1);
    const int point = lua_gettop(L);
    if (!lua_istable(L, point)) throw ScriptError(pointMessage);
    lua_rawgeti(L, point, 2);
    if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) {
      if (!lua_isnumber(L, -1)) korvan::ThrowTypeError(L, -1, kComplexTypeName, -1);
      s.Re[k] = lua_tonumber(L, -1);
      s.Im[k] = 0.0;
    } else if (Complex16* z = LuaTestComplexType(L, -1)) {
      s.Re[k] = z->re;
      s.Im[k] = z->im;
    } else {
      korvan::ThrowTypeError(L, -1, kComplexTypeName, -1);
    }
    lua_pop(L, 1);
    // A NaN intensity reads as it stands: spectra made by the program hold them (a quotient of two
    // spectra where both are 0), and their saved form and table form must read back.
    const double E = PointNumber(L, point, 1);
    lua_pop(L, 1);
    if (!(std::fabs(E - expected) <= tolerance))
      throw ScriptError(Format("Error Spectra.FromTable the %d-th spectrum should be a table of elements consisting of "
                               "{energy,Intensity}, whereby the energy needs to be a list of increasing energies with "
                               "constant difference.\n(Energy steps not constant.)",
                               i));
    expected += s.dE;
  }

  korvan::RawField(L, table, "Integral");
  if (lua_isnil(L, -1)) {
    double sum = 0.0;
    for (int32_t k = 0; k <= s.NE; ++k) sum -= s.Im[k];
    // The step as a length: falling energies hold the same weight as rising ones (a negative dE
    // made the integral of every causal spectrum read NaN). The area as a size: a table of an
    // absorption, -1/pi times a spectrum, has positive imaginary parts, and its integral read NaN;
    // its size is the Integral that value had (a factor scales it by its modulus).
    s.ChainB[0] = std::sqrt(std::fabs(s.dE / 3.141592653589793 * sum));
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    // An integral is held as a square: a negative or infinite one cannot be (it read NaN or inf).
    // NaN, an integral a table may carry as unknown, stays NaN.
    const double v = lua_tonumber(L, -1);
    if (v < 0.0 || std::isinf(v))
      throw ScriptError(Format("Error Spectra.FromTable \"Integral\" of spectrum %d should be a finite number not "
                               "below 0, got %.14g\n",
                               i, v));
    s.ChainB[0] = std::sqrt(v);
  } else {
    throw ScriptError(Format("Error Spectra.FromTable \"Integral\" of spectrum %d should be a number\n", i));
  }
  lua_pop(L, 1);
  // The sign of a negative sum, as ToTable and the saved form write it beside its size.
  korvan::RawField(L, table, "IntegralSign");
  if (!lua_isnil(L, -1)) {
    const double sign = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    if (sign != 1.0 && sign != -1.0)
      throw ScriptError(Format("Error Spectra.FromTable \"IntegralSign\" of spectrum %d should be 1 or -1\n", i));
    s.ChainB[0] = std::copysign(s.ChainB[0], sign);
  }
  lua_pop(L, 1);
}

}  // namespace

int LuaTableToSpectra(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1)
    throw ScriptError(
        Format("Error Spectra.FromTable called with %d arguments, 1 argument (a table) expected\n", n));
  korvan::CheckTable(L, 1);
  SpectraTypeArray R;
  R.Name = std::string();
  const size_t count = lua_rawlen(L, 1);
  R.Spectrum.reserve(count);
  for (size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, int(i));
    R.Spectrum.emplace_back();
    ReadSpectrum(L, lua_gettop(L), int(i), R.Spectrum.back());
    lua_pop(L, 1);
  }
  LuaPushSpectra(L, std::move(R));
  return 1;
}
