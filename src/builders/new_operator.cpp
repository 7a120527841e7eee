// NewOperator: dispatch of the named forms through their registry, and the term-list form.
#include "builders/new_operator.h"

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/script_libraries.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/string_helpers.h"
#include "manybody/operator/ladder.h"
#include "script/values/script_values.h"

namespace korvan {

namespace {

// The map is a function-local static, built on the first call. A registration that runs while
// another source file's globals are being initialised therefore finds it ready, whatever the order
// of the files.
std::map<std::string, OperatorForm>& FormRegistry() {
  static std::map<std::string, OperatorForm> forms;
  return forms;
}

struct BasisName {
  const char* text;
  ShellBasis basis;
};
// Several spellings lead to one basis. They are compared exactly, case included, and the first
// match wins.
constexpr BasisName kBasisNames[] = {
    {"SphericalHarmonicsY", ShellBasis::Y}, {"SphericalHarmonics", ShellBasis::Y}, {"BasisY", ShellBasis::Y},
    {"Y", ShellBasis::Y},                   {"TesseralHarmonicsZ", ShellBasis::Z}, {"TesseralHarmonics", ShellBasis::Z},
    {"BasisZ", ShellBasis::Z},              {"Z", ShellBasis::Z},                  {"KubicHarmonicsK", ShellBasis::K},
    {"KubicHarmonics", ShellBasis::K},      {"BasisK", ShellBasis::K},             {"K", ShellBasis::K},
    {"CubicHarmonicsK", ShellBasis::K},     {"CubicHarmonics", ShellBasis::K},
    {"PyramidalHarmonicsP", ShellBasis::P},
    {"PyramidalHarmonics", ShellBasis::P},  {"BasisP", ShellBasis::P},             {"P", ShellBasis::P},
    {"jjz", ShellBasis::jjz},               {"Basisjjz", ShellBasis::jjz},         {"Basisj", ShellBasis::jjz},
    {"j", ShellBasis::jjz},
};

}  // namespace

// All names of a form share one function. emplace keeps an existing entry, so a name registered a
// second time stays with its first form and nothing reports it.
void RegisterOperatorForm(std::initializer_list<const char*> names, OperatorForm form) {
  for (const char* name : names) FormRegistry().emplace(name, form);
}

// Returns null for an unknown name; the caller makes the error message. The lookup is exact, with
// no folding of case.
OperatorForm FindOperatorForm(const std::string& name) {
  const auto it = FormRegistry().find(name);
  return it == FormRegistry().end() ? nullptr : it->second;
}

// The counts are 64 bits wide so that the sum of two 32-bit counts cannot wrap and slip under the
// limit. A total equal to kMaxOperatorModes is still accepted.
void CheckModeCount(uint64_t NF, uint64_t NB, const char* function) {
  if (NF + NB > kMaxOperatorModes)
    throw ScriptError(Format("Error in %s: %llu fermion and %llu boson modes exceed the %u modes an operator can "
                             "address\n",
                             function, static_cast<unsigned long long>(NF), static_cast<unsigned long long>(NB),
                             kMaxOperatorModes));
}

// The entries stay doubles and are not yet tested as modes. CheckModes does that before it narrows
// them, so that 65539 is refused instead of wrapping to mode 3.
ModeList ReadModeList(lua_State* L, int idx) { return ModeList{luaL_checkarray_double(L, idx, nullptr)}; }

namespace {
// NaN fails the first comparison, infinity the second and a fraction the last; a negative zero
// passes as mode 0. With NF 0 no value passes.
bool IsModeBelow(double x, uint32_t NF) { return x >= 0.0 && x < double(NF) && x == std::floor(x); }
}  // namespace

namespace {
// The line after a list's range message: which entry, what it holds and the modes there are.
std::string ListModeHint(const char* form, size_t entry, double value, uint32_t NF) {
  // The entry is counted from 1 here, as Lua counts, while the caller's index starts at 0.
  std::string text = Format("(in NewOperator(\"%s\", ...) entry %zu of that list is ", form, entry + 1);
  // Infinity equals its own floor, so it needs the isfinite test to be told as no mode number.
  // Past this return the value is an integer and %.0f shows it exactly.
  if (!std::isfinite(value) || value != std::floor(value))
    return text + Format("%g, no mode number: modes are integers from 0 to %d)\n", value, int(NF) - 1);
  text += Format("mode %.0f: the %u modes are numbered from 0 to %d", value == 0.0 ? 0.0 : value, NF, int(NF) - 1);
  // With NF 10 the value 10 gets the question about counting from 1, 14 gets the remark on what NF
  // counts, and a negative mode gets the range alone.
  if (value == double(NF))
    text += Format("; %u is one past the last: a list counted from 1? A d shell on modes 0 to 9 is {0, 2, 4, 6, 8} "
                   "(spin up) and {1, 3, 5, 7, 9} (spin down)",
                   NF);
  else if (value > double(NF))
    text += "; NF counts every mode of the calculation, all shells and the core included";
  return text + ")\n";
}
}  // namespace

// Turns the script's numbers into 16-bit modes or throws at the first bad entry. rangeMessage is a
// format that receives one int, the highest mode NF - 1. The hint line is added only when form is
// given: for {0, 2.5} it names entry 2 and the value 2.5. Order and repetitions are kept; repeated
// modes are for RefuseRepeatedModes or WarnRepeatedModes to report.
std::vector<uint16_t> CheckModes(const ModeList& list, uint32_t NF, const char* rangeMessage, const char* form) {
  std::vector<uint16_t> out(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!IsModeBelow(list.values[i], NF)) {
      std::string message = Format(rangeMessage, int(NF) - 1);
      if (form != nullptr) message += "\n" + ListModeHint(form, i, list.values[i], NF);
      throw ScriptError(message);
    }
    out[i] = static_cast<uint16_t>(list.values[i]);
  }
  return out;
}

