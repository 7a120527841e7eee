// NewOperator: the script constructor of operators. A named form ("Sx", "Coulomb", "CF", ...)
// hands its remaining arguments to the native function registered for that name; the term-list
// form NewOperator(NF, NB, terms [, options]) builds the operator term by term.
//
// The set of names is open: every subsystem that supplies a form registers it from its own source
// file with KORVAN_REGISTER_OPERATOR_FORM. A name nobody registered is an unknown operator type.
#pragma once

#include <lua.hpp>

#include <initializer_list>
#include <cstdint>
#include <string>
#include <vector>

#include "manybody/operator/operator.h"

namespace korvan {

// A form receives the arguments after the name at stack positions 1, 2, ... and returns the number
// of results it pushed (one new Operator_Type value). It runs inside NewOperator's error wrapper,
// so it reports failures by throwing ScriptError.
using OperatorForm = int (*)(lua_State* L);

// Adds the form under each of the names (compared exactly, case-sensitive). A name registered
// twice keeps its first form.
void RegisterOperatorForm(std::initializer_list<const char*> names, OperatorForm form);
// The form registered under `name`, or null.
OperatorForm FindOperatorForm(const std::string& name);

// ---- shared checks of the forms ------------------------------------------------------------------

// Ladder codes name modes with 15 bits: more than 32768 modes in all are refused with an error that
// names the calling function.
void CheckModeCount(uint64_t NF, uint64_t NB, const char* function);

// Mode numbers read from a script list as given (a table of numbers; the interpreter's argument
// errors otherwise), checked later against the mode count, so that 65539 is never taken as 3.
struct ModeList {
  std::vector<double> values;
  size_t size() const { return values.size(); }
};
ModeList ReadModeList(lua_State* L, int idx);
// The list as 16-bit modes; an entry that is not an integer in 0 .. NF-1 raises `rangeMessage`
// formatted with NF - 1 (one "%d"). With `form` (the NewOperator form, "ldots") a line follows it
// that names the call, the entry and the mode, since the message itself names neither: "(in
// NewOperator("ldots", ...) entry 5 of that list is mode 10: the 10 modes are numbered from 0 to 9;
// 10 is one past the last: a list counted from 1? ...)".
std::vector<uint16_t> CheckModes(const ModeList& list, uint32_t NF, const char* rangeMessage,
                                 const char* form = nullptr);
// Lists of modes that each stand for one spin-orbital of their own (the lists of a shell, of shells
// that share no orbital): a mode named twice put the terms of two orbitals on one mode, a silently
// wrong operator. Raises "Error in <function>: mode 3 appears twice in the index lists (lists 1
// and 2)", the lists counted in the order given from `firstList` (the number of the first of them
// among all the lists of the call); `firstList` 0 for the one list of a call: "... mode 3 appears
// twice in the list of modes".
void RefuseRepeatedModes(const std::vector<const std::vector<uint16_t>*>& lists, const char* function,
                         int firstList = 1);
// The first mode named twice, told as in that message without "Error in <function>: " ("mode 3
// appears twice in the index lists (lists 1 and 2)"), or "" when every mode is named once.
std::string RepeatedModeText(const std::vector<const std::vector<uint16_t>*>& lists, int firstList = 1);
// For lists where a repeat is allowed and built as given but rarely meant: one notice on standard
// error, "<function>: mode 3 appears twice in the index lists (lists 1 and 2); <consequence>".
void WarnRepeatedModes(lua_State* L, const std::vector<const std::vector<uint16_t>*>& lists, const char* function,
                       const char* consequence, int firstList = 1);
// A single mode number argument: an integer in 0 .. NF-1, else `message` (taken as it stands).
uint16_t CheckSingleMode(lua_State* L, int idx, uint32_t NF, const char* message);
// The line that follows a mode-range message whose own text names neither the mode nor the range:
// "(mode 4 given: the 4 modes are numbered from 0 to 3; ...)", with the slip of a mode counted
// from 1 named where the mode is the count itself. `mode` is the magnitude as given (integral).
std::string ModeRangeHint(double mode, uint64_t NF, uint64_t NB);
// The line after a shell's list whose length is no 2l + 1: the lengths a shell has, and the modes
// of several shells listed as one.
std::string ShellLengthHint(size_t length);

// The one-particle bases of a shell, named by the suffixes of their builders.
enum class ShellBasis { Y = 0, Z = 1, K = 2, P = 3, jjz = 4 };
// Exact, case-sensitive lookup of a basis name; false when it is not one.
bool ParseShellBasis(const char* text, ShellBasis* basis);
// Raises "Unrecognized value for basis %s, use ..." for a name that is not a basis.
ShellBasis CheckShellBasis(const char* text);
// When the last argument is an options list, reads its "basis" option (null when absent), and
// tells whether it was one.
bool ReadBasisOption(lua_State* L, const char** basis);
const char* ShellBasisName(ShellBasis basis);

}  // namespace korvan

#define KORVAN_OPERATOR_FORM_CONCAT2(a, b) a##b
#define KORVAN_OPERATOR_FORM_CONCAT(a, b) KORVAN_OPERATOR_FORM_CONCAT2(a, b)
// KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewCoulomb, "Coulomb", "U");
#define KORVAN_REGISTER_OPERATOR_FORM(form, ...)                                 \
  static const bool KORVAN_OPERATOR_FORM_CONCAT(korvanOperatorForm_, __LINE__) = \
      (korvan::RegisterOperatorForm({__VA_ARGS__}, form), true)

int LuaNewOperator(lua_State* L);
