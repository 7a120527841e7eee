// Resonant two-step spectra by two Lanczos steps: one Krylov chain of H1 from T1|psi> gives the
// intermediate state at every resonance energy, and every T2 applied to it starts a chain of H2
// whose Green's function is the spectrum over the final-state energy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "greens/green_spectra.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos_tridiagonalize.h"
#include "spectra/resonant_intermediate.h"
#include "spectra/resonant_spectra.h"

namespace {

// Levels whose weight is below this fraction of the largest one do not widen the windows.
constexpr double kResonantLanczosWeight = 1e-14;

}  // namespace

// Builds the H1 chain once, then for each resonance energy forms the intermediate state and starts
// one H2 chain per T2. The spectra are evaluated only after all chains exist, since they share one
// window taken from all their poles. Unset entries of settings are overwritten with the values
// used, and a nonzero return can leave chains and spectra partly filled.
int ResonantSpectra(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1, const OperatorType* T2,
                    unsigned nT2, const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                    std::vector<SpectraType>* spectra, double E0_1, double E0_2, ConvergenceSettingsType* settings) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  VerbosityPrintf(0x1, "Start of ResonantSpectra using Lanczos\n");
  if (cs.NTri1 == 0 || cs.NTri2 == 0) {
    std::printf("Error in ResonantSpectra: the chains need at least one level (NTri1 = %u, NTri2 = %u)\n",
                unsigned(cs.NTri1), unsigned(cs.NTri2));
    return 1;
  }
  // Only the exact marker value means unset; any other number is used as the energy shift.
  if (E0_1 == kResonantUnsetLow) E0_1 = ResonantStateEnergy(H1, psi);
  if (E0_2 == kResonantUnsetLow) E0_2 = ResonantStateEnergy(H2, psi);

  WaveFunctionType phi;
  if (ResonantApply(T1, psi, &phi, cs.Restrictions1) != 0) {
    std::printf("OperatorPsi failed in ResonantSpectra\n");
    return 1;
  }
  KrylovResolventType K;
  if (KrylovResolventBuild(H1, std::move(phi), cs.Restrictions1, cs.Epsilon, cs.NTri1, &K, "ResonantSpectra") != 0)
    return 1;
  double Pmin = 0.0, Pmax = 0.0;
  const bool poles = KrylovResolventRange(K, kResonantLanczosWeight, &Pmin, &Pmax);
  // The poles are shifted by E0_1 so the window is relative to the initial energy. This call also
  // makes NE1 at least 1, which the divisions by NE1 below need.
  if (CompleteResonantWindow(poles, Pmin - E0_1, Pmax - E0_1, std::fabs(E0_1) + std::fabs(Pmin) + std::fabs(Pmax), false, &cs.Emin1, &cs.Emax1, &cs.NE1, &cs.Gamma1,
                             "ResonantSpectra") != 0)
    return 1;
  const uint32_t NE1 = cs.NE1;
  // NE1 counts steps, so there are NE1 + 1 energies, stored operator by operator. With NE1 = 10
  // and two operators there are 22 entries, and operator 1 at energy 3 is entry 14.
  const size_t count = size_t(NE1 + 1) * nT2;
  try {
    chains->resize(count);
    spectra->resize(count);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of SpecTri2 failed in ResonantSpectra\n");
    chains->clear();
    spectra->clear();
    return 1;
  }
  // Gamma2 may still be unset here, as its default depends on the finished chains; the small
  // offset keeps the broadening passed to Lanczos from being zero in that case.
  const double broadening = cs.Gamma2 + 1.4901161193847656e-08;
  std::vector<Complex16> g(K.n), c(K.n);
  for (uint32_t i = 0; i <= NE1; ++i) {
    const double w = cs.Emin1 + double(i) * (cs.Emax1 - cs.Emin1) / double(NE1);
    // The window is relative to E0_1 while the eigenvalues in K are absolute, so the shift is
    // added back.
    KrylovResolventPropagator(K, E0_1 + w, cs.Gamma1, g.data());
    KrylovResolventCoefficients(K, g.data(), c.data());
    WaveFunctionType chi;
    if (KrylovResolventState(K, c.data(), psi, &chi, "ResonantSpectra") != 0) return 1;
    for (unsigned k = 0; k < nT2; ++k) {
      TriDiagonalMatrixType& chain = (*chains)[size_t(NE1 + 1) * k + i];
      WaveFunctionType start;
      if (ResonantApply(T2[k], chi, &start, cs.Restrictions2) != 0) {
        std::printf("OperatorPsi failed in ResonantSpectra\n");
        return 1;
      }
      const bool empty = !(ResonantNormSquared(start) > 0.0);
      // A start without weight has the zero function as its Green's function.
      chain.N = empty ? 1 : cs.NTri2;
      if (InitTriDiagonalMatrix(&chain) != 0) {
        std::printf("InitTriDiagonalMatrix failed in ResonantSpectra\n");
        return 1;
      }
      // The zero b[0] marks this chain for the steps below: it adds no poles to the final window
      // and its spectrum is not evaluated.
      if (empty) {
        chain.a.assign(2, 0.0);
        chain.b.assign(1, 0.0);
        continue;
      }
      const int status = cs.Restrictions2.N > 0
                             ? LanczosTriDiagonalizeRestricted(H2, std::move(start), cs.Restrictions2, cs.Epsilon,
                                                               &chain, broadening)
                             : LanczosTriDiagonalize(H2, std::move(start), cs.Epsilon, &chain, broadening);
      if (status != 0) {
        std::printf("LanczosTriDiagonalize failed in ResonantSpectra\n");
        return 1;
      }
      CutResonantChain(&chain);
    }
  }

  // One final window over the weighted poles of every final chain.
  bool finalPoles = false;
  double Qmin = 0.0, Qmax = 0.0;
  for (size_t s = 0; s < count; ++s) {
    SpectraType& S = (*spectra)[s];
    double lo = 0.0, hi = 0.0;
    int status = 0;
    if (ChainWeightedRange((*chains)[s], kResonantLanczosWeight, &lo, &hi, &status, "ResonantSpectra")) {
      S.EminPole = lo - E0_2;
      S.EmaxPole = hi - E0_2;
      // The first chain with poles sets the range and later ones widen it; starting from the
      // initial zeros would force 0 into the window.
      Qmin = finalPoles ? std::min(Qmin, S.EminPole) : S.EminPole;
      Qmax = finalPoles ? std::max(Qmax, S.EmaxPole) : S.EmaxPole;
      finalPoles = true;
    }
    // Checked outside the branch because a failed diagonalization also returns false.
    if (status != 0) return 1;
  }
  if (CompleteResonantWindow(finalPoles, Qmin, Qmax, std::fabs(E0_2) + std::fabs(Qmin) + std::fabs(Qmax), true, &cs.Emin2, &cs.Emax2, &cs.NE2, &cs.Gamma2,
                             "ResonantSpectra") != 0)
    return 1;
  for (size_t s = 0; s < count; ++s) {
    SpectraType& S = (*spectra)[s];
    // Undoes the storage order used for the chains: with NE1 = 10, entry 14 is operator 1 at
    // energy 3.
    const unsigned k = unsigned(s / (NE1 + 1)), i = unsigned(s % (NE1 + 1));
    S.NE = int32_t(cs.NE2);
    S.Emin = cs.Emin2;
    S.Emax = cs.Emax2;
    S.dE = (cs.Emax2 - cs.Emin2) / double(cs.NE2);
    S.Gamma = cs.Gamma2;
    S.ResonantEnergy = cs.Emin1 + (double(i) / double(NE1)) * (cs.Emax1 - cs.Emin1);
    // The pole range is saved and written back after SpectrumAllocate, which gets S as both input
    // and output, so that the values found above remain in the result.
    const double lo = S.EminPole, hi = S.EmaxPole;
    std::snprintf(S.Name, sizeof S.Name, "Spectrum wres %i/%i T2 %i/%i", int(i), int(NE1), int(k), int(nT2));
    if (SpectrumAllocate(S, &S) != 0) return 1;
    S.EminPole = lo;
    S.EmaxPole = hi;
    if ((*chains)[s].b[0] != 0.0) TriDiagonalMatrixToSpectrum(E0_2, (*chains)[s], &S);
  }
  return 0;
}
