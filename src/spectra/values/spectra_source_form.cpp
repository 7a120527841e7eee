// Source form of spectra for saved variables: a call of Spectra.FromTable with every grid point,
// the name, the pole range, the width, the resonant energy and the integral.
#include <cmath>
#include <cstring>
#include <string>

#include "host/source_printer.h"
#include "spectra/values/spectra_script.h"

namespace {

void AppendField(std::string& out, const char* key, double x) {
  out += "[\"";
  out += key;
  out += "\"]=";
  korvan::AppendSourceExponent(out, x);
}

void SpectraSource(lua_State* L, int idx, std::string& out) {
  const SpectraTypeArray& S = *luaL_checkSpectra(L, idx);
  out += "Spectra.FromTable({\n";
  for (size_t n = 0; n < S.Spectrum.size(); ++n) {
    const SpectraType& s = S.Spectrum[n];
    if (n > 0) out += ",\n";
    out += "{";
    for (int32_t i = 0; i <= s.NE && size_t(i) < s.Re.size() && size_t(i) < s.Im.size(); ++i) {
      out += "{";
      korvan::AppendSourceExponent(out, s.Emin + i * s.dE);
      out += ",";
      korvan::AppendSourceExponent(out, s.Re[i]);
      out += s.Im[i] < 0 ? " - I * " : " + I * ";
      korvan::AppendSourceExponent(out, std::fabs(s.Im[i]));
      out += "},";
    }
    if (s.Name[0] != '\0') {
      out += "[\"Name\"]=";
      korvan::AppendSourceString(out, s.Name, std::strlen(s.Name));
      out += ",";
    }
    AppendField(out, "EminPole", s.EminPole);
    out += ",";
    AppendField(out, "EmaxPole", s.EmaxPole);
    out += ",";
    AppendField(out, "Gamma", s.Gamma);
    out += ",";
    if (!std::isnan(s.ResonantEnergy)) {
      AppendField(out, "ResonantEnergy", s.ResonantEnergy);
      out += ",";
    }
    AppendField(out, "Integral", s.ChainB[0] * s.ChainB[0]);
    // the sign of a negative sum, which the size in "Integral" drops (see Spectra.ToTable)
    if (s.ChainB[0] < 0.0) {
      out += ",";
      AppendField(out, "IntegralSign", -1.0);
    }
    out += "}";
  }
  out += "})";
}

const bool kSpectraSource = korvan::AddSourceForm(kSpectraTypeName, SpectraSource);

}  // namespace
