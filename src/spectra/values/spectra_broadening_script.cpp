// The script forms Spectra.Broaden(S, g, l) and S.Broaden(g, l): constant widths or tables of
// widths against energy, applied to every spectrum of a set.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/script_error.h"
#include "numeric/matrix.h"
#include "numeric/spectrum_broadening.h"
#include "script/matrices/matrix_script.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

bool HasPoints(const SpectraType& S) {
  return S.NE >= 0 && S.Re.size() >= size_t(S.NE) + 1 && S.Im.size() >= size_t(S.NE) + 1;
}

struct WidthRow {
  double energy;
  double fwhm;
};

// The wording of one step: which profile and at which argument position.
struct StepWords {
  bool gaussian;
  int position;             // argument position named in the table messages
  const char* argumentText;  // message for a width that is neither a number nor a table
};

// Reads {{E_1, F_1}, ...} as rows of two real numbers, energies not decreasing.
std::vector<WidthRow> ReadWidthTable(lua_State* L, int idx, const StepWords& words) {
  const char* kind = words.gaussian ? "Gaussian" : "Lorenzian";
  const std::string malformed = Format(
      "List of variable %s broadening at position %d should be of the form {{Energy_1, FWHM_1},...} with Energy and "
      "FWHM of type real\n",
      kind, words.position);
  if (lua_rawlen(L, idx) == 0) throw ScriptError(malformed);
  // Rows that are no lists of numbers, or of unequal length, get the matrix reader's own messages.
  std::unique_ptr<MatrixType> M(luaL_checkMatrix(L, idx));
  if (M == nullptr || M->complex || M->Nj != 2 || M->Ni < 1) throw ScriptError(malformed);
  const size_t rows = size_t(M->Ni);
  std::vector<WidthRow> out(rows);
  for (size_t r = 0; r < rows; ++r) {
    out[r] = {M->re[r][0], M->re[r][1]};
    // NaN or infinite rows would make the profile, and with it every point, NaN.
    if (!std::isfinite(out[r].energy) || !std::isfinite(out[r].fwhm))
      throw ScriptError(Format("List of variable %s broadening at position %d should hold finite numbers, row %d is "
                               "{%g, %g}\n",
                               kind, words.position, int(r) + 1, out[r].energy, out[r].fwhm));
  }
  for (size_t r = 1; r < rows; ++r)
    if (out[r].energy < out[r - 1].energy)
      throw ScriptError(Format("List of variable %s broadening at position %d should be of the form {{Energy_1, "
                               "FWHM_1},{Energy_2, FWHM_2},...,{Energy_n, FWHM_n}},\nwith Energy_1<Energh_2<...<Energh_n",
                               kind, words.position));
  return out;
}

// The FWHM of every grid point: held constant outside the table, linear in between.
void WidthProfile(const SpectraType& s, const std::vector<WidthRow>& rows, std::vector<double>& profile) {
  const size_t n = size_t(s.NE) + 1;
  profile.resize(n);
  size_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    const double E = double(k) * s.dE + s.Emin;
    while (r < rows.size() && rows[r].energy < E) ++r;
    if (r == 0)
      profile[k] = rows[0].fwhm;
    else if (r == rows.size())
      profile[k] = rows.back().fwhm;
    else
      profile[k] = rows[r - 1].fwhm + (rows[r].fwhm - rows[r - 1].fwhm) * ((s.Emin - rows[r - 1].energy) + double(k) * s.dE) /
                                          (rows[r].energy - rows[r - 1].energy);
  }
}

// A width argument read and checked: a constant (no rows) or a table of rows.
struct Width {
  StepWords words;
  double constant = 0.0;
  std::vector<WidthRow> rows;
};

