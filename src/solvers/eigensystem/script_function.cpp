// The script function Eigensystem: the lowest eigenstates of an operator from start functions or
// inside a restriction, and the one-argument dispatch to the eigen-systems of matrices and
// response functions. Every argument and option is checked before any record is touched; the
// script's wave functions are replaced only by finished states.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/verbosity.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/restriction_completions.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "script/operators/restriction_script.h"
#include "script/values/script_values.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The options of Eigensystem; destinations are filled per call.
const LuaOptionsType LuaEigensystemOptions[] = {
    {"DenseBorder", "uint32_t", nullptr},
    {"NKrylovStart", "uint32_t", nullptr},
    {"NKrylovMax", "uint32_t", nullptr},
    {"NKrylovStep", "uint32_t", nullptr},
    {"NKrylovMin", "uint32_t", nullptr},
    {"NBitsKey", "uint32_t", nullptr},
    {"epsilon", "double", nullptr},
    {"Epsilon", "double", nullptr},
    {"zero", "double", nullptr},
    {"Zero", "double", nullptr},
    {"restrictions", "DeterminantRestrictionType", nullptr},
    {"Restrictions", "DeterminantRestrictionType", nullptr},
    {"ExpandBasis", "bool", nullptr},
    {"ShiftScheme", "char*", nullptr},
    {"SparseMatrixMemory", "double-or-infinite", nullptr},
    {nullptr, nullptr, nullptr},
};

// Operators whose largest coefficient lies beyond 2^(+-this) are solved at unit scale.
constexpr int kLargestUnscaledExponent = 64;
// A constant term more than this many times the largest other coefficient is solved apart.
constexpr double kConstantApart = double(1 << 20);

// A working copy of the operator (rescaled, or repaired to Hermitian), released with the call
// unless it is taken.
struct OperatorScaledCopy {
  OperatorType op;
  bool made = false;
  OperatorScaledCopy() = default;
  ~OperatorScaledCopy() {
    if (made) FreeOperator(&op);
  }
  OperatorScaledCopy(const OperatorScaledCopy&) = delete;
  OperatorScaledCopy& operator=(const OperatorScaledCopy&) = delete;
};

// Largest number of states a script may ask for: keeps every count of the solvers (2n, L = n +
// NKrylovMax, L^2) far from 32-bit overflow.
constexpr double kMaximumStates = 1 << 20;

// The Eigensystem entry of a registration table (Matrix_func, or ResponseFunction_eigensystem, which
// no script table shows), when that
// library is part of the program.
lua_CFunction LibraryEigensystem(const char* table) {
  for (const korvan::LuaFunctionEntry& e : korvan::RegistrationEntries(table))
    if (std::strcmp(e.name, "Eigensystem") == 0) return e.function;
  return nullptr;
}

// One-argument dispatch: matrices and response functions have eigen-systems of their own.
int EigensystemDenseTable(lua_State* L) {
  bool response = false;
  if (luaL_testudata(L, 1, "ResponseFunction_Type") != nullptr) {
    response = true;
  } else if (luaL_testudata(L, 1, "Matrix_Type") != nullptr) {
    response = false;
  } else if (lua_istable(L, 1)) {
    lua_getfield(L, 1, "type");
    response = lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
  } else {
    throw ScriptError(
        "Error Eigensystem called with a single argument, which should be either a matrix (square table or one of "
        "the (block) response function types)");
  }
  lua_CFunction target = LibraryEigensystem(response ? "ResponseFunction_eigensystem" : "Matrix_func");
  if (target == nullptr)
    throw ScriptError(response ? "Error Eigensystem: eigen-systems of response functions are not available\n"
                               : "Error Eigensystem: eigen-systems of matrices are not available\n");
  const int base = lua_gettop(L) - 1;
  lua_pushcfunction(L, target);
  lua_insert(L, 1);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) {
    std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in Eigensystem";
    lua_pop(L, 1);
    throw ScriptError(message, false);
  }
  return lua_gettop(L) - base;
}

void CheckRestrictionModes(const DeterminantRestrictionType& R, const OperatorType& H, const char* what) {
  if (R.N == 0) return;
  if (R.NFermion != H.NFermion || R.NBoson != H.NBoson)
    throw ScriptError(Format("Error Eigensystem: the %s are given for %u fermion and %u boson modes, but the operator "
                             "acts on %u fermion and %u boson modes\n",
                             what, R.NFermion, R.NBoson, H.NFermion, H.NBoson));
}

void CheckStartFunction(const WaveFunctionType& psi, const OperatorType& H, int position) {
  if (psi.NFermion != H.NFermion || psi.NBoson != H.NBoson)
    throw ScriptError(Format("Error Eigensystem: start function %d (\"%s\") has %u fermion and %u boson modes, but the "
                             "operator acts on %u fermion and %u boson modes\n",
                             position, psi.name, psi.NFermion, psi.NBoson, H.NFermion, H.NBoson));
  if (psi.N == 0)
    throw ScriptError(Format("Error Eigensystem: start function %d (\"%s\") holds no determinant\n", position, psi.name));
}

