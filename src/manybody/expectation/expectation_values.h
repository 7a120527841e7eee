// Numbers from an operator and wave functions without building O|psi>: <psi|O|psi>,
// <psi|O O|psi>, <psi|O P O|psi> with P a restriction projector, and <psi'|O|psi>. Values are
// not divided by norms; the Hermitian (H) forms return the real part and do not test O. Every
// status is 0.
#pragma once

#include "manybody/apply/records.h"

// ---- <psi|O|psi> ------------------------------------------------------------------------------
int PsiOperatorPsi(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
// The two letters give the case of the operator and then of the wave function; M occurs only in
// the operator's place. Real numbers on both sides leave no imaginary part, hence the single
// output here. RC keeps two, because a real O need not be symmetric: with O|1> = |0> as its only
// element and psi = |0> + i|1>, the sum is conj(1) * 1 * i = i, so re = 0 and im = 1.
int PsiOperatorPsiRR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiRC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorPsiCR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorPsiCC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorPsiMR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorPsiMC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
// Hermiticity is the caller's promise. For an O that equals its adjoint the value is real with
// real and complex psi alike, so the forms with H after the operator letter need one output. For
// the non-symmetric example O|1> = |0> with psi = |0> + i|1>, this form gives 0 and the imaginary
// 1 is lost without a message.
int PsiHermitianOperatorPsi(const OperatorType& O, const WaveFunctionType& psi, double* value);
// Told apart from the overload above by the missing output pointer. The value takes the place of
// the status, which loses nothing because the status carries no error.
double PsiHermitianOperatorPsi(const OperatorType& O, const WaveFunctionType& psi);
int PsiOperatorPsiRHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiRHC(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiCHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiCHC(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiMHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorPsiMHC(const OperatorType& O, const WaveFunctionType& psi, double* value);

// ---- <psi|O O|psi> ----------------------------------------------------------------------------
int PsiOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
// O is applied twice and no adjoint is taken, so the result is the squared norm of O|psi> only
// when O is Hermitian. With O|1> = |0> as the only element and psi = |1>, O O vanishes and the
// result is 0, although O|psi> has norm 1.
int PsiOperatorSqrPsiRR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiRC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorSqrPsiCR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorSqrPsiCC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorSqrPsiMR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
int PsiOperatorSqrPsiMC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im);
// For a Hermitian O this is the squared norm of O|psi> and cannot be negative. A variance needs
// the caller to divide by n = <psi|psi> first: an eigenfunction with eigenvalue 3 and n = 4 gives
// 36 here and 12 for <psi|O|psi>, so 36/4 - (12/4)^2 = 0, while 36 - 12^2 would be -108.
int PsiHermitianOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi, double* value);
double PsiHermitianOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi);
int PsiOperatorSqrPsiRHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiRHC(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiCHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiCHC(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiMHR(const OperatorType& O, const WaveFunctionType& psi, double* value);
int PsiOperatorSqrPsiMHC(const OperatorType& O, const WaveFunctionType& psi, double* value);

// ---- <psi|O P O|psi>, P keeping the determinants allowed by R ------------------------------------
int PsiOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                DeterminantRestrictionType R);
// The restriction acts between the two applications and not on psi: the result is the sum of
// <psi|O|k><k|O|psi> over the determinants k that R allows. Parts of psi outside R still
// contribute when O takes them to an allowed k.
int PsiOperatorSqrPsiRestrictedRR(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                  DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedRC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                  DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedCR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                  DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedCC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                  DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedMR(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                  DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedMC(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                  DeterminantRestrictionType R);
// With a Hermitian O each allowed k adds |<k|O|psi>|^2, so the result lies between zero and the
// unrestricted value. If O|psi> has amplitudes 3 and 4 on two determinants and R keeps the first,
// this is 9 where the unrestricted form gives 25.
int PsiHermitianOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                         DeterminantRestrictionType R);
double PsiHermitianOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi,
                                            DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedRHR(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedRHC(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedCHR(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedCHC(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedMHR(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);
int PsiOperatorSqrPsiRestrictedMHC(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                   DeterminantRestrictionType R);

// ---- <psi'|O|psi>; letters: psi', O, psi ----------------------------------------------------
int PsiPrimeOperatorPsi(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi,
                        double* re, double* im);
// The bra comes before the ket in the argument list, and its coefficients enter conjugated, so
// swapping the two functions conjugates the result for a Hermitian O and changes it in general
// otherwise. This all-real case stands outside the macro below because it has no imaginary output.
int PsiPrimeOperatorPsiRRR(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi,
                           double* re);
// There are no H forms here: between two different functions even a Hermitian O can give a complex
// number. The expansion ends in its own semicolon, so the uses below carry none.
#define KORVAN_TRANSITION_DECL(XYZ)                                                                         \
  int PsiPrimeOperatorPsi##XYZ(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi, \
                               double* re, double* im);
// Together with RRR these cover two bra cases, three operator cases and two ket cases.
KORVAN_TRANSITION_DECL(RRC)
KORVAN_TRANSITION_DECL(RCR)
KORVAN_TRANSITION_DECL(RCC)
KORVAN_TRANSITION_DECL(RMR)
KORVAN_TRANSITION_DECL(RMC)
KORVAN_TRANSITION_DECL(CRR)
KORVAN_TRANSITION_DECL(CRC)
KORVAN_TRANSITION_DECL(CCR)
KORVAN_TRANSITION_DECL(CCC)
KORVAN_TRANSITION_DECL(CMR)
KORVAN_TRANSITION_DECL(CMC)
#undef KORVAN_TRANSITION_DECL
