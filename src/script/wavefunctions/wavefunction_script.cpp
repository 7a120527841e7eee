// Wave-function values in scripts: fields (__index, __newindex), printed form, release, and the
// methods bound to a value (PrefactorDet, Det, Randomize, Normalize, Conjugate, Chop, Print), and
// the reader of the plain wave-function files (Zu.ReadWavefunction).
#include "script/wavefunctions/wavefunction_script.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/string_helpers.h"
#include "host/written_files.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_files.h"
#include "manybody/wavefunction/wavefunction_random.h"
#include "script/values/script_values.h"
#include "script/wavefunctions/wavefunction_text.h"

using korvan::ScriptError;

namespace {

constexpr double kDefaultChopThreshold = 2.220446049250313e-15;

WaveFunctionType* BoundWavefunction(lua_State* L) { return korvan::CheckWavefunction(L, lua_upvalueindex(1)); }

const char* KeyText(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
    throw ScriptError(korvan::Format("Error: a key of a wavefunction must be a string, got %s\n", luaL_typename(L, 2)));
  return lua_tostring(L, 2);
}

std::string NameOf(const WaveFunctionType& psi) { return std::string(psi.name, strnlen(psi.name, 255)); }

// The element number argument of PrefactorDet and Det: a number truncated toward zero, 1 .. N.
uint32_t ElementArgument(lua_State* L, const WaveFunctionType& psi, const char* rangeMessage) {
  const double i = korvan::CheckIntegralNumber(L, 1, 1, psi.N, "the element number");
  if (!(i >= 1.0 && i <= double(psi.N)))
    throw ScriptError(korvan::Format(rangeMessage, int(std::clamp(i, -2147483648.0, 2147483647.0)), int(psi.N)));
  return static_cast<uint32_t>(i);
}

int LuaWavefunctionPrefactorDet(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  if (lua_gettop(L) != 1)
    throw ScriptError(korvan::Format(
        "Error in .PrefactorDet(arg) arg should be an integer between 1 and .N (%d) or a string representing the "
        "determinant\n",
        int(psi->N)));
  const uint32_t e = ElementArgument(
      L, *psi,
      "Error in .PrefactorDet(arg = %d) arg should be an integer between 1 and .N (%d) or a string representing the "
      "determinant\n");
  if (psi->QComplex)
    LuaPushComplexType(L, Complex16{WaveFunctionRe(*psi, e), WaveFunctionIm(*psi, e)});
  else
    lua_pushnumber(L, WaveFunctionRe(*psi, e));
  korvan::CollectorStep(L);
  return 1;
}

int LuaWavefunctionDet(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  if (lua_gettop(L) != 1)
    throw ScriptError(
        korvan::Format("Error in .Det(arg) arg should be an integer between 1 and .N (%d)\n", int(psi->N)));
  const uint32_t e =
      ElementArgument(L, *psi, "Error in .Det(arg = %d) arg should be an integer between 1 and .N (%d)\n");
  WaveFunctionType* D = korvan::NewWavefunctionValue(L);
  auto init = [&] {
    D->QComplex = psi->QComplex;
    D->NFermion = psi->NFermion;
    D->NBoson = psi->NBoson;
    D->NBitsKey = psi->NBitsKey;
    return WaveFunctionInit(D);
  };
  if (init() != 0) {
    korvan::CollectBeforeRetry(L);
    if (init() != 0) throw ScriptError(korvan::Format("Error in .Det(%d) WaveFunctionInit failed out of memory?", int(e)));
  }
  std::snprintf(D->name, sizeof D->name, "%.*s.Det(%d)", 240, psi->name, int(e));
  const int status = psi->QComplex ? ComplexWaveFunctionAddElement(D, WaveFunctionDet(*psi, e), WaveFunctionRe(*psi, e),
                                                                   WaveFunctionIm(*psi, e))
                                   : RealWaveFunctionAddElement(D, WaveFunctionDet(*psi, e), WaveFunctionRe(*psi, e));
  if (status != 0) throw ScriptError(korvan::Format("Error in .Det(%d) out of memory", int(e)));
  korvan::CollectorStep(L);
  return 1;
}

int LuaWavefunctionRandomize(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  if (lua_gettop(L) != 0) throw ScriptError("Error in .Randomize(arg) unrecognized arguments in Randomize()\n");
  WaveFunctionRandomize(psi);
  return 0;
}

// Whether every coefficient is exactly 0 (not merely too small for its square to be a number).
bool AllCoefficientsZero(const WaveFunctionType& psi) {
  for (uint32_t e = 1; e <= psi.N; ++e) {
    if (WaveFunctionRe(psi, e) != 0.0) return false;
    if (psi.QComplex && WaveFunctionIm(psi, e) != 0.0) return false;
  }
  return true;
}

int LuaWavefunctionNorm(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  if (lua_gettop(L) != 0) throw ScriptError("Error in .Norm(arg) unrecognized arguments in Norm()\n");
  // A function of norm 0 (or below 2.2e-307) is left as it is, and so is one with a coefficient that
  // is not finite (dividing by its norm gave 0 and NaN): either way the script goes on with a
  // function that is not of norm 1, so it is told (a state that an operator annihilated is the usual
  // way to get here). Finite coefficients whose norm is beyond the double range are normalised all
  // the same (in two steps). The norm the normalisation found tells which: a second pass over the
  // function to check its result made every call nearly twice as slow.
  const double norm = WaveFunctionNormalizeReportingNorm(psi);
  const bool normalised =
      norm >= 2.2250738585072014e-307 && (std::isfinite(norm) || WaveFunctionCoefficientsFinite(*psi));
  if (!normalised) {
    if (psi->N == 0)
      luaL_warningerr(L, "%s", "Normalize: the wave function holds no determinant (norm 0); it is left as it is");
    else if (!WaveFunctionCoefficientsFinite(*psi))
      luaL_warningerr(L, "%s",
                      "Normalize: the wave function has a coefficient that is not finite (no norm); it is left as it is");
    else if (AllCoefficientsZero(*psi))
      luaL_warningerr(L, "%s", "Normalize: all coefficients of the wave function are 0 (norm 0); it is left as it is");
    else
      luaL_warningerr(L, "%s", "Normalize: the wave function has a norm below 2.2e-307; it is left as it is");
  }
  return 0;
}

int LuaWavefunctionConjugate(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  if (lua_gettop(L) != 0) throw ScriptError("Error in .Conjugate(arg) unrecognized arguments in Conjugate()\n");
  WaveFunctionConjugate(*psi);
  return 0;
}

int LuaWavefunctionChop(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  const int n = lua_gettop(L);
  if (n > 1) throw ScriptError(korvan::Format("Errorr, call to chop with %d arguments, expected 0 or 1\n", n));
  const double threshold = n == 1 ? korvan::CheckNumber(L, 1) : kDefaultChopThreshold;
  // Every comparison with NaN fails: the whole function would silently go.
  if (std::isnan(threshold)) throw ScriptError("Error in .Chop(threshold): the threshold should be a number, got nan\n");
  if (psi->QComplex)
    ComplexWaveFunctionTruncateBasisAllowReal(psi, threshold);
  else
    RealWaveFunctionTruncateBasis(psi, threshold);
  return 0;
}

int LuaWavefunctionPrint(lua_State* L) {
  WaveFunctionType* psi = BoundWavefunction(L);
  const int n = lua_gettop(L);
  if (n > 1) throw ScriptError("Error in .Print(arg) unrecognized arguments in Print()\n");
  const char* file = nullptr;
  bool full = false, binary = false, plain = false;
  if (n == 1) {
    LuaOptionsType options[] = {{"file", "char*", &file},
                                {"Full", "bool", &full},
                                {"Binary", "bool", &binary},
                                {"Plain", "bool", &plain},
                                {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 1, options);
  }
  if (binary && full) throw ScriptError("Error in .Print(arg) Binary and full text format are exclusive\n");
  if (binary && file == nullptr) throw ScriptError("Error in .Print(arg) Binary mode only allowed for printing to file\n");
  if (file != nullptr) {
    // The plain forms are the ones Zu.ReadWavefunction reads back.
    int status = 0;
    errno = 0;
    if (binary)
      status = FilePrintWaveFunctionPlainBinary(*psi, file, "w");
    else if (plain && !full)
      status = FilePrintWaveFunctionPlain(*psi, file, "w");
    else
      status = korvan::WriteWavefunctionReadableFile(*psi, file, "w", full);
    if (status != 0) {
      const int error = errno;
      throw ScriptError(korvan::Format("Error in .Print(arg) of Wavefunction_Type: could not write the file %s%s\n", file,
                                       korvan::WriteFailureReason(error, file).c_str()));
    }
  } else {
    if (full)
      korvan::WriteWavefunctionFullReadable(stdout, *psi);
    else
      korvan::WriteWavefunctionReadable(stdout, *psi);
    std::fflush(stdout);
  }
  return 0;
}

void PushBound(lua_State* L, lua_CFunction method) {
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, method, 1);
}

// The new NF or NB of __newindex: an integral number (NaN would pass the range test), not negative.
double ModeCountArgument(lua_State* L, const std::string& key, double other) {
  return korvan::CheckIntegralNumber(L, 3, 0, 65535 - static_cast<long long>(other), key.c_str(),
                                     key == "NF" ? "Wavefunction.NF" : "Wavefunction.NB");
}

}  // namespace

