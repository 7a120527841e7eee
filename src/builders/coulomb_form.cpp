// NewOperator("Coulomb", ...) and its alias "U": the Coulomb interaction of one, two or four shells
// from Slater integrals, in ls coupling (spin-up and spin-down lists per shell) or in jj coupling
// (one list and a kappa per shell).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "builders/coulomb_operators.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "numeric/special/wigner.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;

// c^k(l, l') with k up to l + l' needs 3j symbols of momentum sum 2(l + l').
constexpr int kMaxShellL = ThreeJMaxMomentumSum / 4;

// Both shell readers call this while the arguments are still being read, because the builders do
// not test l themselves. The largest symbol of a shell with itself joins l, l and k = 2l, a sum of
// 4l, which is where the division by 4 in the limit comes from.
void CheckShellMomentum(int l) {
  if (l > kMaxShellL)
    throw korvan::ScriptError(korvan::Format(
        "Error in LuaOperatorNewCoulomb, shells of l = %d are beyond the 3j symbols (l at most %d)\n", l, kMaxShellL));
}
using korvan::ScriptError;

// Indexed by the 0-based shell number, so its four entries cover the largest form, the one with
// four shells.
constexpr const char* kOrdinals[] = {"first", "second", "third", "forth"};
constexpr const char* kCoulombCall = "NewOperator(\"U\",...)";

// After ReadLsShell both lists have the same odd length 2l+1, and position i in either one is the
// orbital m = i - l. The builders receive bare pointers into these vectors, so the struct has to
// outlive the builder call.
struct LsShellLists {
  std::vector<uint16_t> up, dn;
  unsigned l = 0;
};

// Shell s (0-based) of an ls form, from arguments 2 + 2s (up) and 3 + 2s (down).
LsShellLists ReadLsShell(lua_State* L, int s, uint32_t NF, bool fourShells, int basis) {
  // Argument 1 is NF, so shell 0 sits at 2 and 3 and shell 3 at 8 and 9. The integrals follow
  // directly after the last shell, at 4, 6 or 10.
  const korvan::ModeList up = korvan::ReadModeList(L, 2 + 2 * s);
  const korvan::ModeList dn = korvan::ReadModeList(L, 3 + 2 * s);
  LsShellLists out;
  if (fourShells) {
    // The doubled %%d survives this Format as a plain %d, which is left for CheckModes to fill in;
    // a single %d here would be consumed too early, without an argument.
    out.up = korvan::CheckModes(
        up, NF, Format("Index up of %s shell contains a refference outside the range [0,%%d]", kOrdinals[s]).c_str(), "U");
    out.dn = korvan::CheckModes(
        dn, NF, Format("Index dn of %s shell contains a refference outside the range [0,%%d]", kOrdinals[s]).c_str(),
        "U");
  } else {
    out.up = korvan::CheckModes(up, NF, "Index up contains a refference outside the range [0,%d]", "U");
    out.dn = korvan::CheckModes(dn, NF, "Index dn contains a refference outside the range [0,%d]", "U");
  }
  // The basis is the same for the whole call, so testing it with the first shell is enough. It
  // comes after CheckModes, so a bad index in that shell is reported before a wrong basis.
  if (s == 0 && basis == static_cast<int>(korvan::ShellBasis::jjz))
    throw ScriptError("Error in LuaOperatorNewCoulomb, Orbitals formatted according to Harmonics basis, but options "
                      "state it is a jjz basis\n");
  const int a = int(out.up.size()), b = int(out.dn.size());
  if (a != b)
    throw ScriptError(fourShells ? Format("Error in LuaOperatorNewCoulomb, For %s shell lenght of IndexUp (%d) is not "
                                          "equal to lenght of IndexDn (%d)\n",
                                          kOrdinals[s], a, b)
                                 : Format("Error in LuaOperatorNewCoulomb, Lenght of IndexUp (%d) is not equal to "
                                          "lenght of IndexDn (%d)\n",
                                          a, b));
  // An empty pair of lists passes the equality test above but stops here, since 0 % 2 is not 1.
  // The smallest shell accepted is one orbital per spin, l = 0.
  if (a % 2 != 1)
    throw ScriptError(fourShells ? Format("Error in LuaOperatorNewCoulomb, For %s shell lenght of IndexUp (%d) is not "
                                          "equal to 2l+1\n",
                                          kOrdinals[s], a)
                                 : Format("Error in LuaOperatorNewCoulomb, Lenght of IndexUp (%d) is not equal to "
                                          "2l+1\n",
                                          a));
  // Five orbitals per spin give l = 2. The length is odd and at least 1 at this point, so the
  // division is exact and l cannot be negative.
  out.l = static_cast<unsigned>((a - 1) / 2);
  CheckShellMomentum(int(out.l));
  return out;
}