// Finds the first mode met a second time, in one list or across several, and returns an empty
// string when there is none. firstList is the number the message gives to lists[0]; 0 leaves list
// numbers out. For {0, 2} and {1, 2} with firstList 2, mode 2 is first noted with 1 and met again
// at e = 1, which tells lists 2 and 3. A repetition inside one list names that list twice.
std::string RepeatedModeText(const std::vector<const std::vector<uint16_t>*>& lists, int firstList) {
  std::vector<int> listOfMode;  // 1 + the place in `lists` of the list that named the mode, 0 for none
  for (size_t e = 0; e < lists.size(); ++e)
    for (uint16_t m : *lists[e]) {
      // The table grows to the highest mode met, so no mode count is needed. New places hold 0,
      // the mark for a mode not yet seen.
      if (m >= listOfMode.size()) listOfMode.resize(size_t(m) + 1, 0);
      if (listOfMode[m] != 0) {
        if (firstList == 0) return Format("mode %d appears twice in the list of modes", int(m));
        return Format("mode %d appears twice in the index lists (lists %d and %d)", int(m),
                      firstList - 1 + listOfMode[m], firstList + int(e));
      }
      listOfMode[m] = int(e) + 1;
    }
  return std::string();
}

// Throws on a repetition, for operators that make no sense with one; WarnRepeatedModes runs the
// same search but reports through luaL_warningerr, with the consequence added.
void RefuseRepeatedModes(const std::vector<const std::vector<uint16_t>*>& lists, const char* function,
                         int firstList) {
  const std::string what = RepeatedModeText(lists, firstList);
  if (!what.empty()) throw ScriptError(Format("Error in %s: %s", function, what.c_str()));
}

void WarnRepeatedModes(lua_State* L, const std::vector<const std::vector<uint16_t>*>& lists, const char* function,
                       const char* consequence, int firstList) {
  const std::string what = RepeatedModeText(lists, firstList);
  // The text goes through "%s", so a percent sign in it is not read as a conversion.
  if (!what.empty()) luaL_warningerr(L, "%s", Format("%s: %s; %s", function, what.c_str(), consequence).c_str());
}

// Unlike the rangeMessage of CheckModes, message is thrown as it stands, without formatting. The
// range is tested on the double, before the cast could wrap it.
uint16_t CheckSingleMode(lua_State* L, int idx, uint32_t NF, const char* message) {
  const double x = CheckNumber(L, idx);
  if (!IsModeBelow(x, NF)) throw ScriptError(message);
  return static_cast<uint16_t>(x);
}