// The methods under their names, for the progress line (a long print or chop shows).
const bool kWavefunctionMethodNames =
    (korvan::NameMethods({korvan::Entry<LuaWavefunctionChop>("Wavefunction_Type.Chop"),
                          korvan::Entry<LuaWavefunctionConjugate>("Wavefunction_Type.Conjugate"),
                          korvan::Entry<LuaWavefunctionDet>("Wavefunction_Type.Det"),
                          korvan::Entry<LuaWavefunctionPrefactorDet>("Wavefunction_Type.PrefactorDet"),
                          korvan::Entry<LuaWavefunctionPrint>("Wavefunction_Type.Print"),
                          korvan::Entry<LuaWavefunctionRandomize>("Wavefunction_Type.Randomize"),
                          korvan::Entry<LuaWavefunctionNorm>("Wavefunction_Type.Normalize")}),
     true);

int LuaWavefunctionIndex(lua_State* L) {
  WaveFunctionType* psi = korvan::CheckWavefunction(L, 1);
  // (Before the key is read as a text, which turns a number on the stack into its text.)
  const bool numberKey = lua_type(L, 2) == LUA_TNUMBER;
  const std::string key = KeyText(L);
  if (key == "Chop") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionChop>), 1;
  if (key == "Complex") return lua_pushboolean(L, psi->QComplex != 0), 1;
  if (key == "Conjugate" || key == "C") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionConjugate>), 1;
  if (key == "Det") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionDet>), 1;
  if (key == "PrefactorDet") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionPrefactorDet>), 1;
  if (key == "Print") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionPrint>), 1;
  if (key == "Randomize") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionRandomize>), 1;
  if (key == "N") return lua_pushnumber(L, psi->N), 1;
  if (key == "Name") {
    const std::string name = NameOf(*psi);
    lua_pushlstring(L, name.data(), name.size());
    return 1;
  }
  if (key == "NB") return lua_pushnumber(L, psi->NBoson), 1;
  if (key == "NBitsKey") return lua_pushnumber(L, psi->NBitsKey), 1;
  if (key == "NF") return lua_pushnumber(L, psi->NFermion), 1;
  if (key == "Normalize") return PushBound(L, &korvan::LuaProtected<LuaWavefunctionNorm>), 1;
  // The first line is the one scripts compare; what was likely meant follows on its own line.
  std::string hint;
  if (numberKey) {
    hint = "(a wave function is no list: Eigensystem(H, R, 1) returns the state itself, and a list of states, "
           "psi[1], psi[2], ..., only when more than one is asked for)\n";
  } else {
    const std::vector<std::string> meant =
        NearestNames(key, {"Chop", "Complex", "Conjugate", "Det", "PrefactorDet", "Print", "Randomize", "N", "Name",
                           "NB", "NBitsKey", "NF", "Normalize"});
    if (!meant.empty()) hint = "(did you mean ." + NamesAsAlternatives(meant, "") + "?)\n";
  }
  throw ScriptError(korvan::Format("Error operation \".%s()\" not defined on wavefunction\n%s", key.c_str(),
                                   hint.c_str()));
}

