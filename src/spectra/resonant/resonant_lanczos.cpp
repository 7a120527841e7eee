// Resonant two-step spectra by two Lanczos steps: one Krylov chain of H1 from T1|psi> gives the
// intermediate state at every resonance energy, and every T2 applied to it starts a chain of H2
// whose Green's function is the spectrum over the final-state energy.
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"
#include "spectra/resonant/resonant_spectra.h"

// The intermediate half: energy origins, excitation, Krylov
// resolvent of H1 and the completed intermediate window.
int ResonantLanczosIntermediate(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                                const WaveFunctionType& psi, double* E0_1, double* E0_2, ConvergenceSettingsType& cs,
                                KrylovResolventType* K, const char* caller, bool regenerate) {
  VerbosityPrintf(0x1, "Start of ResonantSpectra using Lanczos\n");
  if (cs.NTri1 == 0 || cs.NTri2 == 0) {
    std::printf("Error in %s: the chains need at least one level (NTri1 = %u, NTri2 = %u)\n", caller,
                unsigned(cs.NTri1), unsigned(cs.NTri2));
    return 1;
  }
  if (*E0_1 == kResonantUnsetLow) *E0_1 = ResonantStateEnergy(H1, psi);
  if (*E0_2 == kResonantUnsetLow) *E0_2 = ResonantStateEnergy(H2, psi);
  WaveFunctionType phi;
  if (ResonantApply(T1, psi, &phi, cs.Restrictions1) != 0) {
    std::printf("OperatorPsi failed in %s\n", caller);
    return 1;
  }
  if (KrylovResolventBuild(H1, std::move(phi), cs.Restrictions1, cs.Epsilon, cs.NTri1, K, caller, "NTri1",
                           regenerate) != 0)
    return 1;
  double Pmin = 0.0, Pmax = 0.0;
  const bool poles = KrylovResolventRange(*K, spectra_warnings::WindowPoleWeight(cs.Epsilon), &Pmin, &Pmax);
  return CompleteResonantWindow(poles, Pmin - *E0_1, Pmax - *E0_1,
                                std::fabs(*E0_1) + std::fabs(Pmin) + std::fabs(Pmax) + OperatorLargestTerm(H1), false, &cs.Emin1, &cs.Emax1,
                                &cs.NE1, &cs.Gamma1, caller);
}

int ResonantSpectra(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1, const OperatorType* T2,
                    unsigned nT2, const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                    std::vector<SpectraType>* spectra, double E0_1, double E0_2, ConvergenceSettingsType* settings,
                    ResonantChainChecks* checks) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  KrylovResolventType K;
  if (ResonantLanczosIntermediate(H1, H2, T1, psi, &E0_1, &E0_2, cs, &K, "ResonantSpectra", true) != 0) return 1;
  if (checks != nullptr) {
    checks->E0_2 = E0_2;
    checks->intermediateChange = -1.0;
    // The intermediate chain's own spectrum is |chi(w)|^2 (Gamma1 / 2) on the resonance grid: while
    // it changes, so do the intermediate states.
    if (K.chain.N == cs.NTri1 && K.chain.N >= 2 && cs.NE1 > 0) {
      SpectraType grid;
      grid.NE = int32_t(cs.NE1);
      grid.Emin = cs.Emin1;
      grid.dE = (cs.Emax1 - cs.Emin1) / double(cs.NE1);
      grid.Gamma = cs.Gamma1;
      checks->intermediateChange = spectra_warnings::ChainChange(E0_1, K.chain, grid);
      // A chain of NTri1 levels on a space of at most NTri1 determinants is complete.
      if (checks->intermediateChange > spectra_warnings::kChainChange) {
        WaveFunctionType phi;
        if (ResonantApply(T1, psi, &phi, cs.Restrictions1) == 0 && phi.N > 0 &&
            spectra_warnings::ReachedSpaceWithin(H1, phi, &cs.Restrictions1, cs.NTri1))
          checks->intermediateChange = -1.0;
        WaveFunctionFree(&phi);
      }
    }
  }
  std::vector<Complex16> g(K.n);
  auto coefficients = [&](uint32_t, double w, Complex16* c) {
    KrylovResolventPropagator(K, E0_1 + w, cs.Gamma1, g.data());
    KrylovResolventCoefficients(K, g.data(), c);
    return 0;
  };
  return ResonantLanczosFinal(H2, T2, nT2, psi, K, E0_2, cs, chains, spectra, coefficients, "ResonantSpectra",
                              checks != nullptr ? &checks->poles : nullptr);
}
