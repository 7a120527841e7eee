// NewWavefunction: a wave function written down by hand from a list of {determinant, prefactor}
// pairs, the determinants as occupation texts ("1100", blanks allowed) or as raw determinant bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// The determinant layout numbers modes with 16 bits.
constexpr double kLargestModeCount = 65535.0;

// Entry 1 of pair k (on top of the stack) as determinant bytes.
std::vector<uint8_t> ReadDeterminant(lua_State* L, unsigned k, unsigned NF, unsigned NB) {
  const unsigned bytes = WaveFunctionNWord(NF, NB);
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    // {0110, 1}: the number's text has lost the leading zeros (a long one is written with an
    // exponent); said after each message below.
    const std::string asNumber =
        type == LUA_TNUMBER ? "(the determinant was written as a number, which loses its leading zeros: write it as a "
                              "text in quotes, {\"0110\", 1})\n"
                            : std::string();
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The message names neither the term nor the text: in a list of many determinants the line
    // after it does.
    if (length < size_t(NF) + 2 * size_t(NB))
      throw ScriptError(
          Format("Error in LuaWavefunctionNew, length of string(%d) different from NFermion(%d)+2*NBoson(%d)\n%s",
                 int(length), int(NF), int(NB),
                 asNumber.empty() ? Format("(the determinant \"%s\" of term %u is too short: one \"0\" or \"1\" per "
                                           "mode, mode 0 first, %u in all)\n",
                                           text, k, NF + 2 * NB)
                                          .c_str()
                                  : asNumber.c_str()));
    // The parser would only print its complaint and give the empty determinant (or read a stray
    // character as an empty mode), so a typo would silently build another state than the one written.
    size_t occupations = 0;
    for (size_t pos = 0; pos < length; ++pos) {
      if (text[pos] == ' ') continue;
      if (occupations < NF && text[pos] != '0' && text[pos] != '1')
        throw ScriptError(Format("Error in NewWavefunction: the determinant \"%s\" of term %u has the character '%c' at "
                                 "position %zu where \"0\" or \"1\" is expected%s%s",
                                 text, k, text[pos], pos + 1, asNumber.empty() ? "" : "\n", asNumber.c_str()));
      ++occupations;
    }
    if (occupations != size_t(NF) + 2 * size_t(NB))
      throw ScriptError(Format("Error in NewWavefunction: the determinant \"%s\" of term %u has %zu occupations, "
                               "NFermion(%u)+2*NBoson(%u) expected (blanks not counted)%s%s",
                               text, k, occupations, NF, NB, asNumber.empty() ? "" : "\n", asNumber.c_str()));
    return StringToDet(NF, NB, text);
  }
  if (type != LUA_TTABLE) korvan::ThrowTypeError(L, -1, "string or table");
  const int table = lua_gettop(L);
  const size_t count = lua_rawlen(L, table);
  std::vector<uint8_t> det(count);
  for (size_t b = 0; b < count; ++b) {
    lua_rawgeti(L, table, int(b + 1));
    det[b] = korvan::CheckListIntegerOf<uint8_t>(L, -1, -1, b + 1);
    lua_pop(L, 1);
  }
  if (count != bytes)
    throw ScriptError(
        Format("Error in LuaWavefunctionNew, determinant number %d should be a table of %d words\n", int(k), int(bytes)));
  return det;
}

