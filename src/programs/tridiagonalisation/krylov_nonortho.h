// Lanczos tridiagonalisation of a real operator from a real start function that keeps every
// Krylov vector but orthogonalises each new one only against its two predecessors (the
// three-term recurrence, no re-orthogonalisation). Chain as for LanczosTriDiagonalizeRR
// (solvers/lanczos/lanczos_tridiagonalize.h); Gamma enters only the error estimate, which shrinks the
// truncation of the memory recoveries; the Krylov vectors themselves are truncated at Epsilon.
//
// The start function is taken over (pass it with std::move). PsiBasis, when given, receives
// v_0 .. v_(N-1) (PsiBasis[0] on the start function's storage, normalised and truncated in
// place); they belong to the caller. Without PsiBasis they are released. The last residual is
// released in every case.
//
// Status 0; 1 after a message when M->N is 0 or the chain is too short (M unchanged, psi
// released) or when the work array cannot be had.
#pragma once

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

int LanczosTriDiagonalizeKrylovRRNonOrtho(const OperatorType& O, WaveFunctionType psi, double Epsilon,
                                          TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis, double Gamma);
