// The NewOperator forms of the one-shell operators: NewOperator(type, NF, first, second [, options])
// with the shell's two index lists and the option basis.
#include <cstdio>
#include <string>
#include <utility>

#include "builders/new_operator.h"
#include "builders/one_shell_operators.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/script_error.h"
#include "numeric/special/wigner.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;
using korvan::ShellBasis;

struct OneShellForm {
  const char* function;  // the form's name in its messages
  bool anyPairs;         // the spin forms take any number of orbital pairs
  bool angular;          // built from 3j symbols (l 2 l), which limit l
  // Builders for Y, Z, K, P and jjz; null where the operator is not available in that basis.
  OneShellBuilder builders[5];
  const char* names[3];  // type names; unused slots null
};

// The T and quadrupole operators have no j-coupled builder (null entries).
const OneShellForm kForms[] = {
    {"LuaOperatorNewSx", true, false,
     {CreateOperatorSx, CreateOperatorSxZ, CreateOperatorSxK, CreateOperatorSxP, CreateOperatorSxjjz}, {"Sx"}},
    {"LuaOperatorNewSy", true, false,
     {CreateOperatorSy, CreateOperatorSy, CreateOperatorSy, CreateOperatorSy, CreateOperatorSyjjz}, {"Sy"}},
    {"LuaOperatorNewSz", true, false,
     {CreateOperatorSz, CreateOperatorSzZ, CreateOperatorSzK, CreateOperatorSzP, CreateOperatorSzjjz}, {"Sz"}},
    {"LuaOperatorNewSplus", true, false,
     {CreateOperatorSplus, CreateOperatorSplusZ, CreateOperatorSplusK, CreateOperatorSplusP, CreateOperatorSplusjjz},
     {"Splus"}},
    {"LuaOperatorNewSmin", true, false,
     {CreateOperatorSmin, CreateOperatorSminZ, CreateOperatorSminK, CreateOperatorSminP, CreateOperatorSminjjz},
     {"Smin"}},
    {"LuaOperatorNewSsqr", true, false,
     {CreateOperatorSsqr, CreateOperatorSsqr, CreateOperatorSsqr, CreateOperatorSsqr, CreateOperatorSsqrjjz},
     {"Ssqr", "S^2", "S2"}},
    {"LuaOperatorNewLx", false, false, {CreateOperatorLx, nullptr, nullptr, nullptr, CreateOperatorLxjjz}, {"Lx"}},
    {"LuaOperatorNewLy", false, false, {CreateOperatorLy, nullptr, nullptr, nullptr, CreateOperatorLyjjz}, {"Ly"}},
    {"LuaOperatorNewLz", false, false, {CreateOperatorLz, nullptr, nullptr, nullptr, CreateOperatorLzjjz}, {"Lz"}},
    {"LuaOperatorNewLplus", false, false,
     {CreateOperatorLplus, nullptr, nullptr, nullptr, CreateOperatorLplusjjz}, {"Lplus"}},
    {"LuaOperatorNewLmin", false, false,
     {CreateOperatorLmin, nullptr, nullptr, nullptr, CreateOperatorLminjjz}, {"Lmin"}},
    {"LuaOperatorNewLsqr", false, false,
     {CreateOperatorLsqr, nullptr, nullptr, nullptr, CreateOperatorLsqrjjz}, {"Lsqr", "L^2", "L2"}},
    {"LuaOperatorNewJx", false, false, {CreateOperatorJx, nullptr, nullptr, nullptr, CreateOperatorJxjjz}, {"Jx"}},
    {"LuaOperatorNewJy", false, false, {CreateOperatorJy, nullptr, nullptr, nullptr, CreateOperatorJyjjz}, {"Jy"}},
    {"LuaOperatorNewJz", false, false, {CreateOperatorJz, nullptr, nullptr, nullptr, CreateOperatorJzjjz}, {"Jz"}},
    {"LuaOperatorNewJplus", false, false,
     {CreateOperatorJplus, nullptr, nullptr, nullptr, CreateOperatorJplusjjz}, {"Jplus"}},
    {"LuaOperatorNewJmin", false, false,
     {CreateOperatorJmin, nullptr, nullptr, nullptr, CreateOperatorJminjjz}, {"Jmin"}},
    {"LuaOperatorNewJsqr", false, false,
     {CreateOperatorJsqr, nullptr, nullptr, nullptr, CreateOperatorJsqrjjz}, {"Jsqr", "J^2", "J2"}},
    {"LuaOperatorNewTx", false, true, {CreateOperatorTx}, {"Tx"}},
    {"LuaOperatorNewTy", false, true, {CreateOperatorTy}, {"Ty"}},
    {"LuaOperatorNewTz", false, true, {CreateOperatorTz}, {"Tz"}},
    {"LuaOperatorNewTplus", false, true, {CreateOperatorTplus}, {"Tplus"}},
    {"LuaOperatorNewTmin", false, true, {CreateOperatorTmin}, {"Tmin"}},
    {"LuaOperatorNewTsqr", false, true, {CreateOperatorTsqr}, {"Tsqr"}},
    {"LuaOperatorNewQxx", false, true, {CreateOperatorQxx}, {"Qx", "Qxx"}},
    {"LuaOperatorNewQyy", false, true, {CreateOperatorQyy}, {"Qy", "Qyy"}},
    {"LuaOperatorNewQzz", false, true, {CreateOperatorQzz}, {"Qz", "Qzz"}},
    {"LuaOperatorNewQxy", false, true, {CreateOperatorQxy}, {"Qxy", "Qyx"}},
    {"LuaOperatorNewQxz", false, true, {CreateOperatorQxz}, {"Qxz", "Qzx"}},
    {"LuaOperatorNewQyz", false, true, {CreateOperatorQyz}, {"Qyz", "Qzy"}},
    {"LuaOperatorNewldots", false, false,
     {CreateOperatorldots, nullptr, nullptr, nullptr, CreateOperatorldotsjjz}, {"ldots"}},
};

