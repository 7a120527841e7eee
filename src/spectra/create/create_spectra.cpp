// CreateSpectra: spectra <psi|T^+ 1/(w + E0 - H + i Gamma/2) T|psi> for every pair of a
// transition operator and an initial state, by exact diagonalisation on the H-invariant
// determinant space of the excited states when it is small, else by Lanczos chains.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/chain_files.h"
#include "greens/chains/green_dense_forms.h"
#include "greens/chains/green_records.h"
#include "greens/chains/green_spectra.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/progress.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/verbosity.h"
#include "host/written_files.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/operator_matrix.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/compact_matrix.h"
#include "numeric/spectrum_record.h"
#include "script/operators/restriction_script.h"
#include "script/values/script_values.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "greens/response/response_tables.h"
#include "spectra/create/create_spectra_tensor.h"
#include "spectra/resonant/resonant_arguments.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/create/operator_without_constant.h"
#include "spectra/create/response_table_writers.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// The largest term of a Hamiltonian whose spectra are computed: 2^500, about 3.3e150, so that sums
// of many terms stay well below the root of the largest double number (1.3e154).
constexpr double kLargestSpectrumTerm = 0x1p500;

// A chain element that is no number (a norm that overflowed): no spectrum is made of it.
void CheckChainFinite(const TriDiagonalMatrixType& chain, unsigned pair) {
  bool finite = true;
  for (uint32_t k = 1; k <= chain.N && k < chain.a.size(); ++k) finite = finite && std::isfinite(chain.a[k]);
  for (uint32_t k = 0; k < chain.N && k < chain.b.size(); ++k) finite = finite && std::isfinite(chain.b[k]);
  if (!finite)
    throw ScriptError(Format("Error CreateSpectra: the Lanczos chain of pair %u holds a number beyond the range of "
                             "double numbers (its norms overflow); write the Hamiltonian in a larger unit of energy\n",
                             pair));
}

constexpr double kUnsetLow = 1.7976931348623157e308;
constexpr double kUnsetHigh = -1.7976931348623157e308;

constexpr const char* kOutOfMemoryTail =
    " Out of memory?\nTry to split the call to several calls for different wave-functions or transition operators\n";

struct Request {
  ConvergenceSettingsType cs = InitConvergenceSettings();
  bool Tensor = false;
  bool Sigma = false;
  bool KrylovBasis = false;
  double E0 = kUnsetLow;
  uint32_t ForceDenseMethod = 0;
  std::optional<std::string> file;  // a copy: the script may drop its string while the call runs
};

// ---- arguments -----------------------------------------------------------------------------------

constexpr double kLargestNE = 2147483647.0;  // the records count their steps in 32 signed bits

// A number as the interpreter would show it ("nan" whatever its sign bit).
std::string NumberText(double x) { return std::isnan(x) ? std::string("nan") : Format("%.14g", x); }

// Every option NE of the list at idx, whatever the case of its name, must be an integer from 1 to
// kLargestNE: the option reader would wrap a negative or too large count into a valid-looking one.
// Values that are no numbers are left to the reader's own message.
void CheckEnergySteps(lua_State* L, int idx) {
  for (const double x : korvan::NumbersGivenToOption(L, idx, "NE"))
    if (!(x >= 1.0 && x <= kLargestNE && x == std::floor(x)))
      throw ScriptError(Format("Error CreateSpectra called with NE = %s, the number of energy steps should be "
                               "an integer from 1 to 2147483647\n",
                               NumberText(x).c_str()));
}

// The grid and the width must be numbers: a NaN end or width gives a spectrum of NaNs, a negative
// width a spectrum whose imaginary part has the wrong sign.
void CheckGridOptions(const Request& r) {
  const auto finite = [](double x) { return std::isfinite(x); };
  if (!finite(r.cs.Emin))
    throw ScriptError(Format("Error CreateSpectra called with Emin = %s, Emin should be a finite number\n",
                             NumberText(r.cs.Emin).c_str()));
  if (!finite(r.cs.Emax))
    throw ScriptError(Format("Error CreateSpectra called with Emax = %s, Emax should be a finite number\n",
                             NumberText(r.cs.Emax).c_str()));
  if (!(finite(r.cs.Gamma) && r.cs.Gamma >= 0.0))
    throw ScriptError(Format(
        "Error CreateSpectra called with Gamma = %s, Gamma should be a finite number not below 0 (0: chosen from "
        "the grid)\n",
        NumberText(r.cs.Gamma).c_str()));
  if (r.cs.Gamma > 0.0 && r.cs.Gamma < kSmallestLorentzianWidth)
    throw ScriptError(Format("Error CreateSpectra called with Gamma = %s, Gamma should be 0 (chosen from the grid) "
                             "or at least 1e-150: a narrower line is no number where a grid point meets a pole\n",
                             NumberText(r.cs.Gamma).c_str()));
  if (!finite(r.E0))
    throw ScriptError(
        Format("Error CreateSpectra called with E0 = %s, E0 should be a finite number\n", NumberText(r.E0).c_str()));
  if (r.cs.Emin != kUnsetLow && r.cs.Emax != kUnsetHigh && !(r.cs.Emin < r.cs.Emax))
    throw ScriptError(Format("Error CreateSpectra called with Emin = %s and Emax = %s, Emin should be below Emax\n",
                             NumberText(r.cs.Emin).c_str(), NumberText(r.cs.Emax).c_str()));
  if (r.cs.Emin != kUnsetLow && r.cs.Emax != kUnsetHigh && GridSpanOverflows(r.cs.Emin, r.cs.Emax))
    throw ScriptError(Format("Error CreateSpectra called with Emin = %s and Emax = %s, the distance Emax - Emin "
                             "should be a finite number\n",
                             NumberText(r.cs.Emin).c_str(), NumberText(r.cs.Emax).c_str()));
}

