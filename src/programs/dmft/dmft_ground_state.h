// The impurity ground state of a DMFT step: the Hamiltonian on a two-chain bath, its ground state
// by the single-vector Lanczos family, and the searches of the chemical potential (for a wanted
// impurity occupation) and of the impurity level shift (for a wanted occupation of the orbitals
// B and A) that go with it; and the reports that compare the two-chain forms of G0 and GBath.
#pragma once

#include "greens/chains/green_records.h"
#include "greens/chains/two_chain_bath.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "programs/dmft/dmft_settings.h"

// H at the final mu shifted so that psi has energy 0; *mu the chemical potential reached (left
// alone with SymmetrizationOptions bit 8). 0; 1 after a message when the densities cannot be
// allocated or the Hamiltonian cannot be built on the bath.
int FindGroundStateandMu(DMFTSettings settings, BADoubleTriDiagonalMatrixType bath, double* mu, WaveFunctionType* psi,
                         OperatorType* H, TimeType* timing);

// 0; 1 after a message when GBath cannot be formed or converted, or psi cannot be fitted to the
// bath (bath and GBath then hold nothing new).
int FindGroundStateFromG0andSigma(DMFTSettings settings, AndersonMatrixType G0, ListOfPoles Sigma, double* mu,
                                  double* impurityOccupation, WaveFunctionType* psi,
                                  BADoubleTriDiagonalMatrixType* bath, AndersonMatrixType* GBath, TimeType* timing,
                                  double* onsiteShift);
// Only for a fixed chemical potential (ChemPotOptions bit 2); without it 1 after the first search.
int FindGroundStateFromG0andSigmaDoubleLoop(DMFTSettings settings, AndersonMatrixType G0, ListOfPoles Sigma,
                                            double* mu, double* impurityOccupation, WaveFunctionType* psi,
                                            BADoubleTriDiagonalMatrixType* bath, AndersonMatrixType* GBath,
                                            TimeType* timing);
int PrintInfoOnGBathAndG0InDMFTFindGroundstate(AndersonMatrixType G0, BADoubleTriDiagonalMatrixType bath);
int PrintInfoOnGBathAndG0InDMFTLoop(ListOfPoles G0, BADoubleTriDiagonalMatrixType bath);

// The operator of a ground-state search made from H as the options ask: bit 4 of
// SymmetrizationOptions keeps only the first 8 two-operator terms, bit 1 adds (|U| + 1) S^2.
// O gets a new operator. 0, or 1 after a message.
int DMFTGroundStateSearchOperator(const DMFTSettings& settings, const OperatorType& H, OperatorType* O);
