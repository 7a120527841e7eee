// Fluorescence yield Y(E) = |T2 (E + E0 - H + i Gamma/2)^-1 T1|psi>|^2: one Krylov chain of H per
// excitation operator and initial state, the intermediate state rebuilt from it at every energy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/progress.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "numeric/spectrum_record.h"
#include "script/operators/restriction_script.h"
#include "script/values/script_values.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "spectra/create/operator_without_constant.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/resonant/resonant_arguments.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// The window of one block from its pole range (relative to E0): an eighth of the span beyond
// each pole, a width of ten steps. 0, or 1 after a message.
int SettleYieldGrid(bool poles, double lo, double hi, double scale, SpectraType* S) {
  // NE = 0 stands for not given. LuaCreateFluorescenceYield counts on the same 1000 steps when it
  // asks for memory, so the two numbers have to change together.
  if (S->NE == 0) S->NE = 1000;
  S->EminPole = poles ? lo : 0.0;
  S->EmaxPole = poles ? hi : 0.0;
  // An Emin above the bound or an Emax below its negative counts as not given. The two ends are
  // settled separately, so an end the caller gave is kept beside a computed one.
  const bool lowUnset = S->Emin > kResonantUnsetBound, highUnset = S->Emax < -kResonantUnsetBound;
  const double span = S->EmaxPole - S->EminPole;
  if (poles && !ResonantSinglePole(S->EminPole, S->EmaxPole, scale)) {
    // Poles at -2 and 6 have a span of 8 and give the window -3 to 7; with 1000 steps the default
    // width below is then 0.1 and dE 0.01.
    if (lowUnset) S->Emin = S->EminPole - 0.125 * span;
    if (highUnset) S->Emax = S->EmaxPole + 0.125 * span;
  } else {
    // A single pole (or none): placed as CreateSpectra places it, and one within rounding of E0 is
    // at zero (its rounding would give a window 1e-15 wide).
    double p = 0.5 * (S->EminPole + S->EmaxPole);
    if (ResonantWithinRounding(std::min(p, 0.0), std::max(p, 0.0), scale)) p = 0.0;
    double low = -1.0, high = 1.0;
    if (p < 0.0) {
      // The window reaches past both zero and the pole by an eighth of their distance: p = -4
      // gives -8.5 to 0.5, and p = 4 mirrors it with -0.5 to 8.5.
      low = 2.125 * p;
      high = -0.125 * p;
    } else if (p > 0.0) {
      low = -0.125 * p;
      high = 2.125 * p;
    }
    if (lowUnset) S->Emin = low;
    if (highUnset) S->Emax = high;
  }
  // CheckYieldGrid compared the ends when both were given; here one given end can still lie on the
  // wrong side of the computed one, for instance Emin = 10 with the poles at -2 and 6. The negated
  // test refuses NaN too.
  if (!(S->Emax - S->Emin > 0.0) || !std::isfinite(S->Emax - S->Emin)) {
    std::printf("Error in FluorescenceYieldRestricted: the energy window from Emin = %.15g to Emax = %.15g is empty "
                "or reversed\n",
                S->Emin, S->Emax);
    ResonantWindowFault() = korvan::Format(
        "the energy window from Emin = %.15g to Emax = %.15g (the unset end from the poles) is empty or reversed; give "
        "Emin below Emax",
        S->Emin, S->Emax);
    return 1;
  }
  if (S->Gamma == 0.0) S->Gamma = 10.0 * (S->Emax - S->Emin) / double(S->NE);
  // A finite window near the largest number still gives an infinite default width: NaN everywhere.
  if (!std::isfinite(S->Gamma)) {
    std::printf("Error in FluorescenceYieldRestricted: the energy window from Emin = %.15g to Emax = %.15g in %u steps "
                "gives the default width Gamma = 10 (Emax - Emin) / NE beyond the largest number\n",
                S->Emin, S->Emax, unsigned(S->NE));
    ResonantWindowFault() = korvan::Format(
        "the energy window from Emin = %.15g to Emax = %.15g in %u steps gives the default width Gamma = 10 (Emax - "
        "Emin) / NE beyond the largest number; give Gamma or a narrower window",
        S->Emin, S->Emax, unsigned(S->NE));
    return 1;
  }
  S->dE = (S->Emax - S->Emin) / double(S->NE);
  return 0;
}

}  // namespace