// The states of the restriction form come from the space the restrictions allow: with fewer
// determinants there than states asked for, the rest would come out as zero "states" of energy 0.
// Boson occupations grow during the search, so only fermion restrictions are counted.
void CheckRestrictedSpace(const DeterminantRestrictionType& R, const OperatorType& H, unsigned n) {
  if (H.NBoson > 0) return;
  RestrictionCompletions completions(R, H.NFermion, n);
  const int64_t allowed = completions.Total();
  if (allowed == 0) {
    // A single group that nothing can meet is most often a slip (min and max swapped): it is named.
    const std::string group = UnmeetableRestrictionGroup(R);
    throw ScriptError(Format("Error Eigensystem: %u eigenstate%s asked for, but no determinant satisfies the "
                             "restrictions\n%s",
                             n, n == 1 ? "" : "s", group.empty() ? "" : ("(" + group + ")\n").c_str()));
  }
  if (allowed > 0 && uint64_t(allowed) < n)
    throw ScriptError(Format("Error Eigensystem: %u eigenstates asked for, but the restrictions allow only %lld "
                             "determinant%s\n",
                             n, (long long)allowed, allowed == 1 ? "" : "s"));
}

// What a solve hands back: every state a record with determinants, finite coefficients and norm
// 1. A failed search may leave records it never filled (no start functions could be made) or zero
// functions where the space it reached holds fewer states than asked for; none of that reaches
// the script, and the given start functions stay as they were.
void CheckStates(const std::vector<WaveFunctionType>& states, int status, bool restrictionForm) {
  for (unsigned i = 0; i < states.size(); ++i) {
    const WaveFunctionType& psi = states[i];
    const bool made = psi.KeyList && psi.Determinant && psi.Next && psi.ValueRe && (!psi.QComplex || psi.ValueIm);
    if (!made || psi.N == 0) {
      if (restrictionForm && i == 0)
        // Both a start that no determinant allows and a solve that failed leave the block released;
        // the messages printed above tell which.
        throw ScriptError("Error Eigensystem: the search failed (no start functions within the restrictions, "
                          "or a solve that did not converge: see the messages above); nothing is returned\n");
      throw ScriptError(Format("Error Eigensystem: the search failed and left state %u unmade (see the messages "
                               "above); nothing is returned\n",
                               i + 1));
    }
    if (!WaveFunctionCoefficientsFinite(psi))
      throw ScriptError(Format("Error Eigensystem: the search ended with state %u not finite; nothing is returned\n",
                               i + 1));
  }
  unsigned zero = 0, first = 0;
  for (unsigned i = 0; i < states.size(); ++i) {
    const WaveFunctionType& psi = states[i];
    const double norm = psi.QComplex ? ComplexWaveFunctionCalculateNorm(psi) : RealWaveFunctionCalculateNorm(psi);
    if (!(norm > 0.5) && zero++ == 0) first = i + 1;
  }
  if (zero == 0) return;
  if (status != 0)
    throw ScriptError(Format("Error Eigensystem: the search failed and left state %u a zero function (see the "
                             "messages above); nothing is returned\n",
                             first));
  throw ScriptError(Format("Error Eigensystem: %u eigenstates asked for, but the space reached from the start "
                           "functions holds only %u; nothing is returned\n",
                           unsigned(states.size()), unsigned(states.size()) - zero));
}

// The least a search for n states holds at once: a coefficient page of every state and of its
// image under H, and the matrix of H between the states (of the projected or the dense problem).
void RequireStatesMemory(const OperatorType& H, unsigned n) {
  const uint64_t element = H.QComplex != 0 ? 2 * sizeof(double) : sizeof(double);
  korvan::RequestBytes need{n, n, element};
  need.Add({2, n, kWaveFunctionPageSize, element});
  korvan::RequireMemory("Eigensystem",
                        Format("%u eigenstates (their coefficients and the %u x %u matrix of the operator between "
                               "them)",
                               n, n, n),
                        need);
}