void ReadOptions(lua_State* L, int idx, Request& r) {
  CheckEnergySteps(L, idx);
  const char* file = nullptr;
  LuaOptionsType options[] = {{"Tensor", "bool", &r.Tensor},
                              {"Sigma", "bool", &r.Sigma},
                              {"KrylovBasis", "bool", &r.KrylovBasis},
                              {"NTri", "uint32_t", &r.cs.NTri},
                              {"epsilon", "double", &r.cs.Epsilon},
                              {"Epsilon", "double", &r.cs.Epsilon},
                              {"restrictions", "DeterminantRestrictionType", &r.cs.Restrictions},
                              {"Restrictions", "DeterminantRestrictionType", &r.cs.Restrictions},
                              {"Emin", "double", &r.cs.Emin},
                              {"Emax", "double", &r.cs.Emax},
                              {"NE", "uint32_t", &r.cs.NE},
                              {"Gamma", "double", &r.cs.Gamma},
                              {"E0", "double", &r.E0},
                              {"DenseBorder", "uint32_t", &r.cs.DenseBorder},
                              {"ForceDenseMethod", "uint32_t", &r.ForceDenseMethod},
                              {"SparseMatrixMemory", "double-or-infinite", &r.cs.SparseMatrixMemory},
                              {"file", "char*", &file},
                              {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, idx, options);
  SpectraCheckEpsilon("CreateSpectra", r.cs.Epsilon);
  if (file != nullptr) r.file = std::string(file);
  CheckGridOptions(r);
}

// A response function in either script form (its "type" read raw, so that no metamethod of the
// script's table runs in the middle of the argument checks).
bool IsResponseFunctionTable(lua_State* L, int idx) { return lua_isResponsefunction(L, idx) != 0; }

// What argument 4 most likely was meant to be when it is no self-energy at all: a nil (a variable
// never set, or misspelt) or a list of options in which a pair lost its value to a nil. The
// self-energy message alone sends a script that never meant one looking in the wrong place.
std::string LikelyMeaningOfArgument4(lua_State* L, int idx) {
  if (lua_isnil(L, idx))
    return "Argument 4 of CreateSpectra is nil: a variable that was never set (a misspelt name?); options are a "
           "list of pairs {{\"NE\", 1000}, ...}\n";
  const int type = lua_type(L, idx);
  if (type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TBOOLEAN)
    return Format("Argument 4 of CreateSpectra is a %s: options are a list of pairs {{\"NE\", 1000}, ...}\n",
                  luaL_typename(L, idx));
  if (!lua_istable(L, idx)) return "";
  const size_t n = lua_rawlen(L, idx);
  if (n == 2) {
    lua_rawgeti(L, idx, 1);
    std::string single;
    if (lua_type(L, -1) == LUA_TSTRING)
      single = Format("Argument 4 of CreateSpectra, {\"%s\", ...}, is one option not wrapped in the list of pairs: "
                      "write {{\"%s\", value}}\n",
                      lua_tostring(L, -1), lua_tostring(L, -1));
    lua_pop(L, 1);
    if (!single.empty()) return single;
  }
  std::string hint;
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, idx, int(k));
    bool pairLike = lua_istable(L, -1) && lua_rawlen(L, -1) >= 1;
    if (pairLike) {
      lua_rawgeti(L, -1, 1);
      pairLike = lua_type(L, -1) == LUA_TSTRING;
      if (pairLike && hint.empty() && lua_rawlen(L, -2) == 1)
        hint = Format("Entry %zu of argument 4 of CreateSpectra, {\"%s\"}, is an option without its value: the value "
                      "is nil (a variable that was never set, or a misspelt name?)\n",
                      k, lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!pairLike) return "";
  }
  // Every entry a pair and a further list after it: the options split in two lists, the first
  // then read as a self-energy.
  if (hint.empty() && n > 0 && lua_istable(L, idx + 1))
    hint = "Argument 4 of CreateSpectra is a list of options, and so is argument 5: all options go in one list "
           "of pairs, {{\"NE\", 1000}, {\"Gamma\", 0.1}, ...}\n";
  return hint;
}

// The forms a self-energy may take. Nothing of it enters the spectra computed here.
void CheckSingleSelfEnergy(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  if (SpectraTypeArray* S = LuaTestSpectra(L, idx)) {
    if (S->N != 1) throw ScriptError("Error in self energy. A spectrum object with more than one spectrum is given\n");
    return;
  }
  if (IsResponseFunctionTable(L, idx)) return;
  if (lua_istable(L, idx) && lua_rawlen(L, idx) == 2) {
    lua_rawgeti(L, idx, 1);
    unsigned n = 1;
    if (lua_istable(L, -1)) {
      n = unsigned(lua_rawlen(L, -1));
    } else if (!luaL_testudata(L, -1, "Operator_Type")) {
      korvan::ThrowTypeError(L, -1, "Operator_Type");
    }
    lua_pop(L, 1);
    lua_rawgeti(L, idx, 2);
    if (SpectraTypeArray* S = LuaTestSpectra(L, -1)) {
      if (unsigned(S->N) != n * n)
        throw ScriptError(Format(
            "Error in self energy. A spectrum object for %d operators should have %d*%d elements instead of %d\n", n, n,
            n, S->N));
    } else if (!IsResponseFunctionTable(L, -1)) {
      throw ScriptError(
          "Error in format of self energy with operators, should be of Spectra_Type or ResponsFunction_Type\n");
    }
    lua_pop(L, 1);
    return;
  }
  throw ScriptError(
      "Error reading self energy, wrong format. Self energy should be either of Spectra_Type, of ResponsFunction_Type "
      "or a table containing an operator or table of operators and one of the previous two\n");
}

void CheckSelfEnergyForms(lua_State* L, int idx);

void CheckSelfEnergyArgument(lua_State* L, int idx) {
  const std::string hint = LikelyMeaningOfArgument4(L, idx);
  try {
    CheckSelfEnergyForms(L, idx);
  } catch (const ScriptError& e) {
    if (hint.empty()) throw;
    std::string message = e.what();
    if (message.empty() || message.back() != '\n') message += '\n';
    throw ScriptError(message + hint, e.withPosition());
  }
  luaL_warning(L, "CreateSpectra: the self-energy argument has no effect on the spectra computed here; it is ignored");
}

