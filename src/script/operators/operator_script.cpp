// Operator values in scripts: fields (__index, __newindex), printed form, release, and the methods
// bound to a value (Print, Chop, Conjugate, ConjugateTranspose, Transpose).
#include "script/operators/operator_script.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/string_helpers.h"
#include "host/written_files.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_partial.h"
#include "script/operators/operator_text.h"
#include "script/operators/restriction_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// Stands in when .Chop() is called without an argument; a number given by the script replaces it
// for that call only.
constexpr double kDefaultChopThreshold = 2.220446049250313e-15;

// The operator a bound method works on: its upvalue.
OperatorType* BoundOperator(lua_State* L) { return korvan::CheckOperator(L, lua_upvalueindex(1)); }

// The key of __index / __newindex as text; keys of other types have no text to compare.
const char* KeyText(lua_State* L, const char* what) {
  // Numbers pass as well as strings because Lua can give them a text: O[1] is looked up as "1" and
  // ends in the caller's not-found error. For a table or boolean lua_tostring would return null,
  // from which the callers could not build their std::string.
  if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
    throw ScriptError(korvan::Format("Error: %s of an operator must be a string, got %s\n", what, luaL_typename(L, 2)));
  // A number is converted in place in stack slot 2, so the pointer holds only while that slot
  // does. Both callers copy the text into a std::string at once.
  return lua_tostring(L, 2);
}

// The buffer must hold at least 256 bytes. strncpy writes no terminator when the text has 255
// characters or more, so the last byte is set by hand: a name of 300 characters keeps its first
// 255.
void SetName(char* name, const char* text) {
  std::strncpy(name, text, 255);
  name[255] = '\0';
}

// New counts of fermion and boson modes: terms on removed fermion modes are dropped, boson modes
// move behind the new fermion modes (and drop when beyond the new boson count). A refused change
// leaves the operator as it was.
void ChangeOperatorModeCounts(OperatorType* O, unsigned NF, unsigned NB) {
  // A refusal has to throw before the two calls below, which update O for a change that did take
  // place.
  if (OperatorChangeNFandNB(O, NF, NB) != 0)
    throw ScriptError("Error: the mode counts of the operator could not be changed\n");
  // The dropped terms may have been the longest ones or the only complex ones, so the stored
  // maximum length and the complex flag are both brought up to date from what is left.
  OperatorSetMaxLength(O);
  SetQComplexOperator(O);
}

// ---- bound methods -------------------------------------------------------------------------------

int LuaOperatorPrint(lua_State* L) {
  // The operator comes from the upvalue, so the stack holds only what the script wrote between the
  // parentheses: O.Print() arrives with n == 0 and an options table sits at index 1.
  OperatorType* O = BoundOperator(L);
  const int n = lua_gettop(L);
  if (n > 1) throw ScriptError("Error in .Print(arg) unrecognized arguments in Print()\n");
  if (n == 0) {
    korvan::WriteOperatorReadable(stdout, *O);
    // Flushed so that the text leaves the stdio buffer before the script goes on.
    std::fflush(stdout);
    return 0;
  }
  // These defaults survive when the script leaves an option out: a null file means standard
  // output, and full == false means the short dump. LuaCheckOptions gets their addresses through
  // the table, whose null row marks its end.
  const char* file = nullptr;
  bool full = false;
  LuaOptionsType options[] = {{"file", "char*", &file}, {"Full", "bool", &full}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, options);
  if (file != nullptr) {
    // Cleared so that a failure which sets no errno is not explained by a code left over from some
    // earlier call.
    errno = 0;
    if (korvan::WriteOperatorReadableFile(*O, file, "w", full) != 0) {
      // Copied before anything else runs, since building the message may itself change errno.
      const int error = errno;
      throw ScriptError(korvan::Format("Error in .Print(arg) of Operator_Type: could not write the file %s%s\n", file,
                                       korvan::WriteFailureReason(error, file).c_str()));
    }
  } else {
    // Full also works without a file; the choice between the two dumps is then made here, whereas
    // for a file it is passed on as an argument.
    if (full)
      korvan::WriteOperatorFullReadable(stdout, *O);
    else
      korvan::WriteOperatorReadable(stdout, *O);
    std::fflush(stdout);
  }
  return 0;
}