// After ReadKappaShell the list holds twoJ + 1 = 2|kappa| modes, and twoJ is odd and at least 1.
// JjForm sizes the integral tables from twoJ, while the builders derive j and l again from kappa,
// so the two have to agree.
struct KappaShellList {
  std::vector<uint16_t> modes;
  int kappa = 0;
  int twoJ = 0;
};

// Shell s of a jj form: its list at 2 + 2s and its kappa at 3 + 2s.
KappaShellList ReadKappaShell(lua_State* L, int s, uint32_t NF, bool oneShell) {
  const korvan::ModeList list = korvan::ReadModeList(L, 2 + 2 * s);
  KappaShellList out;
  out.modes = korvan::CheckModes(
      list, NF,
      oneShell ? "Index of Jshell contains a refference outside the range [0,%d]"
               : Format("Index of %s J shell contains a refference outside the range [0,%%d]", kOrdinals[s]).c_str(),
      "U");
  const int length = int(out.modes.size());
  // A j shell holds 2j+1 >= 2 orbitals: an empty list is no shell.
  if (length % 2 != 0 || length == 0)
    throw ScriptError(oneShell ? Format("Error in LuaOperatorNewCoulomb, Lenght of Index for J shell (%d) is not equal "
                                        "to 2j+1 for half integer j\n",
                                        length)
                               : Format("Error in LuaOperatorNewCoulomb, Lenght of Index for %s J shell (%d) is not "
                                        "equal to 2j+1 for half integer j\n",
                                        kOrdinals[s], length));
  // Four modes give twoJ = 3, that is j = 3/2. Keeping j doubled lets all the later arithmetic
  // stay in integers.
  out.twoJ = length - 1;
  out.kappa = static_cast<int>(korvan::CheckIntegerIn(L, 3 + 2 * s, -INT32_MAX, INT32_MAX, "kappa"));
  // The length fixes only |kappa|: four modes accept kappa = -2 (l = 1) as well as kappa = 1 + 1 =
  // 2 (l = 2), and the sign selects l. A kappa of 0 gives -1 here and is refused, because twoJ is
  // at least 1.
  if (2 * std::abs(out.kappa) - 1 != out.twoJ)
    throw ScriptError(oneShell ? Format("Error in LuaOperatorNewCoulomb, j (%d/2) is not equal to |kappa|-1/2 (kappa = "
                                        "%d)\n",
                                        out.twoJ, out.kappa)
                               : Format("Error in LuaOperatorNewCoulomb, for %s shell: j (%d/2) is not equal to "
                                        "|kappa|-1/2 (kappa = %d)\n",
                                        kOrdinals[s], out.twoJ, out.kappa));
  // The limit is applied to l + 1, one unit stricter than for an ls shell: kappa = -3 has l = 2
  // and is tested as 3.
  CheckShellMomentum(KappaL(out.kappa) + 1);
  return out;
}

// An integral table: every entry read as a number before the length is looked at. A NaN or an
// infinity would reach every coefficient of the operator through the angular sums.
std::vector<double> ReadIntegrals(lua_State* L, int idx, const char* name) {
  // The length is not judged here. Each form compares it with the count its shells need, so a
  // non-finite entry is reported before a wrong length. The message counts entries from 1, as Lua
  // does.
  std::vector<double> values = luaL_checkarray_double(L, idx, nullptr);
  for (size_t k = 0; k < values.size(); ++k)
    if (!std::isfinite(values[k]))
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, entry %d of %s is %s: Slater integrals must be finite "
                               "numbers\n",
                               int(k + 1), name, std::isnan(values[k]) ? "nan" : (values[k] > 0 ? "inf" : "-inf")));
  return values;
}

// The names of the integrals a table lists, k from `first` to `last` in steps of 2: "F0, F2, F4".
std::string IntegralNames(char letter, int first, int last) {
  // With first = 1, last = 3 and the letter G the result is "G1, G3". If last is below first the
  // loop does not run and the string is empty.
  std::string names;
  for (int k = first; k <= last; k += 2) names += Format("%s%c%d", names.empty() ? "" : ", ", letter, k);
  return names;
}