// Applies T1 to psi, builds one chain from the result, settles the grid and then, for each energy,
// rebuilds the intermediate state and stores the squared norm after each T2. spectra must have
// room for nT2 records; the first one carries the requested NE, Emin, Emax and Gamma in and the
// settled values out. Returns 0, or 1 on failure, when the spectra may be partly filled.
int FluorescenceYieldRestricted(const OperatorType& H, const DeterminantRestrictionType& R, const OperatorType& T1,
                                const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi, double E0,
                                double Epsilon, unsigned NTri, SpectraType* spectra, double* change) {
  // Set before the first return, so that a failure, an empty chain or one shorter than NTri leaves
  // the mark for not judged.
  if (change != nullptr) *change = -1.0;
  if (nT2 == 0) return 1;
  if (NTri == 0) {
    std::printf("Error in FluorescenceYieldRestricted: the chain needs at least one level (NTri = 0)\n");
    return 1;
  }
  WaveFunctionType phi;
  // T1 acts with an empty restriction; R is handed to the chain build below. phi is moved into
  // that build and must not be read afterwards.
  if (ResonantApply(T1, psi, &phi, DeterminantRestrictionType()) != 0) {
    std::printf("OperatorPsi failed in FluorescenceYieldRestricted\n");
    return 1;
  }
  KrylovResolventType K;
  if (KrylovResolventBuild(H, std::move(phi), R, Epsilon, NTri, &K, "FluorescenceYieldRestricted", "NTri", true) !=
      0)
    return 1;
  double lo = 0.0, hi = 0.0;
  const bool poles = KrylovResolventRange(K, spectra_warnings::WindowPoleWeight(Epsilon), &lo, &hi);
  SpectraType& S0 = spectra[0];
  // The pole range is absolute and becomes relative to E0 here. A difference such as lo - E0
  // carries the rounding of the large energies behind it, so the scale is the sum of their sizes
  // rather than the size of the difference.
  if (SettleYieldGrid(poles, lo - E0, hi - E0, std::fabs(E0) + std::fabs(lo) + std::fabs(hi) + OperatorLargestTerm(H), &S0) != 0) return 1;
  SpectraType templ;
  templ.NE = S0.NE;
  templ.Emin = S0.Emin;
  templ.Emax = S0.Emax;
  templ.dE = S0.dE;
  templ.EminPole = S0.EminPole;
  templ.EmaxPole = S0.EmaxPole;
  templ.Gamma = S0.Gamma;
  templ.ResonantEnergy = std::nan("");
  for (unsigned k = 0; k < nT2; ++k) {
    // Allocation comes before the return for an empty chain, so a T1 that gives nothing still
    // leaves spectra on the settled grid.
    if (SpectrumAllocate(templ, &spectra[k]) != 0) return 1;
    std::snprintf(spectra[k].Name, sizeof spectra[k].Name, "Spectrum %i/%i", int(k), int(nT2));
  }
  if (K.n == 0) return 0;  // T1 annihilates psi: no yield
  if (change != nullptr && K.chain.N == NTri && K.chain.N >= 2)
    *change = spectra_warnings::ChainChange(E0, K.chain, templ);
  // The coefficients of every energy point first: with Krylov vectors made again, the states of
  // many points come from one pass over them.
  const uint32_t points = uint32_t(templ.NE) + 1;
  std::vector<Complex16> g(K.n), c;
  try {
    // Row i of c begins at i * K.n. The product is taken in size_t: 2000000 points with 3000
    // levels are 6e9 entries, more than 32 bits count.
    c.resize(size_t(points) * K.n);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the resolvent coefficients failed in FluorescenceYieldRestricted\n");
    return 1;
  }
  for (uint32_t i = 0; i < points; ++i) {
    const double E = templ.Emin + double(i) * templ.dE;
    // The grid is relative to E0, while the chain has the absolute energies of H, hence E + E0.
    KrylovResolventPropagator(K, E + E0, templ.Gamma, g.data());
    KrylovResolventCoefficients(K, g.data(), c.data() + size_t(i) * K.n);
  }
  KrylovResolventPoints states(K, c.data(), points, psi, "FluorescenceYieldRestricted");
  for (uint32_t i = 0; i < points; ++i) {
    WaveFunctionType chi;
    if (states.State(i, &chi) != 0) return 1;
    // chi depends on the energy and not on T2, so one rebuilt state serves the whole list of
    // emission operators.
    for (unsigned k = 0; k < nT2; ++k) {
      WaveFunctionType r;
      if (ResonantApply(T2[k], chi, &r, DeterminantRestrictionType()) != 0) {
        std::printf("OperatorPsi failed in FluorescenceYieldRestricted\n");
        return 1;
      }
      spectra[k].Re[i] = ResonantNormSquared(r);
      spectra[k].Im[i] = 0.0;
    }
  }
  return 0;
}