// The settings after the options: everything a solver would trip over is refused here.
void CheckSettings(lua_State* L, const ConvergenceSettingsType& s, bool restrictionForm) {
  if (s.NKrylovStart > s.NKrylovMax)
    throw ScriptError(Format("Error Eigensystem: NKrylovStart (%u) must not exceed NKrylovMax (%u)\n", s.NKrylovStart,
                             s.NKrylovMax));
  if (s.NKrylovMax == 0) throw ScriptError("Error Eigensystem: NKrylovMax must be at least 1\n");
  if (restrictionForm && (s.NBitsKey < 1 || s.NBitsKey > 30))
    throw ScriptError(Format("Error Eigensystem: NBitsKey must lie between 1 and 30, %u given\n", s.NBitsKey));
  if (s.NBitsKey > 30)
    throw ScriptError(Format("Error Eigensystem: NBitsKey must lie between 1 and 30, %u given\n", s.NBitsKey));
  if (!(s.Zero >= 0.0) || !std::isfinite(s.Zero))
    throw ScriptError(Format("Error Eigensystem: Zero must be a finite number >= 0, %g given\n", s.Zero));
  // Zero scales the accepted energy variance with the spread of H: from about 10 on, the random
  // start functions themselves pass and come back as "eigenstates".
  if (s.Zero > 1.0)
    throw ScriptError(Format("Error Eigensystem: Zero must not exceed 1 (it is a relative accuracy of the energies; "
                             "larger values accept states that are not eigenstates), %g given\n",
                             s.Zero));
  if (!(s.Epsilon >= 0.0) || !std::isfinite(s.Epsilon))
    throw ScriptError(Format("Error Eigensystem: Epsilon must be a finite number >= 0, %g given\n", s.Epsilon));
  if (s.ShiftScheme == nullptr) throw ScriptError("Error Eigensystem: ShiftScheme must be a string\n");
  // Every text but "None" keeps the shift on: a misspelt "none" is told, not refused.
  if (std::strcmp(s.ShiftScheme, "None") != 0 && std::strcmp(s.ShiftScheme, "Variance") != 0 &&
      std::strcmp(s.ShiftScheme, "Automatic") != 0)
    luaL_warningerr(L,
                    "Eigensystem: ShiftScheme \"%s\" is none of \"None\", \"Variance\" and \"Automatic\"; "
                    "the energy shift stays on, as with \"Variance\"",
                    s.ShiftScheme);
  if (std::isnan(s.SparseMatrixMemory))
    throw ScriptError("Error Eigensystem: SparseMatrixMemory must be a number of bytes (negative: the default)\n");
}

// The Hermitian repair of H: 0.5 (H + H^dagger), twice, chopped at DBL_EPSILON * Zero, made into
// *out (left unmade when the first step fails). H itself is not touched: the script's operator is
// replaced by the repair only when the call succeeds, so a call that fails leaves it as it came.
void RepairHermiticity(const OperatorType* H, double zero, OperatorScaledCopy* out) {
  VerbosityPrintf(0x1, "===========Warning===================\n");
  VerbosityPrintf(0x1, "Eigensystem called with an operator that is not fully Hermitian\n");
  VerbosityPrintf(0x1, "I now will try to repair this.\n");
  VerbosityPrintf(0x1,
                  "Replace Opp by NormalOrder ( 0.5(Opp + ConjugateTranspose(Opp) ), chop at the level DBL_epsilon * "
                  "zero and repeat once.\n");
  const double chop = 2.220446049250313e-16 * zero;
  OperatorType current = *H;  // shallow: H's own terms
  OperatorType made[2];
  bool have[2] = {false, false};
  for (int round = 0; round < 2; ++round) {
    OperatorType A;
    if (OperatorConjugateTransposeNormalOrder(current, &A, QDetNotOrderedFcFaBaBc) != 0) {
      std::puts("WARNING: OperatorConjugateTransposeNormalOrder failed in LuaEigensystem, this should not happen");
      std::puts("my guess is that you are out of memory and will crash soon");
      std::fflush(stdout);
      break;
    }
    if (OperatorAddNormalOrder(&A, current, 1.0, 0.0, QDetNotOrderedFcFaBaBc) != 0) {
      std::puts("WARNING: OperatorAddNormalOrder failed in LuaEigensystem, this should not happen");
      std::puts("my guess is that you are out of memory and will crash soon");
      std::fflush(stdout);
      FreeOperator(&A);
      break;
    }
    OperatorScale(&A, 0.5, 0.0);
    OperatorRemoveSmallValues(&A, chop);
    made[round] = A;
    have[round] = true;
    current = A;
  }
  const int last = have[1] ? 1 : (have[0] ? 0 : -1);
  if (last < 0) return;
  if (last == 1 && have[0]) FreeOperator(&made[0]);
  out->op = made[last];
  out->made = true;
  std::memcpy(out->op.name, H->name, sizeof out->op.name);
  out->op.Restrictions = H->Restrictions;
}

// The solvers give an operator without a constant term a zero one for their energy shifts; the
// operator the call leaves behind gets back the block it came with.
struct ConstantTermKept {
  OperatorType* op;
  bool hadNone;
  uint32_t kind;
  explicit ConstantTermKept(OperatorType* o) : op(o), hadNone(o->l == nullptr || o->l[0].N == 0), kind(o->QComplex) {}
  ~ConstantTermKept() {
    if (hadNone && OperatorDropZeroConstant(op) != 0) op->QComplex = kind;
  }
  ConstantTermKept(const ConstantTermKept&) = delete;
  ConstantTermKept& operator=(const ConstantTermKept&) = delete;
};