// Works on the operator in place and returns nothing to the script. The threshold is checked in
// full before the first term is touched, so a bad argument leaves the operator as it was.
int LuaOperatorChop(lua_State* L) {
  OperatorType* O = BoundOperator(L);
  const int n = lua_gettop(L);
  if (n > 1) throw ScriptError(korvan::Format("Errorr, call to chop with %d arguments, expected 0 or 1\n", n));
  const double threshold = n == 1 ? korvan::CheckNumber(L, 1) : kDefaultChopThreshold;
  // Every comparison with NaN fails: the whole function would silently go.
  if (std::isnan(threshold)) throw ScriptError("Error in .Chop(threshold): the threshold should be a number, got nan\n");
  if (OperatorRemoveSmallValues(O, threshold) != 0) throw ScriptError("Error: out of memory in .Chop()\n");
  // Chopping may take away every term of the greatest length. If all terms of length 4 go and some
  // of length 2 stay, the maximum has to drop to 2, because the loops over l run up to it.
  OperatorSetMaxLength(O);
  return 0;
}

// Changes the bound operator itself and leaves no value on the stack, so a script has to call it
// as a statement and then go on using O.
int LuaOperatorConjugate(lua_State* L) {
  OperatorType* O = BoundOperator(L);
  if (lua_gettop(L) != 0) throw ScriptError("Error in .Conjugate(arg) unrecognized arguments in Conjugate()\n");
  OperatorComplexConjugate(O);
  return 0;
}

// Replaces O by its (conjugate) transpose. The result is built from O itself into a separate
// record, and only a complete result replaces O: a failure leaves O untouched.
void ReplaceByTranspose(OperatorType* O, bool conjugate) {
  // Zero-initialised so that FreeOperator can be called on it even if the transposition stops
  // before filling every field.
  OperatorType T{};
  const int status = conjugate ? OperatorConjugateTransposeNormalOrder(*O, &T, QDetNotOrderedFcFaBaBc)
                               : OperatorTransposeNormalOrder(*O, &T, QDetNotOrderedFcFaBaBc);
  if (status != 0) {
    // T has no owner that would clean it up when the exception leaves this function, so a partly
    // built result is released first.
    FreeOperator(&T);
    throw ScriptError(conjugate ? "Error in .ConjugateTranspose() out of memory\n" : "Error in .Transpose() out of memory\n");
  }
  // O's old storage must go before the assignment overwrites the pointers to it. The assignment
  // then hands T's storage to O, so T must not be freed afterwards. It covers every field, the
  // name and restrictions included: O ends up with whatever T holds there.
  FreeOperator(O);
  *O = T;
}

// The userdata stays the same and only its contents are exchanged, so every script variable that
// refers to this operator sees the transposed one.
int LuaOperatorConjugateTranspose(lua_State* L) {
  OperatorType* O = BoundOperator(L);
  if (lua_gettop(L) != 0)
    throw ScriptError("Error in .ConjugateTranspose(arg) unrecognized arguments in ConjugateTranspose()\n");
  ReplaceByTranspose(O, true);
  return 0;
}

int LuaOperatorTranspose(lua_State* L) {
  OperatorType* O = BoundOperator(L);
  if (lua_gettop(L) != 0) throw ScriptError("Error in .Transpose(arg) unrecognized arguments in Transpose()\n");
  ReplaceByTranspose(O, false);
  return 0;
}

// Expects the operator at stack index 1, as __index receives it. The closure keeps it as upvalue
// 1, where BoundOperator looks for it, and so keeps it alive: after "local p = O.Print" a script
// can call p() even when O is gone.
void PushBound(lua_State* L, lua_CFunction method) {
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, method, 1);
}

}  // namespace

// ---- metamethods -----------------------------------------------------------------------------------

// The methods under their names, for the progress line (a long print or chop shows).
const bool kOperatorMethodNames =
    (korvan::NameMethods({korvan::Entry<LuaOperatorPrint>("Operator_Type.Print"),
                          korvan::Entry<LuaOperatorChop>("Operator_Type.Chop"),
                          korvan::Entry<LuaOperatorConjugate>("Operator_Type.Conjugate"),
                          korvan::Entry<LuaOperatorConjugateTranspose>("Operator_Type.ConjugateTranspose"),
                          korvan::Entry<LuaOperatorTranspose>("Operator_Type.Transpose")}),
     true);

