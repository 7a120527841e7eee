// Tobrek.ResonantSpectrum: resonant two-step spectra whose intermediate eigenstates carry a
// self-energy given by the script, for every initial state, excitation operator, emission
// operator and resonance energy.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "script/values/script_values.h"
#include "script/operators/restriction_script.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "spectra/resonant/resonant_arguments.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_selfenergy.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Each of these three texts is handed over twice, once to the check made before the options are
// read and once to the reader that runs after them, so an empty list is reported in the same words
// at either point.
constexpr const char* kSelfEnergyNoT1 =
    "Errof CreateResonantSpectra called with a table of transition operators (1) of length 0\n";
constexpr const char* kSelfEnergyNoT2 =
    "Errof CreateResonantSpectra called with a table of transition operators (2) of length 0\n";
constexpr const char* kSelfEnergyNoPsi =
    "Errof CreateResonantSpectra called with a table of wave functions of length 0\n";

struct SelfEnergyRequest : ResonantRequest {
  double GammaSE = -1.0;
};

// NTriSE is stored in cs.NTri, so the caller has to put its default there before this call.
// Epsilon is checked last because the options may just have replaced it.
void ReadSelfEnergyOptions(lua_State* L, int idx, SelfEnergyRequest& r) {
  ReadResonantRequestOptions(L, idx, r, {{"NTriSE", "uint32_t", &r.cs.NTri}, {"GammaSE", "double", &r.GammaSE}});
  SpectraCheckEpsilon("ResonantSpectrum", r.cs.Epsilon);
}

// Only result 0 stops the calculation, with an error that names the operator by which and appends
// its offending terms. Result 1 passes silently, 2 raises the ready-made text notFully as a Lua
// warning, and any other value prints a message and lets the calculation go on.
void CheckSelfEnergyHermitian(lua_State* L, const OperatorType& H, double zero, const char* which,
                              const char* notFully) {
  switch (QOperatorHermitian(H, zero)) {
    case 1: return;
    case 2: luaL_warning(L, "%s", notFully); return;
    case 0:
      throw ScriptError(Format("CreateResonantSpectra called with an operator (%s) that is not Hermitian\n", which) +
                        NonHermitianTermsText(H, zero, which));
    default:
      std::fflush(stdout);
      std::printf("WARNING: QOperatorHermitian failed in LuaCreateResonantSpectra, this should not happen\n");
      std::printf("my guess is that you are out of memory and will crash soon\n");
      return;
  }
}

}  // namespace

