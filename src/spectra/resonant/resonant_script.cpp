// CreateResonantSpectra: resonant two-step spectra for every initial state, excitation operator,
// emission operator and resonance energy, densely on the closed intermediate and final
// determinant spaces while they stay within DenseBorder, else by Lanczos chains.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/progress.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/values/script_values.h"
#include "script/operators/restriction_script.h"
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

// The same three texts are passed to the early argument check and to the later read of the same
// argument, so both steps report an empty list in the same words.
constexpr const char* kResonantNoT1 =
    "Errof CreateResonantSpectra called with a table of transition operators (1) of length 0\n";
constexpr const char* kResonantNoT2 =
    "Errof CreateResonantSpectra called with a table of transition operators (2) of length 0\n";
constexpr const char* kResonantNoPsi = "Errof CreateResonantSpectra called with a table of wave functions of length 0\n";

// Sorts the verdict of QOperatorHermitian: 1 passes silently, 2 prints a warning and lets the
// calculation go on, 0 stops it with a ScriptError. Another value is taken as a failure of the
// test itself; it is printed and the calculation also goes on.
void CheckResonantHermitian(const OperatorType& H, double zero, const char* which) {
  switch (QOperatorHermitian(H, zero)) {
    case 1: return;
    case 2:
      VerbosityPrintf(0x10,
                      "CreateResonantSpectra called with an operator that is not fully Hermitian\nStrongly sugested to "
                      "stop the calculation and repair this\n\n\n\nDo it\n\n\nReally Check this\n\n\nDid you?\n\n\n");
      return;
    case 0:
      // The listing of offending terms gets the same threshold as the test, so it is drawn up on
      // the terms the verdict was based on.
      throw ScriptError(Format("CreateResonantSpectra called with an operator (%s) that is not Hermitian\n", which) +
                        NonHermitianTermsText(H, zero, which));
    default:
      std::fflush(stdout);
      std::printf("WARNING: QOperatorHermitian failed in LuaCreateResonantSpectra, this should not happen\n");
      std::printf("my guess is that you are out of memory and will crash soon\n");
      return;
  }
}

// The dense preparation's outcome.
enum class DensePreparation { kChosen, kTooLarge, kFailed };

// The test on the norm avoids a division by zero: a function whose amplitudes vanish keeps its
// determinants and stays as it is.
void NormalizeIfWeighted(WaveFunctionType* x) {
  if (ResonantNormSquared(*x) > 0.0) WaveFunctionNormalize(x);
}

// Grows X to the determinants reachable by H (within R).
DensePreparation CloseResonantBasis(const OperatorType& H, WaveFunctionType* X, const DeterminantRestrictionType& R,
                                    uint64_t limit) {
  // An empty function is already closed under H. It counts as success, so the dense method goes on
  // with an empty space.
  if (X->N == 0) return DensePreparation::kChosen;
  // The rounds up to the limit can take long before any chain starts (as in CreateSpectra).
  const korvan::progress::Scope task("space H reaches");
  // Each round replaces X by H X on the union of both bases and stops when the count stands still.
  // Starting from 3 determinants where H reaches 2 new ones, round 1 gives 5 against 3 and goes
  // on; if round 2 gives 5 again, the space is closed.
  for (uint64_t round = 1;; ++round) {
    korvan::progress::Basis(X->N);
    korvan::progress::Step(round);
    const uint32_t before = X->N;
    WaveFunctionType Z;
    if (ResonantApply(H, *X, &Z, R) != 0) return DensePreparation::kFailed;
    // The factor 0.0 brings in the determinants of X without their amplitudes. Without this step a
    // determinant that H does not lead back to would drop out, and equal counts would no longer
    // prove that the space is closed.
    if (WaveFunctionAddMultipliedUnionBasis(&Z, *X, 0.0) != 0) return DensePreparation::kFailed;
    // X is released before the size test, so after kTooLarge the caller's function is gone and
    // must not be used further.
    WaveFunctionFree(X);
    if (Z.N > limit) return DensePreparation::kTooLarge;
    // Repeated products with H would otherwise scale the amplitudes by its eigenvalues round after
    // round, towards overflow or underflow.
    NormalizeIfWeighted(&Z);
    *X = std::move(Z);
    if (X->N == before) return DensePreparation::kChosen;
  }
}