int LuaWavefunctionNewIndex(lua_State* L) {
  WaveFunctionType* psi = korvan::CheckWavefunction(L, 1);
  const std::string key = KeyText(L);
  const std::string name = NameOf(*psi);
  if (key == "Complex")
    throw ScriptError(korvan::Format(
        "Errorr, you can not change the value Complex of a wavefunction %s.\nIn order to change you have to modify "
        "the wavefunction itselves, the value of Complex will follow automatically.",
        name.c_str()));
  if (key == "Det" || key == "PrefactorDet")
    throw ScriptError(korvan::Format(
        "Errorr, you can not change the value of a determiant via indexing for wavefunction %s", name.c_str()));
  if (key == "N")
    throw ScriptError(korvan::Format(
        "Errorr, you can not change the value representing the number of determinants in %s\nIf you add or remove "
        "determinants from the wavefunction the number will follow automatically.",
        name.c_str()));
  if (key == "Name") {
    if (lua_type(L, 3) != LUA_TSTRING && lua_type(L, 3) != LUA_TNUMBER)
      throw ScriptError(
          korvan::Format("Error: the name of a wavefunction must be a string, got %s\n", luaL_typename(L, 3)));
    std::strncpy(psi->name, lua_tostring(L, 3), 255);
    psi->name[255] = '\0';
    return 0;
  }
  if (key == "NB" || key == "NF") {
    const bool fermions = key == "NF";
    const double other = fermions ? psi->NBoson : psi->NFermion;
    const double value = ModeCountArgument(L, key, other);
    if (value < 0 || value + other > 65535.0) {
      if (fermions)
        throw ScriptError(korvan::Format(
            "Maximum number of fermions + bosons allowed is 2^16 = 65535\nTrying to change the number of fermions "
            "from %d to %.0f with %d bosons\n",
            int(psi->NFermion), value, int(psi->NBoson)));
      throw ScriptError(korvan::Format(
          "Maximum number of fermions + bosons allowed is 2^16 = 65535\nTrying to change the number of bosons from "
          "%d to %.0f with %d fermions\n",
          int(psi->NBoson), value, int(psi->NFermion)));
    }
    // Bosons are refused before anything changes: a script that catches the error still holds the
    // function it had.
    if (!fermions) throw ScriptError("Current version does not suport Bosons\n");
    if (WaveFunctionChangeNFandNB(psi, static_cast<unsigned>(value), psi->NBoson) != 0)
      throw ScriptError("Error: the mode counts of the wavefunction could not be changed\n");
    return 0;
  }
  if (key == "NBitsKey") {
    const double bits = korvan::CheckIntegralNumber(L, 3, 0, kWaveFunctionMaxNBitsKey, "NBitsKey", "Wavefunction.NBitsKey");
    if (!(bits >= 0.0 && bits <= double(kWaveFunctionMaxNBitsKey)))
      throw ScriptError(korvan::Format("Error: NBitsKey of a wavefunction must lie between 0 and %u\n",
                                       unsigned(kWaveFunctionMaxNBitsKey)));
    const unsigned n = static_cast<unsigned>(bits);
    const int status = psi->QComplex ? ComplexWaveFunctionResetKeylist(psi, n) : RealWaveFunctionResetKeylist(psi, n);
    if (status != 0) throw ScriptError("Internal error in WaveFunctionResetKeylist\n");
    return 0;
  }
  throw ScriptError(korvan::Format("Error index %s not found in Wavefunction Object\n", key.c_str()));
}

