// The public members of the four block Lanczos families: thin entries into the shared core.
#include "solvers/block_lanczos/block_lanczos.h"

#include "solvers/block_lanczos/block_lanczos_core.h"

namespace kbl = korvan::block_lanczos;
using kbl::Family;
using kbl::Member;

// The last double has no name and is never read: the value a caller passes there has no effect on
// the run. The tolerance that reaches the core is Epsilon. The int returned is the core's own
// status, passed on unchanged, so its meaning is set there and not here.
int LanczosBlockTriDiagonalize(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                               BlockTriDiagonalMatrixType* chain, double) {
  // The braces fill Call by position: H, psi, R, Epsilon, chain, basis. The two nullptrs stand for
  // the restriction and the Krylov basis, which a Plain run lacks. A reordering of the fields of
  // Call has to be carried through all the initialisers in this file, and two exchanged nullptr
  // places would still compile.
  return kbl::RunDispatcher(Family::Plain, {H, psi, nullptr, Epsilon, chain, nullptr});
}
// This entry and the five after it share one signature and build the same record, so the Member
// tag is the one thing that tells them apart. A wrong tag would compile without a complaint and
// run another member; check the suffix of the function against the tag when editing.
int LanczosBlockTriDiagonalizeRR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  // RunMember takes the member from the caller, whereas RunDispatcher gets only the family and the
  // record. Nothing here checks that the named member suits H and psi.
  return kbl::RunMember(Family::Plain, Member::RR, {H, psi, nullptr, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Plain, Member::RC, {H, psi, nullptr, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeCC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Plain, Member::CC, {H, psi, nullptr, Epsilon, chain, nullptr});
}
// Call holds H by reference and psi and chain as bare pointers, so building the record copies none
// of them. The record is a temporary that lives until the call returns, and what it points to
// stays the caller's property.
int LanczosBlockTriDiagonalizeMC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Plain, Member::MC, {H, psi, nullptr, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeCR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Plain, Member::CR, {H, psi, nullptr, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeMR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Plain, Member::MR, {H, psi, nullptr, Epsilon, chain, nullptr});
}

// The restriction comes as a reference and is turned into a pointer for the record, so the core
// receives a non-null R from this family. As in the Plain family, the unnamed last double is
// ignored.
int LanczosBlockTriDiagonalizeRestricted(const OperatorType& H, WaveFunctionType* psi,
                                         const DeterminantRestrictionType& R, double Epsilon,
                                         BlockTriDiagonalMatrixType* chain, double) {
  // The family tag and the filled R field have to agree: the tag says Restricted and &R stands
  // third. Passing nullptr there would still compile, since the field is a plain pointer.
  return kbl::RunDispatcher(Family::Restricted, {H, psi, &R, Epsilon, chain, nullptr});
}
// The named members of this family differ from their Plain counterparts in two places, the family
// tag and the third field. R has to outlive the call only as far as this function is concerned,
// because no copy or pointer is kept here.
int LanczosBlockTriDiagonalizeRestrictedRR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::RR, {H, psi, &R, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRestrictedRC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::RC, {H, psi, &R, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRestrictedCC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::CC, {H, psi, &R, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRestrictedMC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::MC, {H, psi, &R, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRestrictedCR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::CR, {H, psi, &R, Epsilon, chain, nullptr});
}
int LanczosBlockTriDiagonalizeRestrictedMR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double) {
  return kbl::RunMember(Family::Restricted, Member::MR, {H, psi, &R, Epsilon, chain, nullptr});
}

// Here the fifth parameter is a basis pointer in place of the ignored double of the Plain family,
// and it is used: it becomes the last field of the record. It is handed on without a null check,
// so whatever the core asks of it is the caller's duty.
int LanczosBlockTriDiagonalizeKrylov(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                     BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  // R stays nullptr while the basis field is filled, the reverse of the Restricted family. The tag
  // Krylov tells the core which of the two optional fields it may read.
  return kbl::RunDispatcher(Family::Krylov, {H, psi, nullptr, Epsilon, chain, Basis});
}
// Compared with the Plain member of the same suffix, the chain is passed in the same way and Basis
// is added as a second object the core can write through.
int LanczosBlockTriDiagonalizeKrylovRR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::RR, {H, psi, nullptr, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::RC, {H, psi, nullptr, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovCC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::CC, {H, psi, nullptr, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovMC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::MC, {H, psi, nullptr, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovCR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::CR, {H, psi, nullptr, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovMR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::Krylov, Member::MR, {H, psi, nullptr, Epsilon, chain, Basis});
}

// Both optional fields are filled in this family, so the record has no nullptr put in by this
// file. The restriction is again non-null by its reference, while Basis is as the caller gave it.
int LanczosBlockTriDiagonalizeKrylovRestricted(const OperatorType& H, WaveFunctionType* psi,
                                               const DeterminantRestrictionType& R, double Epsilon,
                                               BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunDispatcher(Family::KrylovRestricted, {H, psi, &R, Epsilon, chain, Basis});
}
// A new member needs an entry in each of the four families, this one included, if the sets are to
// stay parallel; the enum value alone gives it no public name.
int LanczosBlockTriDiagonalizeKrylovRestrictedRR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::RR, {H, psi, &R, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRestrictedRC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::RC, {H, psi, &R, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRestrictedCC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::CC, {H, psi, &R, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRestrictedMC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::MC, {H, psi, &R, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRestrictedCR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::CR, {H, psi, &R, Epsilon, chain, Basis});
}
int LanczosBlockTriDiagonalizeKrylovRestrictedMR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis) {
  return kbl::RunMember(Family::KrylovRestricted, Member::MR, {H, psi, &R, Epsilon, chain, Basis});
}

// The count goes straight to the core and no copy stays here. The setter takes neither a family
// nor a Call, so the setting is not tied to one entry point or one record.
void BlockLanczosFailApplication(long count) { kbl::SetBlockLanczosFailCountdown(count); }
