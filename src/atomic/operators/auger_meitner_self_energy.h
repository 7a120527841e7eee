// The Auger-Meitner self-energy of an initial state psi on an energy grid:
//   Sigma(w) = sum_eps sum_n |<n| V(eps) |psi>|^2 / (w - eps - E_n + i Gamma/2),
// with V(eps) = sum_j c_j(eps) O_j split into unit-integral Auger-Meitner operators O_j and the
// continuum Slater integrals c_j(eps). The many-body part (the O_j psi, the eigenstates n of the
// final-state Hamiltonian H on their span and the amplitudes <n|O_j psi>) is formed once; each
// continuum energy adds one pole sum.
#pragma once

#include <string>
#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "spectra/create/pole_grid.h"

// The block U_j = O_j psi brought onto one determinant basis, and the eigensystem of H on its span:
// E the eigenvalues ascending, M(n, j) the component of U_j along eigenstate n. Prints the
// "Upsi[0]" lines (after U_0 and again on the common basis) and the lines of the block
// eigensystem. H and psi must be real and the U_j independent. Status 0, or 1 with *failure set.
int BlockCalculateEnergyIndependentSelfEnergy(const OperatorType& H, const WaveFunctionType& psi,
                                              const std::vector<OperatorType>& O, CompactMatrixType& M,
                                              std::vector<double>& E, std::string* failure);

// Adds Sigma into the spectrum. Bound shells: large L1 and small S1 components, one per kappa but
// the last; continuum functions L2, S2, one per energy; kappas of the bound shells and, last, of
// the continuum shell; lists the index lists of all shells (2|kappa| modes below NF each). With
// NI > 0 the integrals are interpolated by splines over the energies and the pole sums taken at NI
// + 2 equidistant energies from the first to the last, the sum scaled by nc/(NI + 2). Status 0,
// or 1 with *failure set (the spectrum then unchanged).
int AugerMeitnerSelfEnergy(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                           const std::vector<Interpolation::InterpolatingFunction*>& S1,
                           const std::vector<Interpolation::InterpolatingFunction*>& L2,
                           const std::vector<Interpolation::InterpolatingFunction*>& S2, std::vector<int>& kappas,
                           unsigned short** lists, unsigned NF, const OperatorType& H, const WaveFunctionType& psi,
                           double threshold, double Gamma, const std::vector<double>& energies,
                           std::vector<mypoint>& spectrum, unsigned NI, std::string* failure);
