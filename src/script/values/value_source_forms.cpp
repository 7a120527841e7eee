// Source forms of operators and wave functions for saved variables: calls of NewOperator and
// NewWavefunction with every term, the name, the hash sizes and the restrictions.
#include <cmath>
#include <cstring>
#include <string>

#include "host/script_error.h"
#include "host/source_printer.h"
#include "script/values/script_values.h"

namespace {

using korvan::AppendSourceDeterminant;
using korvan::AppendSourceExponent;
using korvan::AppendSourceString;

// Turns a stored operator or wave function back into script text that calls its constructor, so a
// saved variable can be read in again. Both writers append to the caller's string: first the mode
// counts and the terms, then an options table with the name and the key sizes, and for operators
// the restrictions when there are some. The two constants at the end register the writers under
// their type names while the program's statics are initialised.
void AppendUnsigned(std::string& out, const char* format, unsigned value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// "re - I * |im|" with the separator the constructor reads ("- I *" or " - I * ").
void AppendComplex(std::string& out, double re, double im, const char* minus, const char* plus) {
  AppendSourceExponent(out, re);
  out += im < 0 ? minus : plus;
  AppendSourceExponent(out, std::fabs(im));
}

void OperatorSource(lua_State* L, int idx, std::string& out) {
  const OperatorType& O = *korvan::CheckOperator(L, idx);
  AppendUnsigned(out, "NewOperator( %d,", O.NFermion);
  AppendUnsigned(out, " %d,{\n", O.NBoson);
  bool first = true;
  // Terms are stored in blocks by their number of ladder codes, and length 0 is the constant term.
  // Here first spans all blocks, so the separator stays right when the early blocks are empty.
  for (unsigned length = 0; length <= O.MaxLength; ++length) {
    const OperatorFixedLengthType& block = O.l[length];
    for (uint32_t t = 0; t < block.N; ++t) {
      out += first ? " {" : ",\n {";
      first = false;
      // Codes are written from last to first. Testing before decrementing lets the unsigned
      // counter stop at 0 and skips the loop for length 0.
      for (unsigned k = length; k-- > 0;) {
        // Each term owns length consecutive codes: with length 2, term 3 uses entries 6 and 7,
        // written as 7, then 6. The widening keeps the product out of 32-bit arithmetic.
        const uint16_t code = block.o[size_t(t) * length + k];
        // The top bit picks the sign and the low 15 bits give the mode: 0x0003 prints a minus
        // before the 3, 0x8003 a blank.
        const char kind = (code & 0x8000u) ? ' ' : '-';
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, block.QComplex ? " %c%4u," : "%c%4u,", kind, unsigned(code & 0x7fffu));
        out += buffer;
      }
      if (block.QComplex) {
        AppendSourceExponent(out, block.V[t].re);
        out += ' ';
        // The sign goes into the separator, so the number after it is written as an absolute
        // value.
        out += block.V[t].im < 0 ? "- I *" : "+ I *";
        AppendSourceExponent(out, std::fabs(block.V[t].im));
        out += " }";
      } else {
        AppendSourceExponent(out, block.VRe[t]);
        out += " }";
      }
    }
  }
  out += "},\n{{\"Name\",";
  AppendSourceString(out, O.name, std::strlen(O.name));
  out += "},{\"NBitsKey\",{";
  // Key sizes start at length 1; the constant block has none to write.
  for (unsigned length = 1; length <= O.MaxLength; ++length)
    AppendUnsigned(out, length == 1 ? "%d" : ",%d", O.l[length].NBitsKey);
  // Closes the key list and its pair only. The options table stays open for the restrictions and
  // is closed by the last append.
  out += "}}";
  const DeterminantRestrictionType& R = O.Restrictions;
  if (R.N > 0) {
    AppendUnsigned(out, ", {\"Restrictions\",{ %d,", O.NFermion);
    AppendUnsigned(out, " %d", O.NBoson);
    for (uint32_t g = 0; g < R.N; ++g) {
      out += ", {\"";
      AppendSourceDeterminant(out, R.Mask[g].data(), R.NFermion, R.NBoson);
      AppendUnsigned(out, "\",%u,", R.MinOcc[g]);
      AppendUnsigned(out, "%u}", R.MaxOcc[g]);
    }
    out += "}}";
  }
  out += "})";
}

void WavefunctionSource(lua_State* L, int idx, std::string& out) {
  const WaveFunctionType& psi = *korvan::CheckWavefunction(L, idx);
  // NewWavefunction takes fermion modes only: such a file could never be loaded again.
  if (psi.NBoson > 0)
    throw korvan::ScriptError("Error in LuaASCIIStreamPrint: wave functions with boson modes cannot be saved\n");
  AppendUnsigned(out, "NewWavefunction( %d,", psi.NFermion);
  AppendUnsigned(out, " %d,{\n", psi.NBoson);
  // The determinant and coefficient accessors count from 1, hence the inclusive upper bound.
  for (uint32_t i = 1; i <= psi.N; ++i) {
    if (i > 1) out += ",\n";
    out += "{\"";
    AppendSourceDeterminant(out, WaveFunctionDet(psi, i), psi.NFermion, psi.NBoson);
    out += "\",";
    if (psi.QComplex)
      AppendComplex(out, WaveFunctionRe(psi, i), WaveFunctionIm(psi, i), " - I * ", " + I * ");
    else
      AppendSourceExponent(out, WaveFunctionRe(psi, i));
    out += "}";
  }
  out += "},\n{{\"Name\",";
  AppendSourceString(out, psi.name, std::strlen(psi.name));
  AppendUnsigned(out, "},{\"NBitsKey\",%d}})", psi.NBitsKey);
}

const bool kOperatorSource = korvan::AddSourceForm(kOperatorTypeName, OperatorSource);
const bool kWavefunctionSource = korvan::AddSourceForm(kWavefunctionTypeName, WavefunctionSource);

}  // namespace
