// Resonant two-step spectra (Kramers-Heisenberg) and fluorescence yield: the computations behind
// CreateResonantSpectra and CreateFluorescenceYield, and the tables of resonant-spectrum groups.
// Energies are measured from the initial-state energies; every kernel returns 0, or 1 after a
// message on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/spectrum_record.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "spectra/create/spectra_warnings.h"

// ---- fluorescence yield -------------------------------------------------------------------------
// Y(E) = |T2_k (E + E0 - H + i Gamma/2)^-1 T1 |psi>|^2 for k < nT2 into spectra[0..nT2-1] (real part;
// imaginary part 0). On entry spectra[0] holds the requested NE, Emin, Emax and Gamma (unset ends
// +-1.7976931348623157e308, NE 0 for 1000, Gamma 0 for ten steps); on return its grid fields hold
// the settled values and all nT2 records are allocated and filled. R without a group: no
// restriction of the Krylov space. change (optional): the change of the chain's own spectrum
// (|chi(E)|^2 Gamma / 2 on the yield's grid) between its last two levels relative to its maximum
// when the chain ended at NTri, negative when it ended earlier (exhausted: exact).
int FluorescenceYieldRestricted(const OperatorType& H, const DeterminantRestrictionType& R, const OperatorType& T1,
                                const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi, double E0,
                                double Epsilon, unsigned NTri, SpectraType* spectra, double* change = nullptr);
int FluorescenceYield(const OperatorType& H, const OperatorType& T1, const OperatorType* T2, unsigned nT2,
                      const WaveFunctionType& psi, double E0, double Epsilon, unsigned NTri, SpectraType* spectra);

// ---- resonant spectra by Lanczos ----------------------------------------------------------------
// One initial state, one T1, nT2 emission operators: (NE1+1) nT2 final chains and spectra,
// s = (NE1+1) k + i for emission operator k and resonance index i. E0_1 / E0_2 equal to
// 1.7976931348623157e308: the normalised expectation values of H1 / H2. The grids of settings
// receive their settled values. The vectors are replaced.
// checks (optional): what the caller needs to judge the result, see ResonantChainChecks.
struct ResonantChainChecks {
  double E0_2 = 0.0;  // the energy origin of the final chains
  // The change of the intermediate chain's spectrum (on the resonance grid, with Gamma1) between its
  // last two levels, relative to its maximum, when it ended at NTri1; negative when it ended
  // earlier (its space exhausted: exact).
  double intermediateChange = -1.0;
  // Of every final chain: its eigenvalues (not shifted) and the weights of its start vector on them.
  std::vector<spectra_warnings::WeightedPoles> poles;
};
int ResonantSpectra(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1, const OperatorType* T2,
                    unsigned nT2, const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                    std::vector<SpectraType>* spectra, double E0_1, double E0_2, ConvergenceSettingsType* settings,
                    ResonantChainChecks* checks = nullptr);

// ---- resonant spectra from one block chain of all first-step states ----------------------------
// Start block entry p nT1 + a = T1_a|psi_p>; one block Lanczos chain of H1 (NTri1 levels) with its
// Krylov basis; its deflated eigenvalues are the intermediate energies. At resonance energy w the
// intermediate state is (w + E1 - H1 + i Gamma1/2)^-1 applied to the sum of the start vectors in
// the block Krylov space (the single-chain intermediate state for one start vector), the window
// measured from E1. Unset shifts: <psi_0|H|psi_0> (not divided by the norm), with a warning when
// npsi != 1. Record b (NE1+1) + i for T2 b and resonance index i, named "Spectrum %i/%i" (record,
// nT2). The vectors are replaced. 0, or 1 after a message.
int ResonantSpectraTensor(const OperatorType& H1, const OperatorType& H2, const OperatorType* T1, unsigned nT1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType* psi, unsigned npsi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings);
// The same block chain and its eigen-decomposition, without a final-state step: always 0, the
// result vectors untouched.
int ResonantSpectraPartialDense(const OperatorType& H1, const OperatorType& H2, const OperatorType* T1, unsigned nT1,
                                const OperatorType* T2, unsigned nT2, const WaveFunctionType* psi, unsigned npsi,
                                std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra,
                                double E0_1, double E0_2, ConvergenceSettingsType* settings);

// ---- resonant spectra by dense diagonalisation -------------------------------------------------
// H1 on the determinants of the intermediate basis, H2 on those of the final basis (their
// coefficients are not read). Record ((p nT1 + a) nT2 + b)(NE1+1) + i for initial state p, T1 a,
// T2 b and resonance index i. The vector is replaced.
int ResonantSpectraDense(const WaveFunctionType* intermediate, const WaveFunctionType* final, const OperatorType& H1,
                         const OperatorType& H2, const OperatorType* T1, unsigned nT1, const OperatorType* T2,
                         unsigned nT2, const WaveFunctionType* psi, unsigned npsi, std::vector<SpectraType>* spectra,
                         double E0_1, double E0_2, ConvergenceSettingsType* settings,
                         spectra_warnings::WindowWeight* window = nullptr);

// ---- resonant spectra, first form ----------------------------------------------------------------
// Explicit resonance energies w[0..nw-1]; spectra[b][r] for T2_b at w[r] on the fixed grid -5..15
// (2000 steps), Lorentzian Gamma2, then a Gaussian of full width FWHM unless it is narrower than
// half a step. The caller provides the nT2 x nw records; their ResonantEnergy is kept.
int ResonantSpectraOrig(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                        const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi, double E0, double Epsilon,
                        unsigned nw, SpectraType** spectra, const double* w, double Gamma1, double Gamma2, double FWHM,
                        unsigned NTri1, unsigned NTri2);

// ---- tables of resonant-spectrum groups ---------------------------------------------------------
// groups[g] points to n spectra (one per resonance energy w[0..n-1]) on one final grid. The group
// table writes, per row, the real parts of every group's n spectra and then their imaginary parts;
// the single-group table the real parts (part 1) or the negated imaginary parts (any other part).
// Points beyond a spectrum's end are written as 0. n or m equal to 0: status 1, nothing written.
int StreamPrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m, std::FILE* stream);
int PrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m);
int FilePrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m, const char* path,
                         const char* mode);
int StreamPrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g,
                            std::FILE* stream);
int PrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g);
int FilePrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g, const char* path,
                          const char* mode);
