// The operator record of the perturbation wave functions, its application onto the bases of the
// input components, the Krylov-style Lanczos over caller-made perturbation vectors, and the
// on-site-energy start functions (one determinant filled particle by particle).
#pragma once

#include <cstdint>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "numeric/matrix.h"
#include "programs/tridiagonalisation/wavefunction_perturbation.h"

struct OperatorPerturbationType {
  uint32_t NParameter = 0;
  OperatorType H0;  // applied to every order; shallow, owned by the caller
};

// out(i, j) = H0 psi(i, j) on the basis of psi(i, j), for every position of psi. 0, or 1 when the
// frame of out cannot be had.
int OperatorPsiPerturbationConserveBasis(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                                         WaveFunctionPerturbationType* out);

// Normalises and truncates the caller's Krylov vectors K[1 .. N-1] (K[0] becomes psi) and fills
// a[0 .. N-1], b[0 .. N-1] and the error estimate; H is not applied. 0; 1 after a message when
// the chain is unusable or K is missing.
int LanczosTriDiagonalizeKrylovPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                                            double Epsilon, TriDiagonalMatrixType* M,
                                            WaveFunctionPerturbationType* K);

// Not built yet: each writes "to do" and returns 0.
int OperatorPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                            WaveFunctionPerturbationType* out);
int OperatorPsiPerturbationConserveBasisPreAllocated(const OperatorPerturbationType& H,
                                                     WaveFunctionPerturbationType psi,
                                                     WaveFunctionPerturbationType* out);
int PsiOperatorPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi, double* re,
                               double* im);
int PsiHermitianOperatorPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                                        double* value);
int PsiOperatorSqrPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi, double* re,
                                  double* im);
int PsiHermitianOperatorSqrPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                                           double* value);
int PsiPrimeOperatorPsiPerturbation(const OperatorPerturbationType& H, WaveFunctionPerturbationType psiPrime,
                                    WaveFunctionPerturbationType psi, double* re, double* im);
int PsiOperatorPsiPerturbationMatrix(const OperatorPerturbationType& H, const WaveFunctionPerturbationType* psi,
                                     MatrixType* out);
int PsiPrimeOperatorPsiPerturbationMatrix(const OperatorPerturbationType& H,
                                          const WaveFunctionPerturbationType* psiPrime,
                                          const WaveFunctionPerturbationType* psi, MatrixType* out);

// psi (uninitialised) becomes the single determinant built by placing NFermions fermions and then
// NBosons bosons one at a time, each in the free mode whose trial determinant has the lowest
// <H> <H H> (ties to the lowest mode). 0, or 1 after a message.
int CreateStartWaveFunctionOnsiteEnergy(const OperatorType& H, WaveFunctionType* psi, unsigned NFermions,
                                        unsigned NBosons, uint32_t NBitsKey);
// psi gets Hp's NParameter and NOrder orders of empty real components on the operator's modes;
// its order-0 function is the start determinant of Hp.H0. 0, or 1 after a message.
int CreateStartWaveFunctionPerturbationOnsiteEnergy(const OperatorPerturbationType& Hp,
                                                    WaveFunctionPerturbationType* psi, uint32_t NOrder,
                                                    unsigned NFermions, unsigned NBosons, uint32_t NBitsKey);
