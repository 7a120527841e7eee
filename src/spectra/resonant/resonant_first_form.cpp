// Resonant spectra at explicit resonance energies on a fixed final grid (-5 .. 15 in steps of
// 0.01), Gaussian-broadened afterwards: the early form of the two-step computation.
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/chains/green_spectra.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"

namespace {

// Gaussian of full width FWHM, each kernel value the mean over seven offsets within a step.
void FirstFormGaussian(SpectraType* S, double FWHM) {
  // Full width over 2 sqrt(2 ln 2) gives sigma, which divides below and so must not be zero; the
  // caller's test on dE keeps a zero FWHM out.
  const double sigma = FWHM / 2.3548200450309493;
  const double norm = sigma * 2.5066282746310002;
  const double dE = S->dE;
  const long n = long(S->NE) + 1;
  // One entry for each offset i - j from -(n-1) to n-1, stored at offset + n - 1: with n = 2001
  // that is 4001 entries, with offset 0 at index 2000.
  std::vector<double> kernel(size_t(2 * n - 1));
  for (long d = -(n - 1); d <= n - 1; ++d) {
    double sum = 0.0;
    for (int s = -3; s <= 3; ++s) {
      const double x = dE * (double(d) + double(s) / 7.0);
      sum += std::exp(-x * x / (2.0 * sigma * sigma));
    }
    // The factor dE makes the later sum over grid points stand for the integral over energy. The
    // kernel is not renormalised at the ends, so weight broadened past the window is lost.
    kernel[size_t(d + n - 1)] = dE / norm / 7.0 * sum;
  }
  std::vector<double> A(size_t(n), 0.0), B(size_t(n), 0.0);
  const double* re = S->Re.data();
  const double* im = S->Im.data();
#pragma omp parallel for schedule(static)
  // Each i writes only its own slot of A and B, while re and im still point into S; S therefore
  // takes the new arrays only after the loop.
  for (long i = 0; i < n; ++i) {
    double a = 0.0, b = 0.0;
    for (long j = 0; j < n; ++j) {
      const double k = kernel[size_t(i - j + n - 1)];
      a += k * re[j];
      b += k * im[j];
    }
    A[size_t(i)] = a;
    B[size_t(i)] = b;
  }
  S->Re = std::move(A);
  S->Im = std::move(B);
}

}  // namespace

// T1 is applied and the chain of H1 built once for all nw energies; each energy then costs one
// intermediate state and, for each T2, a chain of H2. The caller provides spectra[b][r] for each b
// < nT2 and r < nw.
int ResonantSpectraOrig(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                        const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi, double E0, double Epsilon,
                        unsigned nw, SpectraType** spectra, const double* w, double Gamma1, double Gamma2, double FWHM,
                        unsigned NTri1, unsigned NTri2) {
  if (nw == 0) return 0;
  if (NTri1 == 0 || NTri2 == 0) {
    std::printf("Error in ResonantSpectraOrig: the chains need at least one level (NTri1 = %u, NTri2 = %u)\n", NTri1,
                NTri2);
    return 1;
  }
  WaveFunctionType phi;
  if (ResonantApply(T1, psi, &phi, DeterminantRestrictionType()) != 0) {
    std::printf("OperatorPsi failed in ResonantSpectraOrig\n");
    return 1;
  }
  KrylovResolventType K;
  if (KrylovResolventBuild(H1, std::move(phi), DeterminantRestrictionType(), Epsilon, NTri1, &K,
                           "ResonantSpectraOrig") != 0)
    return 1;
  // Sized after the build, since the chain may end before NTri1 levels; K.n is 0 when T1 psi has
  // no weight.
  std::vector<Complex16> g(K.n), c(K.n);
  for (unsigned r = 0; r < nw; ++r) {
    // With Gamma1 = 0.2 and a level 0.3 below w + E0, d = 0.3 and h = 0.1 give g = 3 - i.
    KrylovResolventPropagator(K, w[r] + E0, Gamma1, g.data());
    KrylovResolventCoefficients(K, g.data(), c.data());
    WaveFunctionType chi;
    if (KrylovResolventState(K, c.data(), psi, &chi, "ResonantSpectraOrig") != 0) return 1;
    for (unsigned b = 0; b < nT2; ++b) {
      WaveFunctionType start;
      if (ResonantApply(T2[b], chi, &start, DeterminantRestrictionType()) != 0) {
        std::printf("OperatorPsi failed in ResonantSpectraOrig\n");
        return 1;
      }
      SpectraType& S = spectra[b][r];
      std::snprintf(S.Name, sizeof S.Name, "%d", int(b));
      // The four grid values must agree: 20 / 0.01 = 2000 steps, hence 2001 points.
      S.NE = 2000;
      S.Emin = -5.0;
      S.Emax = 15.0;
      S.dE = 0.01;
      S.Gamma = Gamma2;
      if (SpectrumAllocate(S, &S) != 0) return 1;
      if (!(ResonantNormSquared(start) > 0.0)) continue;  // no weight: the zero spectrum
      TriDiagonalMatrixType chain;
      chain.N = NTri2;
      if (InitTriDiagonalMatrix(&chain) != 0) {
        std::printf("InitTriDiagonalMatrix failed in ResonantSpectraOrig\n");
        return 1;
      }
      if (LanczosTriDiagonalize(H2, std::move(start), Epsilon, &chain, Gamma2) != 0) {
        std::printf("LanczosTriDiagonalize failed in ResonantSpectraOrig\n");
        return 1;
      }
      // Levels behind a coupling of rounding size are cut before the chain becomes a spectrum.
      CutResonantChain(&chain);
      TriDiagonalMatrixToSpectrum(E0, chain, &S);
      // At dE = 0.01 a FWHM under 0.005 is left unbroadened.
      if (S.dE <= 2.0 * FWHM) FirstFormGaussian(&S, FWHM);
    }
  }
  return 0;
}
