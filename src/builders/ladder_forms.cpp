// The NewOperator forms "Identity", "Number", "Create" and "Annihilate".
#include <cmath>
#include <string>
#include <vector>

#include "builders/ladder_operators.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The mode count, refused beyond what ladder codes can name.
uint32_t CheckFermionCount(lua_State* L, const char* function) {
  const uint64_t NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  return static_cast<uint32_t>(NF);
}

// A mode number as given: valid only as an integer in 0 .. NF-1 (65539 is not mode 3).
bool ValidMode(double x, uint32_t NF) { return x >= 0.0 && x < double(NF) && x == std::floor(x); }

// A mode argument at stack index idx (the form's name, not on this stack, is argument #1): a
// fraction, NaN or infinity raises the integer error; the range is the caller's test, with the
// form's own message.
double ModeArgument(lua_State* L, int idx, uint32_t NF) {
  const std::string what = Format("argument #%d", idx + 1);
  return korvan::CheckIntegralNumber(L, idx, 0, static_cast<long long>(NF) - 1, what.c_str(), "NewOperator");
}
void CheckIntegralModes(lua_State* L, const std::vector<double>& modes, int idx, uint32_t NF) {
  for (size_t k = 0; k < modes.size(); ++k)
    if (!std::isfinite(modes[k]) || modes[k] != std::trunc(modes[k])) {
      const std::string what = Format("element %d of argument #%d", int(k + 1), idx + 1);
      korvan::ThrowIntegerError(L, modes[k], 0, static_cast<long long>(NF) - 1, what.c_str(), "NewOperator");
    }
}

struct Prefactors {
  std::vector<double> re, im;
};
Prefactors Split(const std::vector<Complex16>& values) {
  Prefactors p;
  for (const Complex16& z : values) {
    p.re.push_back(z.re);
    p.im.push_back(z.im);
  }
  return p;
}

// A mode number as the script gave it (integral by now), for the range messages: narrowed to int it
// wrapped, and 2^40 was told as -2147483648. A negative zero is the mode 0 and is told as "0", as
// an integer is.
std::string ModeText(double x) { return Format("%.0f", x == 0.0 ? 0.0 : x); }

std::vector<uint16_t> ToModes(const std::vector<double>& values) {
  std::vector<uint16_t> out;
  for (double x : values) out.push_back(static_cast<uint16_t>(x));
  return out;
}

// A single mode where the form with factors wants lists, or lists without their factors: the type
// error, then the two forms of the call side by side. `single` and `lists` are the argument forms
// after NF, as the manual writes them.
void CheckFormOfModes(lua_State* L, const char* name, bool withFactors, int modeArguments, const char* single,
                      const char* lists) {
  for (int idx = 2; idx < 2 + modeArguments; ++idx) {
    const int type = lua_type(L, idx);
    if (withFactors ? type != LUA_TNUMBER : type != LUA_TTABLE) continue;
    throw ScriptError(
        korvan::ArgErrorText(L, idx, withFactors ? "table expected, got number" : "number expected, got table") +
        Format("\n(NewOperator(\"%s\", NF, %s) makes one term; with lists of modes the factors come as well, "
               "NewOperator(\"%s\", NF, %s))\n",
               name, single, name, lists));
  }
}

int LuaOperatorNewIdentity(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1)
    throw ScriptError(Format("Error in NewOperator(\"Identity\",...), expected 1 aditional argument, not %d\n", n));
  const uint32_t NF = CheckFermionCount(L, "NewOperator(\"Identity\",...)");
  CreateOperatorIdentity(NF, korvan::NewOperatorValue(L));
  return 1;
}