// The sum over the union of the images of X under every operator of T (within R).
DensePreparation ResonantImage(const std::vector<const OperatorType*>& T, const WaveFunctionType& X,
                               const DeterminantRestrictionType& R, uint64_t limit, WaveFunctionType* out) {
  // T must hold at least one operator, since the first image is taken from T[0] and the others are
  // added to it.
  WaveFunctionType Y;
  if (ResonantApply(*T[0], X, &Y, R) != 0) return DensePreparation::kFailed;
  if (Y.N > limit) return DensePreparation::kTooLarge;
  for (size_t a = 1; a < T.size(); ++a) {
    WaveFunctionType Z;
    if (ResonantApply(*T[a], X, &Z, R) != 0) return DensePreparation::kFailed;
    if (WaveFunctionAddUnionBasis(&Y, Z) != 0) return DensePreparation::kFailed;
    // Testing after each addition stops an oversized space before the remaining operators are
    // applied.
    if (Y.N > limit) return DensePreparation::kTooLarge;
  }
  NormalizeIfWeighted(&Y);
  *out = std::move(Y);
  return DensePreparation::kChosen;
}

// Builds two spaces in sequence: the union of the initial states goes through T1 and is closed
// under H1 for the intermediate space, and that space goes through T2 and is closed under H2 for
// the final one. Restrictions1 govern the first half, Restrictions2 the second. The two outputs
// are written only at the end, so an outcome other than kChosen leaves them untouched.
DensePreparation PrepareDenseBases(const std::vector<const OperatorType*>& T1,
                                   const std::vector<const OperatorType*>& T2,
                                   const std::vector<const WaveFunctionType*>& psi, const OperatorType& H1,
                                   const OperatorType& H2, const ConvergenceSettingsType& cs, uint64_t limit,
                                   WaveFunctionType* intermediate, WaveFunctionType* final) {
  WaveFunctionType X;
  if (WaveFunctionCopy(*psi[0], &X) != 0) return DensePreparation::kFailed;
  for (size_t p = 1; p < psi.size(); ++p)
    if (WaveFunctionAddUnionBasis(&X, *psi[p]) != 0) return DensePreparation::kFailed;
  if (X.N > limit) return DensePreparation::kTooLarge;
  WaveFunctionType A;
  DensePreparation step = ResonantImage(T1, X, cs.Restrictions1, limit, &A);
  if (step != DensePreparation::kChosen) return step;
  // The union of initial states has served its purpose and is released before the closure under H1
  // lets A grow.
  WaveFunctionFree(&X);
  step = CloseResonantBasis(H1, &A, cs.Restrictions1, limit);
  if (step != DensePreparation::kChosen) return step;
  WaveFunctionType B;
  step = ResonantImage(T2, A, cs.Restrictions2, limit, &B);
  if (step != DensePreparation::kChosen) return step;
  step = CloseResonantBasis(H2, &B, cs.Restrictions2, limit);
  if (step != DensePreparation::kChosen) return step;
  *intermediate = std::move(A);
  *final = std::move(B);
  return DensePreparation::kChosen;
}

}  // namespace