// Gives the line to append to a refusal of a shell's lists. Lengths 1 to 3 get the general rule
// only; from 4 on the text also asks whether two shells were joined, as in a list of 10 modes that
// holds two d shells.
std::string ShellLengthHint(size_t length) {
  if (length == 0) return "(the lists of the shell are empty)\n";
  const std::string lengths = "(a shell of angular momentum l has 2l + 1 orbitals in each list, 1, 3, 5 or 7 for s, p, "
                              "d or f";
  if (length < 4) return lengths + ")\n";
  return lengths + Format("; %d modes in a list: two shells listed as one? build the operator of each shell and add "
                          "them)\n",
                          int(length));
}

// Bosons are numbered after the fermions, so the highest mode is NF + NB - 1. With NF 10 and NB 2,
// mode 12 is told that the modes run from 0 to 11 and that 12 is one past the last.
std::string ModeRangeHint(double mode, uint64_t NF, uint64_t NB) {
  const uint64_t count = NF + NB;
  std::string text = Format("(mode %.0f given: ", mode == 0.0 ? 0.0 : mode);
  // Returning here also keeps count - 1 below from wrapping to 2^64 - 1.
  if (count == 0) return text + "there are no modes, NF is 0)\n";
  if (NB == 0)
    text += Format("the %llu modes are numbered from 0 to %llu", static_cast<unsigned long long>(count),
                   static_cast<unsigned long long>(count - 1));
  else
    text += Format("the %llu modes, %llu fermion and then %llu boson, are numbered from 0 to %llu",
                   static_cast<unsigned long long>(count), static_cast<unsigned long long>(NF),
                   static_cast<unsigned long long>(NB), static_cast<unsigned long long>(count - 1));
  if (mode == double(count))
    text += Format("; %llu is one past the last, a mode counted from 1?", static_cast<unsigned long long>(count));
  return text + ")\n";
}

// On failure *basis is left untouched, so a caller may read it only after true.
bool ParseShellBasis(const char* text, ShellBasis* basis) {
  for (const BasisName& b : kBasisNames)
    if (std::strcmp(text, b.text) == 0) {
      *basis = b.basis;
      return true;
    }
  return false;
}

// basis starts uninitialised; it is returned only after ParseShellBasis has set it, since the
// other path throws.
ShellBasis CheckShellBasis(const char* text) {
  ShellBasis basis;
  if (!ParseShellBasis(text, &basis))
    throw ScriptError(Format("Unrecognized value for basis %s, use SphericalHarmonicsY, TesseralHarmonicsZ, "
                             "KubicHarmonicsK, PyramidalHarmonicsP, or jjz\n",
                             text));
  return basis;
}

// Looks for options only in the last argument. True means that an options list is there, not that
// it names a basis, so callers must still test *basis for null. They can use the result to leave
// the list out when counting the other arguments.
bool ReadBasisOption(lua_State* L, const char** basis) {
  *basis = nullptr;
  const int top = lua_gettop(L);
  if (top == 0 || !LuaTestOptionsList(L, top)) return false;
  LuaOptionsType options[] = {{"basis", "char*", basis}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, top, options);
  return true;
}

// Gives the long name of a basis, one that ParseShellBasis reads back to the same value. jjz is
// handled by the default branch.
const char* ShellBasisName(ShellBasis basis) {
  switch (basis) {
    case ShellBasis::Y:
      return "SphericalHarmonicsY";
    case ShellBasis::Z:
      return "TesseralHarmonicsZ";
    case ShellBasis::K:
      return "KubicHarmonicsK";
    case ShellBasis::P:
      return "PyramidalHarmonicsP";
    default:
      return "jjz";
  }
}

}  // namespace korvan