// The line after a table of the wrong length: which integrals the shells take. A newcomer who
// gives a d shell {F0, F2} or a p shell {F0, F2, F4} is told the l the lists make.
std::string OneShellIntegralsHint(const LsShellLists& shell) {
  // For l = 0 the general sentence would speak of "the 1 integrals", so the single integral gets
  // its own wording. A shell of five orbitals is told that it takes 3 integrals, F0, F2, F4.
  if (shell.l == 0) return "(the shell of 1 orbital has l = 0, so F holds the one integral F0)\n";
  return Format("(the shell of %d orbitals has l = %u, so F holds the %u integrals %s, in that order)\n",
                int(shell.up.size()), shell.l, shell.l + 1, IntegralNames('F', 0, 2 * int(shell.l)).c_str());
}

// F runs over k = 0 .. 2 min(lA, lB) and G over |lA - lB| .. lA + lB, both in steps of 2, which
// gives min(lA, lB) + 1 names each. Shells of l = 1 and l = 2 are told F0, F2 and G1, G3.
std::string TwoShellIntegralsHint(const LsShellLists& a, const LsShellLists& b) {
  const int lA = int(a.l), lB = int(b.l);
  // With an l = 0 shell |lA - lB| equals lA + lB, so G has one k as well: l = 0 with l = 2 leaves
  // F0 and G2.
  if (std::min(lA, lB) == 0)
    return Format("(shells of %d and %d orbitals have l = %d and %d, so F holds the one integral F0 and G the one "
                  "integral G%d)\n",
                  int(a.up.size()), int(b.up.size()), lA, lB, std::abs(lA - lB));
  return Format("(shells of %d and %d orbitals have l = %d and %d, so F holds the %d integrals %s and G the %d "
                "integrals %s, in that order)\n",
                int(a.up.size()), int(b.up.size()), lA, lB, std::min(lA, lB) + 1,
                IntegralNames('F', 0, 2 * std::min(lA, lB)).c_str(), std::min(lA, lB) + 1,
                IntegralNames('G', std::abs(lA - lB), lA + lB).c_str());
}

// (difference)/step + 1 values, none when the difference is negative.
bool CountMatches(size_t length, int difference, int step) {
  // The sign has to be tested first, because integer division rounds toward zero: -1 / 2 + 1 would
  // be 1 and accept a table of one value for shells that share no k.
  return difference >= 0 && length == static_cast<size_t>(difference / step + 1);
}