// Entry point for scripts: H1, H2, T1, T2, psi and an optional table of options come in, one
// spectra object goes out. The input checks come before the constants are split off and before a
// basis or chain is built, so bad input is refused before the costly work.
int LuaCreateResonantSpectra(lua_State* L) {
  // A fault text left by an earlier call would otherwise turn up in this call's error message.
  ResonantWindowFault().clear();
  // A full collection frees unreferenced script objects before the large allocations below. It is
  // skipped when the script has stopped the collector.
  if (lua_gc(L, LUA_GCISRUNNING, 0)) lua_gc(L, LUA_GCCOLLECT, 0);
  const int nargs = korvan::DropTrailingNils(L, 5);
  if (nargs != 5 && nargs != 6)
    throw ScriptError(Format("Error LuaCreateResonantSpectra called with %d arguments, 5 or 6 expected (H1, H2, T1, "
                             "T2^+, psi, {options})\n",
                             nargs));
  // Reading the options may run script code, so the lists are checked first and their records
  // taken only afterwards.
  korvan::CheckRecord<OperatorType>(L, 1);
  korvan::CheckRecord<OperatorType>(L, 2);
  SpectraCheckOperatorArgument(L, 3, kResonantNoT1);
  SpectraCheckOperatorArgument(L, 4, kResonantNoT2);
  SpectraCheckStateArgument(L, 5, kResonantNoPsi);
  ResonantRequest r;
  if (nargs == 6) ReadResonantRequestOptions(L, 6, r);
  SpectraCheckEpsilon("CreateResonantSpectra", r.cs.Epsilon);
  ResonantCheckValues(r.cs, r.E0, r.E0_1, r.E0_2);
  // The specific zeros fall back to the common E0. If that is unset too, the sentinel stays in
  // place and is recognised again where the constants are subtracted.
  if (r.E0_1 == kResonantUnsetLow) r.E0_1 = r.E0;
  if (r.E0_2 == kResonantUnsetLow) r.E0_2 = r.E0;

  const OperatorType* H1 = korvan::CheckRecord<OperatorType>(L, 1);
  const OperatorType* H2 = korvan::CheckRecord<OperatorType>(L, 2);
  OperatorList list1, list2;
  std::vector<const OperatorType*> T1, T2;
  ResonantReadOperators(L, 3, kResonantNoT1, &list1, &T1);
  ResonantReadOperators(L, 4, kResonantNoT2, &list2, &T2);
  std::vector<WaveFunctionType> psiList;
  std::vector<const WaveFunctionType*> psi;
  ResonantReadStates(L, 5, kResonantNoPsi, &psiList, &psi);
  ResonantCheckCounts(psi, {&T1, &T2}, {H1, H2}, {&r.cs.Restrictions1, &r.cs.Restrictions2});
  WarnUnmeetableRestriction(L, "CreateResonantSpectra", "Restrictions1", r.cs.Restrictions1);
  WarnUnmeetableRestriction(L, "CreateResonantSpectra", "Restrictions2", r.cs.Restrictions2);
  ResonantRequireFiniteInputs(L, "CreateResonantSpectra", *H1, *H2, T1, T2, psi);
  SpectraWarnTransitionsLeavingRestrictions(L, "CreateResonantSpectra", "Restrictions1", "excitation operator",
                                            "T1 psi", T1, psi, r.cs.Restrictions1, nullptr);
  const unsigned nT1 = unsigned(T1.size()), nT2 = unsigned(T2.size()), npsi = unsigned(psi.size());
  ResonantRequireMemory("CreateResonantSpectra", r.cs, nT1, nT2, npsi);
  // H1 is held to a tolerance ten thousand times tighter than H2: with Zero = 1e-8 the thresholds
  // are 1e-12 and 1e-8.
  CheckResonantHermitian(*H1, 0.0001 * r.cs.Zero, "H1");
  CheckResonantHermitian(*H2, r.cs.Zero, "H2");
  if (r.Tensor) throw ScriptError("Tensor form for Resonant spectra not yet available");
  // The chains and the dense solves see H1 and H2 without their constant terms, and the energy
  // zeros without them as well: the spectra, measured from those zeros, are the same. Kept, a
  // constant 2e8 times the level spacing set the rounding of every product and cut the
  // intermediate chain short (spectra off by 4 % of their maximum, at 5e8 by 145 %).
  const OperatorWithoutConstant withoutConstant1(*H1, "CreateResonantSpectra");
  const OperatorWithoutConstant withoutConstant2(*H2, "CreateResonantSpectra");
  // With a constant of 100, a zero of 105 becomes 5 and a level at 107 becomes 7, so their
  // distance stays 2. The unset sentinel must not be shifted, or later comparisons would no longer
  // recognise it.
  if (r.E0_1 != kResonantUnsetLow) r.E0_1 -= withoutConstant1.constant();
  if (r.E0_2 != kResonantUnsetLow) r.E0_2 -= withoutConstant2.constant();
  // From here on H1 and H2 point into the two holders above, which therefore have to outlive the
  // dense and the Lanczos branch.
  H1 = &withoutConstant1.get();
  H2 = &withoutConstant2.get();

  // The solvers take a pointer to the first element and a count, so the operators and states are
  // copied from the pointer lists into contiguous arrays.
  std::vector<OperatorType> t1, t2;
  std::vector<WaveFunctionType> states;
  for (const OperatorType* T : T1) t1.push_back(*T);
  for (const OperatorType* T : T2) t2.push_back(*T);
  for (const WaveFunctionType* p : psi) states.push_back(*p);

  SpectraTypeArray result;
  result.Name = std::string();
  // Forcing the dense method lifts the limit to the largest 64-bit value, which a determinant
  // count cannot exceed, so kTooLarge cannot occur then.
  const uint64_t limit = r.ForceDenseMethod ? UINT64_MAX : uint64_t(r.cs.DenseBorder);
  // A cheap first gate on the first state alone; PrepareDenseBases then holds the union of the
  // states and the spaces grown from it against the limit.
  bool dense = r.ForceDenseMethod != 0 || psi[0]->N <= r.cs.DenseBorder;
  WaveFunctionType intermediate, final;
  if (dense) {
    const DensePreparation outcome = PrepareDenseBases(T1, T2, psi, *H1, *H2, r.cs, limit, &intermediate, &final);
    // A failed preparation is an error only when the dense method was forced. Otherwise it leads
    // to the Lanczos branch, just like a space that is too large.
    if (outcome == DensePreparation::kFailed && r.ForceDenseMethod)
      throw ScriptError("Error CreateResonantSpectra could not build the determinant bases of the dense method (an "
                        "operator application failed)\n");
    dense = outcome == DensePreparation::kChosen;
  }
  if (dense) {
    ConvergenceSettingsType settings = r.cs;
    spectra_warnings::WindowWeight window;
    if (ResonantSpectraDense(&intermediate, &final, *H1, *H2, t1.data(), nT1, t2.data(), nT2, states.data(), npsi,
                             &result.Spectrum, r.E0_1, r.E0_2, &settings, &window) != 0)
      throw ScriptError("Error CreateResonantSpectra failed in the dense method" + ResonantWindowFaultText() + "\n");
    window.Warn(L, "CreateResonantSpectra", unsigned(result.Spectrum.size()));
  } else {
    WaveFunctionFree(&intermediate);
    WaveFunctionFree(&final);
    const korvan::progress::Scope task("pair");
    // The spectra are the final chains' (on the final grid); the intermediate chains set the states.
    spectra_warnings::WindowWeight window;
    std::vector<double> finalChange, intermediateChange;
    for (unsigned p = 0; p < npsi; ++p)
      for (unsigned a = 0; a < nT1; ++a) {
        // Progress counts pairs from 1: with nT1 = 3, the first operator on the second state is
        // pair 1 * 3 + 0 + 1 = 4.
        korvan::progress::Step(uint64_t(p) * nT1 + a + 1, uint64_t(npsi) * nT1);
        // A fresh copy: the automatic grid is settled anew for every pair.
        ConvergenceSettingsType settings = r.cs;
        std::vector<TriDiagonalMatrixType> chains;
        std::vector<SpectraType> spectra;
        ResonantChainChecks checks;
        if (ResonantSpectra(*H1, *H2, t1[a], t2.data(), nT2, states[p], &chains, &spectra, r.E0_1, r.E0_2,
                            &settings, &checks) != 0)
          throw ScriptError(Format("Error CreateResonantSpectra failed in the Lanczos method for T1 %u and psi %u%s\n",
                                   a + 1, p + 1, ResonantWindowFaultText().c_str()));
        intermediateChange.push_back(checks.intermediateChange);
        window.SetWindow(settings.Emin2, settings.Emax2, settings.Gamma2);
        // The judging must come before the spectra are moved into the result: it reads them, and
        // the current size plus one is the 1-based number of this pair's first spectrum.
        spectra_warnings::JudgeFinalChains(&window, chains, spectra, checks.poles, checks.E0_2, settings.NTri2,
                                           unsigned(result.Spectrum.size() + 1), &finalChange);
        chains.clear();
        for (SpectraType& S : spectra) {
          // The pair is appended behind the name already there, and the remaining size bounds the
          // write, so a long name is cut off. Indices in the name count from 0, giving "T1 0/2"
          // for the first of two operators, while the error message above counts from 1.
          const size_t used = std::strlen(S.Name);
          std::snprintf(S.Name + used, sizeof S.Name - used, " T1 %i/%i psi %i/%i", int(a), int(nT1), int(p),
                        int(npsi));
          result.Spectrum.push_back(std::move(S));
        }
      }
    window.Warn(L, "CreateResonantSpectra", unsigned(result.Spectrum.size()));
    spectra_warnings::WarnChainsAtNTri(L, "CreateResonantSpectra", intermediateChange, r.cs.NTri1, "NTri1");
    spectra_warnings::WarnChainsAtNTri(L, "CreateResonantSpectra", finalChange, r.cs.NTri2, "NTri2");
  }
  // The count has to be set before the move below empties the result.
  result.N = int32_t(result.Spectrum.size());
  LuaPushSpectra(L, std::move(result));
  return 1;
}

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaCreateResonantSpectra>("CreateResonantSpectra")});