void CheckSelfEnergyForms(lua_State* L, int idx) {
  const bool single = !lua_istable(L, idx) || [&] {
    if (lua_rawlen(L, idx) != 2) return false;
    lua_rawgeti(L, idx, 1);
    const bool op = luaL_testudata(L, -1, "Operator_Type") != nullptr;
    const bool table = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!op && !table) korvan::ThrowTypeError(L, idx, "Operator_Type");
    return op;
  }() || IsResponseFunctionTable(L, idx);
  if (single) {
    CheckSingleSelfEnergy(L, idx);
  } else {
    const size_t n = lua_rawlen(L, idx);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, idx, int(k));
      CheckSingleSelfEnergy(L, -1);
      lua_pop(L, 1);
    }
  }
}

void CheckCounts(const std::vector<const OperatorType*>& T, const std::vector<const WaveFunctionType*>& psi,
                 const OperatorType& H, const Request& r) {
  for (size_t k = 1; k < psi.size(); ++k) {
    if (psi[k]->NFermion != psi[0]->NFermion)
      throw ScriptError(Format("Wave-function %d has a different number of Fermions (%d) than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NFermion), int(psi[0]->NFermion)));
    if (psi[k]->NBoson != psi[0]->NBoson)
      throw ScriptError(Format("Wave-function %d has a different number of Bosons (%d) than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NBoson), int(psi[0]->NBoson)));
  }
  for (size_t k = 1; k < T.size(); ++k) {
    if (T[k]->NFermion != T[0]->NFermion)
      throw ScriptError(Format(
          "Transition Operator %d has a different number of Fermions (%d) than Transition Operator 1 (%d)\n",
          int(k + 1), int(T[k]->NFermion), int(T[0]->NFermion)));
    if (T[k]->NBoson != T[0]->NBoson)
      throw ScriptError(
          Format("Transition Operator %d has a different number of Bosons (%d) than Transition Operator 1 (%d)\n",
                 int(k + 1), int(T[k]->NBoson), int(T[0]->NBoson)));
  }
  const WaveFunctionType& p = *psi[0];
  if (p.NFermion != T[0]->NFermion)
    throw ScriptError(Format("Wave-functions have different number of Fermions (%d) than transition operators (%d)",
                             int(p.NFermion), int(T[0]->NFermion)));
  if (p.NBoson != T[0]->NBoson)
    throw ScriptError(Format("Wave-functions have different number of Bosons (%d) than transition operators (%d)",
                             int(p.NBoson), int(T[0]->NBoson)));
  if (p.NFermion != H.NFermion)
    throw ScriptError(Format(
        "Wave-functions have different number of Fermions (%d) than the Hamilton operator used for the propagator (%d)",
        int(p.NFermion), int(H.NFermion)));
  if (p.NBoson != H.NBoson)
    throw ScriptError(Format(
        "Wave-functions have different number of Bosons (%d) than the Hamilton operator used for the propagator (%d)",
        int(p.NBoson), int(H.NBoson)));
  const DeterminantRestrictionType& R = r.cs.Restrictions;
  if (R.N > 0) {
    if (p.NFermion != R.NFermion)
      throw ScriptError(
          Format("Wave-functions have different number of Fermions (%d) than the definitions of the restrictions (%d)",
                 int(p.NFermion), int(R.NFermion)));
    if (p.NBoson != R.NBoson)
      throw ScriptError(
          Format("Wave-functions have different number of Bosons (%d) than the definitions of the restrictions (%d)",
                 int(p.NBoson), int(R.NBoson)));
  }
}

void CheckHermitian(const OperatorType& H, double zero) {
  switch (QOperatorHermitian(H, zero)) {
    case 1: return;
    case 2:
      VerbosityPrintf(0x10,
                      "CreateSpectra called with an operator that is not fully Hermitian\nStrongly sugested to stop "
                      "the calculation and repair this\n\n\n\nDo it\n\n\nReally Check this\n\n\nDid you?\n\n\n");
      return;
    case 0:
      throw ScriptError("CreateSpectra called with an operator that is not Hermitian\n" +
                        NonHermitianTermsText(H, zero, "H"));
    default:
      std::fflush(stdout);
      std::printf("WARNING: QOperatorHermitian failed in LuaCreateSpectra, this should not happen\n");
      std::printf("my guess is that you are out of memory and will crash soon\n");
      return;
  }
}

// ---- computation ---------------------------------------------------------------------------------

double NormSquared(const WaveFunctionType& psi) {
  if (psi.N == 0) return 0.0;
  double re = 0.0, im = 0.0;
  WaveFunctionDotProduct(psi, psi, &re, &im);
  return re;
}

// H (or T) applied with the restrictions of the call, else with the operator's own, else plainly.
int Apply(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* out, const Request& r) {
  if (r.cs.Restrictions.N > 0) return OperatorPsiRestricted(O, psi, out, r.cs.Restrictions);
  if (O.Restrictions.N > 0) return OperatorPsiRestricted(O, psi, out, O.Restrictions);
  return OperatorPsi(O, psi, out);
}

struct Grid {
  double Emin, Emax, Gamma;
  uint32_t NE;
};

// The grid from the pole range, for every end the script left unset.
Grid GridDefaults(const Request& r, double lo, double hi, double scale = 0.0) {
  Grid g{r.cs.Emin, r.cs.Emax, r.cs.Gamma, r.cs.NE};
  const bool lowUnset = g.Emin == kUnsetLow, highUnset = g.Emax == kUnsetHigh;
  // Poles whose energies differ only by rounding are one pole: their span would give a window of
  // rounding width and a width Gamma that blows the spectrum up.
  if (!ResonantSinglePole(lo, hi, scale)) {
    const double s = hi - lo;
    if (lowUnset) g.Emin = lo - s / 8.0;
    if (highUnset) g.Emax = hi + s / 8.0;
  } else {
    // A pole within rounding of the energy zero E0 (T psi = psi: an identity, a number operator of
    // a full shell) is at zero; its rounding, 1e-15, would give a window of that width.
    const double p = lo < hi ? 0.5 * (lo + hi) : lo;
    if (ResonantWithinRounding(std::min(p, 0.0), std::max(p, 0.0), scale)) {
      if (lowUnset) g.Emin = -1.0;
      if (highUnset) g.Emax = 1.0;
    } else if (p < 0.0) {
      if (lowUnset) g.Emin = 2.125 * p;
      if (highUnset) g.Emax = -0.125 * p;
    } else {
      if (lowUnset) g.Emin = -0.125 * p;
      if (highUnset) g.Emax = 2.125 * p;
    }
  }
  // One end given and the other from the poles may cross: the default width would come out
  // negative and turn the spectrum upside down.
  if (!(g.Emin < g.Emax) || !std::isfinite(g.Emax - g.Emin))
    throw ScriptError(Format("Error CreateSpectra the energy grid from Emin = %s to Emax = %s is empty or reversed; "
                             "give Emin below Emax\n",
                             NumberText(g.Emin).c_str(), NumberText(g.Emax).c_str()));
  if (g.Gamma == 0.0) g.Gamma = 10.0 * (g.Emax - g.Emin) / double(g.NE);
  // A finite grid near the largest number still gives an infinite default width, and every point
  // of the spectrum would come out NaN.
  if (!std::isfinite(g.Gamma))
    throw ScriptError(Format("Error CreateSpectra the energy grid from Emin = %s to Emax = %s in %u steps gives the "
                             "default width Gamma = 10 (Emax - Emin) / NE beyond the largest number; give Gamma or a "
                             "narrower grid\n",
                             NumberText(g.Emin).c_str(), NumberText(g.Emax).c_str(), unsigned(g.NE)));
  return g;
}

// The size of the energy zeros and of H, against which a pole's distance from zero is rounding or
// not.
double LargestMagnitude(const std::vector<double>& E0, const OperatorType& H) {
  double m = OperatorLargestTerm(H);
  for (double e : E0) m = std::max(m, std::fabs(e));
  return m;
}

// n spectra named "Spectrum %i" on one grid, all points zero.
SpectraTypeArray MakeSpectra(unsigned n, const Grid& g, double lo, double hi) {
  SpectraType templ;
  templ.NE = int32_t(g.NE);
  templ.Emin = g.Emin;
  templ.Emax = g.Emax;
  templ.dE = (g.Emax - g.Emin) / double(g.NE);
  templ.EminPole = lo;
  templ.EmaxPole = hi;
  templ.Gamma = g.Gamma;
  templ.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  SpectraTypeArray S;
  S.Name = std::string();
  S.Spectrum.resize(n);
  for (unsigned k = 0; k < n; ++k) {
    SpectrumAllocateOrThrow(templ, &S.Spectrum[k]);
    std::snprintf(S.Spectrum[k].Name, sizeof(S.Spectrum[k].Name), "Spectrum %i", int(k));
  }
  return S;
}

// Lowest and highest pole over all pairs, relative to their shifts; (0, 0) when no pair has one.
struct PoleRange {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void Add(double e) {
    lo = std::min(lo, e);
    hi = std::max(hi, e);
  }
  void Settle() {
    if (lo > hi) lo = hi = 0.0;
  }
};

// Grows B to the span of the determinants reachable by H. False as soon as B (or one product)
// holds more than `limit` determinants.
bool CloseUnderH(const OperatorType& H, WaveFunctionType& B, const Request& r, uint64_t limit) {
  // On a large space of few electrons (a lattice) the rounds up to the limit take seconds to
  // minutes before any chain starts: the line says that they run and how far the space has grown.
  const korvan::progress::Scope task("space H reaches");
  for (uint64_t round = 1;; ++round) {
    korvan::progress::Basis(B.N);
    korvan::progress::Step(round);
    const uint32_t before = B.N;
    WaveFunctionType t;
    if (Apply(H, B, &t, r) != 0) throw ScriptError(std::string("OperatorPsi failed in calculation of spectra\n") + kOutOfMemoryTail);
    if (WaveFunctionAddMultipliedUnionBasis(&t, B, 0.0) != 0)
      throw ScriptError(std::string("WaveFunctionAddMultipliedUnionBasis failed in calculation of spectra\n") +
                        kOutOfMemoryTail);
    if (t.N > limit) return false;
    if (NormSquared(t) > 0.0) WaveFunctionNormalize(&t);
    if (WaveFunctionAddUnionBasis(&B, t) != 0)
      throw ScriptError(std::string("WaveFunctionAddUnionBasis failed in calculation of spectra\n") + kOutOfMemoryTail);
    if (B.N > limit) return false;
    if (B.N == before) return true;
  }
}

// The chain's length up to the first level the recursion could not reach (b[i] = 0 within
// rounding): later levels belong to an exhausted Krylov space and carry no weight.
void CutExhaustedChain(TriDiagonalMatrixType& chain) {
  double scale = 0.0;
  for (uint32_t i = 1; i < chain.N; ++i) {
    scale = std::max({scale, std::fabs(chain.a[i]), i > 1 ? std::fabs(chain.b[i - 1]) : 0.0});
    if (chain.b[i] <= 64.0 * DBL_EPSILON * scale) {
      chain.N = i;
      chain.a.resize(i + 1);
      chain.b.resize(i);
      return;
    }
  }
}

// The non-empty Krylov vectors of one chain as a list of wave functions.
void PushKrylovVectors(lua_State* L, std::vector<WaveFunctionType>& vectors) {
  lua_createtable(L, int(vectors.size()), 0);
  int index = 0;
  for (WaveFunctionType& v : vectors) {
    if (v.N == 0) {
      WaveFunctionFree(&v);
      continue;
    }
    lua_push(L, v);
    lua_rawseti(L, -2, ++index);
  }
}

using spectra_warnings::WeightedPoles;

int DenseMethod(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi, WaveFunctionType& B,
                const std::vector<double>& E0, const Request& r) {
  const unsigned n = unsigned(phi.size());
  // ForceDenseMethod takes any space: a matrix beyond the machine is refused before it is made.
  SpectraRequireDenseMemory("CreateSpectra", B.N, H.QComplex != 0 || B.QComplex != 0);
  CompactMatrixType M;
  {
    // A dense solve of a few thousand determinants takes seconds to minutes in one call: the line
    // says which step runs and on how many determinants, as it cannot count within the call.
    const korvan::progress::Scope task("dense matrix of H");
    korvan::progress::Basis(B.N);
    if (OperatorToDeterminantMatrix(&H, &B, &M) != 0)
      throw ScriptError(std::string("OperatorToDeterminantMatrix failed in calculation of spectra\n") + kOutOfMemoryTail);
  }
  CompactMatrixType V;
  V.Ni = n;
  V.Nj = B.N;
  V.QComplex = B.QComplex != 0 || std::any_of(phi.begin(), phi.end(), [](const WaveFunctionType& p) { return p.QComplex != 0; }) ? 1 : 0;
  if (InitCompactMatrix(&V) != 0)
    throw ScriptError(
        "InitCompactMatrix failed in calculation of spectra\n Out of memory?\nTry to split the call to several calls "
        "for different wave-functions or transition operators or use sparse methods ({\"DenseBorder\",0} in "
        "options)\n");
  for (unsigned k = 0; k < n; ++k) {
    for (uint32_t e = 1; e <= B.N; ++e) {
      double re = 0.0, im = 0.0;
      WaveFunctionPrefactorDet(phi[k], WaveFunctionDet(B, e), &re, &im);
      if (V.QComplex)
        V.C(k, e - 1) = Complex16{re, im};
      else
        V.Re(k, e - 1) = re;
    }
    WaveFunctionFree(&phi[k]);
  }
  std::vector<ListOfPoles> P(n);
  CompactMatrixType U;  // eigenvectors of H on B, one per row, in pole order
  {
    const korvan::progress::Scope task("dense eigenstates of H");
    korvan::progress::Basis(B.N);
    if (B.N > 0 && HermitianCompactMatrixToListOfPolesWithEigenstates(&M, P.data(), &V, &U) != 0)
      throw ScriptError("HermitianCompactMatrixToListOfPoles failed in calculation of spectra\n");
  }
  // The eigenvalues of H on the space T psi reaches include the levels T psi has no weight on (other
  // symmetries of the same determinants, rounding of 1e-30): as for the chains, only poles that
  // carry weight set the window, so that the dense and the Lanczos method choose the same grid.
  // Degenerate levels count with their whole weight, as a chain has them.
  PoleRange range;
  const double relative = spectra_warnings::WindowPoleWeight(r.cs.Epsilon);
  const double scale = LargestMagnitude(E0, H);
  for (unsigned k = 0; k < n; ++k) {
    std::vector<double> weight(P[k].N);
    for (uint32_t i = 0; i < P[k].N; ++i) weight[i] = std::fabs(P[k].b[i]);
    const std::vector<double> level = spectra_warnings::LevelWeights(P[k].a.data(), weight.data(), P[k].N, scale);
    double largest = 0.0;
    for (uint32_t i = 0; i < P[k].N; ++i) largest = std::max(largest, level[i]);
    for (uint32_t i = 0; i < P[k].N; ++i)
      if (level[i] > relative * largest) range.Add(P[k].a[i] - E0[k]);
  }
  range.Settle();
  const Grid g = GridDefaults(r, range.lo, range.hi, scale);
  SpectraTypeArray S = MakeSpectra(n, g, range.lo, range.hi);
  for (unsigned k = 0; k < n; ++k)
    if (P[k].N > 0 && ListOfPolesToSpectrum(E0[k], P[k], &S.Spectrum[k]) != 0)
      throw ScriptError("ListOfPolesToSpectrum failed in calculation of spectra\n");
  {
    std::vector<WeightedPoles> poles(n);
    for (unsigned k = 0; k < n; ++k)
      for (uint32_t i = 0; i < P[k].N; ++i) {
        poles[k].energy.push_back(P[k].a[i] - E0[k]);
        poles[k].weight.push_back(std::fabs(P[k].b[i]));
      }
    spectra_warnings::WarnWeightOutsideWindow(L, "CreateSpectra", poles, g.Emin, g.Emax, g.Gamma);
  }
  LuaPushSpectra(L, std::move(S));
  lua_createtable(L, int(n), 0);
  for (unsigned k = 0; k < n; ++k) {
    for (uint32_t i = 0; i < P[k].N; ++i) P[k].a[i] -= E0[k];
    LuaPushTable_ListOfPoles(L, &P[k]);
    lua_rawseti(L, -2, int(k + 1));
  }
  if (!r.KrylovBasis) return 2;
  PushSpectraEigenstates(L, B, U);
  return 3;
}

// The option file: chain k goes to the file named by the option when there is one pair, else to
// "<file>_kk". A file that cannot be written or closed ends the call with an error naming it.
void WriteChainFile(const Request& r, unsigned n, unsigned k, const TriDiagonalMatrixType& chain) {
  if (!r.file) return;
  const std::string name = n == 1 ? *r.file : *r.file + Format("_%02u", k);
  errno = 0;
  if (FilePrintPlainTriDiagonalMatrix(chain, name.c_str(), "w") != 0) {
    const int error = errno;
    throw ScriptError(Format("Error CreateSpectra could not write the chain file %s%s\n", name.c_str(),
                             korvan::WriteFailureReason(error, name).c_str()));
  }
}

// The width the chains' error estimate works with: the broadening, at least Epsilon in the units
// of H (in units of 1e-12 and below an absolute Epsilon cut the chains after a few levels, and a
// ring's spectrum at E = 0 read 30 times its value).
double ChainWidth(double Epsilon, double Gamma, const OperatorType& H) {
  return std::max(LanczosWidthFloor(Epsilon, H), Gamma);
}

int LanczosMethod(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi, const std::vector<double>& E0,
                  const Request& r) {
  const unsigned n = unsigned(phi.size());
  const double w = ChainWidth(r.cs.Epsilon, r.cs.Gamma, H);
  // A chain whose basis stops growing goes on with H as a sparse matrix within this budget.
  const LanczosSparseMatrixBudgetScope budget(r.cs.SparseMatrixMemory);
  std::vector<TriDiagonalMatrixType> chains(n);
  std::vector<std::vector<WaveFunctionType>> krylov(r.KrylovBasis ? n : 0);
  std::vector<bool> empty(n, false), full(n, false);
  // Start vectors on at most NTri determinants, kept for the judgement of chains that end at NTri:
  // a chain whose whole space has at most NTri determinants is complete there.
  const uint32_t nTri = std::max<uint32_t>(r.cs.NTri, 1);
  std::vector<WaveFunctionType> small(n);
  for (unsigned k = 0; k < n; ++k)
    if (phi[k].N > 0 && phi[k].N <= nTri && WaveFunctionCopy(phi[k], &small[k]) != 0) WaveFunctionFree(&small[k]);
  {
  const korvan::progress::Scope task("chain");
  // A chain's fixed basis serves the next one where it holds its start (the x and y chains of a
  // spectrum share their symmetry sector).
  const LanczosChainBasisScope kept;
  // The next chain, offered to the one that runs (LanczosChainCompanion), and whether it was made.
  std::unique_ptr<LanczosChainCompanion> companion;
  for (unsigned k = 0; k < n; ++k) {
    korvan::progress::Step(k + 1, n);
    TriDiagonalMatrixType& chain = chains[k];
    if (companion && companion->Take()) {
      companion.reset();
      WaveFunctionFree(&phi[k]);
      CutExhaustedChain(chain);
      CheckChainFinite(chain, k + 1);
      full[k] = chain.N == std::max<uint32_t>(r.cs.NTri, 1);
      WriteChainFile(r, n, k, chain);
      continue;
    }
    companion.reset();
    empty[k] = !(NormSquared(phi[k]) > 0.0);
    // A start vector without weight has the zero function as its Green's function.
    chain.N = empty[k] ? 1 : std::max<uint32_t>(r.cs.NTri, 1);
    if (InitTriDiagonalMatrix(&chain) != 0)
      throw ScriptError(std::string("InitTriDiagonalMatrix failed in calculation of spectra\n") + kOutOfMemoryTail);
    chain.mu = 0.0;
    if (empty[k]) {
      chain.a.assign(2, 0.0);
      chain.b.assign(1, 0.0);
      WaveFunctionFree(&phi[k]);
      WriteChainFile(r, n, k, chain);
      continue;
    }
    int status = 0;
    if (r.KrylovBasis) {
      krylov[k].resize(chain.N);
      status = r.cs.Restrictions.N > 0 ? LanczosTriDiagonalizeKrylovRestricted(H, std::move(phi[k]), r.cs.Restrictions,
                                                                               r.cs.Epsilon, &chain, krylov[k].data())
                                       : LanczosTriDiagonalizeKrylov(H, std::move(phi[k]), r.cs.Epsilon, &chain,
                                                                     krylov[k].data());
    } else {
      // Two chains of one sector share the passes over its sparse matrix.
      if (r.cs.Restrictions.N == 0 && k + 1 < n && NormSquared(phi[k + 1]) > 0.0) {
        TriDiagonalMatrixType& next = chains[k + 1];
        next.N = std::max<uint32_t>(r.cs.NTri, 1);
        if (next.N >= 3 && InitTriDiagonalMatrix(&next) == 0) {
          next.mu = 0.0;
          companion = std::make_unique<LanczosChainCompanion>(H, phi[k + 1], r.cs.Epsilon, &next, w);
        }
      }
      status = r.cs.Restrictions.N > 0
                   ? LanczosTriDiagonalizeRestricted(H, std::move(phi[k]), r.cs.Restrictions, r.cs.Epsilon, &chain, w)
                   : LanczosTriDiagonalize(H, std::move(phi[k]), r.cs.Epsilon, &chain, w);
      if (companion) companion->Close();
    }
    if (status != 0)
      throw ScriptError(Format("LanczosTriDiagonalize failed in calculation of spectra (pair %u)\n", k + 1));
    CutExhaustedChain(chain);
    CheckChainFinite(chain, k + 1);
    // A chain the recursion shortened (its space exhausted) is exact, whatever its length.
    full[k] = chain.N == std::max<uint32_t>(r.cs.NTri, 1);
    WriteChainFile(r, n, k, chain);
  }
  }
  // The pole range covers the poles that carry weight. Beyond a near breakdown of the recursion
  // (a space exhausted up to rounding and truncation) a long chain holds levels of no weight
  // whose energies may lie anywhere; they must not widen the energy window.
  PoleRange range;
  std::vector<double> values, vectors;
  std::vector<WeightedPoles> poles(n);
  const double relative = spectra_warnings::WindowPoleWeight(r.cs.Epsilon);
  for (unsigned k = 0; k < n; ++k) {
    if (empty[k]) continue;
    const TriDiagonalMatrixType& c = chains[k];
    values.assign(c.N, 0.0);
    if (TriDiagonalMatrixToEigensystemVectors(c, values.data(), vectors, "CreateSpectra") != 0)
      throw ScriptError("TriDiagonalMatrixToEigensystem failed in calculation of spectra\n");
    double largest = 0.0;
    for (uint32_t j = 0; j < c.N; ++j) largest = std::max(largest, vectors[size_t(j) * c.N] * vectors[size_t(j) * c.N]);
    for (uint32_t j = 0; j < c.N; ++j) {
      const double weight = vectors[size_t(j) * c.N] * vectors[size_t(j) * c.N];
      if (weight > relative * largest) range.Add(values[j] - E0[k]);
      poles[k].energy.push_back(values[j] - E0[k]);
      poles[k].weight.push_back(weight);
    }
  }
  range.Settle();
  const Grid g = GridDefaults(r, range.lo, range.hi, LargestMagnitude(E0, H));
  SpectraTypeArray S = MakeSpectra(n, g, range.lo, range.hi);
  for (unsigned k = 0; k < n; ++k)
    if (!empty[k]) TriDiagonalMatrixToSpectrum(E0[k], chains[k], &S.Spectrum[k]);
  spectra_warnings::WarnWeightOutsideWindow(L, "CreateSpectra", poles, g.Emin, g.Emax, g.Gamma);
  {
    std::vector<double> change(n, -1.0);
    for (unsigned k = 0; k < n; ++k)
      if (full[k]) {
        change[k] = spectra_warnings::ChainChange(E0[k], chains[k], S.Spectrum[k]);
        if (change[k] > spectra_warnings::kChainChange && small[k].N > 0 &&
            spectra_warnings::ReachedSpaceWithin(H, small[k], &r.cs.Restrictions, nTri))
          change[k] = -1.0;
      }
    spectra_warnings::WarnChainsAtNTri(L, "CreateSpectra", change, std::max<uint32_t>(r.cs.NTri, 1));
  }
  LuaPushSpectra(L, std::move(S));
  lua_createtable(L, int(n), 0);
  for (unsigned k = 0; k < n; ++k) {
    for (uint32_t i = 1; i <= chains[k].N; ++i) chains[k].a[i] -= E0[k];
    LuaPushTable_TriDiagonalMatrixType(L, &chains[k]);
    lua_rawseti(L, -2, int(k + 1));
  }
  if (!r.KrylovBasis) return 2;
  if (n == 1) {
    PushKrylovVectors(L, krylov[0]);
  } else {
    lua_createtable(L, int(n), 0);
    for (unsigned k = 0; k < n; ++k) {
      PushKrylovVectors(L, krylov[k]);
      lua_rawseti(L, -2, int(k + 1));
    }
  }
  return 3;
}

constexpr const char* kNoOperators = "Errof CreateSpectra called with a table of transition operators of length 0\n";
constexpr const char* kNoStates = "Errof CreateSpectra called with a table of wave functions of length 0\n";

// What the block (Tensor) paths need of the request; the grid defaults stay those of this file.
TensorSpectraRequest TensorRequest(const Request& r, unsigned nPsi, const OperatorType& H, double constant) {
  TensorSpectraRequest t;
  t.constant = constant;
  t.KrylovBasis = r.KrylovBasis;
  t.NTri = r.cs.NTri;
  t.Epsilon = r.cs.Epsilon;
  t.Gamma = r.cs.Gamma;
  t.Restrictions = r.cs.Restrictions;
  t.SparseMatrixMemory = r.cs.SparseMatrixMemory;
  t.E0Set = r.E0 != kUnsetLow;
  t.nPsi = nPsi;
  t.file = r.file ? &*r.file : nullptr;
  const double size = OperatorLargestTerm(H);
  t.grid = [&r, size](double lo, double hi, double E0) {
    const Grid g = GridDefaults(r, lo, hi, std::max(size, std::fabs(E0)));
    return TensorSpectraGrid{g.Emin, g.Emax, g.Gamma, g.NE};
  };
  return t;
}

}  // namespace

void PushSpectraEigenstates(lua_State* L, const WaveFunctionType& B, const CompactMatrixType& U) {
  const uint32_t count = B.N == 0 ? 0 : U.Ni;
  lua_createtable(L, int(count), 0);
  for (uint32_t k = 0; k < count; ++k) {
    WaveFunctionType w;
    if (U.QComplex && !B.QComplex) {
      if (MakeComplexWaveFunctionFromReal(&w, B) != 0)
        throw ScriptError(std::string("WaveFunctionInit failed in WaveFunctionCopy\n") + kOutOfMemoryTail);
    } else if (WaveFunctionCopy(B, &w) != 0) {
      throw ScriptError(std::string("WaveFunctionAddUnionBasis failed in WaveFunctionCopy\n") + kOutOfMemoryTail);
    }
    for (uint32_t e = 1; e <= w.N; ++e) {
      // The copy holds B's determinants in another order: column by determinant.
      const uint32_t column = WaveFunctionIndexDet(&B, WaveFunctionDet(w, e)) - 1;
      if (U.QComplex) {
        const Complex16 z = U.C(k, column);
        WaveFunctionRe(w, e) = z.re;
        WaveFunctionIm(w, e) = z.im;
      } else {
        WaveFunctionRe(w, e) = U.data[size_t(k) * U.Nj + column];
        if (w.QComplex) WaveFunctionIm(w, e) = 0.0;
      }
    }
    lua_push(L, w);
    lua_rawseti(L, -2, int(k + 1));
  }
}

int LuaCreateSpectra(lua_State* L) {
  const int nargs = lua_gettop(L);
  // Reading the options and the self-energy may run script code (finalizers run when the
  // interpreter allocates), which may drop or change the values in the tables of arguments 2 and
  // 3. So arguments 1 to 3 are checked first, and their records are taken only after that.
  korvan::CheckRecord<OperatorType>(L, 1);
  SpectraCheckOperatorArgument(L, 2, kNoOperators);
  SpectraCheckStateArgument(L, 3, kNoStates);

  Request r;
  if (nargs == 4) {
    if (LuaTestOptionsList(L, 4)) {
      ReadOptions(L, 4, r);
      // Sigma says argument 4 is a self-energy, which here it is not: reading the options as one
      // would fail on their first string with a type error that names no option.
      if (r.Sigma)
        throw ScriptError(
            "Error CreateSpectra: the option Sigma is true but argument 4 is the options list, not a self-energy; "
            "give the self-energy as argument 4 and the options as argument 5\n");
    } else
      r.Sigma = true;
  } else if (nargs >= 5) {
    r.Sigma = true;
    ReadOptions(L, nargs, r);
  }
  if (r.Sigma && nargs >= 4) CheckSelfEnergyArgument(L, 4);

  // From here on nothing runs script code until the results are pushed.
  const OperatorType* H = korvan::CheckRecord<OperatorType>(L, 1);
  OperatorList operatorList;
  std::vector<const OperatorType*> T;
  if (lua_istable(L, 2)) {
    unsigned count = 0;
    luaL_checkarray_OperatorType(L, 2, &count, &operatorList);
    if (count == 0) throw ScriptError(kNoOperators);
    for (const OperatorType& O : operatorList.records) T.push_back(&O);
  } else {
    T.push_back(korvan::CheckRecord<OperatorType>(L, 2));
  }
  std::vector<WaveFunctionType> psiList;
  std::vector<const WaveFunctionType*> psi;
  if (lua_istable(L, 3)) {
    unsigned count = 0;
    psiList = luaL_checkarray_WaveFunctionType(L, 3, &count);
    if (count == 0) throw ScriptError(kNoStates);
    for (const WaveFunctionType& p : psiList) psi.push_back(&p);
  } else {
    psi.push_back(korvan::CheckRecord<WaveFunctionType>(L, 3));
  }
  CheckCounts(T, psi, *H, r);
  WarnUnmeetableRestriction(L, "CreateSpectra", "Restrictions", r.cs.Restrictions);
  SpectraRequireFiniteOperator("CreateSpectra", *H, "the Hamiltonian");
  SpectraRequireFiniteOperators("CreateSpectra", T, "transition operator");
  SpectraRequireFiniteStates("CreateSpectra", psi);
  SpectraWarnZeroStates(L, "CreateSpectra", psi);
  const unsigned nT = unsigned(T.size()), nPsi = unsigned(psi.size()), n = nT * nPsi;
  {
    // The Lanczos route holds a chain for every pair (with its Krylov vectors when they are kept),
    // the tensor form one block chain and a spectrum for every pair of pairs.
    SpectraMemoryRequest need;
    need.chains = r.Tensor ? 1 : n;
    need.levels = r.cs.NTri;
    need.krylovVectors = r.KrylovBasis;
    need.spectra = r.Tensor ? uint64_t(n) * n : n;
    need.points = uint64_t(r.cs.NE) + 1;
    SpectraRequireMemory("CreateSpectra", need);
  }
  CheckHermitian(*H, r.cs.Zero);
  // The chains' norms and the poles' denominators square the energies: beyond about 1.3e154 they
  // overflow, and the spectra came out NaN, 0 or wrong without a word. The bound leaves room for
  // the sum of many terms.
  if (const double largest = OperatorLargestTerm(*H); largest > kLargestSpectrumTerm)
    throw ScriptError(Format("Error CreateSpectra: the Hamiltonian has a term of %g, beyond %g, where the squares of "
                             "its energies overflow the range of double numbers; write it in a larger unit of "
                             "energy\n",
                             largest, kLargestSpectrumTerm));

  // The chains and the dense solves see H without its constant term, and the energy zeros E0
  // without it as well: the spectra, measured from E0, are the same, but a constant of 1e9 beside
  // levels of 1 otherwise set the rounding of every product (relative errors of 4e-5 there).
  const OperatorWithoutConstant withoutConstant(*H, "CreateSpectra");
  const double constant = withoutConstant.constant();
  H = &withoutConstant.get();
  std::vector<double> E0(n);
  {
  // H psi on a large psi takes seconds (as T psi below): the line names them.
  const korvan::progress::Scope energyTask("energy of psi");
  for (unsigned i = 0; i < nT; ++i)
    for (unsigned j = 0; j < nPsi; ++j) {
      double e = r.E0 - constant;
      if (r.E0 == kUnsetLow) {
        // The energy of the state, whatever its normalisation.
        const double norm2 = NormSquared(*psi[j]);
        e = norm2 > 0.0 ? PsiHermitianOperatorPsi(*H, *psi[j]) / norm2 : 0.0;
        // Finite coefficients whose squares overflow give no energy, and every point would be NaN.
        if (!std::isfinite(e))
          throw ScriptError(Format("Error CreateSpectra: the energy <psi|H|psi>/<psi|psi> of wave function %u is not "
                                   "a finite number (its norm or its energy overflows); normalise it\n",
                                   j + 1));
      }
      E0[i * nPsi + j] = e;
    }
  }

  std::vector<WaveFunctionType> phi(n);
  {
  const korvan::progress::Scope applyTask("T psi");
  for (unsigned i = 0; i < nT; ++i)
    for (unsigned j = 0; j < nPsi; ++j) {
      if (Apply(*T[i], *psi[j], &phi[i * nPsi + j], r) != 0)
        throw ScriptError(std::string(r.cs.Restrictions.N > 0 ? "OperatorPsi with restrictions failed in calculation of spectra\n"
                                                               : "OperatorPsi failed in calculation of spectra\n") +
                          kOutOfMemoryTail);
      if (!std::isfinite(NormSquared(phi[i * nPsi + j])))
        throw ScriptError(Format("Error CreateSpectra: the weight <psi|T^+ T|psi> of transition operator %u on wave "
                                 "function %u is not a finite number (it overflows); scale the operator or the state "
                                 "down\n",
                                 i + 1, j + 1));
    }
  }

  SpectraWarnTransitionsLeavingRestrictions(L, "CreateSpectra", "Restrictions", "transition operator", "T psi", T, psi,
                                            r.cs.Restrictions, &phi);

  // The method: dense when the excited states live in an H-invariant space of at most DenseBorder
  // determinants (or when forced), else Lanczos.
  const uint64_t limit = r.ForceDenseMethod ? std::numeric_limits<uint64_t>::max() : uint64_t(r.cs.DenseBorder);
  bool dense = true;
  WaveFunctionType B;
  if (WaveFunctionCopy(phi[0], &B) != 0)
    throw ScriptError(std::string("WaveFunctionCopy failed in calculation of spectra\n") + kOutOfMemoryTail);
  for (unsigned k = 1; k < n && dense; ++k) {
    const double weight = (double(std::rand()) + 1.0) / 2147483647.0;
    if (WaveFunctionAddMultipliedUnionBasis(&B, phi[k], weight) != 0)
      throw ScriptError(std::string("WaveFunctionAddMultipliedUnionBasis failed in calculation of spectra\n") +
                        kOutOfMemoryTail);
    if (B.N > limit) dense = false;
  }
  if (dense && B.N > limit) dense = false;
  if (dense && B.N == 0 && !r.ForceDenseMethod) dense = false;
  if (dense && B.N > 0) dense = CloseUnderH(*H, B, r, limit);
  if (r.Tensor) return CreateSpectraTensor(L, *H, phi, dense ? &B : nullptr, E0, TensorRequest(r, nPsi, *H, constant));
  if (dense) {
    // The dense method has pole lists, not chains: say so rather than leave the request unanswered.
    if (r.file)
      VerbosityPrintf(0x2,
                      "CreateSpectra used the dense method, which gives pole lists: no chain is written to %s "
                      "(use {\"DenseBorder\", 0} for Lanczos chains)\n",
                      r.file->c_str());
    return DenseMethod(L, *H, phi, B, E0, r);
  }
  WaveFunctionFree(&B);
  return LanczosMethod(L, *H, phi, E0, r);
}

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaCreateSpectra>("CreateSpectra")});