namespace {

using korvan::Format;
using korvan::ScriptError;

// Hash tables of the term blocks: 2^6 chains for a length first met in a term; the option NBitsKey
// may choose 1 to 24 bits (2^24 chains already take 64 MB).
constexpr unsigned kTermBlockBits = 6;
constexpr int kMaxKeyBitsOption = 24;
// Limits NWord, which takes one byte per boson mode and one per eight fermion modes: 32768 fermion
// modes without bosons just reach 4096.
constexpr uint64_t kMaxDeterminantBytes = 4096;

// Fills every length above the present MaxLength, not just the one asked for: from MaxLength 2, a
// term of length 4 creates 3 and 4. Blocks that exist already, such as those sized by NBitsKey,
// keep their hash tables.
void CreateBlocksUpTo(OperatorType* O, unsigned length) {
  for (unsigned k = O->MaxLength + 1; k <= length; ++k)
    if (InitOperatorFixedLength(O, k, kTermBlockBits) != 0)
      throw ScriptError(Format("ERROR: LuaNewOperator could not allocate the terms of length %u\n", k));
}

// The kind from the non-empty blocks: 1 all complex, 2 some, 0 none (or no terms at all).
void SetKindFromBlocks(OperatorType* O) {
  // Blocks without terms are left out of both counts, so a length that was created but never
  // filled cannot turn an all-complex operator into a mixed one.
  unsigned filled = 0, complex = 0;
  for (unsigned k = 0; k <= O->MaxLength; ++k) {
    if (O->l[k].N == 0) continue;
    ++filled;
    if (O->l[k].QComplex == 1) ++complex;
  }
  // The test for 0 has to come first: with no terms both counts are 0, and complex == filled would
  // call the empty operator complex.
  O->QComplex = complex == 0 ? 0u : (complex == filled ? 1u : 2u);
}

// After the refusal of a term list without its mode counts in front, or with one of them only.
constexpr const char* kTermListFormLine =
    "(a list of terms comes after the mode counts, NewOperator(NF, NB, {{i, -j, value}, ...}): NF fermion and NB "
    "boson modes, NB 0 without bosons)\n";

// Builds an operator from NF, NB, a list of terms and an optional options table. Options are read
// first, then the counts, because the blocks and the index checks depend on them; the terms are
// added one by one, and the overall kind is settled last. The new operator value stays on the
// stack below the temporaries and is what the function returns.
int TermListForm(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3 && n != 4)
    throw ScriptError(Format("ERROR: LuaNewOperator called with %d arguments, expectd 3 or 4\n", n) +
                      (n == 2 && lua_type(L, 2) == LUA_TTABLE ? kTermListFormLine : ""));
  DeterminantRestrictionType restrictions;
  const char* name = nullptr;
  korvan::VectorElements bits;
  if (n == 4) {
    // Both spellings write to the same variable, so either one serves.
    LuaOptionsType options[] = {{"restrictions", "DeterminantRestrictionType", &restrictions},
                                {"Restrictions", "DeterminantRestrictionType", &restrictions},
                                {"Name", "char*", &name},
                                {"NBitsKey", "Vector", &bits},
                                {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 4, options);
  }
  OperatorType* O = korvan::NewOperatorValue(L);
  // Many checks below can still throw once the value exists, so it is initialised before the first
  // of them.
  InitOperator(O);
  const uint64_t NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  const uint64_t NB = static_cast<uint32_t>(korvan::CheckUnsigned(L, 2));
  // One byte per boson mode plus the fermion bytes: NF 10 and NB 2 give 2 + 2 = 4. In 64 bits the
  // sum cannot overflow, and for NF 0 the min undoes the wrap of NF - 1.
  const uint64_t NWord = NB + std::min(((NF - 1) >> 3) + 1, NF);
  if (NWord > kMaxDeterminantBytes)
    // Counts up to 2^32 - 1 arrive here: as int, 2^31 and above would show negative.
    throw ScriptError(Format("ERROR: LuaNewOperator called with to many particles in he one particle basis NF= %llu, "
                             "NB=%llu\n",
                             static_cast<unsigned long long>(NF), static_cast<unsigned long long>(NB)));
  korvan::CheckModeCount(NF, NB, "LuaNewOperator");
  O->NFermion = static_cast<uint32_t>(NF);
  O->NBoson = static_cast<uint32_t>(NB);
  O->NWord = static_cast<uint32_t>(NWord);

  if (bits.complex)
    throw ScriptError("ERROR: LuaNewOperator option NBitsKey should hold real numbers of hash-key bits\n");
  // Entry k sets the key bits of the block for terms of k ladder operators, so {0, 8} gives length
  // 2 a table of 2^8 chains and says nothing about length 1.
  for (size_t k = 1; k <= bits.real.size(); ++k) {
    const double x = bits.real[k - 1];
    // Written as a negation so that NaN is skipped too, together with entries that would round to
    // 0. What passes is rounded, 7.6 to 8, and negative numbers are then refused by the range
    // test.
    if (!(std::fabs(x) > 0.5)) continue;
    const double b = std::round(x);
    if (!(b >= 1 && b <= kMaxKeyBitsOption))
      throw ScriptError(Format("ERROR: LuaNewOperator option NBitsKey entry %d (%g) should be a number of hash-key "
                               "bits between 1 and %d\n",
                               int(k), x, kMaxKeyBitsOption));
    if (InitOperatorFixedLength(O, static_cast<unsigned>(k), static_cast<unsigned>(b)) != 0)
      throw ScriptError(Format("ERROR: LuaNewOperator could not allocate the terms of length %d\n", int(k)));
  }
  if (name != nullptr) OperatorSetName(O, name);
  O->Restrictions = restrictions;

  korvan::CheckTable(L, 3);
  const int list = 3;
  const size_t count = lua_rawlen(L, list);
  const uint64_t modes = NF + NB;
  std::vector<uint16_t> codes(4);
  for (size_t t = 1; t <= count; ++t) {
    lua_rawgeti(L, list, static_cast<int>(t));
    const int term = lua_gettop(L);
    if (!lua_istable(L, term)) korvan::ThrowTypeError(L, term, "table", list);
    const size_t m = lua_rawlen(L, term);
    // The buffer is shared by all terms and only grows, so codes past length may be left over from
    // an earlier term; length alone says how many count.
    if (m > codes.size()) codes.resize(m);
    if (m == 0)
      throw ScriptError(Format("ERROR: LuaNewOperator called an empty table as operator at position %d\n", int(t)));
    // The last entry of a term is its prefactor, the others are indices. {3, -5, 2.0} has length
    // 2, and {2.0} has length 0, a constant.
    const unsigned length = static_cast<unsigned>(m - 1);
    for (unsigned j = 1; j <= length; ++j) {
      lua_rawgeti(L, term, static_cast<int>(j));
      const double x = korvan::CheckNumber(L, -1);
      lua_pop(L, 1);
      // NaN passes every comparison below; the sign of an index tells creator from annihilator.
      if (!std::isfinite(x)) {
        const std::string what = Format("index %d of operator %d", int(j), int(t));
        korvan::ThrowIntegerError(L, x, -static_cast<long long>(modes) + 1, static_cast<long long>(modes) - 1,
                                  what.c_str(), "NewOperator");
      }
      const double magnitude = std::fabs(x);
      // The range test takes the index truncated to an integer (as the message shows it); a
      // fraction is refused by the integer test that follows.
      // The truncated index is shown through %.0f: far indices do not fit an int.
      if (modes == 0 || std::floor(magnitude) > double(modes - 1))
        throw ScriptError(Format("ERROR: Opperator %d at position %d adding particle with index %.0f but there are only "
                                 "%d (%d Fermions + %d Bosons in the basis)\n)\n",
                                 int(t), int(j), std::trunc(x) + 0.0, int(modes), int(NF), int(NB)) +
                          korvan::ModeRangeHint(std::trunc(magnitude), NF, NB));
      // Only a tiny excess above an integer is forgiven. A number just below one, such as
      // 2.999999999, has a fraction near 1 and is refused.
      if (magnitude - std::floor(magnitude) > 2.220446049250313e-15)
        throw ScriptError(Format("ERROR: Opperator %d at position %d addign particle with index %f should be integer",
                                 int(t), int(j), x));
      const uint16_t mode = static_cast<uint16_t>(magnitude);
      // The codes are filled from the back, as the operator written last acts first: {3, -5,
      // value} stores 5 in codes[0] and the creator of 3 in codes[1]. signbit is used instead of x
      // < 0 so that a negative zero can name the annihilator of mode 0.
      codes[length - j] = std::signbit(x) ? mode : static_cast<uint16_t>(mode | kCreationBit);
    }
    lua_rawgeti(L, term, static_cast<int>(m));
    Complex16 value{0.0, 0.0};
    // lua_type is compared instead of asking whether the value converts, so a string such as "2"
    // is not taken for a prefactor.
    if (lua_type(L, -1) == LUA_TNUMBER) {
      value.re = lua_tonumber(L, -1);
    } else if (Complex16* z = LuaTestComplexType(L, -1)) {
      value = *z;
    } else {
      korvan::ThrowTypeError(L, -1, kComplexTypeName, list);
    }
    // Drops the prefactor and the term table, which leaves the operator on top for the next round
    // and for the final return.
    lua_settop(L, term - 1);
    if (length > O->MaxLength) CreateBlocksUpTo(O, length);
    // The script may give the ladder operators in any order, so this needs the normal-ordering
    // call, where the builders of fixed forms add their ready-ordered codes directly. Reordering
    // can yield shorter terms as well: a_0 a+_0 = 1 - a+_0 a_0.
    if (OperatorAddLaderNormalOrder(O, codes.data(), length, value.re, value.im, QDetNotOrderedFcFaBcBa) != 0)
      throw ScriptError(Format("ERROR: LuaNewOperator could not add operator %d (no memory for its complex "
                               "prefactors)\n",
                               int(t)));
  }
  SetKindFromBlocks(O);
  return 1;
}

}  // namespace