int FluorescenceYield(const OperatorType& H, const OperatorType& T1, const OperatorType* T2, unsigned nT2,
                      const WaveFunctionType& psi, double E0, double Epsilon, unsigned NTri, SpectraType* spectra) {
  return FluorescenceYieldRestricted(H, DeterminantRestrictionType(), T1, T2, nT2, psi, E0, Epsilon, NTri, spectra);
}

namespace {

constexpr const char* kYieldNoT1 =
    "Errof LuaCreateFluorescenceYield called with a table of transition operators (1) of length 0\n";
constexpr const char* kYieldNoT2 =
    "Errof LuaCreateFluorescenceYield called with a table of transition operators (2) of length 0\n";
constexpr const char* kYieldNoPsi = "Errof LuaCreateFluorescenceYield called with a table of wave functions of length 0\n";

void CheckYieldHermitian(const OperatorType& H, double zero) {
  // Result 0 is the one that throws. A 2 prints a message at its verbosity level and goes on;
  // values other than 0, 1 and 2 are taken as a failed test, reported, and the calculation goes on
  // as well.
  switch (QOperatorHermitian(H, zero)) {
    case 1: return;
    case 2:
      VerbosityPrintf(0x10,
                      "CreateFluorescenceYield called with an operator that is not fully Hermitian\nStrongly sugested "
                      "to stop the calculation and repair this\n");
      return;
    case 0:
      throw ScriptError("CreateFluorescenceYield called with an operator that is not Hermitian\n" +
                        NonHermitianTermsText(H, zero, "H"));
    default:
      std::fflush(stdout);
      std::printf("WARNING: QOperatorHermitian failed in LuaCreateFluorescenceYield, this should not happen\n");
      std::printf("my guess is that you are out of memory and will crash soon\n");
      return;
  }
}

void CheckYieldGrid(const ConvergenceSettingsType& cs) {
  // ResonantNumberText returns the buffer it was given, so two numbers in one message need two
  // buffers; with one, both would show the same text.
  char a[64], b[64];
  if (cs.NTri == 0)
    throw ScriptError("Error CreateFluorescenceYield called with NTri = 0, the chain needs at least one level\n");
  // The points number NE + 1, and 2147483646 + 1 is the largest value a signed 32-bit integer
  // holds.
  if (cs.NE > 2147483646u)
    throw ScriptError(Format("Error CreateFluorescenceYield called with NE = %u, at most 2147483646 steps\n",
                             unsigned(cs.NE)));
  // Has to precede the comparisons below: with a NaN they are false, and the order test would be
  // passed over.
  if (std::isnan(cs.Emin) || std::isnan(cs.Emax))
    throw ScriptError(Format("Error CreateFluorescenceYield called with Emin = %s and Emax = %s, the ends should be "
                             "numbers\n",
                             ResonantNumberText(cs.Emin, a, 64), ResonantNumberText(cs.Emax, b, 64)));
  if (cs.Emin <= kResonantUnsetBound && cs.Emax >= -kResonantUnsetBound && !(cs.Emin < cs.Emax))
    throw ScriptError(Format("Error CreateFluorescenceYield called with Emin = %s and Emax = %s, Emin should be below "
                             "Emax\n",
                             ResonantNumberText(cs.Emin, a, 64), ResonantNumberText(cs.Emax, b, 64)));
  if (!(std::isfinite(cs.Gamma) && cs.Gamma >= 0.0))
    throw ScriptError(Format("Error CreateFluorescenceYield called with Gamma = %s, Gamma should be a finite number "
                             "not below 0 (0: chosen from the grid)\n",
                             ResonantNumberText(cs.Gamma, a, 64)));
  if (cs.Gamma > 0.0 && cs.Gamma < kSmallestLorentzianWidth)
    throw ScriptError(Format("Error CreateFluorescenceYield called with Gamma = %s, Gamma should be 0 (chosen from "
                             "the grid) or at least 1e-150: a narrower line is no number where an energy meets a "
                             "pole\n",
                             ResonantNumberText(cs.Gamma, a, 64)));
  // Ends of -1e308 and 1e308 are finite, yet their distance of 2e308 is beyond the largest double.
  if (cs.Emin <= kResonantUnsetBound && cs.Emax >= -kResonantUnsetBound && GridSpanOverflows(cs.Emin, cs.Emax))
    throw ScriptError(Format("Error CreateFluorescenceYield called with Emin = %s and Emax = %s, the distance Emax - "
                             "Emin should be a finite number\n",
                             ResonantNumberText(cs.Emin, a, 64), ResonantNumberText(cs.Emax, b, 64)));
}

}  // namespace

