// Argument readers and checks of the resonant script functions.
#include "spectra/resonant/resonant_arguments.h"

#include <cmath>
#include <cstdio>

#include "host/converters.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/spectrum_record.h"
#include "spectra/resonant/resonant_intermediate.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Accepts one record or a table of records and checks the types without keeping anything. A table
// is walked from 1 to its raw length, one entry on the stack at a time, so a wrong entry is met by
// CheckRecord inside the loop.
template <class T>
void ResonantCheckOneOrList(lua_State* L, int idx, const char* emptyList) {
  if (!lua_istable(L, idx)) {
    korvan::CheckRecord<T>(L, idx);
    return;
  }
  const size_t n = lua_rawlen(L, idx);
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, idx, int(k));
    korvan::CheckRecord<T>(L, -1);
    lua_pop(L, 1);
  }
  if (n == 0) throw ScriptError(emptyList);
}

}  // namespace

void SpectraCheckOperatorArgument(lua_State* L, int idx, const char* emptyList) {
  ResonantCheckOneOrList<OperatorType>(L, idx, emptyList);
}

void SpectraCheckStateArgument(lua_State* L, int idx, const char* emptyList) {
  if (lua_istable(L, idx)) {
    // CreateSpectra(H, T, R) with the restriction that was meant for Eigensystem: the type error
    // alone ("got number") does not say that the states were never computed.
    lua_rawgeti(L, idx, 1);
    // Tests the type of the first entry, not whether it converts, so a string of digits is left to
    // the ordinary check. An empty table gives nil here and goes on to the emptyList error.
    const bool restriction = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (restriction)
      throw ScriptError(korvan::ArgErrorText(L, -1, "Wavefunction_Type expected, got number") +
                        Format("\nArgument %d begins with a number, as a restriction {NF, NB, {\"mask\", min, max}, "
                               "...} does: %s starts from wave functions; find them first, psi = Eigensystem(H, R, 1)\n",
                               korvan::ScriptArgumentNumber(L, idx), korvan::RunningFunctionName(L).c_str()));
  }
  ResonantCheckOneOrList<WaveFunctionType>(L, idx, emptyList);
}

// Fills out with pointers in argument order. For a table they point into storage, which the caller
// has to keep; for a single record they point at the object held by Lua, which stays valid while
// the argument is on the stack. On return out has at least one entry, which ResonantCheckCounts
// relies on.
void ResonantReadOperators(lua_State* L, int idx, const char* emptyList, OperatorList* storage,
                           std::vector<const OperatorType*>* out) {
  out->clear();
  if (lua_istable(L, idx)) {
    unsigned count = 0;
    luaL_checkarray_OperatorType(L, idx, &count, storage);
    if (count == 0) throw ScriptError(emptyList);
    for (const OperatorType& O : storage->records) out->push_back(&O);
  } else {
    out->push_back(korvan::CheckRecord<OperatorType>(L, idx));
  }
}

// Works as ResonantReadOperators does, with the states of a table held in storage. Reading into
// the same storage again would leave the pointers of an earlier out dangling.
void ResonantReadStates(lua_State* L, int idx, const char* emptyList, std::vector<WaveFunctionType>* storage,
                        std::vector<const WaveFunctionType*>* out) {
  out->clear();
  if (lua_istable(L, idx)) {
    unsigned count = 0;
    *storage = luaL_checkarray_WaveFunctionType(L, idx, &count);
    if (count == 0) throw ScriptError(emptyList);
    for (const WaveFunctionType& p : *storage) out->push_back(&p);
  } else {
    out->push_back(korvan::CheckRecord<WaveFunctionType>(L, idx));
  }
}