// The states asked for end inside a degenerate level when the next energy the last solve knew lies
// within Zero times the spread of the energies of the last one, or within their rounding (the
// search shifts H by a constant, so only the difference is shown): the n states are then one
// arbitrary part of the level, and what is computed from them depends on which part the search
// happened on. Zero times the size of the energies, as it was, grew with a constant in H: at a
// constant of 100 a Zeeman splitting of 7e-5 was called a degenerate level.
void WarnSplitLevel(lua_State* L, const NextLevelRecord& next, unsigned n, double zero, double factor) {
  const double rounding = 64.0 * 2.220446049250313e-16 * next.scale;
  if (!next.known || !(std::fabs(next.next - next.last) <= zero * next.spread + rounding)) return;
  luaL_warningerr(L, "%s",
                  Format("Eigensystem: state %u (not asked for) has the energy of state %u within Zero (they differ "
                         "by %.2g): the %u state%s asked for split a degenerate level; ask for every state of the "
                         "level (more than %u) and average over them",
                         n + 1, n, std::fabs(next.next - next.last) * factor, n, n == 1 ? "" : "s", n)
                      .c_str());
}

// The rounds of the check of a converged search from start functions (LowerStatesOutside): a set
// that a lower state of the start functions' reach lies outside goes back to the search with its
// highest states replaced by the lower directions, at most this many times; then a warning.
constexpr int kLowerSetRounds = 3;
constexpr unsigned kLowerSetSteps = 8;
// The layers of the check stop growing once they hold more determinants than the states do
// together, or this many in a small problem: beyond that the products and union additions of the
// check would cost several times the search itself.
constexpr double kLowerSetFloor = double(1u << 20);

// Energies and the largest residual norm of a block (H psi_i formed into a growing basis); false
// when memory ran out.
bool BlockEnergies(const OperatorType& H, const std::vector<WaveFunctionType>& states, std::vector<double>* E,
                   double* residual) {
  E->assign(states.size(), 0.0);
  double worst = 0.0;
  for (size_t i = 0; i < states.size(); ++i) {
    WaveFunctionType Hpsi;
    if (OperatorPsi(H, states[i], &Hpsi) != 0) return false;
    double re = 0.0, im = 0.0, hh = 0.0;
    WaveFunctionDotProduct(states[i], Hpsi, &re, &im);
    WaveFunctionCalculateNormSqr(Hpsi, &hh);
    WaveFunctionFree(&Hpsi);
    (*E)[i] = re;
    worst = std::max(worst, hh - re * re);
  }
  *residual = std::sqrt(std::max(worst, 0.0));
  return true;
}

// After a search from start functions that converged: while a state of the start functions' reach
// lower than the highest state lies outside the states, the search goes on from the states with
// the highest ones replaced by those lower directions. Returns the search's status; a set still
// not the lowest after the rounds is delivered with a warning.
int SettleLowestSet(lua_State* L, OperatorType* H, const std::vector<WaveFunctionType*>& given,
                    std::vector<WaveFunctionType>& states, ConvergenceSettingsType* settings,
                    const DeterminantRestrictionType& searchRestriction,
                    const DeterminantRestrictionType& optionRestriction, double energyFactor,
                    double energyOffset) {
  const unsigned k = unsigned(states.size());
  std::vector<WaveFunctionType> starts(k);
  for (unsigned i = 0; i < k; ++i) starts[i] = *given[i];
  for (int round = 0;; ++round) {
    std::vector<double> E;
    double residual = 0.0;
    if (!BlockEnergies(*H, states, &E, &residual)) return 0;
    double top = -1e300, scale = 1.0;
    for (double e : E) {
      top = std::max(top, e);
      scale = std::max(scale, std::fabs(e));
    }
    // Rounding of the products, and what the states' residuals may move a Ritz value of their
    // complement by.
    const double tolerance = 1e-8 * scale + 2.0 * residual;
    std::vector<WaveFunctionType> lower;
    double lowest = 0.0;
    const double most = std::max(kLowerSetFloor, double(k) * double(states[0].N));
    const int m = LowerStatesOutside(*H, starts.data(), k, states.data(), k, optionRestriction, kLowerSetSteps,
                                     top - tolerance, most, &lower, &lowest);
    if (m <= 0) return 0;
    if (round == kLowerSetRounds) {
      for (WaveFunctionType& f : lower) WaveFunctionFree(&f);
      luaL_warningerr(L, "%s",
                      Format("Eigensystem: a state of energy %.10g, lower than state %u at %.10g, lies outside the "
                             "states found and within the reach of the start functions: the set is not the lowest; "
                             "raise NKrylovMax or NKrylovStart, or lower Epsilon",
                             lowest * energyFactor + energyOffset, k, top * energyFactor + energyOffset)
                          .c_str());
      return 0;
    }
    VerbosityPrintf(0x2, "Eigensystem: %d state%s below state %u (%.10g, the lowest %.10g) outside the states found: "
                         "the search goes on with them\n",
                    m, m == 1 ? "" : "s", k, top * energyFactor + energyOffset,
                    lowest * energyFactor + energyOffset);
    // The states by energy; the m highest give way to the lower directions.
    std::vector<unsigned> order(k);
    for (unsigned i = 0; i < k; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return E[a] < E[b]; });
    std::vector<WaveFunctionType> next(k);
    bool made = true;
    unsigned filled = 0;
    for (unsigned i = 0; i + unsigned(m) < k && made; ++i, ++filled) made = WaveFunctionCopy(states[order[i]], &next[i]) == 0;
    for (int j = 0; j < m; ++j) next[k - unsigned(m) + unsigned(j)] = lower[size_t(j)];
    if (!made || WaveFunctionArrayToSameBasis(next.data(), k) != 0) {
      for (unsigned i = 0; i < filled; ++i) WaveFunctionFree(&next[i]);
      for (WaveFunctionType& f : lower) WaveFunctionFree(&f);
      return 0;
    }
    for (unsigned i = 0; i < k; ++i) WaveFunctionFree(&states[i]);
    for (unsigned i = 0; i < k; ++i) {
      if (next[i].QComplex) ComplexWaveFunctionNormalize(&next[i]);
      else RealWaveFunctionNormalize(&next[i]);
    }
    states = next;
    const int status = BlockGroundState(H, k, settings, searchRestriction, optionRestriction, states.data(), 0);
    if (status != 0) return status;
  }
}

