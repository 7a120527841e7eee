// Single-vector Lanczos tridiagonalisation that also records where the particles of every Lanczos
// vector sit: row k of Density receives the occupation of every fermion mode and then every boson
// mode of the normalised vector v_k, taken before the vector is truncated.
//
// Arguments and chain as for LanczosTriDiagonalizeRR (solvers/lanczos/lanczos_tridiagonalize.h): the
// caller sets M->N (at least 1) and initialises the chain; Density must offer M->N rows of
// NFermion + NBoson columns of psi. Gamma is the broadening that enters the error estimate only.
// Every member, the complex ones included, fills the density rows.
//
// The start function is taken over (pass it with std::move) and released on every return, also
// when the call is refused. Status 0; 1 after a message when the chain or Density is too small
// (nothing written) or, for the dispatcher and the CR/MR wrappers, when the complex copy of a
// real start function cannot be made (psi then stays the caller's).
#pragma once

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

int LanczosTriDiagonalizePlusDensity(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                     TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityRR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityRC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityCC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityMC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityCR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
int LanczosTriDiagonalizePlusDensityMR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma);