namespace {

// Walks the blocks of terms by length, from 0 to MaxLength inclusive, and stops at the first
// infinity or NaN. A block keeps its coefficients in V when QComplex is 1 and in VRe otherwise;
// reading the other array would test the wrong data.
bool OperatorCoefficientsFinite(const OperatorType& O) {
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& b = O.l[L];
    for (uint32_t t = 0; t < b.N; ++t) {
      const double re = b.QComplex == 1 ? b.V[t].re : b.VRe[t];
      const double im = b.QComplex == 1 ? b.V[t].im : 0.0;
      if (!std::isfinite(re) || !std::isfinite(im)) return false;
    }
  }
  return true;
}

}  // namespace

void SpectraRequireFiniteOperator(const char* function, const OperatorType& O, const char* which) {
  if (!OperatorCoefficientsFinite(O))
    throw ScriptError(Format("Error %s: %s has a coefficient that is not finite\n", function, which));
}

void SpectraRequireFiniteOperators(const char* function, const std::vector<const OperatorType*>& T, const char* which) {
  for (size_t k = 0; k < T.size(); ++k)
    if (!OperatorCoefficientsFinite(*T[k]))
      throw ScriptError(Format("Error %s: %s %u has a coefficient that is not finite\n", function, which, unsigned(k + 1)));
}

// Two passes over the states: coefficients first, squared norms second. A coefficient of 1e200
// gets through the first pass, but its square overflows and the second refuses it. With the passes
// swapped, an infinite coefficient would be reported as a matter of normalisation.
void SpectraRequireFiniteStates(const char* function, const std::vector<const WaveFunctionType*>& psi) {
  for (size_t k = 0; k < psi.size(); ++k)
    if (!WaveFunctionCoefficientsFinite(*psi[k]))
      throw ScriptError(Format("Error %s: wave function %u has a coefficient that is not finite\n", function,
                               unsigned(k + 1)));
  // Finite coefficients whose squares overflow: the state's energy and weights would be NaN.
  for (size_t k = 0; k < psi.size(); ++k)
    if (!std::isfinite(ResonantNormSquared(*psi[k])))
      throw ScriptError(Format("Error %s: the norm of wave function %u is not a finite number (the squares of its "
                               "coefficients overflow); normalise it\n",
                               function, unsigned(k + 1)));
}

// Prints one warning per state without norm and lets the call go on. It expects
// SpectraRequireFiniteStates to have run: the negated test would otherwise take a NaN norm for
// zero.
void SpectraWarnZeroStates(lua_State* L, const char* function, const std::vector<const WaveFunctionType*>& psi) {
  for (size_t k = 0; k < psi.size(); ++k)
    if (!(ResonantNormSquared(*psi[k]) > 0.0))
      luaL_warningerr(L, "%s",
                      Format("%s: wave function %u has norm 0 (%s); its spectra are zero", function,
                             unsigned(k + 1), psi[k]->N == 0 ? "it holds no determinant" : "all its coefficients are 0")
                          .c_str());
}

// Refusals come before the warning, so a call that is turned down does not first report zero
// states.
void ResonantRequireFiniteInputs(lua_State* L, const char* function, const OperatorType& H1, const OperatorType& H2,
                                 const std::vector<const OperatorType*>& T1, const std::vector<const OperatorType*>& T2,
                                 const std::vector<const WaveFunctionType*>& psi) {
  SpectraRequireFiniteOperator(function, H1, "the Hamiltonian H1");
  SpectraRequireFiniteOperator(function, H2, "the Hamiltonian H2");
  SpectraRequireFiniteOperators(function, T1, "T1 operator");
  SpectraRequireFiniteOperators(function, T2, "T2 operator");
  SpectraRequireFiniteStates(function, psi);
  SpectraWarnZeroStates(L, function, psi);
}