// Element i of a list of start functions that is none: the type error, and where the list looks
// like a restriction gone wrong (one that does not begin with the mode counts, or one inside a
// further pair of braces) a line that says so; the type error alone names start functions the
// script never meant.
[[noreturn]] void ThrowNotAStartFunction(lua_State* L, int i) {
  const int element = lua_gettop(L);
  std::string hint;
  if (lua_type(L, element) == LUA_TSTRING && i == 1) {
    hint = "Argument 2 is read as a list of start functions: it begins with a string where a restriction begins with "
           "its mode counts, {NF, NB, {\"mask\", min, max}, ...}\n";
  } else if (lua_istable(L, element) && i == 1) {
    lua_rawgeti(L, element, 1);
    if (lua_type(L, -1) == LUA_TNUMBER)
      hint = "Argument 2 is read as a list of start functions: its entry 1 is a table that begins with a number, a "
             "restriction inside a further pair of braces? Write {NF, NB, {\"mask\", min, max}, ...}\n";
    else if (lua_type(L, -1) == LUA_TSTRING)
      hint = "Argument 2 is read as a list of start functions: its entry 1 is a group {\"mask\", min, max} without "
             "the restriction's mode counts in front, {NF, NB, {\"mask\", min, max}, ...}\n";
    lua_pop(L, 1);
  }
  if (hint.empty()) korvan::ThrowTypeError(L, element, kWavefunctionTypeName, 2);
  const std::string text = korvan::ArgErrorText(
      L, 2, korvan::Format("%s expected, got %s", kWavefunctionTypeName, luaL_typename(L, element)));
  throw ScriptError(text + "\n" + hint);
}