// Chooses by the type of the first argument: a number leads to TermListForm, a string to the
// registered form of that name, and anything else is an error. The type is taken strictly, so the
// string "10" is looked up as a name and not read as a mode count.
int LuaNewOperator(lua_State* L) {
  constexpr lua_CFunction self = &korvan::LuaProtected<LuaNewOperator>;
  // Reset on each call, because a call with a named form leaves the shift at 1 and the term list
  // counts its arguments unshifted.
  korvan::SetArgumentShift(L, self, 0);
  if (lua_gettop(L) == 0) throw ScriptError("ERROR: LuaNewOperator called with 0 arguments, expect at least one\n");
  if (lua_type(L, 1) == LUA_TNUMBER) return TermListForm(L);
  if (lua_type(L, 1) != LUA_TSTRING)
    throw ScriptError(
        std::string("ERROR: first argument in LuaNewOperator should be a string (use \"Oppname\" as first argument)\n") +
        (lua_type(L, 1) == LUA_TTABLE ? kTermListFormLine : ""));
  korvan::OperatorForm form = nullptr;
  {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    // Built with its length, so a name with an embedded zero is compared whole and does not match
    // the form spelled before the zero.
    const std::string name(text, length);
    form = korvan::FindOperatorForm(name);
    if (form == nullptr) {
      std::vector<std::string> known;
      // Aliases such as "Cr" are keys of their own, so they are among the suggestions too.
      for (const auto& entry : korvan::FormRegistry()) known.push_back(entry.first);
      const std::vector<std::string> meant = NearestNames(name, known);
      // Form names are compared exactly: a name in another case, or a letter off, is most likely
      // the one meant, and the manual's table is the help the message names.
      // The program has no Help function: with no name near, the line after the message says where
      // the forms are listed instead.
      const std::string hint =
          meant.empty() ? std::string("(the forms and their arguments are listed under NewOperator in the manual, "
                                      "docs/reference/operators.md; the program has no Help function)\n")
                        : "(the names of the forms are compared exactly: did you mean " + NamesAsAlternatives(meant, "\"") +
                              "?)\n";
      throw ScriptError(Format("ERROR: first argument in NewOperator (%s) is not recognized as a known operatortype\n "
                               "See Help(\"NewOperator\") for more information\n%s",
                               name.c_str(), hint.c_str()));
    }
  }
  // The form reads its arguments from 1 on; its argument errors count them as the script wrote
  // the call, with the name first.
  lua_remove(L, 1);
  // Set only after the name is removed: what the form sees as argument 2 is then told as argument
  // 3. The errors above still count from the unshifted call.
  korvan::SetArgumentShift(L, self, 1);
  return form(L);
}

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaNewOperator>("NewOperator")});
