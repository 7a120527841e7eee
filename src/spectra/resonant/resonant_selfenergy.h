// Resonant two-step spectra whose intermediate states decay: a complex self-energy of every
// intermediate eigenstate on the intermediate grid replaces the constant width Gamma1. Energies
// are measured from the initial-state energies; the kernels return 0, or 1 after a message on
// standard output.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/complex16.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "numeric/spectrum_record.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "spectra/resonant/resonant_spectra.h"

// One initial state, one T1, nT2 emission operators, with the self-energy given as a table:
// SelfEnergy[n][w] belongs to eigenstate n of the intermediate chain (ascending energies, the
// chain cut at a breakdown of the recursion) at intermediate grid point w. The propagator of
// eigenstate n is 1/(w - E_n - Sigma_n(w)); Gamma1 only chooses an automatic NE1. Results as in
// ResonantSpectra: (NE1+1) nT2 chains and spectra, record t (NE1+1) + w. A table with fewer rows
// than eigenstates, or a used row shorter than NE1+1, is refused before the energy loop; the text
// of a refusal (also printed) goes to *failure when given.
int ResonantSpectrumCNSED(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings,
                          const std::vector<std::vector<Complex16>>& SelfEnergy, std::string* failure = nullptr,
                          ResonantChainChecks* checks = nullptr);

// The same spectra with a self-energy built from decay channels. Channel group g holds the decay
// operators Uk[g] (at least one), the channel table Fk[g] (one row per channel, one coefficient
// per operator of the group) and the continuum energies EnergyContinuum[g] (one per channel). Per
// group the sum of its operators applied to the intermediate eigenstates starts a block Lanczos
// chain of H1 (settings NTri + 1 levels, the last dropped); the eigenstates of that chain are the
// continuum, and CalcCNSE gives every eigenstate n its self-energy
//   Sigma_n(w) = sum_{i,k} |sum_l Fk[g][i][l] <k|O_l|n>|^2 / (w - EnergyContinuum[g][i] - E_k + i GammaSE/2)
// at the energies E0_1 + Emin1 + j (Emax1 - Emin1)/NE1 of the intermediate grid (the energies at
// which the propagator is evaluated), summed over the groups. Only its imaginary part widens the
// eigenstates: g_n = 1/(w - E_n - i Im Sigma_n(w)). GammaSE < 0: three spacings of the first two
// continuum energies of group 0, or Gamma2 when group 0 has fewer than two. Results as in the
// table form; the self-energy table (eigenstate n, grid point j) goes to *selfEnergy when given.
// Status 0, or 1 after a message (also in *failure): Uk, Fk and EnergyContinuum of different
// lengths, an empty group, NTri = 0 with a group, or a failing step.
int ResonantSpectrumCNSED(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings,
                          const std::vector<std::vector<OperatorType>>& Uk,
                          const std::vector<std::vector<std::vector<double>>>& Fk,
                          const std::vector<std::vector<double>>& EnergyContinuum, double GammaSE,
                          std::string* failure = nullptr,
                          std::vector<std::vector<Complex16>>* selfEnergy = nullptr);

// The decay channels of a final state: every O_a of ops applied to phi (with the restriction an
// operator carries), then H diagonalised on the span of these functions. energies ascending, row q
// of U the coefficients of eigenvector q on the functions O_a|phi> (columns of operators whose
// image is zero stay 0). No image at all: U 0 x 0, no energies. 0, or 1 after a message.
int CalculateEnergyIndependentSelfEnergy(const OperatorType& H, const WaveFunctionType& phi,
                                         const std::vector<OperatorType>& ops, CompactMatrixType& U,
                                         std::vector<double>& energies);

// Resonant spectra of the ResonantSpectra kind whose final poles decay: per final eigenstate f
// and decay group l the channel decomposition of CalculateEnergyIndependentSelfEnergy, summed over
// the channels g of X[l] (weights X[l][g] on the group's operators, energy shift Y[l][g]) as pole
// sums broadened by Z on the final grid; only the imaginary part of that self-energy widens pole
// f. Z = 0: six spacings of the first two channel energies of group 0. Results as in
// ResonantSpectra (record m (NE1+1) + k); spectra carry no moments (NaN). Status 0, 1 after a
// message (X or Y shorter than the groups, no width to derive, a failing step), -1 when
// Restrictions2 has a group (not supported), all before any work.
int ResonantSpectrumWithSelfEnergy(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                                   const OperatorType* T2, const std::vector<std::vector<OperatorType>>& decay,
                                   const std::vector<std::vector<std::vector<double>>>& X, unsigned nT2,
                                   const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                                   std::vector<SpectraType>* spectra, double E0_1, double E0_2,
                                   ConvergenceSettingsType* settings, const std::vector<std::vector<double>>& Y,
                                   double Z);

// Resonant spectra of the ResonantSpectra kind whose intermediate states decay through decay
// operators: per operator j the block of O_j|n> over the intermediate eigenstates n is
// tridiagonalised by block Lanczos of H1 (NBlocks levels), and the intermediate propagator is
// G(w) = (w + i Gamma1/2 - E - Sigma(w))^-1 with Sigma(w) = sum_j G_j(w - shifts[j]), a full matrix
// over the eigenstates. Results as in ResonantSpectra. Status 0, or 1 after a message (no decay
// operator, fewer shifts than operators, NBlocks 0, a block that cannot be assembled or
// tridiagonalised, a failing inversion or final step).
int ResonantSpectraSelfEnergy(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                              const OperatorType* T2, const std::vector<const OperatorType*>& decay, unsigned nT2,
                              const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                              std::vector<SpectraType>* spectra, double E0_1, double E0_2,
                              ConvergenceSettingsType* settings, const std::vector<double>& shifts, unsigned NBlocks);