Width ReadWidth(lua_State* L, int idx, const StepWords& words) {
  Width width{words, 0.0, {}};
  if (lua_type(L, idx) == LUA_TNUMBER) {
    const double w = lua_tonumber(L, idx);
    // An infinite width would give zeros or NaN points; a NaN one no width at all.
    if (!std::isfinite(w))
      throw ScriptError(Format("Error Spectra.Broaden the %s FWHM at position %d should be a finite number, got %s\n",
                               words.gaussian ? "Gaussian" : "Lorenzian", words.position,
                               std::isnan(w) ? "nan" : w > 0.0 ? "inf" : "-inf"));
    width.constant = w;
    return width;
  }
  if (!lua_istable(L, idx)) throw ScriptError(words.argumentText);
  width.rows = ReadWidthTable(L, idx, words);
  return width;
}

void Apply(const Width& width, SpectraTypeArray& S) {
  const bool gaussian = width.words.gaussian;
  if (width.rows.empty()) {
    // A spectrum of one point has no step to convolve over; its line shape would divide by it.
    for (SpectraType& s : S.Spectrum)
      if (s.NE > 0) gaussian ? BroadenG(&s, width.constant) : BroadenL(&s, width.constant);
    return;
  }
  std::vector<double> profile;
  for (SpectraType& s : S.Spectrum) {
    if (!HasPoints(s) || s.NE == 0) continue;
    WidthProfile(s, width.rows, profile);
    gaussian ? BroadenGvar(&s, profile.data()) : BroadenLvar(&s, profile.data());
  }
}

// Both widths are read before either is applied: the method form changes the set in place, and a
// refused Lorentzian width must leave it as it was.
void Broaden(lua_State* L, int first, SpectraTypeArray& S, const StepWords& gaussian, const StepWords& lorentzian) {
  const Width g = ReadWidth(L, first, gaussian);
  const Width l = ReadWidth(L, first + 1, lorentzian);
  Apply(g, S);
  Apply(l, S);
}

}  // namespace

// One width given where two go: the widths come both, the one not wanted as 0.
static std::string OneWidthHint(int given, int expected, const char* call) {
  if (given >= expected) return std::string();
  return Format("(two full widths follow the spectrum, the Gaussian and then the Lorentzian, %s; 0 leaves one out)\n",
                call);
}

int LuaSpectraBroaden(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3)
    throw ScriptError(Format("Error Spectra.Broaden called with %d arguments, 3 arguments expected\n", n) +
                      OneWidthHint(n, 3, "Spectra.Broaden(S, gauss, lorentz)"));
  SpectraTypeArray* S = LuaTestSpectra(L, 1);
  if (S == nullptr) throw ScriptError("Error Spectra.Broaden first element should be of spectra type\n");
  SpectraTypeArray R = CopySpectraArrayOrThrow(*S);
  Broaden(L, 2, R,
          {true, 2,
           "Error Spectra.Broaden 2-nd argument should be either a number defining the Gaussian FWHM,\nor a table of the "
           "form {{Energy_1, FWHM_1},...}\n"},
          {false, 3,
           "Error Spectra.Broaden 3-rd argument should be either a number defining the Lorenzian FWHM,\nor a table of the "
           "form {{Energy_1, FWHM_1},...}\n"});
  LuaPushSpectra(L, std::move(R));
  return 1;
}

int LuaSpectraBroadenMethod(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2)
    throw ScriptError(Format("Error Spectra.Broaden called with %d arguments, 2 arguments expected\n", n) +
                      OneWidthHint(n, 2, "S.Broaden(gauss, lorentz)"));
  SpectraTypeArray* S = LuaTestSpectra(L, lua_upvalueindex(1));
  if (S == nullptr)
    throw ScriptError(Format("bad argument #1 (%s expected, got %s)", kSpectraTypeName,
                             luaL_typename(L, lua_upvalueindex(1))));
  Broaden(L, 1, *S,
          {true, 1,
           "Error Spectra.Broaden 1-st argument should be either a number defining the Gaussian FWHM,\nor a table of the "
           "form {{Energy_1, FWHM_1},...}\n"},
          {false, 2,
           "Error Spectra.Broaden 2-nd argument should be either a number defining the Lorenzian FWHM,\nor a table of the "
           "form {{Energy_1, FWHM_1},...}\n"});
  return 0;
}