// Method names are tried first, then fields, and a key that matches none ends in an error instead
// of nil. The one-line returns use the comma operator: the push runs first, and the 1 after it
// tells Lua that one result is on the stack.
int LuaOperatorIndex(lua_State* L) {
  OperatorType* O = korvan::CheckOperator(L, 1);
  const std::string key = KeyText(L, "a key");
  if (key == "Print") return PushBound(L, &korvan::LuaProtected<LuaOperatorPrint>), 1;
  if (key == "Chop") return PushBound(L, &korvan::LuaProtected<LuaOperatorChop>), 1;
  if (key == "Conjugate" || key == "C") return PushBound(L, &korvan::LuaProtected<LuaOperatorConjugate>), 1;
  if (key == "Dag" || key == "ConjugateTranspose" || key == "CT")
    return PushBound(L, &korvan::LuaProtected<LuaOperatorConjugateTranspose>), 1;
  if (key == "Transpose" || key == "T") return PushBound(L, &korvan::LuaProtected<LuaOperatorTranspose>), 1;
  if (key == "Name") {
    // The length is bounded at 255, so the read ends inside the buffer even if the terminator is
    // missing.
    lua_pushlstring(L, O->name, strnlen(O->name, 255));
    return 1;
  }
  if (key == "NF") return lua_pushnumber(L, O->NFermion), 1;
  if (key == "NB") return lua_pushnumber(L, O->NBoson), 1;
  if (key == "Complex") return lua_pushboolean(L, O->QComplex != 0), 1;
  if (key == "N") {
    // Entry k counts the terms of length k, starting at 0. Lua keeps index 0 outside the array
    // part, hence the one extra hash slot: counts 1, 0, 5 become {[0]=1, [1]=0, [2]=5}.
    lua_createtable(L, static_cast<int>(O->MaxLength), 1);
    for (unsigned k = 0; k <= O->MaxLength; ++k) {
      lua_pushnumber(L, O->l[k].N);
      lua_rawseti(L, -2, static_cast<int>(k));
    }
    return 1;
  }
  if (key == "Restrictions") {
    LuaPushRestrictions(L, O->Restrictions, O->NFermion, O->NBoson);
    return 1;
  }
  if (key == "Offset") {
    // Length 0 holds the term without ladder operators, which is the constant part of the
    // operator.
    const OperatorFixedLengthType& C = O->l[0];
    // No such term reads as 0. Otherwise QComplex tells which array is filled, VRe or V, and a
    // complex value without imaginary part comes back as a plain number: 3+0i gives 3, while 3+2i
    // gives a complex value.
    if (C.N == 0)
      lua_pushnumber(L, 0.0);
    else if (C.QComplex == 0)
      lua_pushnumber(L, C.VRe[0]);
    else if (C.V[0].im == 0.0)
      lua_pushnumber(L, C.V[0].re);
    else
      LuaPushComplexType(L, C.V[0]);
    return 1;
  }
  if (key == "IndexShift") throw ScriptError("IndexShift not yet implemented as method");
  // (Named, as the wave functions' and spectra's messages name theirs: a script reading a field it
  // took from another type, O.Energy, was not told which one was meant. On a line of its own: the
  // first line stays the one scripts compare.)
  const std::vector<std::string> meant =
      NearestNames(key, {"Print", "Chop", "Conjugate", "Dag", "ConjugateTranspose", "Transpose", "Name", "NF", "NB",
                         "Complex", "N", "Restrictions", "Offset"});
  const std::string guess = meant.empty() ? std::string() : "; did you mean ." + NamesAsAlternatives(meant, "") + "?";
  throw ScriptError(korvan::Format("Error operator variable not found\n(\"%s\" is no field or method of an operator%s)",
                                   key.c_str(), guess.c_str()));
}