int LsForm(lua_State* L, uint32_t NF, int n, int basis) {
  // The argument count already contains the shell count: NF, two lists and F make 4; NF, four
  // lists, F and G make 7; NF, eight lists and R make 10. The caller has refused any other n, so
  // the last branch really means 10.
  const int shells = n == 4 ? 1 : (n == 7 ? 2 : 4);
  std::vector<LsShellLists> s;
  for (int i = 0; i < shells; ++i) s.push_back(ReadLsShell(L, i, NF, shells == 4, basis));
  // Each orbital of a shell is its own mode, and the two shells of the two-shell form share none
  // (the four shells of <ab|1/r|cd> may repeat a shell: a = c is the direct term).
  if (shells <= 2) {
    // All lists go into one call so that a mode shared between up and down, or between shells A
    // and B, counts as a repeat too, not just one within a single list.
    std::vector<const std::vector<uint16_t>*> lists;
    for (const LsShellLists& shell : s) lists.insert(lists.end(), {&shell.up, &shell.dn});
    korvan::RefuseRepeatedModes(lists, kCoulombCall);
  } else {
    // Each shell is tested on its own here. The last argument, 2i + 1, is the 1-based position of
    // the shell's up list among the eight: 1, 3, 5, 7.
    for (int i = 0; i < shells; ++i) korvan::RefuseRepeatedModes({&s[i].up, &s[i].dn}, kCoulombCall, 2 * i + 1);
  }
  if (shells == 1) {
    const std::vector<double> F = ReadIntegrals(L, 4, "F");
    if (F.size() != s[0].l + 1)
      throw ScriptError(
          Format("Error in LuaOperatorNewCoulomb, Lenght of F (%d) is not equal to l+1\n", int(F.size())) +
          OneShellIntegralsHint(s[0]));
    OperatorType* O = korvan::NewOperatorValue(L);
    // The down list goes before the up list, the reverse of the script's argument order. Both are
    // plain uint16_t pointers, so the compiler would not notice a swap. The builder reads l + 1
    // values of F without a length, hence the size test above.
    CreateOperatorCoulombSingleShell(NF, s[0].l, s[0].dn.data(), s[0].up.data(), F.data(), O);
    return 1;
  }
  if (shells == 2) {
    // One count serves both tables: F takes k = 0 .. 2 min(l) and G takes |lA - lB| .. lA + lB,
    // each with min(l) + 1 values in steps of 2.
    const size_t expected = std::min(s[0].l, s[1].l) + 1;
    const std::vector<double> F = ReadIntegrals(L, 6, "F");
    if (F.size() != expected)
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of F (%d) is not equal to (Min(lA,lB)+1)\n",
                               int(F.size())) +
                        TwoShellIntegralsHint(s[0], s[1]));
    const std::vector<double> G = ReadIntegrals(L, 7, "G");
    if (G.size() != expected)
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of G (%d) is not equal to (Min(lA,lB)+1)\n",
                               int(G.size())) +
                        TwoShellIntegralsHint(s[0], s[1]));
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorCoulombTwoShellsConstantOccupation(NF, s[0].l, s[1].l, s[0].dn.data(), s[0].up.data(),
                                                     s[1].dn.data(), s[1].up.data(), F.data(), G.data(), O);
    return 1;
  }
  const int lA = int(s[0].l), lB = int(s[1].l), lC = int(s[2].l), lD = int(s[3].l);
  // c^k(l, l') vanishes unless l + l' + k is even, and one k has to serve both the pair A, C and
  // the pair B, D. An odd total means that the pairs need k of opposite parity, so no term could
  // survive.
  if ((lA + lB + lC + lD) % 2 != 0)
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulomb, lA(%d)+lB(%d)+lC(%d)+lD(%d) should be even.", lA, lB, lC, lD));
  const std::vector<double> R = ReadIntegrals(L, 10, "R");
  // This is kmax - kmin as the four-shell builder computes them. For l = 1, 2, 2, 1 it is min(3,
  // 3) - max(1, 1) = 2, so R holds two values, R1 and R3. The even total checked above makes the
  // difference even.
  const int difference = std::min(lA + lC, lB + lD) - std::max(std::abs(lA - lC), std::abs(lB - lD));
  if (!CountMatches(R.size(), difference, 2))
    throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of R (%d) is not equal to "
                             "(Min(lA+lC,lB+lD)-Max(Abs(lA-lC),Abs(lB-lD)))/2+1\n",
                             int(R.size())));
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorCoulombFourShells(NF, s[0].l, s[1].l, s[2].l, s[3].l, s[0].dn.data(), s[0].up.data(), s[1].dn.data(),
                                  s[1].up.data(), s[2].dn.data(), s[2].up.data(), s[3].dn.data(), s[3].up.data(),
                                  R.data(), O);
  return 1;
}

