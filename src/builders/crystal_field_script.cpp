// Script side of crystal fields: the list form {{k, q, A}, ...} of harmonic expansions, the
// NewOperator form "CF" and the global PotentialExpandedOnClm.
#include "builders/crystal_field_script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builders/crystal_field.h"
#include "builders/new_operator.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "numeric/special/wigner.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

// Reads {{k, q, A}, ...} at idx into a new expansion; A a number or a Complex_Type value.
std::unique_ptr<HarmonicsExpansion> luaL_checkarray_HarmonicsExpansion(lua_State* L, int idx) {
  const int table = lua_absindex(L, idx);
  korvan::CheckTable(L, table);
  auto e = std::make_unique<HarmonicsExpansion>();
  const size_t n = lua_rawlen(L, table);
  e->N = static_cast<uint32_t>(n);
  e->k.resize(n);
  e->q.resize(n);
  e->Re.resize(n);
  e->Im.resize(n);
  const int top = lua_gettop(L);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, table, static_cast<int>(i + 1));
    const int entry = lua_gettop(L);
    if (!lua_istable(L, entry)) {
      // {2, 0, 1}: one term without the braces of the list around it.
      if (n == 3 && i == 0 && lua_type(L, entry) == LUA_TNUMBER)
        throw ScriptError(korvan::ArgErrorText(L, table, "table expected, got number") +
                          Format("\n(the terms are a list of {k, q, A_kq}: one term goes in two pairs of braces, "
                                 "{{%s, ...}})\n",
                                 lua_tostring(L, entry)));
      // A list of numbers: the parameters of a point group given as they are, or the potential left
      // out so that the list of spin-down modes stands in its place.
      if (lua_type(L, entry) == LUA_TNUMBER)
        throw ScriptError(korvan::ArgErrorText(L, table, "table expected, got number") +
                          Format("\n(the potential is a list of terms {k, q, A_kq}, and entry %d is a number: the "
                                 "parameters of a point group become terms through PotentialExpandedOnClm, as "
                                 "PotentialExpandedOnClm(\"Oh\", 2, {0.6, -0.4}); a list of modes here is one "
                                 "with the potential left out)\n",
                                 int(i + 1)));
      korvan::ThrowTypeError(L, entry, "table", table);
    }
    const size_t length = lua_rawlen(L, entry);
    if (length != 3)
      throw ScriptError(Format("Error Harmonics Expansion, found %d indices (expected 3 {l,m,val}) at level %d\n",
                               int(length), int(i + 1)));
    // l and m as 32-bit integers: |m| of the most negative one would not be defined.
    const std::string lName = Format("l of term %d", int(i + 1)), mName = Format("m of term %d", int(i + 1));
    lua_rawgeti(L, entry, 1);
    const int32_t k = static_cast<int32_t>(korvan::CheckIntegerIn(L, -1, -INT32_MAX, INT32_MAX, lName.c_str()));
    lua_rawgeti(L, entry, 2);
    const int32_t q = static_cast<int32_t>(korvan::CheckIntegerIn(L, -1, -INT32_MAX, INT32_MAX, mName.c_str()));
    if (std::abs(q) > k)
      throw ScriptError(
          Format("Error Harmonics Expansion, |m| (%d) > l (%d) at level %d\n", int(q), int(k), int(i + 1)));
    lua_rawgeti(L, entry, 3);
    Complex16 value{0.0, 0.0};
    lua_check(L, -1, value);
    if (LuaTestComplexType(L, -1) != nullptr &&
        std::fabs(value.im) > 10.0 * (std::fabs(value.re) * 2.220446049250313e-16 + 2.2250738585072014e-308))
      e->QComplex = 1;
    e->k[i] = k;
    e->q[i] = q;
    e->Re[i] = value.re;
    e->Im[i] = value.im;
    lua_settop(L, top);
  }
  return e;
}

