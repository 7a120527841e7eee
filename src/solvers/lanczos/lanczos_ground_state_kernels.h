// Parallel loops of the single-vector Lanczos ground-state family: the energy and its second
// moment on a real function without storing H psi, additions and dot products on the shared
// basis of the Lanczos vectors, and the complex projection and copy loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "manybody/apply/records.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"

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
// (Any form of the matrix, packed or not.)
double RealEnergyOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& psi);
double RealEnergySquareOnMatrix(const FixedBasisMatrixType& M, const std::vector<uint32_t>& open,
                                const OperatorType& H, const WaveFunctionType& psi);
// Wall time spent in K2 (either form) and its calls since the last reset (for the benchmark).
struct EnergySquareClock {
  double seconds = 0.0;
  unsigned calls = 0;
};
EnergySquareClock& RealEnergySquareClock();
// Wall time of the body's phases since the last reset (for the benchmark): the growing
// application with psi's part added (8.1), the truncations, the build of H's matrix (with the
// search of the open elements), the three products onto A's basis (8.3, 8.4), the two passes of the cycles,
// and the energies with their second moments.
struct GroundStatePhaseClock {
  double growth = 0.0, truncation = 0.0, matrix = 0.0, products = 0.0, chain = 0.0, ritz = 0.0,
         moments = 0.0;
};
GroundStatePhaseClock& GroundStatePhases();
// y += s x for two real functions on one basis, page by page (K3).
void RealAddScaledSameBasis(const WaveFunctionType& y, const WaveFunctionType& x, double s);
// ||x|| and x *= f for a real function, each in one parallel region over the used slots (a team
// only when the function is large enough to pay for it).
double RealNormSlots(const WaveFunctionType& x);
void RealScaleSlots(const WaveFunctionType& x, double f);
// <x|y> of two real functions by hash look-up in the larger one, compensated sums in fixed runs
// joined in order (the same bits at every thread count) (K4).
double RealDot(const WaveFunctionType& x, const WaveFunctionType& y);
// y += f x on y's basis; determinants of x absent from y are skipped (K5).
void RealAddScaledKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f);
// The two passes of one Lanczos cycle on M's basis (M real, without H's constant terms), for real
// functions psi and q[0..2] that all hold that basis; the three q rotate as r, p, w. One team runs
// the whole chain, meeting only where a sum is needed; the sums are formed per row block of M and
// added in block order, so they do not depend on the thread count.
// First pass: q0 = psi, q1 = (H + s) q0, a[1] = <q1|q0>; for i = 1 .. n-1: r += -a[i] p (values
// below the smallest normal skipped), b[i] = |r|, r *= 1/b[i] (0 when b[i] <= tiny), w = (H + s) r,
// a[i+1] = <w|r>, w += -b[i] p (skipping as before).
// (Any form of the matrix, for these and the two below.)
void RealLanczosChainOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                              const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, double* a,
                              double* b);
// Second pass with the chain's a, b and the Ritz coefficients v: q0 = psi, psi *= v[0],
// q1 = (H + s) q0; for i = 1 .. n-1: r += -a[i] p, r *= 1/b[i], w = (H + s) r, w += -b[i] p,
// psi += v[i] r.
void RealLanczosRitzOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                             const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, const double* a,
                             const double* b, const double* v);
// True when the chain kernels above may run: M real and built, psi and q[0..2] real on M's basis.
bool RealChainFitsMatrix(const FixedBasisMatrixType& M, const WaveFunctionType& psi, WaveFunctionType* const q[3]);
// x truncated at t as the library's truncations do (determinants of modulus at most t dropped, the
// survivors renumbered in their order, hash chains rebuilt in element order, pages shrunk), with
// the copies, hashing and chain links shared out over the threads. 0, or 1 when the work space
// cannot be had (x then unchanged).
int RealTruncateInParallel(WaveFunctionType* x, double t);
int ComplexTruncateInParallel(WaveFunctionType* x, double t);
// x -= <f|x> f on x's basis for each f of the list in turn, complex functions (P1).
void ComplexProjectWithinBasis(WaveFunctionType* x, const WaveFunctionType* f, unsigned n);
// y += x for two complex functions on one basis, page by page (P2).
void ComplexAddSameBasisPages(const WaveFunctionType& y, const WaveFunctionType& x);

}  // namespace korvan::lanczos_gs