int LuaCreateFluorescenceYield(lua_State* L) {
  // The fault text outlives a call, so one left by an earlier call would be added to an error of
  // this one.
  ResonantWindowFault().clear();
  if (lua_gc(L, LUA_GCISRUNNING, 0)) lua_gc(L, LUA_GCCOLLECT, 0);
  const int nargs = korvan::DropTrailingNils(L, 4);
  if (nargs != 4 && nargs != 5)
    throw ScriptError(Format("Error CreateFluorescenceYield called with %d arguments, 4 or 5 expected\n", nargs));
  korvan::CheckRecord<OperatorType>(L, 1);
  SpectraCheckOperatorArgument(L, 2, kYieldNoT1);
  SpectraCheckOperatorArgument(L, 3, kYieldNoT2);
  SpectraCheckStateArgument(L, 4, kYieldNoPsi);

  ConvergenceSettingsType cs = InitConvergenceSettings();
  if (nargs == 5) {
    LuaOptionsType options[] = {{"NTri", "uint32_t", &cs.NTri},
                                {"epsilon", "double", &cs.Epsilon},
                                {"Epsilon", "double", &cs.Epsilon},
                                {"restrictions", "DeterminantRestrictionType", &cs.Restrictions},
                                {"Restrictions", "DeterminantRestrictionType", &cs.Restrictions},
                                {"Emin", "double", &cs.Emin},
                                {"Emax", "double", &cs.Emax},
                                {"NE", "uint32_t", &cs.NE},
                                {"Gamma", "double", &cs.Gamma},
                                {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 5, options);
    SpectraCheckEpsilon("CreateFluorescenceYield", cs.Epsilon);
  }
  CheckYieldGrid(cs);

  // From here on nothing runs script code until the result is pushed.
  const OperatorType* H = korvan::CheckRecord<OperatorType>(L, 1);
  // list1 and list2 own the operators read from tables, and T1 and T2 point into them, so the
  // lists have to outlive the pointers.
  OperatorList list1, list2;
  std::vector<const OperatorType*> T1, T2;
  ResonantReadOperators(L, 2, kYieldNoT1, &list1, &T1);
  ResonantReadOperators(L, 3, kYieldNoT2, &list2, &T2);
  std::vector<WaveFunctionType> psiList;
  std::vector<const WaveFunctionType*> psi;
  ResonantReadStates(L, 4, kYieldNoPsi, &psiList, &psi);
  ResonantCheckCounts(psi, {&T1, &T2}, {H}, {&cs.Restrictions});
  WarnUnmeetableRestriction(L, "CreateFluorescenceYield", "Restrictions", cs.Restrictions);
  SpectraWarnTransitionsLeavingRestrictions(L, "CreateFluorescenceYield", "Restrictions", "excitation operator",
                                            "T1 psi", T1, psi, cs.Restrictions, nullptr);
  SpectraRequireFiniteOperator("CreateFluorescenceYield", *H, "the Hamiltonian");
  SpectraRequireFiniteOperators("CreateFluorescenceYield", T1, "T1 operator");
  SpectraRequireFiniteOperators("CreateFluorescenceYield", T2, "T2 operator");
  SpectraRequireFiniteStates("CreateFluorescenceYield", psi);
  SpectraWarnZeroStates(L, "CreateFluorescenceYield", psi);
  const unsigned nT1 = unsigned(T1.size()), npsi = unsigned(psi.size()), nT2 = unsigned(T2.size());
  // One chain with its Krylov vectors at a time; every yield is kept (NE 0: the 1000 steps of
  // the automatic grid).
  SpectraMemoryRequest need;
  need.chains = 1;
  need.levels = cs.NTri;
  need.krylovVectors = true;
  need.spectra = uint64_t(nT1) * npsi * nT2;
  need.points = uint64_t(cs.NE == 0 ? 1000 : cs.NE) + 1;
  SpectraRequireMemory("CreateFluorescenceYield", need);
  CheckYieldHermitian(*H, cs.Zero);

  // The chain sees H without its constant term, and the energy zeros without it as well.
  const OperatorWithoutConstant withoutConstant(*H, "CreateFluorescenceYield");
  // H now points into withoutConstant, which has to live to the end of the function. The state
  // energies come from the same reduced H: the constant then drops out of E0 - H, whereas taking
  // it from one side alone would shift the spectra by it.
  H = &withoutConstant.get();
  std::vector<double> E0(npsi);
  for (unsigned p = 0; p < npsi; ++p) E0[p] = ResonantStateEnergy(*H, *psi[p]);
  std::vector<OperatorType> emission;
  emission.reserve(nT2);
  // FluorescenceYieldRestricted indexes T2 as one array, while the pointers here may lead to
  // separate objects, hence the copies.
  for (const OperatorType* T : T2) emission.push_back(*T);

  SpectraTypeArray S;
  S.Name = std::string();
  S.Spectrum.resize(size_t(nT1) * npsi * nT2);
  std::vector<double> change(size_t(nT1) * npsi, -1.0);  // of each pair's chain
  {
  const korvan::progress::Scope task("pair");
  for (unsigned a = 0; a < nT1; ++a)
    for (unsigned p = 0; p < npsi; ++p) {
      korvan::progress::Step(uint64_t(a) * npsi + p + 1, uint64_t(nT1) * npsi);
      // T2 runs fastest, then the state, then T1. With two states and three T2, the second T1 on
      // the second state starts at (1 * 2 + 1) * 3 = 9 and fills 9 to 11.
      const size_t s = (size_t(a) * npsi + p) * nT2;
      SpectraType& block = S.Spectrum[s];
      block.NE = int32_t(cs.NE);
      block.Gamma = cs.Gamma;
      // One window per excitation operator: the later initial states take the first one's.
      const SpectraType& first = S.Spectrum[size_t(a) * npsi * nT2];
      // For p = 0 first is the block itself, not yet settled, so the options are used. Its settled
      // ends are then passed on as given ones, which also makes the default Gamma the same for the
      // other states.
      block.Emin = p == 0 ? cs.Emin : first.Emin;
      block.Emax = p == 0 ? cs.Emax : first.Emax;
      if (FluorescenceYieldRestricted(*H, cs.Restrictions, *T1[a], emission.data(), nT2, *psi[p], E0[p], cs.Epsilon,
                                      cs.NTri, &block, &change[size_t(a) * npsi + p]) != 0)
        throw ScriptError(Format("Error CreateFluorescenceYield failed for excitation operator %u and wave function %u%s\n",
                                 a + 1, p + 1, ResonantWindowFaultText().c_str()));
    }
  }
  // The chain number in the warning counts pairs with the state fastest: with two states, chain 4
  // is the second T1 on the second state.
  spectra_warnings::WarnChainsAtNTri(L, "CreateFluorescenceYield", change, cs.NTri);
  S.N = int32_t(S.Spectrum.size());
  LuaPushSpectra(L, std::move(S));
  return 1;
}

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaCreateFluorescenceYield>("CreateFluorescenceYield")});