int LuaNewWaveFunction(lua_State* L) {
  const int arguments = lua_gettop(L);
  WaveFunctionType* psi = korvan::NewWavefunctionValue(L);
  const int result = lua_gettop(L);
  // The determinants given without the mode counts in front, or with one of them only.
  for (int idx = 1; idx <= 2; ++idx)
    if (lua_type(L, idx) == LUA_TTABLE)
      throw ScriptError(korvan::ArgErrorText(L, idx, "number expected, got table") +
                        "\n(the determinants come after the mode counts, NewWavefunction(NF, NB, {{\"1100\", "
                        "prefactor}, ...}): NF fermion and NB boson modes, NB 0 without bosons)\n");
  const lua_Unsigned NF = korvan::CheckUnsigned(L, 1);
  const lua_Unsigned NB = korvan::CheckUnsigned(L, 2);
  if (NB != 0) throw ScriptError("Bosons not included in this version\n Sorry\n");
  if (arguments != 3 && arguments != 4)
    throw ScriptError(Format("ERROR: LuaNewWaveFunction called with %d arguments, expectd 3 or 4\n", arguments));
  if (double(NF) > kLargestModeCount)
    throw ScriptError(
        Format("Error in NewWavefunction, %.0f fermion modes asked for, at most 65535 allowed\n", double(NF)));

  const char* name = nullptr;
  // The index is sized from the determinants listed unless the script gives its size.
  korvan::CheckTable(L, 3);
  const size_t count = lua_rawlen(L, 3);
  uint32_t bits = WaveFunctionNBitsKeyFor(count);
  if (arguments == 4) {
    if (lua_isnumber(L, 4)) {
      korvan::CheckUnsigned(L, 4);  // accepted for old scripts, not used
    } else {
      LuaOptionsType options[] = {{"Name", "char*", &name}, {"NBitsKey", "uint32_t", &bits}, {nullptr, nullptr, nullptr}};
      // NewWavefunction(NF, NB, {{"1100", 1}}, {{"0011", 1}}): a second list of determinants is
      // read as the options, and its determinant as an unknown option's name.
      bool determinants = false;
      if (lua_istable(L, 4)) {
        lua_rawgeti(L, 4, 1);
        if (lua_istable(L, -1)) {
          lua_rawgeti(L, -1, 1);
          size_t length = 0;
          const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
          determinants = text != nullptr && length > 0 && std::strspn(text, "01 ") == length;
          lua_pop(L, 1);
        }
        lua_pop(L, 1);
      }
      try {
        LuaCheckOptions(L, 4, options);
      } catch (const ScriptError& e) {
        if (!determinants) throw;
        throw ScriptError(std::string(e.what()) +
                              "(argument 4 holds determinants: all of them go in one list, argument 3, "
                              "{{\"1100\", 1}, {\"0011\", 1}, ...})\n",
                          e.withPosition());
      }
    }
  }
  if (bits > kWaveFunctionMaxNBitsKey)
    throw ScriptError(Format("Error in NewWavefunction, NBitsKey (%u) must lie between 0 and %u\n", unsigned(bits),
                             unsigned(kWaveFunctionMaxNBitsKey)));

  auto init = [&] {
    psi->QComplex = 1;
    psi->NFermion = uint32_t(NF);
    psi->NBoson = uint32_t(NB);
    psi->NBitsKey = bits;
    return WaveFunctionInit(psi);
  };
  if (init() != 0) {
    korvan::CollectBeforeRetry(L);
    if (init() != 0) throw ScriptError("WaveFunctionInit failed, your most probably out of memory");
  }
  if (name != nullptr) {
    std::strncpy(psi->name, name, 255);
    psi->name[255] = '\0';
  }

  bool complex = false;
  for (size_t k = 1; k <= count; ++k) {
    lua_rawgeti(L, 3, int(k));
    if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table");
    const int pair = lua_gettop(L);
    if (lua_rawlen(L, pair) != 2)
      throw ScriptError(Format(
          "Error in LuaWavefunctionNew, determinant number %d is not of the form {Determinant,prefactor}\n", int(k)));
    lua_rawgeti(L, pair, 1);
    std::vector<uint8_t> det = ReadDeterminant(L, unsigned(k), unsigned(NF), unsigned(NB));
    lua_pop(L, 1);
    lua_rawgeti(L, pair, 2);
    Complex16 prefactor{0.0, 0.0};
    if (lua_isnumber(L, -1)) {
      prefactor.re = lua_tonumber(L, -1);
    } else if (const Complex16* z = LuaTestComplexType(L, -1)) {
      prefactor = *z;
      complex = true;
    } else {
      korvan::ThrowTypeError(L, -1, kComplexTypeName);
    }
    lua_pop(L, 1);
    if (NF > 0) CheckDetPhysical(det.data(), unsigned(NF), unsigned(NB));
    if (ComplexWaveFunctionAddElement(psi, det.data(), prefactor.re, prefactor.im) != 0) {
      korvan::CollectBeforeRetry(L);
      if (ComplexWaveFunctionAddElement(psi, det.data(), prefactor.re, prefactor.im) != 0)
        throw ScriptError(
            Format("Error in NewWavefunction, out of memory while adding determinant number %d\n", int(k)));
    }
    lua_pop(L, 1);
  }
  if (!complex) {
    psi->ValueIm.reset();
    psi->QComplex = 0;
  }
  lua_settop(L, result);
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaNewWaveFunction>("NewWavefunction")});
