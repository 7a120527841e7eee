// The natural-impurity-orbital block form G = A0 + G_val + G_con: construction from a block list
// of poles by a Fermi split of every pole, the cached 4B x 4B matrix TMT, the way back to poles,
// the dense matrix, evaluation, chops, the eigen entry points and spectra.
//
// Local basis of TMT, in four blocks of B orbitals: impurity orbitals, partner orbitals, site 2 of
// val, site 2 of con. The impurity orbital a is sum_j B0v(a, j) q^v_{1,j} + B0c(a, j) q^c_{1,j}
// (B0v, B0c the start blocks of the chains, q the chain levels); T holds these coefficients row by
// row, M is the Hamiltonian of the first two sites of both chains in the chain convention
// (M(x, y) = <x|H|y>), and TMT(a, c) = <d_a|H|d_c> = (conj(T) M T^T)(a, c).
//
// Statuses: 0 success, 1 failure after a line on standard output.
#pragma once

#include <cstdint>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"
#include "numeric/spectrum_record.h"

// The two parts of a pole list split at its mu by the occupation f of each pole (1/2 exactly at
// mu, 1 at or below -37 kT, 0 at or above 37 kT, the Fermi function between): val carries f W_i,
// con (1 - f) W_i; both keep every pole and have a zero constant block.
int SplitBlockListOfPolesAtChemicalPotential(const BlockListOfPoles& poles, double kT, BlockListOfPoles* val,
                                             BlockListOfPoles* con);
// Fills every field of out (treated as uninitialised) from poles: A0 = the constant block, val the
// chain of the weight below mu (Fermi function at EffectivekBT), con the chain of the rest, TMT
// set. NVal and NCon are handed to the pole-to-chain conversion, whose length is set by the
// Krylov space alone.
int BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(const BlockListOfPoles* poles,
                                                        BlockNaturalImpurityOrbitalMatrixType* out, double EffectivekBT,
                                                        unsigned NVal, unsigned NCon);
// Recomputes TMT from val, con and BlockSize; the old TMT is replaced. 1 with TMT unchanged when
// a matrix cannot be made or the chains do not have the form's block size.
int SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(BlockNaturalImpurityOrbitalMatrixType* m);
// The poles of G, A0 included (out treated as uninitialised). 1, with out released, when a chain
// cannot be turned into poles or out cannot be made complex for a complex A0.
int BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                        BlockListOfPoles* out);
// The dense Hamiltonian: impurity, partner, val sites 2..P, con sites 2..Q (P = val.N, Q = con.N),
// blocks of B; the impurity block of (z - M)^-1 is G - A0 when the weights of G sum to 1.
int BlockNaturalImpurityOrbitalMatrixToCompactMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                     CompactMatrixType* M);
// The same (the chains' levels are not shrunk); the writer's status.
int BlockNaturalImpurityOrbitalMatrixToCompactMatrixWithDeflation(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                                  CompactMatrixType* M);

// G(omega + i gamma/2) = A0 + G_con + G_val as a complex B x B matrix (G treated as uninitialised).
int EvaluateBlockNaturalImpurityOrbital(const BlockNaturalImpurityOrbitalMatrixType* m, CompactMatrixType* G,
                                        double omega, double gamma);
int EvaluateBlockNaturalImpurityOrbital(const void* m, CompactMatrixType* G, double omega, double gamma);

// Chops both chains, A0 and the whole of TMT (values with threshold > |x| become 0); a complex form
// with no imaginary part left anywhere becomes real. The reduce-dimension variant cuts each chain
// at its first zero coupling block.
int BlockNaturalImpurityOrbitalMatrixChop(BlockNaturalImpurityOrbitalMatrixType* m, double threshold);
int BlockNaturalImpurityOrbitalMatrixChopReduceDimension(BlockNaturalImpurityOrbitalMatrixType* m, double threshold);

// Not provided: a line and status 1, outputs untouched.
int BlockNaturalImpurityOrbitalMatrixEigenSystem(const BlockNaturalImpurityOrbitalMatrixType* m, double* values,
                                                 CompactMatrixType* vectors);
int BlockNaturalImpurityOrbitalMatrixEigenValues(const BlockNaturalImpurityOrbitalMatrixType* m, double* values);

// Spectra: spectra[i*B + j] holds G(i, j) = A0 + G_val + G_con on Emin + n dE, n = 0..NE, as the
// chain and pole-list spectra make them (plain: poles on the grid with a discrete principal part;
// broadened: at grid energy + shift + i Gamma/2).
int BlockNaturalImpurityOrbitalMatrixToSpectra(double shift, const BlockNaturalImpurityOrbitalMatrixType* m,
                                               SpectraType* spectra, double Emin, double Emax, unsigned NE);
int BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening(double shift,
                                                             const BlockNaturalImpurityOrbitalMatrixType* m,
                                                             SpectraType* spectra, double Emin, double Emax,
                                                             unsigned NE, double Gamma);
