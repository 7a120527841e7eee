// The cluster Green's function of a DMFT step: from the impurity Hamiltonian of the cluster and
// its ground state, the electron-removal and electron-addition chains of both spins, joined into
// one spin-averaged list of poles, optionally symmetrised around mu and reduced, returned as a star.
#pragma once

#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "programs/dmft/dmft_settings.h"

// Gcl gets the star named "Gcluster" with b[0] = 1. V and bathTails (four records each) are read
// only for DysonPerturbation = 1. 0; 1 after a message when NTriDiag or NGCluster is below 1, H
// has no impurity modes, a tridiagonalisation, conversion or list operation fails, or the Dyson
// variant lacks V or bathTails.
int CreateGclDMFT(DMFTSettings settings, OperatorType H, WaveFunctionType psi, const OperatorType* V,
                  const TriDiagonalMatrixType* bathTails, double mu, AndersonMatrixType* Gcl, TimeType* timing);
