// Determinant restrictions applied to wave functions: filters that drop forbidden determinants
// in place (single functions and blocks sharing one basis), and two ways of enlarging a basis
// within a restriction (one step of in-group hopping, or every allowed fermion pattern).
#pragma once

#include "manybody/apply/records.h"

void WaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R);
void RealWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R);
void ComplexWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R);
void BlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R);
void RealBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R);
void ComplexBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R);
// True when every determinant of psi (of a block: of its shared basis) meets R; the filters above
// then would only rebuild psi as it is.
bool WaveFunctionMeetsRestriction(const WaveFunctionType& psi, const DeterminantRestrictionType& R);
// Status 0, or 1 (psi unchanged) when the application fails.
int ExtendBasisUsingRestrictions(DeterminantRestrictionType R, WaveFunctionType* psi);
// The most fermion modes whose allowed patterns are counted and walked.
inline constexpr unsigned kMostPatternModes = 64;
// Adds every allowed fermion pattern (boson bytes 0): at most 30 fermion modes, or up to
// kMostPatternModes for an empty function within groups that allow fewer than 2^32 determinants.
// Status 0 or 1.
int ExtendBasisCompletenessSmallSystems(DeterminantRestrictionType R, WaveFunctionType* psi);
// How many determinants ExtendBasisCompletenessSmallSystems would add to an empty function of nf
// fermion and nboson boson modes; -1 when there are more than `limit`, or nf is above
// kMostPatternModes.
int64_t CountAllowedFermionPatterns(const DeterminantRestrictionType& R, unsigned nf, unsigned nboson,
                                    uint64_t limit);