int LuaOperatorNewNumber(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3 && n != 4)
    throw ScriptError(Format("Error in LuaOperatorNewNumber, expected 3 or 4 arguments, not %d\n", n));
  const uint32_t NF = CheckFermionCount(L, "LuaOperatorNewNumber");
  CheckFormOfModes(L, "Number", n == 4, 2, "i, j", "{i, ...}, {j, ...}, {factor, ...}");
  if (n == 3) {
    const double cr = ModeArgument(L, 2, NF), an = ModeArgument(L, 3, NF);
    if (!ValidMode(cr, NF) || !ValidMode(an, NF))
      throw ScriptError(Format("Error in LuaOperatorNewNumber, Crindex (%s) and Anindex (%s) cannot be larger than or "
                               "equal to NFermion (%d)\n",
                               ModeText(cr).c_str(), ModeText(an).c_str(), int(NF)) +
                        korvan::ModeRangeHint(ValidMode(cr, NF) ? an : cr, NF, 0));
    const uint16_t c = static_cast<uint16_t>(cr), a = static_cast<uint16_t>(an);
    const double re = 1.0, im = 0.0;
    CreateOperatorCreateAnnihilateList(NF, &c, &a, &re, &im, 1, korvan::NewOperatorValue(L));
    return 1;
  }
  const std::vector<double> cr = luaL_checkarray_double(L, 2, nullptr);
  const std::vector<double> an = luaL_checkarray_double(L, 3, nullptr);
  const Prefactors p = Split(luaL_checkarray_complex16(L, 4, nullptr));
  if (cr.size() != an.size())
    throw ScriptError(Format("Error in LuaOperatorNewNumber, Lenght of Index for Creation (%d) is not equal to lenght "
                             "of index for Annihilation (%d)\n",
                             int(cr.size()), int(an.size())));
  if (p.re.size() != cr.size())
    throw ScriptError(Format("Error in LuaOperatorNewNumber, Lenght of Index (%d) is not equal to lenght of "
                             "prefactors (%d)\n",
                             int(cr.size()), int(p.re.size())));
  CheckIntegralModes(L, cr, 2, NF);
  CheckIntegralModes(L, an, 3, NF);
  for (size_t i = 0; i < cr.size(); ++i)
    if (!ValidMode(cr[i], NF) || !ValidMode(an[i], NF))
      throw ScriptError(Format("Error in LuaOperatorNewNumber, CrIndex[%d] (%s) or AnIndex[%d] (%s) is larger than or "
                               "equal to NFermion (%d)\n",
                               int(i), ModeText(cr[i]).c_str(), int(i), ModeText(an[i]).c_str(), int(NF)) +
                        korvan::ModeRangeHint(ValidMode(cr[i], NF) ? an[i] : cr[i], NF, 0));
  const std::vector<uint16_t> c = ToModes(cr), a = ToModes(an);
  CreateOperatorCreateAnnihilateList(NF, c.data(), a.data(), p.re.data(), p.im.data(), static_cast<uint32_t>(c.size()),
                                     korvan::NewOperatorValue(L));
  return 1;
}

// "Create" and "Annihilate" differ in their names, codes and builders only.
struct LadderForm {
  const char* function;
  const char* listLetters;  // "Cr" or "An" in the list-index message
  int (*single)(uint32_t, uint16_t, OperatorType*);
  int (*list)(uint32_t, const uint16_t*, const double*, const double*, uint32_t, OperatorType*);
};

int RunLadderForm(lua_State* L, const LadderForm& form) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3)
    throw ScriptError(Format("Error in %s, expected 2 or 3 arguments, not %d\n", form.function, n));
  const uint32_t NF = CheckFermionCount(L, form.function);
  CheckFormOfModes(L, form.listLetters, n == 3, 1, "i", "{i, ...}, {factor, ...}");
  if (n == 2) {
    const double k = ModeArgument(L, 2, NF);
    if (!ValidMode(k, NF))
      throw ScriptError(
          Format("Error in %s, index of the fermion cannot be larger than NFermion-1\n", form.function) +
          korvan::ModeRangeHint(k, NF, 0));
    form.single(NF, static_cast<uint16_t>(k), korvan::NewOperatorValue(L));
    return 1;
  }
  const std::vector<double> k = luaL_checkarray_double(L, 2, nullptr);
  const Prefactors p = Split(luaL_checkarray_complex16(L, 3, nullptr));
  if (k.size() != p.re.size())
    throw ScriptError(Format("Error in %s, Lenght of Index (%d) is not equal to lenght of prefactors (%d)\n",
                             form.function, int(k.size()), int(p.re.size())));
  CheckIntegralModes(L, k, 2, NF);
  for (size_t i = 0; i < k.size(); ++i)
    if (!ValidMode(k[i], NF))
      throw ScriptError(Format("Error in %s, %sIndex[%d] (%s) is larger than or equal to NFermion\n", form.function,
                               form.listLetters, int(i), ModeText(k[i]).c_str()) +
                        korvan::ModeRangeHint(k[i], NF, 0));
  const std::vector<uint16_t> modes = ToModes(k);
  form.list(NF, modes.data(), p.re.data(), p.im.data(), static_cast<uint32_t>(modes.size()),
            korvan::NewOperatorValue(L));
  return 1;
}

int LuaOperatorNewCreate(lua_State* L) {
  return RunLadderForm(L, {"LuaOperatorNewCreate", "Cr", CreateOperatorCreate, CreateOperatorCreateList});
}

int LuaOperatorNewAnnihilate(lua_State* L) {
  return RunLadderForm(L, {"LuaOperatorNewAnnihilate", "An", CreateOperatorAnnihilate, CreateOperatorAnnihilateList});
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewCreate, "Create", "Cr");
KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewAnnihilate, "Annihilate", "An");
KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewNumber, "Number", "CrAn", "n");
KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewIdentity, "Identity", "I", "1");