// Userdata has no raw fields, so Lua calls this for every assignment to an operator, with the key
// at index 2 and the new value at index 3.
int LuaOperatorNewIndex(lua_State* L) {
  OperatorType* O = korvan::CheckOperator(L, 1);
  const std::string key = KeyText(L, "a key");
  const std::string name(O->name, strnlen(O->name, 255));
  if (key == "Name") {
    // A number is accepted and stored as its text, so O.Name = 5 names the operator "5".
    if (lua_type(L, 3) != LUA_TSTRING && lua_type(L, 3) != LUA_TNUMBER)
      throw ScriptError(korvan::Format("Error: the name of an operator must be a string, got %s\n", luaL_typename(L, 3)));
    SetName(O->name, lua_tostring(L, 3));
    return 0;
  }
  if (key == "Complex")
    throw ScriptError(korvan::Format(
        "Errorr, you can not change the value Complex of an operator %s.\nIn order to change you have to modify the "
        "operator itselves, the value of Complex will follow automatically.",
        name.c_str()));
  if (key == "N")
    throw ScriptError(korvan::Format(
        "Errorr, you can not change the value representing the number of operators in %s\nIf you add or subtract "
        "something from the operator the number will follow automatically.",
        name.c_str()));
  if (key == "NB" || key == "NF") {
    // Kept as a double until all checks are done; cast first, a negative or fractional value would
    // turn into some other count and could pass.
    const double value = korvan::CheckNumber(L, 3);
    const bool fermions = key == "NF";
    const double other = fermions ? O->NBoson : O->NFermion;
    // NaN, infinities and fractions are no mode count (NaN would pass the range test below).
    if (!std::isfinite(value) || value != std::trunc(value))
      korvan::ThrowIntegerError(L, value, 0, 32768 - static_cast<long long>(other), key.c_str(),
                                fermions ? "Operator.NF" : "Operator.NB");
    // The limit applies to both kinds of modes together: with 10 bosons, 32758 fermions are
    // accepted and 32759 are refused.
    if (value < 0 || value + other > 32768.0) {
      if (fermions)
        throw ScriptError(korvan::Format(
            "Maximum number of fermions + bosons allowed is 2^15 = 32768\nTrying to change the number of fermions "
            "from %d to %.0f with %d bosons\n",
            int(O->NFermion), value, int(O->NBoson)));
      throw ScriptError(korvan::Format(
          "Maximum number of fermions + bosons allowed is 2^15 = 32768\nTrying to change the number of bosons from "
          "%d to %.0f with %d fermions\n",
          int(O->NBoson), value, int(O->NFermion)));
    }
    // Bosons are refused before anything changes: a script that catches the error still holds the
    // operator it had.
    if (!fermions) throw ScriptError("Current version does not suport Bosons\n");
    // The value is whole and between 0 and 32768 here, so the cast is exact.
    ChangeOperatorModeCounts(O, static_cast<unsigned>(value), O->NBoson);
    return 0;
  }
  if (key == "Restrictions") {
    // Assigning nil removes the restrictions; anything else has to be a table.
    if (lua_isnil(L, 3)) {
      O->Restrictions = DeterminantRestrictionType{};
      return 0;
    }
    korvan::CheckTable(L, 3);
    // The first two entries repeat the mode counts and must equal those of the operator. They are
    // compared before the reader is given O->Restrictions, so a mismatch keeps the restrictions
    // already set.
    lua_rawgeti(L, 3, 1);
    const unsigned nf = static_cast<unsigned>(korvan::CheckUnsigned(L, -1));
    lua_rawgeti(L, 3, 2);
    const unsigned nb = static_cast<unsigned>(korvan::CheckUnsigned(L, -1));
    lua_pop(L, 2);
    if (nf != O->NFermion)
      throw ScriptError(korvan::Format(
          "Number of Fermions in definition of restrictions (%d) not the same as number of Fermions in operator "
          "(%d)\n",
          int(nf), int(O->NFermion)));
    if (nb != O->NBoson)
      throw ScriptError(korvan::Format(
          "Number of Bosons in definition of restrictions (%d) not the same as number of Bosons in operator (%d)\n",
          int(nb), int(O->NBoson)));
    // The reader names the running function, here the metamethod: the script wrote O.Restrictions.
    try {
      luaL_setarray_DeterminatRestrictionType(L, 3, &O->Restrictions);
    } catch (const ScriptError& e) {
      std::string message = e.what();
      const std::string asRun = "Error in __newindex:";
      // Only a message that starts with this prefix is reworded; others travel on unchanged.
      // "Error in __newindex: x" becomes "Error in Operator.Restrictions: x", with the position
      // setting of the first error carried over.
      if (message.compare(0, asRun.size(), asRun) != 0) throw;
      throw ScriptError("Error in Operator.Restrictions:" + message.substr(asRun.size()), e.withPosition());
    }
    return 0;
  }
  throw ScriptError(korvan::Format("Error index %s not found in Operator Object\n", key.c_str()));
}

int LuaOperatorToString(lua_State* L) {
  OperatorType* O = korvan::CheckOperator(L, 1);
  const std::string text = korvan::OperatorReadableText(*O);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Releases what the operator's fields own; the userdata block itself belongs to Lua. The type is
// tested first, so that a value of another kind gives a type error instead of being freed as an
// operator.
int LuaOperatorDestroy(lua_State* L) {
  auto* O = static_cast<OperatorType*>(luaL_testudata(L, 1, kOperatorTypeName));
  if (O == nullptr) korvan::ThrowTypeError(L, 1, kOperatorTypeName);
  FreeOperator(O);
  return 0;
}

KORVAN_REGISTER("Operator_meta",
                {korvan::Entry<LuaOperatorAdd>("__add"), korvan::Entry<LuaOperatorSub>("__sub"),
                 korvan::Entry<LuaOperatorMul>("__mul"), korvan::Entry<LuaOperatorDiv>("__div"),
                 korvan::Entry<LuaOperatorUnm>("__unm"), korvan::Entry<LuaOperatorEq>("__eq"),
                 korvan::Entry<LuaOperatorIndex>("__index"), korvan::Entry<LuaOperatorNewIndex>("__newindex"),
                 korvan::Entry<LuaOperatorToString>("__tostring"), korvan::FinalizerEntry<LuaOperatorDestroy>()});