int JjForm(lua_State* L, uint32_t NF, int n, int basis) {
  // A numeric third argument sets the default basis to jjz, so this can only fail when the options
  // name another basis.
  if (basis != static_cast<int>(korvan::ShellBasis::jjz))
    throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Orbitals formatted according to j jz basis, but options "
                             "state it is an Harmonics basis (ibasis = %d)\n",
                             basis));
  const int shells = n == 4 ? 1 : (n == 7 ? 2 : 4);
  std::vector<KappaShellList> s;
  for (int i = 0; i < shells; ++i) s.push_back(ReadKappaShell(L, i, NF, shells == 1));
  if (shells <= 2) {
    std::vector<const std::vector<uint16_t>*> lists;
    for (const KappaShellList& shell : s) lists.push_back(&shell.modes);
    korvan::RefuseRepeatedModes(lists, kCoulombCall, shells == 1 ? 0 : 1);
  } else {
    // As in the ls form, shells may repeat one another but not a mode within themselves. There is
    // one list per shell here, so the list position is simply i + 1.
    for (int i = 0; i < shells; ++i) korvan::RefuseRepeatedModes({&s[i].modes}, kCoulombCall, i + 1);
  }
  if (shells == 1) {
    const std::vector<double> F = ReadIntegrals(L, 4, "F");
    // (2j + 1)/2 is |kappa|, the number of even k from 0 to 2j - 1. For 2j = 5 that is three
    // values, F0, F2 and F4.
    if (int(F.size()) != (s[0].twoJ + 1) / 2)
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of Flarge (%d) is not equal to (2j+1)/2 "
                               "(%d+1)/2\n",
                               int(F.size()), s[0].twoJ));
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorCoulombSingleRelativisticShell(NF, s[0].kappa, s[0].modes.data(), F.data(), O);
    return 1;
  }
  if (shells == 2) {
    // The smaller j decides both tables: 2j = 1 with 2j = 3 gives (1 + 1)/2 = 1 value in F and 1
    // in G.
    const int expected = (std::min(s[0].twoJ, s[1].twoJ) + 1) / 2;
    const std::vector<double> F = ReadIntegrals(L, 6, "F");
    if (int(F.size()) != expected)
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of F (%d) is not equal to (Min(2 j1 (%d),2 j2 "
                               "(%d))+1)/2\n",
                               int(F.size()), s[0].twoJ, s[1].twoJ));
    const std::vector<double> G = ReadIntegrals(L, 7, "G");
    if (int(G.size()) != expected)
      throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of G (%d) is not equal to (Min(2 j1 (%d),2 j2 "
                               "(%d))+1)/2\n",
                               int(G.size()), s[0].twoJ, s[1].twoJ));
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(NF, s[0].kappa, s[1].kappa, s[0].modes.data(),
                                                                 s[1].modes.data(), F.data(), G.data(), O);
    return 1;
  }
  const std::vector<double> R = ReadIntegrals(L, 10, "R");
  const int j1 = s[0].twoJ, j2 = s[1].twoJ, j3 = s[2].twoJ, j4 = s[3].twoJ;
  // These bounds are made of doubled j and so stand for 2k; a step of 2 in k is a step of 4 here.
  // Four shells of 2j = 5 and equal l give (10 - 0)/4 + 1 = 3 values, for k = 0, 2, 4.
  const int difference = std::min(j1 + j3, j2 + j4) - std::max(std::abs(j1 - j3), std::abs(j2 - j4));
  if (!CountMatches(R.size(), difference, 4))
    throw ScriptError(Format("Error in LuaOperatorNewCoulomb, Lenght of R (%d) is not equal to "
                             "(Min(2j1+2j3,2j2+2j4)-Max(Abs(2j1-2j3),Abs(2j2-2j4)))/4+1 with 2j1 = %d, 2j2 = %d, 2j3 = "
                             "%d, 2j4 = %d\n",
                             int(R.size()), j1, j2, j3, j4));
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorCoulombFourRelativisticShells(NF, s[0].kappa, s[1].kappa, s[2].kappa, s[3].kappa, s[0].modes.data(),
                                              s[1].modes.data(), s[2].modes.data(), s[3].modes.data(), R.data(), O);
  return 1;
}

// The type of argument 3 picks the coupling: the ls form has its down list there, the jj form its
// kappa. That is decided first because the default basis depends on it; the options are then taken
// off the count, and only after that can n be compared with 4, 7 and 10.
int LuaOperatorNewCoulomb(lua_State* L) {
  const uint64_t NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  int n = lua_gettop(L);
  const bool jj = n >= 3 && lua_isnumber(L, 3) != 0;
  int basis = jj ? static_cast<int>(korvan::ShellBasis::jjz) : static_cast<int>(korvan::ShellBasis::Y);
  const char* basisText = nullptr;
  // An options table is not counted in n. If it names no basis, basisText stays null and the
  // default of the chosen coupling is kept.
  if (korvan::ReadBasisOption(L, &basisText)) {
    --n;
    if (basisText != nullptr) basis = static_cast<int>(korvan::CheckShellBasis(basisText));
  }
  // Tested before the argument count, so a call with NF = 0 gets this message whatever else it
  // passes.
  if (NF == 0) throw ScriptError("Coulomb operator acting on zero fermions is not defined");
  korvan::CheckModeCount(NF, 0, "LuaOperatorNewCoulomb");
  if (n != 4 && n != 7 && n != 10)
    throw ScriptError(Format("Error in LuaOperatorNewCoulomb, called with %d arguments, expected 4, 7 or 10 (NF "
                             "followed by the lists of 1, 2 or 4 shells and their Slater integrals)\n",
                             n));
  const uint32_t nf = static_cast<uint32_t>(NF);
  return jj ? JjForm(L, nf, n, basis) : LsForm(L, nf, n, basis);
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewCoulomb, "Coulomb", "U");