// The forms that are one-particle sums of an orbital term, the same on both lists (the T forms
// couple the spins, as the S, J and l.s forms do).
bool OrbitalSumForm(const OneShellForm& form) {
  static const char* const kNames[] = {"Lx", "Ly", "Lz", "Lplus", "Lmin", "Qx", "Qy", "Qz", "Qxy", "Qxz", "Qyz"};
  for (const char* name : kNames)
    if (std::string(form.names[0]) == name) return true;
  return false;
}

int RunOneShellForm(lua_State* L, const OneShellForm& form) {
  const uint64_t NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  if (NF == 0) throw ScriptError("Angular momentum operator acting on zero fermions is not defined");
  korvan::CheckModeCount(NF, 0, form.function);
  const korvan::ModeList first = korvan::ReadModeList(L, 2);
  const korvan::ModeList second = korvan::ReadModeList(L, 3);
  const unsigned count1 = static_cast<unsigned>(first.size()), count2 = static_cast<unsigned>(second.size());

  // After the two lists only the options list may follow: a number, a text or a boolean there is
  // refused. (A table that is no well-formed list, {{"basis"}}, is not read as options: the
  // default basis.)
  if (lua_gettop(L) >= 4) korvan::RefuseOptionsOfOtherType(L, lua_gettop(L));
  const char* basisText = nullptr;
  korvan::ReadBasisOption(L, &basisText);
  const ShellBasis basis = basisText != nullptr ? korvan::CheckShellBasis(basisText)
                                                : (count2 == count1 + 2 ? ShellBasis::jjz : ShellBasis::Y);

  const uint32_t nf = static_cast<uint32_t>(NF);
  const std::vector<uint16_t> a =
      korvan::CheckModes(first, nf, "First index contains a refference outside the range [0,%d]", form.names[0]);
  const std::vector<uint16_t> b =
      korvan::CheckModes(second, nf, "Second index contains a refference outside the range [0,%d]", form.names[0]);
  uint32_t n = 0;
  if (basis == ShellBasis::jjz) {
    if (count2 != count1 + 2)
      throw ScriptError(Format("Error in %s, 2 plus the lenght of IndexJmin (%d) is not equal to lenght of IndexJplus "
                               "(%d)\n",
                               form.function, int(count1), int(count2)));
    if (count1 % 2 != 0)
      throw ScriptError(
          Format("Error in %s, Lenght of IndexJmin (%d) is not equal to 2l\n", form.function, int(count1)));
    n = count1 / 2;
  } else {
    if (count1 != count2)
      throw ScriptError(Format("Error in %s, Lenght of IndexUp (%d) is not equal to lenght of IndexDn (%d)\n",
                               form.function, int(count1), int(count2)));
    if (form.anyPairs) {
      n = count1;
    } else {
      if (count1 % 2 != 1)
        throw ScriptError(
            Format("Error in %s, Lenght of IndexUp (%d) is not equal to 2l+1\n", form.function, int(count1)) +
            korvan::ShellLengthHint(count1));
      n = (count1 - 1) / 2;
    }
  }

  if (form.angular && 2 * n + 2 > ThreeJMaxMomentumSum)
    throw ScriptError(Format("Error in %s, angular momentum l = %d is beyond the 3j symbols (l at most %d)\n",
                             form.function, int(n), (ThreeJMaxMomentumSum - 2) / 2));
  const OneShellBuilder builder = form.builders[static_cast<int>(basis)];
  if (builder == nullptr) {
    // Nothing would be built: say so as the builders do, and refuse rather than hand out an
    // operator that silently lacks its terms.
    OneShellBuilderNotYetImplemented();
    std::fflush(stdout);
    throw ScriptError(Format("Error in %s, the operator is not available in the basis %s\n", form.function,
                             korvan::ShellBasisName(basis)));
  }
  // The lists are taken as given, repeats and shared modes included: a repeated mode carries the
  // terms of every place it stands in. The one-particle orbital forms in a spherical-type basis add
  // the same orbital term over both lists, so that a list given twice is documented use (Lz of
  // spinless orbitals as NewOperator("Lz", 3, {0, 1, 2}, {0, 1, 2}) / 2). In every other form
  // (spin, squares, l.s, T, j, any form in the jjz basis) the terms of two orbitals meet on one
  // mode, which a script rarely means (S^2 on a shared pair is no square of a spin): say so.
  if (!OrbitalSumForm(form) || basis == ShellBasis::jjz)
    korvan::WarnRepeatedModes(L, {&a, &b}, Format("NewOperator(\"%s\",...)", form.names[0]).c_str(),
                              "the operator is built as given, with the terms of every place on that mode, "
                              "and is not the operator of distinct orbitals");
  OperatorType* out = korvan::NewOperatorValue(L);
  builder(nf, n, a.data(), b.data(), out);
  return 1;
}

template <size_t I>
int OneShellFormEntry(lua_State* L) {
  return RunOneShellForm(L, kForms[I]);
}

template <size_t... I>
bool RegisterOneShellForms(std::index_sequence<I...>) {
  auto add = [](const OneShellForm& form, korvan::OperatorForm entry) {
    for (const char* name : form.names)
      if (name != nullptr) korvan::RegisterOperatorForm({name}, entry);
  };
  (add(kForms[I], &OneShellFormEntry<I>), ...);
  return true;
}

const bool kRegistered = RegisterOneShellForms(std::make_index_sequence<std::size(kForms)>());

}  // namespace