// Compares NFermion and NBoson of everything with the first state, which makes them agree among
// themselves as well. psi and each list in transitions must have at least one entry, since entry 0
// is read without a test; the readers above throw for an empty table.
void ResonantCheckCounts(const std::vector<const WaveFunctionType*>& psi,
                         const std::vector<const std::vector<const OperatorType*>*>& transitions,
                         const std::vector<const OperatorType*>& hamiltonians,
                         const std::vector<const DeterminantRestrictionType*>& restrictions) {
  for (size_t k = 1; k < psi.size(); ++k) {
    if (psi[k]->NFermion != psi[0]->NFermion)
      throw ScriptError(Format("Wave-function %d has a different number of Fermions (%d) than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NFermion), int(psi[0]->NFermion)));
    if (psi[k]->NBoson != psi[0]->NBoson)
      throw ScriptError(Format("Wave-function %d has a different number of Bosons (%d) than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NBoson), int(psi[0]->NBoson)));
  }
  const WaveFunctionType& p = *psi[0];
  for (const std::vector<const OperatorType*>* list : transitions) {
    const std::vector<const OperatorType*>& T = *list;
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
    if (p.NFermion != T[0]->NFermion)
      throw ScriptError(Format("Wave-functions have different number of Fermions (%d) than transition operators (%d)",
                               int(p.NFermion), int(T[0]->NFermion)));
    if (p.NBoson != T[0]->NBoson)
      throw ScriptError(Format("Wave-functions have different number of Bosons (%d) than transition operators (%d)",
                               int(p.NBoson), int(T[0]->NBoson)));
  }
  for (const OperatorType* H : hamiltonians) {
    if (p.NFermion != H->NFermion)
      throw ScriptError(Format(
          "Wave-functions have different number of Fermions (%d) than the Hamilton operator used for the propagator (%d)",
          int(p.NFermion), int(H->NFermion)));
    if (p.NBoson != H->NBoson)
      throw ScriptError(Format(
          "Wave-functions have different number of Bosons (%d) than the Hamilton operator used for the propagator (%d)",
          int(p.NBoson), int(H->NBoson)));
  }
  for (const DeterminantRestrictionType* R : restrictions) {
    // N = 0 is a restriction without groups; it limits nothing, and its NFermion and NBoson are
    // not looked at.
    if (R->N == 0) continue;
    if (p.NFermion != R->NFermion)
      throw ScriptError(
          Format("Wave-functions have different number of Fermions (%d) than the definitions of the restrictions (%d)",
                 int(p.NFermion), int(R->NFermion)));
    if (p.NBoson != R->NBoson)
      throw ScriptError(
          Format("Wave-functions have different number of Bosons (%d) than the definitions of the restrictions (%d)",
                 int(p.NBoson), int(R->NBoson)));
  }
}

// Writes into the caller's buffer and returns it, so the text lives as long as the buffer. NaN is
// spelled out because the C library may print it with a sign. Fourteen digits show 0.1 as 0.1,
// where seventeen would give 0.10000000000000001.
const char* ResonantNumberText(double x, char* buffer, unsigned size) {
  if (std::isnan(x))
    std::snprintf(buffer, size, "nan");
  else
    std::snprintf(buffer, size, "%.14g", x);
  return buffer;
}

// Counts and widths that would give no chain, a grid of no or of negative steps, or NaN spectra.
void ResonantCheckValues(const ConvergenceSettingsType& cs, double E0, double E0_1, double E0_2) {
  char a[64];
  if (cs.NTri1 == 0)
    throw ScriptError("Error CreateResonantSpectra called with NTri1 = 0, the chains need at least one level\n");
  if (cs.NTri2 == 0)
    throw ScriptError("Error CreateResonantSpectra called with NTri2 = 0, the chains need at least one level\n");
  // The points of a grid number NE + 1, which up to this limit still fits a signed 32-bit integer.
  if (cs.NE1 > 2147483646u || cs.NE2 > 2147483646u)
    throw ScriptError("Error CreateResonantSpectra called with NE1 or NE2 above 2147483646\n");
  const struct {
    const char* name;
    double value;
  } widths[] = {{"Gamma1", cs.Gamma1}, {"Gamma2", cs.Gamma2}};
  for (const auto& w : widths)
    if (!(std::isfinite(w.value) && w.value >= 0.0))
      throw ScriptError(Format("Error CreateResonantSpectra called with %s = %s, it should be a finite number not below "
                               "0 (0: chosen from the grid)\n",
                               w.name, ResonantNumberText(w.value, a, 64)));
  for (const auto& w : widths)
    if (w.value > 0.0 && w.value < kSmallestLorentzianWidth)
      throw ScriptError(Format("Error CreateResonantSpectra called with %s = %s, it should be 0 (chosen from the grid) "
                               "or at least 1e-150: a narrower line is no number where an energy meets a pole\n",
                               w.name, ResonantNumberText(w.value, a, 64)));
  const struct {
    const char* name;
    double value;
  } numbers[] = {{"Emin1", cs.Emin1}, {"Emax1", cs.Emax1}, {"Emin2", cs.Emin2}, {"Emax2", cs.Emax2},
                 {"E0", E0},          {"E0_1", E0_1},     {"E0_2", E0_2}};
  // Catches NaN before the comparisons below, which are false for it and would let it through.
  for (const auto& x : numbers)
    if (std::isnan(x.value))
      throw ScriptError(Format("Error CreateResonantSpectra called with %s = nan, it should be a number\n", x.name));
  char b[64];
  // An end beyond the bound counts as not given, so the order is tested when both are present.
  // Emin1 = 2 with Emax1 = 2 is refused, since a grid of width 0 has no step.
  if (cs.Emin1 <= kResonantUnsetBound && cs.Emax1 >= -kResonantUnsetBound && !(cs.Emin1 < cs.Emax1))
    throw ScriptError(Format("Error CreateResonantSpectra called with Emin1 = %s and Emax1 = %s, Emin1 should be below "
                             "Emax1\n",
                             ResonantNumberText(cs.Emin1, a, 64), ResonantNumberText(cs.Emax1, b, 64)));
  if (cs.Emin2 <= kResonantUnsetBound && cs.Emax2 >= -kResonantUnsetBound && !(cs.Emin2 < cs.Emax2))
    throw ScriptError(Format("Error CreateResonantSpectra called with Emin2 = %s and Emax2 = %s, Emin2 should be below "
                             "Emax2\n",
                             ResonantNumberText(cs.Emin2, a, 64), ResonantNumberText(cs.Emax2, b, 64)));
  const struct {
    const char* low;
    const char* high;
    double Emin, Emax;
  } grids[] = {{"Emin1", "Emax1", cs.Emin1, cs.Emax1}, {"Emin2", "Emax2", cs.Emin2, cs.Emax2}};
  for (const auto& g : grids)
    if (g.Emin <= kResonantUnsetBound && g.Emax >= -kResonantUnsetBound && GridSpanOverflows(g.Emin, g.Emax))
      throw ScriptError(Format("Error CreateResonantSpectra called with %s = %s and %s = %s, the distance between "
                               "them should be a finite number\n",
                               g.low, ResonantNumberText(g.Emin, a, 64), g.high, ResonantNumberText(g.Emax, b, 64)));
}

// Lets the options table at idx overwrite fields of r, so r needs its default values before the
// call. Both spellings of a name share one field. The pointers in extra have to stay valid during
// the call.
void ReadResonantRequestOptions(lua_State* L, int idx, ResonantRequest& r, std::initializer_list<LuaOptionsType> extra) {
  ConvergenceSettingsType& cs = r.cs;
  std::vector<LuaOptionsType> options = {{"NTri1", "uint32_t", &cs.NTri1},
                                           {"NTri2", "uint32_t", &cs.NTri2},
                                           {"Tensor", "bool", &r.Tensor},
                                           {"restrictions1", "DeterminantRestrictionType", &cs.Restrictions1},
                                           {"restrictions2", "DeterminantRestrictionType", &cs.Restrictions2},
                                           {"Restrictions1", "DeterminantRestrictionType", &cs.Restrictions1},
                                           {"Restrictions2", "DeterminantRestrictionType", &cs.Restrictions2},
                                           {"epsilon", "double", &cs.Epsilon},
                                           {"Epsilon", "double", &cs.Epsilon},
                                           {"E0", "double", &r.E0},
                                           {"E0_1", "double", &r.E0_1},
                                           {"E0_2", "double", &r.E0_2},
                                           {"Emin1", "double", &cs.Emin1},
                                           {"Emax1", "double", &cs.Emax1},
                                           {"NE1", "uint32_t", &cs.NE1},
                                           {"Gamma1", "double", &cs.Gamma1},
                                           {"Emin2", "double", &cs.Emin2},
                                           {"Emax2", "double", &cs.Emax2},
                                           {"NE2", "uint32_t", &cs.NE2},
                                           {"Gamma2", "double", &cs.Gamma2},
                                           {"DenseBorder", "uint32_t", &cs.DenseBorder},
                                           {"ForceDenseMethod", "uint32_t", &r.ForceDenseMethod}};
  options.insert(options.end(), extra.begin(), extra.end());
  // LuaCheckOptions gets a pointer and no count, so the null entry has to come last, after extra.
  options.push_back({nullptr, nullptr, nullptr});
  LuaCheckOptions(L, idx, options.data());
}

void SpectraCheckEpsilon(const char* function, double epsilon) {
  korvan::RefuseNegativeThreshold(function, "Epsilon", epsilon);
  // A NaN that gets this far fails the test as well and is refused with the message below.
  if (epsilon < 1.0) return;
  throw ScriptError(Format("Error in %s: option Epsilon should be below 1 (the chains drop the coefficients below it "
                           "of functions of norm 1, and from 1 on that is all of them), got %g\n",
                           function, epsilon));
}

// Tests the chains alone, then the spectra alone, then both together, so that the error names the
// part that is too large when one is enough to exceed the memory.
void SpectraRequireMemory(const char* function, const SpectraMemoryRequest& r) {
  // Two doubles for a and b of a level: 1000 levels take 16000 bytes. With Krylov vectors the size
  // of the WaveFunctionType record is added, not the coefficients it leads to, so the estimate is
  // a lower bound.
  const uint64_t perLevel = 2 * sizeof(double) + (r.krylovVectors ? sizeof(WaveFunctionType) : 0);
  korvan::RequestBytes chains{r.chains, r.levels, perLevel};
  chains.Add({r.chains + r.records, sizeof(TriDiagonalMatrixType)});
  // Two doubles for Re and Im of a point: 1001 points take 16016 bytes.
  korvan::RequestBytes spectra{r.spectra, r.points, 2 * sizeof(double)};
  spectra.Add({r.spectra, sizeof(SpectraType)});
  std::string chainText =
      r.chains == 1 ? Format("a chain of %llu levels", (unsigned long long)r.levels)
                    : Format("%llu chains of %llu levels", (unsigned long long)r.chains, (unsigned long long)r.levels);
  if (r.records > 0) chainText += Format(" with %llu further chain records", (unsigned long long)r.records);
  const std::string spectraText =
      r.spectra == 1
          ? Format("a spectrum of %llu points", (unsigned long long)r.points)
          : Format("%llu spectra of %llu points", (unsigned long long)r.spectra, (unsigned long long)r.points);
  korvan::RequireMemory(function, chainText, chains);
  korvan::RequireMemory(function, spectraText, spectra);
  // Add changes chains itself, so this has to stay after the test of the chains alone.
  korvan::RequireMemory(function, chainText + " and " + spectraText, chains.Add(spectra));
}

// Two square matrices, H and its eigenvectors: 10000 determinants take 2 * 1e8 * 8 bytes = 1.6 GB
// with real numbers and twice that with complex ones.
void SpectraRequireDenseMemory(const char* function, uint64_t determinants, bool complex) {
  korvan::RequireMemory(function,
                        Format("the dense matrix of H on %llu determinants and its eigenvectors",
                               (unsigned long long)determinants),
                        korvan::RequestBytes{2, determinants, determinants, complex ? 16u : 8u});
}

void ResonantRequireSettledGrids(const char* caller, const ConvergenceSettingsType& cs, uint64_t chains,
                                 uint64_t spectra) {
  const std::string name(caller);
  // The two internal names are replaced by the script function's, so that the error carries a name
  // the script knows. The comparison goes through std::string because == on two char pointers
  // would compare addresses.
  const char* function = name == "ResonantSpectra" || name == "ResonantSpectraDense" ? "CreateResonantSpectra" : caller;
  SpectraMemoryRequest r;
  // With chains = 0 the request keeps its default counts and is about the spectra. Otherwise one
  // chain is counted with its levels and the given number is added as bare records.
  if (chains > 0) {
    r.chains = 1;
    r.levels = cs.NTri2;
    r.records = chains;
  }
  r.spectra = spectra;
  r.points = uint64_t(cs.NE2) + 1;
  SpectraRequireMemory(function, r);
}

// Tests the two stages separately: the intermediate chain with its Krylov vectors, then the final
// chain with the spectra. For one state, three T1, three T2 and NE1 = 100 there are 101 incoming
// energies, 303 chain records and 909 spectra. An NE1 of 0 counts as one energy here, so the
// settled grid may need more.
void ResonantRequireMemory(const char* function, const ConvergenceSettingsType& cs, unsigned nT1, unsigned nT2,
                           unsigned npsi) {
  const uint64_t incoming = uint64_t(cs.NE1) + 1, outgoing = uint64_t(cs.NE2) + 1;
  SpectraMemoryRequest intermediate;
  intermediate.chains = 1;
  intermediate.levels = cs.NTri1;
  intermediate.krylovVectors = true;
  SpectraRequireMemory(function, intermediate);
  SpectraMemoryRequest final;
  final.chains = 1;
  final.levels = cs.NTri2;
  final.records = incoming * nT2;
  final.spectra = uint64_t(npsi) * nT1 * nT2 * incoming;
  final.points = outgoing;
  SpectraRequireMemory(function, final);
}

// Looks for pairs whose transition leads wholly outside R and warns once for each. inside, when
// given, holds the restricted images already computed, T.size() * psi.size() of them with the
// state running fastest; otherwise they are computed here.
void SpectraWarnTransitionsLeavingRestrictions(lua_State* L, const char* function, const char* option,
                                               const char* what, const char* image,
                                               const std::vector<const OperatorType*>& T,
                                               const std::vector<const WaveFunctionType*>& psi,
                                               const DeterminantRestrictionType& R,
                                               const std::vector<WaveFunctionType>* inside) {
  if (R.N == 0) return;
  const size_t nPsi = psi.size();
  for (size_t k = 0; k < T.size() * nPsi; ++k) {
    // With two states, k = 3 is the second operator on the second state. No state means no turn of
    // the loop, so the division by nPsi is not reached with 0.
    const OperatorType& O = *T[k / nPsi];
    const WaveFunctionType& state = *psi[k % nPsi];
    if (inside != nullptr) {
      if (ResonantNormSquared((*inside)[k]) > 0.0) continue;
    } else {
      WaveFunctionType restricted;
      // A failed application counts as nothing to report, since this is a warning and not the
      // calculation.
      if (OperatorPsiRestricted(O, state, &restricted, R) != 0 || ResonantNormSquared(restricted) > 0.0) continue;
    }
    // The unrestricted image is computed for the pairs that have nothing inside, which spares the
    // others a second application.
    WaveFunctionType whole;
    if (OperatorPsi(O, state, &whole) != 0) continue;
    const double weight = ResonantNormSquared(whole);
    // The operator annihilates the state by itself, so the restrictions are not the cause.
    if (!(weight > 0.0)) continue;
    luaL_warningerr(L, "%s",
                    korvan::Format("%s: %s %u on wave function %u gives a state of weight %.6g, none of it within the "
                                   "restrictions (option %s), so its spectrum is zero; the restrictions are those of "
                                   "the excited states %s, not of psi",
                                   function, what, unsigned(k / nPsi + 1), unsigned(k % nPsi + 1), weight, option, image)
                        .c_str());
  }
}
