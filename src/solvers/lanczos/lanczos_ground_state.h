// Single-vector Lanczos ground states: the basis grows by applying H, small coefficients are
// dropped, and restarted Lanczos cycles refine the state in the fixed basis until its energy
// variance is small. Members by operator kind (R real, C complex, M mixed) and wave-function
// kind (R, C); the restricted members let H create only determinants within a restriction.
// Every member returns 0 on success and 1 on failure; none returns an energy.
#pragma once

#include <vector>

#include "manybody/apply/records.h"

int LanczosGroundState(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                       double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateConserveBasisRR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                                      double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateCC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateMC(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateCR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateMR(OperatorType H, WaveFunctionType* psi, double* Epsilon, double Tolerance,
                         double ShiftMargin, WaveFunctionType* Orthogonal, unsigned NOrthogonal);

int LanczosGroundStateRestricted(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                 double* Epsilon, double Tolerance, double ShiftMargin,
                                 WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedRR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedRC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedCC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedMC(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedCR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);
int LanczosGroundStateRestrictedMR(OperatorType H, WaveFunctionType* psi, DeterminantRestrictionType Restriction,
                                   double* Epsilon, double Tolerance, double ShiftMargin,
                                   WaveFunctionType* Orthogonal, unsigned NOrthogonal);

// The NStates lowest states, one after another, each orthogonal to those before it. States
// receives NStates new records (released by the caller with WaveFunctionFree). Returns 0, or 1
// after the first state whose copy or search failed; the records after it are left empty.
int LanczosEigenSystem(OperatorType H, WaveFunctionType Start, WaveFunctionType* States, double* Epsilon,
                       double Tolerance, unsigned NStates);
int LanczosEigenSystemRestricted(OperatorType H, WaveFunctionType Start, WaveFunctionType* States,
                                 DeterminantRestrictionType Restriction, double* Epsilon, double Tolerance,
                                 unsigned NStates);

// Test hook: from now on the growing application of the expansion step reports exhaustion on
// the given calls (numbered from 1, counting every such application of every member); an empty
// list switches the hook off.
void LanczosGroundStateFailGrowthOnCalls(std::vector<unsigned> calls);
