// The bath of a DMFT step as two chains per spin: the impurity Hamiltonian built on them (orbital
// B, the impurity, and its partner A, then the further chain sites), the fitting of a stored start
// function to new chain lengths, the conversion of a star into the two-chain form (sharp split at
// mu or Fermi split at a temperature), and the truncation of the chains for the cluster with the
// perturbation operators and tails of the cut-off part.
//
// Fermion modes: 0, 1 orbital B up and down; 2, 3 orbital A up and down; then spin-up valence
// sites 2..Nv and conduction sites 2..Nc; then the same for spin down. A start function on this
// layout is named "DMFT nc nv" with nc = Nc - 1 conduction and nv = Nv - 1 valence bath sites.
#pragma once

#include "greens/chains/green_records.h"
#include "greens/chains/two_chain_bath.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "programs/dmft/dmft_settings.h"

// H gets the Hamiltonian of the impurity on the two baths (up for spin up, down for spin down),
// U n(B up) n(B dn) and mu on the level of B only. 0; 1 after a message when a chain has no sites
// or holds fewer values than its length, or the modes do not fit a ladder code (H is then left
// as an operator without terms).
int BADoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* H, BADoubleTriDiagonalMatrixType up,
                                                        BADoubleTriDiagonalMatrixType down, double U, double mu);

// psi rebuilt with the bath sizes of `bath` (both spins): empty conduction and occupied valence
// modes added, or the last ones removed, and renamed. 0; 1 after a message, psi unchanged, when its
// name does not hold a word and two counts, the counts do not fit its mode count, a chain of the
// bath has no sites, or a mode cannot be added or removed.
int TestIfPsiHasCorrectDimensions(BADoubleTriDiagonalMatrixType bath, WaveFunctionType* psi);

// Star G (impurity level raised by shift) split sharply at G.mu; *occupation the weight below mu.
// 0; 1 after a message for an empty star or a failed eigen-solve or chain (out then holds nothing).
int AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(AndersonMatrixType G, double shift,
                                                        BADoubleTriDiagonalMatrixType* out, double* occupation);
// The same with the Fermi weights of temperature T.
int AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(AndersonMatrixType G, double shift, double T,
                                                         BADoubleTriDiagonalMatrixType* out, double* occupation);

// ---- bath of the cluster
int createGBathBA(DMFTSettings settings, ListOfPoles GBathPoles, BADoubleTriDiagonalMatrixType* GBathBA);
// A shallow copy: the chains share the arrays of GBathBA, only their lengths are cut.
int createGBathBATrunc(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA,
                       BADoubleTriDiagonalMatrixType* GBathBATrunc);
// V and bathTails: caller arrays of four records each. 0; 1 after a message (nothing made) when
// NSpinOrbitalSites is not 2 or a chain of GBathBA has no sites.
int createVPerturbation(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA, OperatorType* V,
                        TriDiagonalMatrixType* bathTails);
int createGBathBAandVPerturbation(DMFTSettings settings, ListOfPoles GBathPoles, BADoubleTriDiagonalMatrixType* GBathBA,
                                  BADoubleTriDiagonalMatrixType* GBathBATrunc, OperatorType* V,
                                  TriDiagonalMatrixType* bathTails);
int createGBathBATruncandVPerturbation(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA,
                                       BADoubleTriDiagonalMatrixType* GBathBATrunc, OperatorType* V,
                                       TriDiagonalMatrixType* bathTails);
int SymmetrizeBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* GBathBA);