int LuaEigensystem(lua_State* L) {
  if (lua_gc(L, LUA_GCISRUNNING, 0) != 0) lua_gc(L, LUA_GCCOLLECT, 0);
  VerbosityPrintf(0x10000000, "Start of LuaEigensystem\n");

  const int nargs = korvan::DropTrailingNils(L, 2);
  // Before any record of the operator form exists: the one-argument form reads the table's
  // `type` through its __index, which may raise.
  if (nargs == 1) return EigensystemDenseTable(L);
  ConvergenceSettingsType settings = InitConvergenceSettings();
  DeterminantRestrictionType optionRestriction;
  DeterminantRestrictionType searchRestriction;
  bool expandBasis = true;
  if (nargs < 2 || nargs > 4)
    throw ScriptError(Format("Error Eigensystem called with %d arguments, 1, 2, 3 or 4 expected\n", nargs));

  OperatorType* H = korvan::CheckOperator(L, 1);

  // ---- argument 2: restriction, list of start functions or one start function
  bool restrictionForm = false;
  std::vector<WaveFunctionType*> given;  // the script's records, replaced at the end
  if (lua_istable(L, 2)) {
    lua_rawgeti(L, 2, 1);
    restrictionForm = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (restrictionForm) {
      luaL_setarray_DeterminatRestrictionType(L, 2, &searchRestriction);
      if (nargs == 2)
        throw ScriptError(
            "Error Eigensystem called with 2 arguments, whereby the first is the operator and the second a set of "
            "restrictions\nNeed a thrid argument how many eigenstates should be calculated\n");
      if (searchRestriction.N == 0) throw ScriptError("Error Eigensystem: the restrictions hold no group\n");
      CheckRestrictionModes(searchRestriction, *H, "restrictions");
    } else {
      const int k = int(lua_rawlen(L, 2));
      if (k == 0) throw ScriptError("Error Eigensystem called with an empty list of start functions\n");
      for (int i = 1; i <= k; ++i) {
        lua_rawgeti(L, 2, i);
        WaveFunctionType* psi = korvan::TestWavefunction(L, -1);
        if (psi == nullptr) ThrowNotAStartFunction(L, i);
        lua_pop(L, 1);
        for (int j = 0; j < int(given.size()); ++j) {
          if (given[j] == psi || given[j]->ValueRe.get() == psi->ValueRe.get())
            throw ScriptError(Format("Eigensystem called with a list of functions. Function with name \"%s\" is at "
                                     "position %d and %d\n",
                                     psi->name, j + 1, i));
        }
        CheckStartFunction(*psi, *H, i);
        given.push_back(psi);
      }
    }
  } else {
    // A number here is most often the number of states written before the restriction, or with the
    // restriction left out: the type error alone speaks of start functions the script never meant.
    if (lua_type(L, 2) == LUA_TNUMBER)
      throw ScriptError(korvan::ArgErrorText(L, 2, korvan::Format("%s expected, got number", kWavefunctionTypeName)) +
                        "\n(argument 2 is a restriction or start functions, and the number of states comes after "
                        "a restriction: Eigensystem(H, {NF, NB, {\"mask\", min, max}, ...}, n [, options]), or "
                        "Eigensystem(H, psi [, options]) from a start function)\n");
    WaveFunctionType* psi = korvan::CheckWavefunction(L, 2);
    CheckStartFunction(*psi, *H, 1);
    given.push_back(psi);
  }

  // ---- argument 3 of the restriction form: the number of states
  unsigned nStates = 0;
  if (restrictionForm) {
    // (Says what came instead: Eigensystem(H, R, options) without the count is a common slip. A
    // numeric text is a number here, as for the interpreter's own number arguments.)
    if (!lua_isnumber(L, 3)) korvan::ThrowTypeError(L, 3, "number");
    const double x = lua_tonumber(L, 3);
    if (!(x >= 1.0) || x > kMaximumStates || x != std::floor(x))
      korvan::ThrowIntegerError(L, x, 1, static_cast<long long>(kMaximumStates), "the number of eigenstates",
                                "Eigensystem");
    nStates = unsigned(x);
  }

  // ---- options: always the last argument
  const int optionsIndex = nargs == 4 ? 4 : (nargs == 3 && !restrictionForm ? 3 : 0);
  if (optionsIndex == 3 && lua_type(L, 3) == LUA_TNUMBER)
    throw ScriptError(korvan::ArgErrorText(L, 3, "table expected, got number") +
                      "\nWith start functions Eigensystem(H, psi [, options]) finds as many states as it is given "
                      "functions and puts them in their place; a number of states goes with a restriction, "
                      "Eigensystem(H, R, n)\n");
  if (optionsIndex != 0) {
    std::vector<LuaOptionsType> options(std::begin(LuaEigensystemOptions), std::end(LuaEigensystemOptions));
    void* destinations[] = {&settings.DenseBorder, &settings.NKrylovStart, &settings.NKrylovMax,
                            &settings.NKrylovStep, &settings.NKrylovMin,   &settings.NBitsKey,
                            &settings.Epsilon,     &settings.Epsilon,      &settings.Zero,
                            &settings.Zero,        &optionRestriction,     &optionRestriction,
                            &expandBasis,          &settings.ShiftScheme, &settings.SparseMatrixMemory};
    for (size_t i = 0; i < sizeof destinations / sizeof destinations[0]; ++i) options[i].destination = destinations[i];
    // NBitsKey is the log2 of a hash table's size: a value that is no 32-bit count says the range
    // the option takes, not that of its type (0 in the start-function form, where it is not used;
    // a whole number beyond the range is refused with the settings below).
    for (const double x : korvan::NumbersGivenToOption(L, optionsIndex, "NBitsKey")) {
      if (!(x >= 0.0 && x <= 4294967295.0) || x != std::floor(x))
        korvan::ThrowIntegerError(L, x, restrictionForm ? 1 : 0, 30, "option NBitsKey", "Eigensystem");
    }
    LuaCheckOptions(L, optionsIndex, options.data());
  }
  CheckSettings(L, settings, restrictionForm);
  CheckRestrictionModes(optionRestriction, *H, "option restrictions");
  const unsigned k = restrictionForm ? nStates : unsigned(given.size());
  if (!restrictionForm && settings.DenseBorder < k) settings.DenseBorder = k;
  if (restrictionForm && !expandBasis)
    throw ScriptError("Error Eigensystem: ExpandBasis false needs start functions, not restrictions\n");
  // More states than the restriction allows is the plainer fault, and said first: a count beyond
  // the space would otherwise meet the memory check and name a size that was never the problem.
  if (restrictionForm) CheckRestrictedSpace(searchRestriction, *H, nStates);
  RequireStatesMemory(*H, k);
  const DeterminantRestrictionType& confining = optionRestriction.N > 0 ? optionRestriction : H->Restrictions;
  if (restrictionForm && confining.N > 0 && H->NBoson == 0 && confining.NWord == searchRestriction.NWord) {
    // The search starts inside the restriction and then stays inside the option Restrictions (or
    // the operator's own): the states lie where both hold, so the two must share a determinant.
    DeterminantRestrictionType both = searchRestriction;
    for (uint32_t g = 0; g < confining.N; ++g) {
      both.MinOcc.push_back(confining.MinOcc[g]);
      both.MaxOcc.push_back(confining.MaxOcc[g]);
      both.Mask.push_back(confining.Mask[g]);
    }
    both.N += confining.N;
    if (RestrictionCompletions(both, H->NFermion, 1).Total() == 0)
      throw ScriptError(Format("Error Eigensystem: %u eigenstate%s asked for, but no determinant satisfies both the "
                               "restrictions and the %s\n",
                               nStates, nStates == 1 ? "" : "s",
                               optionRestriction.N > 0 ? "option Restrictions" : "restrictions of the operator"));
  }

  // ---- coefficients that are not finite have no eigenstates at all
  for (size_t i = 0; i < given.size(); ++i)
    if (!WaveFunctionCoefficientsFinite(*given[i]))
      throw ScriptError(Format("Error Eigensystem: start function %u has a coefficient that is not finite\n",
                               unsigned(i + 1)));
  int largestExponent = 0;
  double constant = 0.0;  // the constant term of H
  bool constantApart = false;
  {
    double largest = 0.0, largestOther = 0.0;
    for (unsigned L = 0; L <= H->MaxLength; ++L) {
      const OperatorFixedLengthType& b = H->l[L];
      for (uint32_t t = 0; t < b.N; ++t) {
        const double re = b.QComplex == 1 ? b.V[t].re : b.VRe[t];
        const double im = b.QComplex == 1 ? b.V[t].im : 0.0;
        if (!std::isfinite(re) || !std::isfinite(im))
          throw ScriptError("Error Eigensystem: the operator has a coefficient that is not finite\n");
        largest = std::max(largest, std::max(std::fabs(re), std::fabs(im)));
        if (L > 0) largestOther = std::max(largestOther, std::max(std::fabs(re), std::fabs(im)));
        else if (t == 0) constant = re;
      }
    }
    constantApart = constant != 0.0 && std::fabs(constant) > kConstantApart * largestOther;
    if (constantApart) largest = largestOther;
    largestExponent = largest > 0.0 ? std::ilogb(largest) : 0;
  }

  // ---- working states: copies, so that the script's values stay intact until the end
  std::vector<WaveFunctionType> states(k);
  if (!restrictionForm) {
    for (unsigned i = 0; i < k; ++i) states[i] = *given[i];
    // The first member's basis grows to the union: it must not be the script's own storage.
    WaveFunctionType first;
    if (WaveFunctionCopy(*given[0], &first) != 0) {
      korvan::CollectBeforeRetry(L);
      if (WaveFunctionCopy(*given[0], &first) != 0) throw ScriptError("Out of memory in Eigensystem");
    }
    std::memcpy(first.name, given[0]->name, sizeof first.name);
    states[0] = first;
    if (k > 1 && WaveFunctionArrayToSameBasis(states.data(), k) != 0) {
      korvan::CollectBeforeRetry(L);
      for (unsigned i = 1; i < k; ++i) states[i] = *given[i];
      WaveFunctionType again;
      if (WaveFunctionCopy(*given[0], &again) != 0) throw ScriptError("Out of memory in Eigensystem");
      std::memcpy(again.name, given[0]->name, sizeof again.name);
      states[0] = again;
      if (WaveFunctionArrayToSameBasis(states.data(), k) != 0) throw ScriptError("Out of memory in Eigensystem");
    }
    // A start function with determinants outside the option Restrictions would keep them in the
    // basis (the growth only tests what H adds), so the states returned would leave the space the
    // call confines them to: the search starts from the part of each start function inside it.
    // An operator with a restriction of its own confines its images the same way.
    const DeterminantRestrictionType& confining = optionRestriction.N > 0 ? optionRestriction : H->Restrictions;
    if (expandBasis && !WaveFunctionMeetsRestriction(states[0], confining)) {
      BlockWaveFunctionRestrict(states.data(), k, confining);
      if (states[0].N == 0)
        throw ScriptError(Format("Error Eigensystem: no determinant of the start function%s meets the %s\n",
                                 k == 1 ? "" : "s",
                                 optionRestriction.N > 0 ? "option Restrictions" : "restrictions of the operator"));
    }
    if (!expandBasis && states[0].N < k)
      throw ScriptError(Format("Error Eigensystem: %u eigenstates asked for, but with ExpandBasis false the start "
                               "functions hold only %u determinant%s\n",
                               k, states[0].N, states[0].N == 1 ? "" : "s"));
    // Every member now owns its coefficients (a deep copy, or a new function on the shared basis),
    // so normalising leaves the script's values alone.
    for (unsigned i = 0; i < k; ++i) WaveFunctionNormalize(&states[i]);
  }

  // ---- Hermiticity: refused before anything changes; a nearly Hermitian operator is solved as its
  // repair, which replaces the script's operator once the call has succeeded
  OperatorScaledCopy repaired;
  switch (QOperatorHermitian(*H, settings.Zero)) {
    case 1:
      break;
    case 2:
      RepairHermiticity(H, settings.Zero, &repaired);
      break;
    case 0:
      throw ScriptError("Eigensystem called with an operator that is not Hermitian\n" +
                        NonHermitianTermsText(*H, settings.Zero, "H"));
    default:
      std::puts("WARNING: QOperatorHermitian failed in LuaEigensystem, this should not happen");
      std::puts("my guess is that you are out of memory and will crash soon");
      std::fflush(stdout);
      break;
  }

  // ---- scale: the searches' tests carry absolute floors (the smallest double, 2^-511), so an
  // operator far from unit scale is solved as the exact multiple H 2^-k, which has the same
  // eigenstates.
  // A constant term far beyond the other terms is left out of the operator solved (it shifts every
  // energy alike and changes no state): kept, it sets the rounding of every product, so that at
  // 1e13 on a Hubbard ring of spread 10 the states came out wrong by 8 in energy, each passing the
  // variance test's rounding floor.
  OperatorType* source = repaired.made ? &repaired.op : H;
  OperatorScaledCopy scaled;
  OperatorType* work = source;
  double energyFactor = 1.0;  // the energies of H from those of the operator solved ...
  double energyOffset = 0.0;  // ... and the constant left out
  {
    const int k = largestExponent;
    const bool rescale = k > kLargestUnscaledExponent || k < -kLargestUnscaledExponent;
    if (rescale || constantApart) {
      scaled.made = true;
      if (OperatorCopy(&scaled.op, *source) != 0) throw ScriptError("Out of memory in Eigensystem");
      std::memcpy(scaled.op.name, source->name, sizeof scaled.op.name);
      scaled.op.Restrictions = source->Restrictions;
      if (constantApart && scaled.op.l[0].N > 0) {
        OperatorTakeConstant(&scaled.op);
        energyOffset = constant;
      }
      if (rescale && OperatorScale(&scaled.op, std::ldexp(1.0, -k), 0.0) != 0)
        throw ScriptError("Out of memory in Eigensystem");
      work = &scaled.op;
      if (rescale) energyFactor = std::ldexp(1.0, k);
    }
  }

  // ---- solve
  int status = 0;
  LatestNextLevel() = NextLevelRecord{};
  StartMayMissLowestClass() = false;
  {
    const ConstantTermKept constantKept(source);
    if (expandBasis) {
      status = BlockGroundState(work, k, &settings, searchRestriction, optionRestriction, states.data(),
                                restrictionForm ? settings.NBitsKey : 0);
      if (status == 0 && !restrictionForm)
        status = SettleLowestSet(L, work, given, states, &settings, searchRestriction, optionRestriction, energyFactor,
                                 energyOffset);
    } else {
      status = BlockLanczosGroundStateConserveBasis(work, states.data(), k, &settings);
    }
  }
  CheckStates(states, status, restrictionForm);
  if (status == 0) WarnSplitLevel(L, LatestNextLevel(), k, settings.Zero, energyFactor);
  if (status == 0 && StartMayMissLowestClass())
    luaL_warningerr(L, "%s",
                    "Eigensystem: H keeps the numbers of many parts (the electrons of parts it does not couple, "
                    "levels without hopping), too many classes of them for the random start to hold each, and its "
                    "diagonal gives no guide to the lowest: the states found may lie in a class above the lowest; "
                    "give start functions or a restriction that fixes those numbers");
  if (k > 1) WaveFunctionArraySeperateBasis(states.data(), k);

  // ---- results
  if (repaired.made) {
    FreeOperator(H);
    *H = repaired.op;
    repaired.made = false;
  }
  int results = 0;
  if (restrictionForm) {
    if (k == 1) lua_push(L, states[0]);
    else LuaPushTable_WaveFunctionType(L, states.data(), k);
    results = 1;
  } else {
    for (unsigned i = 0; i < k; ++i) *given[i] = states[i];
  }
  if (status != 0)
    luaL_warning(L, "Eigensystem: the %d state%s did not converge; the states are delivered as far as the search got "
                    "(the \"Returned\" line of verbosity 0x2 gives their variances; a larger NKrylovMax, fewer states "
                    "or a tighter restriction let it converge)",
                 int(k), k == 1 ? "" : "s");
  return results;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaEigensystem>("Eigensystem")});