int LuaWavefunctionToString(lua_State* L) {
  WaveFunctionType* psi = korvan::CheckWavefunction(L, 1);
  const std::string text = korvan::WavefunctionReadableText(*psi);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int LuaWavefunctionDestroy(lua_State* L) {
  auto* psi = static_cast<WaveFunctionType*>(luaL_testudata(L, 1, kWavefunctionTypeName));
  if (psi == nullptr) korvan::ThrowTypeError(L, 1, kWavefunctionTypeName);
  WaveFunctionFree(psi);
  return 0;
}

// Zu.ReadWavefunction(file [, options]): the function of a plain text or binary file. The record
// is read into a local first and moved into the new value only when complete, so a file that
// cannot be read raises an error and leaves no half-set-up record behind.
int LuaFileReadWavefunction(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2)
    throw ScriptError("Error in FileReadWaveFunction(arg).\n The arguments should at least contain the file name.");
  const char* path = luaL_checkstring(L, 1);
  korvan::RefuseZeroByteInFileName(L, 1, "ReadWavefunction");
  // Without NBitsKey the index is sized from the number of determinants in the file: the default
  // 2^16 heads make every later lookup on a function of millions of determinants walk long chains.
  uint32_t bits = kWaveFunctionDefaultNBitsKey;
  bool givenBits = false, binary = false;
  // A nil in place of the options means none.
  if (n == 2 && !lua_isnil(L, 2)) {
    LuaOptionsType options[] = {
        {"NBitsKey", "uint32_t", &bits}, {"Binary", "bool", &binary}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 2, options);
    givenBits = !korvan::NumbersGivenToOption(L, 2, "NBitsKey").empty();
  }
  if (givenBits && bits > kWaveFunctionMaxNBitsKey)
    throw ScriptError(korvan::Format("Error in FileReadWaveFunction(arg): NBitsKey must lie between 0 and %u, not %u\n",
                                     unsigned(kWaveFunctionMaxNBitsKey), unsigned(bits)));
  const std::string file = path;
  lua_settop(L, 1);
  // Pushed (as an empty record, which the finaliser releases safely) before anything is read, so
  // that an interpreter memory error cannot strand a record already read.
  WaveFunctionType* psi = korvan::NewWavefunctionValue(L);
  psi->NBitsKey = bits;
  WaveFunctionType read;
  read.NBitsKey = givenBits ? bits : kWaveFunctionNBitsKeyFromData;
  std::string failure;
  if (FileReadWaveFunction(&read, file.c_str(), binary, &failure) != 0)
    throw ScriptError(korvan::Format("Error in FileReadWaveFunction(arg): no wave function could be read from %s: %s\n",
                                     file.c_str(), failure.c_str()));
  *psi = std::move(read);
  return 1;
}

KORVAN_REGISTER("Zu_func", {korvan::Entry<LuaFileReadWavefunction>("ReadWavefunction"),
                            korvan::Entry<LuaFileReadWavefunction>("readwavefunction")});
KORVAN_REGISTER("Wavefunction_meta",
                {korvan::Entry<LuaWavefunctionAdd>("__add"), korvan::Entry<LuaWavefunctionSub>("__sub"),
                 korvan::Entry<LuaWavefunctionMul>("__mul"), korvan::Entry<LuaWavefunctionDiv>("__div"),
                 korvan::Entry<LuaWavefunctionUnm>("__unm"), korvan::Entry<LuaWavefunctionEq>("__eq"),
                 korvan::Entry<LuaWavefunctionIndex>("__index"), korvan::Entry<LuaWavefunctionNewIndex>("__newindex"),
                 korvan::Entry<LuaWavefunctionToString>("__tostring"),
                 korvan::FinalizerEntry<LuaWavefunctionDestroy>()});
