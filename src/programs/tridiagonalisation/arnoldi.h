// Arnoldi reduction of an operator that need not be Hermitian: an orthonormal basis v_0 .. v_(N-1)
// of the Krylov space of psi and the upper Hessenberg matrix H[r][k] = <v_r|O|v_k> in it.
//
// M is the caller's initialised square N x N matrix (N = M->Ni at least 1); column k < N-1 holds
// the Gram-Schmidt coefficients of step k+1 (rows 0 .. k) and the norm of the orthogonalised
// vector (row k+1); the last column holds <v_r|O|v_(N-1)> as direct matrix elements. Entries
// below the subdiagonal are not written. M->a0 = 0 and M->b0 = the norm of psi, so that H carries
// the a[0] and b[0] of a chain. The complex variants turn a real M complex (after a notice).
//
// PsiBasis (at least N records) receives the basis: PsiBasis[0] takes over the start function
// (pass it with std::move; it is normalised and truncated in place), PsiBasis[1 ..] are new and
// belong to the caller. Each vector is truncated at Epsilon after its normalisation.
//
// Status 0; 1 after a message when M is not square or empty (nothing written, psi released), when
// the work column or the complex matrix cannot be had, or when the dispatcher cannot make a real
// start function complex (psi then stays the caller's).
#pragma once

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

int ArnoldiTriDiagonalizeKrylov(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                WaveFunctionType* PsiBasis);
int ArnoldiTriDiagonalizeKrylovRR(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis);
int ArnoldiTriDiagonalizeKrylovRC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis);
int ArnoldiTriDiagonalizeKrylovCC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis);
int ArnoldiTriDiagonalizeKrylovMC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis);
