// The start of a DMFT run: its settings, G0 (a star), Sigma (a list of poles), the bath of a loop
// and the start wave function, read from the files the settings name, with defined starting
// values where a loop file does not exist yet; and the small builders of the DMFT steps: the
// excitation operators of the impurity orbital and one-determinant start functions.
#pragma once

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "programs/dmft/dmft_settings.h"

int initializeDMFT(const char* settingsFileName, DMFTSettings* settings, AndersonMatrixType* G0, ListOfPoles* Sigma,
                   WaveFunctionType* psi);
int initializeDMFTReadG0(DMFTSettings* settings, AndersonMatrixType* G0);
int initializeDMFTReadGBath(DMFTSettings* settings, AndersonMatrixType* GBath, ListOfPoles* GBathPoles);
int initializeDMFTReadSigma(DMFTSettings settings, ListOfPoles* Sigma);
int initializeDMFTReadPsi(DMFTSettings settings, WaveFunctionType* psi);

// "root%03i" (or "rootSigma%03i") of iStart into a 256-byte name. 0; 1 after a message naming
// `function` when the name would not fit (name then empty).
int DMFTLoopFileName(char* name, const char* root, const char* middle, int iStart, const char* function);

// Modes 0, 1 orbital B, 2, 3 orbital A, then per spin nv valence and nc conduction bath sites;
// B and the first nc sites of each spin's bath block filled. 0, or 1 after a message.
int CreateWaveFunctionDMFTSecond(WaveFunctionType* psi, unsigned nc, unsigned nv, unsigned NBitsKey);
// Modes 0, 1 the impurity, then one bath block of nOccupied + nEmpty modes per spin; mode 1 and
// the first nOccupied modes of each block filled. 0, or 1 after a message.
int CreateWaveFunctionDMFT(WaveFunctionType* psi, unsigned nOccupied, unsigned nEmpty, unsigned NBitsKey);

// Removal (PES) and addition (IPES) of an electron in the impurity orbital, spin up (mode 0) or
// down (mode 1), on NF fermion modes. 0; 1 after a message when NF does not hold the mode.
int CreatePESupOperatorDMFT(OperatorType* O, unsigned NF);
int CreatePESdnOperatorDMFT(OperatorType* O, unsigned NF);
int CreateIPESupOperatorDMFT(OperatorType* O, unsigned NF);
int CreateIPESdnOperatorDMFT(OperatorType* O, unsigned NF);