// Tobrek.ResonantSpectrum(H1, H2, T1, T2, psi, SelfEnergy [, options])
int LuaResSpectCNSEDInput(lua_State* L) {
  std::printf("Start ResonantSpectrum\n");
  // A full collection is forced only while the collector is running, so a script that has stopped
  // it does not get one here.
  if (lua_gc(L, LUA_GCISRUNNING, 0)) lua_gc(L, LUA_GCCOLLECT, 0);
  // A nil in place of the options counts as leaving them out, which gives 6 arguments instead of
  // 7.
  const int nargs = korvan::DropTrailingNils(L, 6);
  if (nargs != 6 && nargs != 7)
    throw ScriptError(Format("Error LuaCreateResonantSpectra called with %d arguments,6 or 7 expected (H1, H2, T1, "
                             "T2^+, psi,Uk,Fk,EnergyContinuum, {options})\n",
                             nargs));
  // The options may run script code: the lists are checked first and their records taken after.
  korvan::CheckRecord<OperatorType>(L, 1);
  korvan::CheckRecord<OperatorType>(L, 2);
  SpectraCheckOperatorArgument(L, 3, kSelfEnergyNoT1);
  SpectraCheckOperatorArgument(L, 4, kSelfEnergyNoT2);
  SpectraCheckStateArgument(L, 5, kSelfEnergyNoPsi);
  // The table becomes a C++ copy before the options are read, so script code run by them cannot
  // alter it. This one copy serves every pair of initial state and T1.
  std::vector<std::vector<Complex16>> selfEnergy;
  lua_check(L, 6, selfEnergy);
  SelfEnergyRequest r;
  // Set before the options are read, so that NTriSE can override it.
  r.cs.NTri = 5;
  if (nargs == 7) ReadSelfEnergyOptions(L, 7, r);
  ResonantCheckValues(r.cs, r.E0, r.E0_1, r.E0_2);
  // An origin still at the unset marker falls back to the common E0, each on its own: E0 = -3 with
  // only E0_2 = -2.5 given leaves E0_1 = -3 and E0_2 = -2.5.
  if (r.E0_1 == kResonantUnsetLow) r.E0_1 = r.E0;
  if (r.E0_2 == kResonantUnsetLow) r.E0_2 = r.E0;

  const OperatorType* H1 = korvan::CheckRecord<OperatorType>(L, 1);
  const OperatorType* H2 = korvan::CheckRecord<OperatorType>(L, 2);
  // The lists stand beside the pointer vectors in function scope, so anything in them that the
  // pointers refer to lasts until the last kernel call.
  OperatorList list1, list2;
  std::vector<const OperatorType*> T1, T2;
  ResonantReadOperators(L, 3, kSelfEnergyNoT1, &list1, &T1);
  ResonantReadOperators(L, 4, kSelfEnergyNoT2, &list2, &T2);
  std::vector<WaveFunctionType> psiList;
  std::vector<const WaveFunctionType*> psi;
  ResonantReadStates(L, 5, kSelfEnergyNoPsi, &psiList, &psi);
  ResonantCheckCounts(psi, {&T1, &T2}, {H1, H2}, {&r.cs.Restrictions1, &r.cs.Restrictions2});
  WarnUnmeetableRestriction(L, "ResonantSpectrum", "Restrictions1", r.cs.Restrictions1);
  WarnUnmeetableRestriction(L, "ResonantSpectrum", "Restrictions2", r.cs.Restrictions2);
  // A NaN coefficient is truncated away by the chains and would come back as zero spectra.
  ResonantRequireFiniteInputs(L, "ResonantSpectrum", *H1, *H2, T1, T2, psi);
  const unsigned nT1 = unsigned(T1.size()), nT2 = unsigned(T2.size()), npsi = unsigned(psi.size());
  ResonantRequireMemory("ResonantSpectrum", r.cs, nT1, nT2, npsi);
  // The Hermiticity test is stricter than the Zero setting by a factor of 10000: Zero = 1e-8 gives
  // a tolerance of 1e-12.
  const double zero = 0.0001 * r.cs.Zero;
  CheckSelfEnergyHermitian(L, *H1, zero, "H1",
                           "CreateResonantSpectra called with an operator (H1) that is not fully Hermitian\nStrongly "
                           "sugested to stop the calculation and repair this\n\n\n\nDo it\n\n\nReally Check this\n\n\n"
                           "Did you?\n\n\n");
  CheckSelfEnergyHermitian(L, *H2, zero, "H2",
                           "CreateResonantSpectra called with an operator (H2) that is not fully Hermitian\n");
  if (r.Tensor) throw ScriptError("Tensor form for Resonant spectra not yet available");

  // The kernel takes the emission operators as one contiguous array, while T2 holds separate
  // pointers, hence the copies. T1 needs none, since its operators are passed one at a time.
  std::vector<OperatorType> t2;
  for (const OperatorType* T : T2) t2.push_back(*T);
  SpectraTypeArray result;
  result.Name = std::string();
  // The final chains' spectra are judged as CreateResonantSpectra judges them.
  spectra_warnings::WindowWeight window;
  std::vector<double> finalChange;
  // The order of the loops fixes the order of the result: initial state outermost, then T1, then
  // the kernel's own order of T2 and resonance energy. With nT1 = 3, nT2 = 2 and a settled NE1 of
  // 1, each pair adds 4 records, so p = 1, a = 2 starts at index (1*3 + 2)*4 = 20.
  for (unsigned p = 0; p < npsi; ++p)
    for (unsigned a = 0; a < nT1; ++a) {
      // A fresh copy: the automatic grids are settled anew for every pair.
      ConvergenceSettingsType settings = r.cs;
      std::vector<TriDiagonalMatrixType> chains;
      std::vector<SpectraType> spectra;
      std::string failure;
      ResonantChainChecks checks;
      // One failing pair ends the whole call, and the spectra gathered so far are dropped. The
      // message counts T1 and psi from 1, unlike the record names below, which count from 0.
      if (ResonantSpectrumCNSED(*H1, *H2, *T1[a], t2.data(), nT2, *psi[p], &chains, &spectra, r.E0_1, r.E0_2,
                                &settings, selfEnergy, &failure, &checks) != 0)
        throw ScriptError(Format("Error ResonantSpectrum failed for T1 %u and psi %u: %s\n", a + 1, p + 1,
                                 failure.c_str()));
      // The window is read from settings after the kernel has run, because only then do its fields
      // hold the settled grid rather than the requested one.
      window.SetWindow(settings.Emin2, settings.Emax2, settings.Gamma2);
      // This has to come before the spectra are moved out below. The size plus 1 is the number,
      // counted from 1, of this pair's first record: 5 when 4 are already stored.
      spectra_warnings::JudgeFinalChains(&window, chains, spectra, checks.poles, checks.E0_2, settings.NTri2,
                                         unsigned(result.Spectrum.size() + 1), &finalChange);
      chains.clear();
      for (SpectraType& S : spectra) {
        // The suffix goes behind the name the kernel gave. The size passed is what remains of the
        // buffer, so a long name is cut and still terminated.
        const size_t used = std::strlen(S.Name);
        std::snprintf(S.Name + used, sizeof S.Name - used, " T1 %i/%i psi %i/%i", int(a), int(nT1), int(p),
                      int(npsi));
        result.Spectrum.push_back(std::move(S));
      }
    }
  // Both warnings wait for the end of the loops, so they cover all pairs together instead of
  // repeating for each one.
  window.Warn(L, "ResonantSpectrum", unsigned(result.Spectrum.size()));
  spectra_warnings::WarnChainsAtNTri(L, "ResonantSpectrum", finalChange, r.cs.NTri2, "NTri2");
  // The count must be taken before the next line moves the vector away.
  result.N = int32_t(result.Spectrum.size());
  LuaPushSpectra(L, std::move(result));
  return 1;
}

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaResSpectCNSEDInput>("ResonantSpectrum")});