// Pushes {{k, q, A}, ...}: A a number for a real expansion, a Complex_Type value for every term of
// a complex one.
void LuaPushTable_HarmonicsExpansion(lua_State* L, const HarmonicsExpansion& e) {
  lua_createtable(L, static_cast<int>(e.N), 0);
  for (uint32_t t = 0; t < e.N; ++t) {
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, e.k[t]);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, e.q[t]);
    lua_rawseti(L, -2, 2);
    if (e.QComplex != 0)
      LuaPushComplexType(L, Complex16{e.Re[t], t < e.Im.size() ? e.Im[t] : 0.0});
    else
      lua_pushnumber(L, e.Re[t]);
    lua_rawseti(L, -2, 3);
    lua_rawseti(L, -2, static_cast<int>(t + 1));
  }
}

namespace {

// A number as the messages show it: "nan" whatever its sign bit, "inf" or "-inf", else %g.
std::string ShownNumber(double x) { return std::isnan(x) ? std::string("nan") : Format("%g", x); }

constexpr const char* kUpRange = "Index up contains a refference outside the range [0,%d]";
constexpr const char* kDnRange = "Index dn contains a refference outside the range [0,%d]";

struct CfPair {
  std::vector<uint16_t> up, dn;
  uint32_t l = 0;
};

// Step 7 checks of one pair for the chosen basis; fills l.
void CheckPair(CfPair* pair, korvan::ShellBasis basis) {
  const unsigned a = static_cast<unsigned>(pair->up.size()), b = static_cast<unsigned>(pair->dn.size());
  if (basis != korvan::ShellBasis::jjz) {
    const unsigned l = static_cast<unsigned>((int(a) - 1) / 2);
    if (a != b)
      throw ScriptError(Format("Error in LuaOperatorNewCF, Index of spin up and spin down should relate to the same "
                               "angular momentum (%d != %d)\n",
                               int(a), int(b)));
    if (a == 0 || a != 2 * l + 1)
      throw ScriptError(Format("Error in LuaOperatorNewCF, Lenght of Index (%d) is not equal to 2l+1 (%d)\n", int(a),
                               int(l)) +
                        korvan::ShellLengthHint(a));
    pair->l = l;
    return;
  }
  const unsigned l = (a + b - 2) / 4;
  if (a + 2 != b)
    throw ScriptError(Format("Error in LuaOperatorNewCF, Index of jmin and jmax should relate to the same angular "
                             "momentum (%d+2 != %d)\n",
                             int(a), int(b)));
  if (a + b != 4 * l + 2)
    throw ScriptError(Format("Error in LuaOperatorNewCF, Lenght of Index (%d + %d) is not equal to 4l+2 (%d)\n", int(a),
                             int(b), int(l)));
  pair->l = l;
}

korvan::ShellBasis DefaultPairBasis(const CfPair& pair) {
  const size_t a = pair.up.size(), b = pair.dn.size();
  if (a == b) return korvan::ShellBasis::Y;
  if (a + 2 == b) return korvan::ShellBasis::jjz;
  throw ScriptError(Format("Error in LuaOperatorNewCF, The two indices should be of the same lenght (angular "
                           "momentum (l) basis with spin) or the second array should be 2 longer (total angular "
                           "momentum j) lengths are %d and %d\n",
                           int(a), int(b)));
}

int LuaOperatorNewCF(lua_State* L) {
  const uint64_t NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  int n = lua_gettop(L);
  if (NF == 0) throw ScriptError("Crystal-field operator acting on zero fermions is not defined");
  korvan::CheckModeCount(NF, 0, "LuaOperatorNewCF");
  const uint32_t nf = static_cast<uint32_t>(NF);
  const char* basisText = nullptr;
  bool chosen = false;
  korvan::ShellBasis basis = korvan::ShellBasis::Y;
  if (korvan::ReadBasisOption(L, &basisText)) {
    --n;
    if (basisText != nullptr) {
      basis = korvan::CheckShellBasis(basisText);
      chosen = true;
    }
  }
  if (n != 3 && n != 4 && n != 6)
    throw ScriptError(Format("Error in LuaOperatorNewCF, called with %d arguments, 3,4 or 6 expected\n", n));

  CfPair A, B;
  const int lists = n - 2;
  std::vector<korvan::ModeList> raw;
  for (int i = 0; i < lists; ++i) raw.push_back(korvan::ReadModeList(L, 2 + i));
  std::vector<std::vector<uint16_t>> modes;
  for (int i = 0; i < lists; ++i) modes.push_back(korvan::CheckModes(raw[i], nf, i % 2 == 0 ? kUpRange : kDnRange, "CF"));

  // The crystal field is a one-particle operator, the same orbital term on the spin-up and the
  // spin-down list, so repeated modes are taken as given, as in the orbital forms Lx .. Qyz: the
  // terms of both positions add on that one mode (one list given as both lists is twice the field
  // of the spinless orbitals, the form with the one list).
  if (lists == 1) {
    A.up = A.dn = modes[0];
    const unsigned a = static_cast<unsigned>(A.up.size());
    A.l = static_cast<unsigned>((int(a) - 1) / 2);
    if (!chosen) basis = a % 2 == 1 ? korvan::ShellBasis::Y : korvan::ShellBasis::jjz;
    else if (basis != korvan::ShellBasis::jjz && (a == 0 || a != 2 * A.l + 1))
      throw ScriptError(Format("Error in LuaOperatorNewCF, Lenght of Index (%d) is not equal to 2l+1 (%d)\n", int(a),
                               int(A.l)) +
                        korvan::ShellLengthHint(a));
    B = A;
  } else {
    A.up = modes[0];
    A.dn = modes[1];
    if (!chosen) basis = DefaultPairBasis(A);
    CheckPair(&A, basis);
    if (lists == 4) {
      B.up = modes[2];
      B.dn = modes[3];
      CheckPair(&B, basis);
    } else {
      B = A;
    }
  }

  std::unique_ptr<HarmonicsExpansion> e = luaL_checkarray_HarmonicsExpansion(L, n);
  // One NaN or infinite value would reach every matrix element of its k.
  for (uint32_t t = 0; t < e->N; ++t) {
    const double re = e->Re[t], im = e->Im[t];
    if (std::isfinite(re) && std::isfinite(im)) continue;
    const std::string shown = im == 0.0 ? ShownNumber(re) : ShownNumber(re) + " + " + ShownNumber(im) + " i";
    throw ScriptError(Format("Error in LuaOperatorNewCF, the value of term %d is not a finite number (%s)\n",
                             int(t + 1), shown.c_str()));
  }
  if (lists == 1) {
    for (double& x : e->Re) x *= 0.5;
    if (e->QComplex != 0)
      for (double& x : e->Im) x *= 0.5;
  }
  for (uint32_t t = 0; t < e->N; ++t)
    if (int64_t(A.l) + B.l + e->k[t] > ThreeJMaxMomentumSum)
      throw ScriptError(Format("Error in LuaOperatorNewCF, la (%d) + k (%d) + lb (%d) is beyond the 3j symbols (at "
                               "most %d)\n",
                               int(A.l), int(e->k[t]), int(B.l), ThreeJMaxMomentumSum));
  if (basis != korvan::ShellBasis::Y) {
    // The crystal field exists only in the spherical basis: say so and refuse rather than hand out
    // an operator without its terms.
    std::printf("not yet implemented\n");
    std::fflush(stdout);
    throw ScriptError(Format("Error in LuaOperatorNewCF, crystal fields are not available in the basis %s\n",
                             korvan::ShellBasisName(basis)));
  }
  // A potential none of whose terms the selection rule lets act between the two shells gives the
  // zero operator: a dipole term within one shell, or k = 2 between p and d. Built as the rule
  // has it, but said, since a spectrum of such an operator is silently zero.
  {
    int forbidden = -1;
    bool allowed = false;
    const int la = int(A.l), lb = int(B.l);
    for (uint32_t t = 0; t < e->N && !allowed; ++t) {
      const bool imaginary = e->QComplex != 0 && t < e->Im.size() && e->Im[t] != 0.0;
      if (e->Re[t] == 0.0 && !imaginary) continue;
      const int k = int(e->k[t]);
      if ((la + lb + k) % 2 == 0 && k >= std::abs(la - lb) && k <= la + lb) allowed = true;
      else if (forbidden < 0) forbidden = int(t);
    }
    if (!allowed && forbidden >= 0) {
      const unsigned k = unsigned(e->k[size_t(forbidden)]);
      const std::string text =
          lists < 4 ? Format("NewOperator(\"CF\",...): no term of the potential acts within the shell of l = %d (term "
                             "%d has k = %u): within a shell only even k from 0 to 2l give terms, so the operator is "
                             "zero%s",
                             la, forbidden + 1, k,
                             k % 2 == 1 ? "; a dipole operator (k = 1) goes between two shells, the one that receives "
                                          "the electron first, NewOperator(\"CF\", NF, d_up, d_dn, p_up, p_dn, {{1, q, 1}})"
                                        : "")
                    : Format("NewOperator(\"CF\",...): no term of the potential acts between the shells of l = %d and "
                             "l = %d (term %d has k = %u): between two shells only k of the parity of l_A + l_B, from "
                             "|l_A - l_B| to l_A + l_B, give terms (k = 1 between p and d), so the operator is zero",
                             la, lb, forbidden + 1, k);
      luaL_warningerr(L, "%s", text.c_str());
    }
  }
  OperatorType* out = korvan::NewOperatorValue(L);
  CreateOperatorCF(nf, A.l, B.l, A.up.data(), A.dn.data(), B.up.data(), B.dn.data(), *e, out);
  return 1;
}

int LuaPotentialExpandedOnClm(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) korvan::ThrowTypeError(L, 1, "string");
  const char* group = lua_tostring(L, 1);
  const lua_Integer momentum = korvan::CheckIntegerOf<int>(L, 2, "the angular momentum");
  const std::vector<double> p = luaL_checkarray_double(L, 3, nullptr);
  const unsigned Lvalue = static_cast<unsigned>(momentum);
  const unsigned needed = momentum < 0 ? 0u : PotentialParameterCount(group, Lvalue);
  HarmonicsExpansion e;
  if (needed == 0 || momentum < 0) {
    if (momentum >= 0) PotentialExpandedOnC(group, Lvalue, p.data(), static_cast<unsigned>(p.size()), &e);
    const std::string hint = PotentialGroupHint(group);
    if (!hint.empty())
      throw ScriptError(Format("Potential of \"%s\" symmetry for angular momentum %d not found: %s\n", group,
                               int(momentum), hint.c_str()));
    throw ScriptError(
        Format("Potential of \"%s\" symmetry for angular momentum %d not found\n", group, int(momentum)));
  }
  if (p.size() < needed)
    throw ScriptError(Format("Error in PotentialExpandedOnClm, the potential of \"%s\" symmetry for angular momentum "
                             "%d needs %u parameters, %u given\n",
                             group, int(momentum), needed, unsigned(p.size())));
  // Values past those the group takes are not read. They are most often the parameters of another
  // group (D4h's four given with Oh), so the script hears that they change nothing.
  if (p.size() > needed) {
    const unsigned extra = unsigned(p.size()) - needed;
    luaL_warningerr(L, "%s",
                    Format("PotentialExpandedOnClm: the potential of \"%s\" symmetry for angular momentum %d takes "
                           "%u parameter%s, %u given: the last %u %s not used",
                           group, int(momentum), needed, needed == 1 ? "" : "s", unsigned(p.size()), extra,
                           extra == 1 ? "is" : "are")
                        .c_str());
  }
  // Only the values the table takes enter the expansion; a NaN or an infinity there would spread
  // over every coefficient.
  for (unsigned k = 0; k < needed; ++k)
    if (!std::isfinite(p[k]))
      throw ScriptError(Format("Error in PotentialExpandedOnClm, parameter %u is %s: the level energies must be finite "
                               "numbers\n",
                               k + 1, ShownNumber(p[k]).c_str()));
  if (PotentialExpandedOnC(group, Lvalue, p.data(), static_cast<unsigned>(p.size()), &e) != 0)
    throw ScriptError(
        Format("Potential of \"%s\" symmetry for angular momentum %d not found\n", group, int(momentum)));
  LuaPushTable_HarmonicsExpansion(L, e);
  return 1;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewCF, "CF");
KORVAN_REGISTER("global_functions", {korvan::Entry<LuaPotentialExpandedOnClm>("PotentialExpandedOnClm")});
