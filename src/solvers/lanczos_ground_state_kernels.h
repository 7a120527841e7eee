// Parallel loops of the single-vector Lanczos ground-state family: the energy and its second
// moment on a real function without storing H psi, additions and dot products on the shared
// basis of the Lanczos vectors, and the complex projection and copy loops.
#pragma once

#include <cstdint>
#include <vector>

#include "manybody/apply/records.h"
#include "manybody/matrices/fixed_basis_matrix.h"

namespace korvan::lanczos_gs {

// <psi|H|psi> for a real operator and a real function (K1).
double RealEnergy(const OperatorType& H, const WaveFunctionType& psi);
// <psi|H H|psi> for a real operator and a real function; H psi is never stored (K2).
double RealEnergySquare(const OperatorType& H, const WaveFunctionType& psi);
// K1 and K2 with M, the sparse matrix of H on psi's basis (without H's constant terms), for a
// Hermitian H: <psi|H|psi> from M's rows; <psi|H H|psi> as the sum of |(H psi)_k|^2 over the basis,
// each element of H psi formed from its row and squared at once, plus, for the `open` elements
// (those from which H leads out of the basis, FixedBasisOpenElements), the terms that leave it as in
// K2. H psi is never stored.
double RealEnergyOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& psi);
double RealEnergySquareOnMatrix(const FixedBasisMatrixType& M, const std::vector<uint32_t>& open,
                                const OperatorType& H, const WaveFunctionType& psi);
// Wall time spent in K2 (either form) and its calls since the last reset (for the benchmark).
struct EnergySquareClock {
  double seconds = 0.0;
  unsigned calls = 0;
};
EnergySquareClock& RealEnergySquareClock();
// y += s x for two real functions on one basis, page by page (K3).
void RealAddScaledSameBasis(const WaveFunctionType& y, const WaveFunctionType& x, double s);
// ||x|| and x *= f for a real function, each in one parallel region over the used slots (a team
// only when the function is large enough to pay for it).
double RealNormSlots(const WaveFunctionType& x);
void RealScaleSlots(const WaveFunctionType& x, double f);
// <x|y> of two real functions by hash look-up in the larger one, Kahan sums per thread (K4).
double RealDot(const WaveFunctionType& x, const WaveFunctionType& y);
// y += f x on y's basis; determinants of x absent from y are skipped (K5).
void RealAddScaledKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f);
// x -= <f|x> f on x's basis for each f of the list in turn, complex functions (P1).
void ComplexProjectWithinBasis(WaveFunctionType* x, const WaveFunctionType* f, unsigned n);
// y += x for two complex functions on one basis, page by page (P2).
void ComplexAddSameBasisPages(const WaveFunctionType& y, const WaveFunctionType& x);

}  // namespace korvan::lanczos_gs
